#pragma once

// The commands a product adds to the command-line client.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::control_commands {
class Transport;
}

namespace velmora::control_commands::extra {

// A product command's entry point: the client's transport to the running application and the
// arguments after the command word; the exit status.
using CommandHandler = std::function<int(Transport& transport, std::vector<std::string> const& args)>;

struct ProductCommand {
    std::string name;
    std::string about;
    CommandHandler handler;
};

// Adds a product command, or replaces the about text and handler of the one already
// registered under that name (the registry lives for the process).
void register_command(ProductCommand command);

// A copy of the registered product commands, in registration order.
std::vector<ProductCommand> registrations();

}
