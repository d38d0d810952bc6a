#pragma once

// What the package download's attempt loop needs of its facility beyond the transfer.

#include <filesystem>

namespace velmora::transfer::package_download {

// Drops the resume validators the engine keeps for the partial file of `destination` in the
// downloads store under `root` (nothing when `root` is empty): a cancelled package is not
// resumed.
void forget_package_resume(std::filesystem::path const& root, std::filesystem::path const& destination);

}
