#pragma once

// The command-line check at start-up: the registry of the commands a product adds, the framework's
// reserved words, and the run of the command-line client when the process was started as a
// command.

#include <velmora/control_commands/extra.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::product_cli {

// The words the framework's command line owns; no product command may take one.
inline constexpr std::string_view RESERVED_WORDS[] = {
    "browser", "doctor", "screenshot", "windows", "mouse", "key", "help", "--help", "-h",
};

// The stack of the thread that runs the command-line client.
inline constexpr std::size_t CLI_STACK_SIZE = 8 * 1024 * 1024;

using CommandHandler = control_commands::extra::CommandHandler;

// The registry handed to every add-on's `install_product_cli` during one command-line check.
// A bad, reserved or repeated name is a programming error of the product: it stops the
// process with the reason.
class ProductCli {
public:
    ProductCli& command(std::string name, std::string about, CommandHandler handler);

private:
    std::set<std::string> m_names;
};

// Why `name` cannot be a product command (the fatal message), or empty when it can; a name
// registered earlier through the same registry is checked by `ProductCli::command` itself.
std::string check_command_name(std::string_view name);

// The command-line check: lets every add-on register its commands, then runs the
// command-line client on the "cli" thread and waits for it. Returns the exit status, or -1
// when the process was not started as a command (or no client is linked into this build).
int product_run_cli_if_invoked(std::filesystem::path const& data_dir, std::vector<std::string> const& args);

}
