#pragma once

// The command locator: `~/.brevon/path` names the executable of the installed product, so
// that tools started outside the application (an agent's tool server, a shell) find the
// `brevon` to run without a search of their own.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brevon::product_cli::locator {

// The number the next temporary locator file of this process carries; never reused.
inline std::atomic<std::uint64_t> NEXT_TEMPORARY { 0 };

// The most temporary names one publication tries before it gives up.
inline constexpr int MAX_TEMPORARY_ATTEMPTS = 32;

using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// The first of HOME, USERPROFILE that is set and not empty.
std::optional<std::filesystem::path> home_dir(EnvReader const& env);

// `home/.brevon/path`.
std::filesystem::path locator_path(std::filesystem::path const& home);

// Writes `executable` and one line feed to the locator under `home`, through an exclusive
// 0600 temporary file beside it and a rename, in a 0700 `.brevon`. Returns the locator path.
std::expected<std::filesystem::path, std::string> publish_at(
    std::filesystem::path const& home, std::string const& executable);

// The same for the running process: home from the environment, the executable from the system.
std::expected<std::filesystem::path, std::string> publish();

}
