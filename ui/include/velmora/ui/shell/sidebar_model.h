#pragma once

// What the shell window's sidebar lists, apart from any toolkit: the groups of its main list (one
// per mini-app tab and one per managed main surface no tab already stands for), the built-in
// browser's tabs, and what is selected. The view renders it after every change; a click in the
// sidebar is reported to the shell, which writes the selection back here. Beside the model: each
// group's expansion (only the selected group stays open, the user's own collapse of it is kept
// per mini-app across runs) and the vertical plan of the list. Main thread only.

#include <velmora/bridge/bookmark_exports.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/ui/nyapp/chrome/more_actions.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::ui::shell {

struct SidebarSelection {
    enum class Kind { none, app, browser };
    Kind kind = Kind::none;
    std::string id;
    // For an app selection: one page row of the group, or none for the group as a whole.
    std::optional<int> page_index;

    static SidebarSelection none() { return {}; }
    static SidebarSelection app(std::string app_id, std::optional<int> page = std::nullopt)
    {
        return { Kind::app, std::move(app_id), page };
    }
    static SidebarSelection browser(std::string tab_id) { return { Kind::browser, std::move(tab_id), std::nullopt }; }
    bool operator==(SidebarSelection const&) const = default;
};

struct SidebarAppGroup {
    // The mini-app of a tab group, or the managed main surface's id.
    std::string app_id;
    std::optional<std::string> aside_surface_id;
    // Present exactly for managed main surfaces.
    std::optional<std::string> managed_label;
    std::optional<std::string> content_app_id;
    bool shows_nyapp_tab_bar = true;
    bool closable = true;

    bool managed() const { return managed_label.has_value(); }
    // The id the core, the rows and the saved collapse use.
    std::string const& effective_app_id() const { return content_app_id ? *content_app_id : app_id; }
    bool operator==(SidebarAppGroup const&) const = default;
};

struct SidebarTabInput {
    std::string app_id;
    std::optional<std::string> aside_surface_id;
};

struct SidebarManagedInput {
    std::string id;
    std::string label;
    std::optional<std::string> content_app_id;
    bool shows_nyapp_tab_bar = false;
    bool closable = true;
};

struct SidebarBrowserTab {
    std::string id;
    std::string title;
    std::string url;
    bool operator==(SidebarBrowserTab const&) const = default;
};

class SidebarModel {
public:
    // The shell's mini-app tabs (those no managed main surface shows); an active tab selects its
    // group as a whole, none leaves the selection.
    void update_for_tabs(std::vector<SidebarTabInput> const& tabs, std::optional<std::string> const& active_app_id);
    void update_managed_main_items(std::vector<SidebarManagedInput> const& items, std::optional<std::string> const& active_id);
    // An active id selects that tab; without one only a browser selection is cleared.
    void update_browser_items(std::vector<SidebarBrowserTab> tabs, std::optional<std::string> const& active_id);
    void set_selection(SidebarSelection selection) { m_selection = std::move(selection); }
    void set_browser_root_visible(bool visible) { m_browser_root_visible = visible; }
    // Where the user dragged each group (none for a group never dragged): the groups are kept in
    // that order from the next update on.
    void set_group_places(std::function<std::optional<double>(std::string const&)> saved_place) { m_group_place = std::move(saved_place); }

    std::vector<SidebarAppGroup> const& app_groups() const { return m_app_groups; }
    std::vector<SidebarBrowserTab> const& browser_tabs() const { return m_browser_tabs; }
    SidebarSelection const& selection() const { return m_selection; }
    bool browser_root_visible() const { return m_browser_root_visible; }

    // The main area's rows in sidebar order: the managed groups, then the browser tabs; each
    // with whether it can be closed.
    struct MainAreaRow {
        std::string id;
        bool closable = false;
    };
    std::vector<MainAreaRow> main_area_rows() const;
    std::optional<std::string> selected_main_area_row_id() const;
    // The groups a change of the mini-app's chrome redraws, in list order: its own tab group and
    // every managed item that shows its content.
    std::vector<std::string> groups_showing(std::string const& app_id) const;

private:
    void rebuild_app_groups();
    std::vector<SidebarAppGroup> m_nyapp_groups;
    std::vector<SidebarAppGroup> m_managed_main_groups;
    std::vector<SidebarAppGroup> m_app_groups;
    std::vector<SidebarBrowserTab> m_browser_tabs;
    bool m_browser_root_visible = false;
    SidebarSelection m_selection;
    std::function<std::optional<double>(std::string const&)> m_group_place;
};

