/*
 * Keeps the state of a row of tabs and of the rename that may be running on one of them. set_items
 * takes the latest list and reports what the caller has to update, while begin_editing opens a
 * rename that commit or cancel ends. The id in m_editing ties these calls together.
 */
#include <velmora/ui/terminal/tab_rail.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::terminal {

namespace {

std::string_view without_surrounding_space(std::string_view text)
{
    constexpr std::string_view SPACE = " \t\n\r\v\f";
    auto const first = text.find_first_not_of(SPACE);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(SPACE) - first + 1);
}

}

std::string tab_rail_title(TabRailItem const& item) { return item.title.empty() ? "terminal" : item.title; }

TabRailChange TabRailState::set_items(std::vector<TabRailItem> items)
{
    TabRailChange change;
    if (items == m_items)
        return change;
    m_items = std::move(items);
    change.changed = true;
    if (m_editing && std::ranges::none_of(m_items, [&](TabRailItem const& item) { return item.id == *m_editing; })) {
        m_editing.reset();
        change.rename_cancelled = true;
    }
    // Held back while a rename is running, so changed can be true with rebuild false.
    change.rebuild = !m_editing;
    return change;
}

std::optional<TabRailItem> TabRailState::begin_editing(std::string const& id)
{
    auto found = std::ranges::find(m_items, id, &TabRailItem::id);
    if (found == m_items.end())
        return std::nullopt;
    m_editing = id;
    return *found;
}

std::optional<TabRailState::Commit> TabRailState::commit(std::string_view text)
{
    if (!m_editing)
        return std::nullopt;
    auto const title = without_surrounding_space(text);
    auto id = std::move(*m_editing);
    m_editing.reset();
    // Blank text has already ended the rename by now, but yields no title to apply.
    if (title.empty())
        return std::nullopt;
    return Commit { std::move(id), std::string(title) };
}

bool TabRailState::cancel()
{
    bool const editing = m_editing.has_value();
    m_editing.reset();
    return editing;
}

double tab_rail_tab_width(double available, std::size_t count)
{
    if (count == 0)
        return TAB_PREFERRED_WIDTH;
    // Rounds down before clamping: 500 across 3 tabs gives 166, which the limits may then raise or
    // lower.
    return std::clamp(std::floor(available / double(count)), TAB_MIN_WIDTH, TAB_PREFERRED_WIDTH);
}

}
