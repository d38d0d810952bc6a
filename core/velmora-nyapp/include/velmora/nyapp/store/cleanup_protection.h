#pragma once

// Paths that the cache clean-up must leave alone while a piece of work uses them: a running
// app's cache and temporary folders, an install directory while an update applies. A counted
// guard: the same path may be protected by several guards at once and stays protected until
// the last one goes. Paths compare exactly as given (no link or ".." resolution).

#include <filesystem>
#include <functional>
#include <vector>

namespace velmora::nyapp::cache {

class CleanupProtection {
public:
    CleanupProtection() = default;
    explicit CleanupProtection(std::vector<std::filesystem::path> paths);
    CleanupProtection(CleanupProtection&& other) noexcept;
    CleanupProtection& operator=(CleanupProtection&& other) noexcept;
    CleanupProtection(CleanupProtection const&) = delete;
    CleanupProtection& operator=(CleanupProtection const&) = delete;
    ~CleanupProtection();

private:
    void release();
    std::vector<std::filesystem::path> m_paths;
};

CleanupProtection protect_from_cleanup(std::vector<std::filesystem::path> paths);
CleanupProtection protect_from_cleanup(std::filesystem::path const& path);
bool is_protected_from_cleanup(std::filesystem::path const& path);

// Runs `work` with the protections held still, unless the path is protected (false). A
// protection asked for meanwhile waits until `work` is done.
bool run_unless_protected(std::filesystem::path const& path, std::function<void()> const& work);

}