inline constexpr double SIDEBAR_GROUP_HEADER_HEIGHT = 40;
inline constexpr double SIDEBAR_ROW_HEIGHT = 34;
inline constexpr double SIDEBAR_GROUP_SPACING = 4;
inline constexpr double SIDEBAR_LIST_TOP = 6;
// The rows area of a group with `rows` rows: 2 above the first, 1 between rows, none below.
double sidebar_rows_height(std::size_t rows);

// One group's expansion. Only the selected group stays open; the user collapses and expands it
// by its header or chevron and that choice is saved for its mini-app. Collapses the sidebar makes
// by itself (another group selected, the mini-app hiding its tab bar) are never saved.
class SidebarGroupExpansion {
public:
    explicit SidebarGroupExpansion(std::string effective_app_id);

    // The rows the core lists now and whether the mini-app shows its tab bar.
    void apply_rows(std::size_t rows, bool tab_bar_visible);
    // The selection pass: whether the group is the selected one now.
    void set_active(bool active);
    // What a click on the header asks for: true when the group toggled itself, false when the
    // owner should select the group instead.
    bool header_clicked();
    // The chevron: selects an inactive group (through `select`, which runs the selection pass)
    // and toggles unless that left the group expanded.
    template <typename Select>
    void chevron_clicked(Select&& select)
    {
        if (!m_active) {
            select();
            if (m_expanded)
                return;
        }
        toggle(true);
    }

    bool expanded() const { return m_expanded; }
    bool active() const { return m_active; }
    std::size_t rows() const { return m_rows; }
    bool chevron_visible() const { return m_rows > 0; }
    double height() const { return SIDEBAR_GROUP_HEADER_HEIGHT + (m_expanded ? sidebar_rows_height(m_rows) : 0); }

private:
    void toggle(bool persist);
    void reveal();
    std::string m_app_id;
    std::size_t m_rows = 0;
    bool m_expanded = true;
    bool m_active = false;
    // How often the group became the selected one; the first keeps last run's collapse.
    int m_activations = 0;
    std::optional<bool> m_tab_bar_visible;
    bool m_restored = false;
    bool m_pending_reveal = false;
};

// The colours a mini-app's tab bar gives its group, each only where the mini-app defined it
// (the bits of its styled mask: 1 the row colour, 2 the selected colour, 4 the background,
// 8 the border). Colours are 0xAARRGGBB; none leaves the theme's own.
struct SidebarGroupColours {
    // The text of the rows that are not selected, and of the selected one.
    std::optional<std::uint32_t> item_tint;
    std::optional<std::uint32_t> selected_tint;
    // The plate behind the rows.
    std::optional<std::uint32_t> items_area;
    // The line beside the rows; none is the theme's separator colour.
    std::optional<std::uint32_t> attribution;
    bool operator==(SidebarGroupColours const&) const = default;
};
SidebarGroupColours sidebar_group_colours(std::uint32_t styled_mask, std::uint32_t color, std::uint32_t selected_color,
    std::uint32_t background_color, std::uint32_t border_style);
// A CSS rgba() of an 0xAARRGGBB colour; `alpha` replaces the colour's own alpha.
std::string css_colour(std::uint32_t argb, std::optional<double> alpha = std::nullopt);

// The header's controls while the pointer is over it: the menu button always, the close button
// only for a closable group that is not the Home mini-app's. Nothing shows without the pointer.
struct SidebarHeaderControls {
    bool menu = false;
    bool close = false;
    bool operator==(SidebarHeaderControls const&) const = default;
};
SidebarHeaderControls sidebar_header_controls(bool hovered, bool home, bool closable);
// The header's red dot: only on a collapsed group one of whose pages has a badge or a red dot.
bool sidebar_group_dot_shown(bool expanded, bool any_page_notifies);

