/*
 * Holds what the sidebar lists and selects, and works out its layout, menus and drag results as
 * plain values. The update methods of the model each replace one source list; app tabs and managed
 * items are then merged into one ordered list of groups, which the row queries and the rail plan
 * read. A separate small state machine decides when a group is open, weighing selection, row
 * count, tab bar and the saved collapse. The free functions keep no state, so their results follow
 * from their arguments and the callbacks passed in.
 */
#include <velmora/ui/shell/sidebar_model.h>

#include <velmora/base/text/strings.h>
#include <velmora/webview/web_value.h>
#include <velmora/ui/shell/shell_persistence.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace velmora::ui::shell {

void SidebarModel::update_for_tabs(std::vector<SidebarTabInput> const& tabs, std::optional<std::string> const& active_app_id)
{
    m_nyapp_groups.clear();
    for (auto const& tab : tabs)
        m_nyapp_groups.push_back({ tab.app_id, tab.aside_surface_id, std::nullopt, std::nullopt, true, true });
    rebuild_app_groups();
    // Without an active id the selection stays as it was, even if its group is no longer listed.
    if (active_app_id)
        m_selection = SidebarSelection::app(*active_app_id);
}

void SidebarModel::update_managed_main_items(std::vector<SidebarManagedInput> const& items, std::optional<std::string> const& active_id)
{
    m_managed_main_groups.clear();
    for (auto const& item : items)
        m_managed_main_groups.push_back(
            { item.id, std::nullopt, item.label, item.content_app_id, item.shows_nyapp_tab_bar, item.closable });
    rebuild_app_groups();
    if (active_id)
        m_selection = SidebarSelection::app(*active_id);
}

void SidebarModel::update_browser_items(std::vector<SidebarBrowserTab> tabs, std::optional<std::string> const& active_id)
{
    m_browser_tabs = std::move(tabs);
    // Losing the active browser tab clears a browser selection but leaves an app selection alone,
    // since that one does not depend on this list.
    if (active_id)
        m_selection = SidebarSelection::browser(*active_id);
    else if (m_selection.kind == SidebarSelection::Kind::browser)
        m_selection = SidebarSelection::none();
}

void SidebarModel::rebuild_app_groups()
{
    std::set<std::string> tab_apps;
    for (auto const& group : m_nyapp_groups)
        tab_apps.insert(group.app_id);
    m_app_groups = m_nyapp_groups;
    // A managed item with the id of an open tab is left out, so the tab's group stands for both.
    for (auto const& group : m_managed_main_groups)
        if (!tab_apps.contains(group.app_id))
            m_app_groups.push_back(group);
    // With no saved places the tabs come first and the managed items after them, each in the order
    // they were given.
    if (!m_group_place)
        return;
    std::vector<std::string> ids;
    for (auto const& group : m_app_groups)
        ids.push_back(group.app_id);
    // The rank is the map's size before the insert, so the first id gets 0 and the next 1. A
    // repeated id keeps its first rank. The ordered ids are the same ones the groups have, so
    // rank.at below finds each of them.
    std::map<std::string, std::size_t> rank;
    for (auto const& id : ordered_sidebar_groups(ids, m_group_place))
        rank.emplace(id, rank.size());
    std::ranges::stable_sort(m_app_groups, [&](auto const& a, auto const& b) { return rank.at(a.app_id) < rank.at(b.app_id); });
}

std::vector<SidebarModel::MainAreaRow> SidebarModel::main_area_rows() const
{
    std::vector<MainAreaRow> rows;
    // Groups of plain app tabs are skipped; managed rows keep the sidebar order and browser tabs
    // follow them.
    for (auto const& group : m_app_groups)
        if (group.managed())
            rows.push_back({ group.app_id, group.closable });
    for (auto const& tab : m_browser_tabs)
        rows.push_back({ tab.id, true });
    return rows;
}

