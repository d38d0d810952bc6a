/*
 * Turns the tab bar the core reports for a mini-app into what an aside shows: the items, their
 * tints, the selected index, whether the bar shows at all, and a readable title for a tab.
 * refresh() pulls that state from the core and returns whether the item list changed. click() only
 * sends an event and leaves the selection untouched, so a new selection is picked up by the next
 * refresh().
 */
#include <velmora/ui/nyapp/chrome/aside_tab_bar.h>

#include <velmora/base/text/strings.h>
#include <velmora/ui/nyapp/chrome/tab_bar.h>

#include <cctype>
#include <ranges>
#include <string_view>

namespace velmora::ui::nyapp {

namespace {

// Empty parts are dropped, so leading, doubled and trailing slashes add nothing: "/pages//home/"
// gives "pages" and "home".
std::vector<std::string> path_parts(std::string_view path)
{
    std::vector<std::string> parts;
    for (auto part : std::views::split(path, '/'))
        if (!part.empty())
            parts.emplace_back(part.begin(), part.end());
    return parts;
}

// "user-profile" and "order__list" read as "user profile" and "order list".
std::string spaced(std::string_view word)
{
    std::string text;
    bool in_run = false;
    for (char c : word) {
        bool separator = c == '-' || c == '_';
        if (separator && !in_run)
            text += ' ';
        else if (!separator)
            text += c;
        in_run = separator;
    }
    return text;
}

// Compares one field of both lists in order; lists of different lengths differ.
template<typename Field>
bool same(std::vector<bridge::TabBarItem> const& a, std::vector<bridge::TabBarItem> const& b, Field field)
{
    return std::ranges::equal(a, b, [field](auto const& x, auto const& y) { return x.*field == y.*field; });
}

}

// The item's own text wins. Otherwise the page path serves: "pages/user-profile/index.html" loses
// "index.html", then "pages", and "user-profile" becomes "User profile". With nothing left, as for
// "pages/index", index 2 gives "Tab 3".
std::string aside_tab_display_title(bridge::TabBarItem const& item)
{
    if (!item.text.empty())
        return item.text;
    auto parts = path_parts(item.page_path);
    if (!parts.empty() && (parts.back() == "index" || parts.back().starts_with("index.")))
        parts.pop_back();
    if (!parts.empty() && parts.front() == "pages")
        parts.erase(parts.begin());
    if (!parts.empty() && !parts.back().empty()) {
        std::string_view last = parts.back();
        // Cuts at the first dot; a name without one is kept whole, and one that starts with a dot
        // becomes empty and falls through to the numbered title.
        last = last.substr(0, last.find('.'));
        auto title = spaced(last);
        if (!title.empty()) {
            title[0] = base::to_ascii_upper(title[0]);
            return title;
        }
    }
    return "Tab " + std::to_string(item.index + 1);
}

AsideTabBarModel::AsideTabBarModel(std::shared_ptr<NyAppCorePort> core, std::string app_id)
    : m_core(std::move(core))
    , m_app_id(std::move(app_id))
{
}

bool AsideTabBarModel::refresh()
{
    std::vector<bridge::TabBarItem> items;
    auto bar = m_core->get_tab_bar(m_app_id);
    if (bar) {
        items = tab_bar_items(*m_core, m_app_id, *bar);
        // A color counts only when its bit of styled_mask is set: 1 for the items, 2 for the
        // selected one.
        m_item_tint = (bar->styled_mask & 1) ? std::optional(bar->color) : std::nullopt;
        m_selected_tint = (bar->styled_mask & 2) ? std::optional(bar->selected_color) : std::nullopt;
        m_selected_index = bar->selected_index;
        m_shown = bar->is_visible && items.size() >= 2;
    } else {
        m_item_tint.reset();
        m_selected_tint.reset();
        m_selected_index = -1;
        m_shown = false;
    }
    // Badges and red dots are not shown: a change of only those rebuilds nothing.
    bool changed = !same(items, m_items, &bridge::TabBarItem::index) || !same(items, m_items, &bridge::TabBarItem::text)
        || !same(items, m_items, &bridge::TabBarItem::icon_path);
    // Tints, selection and visibility were already replaced above, so they may be new even when
    // this returns false.
    if (changed)
        m_items = std::move(items);
    return changed;
}

bool AsideTabBarModel::click(std::int32_t index)
{
    if (index == m_selected_index)
        return false;
    m_core->on_nyapp_event(m_app_id, NyAppUiEvent::TabBarClick, std::to_string(index));
    return true;
}

}
