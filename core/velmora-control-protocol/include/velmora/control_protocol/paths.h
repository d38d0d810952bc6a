#pragma once

// Where the control socket lives. The running application and the command-line client of the
// same executable both derive these paths from the data directory.

#include <cstddef>
#include <filesystem>
#include <string>

namespace velmora::control_protocol {

// base/"velmora"/"control": the private control directory (mode 0700).
std::filesystem::path directory(std::filesystem::path const& base);
// The display text of dir/"control.sock".
std::string endpoint(std::filesystem::path const& dir);
// dir/"endpoint": the file in which a running server names its socket.
std::filesystem::path endpoint_file(std::filesystem::path const& dir);

// The most an endpoint file may hold: a socket path is at most 108 bytes.
inline constexpr std::size_t MAX_ENDPOINT_FILE = 4096;

// The socket a client should reach: the trimmed content of the endpoint file when it is a
// regular file of at most MAX_ENDPOINT_FILE bytes and not empty, otherwise the default endpoint
// of the directory. Never waits on what stands in the file's place.
std::string resolve_endpoint(std::filesystem::path const& dir);

}
