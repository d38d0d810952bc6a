#include <velmora/platform/assets.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace velmora::platform {

namespace fs = std::filesystem;

namespace {

// The bundle-relative form of an asset path, or none when it is unsafe: a NUL byte, a ".."
// component, or (after the one leading "/" is ignored) still absolute.
std::optional<fs::path> relative_asset_path(std::string_view path)
{
    if (path.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (path.starts_with('/'))
        path.remove_prefix(1);
    fs::path relative(path);
    if (relative.is_absolute())
        return std::nullopt;
    for (auto const& part : relative)
        if (part == "..")
            return std::nullopt;
    return relative;
}

// The real location of `relative` inside `root`, or none when it resolves outside it (a
// symbolic link pointing away) or the bundle directory does not exist.
std::optional<fs::path> contained(fs::path const& root, fs::path const& relative)
{
    std::error_code error;
    auto real_root = fs::canonical(root, error);
    if (error)
        return std::nullopt;
    auto target = fs::weakly_canonical(real_root / relative, error);
    if (error)
        return std::nullopt;
    auto [root_end, _] = std::mismatch(real_root.begin(), real_root.end(), target.begin(), target.end());
    if (root_end != real_root.end())
        return std::nullopt;
    return target;
}

// The file's bytes; none when it is no regular file; the reason when it is one that cannot be
// read (no permission, an input/output error).
std::expected<std::optional<std::string>, std::string> read_regular_file(fs::path const& file)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return std::nullopt;
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
    errno = 0;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::unexpected(std::string(std::strerror(errno ? errno : EIO)));
    return std::optional(std::move(content));
}

}

BundleAssets::BundleAssets(std::vector<fs::path> bundle_dirs)
    : m_bundle_dirs(std::move(bundle_dirs))
{
}

std::expected<std::string, PlatformError> BundleAssets::read_asset(std::string_view path) const
{
    auto relative = relative_asset_path(path);
    if (!relative || relative->empty())
        return std::unexpected(PlatformError::asset_not_found(std::string(path)));
    fs::path const candidates[] = { *relative, fs::path("Resources") / *relative };
    for (auto const& root : m_bundle_dirs) {
        for (auto const& candidate : candidates) {
            auto file = contained(root, candidate);
            if (!file)
                continue;
            auto content = read_regular_file(*file);
            // A file that is there and cannot be read is not missing: the caller tells the two
            // apart, and a later bundle's copy must not stand in for it.
            if (!content)
                return std::unexpected(PlatformError::platform(fmt::format("cannot read asset {}: {}", path, content.error())));
            if (*content)
                return std::move(**content);
        }
    }
    return std::unexpected(PlatformError::asset_not_found(std::string(path)));
}

std::optional<std::string> BundleAssets::read_asset_data(std::string_view path) const
{
    auto data = read_asset(path);
    if (!data)
        return std::nullopt;
    return std::move(*data);
}

std::vector<std::string> BundleAssets::list_asset_directory(std::string_view path) const
{
    auto relative = relative_asset_path(path);
    if (!relative)
        return {};
    for (auto const& root : m_bundle_dirs) {
        auto dir = contained(root, *relative);
        if (!dir)
            continue;
        std::error_code error;
        fs::directory_iterator it(*dir, error);
        if (error)
            continue;
        std::vector<std::string> names;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error)
                break;
            names.push_back(it->path().filename().string());
        }
        if (!error)
            return names;
    }
    return {};
}

std::vector<AssetFileEntry> BundleAssets::walk_asset_directory(std::string_view path) const
{
    std::vector<AssetFileEntry> entries;
    std::vector<std::string> stack { std::string(path) };
    while (!stack.empty()) {
        auto dir = std::move(stack.back());
        stack.pop_back();
        std::string prefix = dir;
        while (!prefix.empty() && prefix.back() == '/')
            prefix.pop_back();
        for (auto const& name : list_asset_directory(dir)) {
            auto entry_path = prefix.empty() ? name : prefix + "/" + name;
            // A file, even an empty one, is an entry; only what lists as a directory is walked.
            if (auto content = read_asset_data(entry_path)) {
                entries.push_back({ entry_path, std::move(*content) });
                continue;
            }
            if (!list_asset_directory(entry_path).empty())
                stack.push_back(entry_path);
        }
    }
    return entries;
}

fs::path default_bundle_dir()
{
    if (char const* configured = std::getenv("VELMORA_BUNDLE_DIR"); configured && !base::is_blank(configured))
        return configured;
    std::error_code error;
    auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return "resources";
    return executable.parent_path() / "resources";
}

}