std::optional<std::string> SidebarModel::selected_main_area_row_id() const
{
    switch (m_selection.kind) {
    case SidebarSelection::Kind::app:
        for (auto const& group : m_app_groups)
            if (group.app_id == m_selection.id && group.managed())
                return group.app_id;
        return std::nullopt;
    case SidebarSelection::Kind::browser:
        // The id is returned without a look at m_browser_tabs, whereas an app must still have a
        // managed group to be returned.
        return m_selection.id;
    case SidebarSelection::Kind::none:
        break;
    }
    return std::nullopt;
}

std::vector<std::string> SidebarModel::groups_showing(std::string const& app_id) const
{
    std::vector<std::string> ids;
    // An app can show up twice: as its own group and as the content of a managed one.
    for (auto const& group : m_app_groups)
        if (group.app_id == app_id || group.content_app_id == app_id)
            ids.push_back(group.app_id);
    return ids;
}

double sidebar_rows_height(std::size_t rows)
{
    // Rows are parted by one unit and the block has two more: 3 rows give three row heights plus
    // 4, and none give 2. The test on zero keeps the unsigned rows - 1 from wrapping round.
    return SIDEBAR_ROW_HEIGHT * double(rows) + 2 + double(rows > 0 ? rows - 1 : 0);
}

SidebarGroupExpansion::SidebarGroupExpansion(std::string effective_app_id)
    : m_app_id(std::move(effective_app_id))
{
}

void SidebarGroupExpansion::apply_rows(std::size_t rows, bool tab_bar_visible)
{
    m_rows = rows;
    // A reveal asked for while there were no rows is carried out now that there are some.
    if (m_rows > 0 && m_pending_reveal)
        reveal();
    // The stored visibility is unset at first, so the first call counts as a change. Hiding the
    // bar folds the group; showing it opens an active group unless a collapse was saved. Neither
    // writes to the saved state.
    if (m_tab_bar_visible != tab_bar_visible) {
        m_tab_bar_visible = tab_bar_visible;
        if (m_rows > 0) {
            if (!tab_bar_visible && m_expanded)
                m_expanded = false;
            else if (tab_bar_visible && m_active)
                m_expanded = NyAppShellPersistence::group_collapsed(m_app_id) != true;
        }
    }
    // Done once, when rows first arrive. The saved value means collapsed and m_expanded means
    // open, so equal values disagree: saved true with an open group folds it. The flip is not
    // persisted, as it came from the saved state.
    if (!m_restored && m_rows > 0) {
        m_restored = true;
        if (auto saved = NyAppShellPersistence::group_collapsed(m_app_id); saved && *saved == m_expanded)
            toggle(false);
    }
}

void SidebarGroupExpansion::set_active(bool active)
{
    bool const was_active = m_active;
    // A visibility not yet known counts as shown, so a group can be activated before apply_rows
    // has run.
    bool const tab_bar_shown = m_tab_bar_visible.value_or(true);
    // Leaving the group folds it without saving, so the collapse the user chose is not
    // overwritten. A waiting reveal is dropped too, or rows arriving later would open a group that
    // is no longer selected.
    if (!active || !tab_bar_shown) {
        m_pending_reveal = false;
        if (m_expanded)
            m_expanded = false;
    } else if (!was_active) {
        // Counted just on the change to active, so repeated calls do not reopen a group the user
        // folded. The count goes up before reveal, which needs 1 to know the first selection.
        ++m_activations;
        reveal();
    }
    m_active = active;
}

void SidebarGroupExpansion::reveal()
{
    if (m_tab_bar_visible == false)
        return;
    // With no rows there is nothing to open yet; apply_rows comes back here once some arrive, and
    // the activation count still tells whether it is the first.
    if (m_rows == 0) {
        m_pending_reveal = true;
        return;
    }
    m_pending_reveal = false;
    // The first time a group is selected after it was made, the collapse the user left it in
    // last run holds: otherwise no saved collapse would ever be seen, the group shown at launch
    // being revealed at once.
    bool const saved_collapsed = NyAppShellPersistence::group_collapsed(m_app_id) == true;
    if (m_activations <= 1 && saved_collapsed) {
        m_expanded = false;
        return;
    }
    // From the second selection on, a saved collapse gives way: a group saved as folded stays
    // folded when first selected, then opens and saves false when the user leaves and returns.
    if (saved_collapsed)
        NyAppShellPersistence::set_group_collapsed(false, m_app_id);
    m_expanded = true;
}

