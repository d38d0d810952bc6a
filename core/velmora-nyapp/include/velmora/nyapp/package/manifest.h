#pragma once

// The package manifest "nyapp.json": its parsed, validated form and the small types that travel
// with it (page entries, the logic entry, plugin declarations, the listing summary).

#include <velmora/app_context/app_config.h>
#include <velmora/json/decode.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/tab_bar.h>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::nyapp {

// The runtime version of this host, which "minRuntime" is compared with.
inline constexpr std::string_view NYAPP_RUNTIME_VERSION = "0.30.0";
// The logic script of an app that names none.
inline constexpr std::string_view DEFAULT_LOGIC_SCRIPT = "logic.js";

struct NyAppPageEntry {
    std::string name;
    std::string path;
    friend bool operator==(NyAppPageEntry const&, NyAppPageEntry const&) = default;
};

// "logic": a switch (true: the default script, false: no logic) or the script's path.
using NyAppLogicEntry = std::variant<bool, std::string>;

struct NyPlugin {
    std::string ny_plugin_id;
    std::string version;
    std::string main;
    std::map<std::string, std::string> pages; // page name -> page path
    friend bool operator==(NyPlugin const&, NyPlugin const&) = default;
};

// A summary for listings.
struct NyAppInfo {
    std::string app_name;
    std::string version;
    std::string release_type; // "release" or "draft"
};

struct NyAppConfig {
    std::string app_id;
    std::string app_name;
    std::string version;
    std::optional<std::string> min_runtime;
    std::optional<NyAppLogicEntry> logic;
    std::vector<NyAppPageEntry> pages;
    std::optional<TabBar> tab_bar;
    app_context::AppearancePreference appearance = app_context::AppearancePreference::Auto;
    std::map<std::string, NyPlugin> plugins; // ascending by name

    // Reads and validates a manifest; the first problem, in the order the checks run, is the
    // reader's error with its exact message. No partial config is returned.
    static std::expected<NyAppConfig, json::Error> from_value(json::Value const& manifest);

    // The keys of a manifest that no member of it names, and so are ignored, each as a line for
    // the author ("unknown key `tabbar` is ignored; did you mean `tabBar`?"), at the top level
    // and in a page's entry (the tab bar refuses a key it does not know). A misspelt key would
    // drop its value without a word.
    static std::vector<std::string> unknown_keys(json::Value const& manifest);

    // Success, or the "6002" runtime-upgrade error when "minRuntime" asks for a newer runtime
    // than this host's (major and minor compared; patch ignored). `label` names the app.
    std::expected<void, NyAppError> ensure_runtime_satisfies(std::string_view label) const;

    // The logic script's path: "logic.js" when absent or true, none when false.
    std::optional<std::string> logic_entry() const;
    // The first page's path as written; empty without pages.
    std::string get_initial_route() const;
    std::vector<std::string> page_paths() const;
    // The first page whose file `folder` (the package's folder) does not hold, in the words
    // that refuse it ("pages[1].path: there is no file pages/x.html in the folder"); none when
    // each page's file is there. A plugin's page lives in the plugin's package and is not
    // looked for. A start from a folder and a restart read it alike.
    std::optional<std::string> missing_page_file(std::filesystem::path const& folder) const;

    friend bool operator==(NyAppConfig const&, NyAppConfig const&) = default;
};

// True when `text` can serve as one directory name: not empty, no "/", "\" or ":", not "."
// or "..".
bool is_safe_plugin_component(std::string_view text);

// True when a package-named path stays within the package: after trimming not empty, no
// backslash, not absolute, no ".." segment and no leading "." segment.
bool stays_within_package(std::string_view path);

}
