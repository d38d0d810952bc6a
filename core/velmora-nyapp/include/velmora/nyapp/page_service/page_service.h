#pragma once

// The page service: the logic-side counterpart of one page instance, in the app's logic context
// on its worker thread. It is the page object that page code sees as `this` (through the script
// class `PageSvc`), and the native record behind it: the handler table, the session work of the
// page's document, the state revision and the callbacks waiting for the view's acknowledgement,
// and the lifecycle queue. Bridge commands of the page's view are dispatched here.

#include <velmora/nyapp/bridge/page_bridge.h>
#include <velmora/nyapp/workers/worker_pool.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::nyapp {

class NyApp;

// The document session a page callback serves: while a page handler runs for a bridge command,
// the callback scope names it, so that what the handler does (setData, view calls) reaches that
// document.
class CallbackWork {
public:
    CallbackWork(std::optional<bridge::SessionWorkId> work, std::optional<bridge::OutboundContext> outbound)
        : work(work), outbound(std::move(outbound))
    {
    }
    std::optional<bridge::SessionWorkId> work;
    std::optional<bridge::OutboundContext> outbound;
};

// What the page service needs of its page instance; the page layer implements it.
class PageLink {
public:
    virtual ~PageLink() = default;
    virtual bridge::PageBridge const& page_bridge() const = 0;
    virtual bridge::BridgePage& bridge_endpoint() = 0;
    // The page shows a ready view whose document is not departing: patches may be sent.
    virtual bool view_accepts_patches() const = 0;
    virtual bool document_is_departing() const = 0;
    // Marks the view ready and fires the lifecycle events held back until then, each once.
    virtual void mark_view_ready() = 0;
    // Runs `script` in the page's view.
    virtual void push_view_script(std::string script) = 0;
    // Held while a patch is built and posted, so that a page transition never interleaves.
    virtual std::unique_lock<std::mutex> transition_lock() = 0;
};

struct PageServiceOptions {
    // The page instance of an app by id; null when the app has none.
    std::function<std::shared_ptr<PageLink>(NyApp& app, std::string const& instance_id)> resolve_page;
    // Scripts pushed into the page's view when its document becomes ready (display language,
    // surface context); none when unset.
    std::function<std::vector<std::string>(std::string const& app_id)> view_scripts;
    // The plugin runtime of every logic context; none when unset.
    std::function<std::expected<void, script::ScriptError>(script::Context&)> install_plugin_runtime;
};

// The page layer of the logic workers.
std::shared_ptr<PageWork> make_page_work(PageServiceOptions options);

}