bool SidebarGroupExpansion::header_clicked()
{
    // False means the click folded nothing, because the group is not active or has no rows.
    if (!m_active || m_rows == 0)
        return false;
    toggle(true);
    return true;
}

void SidebarGroupExpansion::toggle(bool persist)
{
    m_expanded = !m_expanded;
    // The inverse is saved, since the stored flag means collapsed.
    if (persist)
        NyAppShellPersistence::set_group_collapsed(!m_expanded, m_app_id);
}

SidebarGroupColours sidebar_group_colours(std::uint32_t styled_mask, std::uint32_t color, std::uint32_t selected_color,
    std::uint32_t background_color, std::uint32_t border_style)
{
    // A colour counts only if its bit is set, so a styled value of 0 stays distinct from an
    // unstyled one. A mask of 5 gives the first and third colours and leaves the other two empty.
    auto styled = [&](std::uint32_t bit, std::uint32_t value) { return styled_mask & bit ? std::optional(value) : std::nullopt; };
    return { styled(1, color), styled(2, selected_color), styled(4, background_color), styled(8, border_style) };
}

std::string css_colour(std::uint32_t argb, std::optional<double> alpha)
{
    // The top byte is the alpha unless one is passed in: 0x80FF0000 gives rgba(255,0,0,0.502), as
    // 128 / 255 is about 0.502.
    return fmt::format("rgba({},{},{},{:.3f})", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
        alpha.value_or(double((argb >> 24) & 0xFF) / 255));
}

SidebarHeaderControls sidebar_header_controls(bool hovered, bool home, bool closable)
{
    // The second control needs all three: the pointer over the header, a closable group, and not
    // the home app.
    return { hovered, hovered && closable && !home };
}

bool sidebar_group_dot_shown(bool expanded, bool any_page_notifies) { return !expanded && any_page_notifies; }

std::string_view bookmark_shown_title(std::string_view title, std::string_view url)
{
    if (auto name = base::trim(title); !name.empty())
        return name;
    // The host (with its port): past the scheme, up to the path, query or fragment.
    auto start = url.find("://");
    // Text with no scheme is shown whole. The result can be a view into url, so url must outlive
    // it.
    if (start == std::string_view::npos)
        return url;
    auto host = url.substr(start + 3);
    // Cut before the search for '@', since one in the path or query does not end a user name. From
    // u@h:80/p this leaves u@h:80, and the last step gives h:80.
    host = host.substr(0, host.find_first_of("/?#"));
    // Never a user name put before the host to read as another site.
    return host.substr(host.rfind('@') == std::string_view::npos ? 0 : host.rfind('@') + 1);
}

std::string bookmark_tile_letter(std::string_view title, std::string_view url)
{
    std::string_view name = bookmark_shown_title(title, url);
    if (name.empty())
        return {};
    // The cast matters where char is signed: a byte of 0x80 or more would be negative and pass for
    // ASCII.
    auto const lead = static_cast<unsigned char>(name.front());
    // One whole UTF-8 character; only ASCII letters change case.
    std::size_t const length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // The cap covers a name that ends in the middle of a character.
    std::string letter(name.substr(0, std::min(length, name.size())));
    if (length == 1)
        letter[0] = base::to_ascii_upper(letter[0]);
    return letter;
}

BookmarkTileMarks bookmark_tile_marks(std::optional<std::string> const& open_tab_id, std::optional<std::string> const& shown_tab_id)
{
    // Two empty ids compare equal, so open_tab_id is tested first; a bookmark with no open tab
    // gets neither mark, and the two marks are never both set.
    bool const shown = open_tab_id && open_tab_id == shown_tab_id;
    return { shown, open_tab_id && !shown };
}