// Where the list places its sections: the groups one below the other from the pin grid's end,
// then the browser section.
struct SidebarListPlan {
    std::vector<double> group_tops;
    double browser_top = 0;
    bool operator==(SidebarListPlan const&) const = default;
};
SidebarListPlan plan_sidebar_list(double pin_grid_end, std::vector<double> const& group_heights);

// The shell's pins as the core keeps them: pinned mini-apps ("nyapp") and pinned bookmarks
// ("bookmark"), at most eight, in pin order. Pins of another kind are kept but get no tile.
using ShellPinItem = platform::ShellPinItem;
std::vector<std::string> pinned_nyapp_ids(std::vector<ShellPinItem> const& pins);
// The tile key of a pin: "nyapp:" and the id for a mini-app, the bookmark id for a bookmark.
std::string pin_tile_key(ShellPinItem const& pin);

// The core's bookmark store as the sidebar reads it.
using SidebarBookmark = bridge::BrowserBookmark;
using SidebarBookmarkGroup = bridge::BrowserBookmarkGroup;
using SidebarBookmarksSnapshot = bridge::BrowserBookmarks;
// The name a bookmark is shown by: its title, or its URL's host (with the port) while the title
// is empty or blank, which the store keeps as given.
std::string_view bookmark_shown_title(std::string_view title, std::string_view url);
// What a bookmark's tile shows without a favicon: the first character of its shown title,
// upper-cased.
std::string bookmark_tile_letter(std::string_view title, std::string_view url);

// A bookmark tile's marks: the ring while the browser shows the bookmark's open tab, the dot
// while the bookmark is open in a tab that is not the one shown.
struct BookmarkTileMarks {
    bool ring = false;
    bool dot = false;
    bool operator==(BookmarkTileMarks const&) const = default;
};
// The browser tab a pinned bookmark is open in: the one the browser shows when it is one of
// them, else the first in tab order; none when no tab (id, address) shows the page. Addresses
// compare as `normalize` (the core's matching form) gives them.
std::optional<std::string> bookmark_open_tab(std::string const& bookmark_url,
    std::vector<std::pair<std::string, std::string>> const& tabs, std::optional<std::string> const& shown_tab_id,
    std::function<std::string(std::string const&)> const& normalize);
BookmarkTileMarks bookmark_tile_marks(std::optional<std::string> const& open_tab_id, std::optional<std::string> const& shown_tab_id);

// Reordering by drag. A list's drop slots run from 0 (before its first entry) to its count
// (after its last). An entry dragged from `from` and dropped at `slot` ends at the index given;
// none when that leaves it where it was (its own slot or the one after it) or when either lies
// outside the list.
std::optional<std::size_t> sidebar_drop_index(std::size_t from, std::size_t slot, std::size_t count);

// The groups in the order the user dragged them into: those with a saved place by it (equal
// places keep the list's order), the others after them in the list's order, so a mini-app
// opened later joins at the end.
std::vector<std::string> ordered_sidebar_groups(
    std::vector<std::string> const& ids, std::function<std::optional<double>(std::string const&)> const& saved_place);
// A group dragged to a slot of the list as shown: every shown group is saved at its new place.
// False when nothing moved.
bool move_sidebar_group(std::vector<std::string> const& shown, std::size_t from, std::size_t slot,
    std::function<void(double place, std::string const& id)> const& save_place);

inline constexpr double PIN_TILE_SIZE = 36;
inline constexpr double PIN_GRID_PITCH = 41;
inline constexpr double PIN_GRID_LEADING = 7;
inline constexpr int PIN_GRID_COLUMNS = 4;

