/*
 * Holds the tab bar of an app from its JSON declaration to its changes at run time. The decode
 * functions fill the records, validate_tab_bar checks them and turns page names into page paths,
 * and install makes icon paths absolute and clears run-time state. apply_tab_bar_patch then
 * produces a changed copy of the bar. Page lookups depend on the paths that validation stores, and
 * falling back to a configured icon depends on what install recorded.
 */
#include <velmora/nyapp/package/tab_bar.h>

#include "decode_helpers.h"

#include <velmora/base/text/strings.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace velmora::nyapp {

using detail::failure;

namespace {

// A package-relative icon path: not absolute, no backslash, no leading "." component and no
// ".." component (repeated separators and interior "." components are skipped).
bool icon_path_stays_in_package(std::string_view path)
{
    if (path.starts_with('/') || path.find('\\') != std::string_view::npos)
        return false;
    bool first = true;
    std::size_t start = 0;
    // The bound includes the end of the path; after the last component start is size + 1 and the
    // loop stops. "img/./a.png" and "img//a.png" pass, while "./a.png" and "img/../a.png" are
    // refused.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto const component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        if (component == ".." || (first && component == "."))
            return false;
        first = false;
    }
    return true;
}

std::string trim_leading_slashes(std::string_view text)
{
    auto const first = text.find_first_not_of('/');
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
}

}

bool TabBarItem::shows_on(HostClass host_class) const
{
    // An item without a list shows on every host, while an item with an empty list shows on none.
    return !show_on || std::find(show_on->begin(), show_on->end(), host_class) != show_on->end();
}

void TabBarItem::localize_for(std::string_view language)
{
    // Text set at run time wins in any language. Without it the configured text is resolved for
    // the language given, and without either the item has no text.
    if (runtime_text)
        text = runtime_text;
    else if (configured_text)
        text = configured_text->resolve(language);
    else
        text.reset();
}

bool TabBar::shown() const
{
    switch (visibility) {
    case TabBarVisibilityPreference::Visible: return true;
    case TabBarVisibilityPreference::Hidden: return false;
    case TabBarVisibilityPreference::Auto: break;
    }
    // Only the Auto setting leaves the decision to the route; the other two override it.
    return route_visible;
}

bool TabBar::is_tabbar_page(std::string_view page_path) const { return find_index_by_path(page_path).has_value(); }

std::optional<std::size_t> TabBar::find_index_by_path(std::string_view page_path) const
{
    // An empty path never matches, so an item whose page_path is still empty cannot be found by
    // accident.
    if (page_path.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].page_path == page_path)
            return i;
    return std::nullopt;
}

void TabBar::install(std::filesystem::path const& nyapp_dir, std::string_view language)
{
    for (auto& item : items) {
        // A missing or blank icon becomes an empty string, so icon_path holds a value for every
        // item after this step.
        if (item.icon_path && !base::is_blank(*item.icon_path))
            item.icon_path = (nyapp_dir / *item.icon_path).string();
        else
            item.icon_path = std::string();
        // This copy is what a patch with a null icon returns to. It is taken from icon_path, so
        // install has to run before any patch, or a patched icon would become the configured one.
        item.configured_icon_path = item.icon_path;
        item.runtime_text.reset();
        item.badge.reset();
        item.red_dot = false;
        // Comes after runtime_text is cleared; otherwise the old run-time text would win over the
        // configured one.
        item.localize_for(language);
    }
}

json::Result decode(json::Value const& value, TabBarStyle& out)
{
    json::RecordReader record(value, "struct TabBarStyle", json::Closed::Yes);
    record.optional("foregroundColor", out.foreground_color);
    record.optional("selectedForegroundColor", out.selected_foreground_color);
    record.optional("backgroundColor", out.background_color);
    record.optional("dividerColor", out.divider_color);
    return record.finish();
}

json::Result decode(json::Value const& value, TabBarItem& out)
{
    json::RecordReader record(value, "struct TabBarItem", json::Closed::Yes);
    record.required("page", out.page);
    // The JSON text goes to configured_text, not to text, which localize_for derives later.
    // Likewise page is only a name here; validate_tab_bar finds its path.
    record.optional("text", out.configured_text);
    record.optional("iconPath", out.icon_path);
    record.optional("showOn", out.show_on);
    return record.finish();
}

json::Result decode(json::Value const& value, TabBar& out)
{
    json::RecordReader record(value, "struct TabBar", json::Closed::Yes);
    record.defaulted("presentation", out.presentation);
    record.defaulted("style", out.style);
    record.required("items", out.items);
    return record.finish();
}