SidebarListPlan plan_sidebar_list(double pin_grid_end, std::vector<double> const& group_heights)
{
    SidebarListPlan plan;
    double y = pin_grid_end;
    for (double height : group_heights) {
        // With the pins ending at 10 and heights 30 and 40, the tops are 10 and 40 plus one
        // spacing, and the browser part starts at 80 plus two. With no groups it starts where the
        // pins end.
        plan.group_tops.push_back(y);
        y += height + SIDEBAR_GROUP_SPACING;
    }
    plan.browser_top = y;
    return plan;
}

std::vector<std::string> pinned_nyapp_ids(std::vector<ShellPinItem> const& pins)
{
    std::vector<std::string> ids;
    for (auto const& pin : pins)
        if (pin.kind == "nyapp")
            ids.push_back(pin.key);
    return ids;
}

// The prefix keeps an app apart from a bookmark with the same key.
std::string pin_tile_key(ShellPinItem const& pin) { return pin.kind == "nyapp" ? "nyapp:" + pin.key : pin.key; }

int pin_grid_columns(std::optional<double> width)
{
    if (!width)
        return PIN_GRID_COLUMNS;
    // A fourth tile at its usual place would run past a sidebar at its narrowest and be cut.
    double const room = *width - 2 * PIN_GRID_LEADING - PIN_TILE_SIZE;
    // The first tile is already taken off, so this counts the further ones: room for two and a
    // half pitches gives 2, three columns before the clamp. Too little room gives 0.
    int const more = room > 0 ? int(std::floor(room / PIN_GRID_PITCH)) : 0;
    // At least one column is returned, which plan_pin_grid relies on when it divides by the count.
    return std::clamp(1 + more, 1, PIN_GRID_COLUMNS);
}

PinGridPlan plan_pin_grid(std::vector<ShellPinItem> const& pins, double offset,
    std::function<bool(ShellPinItem const&)> const& has_tile, std::optional<double> width)
{
    int const columns = pin_grid_columns(width);
    PinGridPlan plan { {}, offset };
    for (auto const& pin : pins) {
        // Pins of other kinds are passed over before has_tile is asked. has_tile must be set, as
        // calling an empty std::function throws.
        if ((pin.kind != "nyapp" && pin.kind != "bookmark") || !has_tile(pin))
            continue;
        // Counts the cells placed, not the pins, so a skipped pin leaves no gap. In three columns
        // the fifth tile has position 4 and lands in the second row, second column.
        auto const position = int(plan.cells.size());
        plan.cells.push_back({ pin_tile_key(pin), offset + PIN_GRID_PITCH * (position / columns),
            PIN_GRID_LEADING + PIN_GRID_PITCH * (position % columns) });
    }
    // With no tiles the end stays at offset, so an empty grid takes no height.
    if (!plan.cells.empty())
        plan.end = plan.cells.back().top + PIN_TILE_SIZE + 10;
    return plan;
}

std::optional<std::string> rail_selection_key(SidebarSelection const& selection)
{
    switch (selection.kind) {
    case SidebarSelection::Kind::app:
        // The prefixes keep an app and a browser tab with the same id apart. plan_sidebar_rail
        // builds its keys with the same ones, so both must change together.
        return "app:" + selection.id;
    case SidebarSelection::Kind::browser:
        return "web:" + selection.id;
    case SidebarSelection::Kind::none:
        break;
    }
    return std::nullopt;
}

