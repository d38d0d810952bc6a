#pragma once

// The command-line client's slot, which the component that implements it fills.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::control_commands {

// The command-line client: given the data directory and the process's arguments, runs the
// framework's or a registered product command and answers its exit status, or nothing when
// the process was not started as a command.
using Client = std::function<std::optional<int>(std::filesystem::path const& data_dir,
    std::vector<std::string> const& args)>;

// The process-wide client; set once by the component that implements it.
bool install_client(Client client);
Client const* installed_client();

}