// Looks for keys that are no longer accepted and returns a message naming the replacement, or
// none. Only the first hit is reported, in table order: a bar with both "color" and "list" gets
// the message about "list".
std::optional<std::string> removed_tab_bar_key(json::Value const& tab_bar)
{
    if (!tab_bar.is_object())
        return std::nullopt;
    static constexpr std::pair<std::string_view, std::string_view> REMOVED[] = {
        { "list", "tabBar.items" },
        { "color", "tabBar.style.foregroundColor" },
        { "selectedColor", "tabBar.style.selectedForegroundColor" },
        { "backgroundColor", "tabBar.style.backgroundColor" },
        { "borderStyle", "tabBar.style.dividerColor" },
        { "position", "remove it; the host owns tabbar placement" },
        { "dimension", "remove it; the host owns tabbar size" },
    };
    for (auto const& [key, replacement] : REMOVED)
        if (tab_bar.contains(key))
            return fmt::format("tabBar.{}: removed; use {}", key, replacement);
    if (auto items = tab_bar.find("items"); items != tab_bar.end() && items->is_array()) {
        for (std::size_t i = 0; i < items->size(); ++i) {
            // Items that are not objects are passed over here, since this function reports removed
            // keys only.
            auto const& item = (*items)[i];
            if (item.is_object() && item.contains("pagePath"))
                return fmt::format("tabBar.items[{}].pagePath: removed; use page (the configured page name from pages[].name)", i);
        }
    }
    return std::nullopt;
}

// Checks the bar and also rewrites it: each item gets its trimmed page name and its page path. A
// failure can come after earlier items were rewritten, so a bar that failed should not be used
// further.
json::Result validate_tab_bar(TabBar& tab_bar, PagePathLookup const& page_path_of)
{
    auto const count = tab_bar.items.size();
    if (count < TabBar::MIN_ITEMS || count > TabBar::MAX_ITEMS)
        return std::unexpected(failure(fmt::format("tabBar.items: expected {} to {} items", TabBar::MIN_ITEMS, TabBar::MAX_ITEMS)));

    // The total alone is not enough, because showOn can hide items: a bar whose items are all
    // limited to Mobile has none left for Desktop.
    for (auto host_class : { HostClass::Mobile, HostClass::Desktop }) {
        auto const shown = std::count_if(tab_bar.items.begin(), tab_bar.items.end(),
            [host_class](TabBarItem const& item) { return item.shows_on(host_class); });
        if (static_cast<std::size_t>(shown) < TabBar::MIN_ITEMS)
            return std::unexpected(failure(fmt::format("tabBar.items: {} item(s) left for {}; showOn must leave every host at least {}",
                shown, as_str(host_class), TabBar::MIN_ITEMS)));
    }

    auto const& style = tab_bar.style;
    // The divider colour is not in this list, so it may be translucent.
    std::pair<std::string_view, std::optional<PageChromeColor> const*> const opaque[] = {
        { "foregroundColor", &style.foreground_color },
        { "selectedForegroundColor", &style.selected_foreground_color },
        { "backgroundColor", &style.background_color },
    };
    for (auto const& [key, color] : opaque)
        if (*color && !(*color)->is_opaque())
            return std::unexpected(failure(fmt::format("tabBar.style.{}: expected opaque #RRGGBB", key)));

    // An immersive bar may set neither a background nor a divider colour. Both are refused
    // outright, not silently ignored.
    if (tab_bar.presentation == TabBarPresentation::Immersive) {
        if (style.background_color)
            return std::unexpected(failure("tabBar.style.backgroundColor: must be omitted when tabBar.presentation is immersive"));
        if (style.divider_color)
            return std::unexpected(failure("tabBar.style.dividerColor: must be omitted when tabBar.presentation is immersive"));
    }

    for (std::size_t i = 0; i < count; ++i) {
        auto& item = tab_bar.items[i];
        auto const name = std::string(base::trim(item.page));
        if (name.empty())
            return std::unexpected(failure(fmt::format("tabBar.items[{}].page: expected a non-empty configured page name", i)));
        auto const path = page_path_of(name);
        if (!path)
            return std::unexpected(failure(fmt::format("tabBar.items[{}].page: '{}' is not a registered page name", i, name)));
        item.page = name;
        // Leading slashes are dropped so that the stored path has the one form find_index_by_path
        // compares against: "/pages/home" becomes "pages/home".
        item.page_path = trim_leading_slashes(base::trim(*path));
        // An empty icon path is let through, because install treats it as no icon.
        if (item.icon_path && !item.icon_path->empty() && !icon_path_stays_in_package(*item.icon_path))
            return std::unexpected(failure(fmt::format("tabBar.items[{}].{}: path must stay within the nyapp package", i, "iconPath")));
    }
    return {};
}

