#pragma once

// What the host's navigation and application-link code asks of the mini-app runtime: choose
// the channel of an open, prepare and perform the open, and reach a running app to re-open it
// in place. The lifecycle manager implements these; callers receive them as a shared pointer
// and treat a null one as "the runtime is not linked".

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/app/startup_options.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {

using OpenDone = std::move_only_function<void(std::expected<void, NyAppError>)>;

// A running mini-app, as the host's navigation sees it.
class RunningNyApp {
public:
    virtual ~RunningNyApp() = default;
    // The configured page path whose page name matches, or none.
    virtual std::optional<std::string> find_page_path_by_name(std::string const& page_name) const = 0;
    // The panel the running instance was opened in (trimmed); none when not in a panel.
    virtual std::optional<std::string> open_panel_id() const = 0;
    // Shows or hides the app's shell surface of that id and presents the new layout; `done`
    // runs when that is finished, on any thread. "shell surface id must not be empty" for an
    // empty id.
    virtual void set_shell_surface_visible(std::string const& surface_id, bool visible, OpenDone done) = 0;
    // Hands new startup options (page, query, scene) to the open instance; "nyapp {} is not
    // open; open it instead" when it is not open.
    virtual std::expected<void, NyAppError> deliver_reopen(NyAppStartupOptions options) = 0;
};

class RuntimeOps {
public:
    virtual ~RuntimeOps() = default;

    // The channel to open the app in: the requested one, else that of its running instance;
    // development bundles have their own rule. Never fails.
    virtual Channel resolve_open_channel(std::string const& app_id, std::optional<Channel> requested) = 0;

    // Everything before an open: the registry gate (with its time-out), installation on first
    // open, a pending update. An error means the open is blocked. `done` runs once, on any
    // thread.
    virtual void prepare_nyapp_open(std::string const& app_id, Channel channel, OpenDone done) = 0;

    // Tells the open-blocked listener ("nyapp open blocked: {}").
    virtual void notify_open_blocked(NyAppError const& error) = 0;

    // Makes sure an instance exists for the channel without opening it.
    virtual std::expected<std::shared_ptr<RunningNyApp>, NyAppError> ensure_nyapp(
        std::string const& app_id, Channel channel)
        = 0;

    // Opens the app through the manager of running apps ("NyApps manager not initialized"
    // before the runtime exists).
    virtual std::expected<void, NyAppError> open_nyapp(std::string const& app_id, NyAppStartupOptions options) = 0;

    // The running app registered under the id, or null.
    virtual std::shared_ptr<RunningNyApp> try_get(std::string const& app_id) = 0;
};

}
