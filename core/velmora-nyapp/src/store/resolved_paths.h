#pragma once

#include <filesystem>
#include <system_error>

namespace velmora::nyapp::store_paths {

// Whether `path` lies strictly below `root` once both are resolved: a record naming any other
// place never makes the store delete it.
inline bool path_inside(std::filesystem::path const& path, std::filesystem::path const& root)
{
    std::error_code error;
    auto const resolved = std::filesystem::weakly_canonical(path, error);
    if (error)
        return false;
    auto const base = std::filesystem::weakly_canonical(root, error);
    if (error)
        return false;
    auto const relative = resolved.lexically_relative(base);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}
