#pragma once

// Opens a mini-app inside a declared panel of the desktop shell. The user interface asks for
// it when it attaches a panel surface whose content is a mini-app; the opening runs on the
// host executor, its failure is logged ("open_panel_nyapp failed for {}: {}") and told to the
// caller that waits for it.

#include <velmora/base/threads/host_executor.h>
#include <velmora/update/channel.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {
class RuntimeOps;
}

namespace velmora::browser_shell {

// What an opening asks of the rest of the system.
struct PanelOpenContext {
    std::shared_ptr<nyapp::RuntimeOps> runtime;
    // Starts a detached task on the host executor.
    std::function<void(base::Task)> spawn;
    // Starts the background update check of the app on that channel once it is open; empty
    // while the store's update checker is not linked.
    std::function<void(std::string const& app_id, update::Channel channel)> schedule_update_check;
};
// Over the running mini-app runtime, found at each call, and the process's host executor.
PanelOpenContext default_panel_open_context();

// How an opening ended: nothing, or why the app could not be opened (the failure as logged).
using PanelOpened = std::function<void(std::optional<std::string> const& failure)>;

// Copies the texts and spawns the opening; returns at once. `done`, when given, is told how it
// ended, on the executor's thread.
void open_panel_nyapp(std::string panel_id, std::string app_id, std::string path, PanelOpened done = {});
void open_panel_nyapp(PanelOpenContext context, std::string panel_id, std::string app_id, std::string path, PanelOpened done = {});

// The opening itself: resolve the channel, prepare the open (home rule, registry gate,
// installation or update), open the app as an aside of the panel at `path` ("path?query"),
// then schedule its update check. `done` runs once when the opening has ended either way.
void do_open_panel_nyapp(PanelOpenContext const& context, std::string const& panel_id, std::string const& app_id,
    std::string const& path, PanelOpened done = {});

}
