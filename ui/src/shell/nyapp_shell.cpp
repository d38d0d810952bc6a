/*
 * Holds the process-wide choices of the shell, namely the active shell object and the kind of main
 * window, and builds the log sinks for the shell and the workspace. Debug lines pass through
 * switches in the environment, while errors are also forwarded over the bridge to the host log.
 */
#include <velmora/ui/shell/nyapp_shell.h>

#include <velmora/bridge/entry.h>
#include <velmora/log/plain.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace velmora::ui::shell {

namespace {

// Created on first use, so it does not depend on the initialization order of other files. It
// shares ownership: the shell lives at least until another one, or null, is set.
std::shared_ptr<NyAppShell>& active()
{
    static std::shared_ptr<NyAppShell> shell;
    return shell;
}

bool env_is_one(char const* name)
{
    // Exactly "1" switches a flag on; unset, empty or "true" leaves it off.
    char const* value = std::getenv(name);
    return value && std::string_view(value) == "1";
}

// The environment is read for every line, so that a test can switch the lines on and off.
void diagnostic(std::string_view category, std::string_view prefix, std::string const& line)
{
    if (env_is_one("NY_TERMINAL_DEBUG_LOGS"))
        VELMORA_LOG_INFO(std::string(category), "{}", line);
    if (env_is_one("NY_TERMINAL_STDOUT_LOGS")) {
        std::string text = std::string(prefix) + line + "\n";
        std::fputs(text.c_str(), stdout);
        // Flushed per line, because stdout is usually buffered in blocks when it is not a
        // terminal.
        std::fflush(stdout);
    }
}

void forward_error(std::string_view target, std::string const& line)
{
    VELMORA_LOG_ERROR(std::string(target), "{}", line);
    (void)bridge::forward_host_log(4, target, "", "", line);
}

}

std::shared_ptr<NyAppShell> active_shell_ref() { return active(); }

void set_active_shell_ref(std::shared_ptr<NyAppShell> shell) { active() = std::move(shell); }

namespace {

MainWindow& decided_main_window()
{
    // This value holds until set_main_window is called.
    static MainWindow window = MainWindow::nyappWindow;
    return window;
}

}

// Only decides; the caller stores the result with set_main_window. Without a development app the
// shell wins. With development app "b", a declared "b" gives the shell, while a declared "a" or no
// declaration gives the app's window.
MainWindow choose_main_window(
    std::optional<std::string> const& declared_main_app_id, std::optional<std::string> const& development_app_id)
{
    if (!development_app_id)
        return MainWindow::shell;
    return declared_main_app_id == development_app_id ? MainWindow::shell : MainWindow::nyappWindow;
}

MainWindow main_window() { return decided_main_window(); }

void set_main_window(MainWindow window) { decided_main_window() = window; }

ShellLog shell_log()
{
    return {
        .debug = [](std::string const& line) { diagnostic("TerminalShell", "[Velmora][Shell] ", line); },
        .error = [](std::string const& line) {
            diagnostic("TerminalShell", "[Velmora][Shell] ", line);
            forward_error("NyAppShell", line);
        },
    };
}

// Unlike in shell_log, an error is not repeated as a diagnostic line, and info lines ignore the
// environment switches.
workspace::WorkspaceLog workspace_log()
{
    return {
        .debug = [](std::string const& line) { diagnostic("TerminalWorkspace", "[Velmora][Workspace] ", line); },
        .info = [](std::string const& line) { VELMORA_LOG_INFO("Workspace", "{}", line); },
        .error = [](std::string const& line) { forward_error("Workspace", line); },
    };
}

}
