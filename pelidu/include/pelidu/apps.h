#pragma once

#include <optional>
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

// The helper's "apps" output: package TAB flag TAB label per line.
std::vector<App> parse_helper_list(std::string_view output);
// "pm list packages -f" output.
std::vector<App> parse_pm_list(std::string_view output);

}
