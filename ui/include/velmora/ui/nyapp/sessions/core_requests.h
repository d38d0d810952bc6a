#pragma once

// The core's requests to open, close and navigate mini-app sessions, as the user interface
// answers them: the page named by the web view tag is found, and the active controller carries
// the request out (synchronously, or in a later main-loop turn while it has interceptors);
// without a controller the bookkeeping does it directly. Main thread only.

#include <velmora/ui/nyapp/core/page_web_view.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmora::ui::nyapp {

class NyAppController;
class NyAppCore;

class NyAppCoreRequests {
public:
    NyAppCoreRequests(std::shared_ptr<NyAppCore> core, std::shared_ptr<Scheduler> scheduler);

    // The controller the requests address; none sends them to the bookkeeping.
    void activate(std::shared_ptr<NyAppController> controller) { m_controller = std::move(controller); }

    bool open_nyapp(std::string const& app_id, std::string const& webtag, std::uint64_t session_id, std::int32_t presentation,
        std::string const& panel_id);
    // Always true: the close is finished in a later main-loop turn, by the active controller,
    // else by the active shell window (the runtime close handler), else nowhere.
    bool close_nyapp(std::string const& app_id, std::uint64_t session_id);
    void set_runtime_close_handler(std::function<void(std::string const& app_id, std::uint64_t session_id)> handler)
    {
        m_runtime_close = std::move(handler);
    }
    bool navigate(std::string const& app_id, std::string const& webtag, std::int32_t animation_type);

private:
    std::shared_ptr<NyAppCore> m_core;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<NyAppController> m_controller;
    std::function<void(std::string const&, std::uint64_t)> m_runtime_close;
};

}