json::Result decode(json::Value const& value, TabBarItemPatch& out)
{
    json::RecordReader record(value, "struct TabBarItemPatch", json::Closed::Yes);
    record.required("index", out.index);
    // Text, icon and badge have three states: absent leaves the item alone, null clears the
    // run-time value, and a string sets it. The red dot has no null meaning in
    // apply_tab_bar_patch, only given or not given.
    record.defaulted("text", out.text, detail::decode_patch<std::string>);
    record.defaulted("iconPath", out.icon_path, detail::decode_patch<std::string>);
    record.defaulted("badge", out.badge, detail::decode_patch<std::string>);
    record.defaulted("redDot", out.red_dot, detail::decode_present<bool>);
    return record.finish();
}

json::Result decode(json::Value const& value, TabBarPatch& out)
{
    json::RecordReader record(value, "struct TabBarPatch", json::Closed::Yes);
    record.defaulted("visibility", out.visibility, detail::decode_present<TabBarVisibilityPreference>);
    record.defaulted("items", out.items, detail::decode_present<std::vector<TabBarItemPatch>>);
    return record.finish();
}

namespace {

// What the path resolver says, for a message of our own: the error's text alone for the kinds
// whose display text only wraps it ("{} not found", "Invalid parameter: {}"), the whole display
// text for the others.
std::string resolver_message(NyAppError const& error)
{
    using Kind = NyAppError::Kind;
    // The caller wraps the message in an error of its own, so an InvalidParameter error with the
    // text "bad icon" reads "tabBar.items[0].iconPath: bad icon" without a second prefix in the
    // middle.
    switch (error.kind()) {
    case Kind::WebView:
    case Kind::ResourceNotFound:
    case Kind::InvalidJsonFile:
    case Kind::InvalidParameter:
    case Kind::UnsupportedOperation:
    case Kind::IoError:
    case Kind::Runtime:
        return error.text();
    default:
        return error.to_string();
    }
}

}

std::expected<TabBar, NyAppError> apply_tab_bar_patch(std::optional<TabBar> const& current, TabBarPatch const& patch,
    IconPathResolver const& resolve_icon, std::string_view language)
{
    if (!current || !current->has_item_count_in_range())
        return std::unexpected(NyAppError::resource_not_found("declared tabbar"));
    // Work on a copy: a failing item patch leaves the stored bar exactly as it was.
    TabBar bar = *current;
    if (patch.visibility)
        bar.visibility = *patch.visibility;
    // A patch without items is complete here; the visibility set above is its only effect.
    if (!patch.items)
        return bar;

    std::set<std::int32_t> seen;
    for (std::size_t k = 0; k < patch.items->size(); ++k) {
        auto const& item_patch = (*patch.items)[k];
        auto const at = fmt::format("tabBar.items[{}]", k);
        auto const index = item_patch.index;
        // The sign is tested before the cast, since -1 cast to std::size_t would be a huge number.
        // The index counts all declared items, including those hidden on the current host.
        if (index < 0 || static_cast<std::size_t>(index) >= bar.items.size())
            return std::unexpected(NyAppError::invalid_parameter(fmt::format("{}.index: index {} is out of range", at, index)));
        // Two patches for one item would make the result depend on their order, so the second is
        // refused.
        if (!seen.insert(index).second)
            return std::unexpected(NyAppError::invalid_parameter(fmt::format("{}.index: duplicate index {}", at, index)));
        // A null or empty badge only clears, so it may be combined with redDot true. Comparing the
        // optional with true is false when redDot is absent.
        bool const badge_given = item_patch.badge && *item_patch.badge && !(*item_patch.badge)->empty();
        if (badge_given && item_patch.red_dot == true)
            return std::unexpected(NyAppError::invalid_parameter(fmt::format("{}: badge and redDot true are mutually exclusive", at)));

        auto& item = bar.items[static_cast<std::size_t>(index)];
        if (item_patch.text) {
            // A null text clears the run-time value, and localize_for then brings back the
            // configured text in the given language.
            item.runtime_text = *item_patch.text;
            item.localize_for(language);
        }
        if (item_patch.icon_path) {
            if (*item_patch.icon_path) {
                auto resolved = resolve_icon(**item_patch.icon_path);
                if (!resolved)
                    return std::unexpected(NyAppError::invalid_parameter(fmt::format("{}.iconPath: {}", at, resolver_message(resolved.error()))));
                item.icon_path = std::move(*resolved);
            } else {
                item.icon_path = item.configured_icon_path;
            }
        }
        if (item_patch.badge) {
            if (!*item_patch.badge || (*item_patch.badge)->empty()) {
                item.badge.reset();
            } else {
                item.badge = **item_patch.badge;
                // An item shows a badge or a dot, never both, so a new badge removes a dot left by
                // an earlier patch.
                item.red_dot = false;
            }
        }
        // Handled after the badge. redDot true removes an earlier badge, while redDot false leaves
        // a badge in place, so a badge of "3" with redDot false keeps the "3".
        if (item_patch.red_dot) {
            item.red_dot = *item_patch.red_dot;
            if (item.red_dot)
                item.badge.reset();
        }
    }
    return bar;
}

}
