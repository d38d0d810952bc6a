// Process entry of the Brevon application: either one command-line command (`--cli ...`) or
// the desktop application, one instance per user session, which starts the core behind its
// first window. Without a display the core runs with no windows until SIGINT or SIGTERM.
#include "first_page_report.h"
#include "login_surface.h"
#include "start_over.h"
#ifdef BREVON_STEP_RUNNER
#include "ui_steps/ui_steps.h"
#endif

#include <velmora/app_context/data_dirs.h>
#include <velmora/app_context/paths.h>
#include <velmora/base/files/descriptor_limit.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/try.h>
#include <velmora/control_commands/host_window.h>
#include <velmora/devtool/devtool.h>
#include <velmora/bridge/entry.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/dev_session.h>
#include <velmora/start/logging.h>
#include <velmora/platform/assets.h>
#include <velmora/platform/main_thread.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/ui/app_ui/host_theme.h>
#include <velmora/ui/app_ui/validation.h>
#include <velmora/ui/gtk/app/application.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/desktop/file_dialogs.h>
#include <velmora/ui/gtk/app_ui/surfaces.h>
#include <velmora/ui/gtk/app/gtk_ui.h>
#include <velmora/platform/person_launch.h>
#include <velmora/ui/gtk/desktop/dev_mark.h>
#include <velmora/ui/gtk/desktop/launch_face.h>
#include <velmora/ui/nyapp/pages/gtk_nyapp.h>
#include <velmora/ui/shell/nyapp_shell.h>
#include <velmora/bridge/ui_dispatch.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/platform.h>

#include <gio/gio.h>
#include <glib.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char const* SUMMARY = "Brevon runs web mini-apps on your desktop, beside a built-in web browser.";

constexpr char const* HELP_DESCRIPTION = R"(Commands:
  brevon --cli COMMAND [ARGS...]  runs one command against the running application and exits
                                  with its status; "brevon --cli help" lists the commands

Environment:
  VELMORA_NYAPP_PATH     the folder of a mini-app to run in place of Home, served straight from
                         the folder (its "dist" folder when that holds the manifest)
  VELMORA_DEV_WS_URL     marks a development session: mini-apps may then reach local addresses
                         such as 127.0.0.1, and the log shows debug lines
  VELMORA_LOG_LEVEL      the lowest level logged: trace, debug, info, warn or error
  VELMORA_BUNDLE_DIR     the folder of the bundle (app.json, ui.json, the Home mini-app) in place
                         of "resources" beside the executable
  VELMORA_RUNNER_INSTANCE  a separate instance: its own data and cache folders under "instances")";

// Ends the desktop application the way closing it from its menu would, so that the core
// shuts down in order and the process exits 0.
void quit_application()
{
    if (GApplication* app = g_application_get_default())
        g_application_quit(app);
}

// Starts the core; the user interface answers its requests from the main thread. Without
// windows the headless one answers every request as not available.
// The bundle's declared user interface is read and checked before the core starts: a
// declaration that cannot be presented ends the launch with its message.
std::expected<velmora::ui::app_ui::NyAppGeneratedBundleConfig, std::string> check_declared_ui()
{
    auto bundle = velmora::ui::app_ui::load_from_bundle(velmora::platform::default_bundle_dir());
    if (!bundle)
        return std::unexpected(bundle.error().message);
    if (auto valid = velmora::ui::app_ui::validate(bundle->ui); !valid)
        return std::unexpected(valid.error().message);
    return std::move(*bundle);
}

// The shell window is the main window when the declared user interface runs; a development run
// of a mini-app the declaration does not show keeps the mini-app window alone.
velmora::ui::shell::MainWindow choose_main_window(velmora::ui::app_ui::NyAppGeneratedBundleConfig const& declared)
{
    std::optional<std::string> development_app;
    if (auto const* dev = velmora::devtool::nyapp_dev_config())
        development_app = dev->appid;
    std::optional<std::string> main_app;
    for (auto const& surface : declared.ui.surfaces)
        if (surface.id == declared.ui.launch.initial_surface)
            main_app = surface.content.app_id;
    return velmora::ui::shell::choose_main_window(main_app, development_app);
}

