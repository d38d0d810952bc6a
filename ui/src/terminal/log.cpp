/*
 * Sends terminal messages to standard output and to the application log, each under its own
 * environment switch. Both functions work alike, but terminal_log also holds back two kinds of
 * frequent message. Errors reach the application log whatever the switches say.
 */
#include <velmora/ui/terminal/log.h>

#include <velmora/log/plain.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora::ui::terminal {

namespace {

// Only the exact value "1" counts; unset, empty or "true" is off. The environment is read again on
// each call.
bool switched_on(char const* name)
{
    char const* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

}

void terminal_log(std::string_view message, LogType type)
{
    bool const debug = switched_on("NY_TERMINAL_DEBUG_LOGS");
    bool const failure = type == LogType::error;
    // An error with one of these prefixes still gets through. The trace switch alone only lifts
    // this filter; the message then still needs the stdout switch to appear.
    if ((message.starts_with("pane.snapshot ") || message.starts_with("workspace.layout ")) && !failure && !debug
        && !switched_on("NY_TERMINAL_TRACE_FRAMES"))
        return;
    if (switched_on("NY_TERMINAL_STDOUT_LOGS")) {
        std::string line = "[Velmora][Terminal] " + std::string(message) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (failure)
        VELMORA_LOG_ERROR("MacTerminal", "{}", message);
    else if (debug)
        VELMORA_LOG_INFO("MacTerminal", "{}", message);
}

void terminal_runtime_log(std::string_view message, LogType type)
{
    bool const failure = type == LogType::error;
    if (switched_on("NY_TERMINAL_STDOUT_LOGS")) {
        std::string line = "[Velmora][TerminalRuntime] " + std::string(message) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (failure)
        VELMORA_LOG_ERROR("MacAppUI", "{}", message);
    else if (switched_on("NY_TERMINAL_DEBUG_LOGS"))
        VELMORA_LOG_INFO("MacAppUI", "{}", message);
}

}