struct PinGridCell {
    std::string tile_key;
    double top = 0;
    double leading = 0;
    bool operator==(PinGridCell const&) const = default;
};
struct PinGridPlan {
    std::vector<PinGridCell> cells;
    // Where the list goes on below the grid: the offset itself when no pin has a tile.
    double end = 0;
    bool operator==(PinGridPlan const&) const = default;
};
// How many columns of tiles a grid `width` points wide shows whole: four, or as many as fit
// with the grid's leading margin kept on both sides (at least one).
int pin_grid_columns(std::optional<double> width);
// Four columns of tiles (fewer when `width` holds no more) in pin order from `offset`; pins
// without a tile take no cell.
PinGridPlan plan_pin_grid(std::vector<ShellPinItem> const& pins, double offset,
    std::function<bool(ShellPinItem const&)> const& has_tile, std::optional<double> width = std::nullopt);

// A tile of the grid (or the rail's column) dragged from tile `from` to `slot`, the tiles being
// the pins that have one, in pin order: the index among all the core's pins that the pin moves
// to, so that it lands beside the tiles it was dropped between; none when nothing moves.
std::optional<std::size_t> pin_drop_index(std::vector<ShellPinItem> const& pins,
    std::function<bool(ShellPinItem const&)> const& has_tile, std::size_t from, std::size_t slot);

// The collapsed rail: one column of icon buttons for the pins, the groups, the browser tabs and
// a new-tab button, and a column of the header and footer actions. Each button has a key that
// the highlight, the hover panel and the clicks go by.
enum class RailEntryKind { pinned_nyapp, pinned_bookmark, separator, app, browser, add_tab, header_action, footer_action };
struct RailEntry {
    RailEntryKind kind = RailEntryKind::separator;
    // "pin-nyapp:", "pin-bookmark:", "app:", "web:", "sidebar-header-action:" or
    // "sidebar-action:" and an id; "action:add-tab"; empty for the separator.
    std::string key;
    std::string tooltip;
    // The close overlay under the pointer: only on the selected group (when closable) or tab.
    bool closable = false;
    bool highlighted = false;
    bool operator==(RailEntry const&) const = default;
};
struct RailBookmark {
    std::string id;
    std::string title;
    std::string url;
    // The browser tab that shows the bookmark, if one does.
    std::optional<std::string> open_tab_id;
};
struct RailAction {
    std::string id;
    std::string tooltip;
    bool active = false;
    bool disabled = false;
};
struct SidebarRailInput {
    std::vector<ShellPinItem> pins;
    std::vector<RailBookmark> bookmarks;
    // A mini-app's display name from the core (empty when it has none).
    std::function<std::string(std::string const& app_id)> app_name;
    bool browser_available = false;
    std::string new_tab_tooltip;
    std::vector<RailAction> header_actions;
    std::vector<RailAction> panel_items;
};
struct SidebarRailPlan {
    std::vector<RailEntry> column;
    std::vector<RailEntry> actions;
    bool operator==(SidebarRailPlan const&) const = default;
};
// "app:" or "web:" and the id of what is selected; none for no selection.
std::optional<std::string> rail_selection_key(SidebarSelection const& selection);
SidebarRailPlan plan_sidebar_rail(SidebarModel const& model, SidebarRailInput const& input);

// A mini-app group's own menu, where the core offers no menu of its own for the row: its name,
// pinning, restart, clean cache, moving it into a side panel, uninstall, then the mini-app's own
// actions. The Home mini-app can only be restarted or have its cache cleaned.
struct SidebarGroupMenuItem {
    enum class Kind { title, separator, toggle_pin, restart, clean_cache, open_in_side, uninstall, more };
    Kind kind = Kind::separator;
    // The title's text, a localisation key, or a more-action's own label.
    std::string text;
    // What the core hears as the capsule click ("cold_restart", "more:<generation>:<i>", ...).
    std::string payload;
    std::string icon;
    bool operator==(SidebarGroupMenuItem const&) const = default;
};
// The name (the id when blank) with " · " and the version when there is one, and " [DRAFT]" for
// a draft.
std::string sidebar_group_menu_title(
    std::string const& app_id, std::string_view name, std::string_view version, std::string_view release_type);
std::vector<SidebarGroupMenuItem> sidebar_group_menu(
    std::string title, bool home, bool pinned, MoreActionSnapshot const& more);

}
