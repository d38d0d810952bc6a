#pragma once

// The apps of a device: package names and the lists of the package manager and the helper.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelidu::types {

// An ASCII letter or "_" first, then letters, digits, "_" (and "$" when allowed).
bool is_java_ident(std::string_view text, bool allow_dollar);
// Shorter than 256 bytes, dot-separated Java identifiers without "$".
bool is_package_name(std::string_view name);

}

namespace pelidu::apps {

struct App {
    std::string package;
    std::optional<std::string> label;
    bool system = false;
    friend bool operator==(App const&, App const&) = default;
};

// The helper program's DEX bytes, assembled with the library.
std::span<std::uint8_t const> helper_dex();
// "/data/local/tmp/pelidu-helper-{FNV-1a of the DEX, 8 hex digits}.dex", the same for the
// life of the process.
std::string const& remote_path();
std::uint32_t fnv1a(std::span<std::uint8_t const> bytes);
inline constexpr std::string_view MISSING_MARKER = "__pelidu_helper_missing__";

// The helper's "apps" output: package TAB flag TAB label per line.
std::vector<App> parse_helper_list(std::string_view output);
// "pm list packages -f" output.
std::vector<App> parse_pm_list(std::string_view output);

}
