#pragma once

// The host's state folder inside the data directory.

#include <filesystem>
#include <string_view>

namespace velmora::app_context {

// The host's state folder, `app_state`, inside the given data directory. Pure path
// arithmetic: nothing is read or created.
std::filesystem::path app_state_dir(std::filesystem::path const& data_dir);
// A file of the state folder.
std::filesystem::path app_state_file(std::filesystem::path const& data_dir, std::string_view name);

}