// A run on a mini-app folder in development, or a development session: its pages can be
// inspected through the page menu's inspector, a browser tab's too.
bool development_run()
{
    char const* folder = std::getenv("VELMORA_NYAPP_PATH");
    return (folder && *folder) || velmora::bridge::should_enable_webview_debugging();
}

// The browser keeps what sites leave (cookies, local storage, its HTTP cache) in the host's own
// private folders: its website data in the state folder, its cache in the cache folder. Set up
// before the first web view, as the engine reads the folders with its first view.
std::expected<void, std::string> set_up_browser_profile()
{
    auto dirs = velmora::app_context::ensure_data_dirs(velmora::ui::bundle_identifier());
    if (!dirs)
        return std::unexpected(dirs.error().message());
    velmora::webview::gtk::BrowserProfileFolders folders {
        .data = velmora::app_context::app_state_dir(dirs->data) / "browser-profile",
        .cache = dirs->cache / "browser-cache",
    };
    // Earlier versions left the engine's own folders, named after the program, in the data and
    // cache folders; a runner's instance has a profile of its own and leaves them be.
    auto environment = velmora::app_context::DataDirsEnvironment::current();
    if (!environment.runner_instance || environment.runner_instance->empty()) {
        if (auto earlier = velmora::app_context::resolve_data_dirs("brevon", environment)) {
            folders.earlier_data = earlier->data;
            folders.earlier_cache = earlier->cache;
        }
    }
    auto profile = velmora::webview::gtk::set_up_browser_profile(folders);
    if (!profile)
        return std::unexpected(profile.error().message());
    return {};
}

std::expected<void, std::string> start_core(bool windowed)
{
    // Before the engine starts its processes, which keep the limit they are given: a browser
    // with many tabs needs more than the common default of 1,024.
    velmora::base::raise_descriptor_limit();
    auto const lock_set_aside = VELMORA_TRY(velmora::ui::facade::claim_data_folder());
    std::optional<velmora::ui::app_ui::NyAppGeneratedBundleConfig> declared;
    if (windowed) {
        auto checked = VELMORA_TRY(check_declared_ui());
        declared = std::move(checked);
    }
    velmora::logging::init();
    if (lock_set_aside)
        VELMORA_LOG_ERROR("brevon", "{}", *lock_set_aside);
    // The product joins the framework before anything asks the add-ons (a product command has
    // joined it already, through the command-line check).
    velmora::ui::facade::register_native_host_addon();
    velmora::platform::mark_main_thread();
    // Mini-app pages are WebKit views on the main thread's GTK loop; without a display the
    // runtime has no web view backend and a page fails to set up with the layer's own error.
    if (windowed) {
        VELMORA_TRY_VOID(set_up_browser_profile());
        velmora::webview::install_backend(velmora::webview::gtk::make_backend());
        // For the process's life: a signal at any time quits.
        static velmora::platform::SignalWatch const interrupted(SIGINT, quit_application);
        static velmora::platform::SignalWatch const terminated(SIGTERM, quit_application);
    }
    if (windowed) {
        auto ui = velmora::bridge::main_thread_ui(
            velmora::ui::make_gtk_surface_ui(velmora::ui::nyapp::make_gtk_nyapp_ui(velmora::ui::make_gtk_ui())));
        velmora::platform::install_ui_callbacks(ui);
        // File dialogs, code scanning, synthetic input and window pictures need windows; a
        // process without them has none of these services. A run driven by steps draws its
        // file dialogs in-process, where the steps can answer them.
#ifdef BREVON_STEP_RUNNER
        if (char const* steps = std::getenv("BREVON_UI_STEPS"); steps && *steps)
            velmora::ui::set_app_file_dialog_choice({ .native = false });
#endif
        velmora::ui::install_gtk_desktop_services(ui);
        brevon::install_login_surface();
    } else {
        velmora::platform::install_ui_callbacks(velmora::platform::make_headless_ui());
    }
    VELMORA_LOG_INFO("brevon", "Brevon {} starting", BREVON_VERSION);
    if (windowed)
        velmora::ui::report_launch_face();
    auto info = velmora::ui::facade::initialize_runtime();
    // The core's words themselves: the error's textual form (initializationFailed(message: …))
    // is the embedding interface's, not the person's.
    if (!info)
        return std::unexpected(info.error().kind() == velmora::ui::RuntimeError::Kind::InitializationFailed ? info.error().message()
                                                                                                     : info.error().to_string());
    if (development_run())
        velmora::ui::facade::enable_web_view_debugging();
    // Home runs in place of a development folder the start refused; its Restart reads the folder
    // again, and one that now reads takes a new start, which makes it the home app.
    if (windowed)
        velmora::nyapp::install_refused_dev_folder_retry([] {
            if (!velmora::devtool::nyapp_dev_folder_now_reads())
                return false;
            brevon::start_over();
            return true;
        });
    if (windowed)
        velmora::ui::show_dev_service_mark();
    if (declared) {
        auto window = choose_main_window(*declared);
        velmora::ui::shell::set_main_window(window);
        if (window == velmora::ui::shell::MainWindow::shell) {
            velmora::ui::app_ui::host_theme::set_config(declared->app.theme);
            VELMORA_TRY_VOID(velmora::ui::start_declared_ui(*declared));
        }
    }
    VELMORA_LOG_INFO("brevon", "Brevon is running (data {}, cache {})", info->data_path, info->caches_path);
    if (char const* report = std::getenv("BREVON_FIRST_PAGE_REPORT"); windowed && report && *report)
        brevon::report_first_page(report);
#ifdef BREVON_STEP_RUNNER
    if (char const* steps = std::getenv("BREVON_UI_STEPS"); windowed && steps && *steps)
        brevon::run_ui_steps(steps);
#endif
    return {};
}

