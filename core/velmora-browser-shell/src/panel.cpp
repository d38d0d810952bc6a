/*
 * Opens an app in a panel in the Aside region and reports the outcome through a callback. Both
 * open_panel_nyapp overloads end in the context's spawn function, whose task runs
 * do_open_panel_nyapp: it resolves a channel, prepares the app and opens it once preparation has
 * succeeded. Success and failure alike pass through one finish closure.
 */
#include <velmora/browser_shell/panel.h>

#include <velmora/log/plain.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_ops.h>

#include <utility>

namespace velmora::browser_shell {

namespace {

constexpr std::string_view LOG_TARGET = "velmora_browser_shell::panel";

void log_failure(std::string const& app_id, nyapp::NyAppError const& error)
{
    VELMORA_LOG_ERROR(LOG_TARGET, "open_panel_nyapp failed for {}: {}", app_id, error.to_string());
}

}

PanelOpenContext default_panel_open_context()
{
    // The update check is left empty, so opening with the default context schedules none.
    return {
        .runtime = std::make_shared<nyapp::LazyRuntimeOps>(),
        .spawn = [](base::Task task) { base::spawn_host_task(std::move(task)); },
        .schedule_update_check = {},
    };
}

void open_panel_nyapp(std::string panel_id, std::string app_id, std::string path, PanelOpened done)
{
    open_panel_nyapp(default_panel_open_context(), std::move(panel_id), std::move(app_id), std::move(path), std::move(done));
}

void open_panel_nyapp(PanelOpenContext context, std::string panel_id, std::string app_id, std::string path, PanelOpened done)
{
    // Copied out first, because the context is moved into the task while spawn is being called.
    auto spawn = context.spawn;
    spawn([context = std::move(context), panel_id = std::move(panel_id), app_id = std::move(app_id), path = std::move(path),
              done = std::move(done)]() mutable { do_open_panel_nyapp(context, panel_id, app_id, path, std::move(done)); });
}

void do_open_panel_nyapp(PanelOpenContext const& context, std::string const& panel_id, std::string const& app_id,
    std::string const& path, PanelOpened done)
{
    // An empty optional tells done of success, a text of failure. An empty done is allowed;
    // failures are logged either way.
    auto finish = [app_id, done = std::move(done)](std::expected<void, nyapp::NyAppError> const& outcome) {
        if (!outcome)
            log_failure(app_id, outcome.error());
        if (done)
            done(outcome ? std::nullopt : std::optional(outcome.error().to_string()));
    };
    if (!context.runtime) {
        finish(std::unexpected(nyapp::NyAppError::runtime("NyApps manager not initialized")));
        return;
    }
    auto runtime = context.runtime;
    auto channel = runtime->resolve_open_channel(app_id, std::nullopt);
    // The callback owns copies of all it uses, since the reference parameters may be gone when it
    // runs.
    runtime->prepare_nyapp_open(app_id, channel,
        [runtime, schedule = context.schedule_update_check, panel_id, app_id, path, channel, finish](
            std::expected<void, nyapp::NyAppError> prepared) mutable {
            if (!prepared) {
                finish(prepared);
                return;
            }
            auto options = nyapp::NyAppStartupOptions::new_(path).set_panel_id(panel_id);
            options.channel = channel;
            options.region = nyapp::NyAppOpenRegion::Aside;
            if (auto opened = runtime->open_nyapp(app_id, std::move(options)); !opened) {
                finish(std::unexpected(opened.error()));
                return;
            }
            // Reached only after a successful open, with the channel that was opened.
            if (schedule)
                schedule(app_id, channel);
            finish({});
        });
}

}