SidebarRailPlan plan_sidebar_rail(SidebarModel const& model, SidebarRailInput const& input)
{
    // Empty when nothing is selected, and then equal to no key. A selected app that is also pinned
    // lights up twice, as its pin and as its group.
    auto const selected = rail_selection_key(model.selection());
    SidebarRailPlan plan;
    auto& column = plan.column;
    for (auto const& pin : input.pins) {
        if (pin.kind == "nyapp") {
            auto name = input.app_name ? input.app_name(pin.key) : std::string();
            column.push_back({ RailEntryKind::pinned_nyapp, "pin-nyapp:" + pin.key, name.empty() ? pin.key : name, false,
                selected == "app:" + pin.key });
        } else if (pin.kind == "bookmark") {
            auto entry = std::ranges::find(input.bookmarks, pin.key, &RailBookmark::id);
            // A pin whose bookmark is gone is left out, while an app pin without a name falls back
            // to its id.
            if (entry == input.bookmarks.end())
                continue;
            bool const shown = entry->open_tab_id && selected == "web:" + *entry->open_tab_id;
            column.push_back({ RailEntryKind::pinned_bookmark, "pin-bookmark:" + pin.key,
                std::string(bookmark_shown_title(entry->title, entry->url)), false, shown });
        }
    }
    // The default entry parts the pins from what follows and is added just when both sides have
    // something.
    if (!column.empty() && (!model.app_groups().empty() || !model.browser_tabs().empty()))
        column.push_back({});
    for (auto const& group : model.app_groups()) {
        auto const key = "app:" + group.app_id;
        // The label is read without a test, so a group may be managed only if it has one.
        auto label = group.managed() ? *group.managed_label : (input.app_name ? input.app_name(group.app_id) : std::string());
        column.push_back({ RailEntryKind::app, key, label, group.closable && selected == key, selected == key });
    }
    for (auto const& tab : model.browser_tabs()) {
        auto const key = "web:" + tab.id;
        // An untitled tab is labelled by its address. Its fourth value follows selection alone,
        // where a group must also be closable.
        column.push_back({ RailEntryKind::browser, key, tab.title.empty() ? webview::WebValue::address_for_person(tab.url) : tab.title, selected == key, selected == key });
    }
    if (input.browser_available || model.browser_root_visible())
        column.push_back({ RailEntryKind::add_tab, "action:add-tab", input.new_tab_tooltip, false, false });
    // Header actions are never highlighted; a footer action is while it is on and enabled.
    for (auto const& action : input.header_actions)
        plan.actions.push_back({ RailEntryKind::header_action, "sidebar-header-action:" + action.id, action.tooltip, false, false });
    for (auto const& action : input.panel_items)
        plan.actions.push_back({ RailEntryKind::footer_action, "sidebar-action:" + action.id, action.tooltip, false,
            action.active && !action.disabled });
    return plan;
}

std::string sidebar_group_menu_title(
    std::string const& app_id, std::string_view name, std::string_view version, std::string_view release_type)
{
    // Blank parts are left out: name "Notes" padded with spaces, version 1.2 and release type
    // "Draft" give "Notes · 1.2 [DRAFT]". The release type is compared in lower case, so its
    // spelling does not matter.
    auto const shown = base::trim_ascii(name);
    std::string title = shown.empty() ? app_id : std::string(shown);
    if (auto const v = base::trim_ascii(version); !v.empty())
        title += " \u00B7 " + std::string(v);
    std::string lower(release_type);
    lower = base::to_ascii_lower(lower);
    if (lower == "draft")
        title += " [DRAFT]";
    return title;
}

std::vector<SidebarGroupMenuItem> sidebar_group_menu(std::string title, bool home, bool pinned, MoreActionSnapshot const& more)
{
    using K = SidebarGroupMenuItem::Kind;
    std::vector<SidebarGroupMenuItem> menu;
    menu.push_back({ K::title, std::move(title), "", "" });
    menu.push_back({});
    // The home app gets no pin, side or uninstall entry, just restart and cache cleaning, along
    // with the extra actions at the end. The empty items part the sections.
    if (!home) {
        menu.push_back({ K::toggle_pin, pinned ? "ny_browser_unpin" : "ny_browser_pin_to_sidebar", "",
            pinned ? "icon_unpin" : "icon_pin" });
        menu.push_back({});
    }
    menu.push_back({ K::restart, "ny_capsule_restart", "cold_restart", "icon_restart" });
    menu.push_back({ K::clean_cache, "ny_capsule_clean_cache", "clean_cache_cold_restart", "icon_clean_cache" });
    if (!home) {
        menu.push_back({});
        menu.push_back({ K::open_in_side, "ny_aside_open_in_side", "", "" });
        menu.push_back({});
        menu.push_back({ K::uninstall, "ny_capsule_uninstall", "uninstall", "icon_uninstall" });
    }
    if (!more.items.empty()) {
        menu.push_back({});
        // Label, icon and token are taken at the same index, so skipping an item must not shift
        // the numbers passed to token.
        for (std::size_t i = 0; i < more.items.size(); ++i)
            menu.push_back({ K::more, more.items[i].label, more.token(i), more.items[i].icon_path });
    }
    return menu;
}