int run_headless()
{
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    {
        // Watched before the start: a SIGTERM sent once brevon says it is running (or while it
        // starts) ends the loop as soon as it runs, where it killed the process outright.
        velmora::platform::SignalWatch const interrupted(SIGINT, [loop] { g_main_loop_quit(loop); });
        velmora::platform::SignalWatch const terminated(SIGTERM, [loop] { g_main_loop_quit(loop); });
        if (auto started = start_core(false); !started) {
            std::fprintf(stderr, "brevon: cannot start \xE2\x80\x94 %s\n", started.error().c_str());
            g_main_loop_unref(loop);
            return 1;
        }
        g_main_loop_run(loop);
    }
    g_main_loop_unref(loop);
    VELMORA_LOG_INFO("brevon", "Brevon is quitting");
    return 0;
}

}

int main(int argc, char** argv)
{
    // Everything brevon and its engine's processes make (its folders, a download's part file, the
    // engine's caches and site data) is the person's alone from the moment it exists: the usual
    // umask left each new folder and file open to every user of the machine until someone
    // narrowed it. The engine's web and network processes are brevon's children and inherit it;
    // the programs brevon starts for the person get the person's own again.
    velmora::platform::own_files_owner_only();
    velmora::ui::ApplicationOptions options;
    brevon::keep_start(argc, argv, options.app_id);
    velmora::webview::gtk::choose_page_painting();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "--cli")
        velmora::control_commands::install_command_line_client();
    auto const command_line = velmora::ui::facade::settle_command_line(args);
    if (command_line.exit_status)
        return *command_line.exit_status;
    if (command_line.drop_arguments)
        argc = 1;

    options.version = BREVON_VERSION;
    options.summary = SUMMARY;
    options.help_description = HELP_DESCRIPTION;
    // Run as one user on another's folders (root with a person's HOME), brevon would leave
    // the person's files to the wrong user: that start ends before anything is made.
    options.refuse_start = [] { return velmora::app_context::others_folders(velmora::app_context::DataDirsEnvironment::current()); };
    options.start = [] { return start_core(true); };
    options.headless = run_headless;
    // The main window shows the mini-apps; each launch opens the Home mini-app or brings it
    // forward once the core has started.
    options.on_main_window_created = velmora::ui::nyapp::adopt_main_window;
    options.on_command_line = [](std::vector<std::string> const&) { velmora::ui::nyapp::activate_home(); };
    // The declared user interface decides what a later launch brings back.
    options.on_reactivate = [] { return velmora::ui::nyapp::reactivate(); };
    options.shows_main_window_at_launch = velmora::ui::nyapp::launch_shows_main_window;
    int const status = velmora::ui::run_application(argc, argv, options);
    // The pages' processes end with the application, a page busy in a script loop too.
    velmora::webview::gtk::end_web_processes();
    velmora::base::shut_host_executor_down();
    return status;
}
