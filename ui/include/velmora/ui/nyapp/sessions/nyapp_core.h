#pragma once

// The mini-app layer's view of the user interface's bookkeeping of running mini-apps (which
// session each app has here, the current app and page) and of the three operations that carry
// out the core's opens, navigations and closes. The bookkeeping itself is the application's
// one NyAppCore; this binds it to the layer's core port and hands the pages it shows to the
// main-area presenter.

#include <velmora/ui/nyapp/core/core_port.h>
#include <velmora/ui/nyapp/core/values.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui {
class NyAppCore;
}

namespace velmora::ui::nyapp {

// What shows mini-app pages in the main area (the mini-app window's entry points).
class MainAreaPresenter {
public:
    virtual ~MainAreaPresenter() = default;
    virtual void handle_open_nyapp(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, std::uint64_t session_id)
        = 0;
    virtual void handle_regular_navigation(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, NyAppAnimation animation)
        = 0;
    // Redraws the app's navigation bar where it is shown.
    virtual void refresh_navigation_bar(std::string const& app_id) = 0;
};

class NyAppCore {
public:
    // Binds the bookkeeping (the application's shared one when none is given; tests give their
    // own) to the port: its core calls become the port's.
    explicit NyAppCore(std::shared_ptr<NyAppCorePort> port, std::shared_ptr<ui::NyAppCore> bookkeeping = nullptr);
    ~NyAppCore();

    NyAppCorePort& port() { return *m_port; }
    std::shared_ptr<NyAppCorePort> const& shared_port() const { return m_port; }
    ui::NyAppCore& bookkeeping() { return *m_bookkeeping; }

    // The bookkeeping's opens and navigations are shown by this presenter from now on.
    void set_presenter(std::weak_ptr<MainAreaPresenter> presenter);

    // Has the core create the page instance, records the session and shows the page; the page
    // instance id, or none when nothing was opened (the reason is logged).
    std::optional<std::string> execute_open_nyapp(std::string const& app_id, std::string const& path,
        std::uint64_t session_id, std::int32_t presentation, std::string const& panel_id,
        std::optional<std::string> const& page_instance_id);
    bool execute_navigation(std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id, NyAppAnimation animation);
    void execute_close_nyapp(std::string const& app_id, std::uint64_t session_id);

    // The home app recorded at start-up; tests may set it.
    std::optional<std::string> home_nyapp_id() const;
    void set_home_nyapp_id(std::optional<std::string> id) { m_home_override = std::move(id); }

    std::optional<std::uint64_t> session_id_for(std::string const& app_id) const;
    void store_session(std::string const& app_id, std::uint64_t session_id);

    void set_current_app(std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id);
    void set_current_path(std::string const& path, std::optional<std::string> const& page_instance_id);
    std::optional<std::string> current_app_id() const;

    void log_error(std::string_view tag, std::string_view message) { m_port->forward_host_log(LOG_ERROR, tag, message); }

private:
    std::shared_ptr<NyAppCorePort> m_port;
    std::shared_ptr<ui::NyAppCore> m_bookkeeping;
    std::optional<std::string> m_home_override;
};

}