std::optional<std::size_t> sidebar_drop_index(std::size_t from, std::size_t slot, std::size_t count)
{
    if (from >= count || slot > count)
        return std::nullopt;
    // A slot is a gap between rows, counted while the dragged row is still in place; taking the
    // row out moves later gaps down by one. Row 1 of 4 dropped at slot 3 gets index 2, and slots 1
    // and 2 both leave it where it is.
    auto const index = slot > from ? slot - 1 : slot;
    if (index == from)
        return std::nullopt;
    return index;
}

std::vector<std::string> ordered_sidebar_groups(
    std::vector<std::string> const& ids, std::function<std::optional<double>(std::string const&)> const& saved_place)
{
    std::vector<std::pair<std::optional<double>, std::string>> places;
    for (auto const& id : ids)
        places.emplace_back(saved_place ? saved_place(id) : std::nullopt, id);
    // Ids with a saved place come first by place, the rest after them in the order given. With no
    // place for a, 2 for b and 1 for c, the result is c, b, a.
    std::ranges::stable_sort(places, [](auto const& a, auto const& b) {
        if (a.first && b.first)
            return *a.first < *b.first;
        return a.first.has_value() && !b.first.has_value();
    });
    std::vector<std::string> ordered;
    for (auto& [place, id] : places)
        ordered.push_back(std::move(id));
    return ordered;
}

bool move_sidebar_group(std::vector<std::string> const& shown, std::size_t from, std::size_t slot,
    std::function<void(double place, std::string const& id)> const& save_place)
{
    auto const index = sidebar_drop_index(from, slot, shown.size());
    if (!index)
        return false;
    auto order = shown;
    auto const moved = order[from];
    // The index counts rows without the moved one, so the erase must come before the insert.
    // Moving a to slot 3 in a, b, c gives index 2 and the order b, c, a.
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(*index), moved);
    // All rows are saved, not just the moved one: a row without a place would sort last, and old
    // places could clash with the new.
    if (save_place)
        for (std::size_t place = 0; place < order.size(); ++place)
            save_place(static_cast<double>(place), order[place]);
    return true;
}

std::optional<std::size_t> pin_drop_index(std::vector<ShellPinItem> const& pins,
    std::function<bool(ShellPinItem const&)> const& has_tile, std::size_t from, std::size_t slot)
{
    // Where each tile's pin stands among all pins.
    std::vector<std::size_t> tiles;
    for (std::size_t i = 0; i < pins.size(); ++i)
        if (!has_tile || has_tile(pins[i]))
            tiles.push_back(i);
    // from and slot count tiles, while the result counts pins. If pins 0 and 2 of three have
    // tiles, moving the first tile to slot 2 gives tile index 1, which is pin 2.
    auto const index = sidebar_drop_index(from, slot, tiles.size());
    if (!index)
        return std::nullopt;
    // The pin takes the place of the tile now at its new index: taken out first, it lands just
    // after that tile when it moves forward and just before it when it moves back.
    return tiles[*index];
}

std::optional<std::string> bookmark_open_tab(std::string const& bookmark_url,
    std::vector<std::pair<std::string, std::string>> const& tabs, std::optional<std::string> const& shown_tab_id,
    std::function<std::string(std::string const&)> const& normalize)
{
    auto const target = normalize(bookmark_url);
    std::optional<std::string> open;
    for (auto const& [id, url] : tabs)
        if (normalize(url) == target) {
            // The tab on show wins over an earlier match. If t1 and t2 both match and t2 is shown,
            // t2 is returned; if neither is shown, t1 is, being first. Both addresses are
            // normalized before they are compared.
            if (id == shown_tab_id)
                return id;
            if (!open)
                open = id;
        }
    return open;
}

}
