#pragma once

// The command line of the client, parsed without running anything: what the words name, or
// what the parser has to say and the status it gives.

#include <velmora/control_commands/browser.h>
#include <velmora/control_commands/host_window.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::control_commands {

struct ParsedCommandLine {
    // Set when the words name no command to run: 0 after requested help, 2 for a usage error.
    std::optional<int> exit_status;
    std::string out; // for standard output (help)
    std::string err; // for standard error (usage errors)

    std::optional<AppCommand> app;
    std::optional<BrowserCommand> browser;
    bool allow_destructive = false;
};

// Parses the words after `--cli` against the command tree (the product commands included, for
// the help listing; they are dispatched before this runs).
ParsedCommandLine parse_command_line(std::vector<std::string> const& args);

}
