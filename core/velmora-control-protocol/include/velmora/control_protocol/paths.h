#pragma once

// Where the control socket lives. The running application and the command-line client of the
// same executable both derive these paths from the data directory.

#include <filesystem>
#include <string>

namespace velmora::control_protocol {

// base/"velmora"/"control": the private control directory (mode 0700).
std::filesystem::path directory(std::filesystem::path const& base);
// The display text of dir/"control.sock".
std::string endpoint(std::filesystem::path const& dir);
// dir/"endpoint": the file in which a running server names its socket.
std::filesystem::path endpoint_file(std::filesystem::path const& dir);

// The socket a client should reach: the trimmed content of the endpoint file when it is not
// empty, otherwise the default endpoint of the directory.
std::string resolve_endpoint(std::filesystem::path const& dir);

}
