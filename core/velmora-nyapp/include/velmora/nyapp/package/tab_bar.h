#pragma once

// The tab bar a manifest declares, its validation, and the run-time tab bar of a running app
// with the patch through which the logic changes badges, labels, icons and visibility.

#include <velmora/json/decode.h>
#include <velmora/nyapp/package/chrome.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/host_class.h>
#include <velmora/nyapp/package/localized_text.h>
#include <velmora/nyapp/package/patch.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp {

struct TabBarStyle {
    std::optional<PageChromeColor> foreground_color;
    std::optional<PageChromeColor> selected_foreground_color;
    std::optional<PageChromeColor> background_color;
    std::optional<PageChromeColor> divider_color;
    friend bool operator==(TabBarStyle const&, TabBarStyle const&) = default;
};

struct TabBarItem {
    std::string page;                      // the configured page name, trimmed
    std::string page_path;                 // that page's path, trimmed, no leading '/'
    std::optional<std::string> text;       // the label shown now
    // As read from the manifest: "iconPath" as written. Once installed: the icon file shown now
    // (the package directory joined with it, or empty).
    std::optional<std::string> icon_path;
    std::optional<std::vector<HostClass>> show_on; // absent: every host class
    std::optional<std::string> runtime_text;
    std::optional<std::string> configured_icon_path;
    std::optional<std::string> badge;      // never empty
    std::optional<LocalizedText> configured_text;
    bool red_dot = false;

    bool shows_on(HostClass host_class) const;
    // The run-time label wins; else the configured label for `language`; else none.
    void localize_for(std::string_view language);

    friend bool operator==(TabBarItem const&, TabBarItem const&) = default;
};

struct TabBar {
    std::vector<TabBarItem> items;
    TabBarStyle style;
    TabBarPresentation presentation = TabBarPresentation::Standard;
    std::int32_t selected_index = 0; // -1: none
    bool route_visible = true;
    TabBarVisibilityPreference visibility = TabBarVisibilityPreference::Auto;

    static constexpr std::size_t MIN_ITEMS = 2;
    static constexpr std::size_t MAX_ITEMS = 10;

    // Whether the host shows the bar now.
    bool shown() const;
    // A bar counts as the app's tab bar only with MIN_ITEMS to MAX_ITEMS items.
    bool has_item_count_in_range() const { return items.size() >= MIN_ITEMS && items.size() <= MAX_ITEMS; }
    bool is_tabbar_page(std::string_view page_path) const;
    std::optional<std::size_t> find_index_by_path(std::string_view page_path) const;

    // Turns a validated manifest tab bar into the run-time one: icon paths joined to the
    // package directory (blank: empty), run-time fields cleared, labels localised.
    void install(std::filesystem::path const& nyapp_dir, std::string_view language);

    friend bool operator==(TabBar const&, TabBar const&) = default;
};

// Typed reading of a manifest "tabBar" object (closed records).
json::Result decode(json::Value const& value, TabBar& out);
json::Result decode(json::Value const& value, TabBarStyle& out);
json::Result decode(json::Value const& value, TabBarItem& out);

// The first removed key of an older tab bar format in the raw "tabBar" value, as its message.
std::optional<std::string> removed_tab_bar_key(json::Value const& tab_bar);

// Looks a configured page name up; the page's path as written, or none.
using PagePathLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The manifest checks of a read tab bar, in order (count, host coverage, opaque colours, the
// immersive rule, item pages and icons); fills in each item's trimmed page and page path.
json::Result validate_tab_bar(TabBar& tab_bar, PagePathLookup const& page_path_of);

struct TabBarItemPatch {
    std::int32_t index = 0;
    Patch<std::string> text;
    Patch<std::string> icon_path;
    Patch<std::string> badge;
    std::optional<bool> red_dot;
};

struct TabBarPatch {
    std::optional<TabBarVisibilityPreference> visibility;
    std::optional<std::vector<TabBarItemPatch>> items;
};

json::Result decode(json::Value const& value, TabBarPatch& out);
json::Result decode(json::Value const& value, TabBarItemPatch& out);

// Resolves an icon path the logic names to a file path of the app (path resolution of the app).
using IconPathResolver = std::function<std::expected<std::string, NyAppError>(std::string_view)>;

// The patched copy of `current`, or the first failure (InvalidParameter with the patch's
// message); `current` is never changed. An app without a usable tab bar (none, or an item
// count outside 2 to 10) fails with ResourceNotFound "declared tabbar".
std::expected<TabBar, NyAppError> apply_tab_bar_patch(std::optional<TabBar> const& current, TabBarPatch const& patch,
    IconPathResolver const& resolve_icon, std::string_view language);

}
