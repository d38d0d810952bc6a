// Process entry of the Brevon application: either one command-line command (`--cli ...`) or
// the application itself, which starts the core and runs the main loop until it is asked to
// quit (SIGINT, SIGTERM).
#include <velmora/app_context/data_dirs.h>
#include <velmora/bridge/init.h>
#include <velmora/log/plain.h>
#include <velmora/logging.h>
#include <velmora/platform/main_thread.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/product_cli.h>

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The folder the data and cache directories are named after.
constexpr std::string_view BUNDLE_ID = "app.brevon";

// The system locale as a language identifier ("en_US" from "en_US.UTF-8"); "en" when the
// environment names none or only the portable C locale.
std::string system_locale()
{
    for (char const* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        char const* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string locale(value);
        locale = locale.substr(0, locale.find_first_of(".@"));
        if (locale.empty() || locale == "C" || locale == "POSIX")
            break;
        return locale;
    }
    return "en";
}

gboolean quit_loop(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

int run_cli(std::vector<std::string> const& args)
{
    auto dirs = velmora::app_context::ensure_data_dirs(BUNDLE_ID);
    if (!dirs) {
        std::fprintf(stderr, "brevon: %s\n", dirs.error().message().c_str());
        return 2;
    }
    int status = velmora::product_cli::product_run_cli_if_invoked(dirs->data, args);
    if (status >= 0)
        return status;
    std::fprintf(stderr, "brevon: the command-line client is not available in this build\n");
    return 2;
}

int run_app()
{
    velmora::logging::init();
    auto dirs = velmora::app_context::ensure_data_dirs(BUNDLE_ID);
    if (!dirs) {
        VELMORA_LOG_ERROR("brevon", "cannot prepare the data directories: {}", dirs.error().message());
        return 1;
    }

    velmora::platform::mark_main_thread();
    // No windowed user interface is linked into this build: the headless one answers every
    // request as not available.
    velmora::platform::install_ui_callbacks(velmora::platform::make_headless_ui());

    VELMORA_LOG_INFO("brevon", "Brevon {} starting (data {}, cache {})", BREVON_VERSION, dirs->data.string(),
        dirs->cache.string());
    auto started = velmora::bridge::velmora_init(dirs->data.string(), dirs->cache.string(), system_locale());
    if (!started) {
        VELMORA_LOG_ERROR("brevon", "Brevon could not start: {}", started.error().to_string());
        return 1;
    }

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGINT, quit_loop, loop);
    g_unix_signal_add(SIGTERM, quit_loop, loop);
    VELMORA_LOG_INFO("brevon", "Brevon is running");
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    VELMORA_LOG_INFO("brevon", "Brevon is quitting");
    return 0;
}

}

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "--cli")
        return run_cli({ args.begin() + 1, args.end() });
    return run_app();
}
