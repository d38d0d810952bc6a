#include <velmora/platform/main_thread.h>
#include <velmora/ui/gtk/app/application.h>
#include <velmora/ui/desktop/crash_backtrace.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/gtk/common/icons.h>

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/pictures/picture_loader.h"
#include "gtk/desktop/windows/control_style.h"
#include "gtk/desktop/windows/main_menu_gtk.h"
#include "gtk/app/start_failure.h"
#include "gtk/media/poster_downloads.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <string_view>

namespace velmora::ui {

namespace {

struct AppState {
    ApplicationOptions options;
    bool started = false;
    // The start ended: a later launch while its window shows (the launcher clicked again) finds
    // nothing to present.
    bool failed = false;
    int status = 0;
    GtkWidget* main_window = nullptr;
};

void present_main_window(GtkApplication* app, AppState& state)
{
    // A later launch: whoever shows the application's surfaces has the first say.
    if (state.main_window && state.options.on_reactivate && state.options.on_reactivate())
        return;
    bool const first = !state.main_window;
    if (first) {
        state.main_window = gtk_application_window_new(app);
        gtk_window_set_title(GTK_WINDOW(state.main_window), MAIN_WINDOW_TITLE);
        gtk_window_set_default_size(GTK_WINDOW(state.main_window), 960, 640);
        // Closing the window hides it while a status-bar item can bring it back (the
        // application and its state stay); otherwise it quits. After the handlers of whoever
        // takes the window (the shell saves its frame and tells the declared user interface):
        // this one ends the event.
        g_signal_connect_after(state.main_window, "delete-event", G_CALLBACK(gtk::hide_or_quit_on_delete), nullptr);
        if (state.options.on_main_window_created)
            state.options.on_main_window_created(state.main_window);
    }
    if (first && state.options.shows_main_window_at_launch && !state.options.shows_main_window_at_launch())
        return;
    // A window brought back (closed to the status-bar item, then its click) is shown before it is
    // presented: presenting a hidden window only maps it, and with no window manager to focus a
    // mapped window it came back without the keyboard, in front only if the pointer lay over it,
    // and the app in it was never told it is in front again.
    if (!first)
        gtk_widget_show(state.main_window);
    gtk_window_present(GTK_WINDOW(state.main_window));
}

// The start-up failure line: on stderr, for a start from a terminal and for the session's log.
std::string start_failure_line(std::string const& program_name, std::string const& words)
{
    return program_name + ": cannot start \xE2\x80\x94 " + words + "\n";
}

std::string start_failure_title() { return std::string(MAIN_WINDOW_TITLE) + " cannot start"; }

// The display the environment names, if any: an X display or a Wayland socket.
std::optional<std::string> named_display()
{
    for (char const* variable : { "WAYLAND_DISPLAY", "DISPLAY" })
        if (char const* value = std::getenv(variable); value && *value)
            return std::string(value);
    return std::nullopt;
}

// The folder of a refusal's window, while there is one.
std::string& refusal_folder()
{
    static auto* folder = new std::string;
    return *folder;
}

void remove_refusal_folder()
{
    if (refusal_folder().empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(refusal_folder(), ignored);
    refusal_folder().clear();
}

// Where a refusal's folder is made: the temporary folder named, where it is this user's or every
// user's (sticky, like /tmp), else /tmp. A person's own named in a run as root is never used.
std::string refusal_parent()
{
    std::string const named = g_get_tmp_dir();
    struct stat info {};
    if (::stat(named.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
        && (info.st_uid == ::geteuid() || ((info.st_mode & S_ISVTX) && (info.st_mode & S_IWOTH))))
        return named;
    return "/tmp";
}

// Tells of a refusal that came before the display opened, in a window too where one is named,
// with nothing made in any folder of the person's on the way. The toolkit, drawing the window,
// makes entries of its own: the settings' shared memory and the accessibility bus's folder in
// the runtime folder, the font cache in the cache folder, and with no runtime folder a stand-in
// for it in the home. A refused run may be root's on the person's session, and each of those
// would be root's there: every folder the toolkit writes in is a private one of the moment, the
// settings are kept in memory, and the accessibility bridge and desktop file services, which
// would reach the person's session bus, stay off.
void tell_refusal(std::string const& line, std::string const& words)
{
    if (!named_display()) {
        std::fputs(line.c_str(), stderr);
        return;
    }
    // Before the folder is made, and dropped after it is removed: a SIGTERM on the way (the
    // toolkit starting on a loaded machine) killed the process with its folder left behind.
    // The toolkit ends the process at once when the display goes while the window shows (the
    // session ended): the folder goes first.
    gtk::StartFailureEnd end(remove_refusal_folder);
    std::string made = std::string(refusal_parent()) + "/brevon-refused-XXXXXX";
    if (!::mkdtemp(made.data())) {
        std::fputs(line.c_str(), stderr);
        return;
    }
    char const* folder = made.c_str();
    refusal_folder() = made;
    for (char const* variable : { "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME" })
        ::setenv(variable, folder, 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GIO_USE_VFS", "local", 1);
    // A bus address that leads nowhere: with none, the library would start a bus of its own.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", (std::string("unix:path=") + folder + "/no-bus").c_str(), 1);
    if (gtk_init_check(nullptr, nullptr))
        gtk::show_start_failure(end, start_failure_title(), line, words);
    else
        std::fputs(line.c_str(), stderr);
    remove_refusal_folder();
}

bool start_once(GApplication* app, AppState& state)
{
    if (state.started)
        return !state.failed;
    state.started = true;
    if (state.options.start) {
        auto started = state.options.start();
        if (!started) {
            state.failed = true;
            state.status = 1;
            gtk::StartFailureEnd end;
            gtk::show_start_failure(end, start_failure_title(), start_failure_line(state.options.program_name, started.error()),
                started.error());
            g_application_quit(app);
            return false;
        }
    }
    // The application runs until it is asked to quit: from its menu, by closing the main window
    // while no status-bar item is shown, or by a signal.
    g_application_hold(app);
    // Before the first window, so that every control of every window and dialog has its look.
    desktop::install_control_style();
    gtk::install_main_menu_if_needed(GTK_APPLICATION(app), { state.options.version, state.options.summary });
    // Every window of the application shows its icon.
    if (auto const icon = gtk::GObjectPtr<GdkPixbuf>::adopt(icons::host_app_image()))
        gtk_window_set_default_icon(icon.get());
    return true;
}

int on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer data)
{
    auto& state = *static_cast<AppState*>(data);
    if (!start_once(app, state))
        return 1;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    g_strfreev(argv);
    for (auto const& arg : args)
        if (arg.find("://") != std::string::npos)
            facade::open_given_link(arg);
    present_main_window(GTK_APPLICATION(app), state);
    if (state.options.on_command_line)
        state.options.on_command_line(args);
    return 0;
}

void on_activate(GApplication* app, gpointer data)
{
    auto& state = *static_cast<AppState*>(data);
    if (start_once(app, state))
        present_main_window(GTK_APPLICATION(app), state);
}

int on_local_options(GApplication*, GVariantDict* options, gpointer data)
{
    auto& state = *static_cast<AppState*>(data);
    if (g_variant_dict_contains(options, "version")) {
        std::printf("%s %s\n", state.options.program_name.c_str(), state.options.version.c_str());
        return 0;
    }
    return -1;
}

// A display server that is busy (a loaded machine, a server still coming up) can refuse a
// connection now and take the next one: a named display gets a few more tries, spread over
// about a second, before the launch gives up on it.
constexpr int DISPLAY_OPEN_RETRIES = 4;
constexpr gulong DISPLAY_RETRY_PAUSE_US = 250'000;

bool open_display()
{
    if (gtk_init_check(nullptr, nullptr))
        return true;
    if (!named_display())
        return false;
    for (int retry = 0; retry < DISPLAY_OPEN_RETRIES; ++retry) {
        g_usleep(DISPLAY_RETRY_PAUSE_US);
        if (gtk_init_check(nullptr, nullptr))
            return true;
    }
    return false;
}

}

int run_application(int argc, char** argv, ApplicationOptions options)
{
    crash_backtrace::install();
    AppState state { std::move(options) };

    // "--help" and "--version" need no display; everything else does.
    bool informational = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h" || arg == "--version" || arg == "--help-all" || arg == "--help-gapplication")
            informational = true;
    }
    if (!informational && state.options.refuse_start) {
        if (auto const refused = state.options.refuse_start()) {
            tell_refusal(start_failure_line(state.options.program_name, *refused), *refused);
            return 1;
        }
    }
    if (!informational && !open_display()) {
        // Only a process started with no display at all runs without windows. One whose display
        // is named but does not open was meant to show windows: running on unseen (and leaving
        // the user, or a launcher waiting for a window, with nothing) would hide the failure.
        auto const display = named_display();
        if (!display && state.options.headless)
            return state.options.headless();
        std::string line = state.options.program_name + ": cannot start \xE2\x80\x94 "
            + (display ? "cannot open display " + *display : std::string("no display")) + "\n";
        std::fputs(line.c_str(), stderr);
        return 1;
    }

    g_set_prgname(state.options.program_name.c_str());
    auto app = gtk::GObjectPtr<GtkApplication>::adopt(
        gtk_application_new(state.options.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    static GOptionEntry const entries[] = {
        { "version", 0, 0, G_OPTION_ARG_NONE, nullptr, "Show the version and exit", nullptr },
        {},
    };
    g_application_add_main_option_entries(G_APPLICATION(app.get()), entries);
    g_application_set_option_context_parameter_string(G_APPLICATION(app.get()), "[LINK...]");
    g_application_set_option_context_summary(
        G_APPLICATION(app.get()), "Opens mini-apps; application links given here open their mini-app in the running instance, other web addresses a browser tab.");
    if (!state.options.help_description.empty())
        g_application_set_option_context_description(G_APPLICATION(app.get()), state.options.help_description.c_str());
    g_signal_connect(app.get(), "handle-local-options", G_CALLBACK(on_local_options), &state);
    g_signal_connect(app.get(), "command-line", G_CALLBACK(on_command_line), &state);
    g_signal_connect(app.get(), "activate", G_CALLBACK(on_activate), &state);
    // First of all that the quit does: a thread waiting for a picture that draws on (a mini-app's
    // clipboard image, a poster) stops waiting, so that the workers and threads the quit joins
    // are free by then.
    g_signal_connect(app.get(), "shutdown", G_CALLBACK(+[](GApplication*, gpointer) { gtk::abandon_picture_waits(); }), nullptr);
    int status = g_application_run(G_APPLICATION(app.get()), argc, argv);
    // The application goes before the poster downloads end and the main loop is declared over.
    app.reset();
    gtk::abandon_picture_waits();
    // A poster still downloading would run on into the process's teardown.
    nyapp::gtk::poster_downloads().end();
    // From here on no one runs the main loop: the core's waits for it give up at once.
    platform::end_main_loop();
    return state.status != 0 ? state.status : status;
}

}
