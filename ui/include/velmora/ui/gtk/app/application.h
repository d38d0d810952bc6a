#pragma once

// The application: its options and its run.

#include <velmora/ui/gtk/common/main_window.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui {

struct ApplicationOptions {
    // The instance's name on the session bus: one application per user session and name.
    std::string app_id = "app.brevon";
    std::string program_name = "brevon";
    std::string version;
    // One line on what the application is, for its About panel.
    std::string summary;
    // What "--help" adds below the options: the other ways to start the program and the
    // environment it reads.
    std::string help_description;
    // Why this start must not go on, asked first of all (before the display opens, which can
    // make folders in the home): the reason ends the start-up failure line, as start's does.
    // Unset or none: the start goes on.
    std::function<std::optional<std::string>()> refuse_start;
    // Starts everything behind the first window; the error text ends the start-up failure line.
    // Runs once, on the main thread, in the primary instance.
    std::function<std::expected<void, std::string>()> start;
    // Each command line the primary instance receives, its own first and then every later
    // launch's (the arguments without the program name). Application links on it are handed
    // to the facade before this runs.
    std::function<void(std::vector<std::string> const&)> on_command_line;
    // Called once with the main window (a GtkWindow*) when it is created, before it is shown.
    std::function<void(void* window)> on_main_window_created;
    // A later launch or activation of the running instance, before its main window is brought
    // forward: true when it was handled and the window must not be presented as it is.
    std::function<bool()> on_reactivate;
    // Whether the first launch shows the main window once it is created; unset: it does. A later
    // launch brings it forward as on_reactivate decides.
    std::function<bool()> shows_main_window_at_launch;
    // Runs when the environment names no display, in place of the windowed application (answers
    // the exit status); unset: the start-up failure line and status 1. A named display that does
    // not open (after a few tries) always ends the launch with that line.
    std::function<int()> headless;
};

// The desktop application's process entry. A second launch hands its command line to the first
// instance and exits 0. "--help" and "--version" answer and exit 0. A start-up failure writes
// "<program>: cannot start — <reason>" to standard error, shows the reason in a window of its
// own where there is a display (until the person closes it), and answers 1. The main menu quits on
// Ctrl+Q; closing the main window quits too, unless a status-bar item is shown.
int run_application(int argc, char** argv, ApplicationOptions options);

}
