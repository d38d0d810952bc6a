#pragma once

// A mini-app's tab bar as the window draws it: the icon rules, what the bar shows for the
// core's tab bar record (tabs, the more button and its overflow grid), and the host that keeps
// the bar's interactive state (selection, compact mode, display scale, the open overflow panel)
// and reports a chosen tab to its listener. Toolkit-neutral; main thread only.

#include <velmora/ui/nyapp/core/core_port.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::nyapp {

// Drawn as a tintable shape: symbolic names ("SF:" and a name), SVG files and paths without an
// extension.
bool is_template_icon(std::string_view path);

inline constexpr double MIN_DISPLAY_SCALE = 0.4;
inline constexpr double MAX_DISPLAY_SCALE = 1.0;
double clamp_display_scale(double scale);

// The badge colour of tabs and overflow cells, opaque.
inline constexpr std::uint32_t BADGE_RED = 0xFFFA5151;

// Every item the core shows, position by position; positions it answers with nothing are
// skipped.
std::vector<bridge::TabBarItem> tab_bar_items(NyAppCorePort& core, std::string_view app_id, bridge::TabBar const& bar);
// Whether a tab at a position in [from, count) has a badge or a red dot.
bool overflow_has_notification(NyAppCorePort& core, std::string_view app_id, std::int32_t from, std::int32_t count);

enum class TabMarker { None, Badge, RedDot };

struct TabButtonLook {
    std::int32_t position = 0; // among the shown tabs; what the core is asked with
    std::int32_t index = 0;    // the tab's number; what selection uses
    std::string page_path;
    std::string text;
    std::string icon_path;
    bool selected = false;
    std::uint32_t tint = 0;
    TabMarker marker = TabMarker::None;
    std::string badge;
    bool operator==(TabButtonLook const&) const = default;
};

struct MoreButtonLook {
    std::int32_t overflow_start = 0;
    bool active = false;
    std::uint32_t tint = 0;
    bool red_dot = false;
    bool operator==(MoreButtonLook const&) const = default;
};

struct TabBarLook {
    bool vertical = false;
    double height = 0; // the row's fixed height; the column takes what it is given
    std::uint32_t background = 0;
    std::vector<TabButtonLook> tabs;
    std::optional<MoreButtonLook> more;
};

struct TabBarViewState {
    std::string app_id;
    bridge::TabBar config;
    std::int32_t selected_index = 0;
    bool compact = true;
    bool overflow_presented = false;
    double display_scale = 1.0;
};

// What the bar shows now: the core's current items, laid out by the stored record. The row
// folds the tabs from the overflow start behind a more button only in compact mode; the column
// (positions 1 and 2) shows every tab. While the overflow panel is open no tab is selected and
// the more button is active.
TabBarLook tab_bar_look(NyAppCorePort& core, TabBarViewState const& state);

// One cell of the overflow grid.
struct OverflowCellLook {
    std::int32_t position = 0;
    std::int32_t index = 0;
    std::string text;
    std::string icon_path;
    bool selected = false;
    std::uint32_t tint = 0;
    TabMarker marker = TabMarker::None;
    std::string badge;
    bool operator==(OverflowCellLook const&) const = default;
};
inline constexpr std::size_t OVERFLOW_COLUMNS = 5;
using OverflowRow = std::array<std::optional<OverflowCellLook>, OVERFLOW_COLUMNS>;

// The overflow tabs in rows of five; a position past the item list leaves its slot empty, as
// do the slots after the last tab.
std::vector<OverflowRow> overflow_rows(NyAppCorePort& core, std::string_view app_id,
    std::vector<bridge::TabBarItem> const& items, std::vector<std::int32_t> const& indices, bridge::TabBar const& config,
    std::int32_t selected_index);

// What the more button asks the window to show.
struct OverflowRequest {
    std::string app_id;
    std::vector<bridge::TabBarItem> items;
    std::vector<std::int32_t> indices; // positions in `items`
    bridge::TabBar config;
    std::int32_t selected_index = 0;
    double display_scale = 1.0;
    std::function<void(std::int32_t index)> on_pick; // the picked tab's index
    std::function<void()> on_dismiss;                // the panel closed on its own
};

// The window's overflow panel: shows a request, and closes what it shows.
class OverflowPresenter {
public:
    virtual ~OverflowPresenter() = default;
    // False when there is nowhere to show it (no window).
    virtual bool present(OverflowRequest request) = 0;
    virtual void close() = 0;
};

// The interactive state of one mini-app's tab bar. The bar never tells the core about a
// selection itself: its listener passes the choice on.
class TabBarHost : public std::enable_shared_from_this<TabBarHost> {
public:
    using Listener = std::function<void(std::int32_t index, std::string const& page_path)>;

    TabBarHost(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<OverflowPresenter> overflow);

    // Stores the record and the app, takes its selection, then refreshes.
    void initialize(bridge::TabBar const& config, std::string app_id);
    void set_listener(Listener listener) { m_listener = std::move(listener); }
    // Called after every change the bar must be redrawn for.
    void set_changed_handler(std::function<void()> changed) { m_changed = std::move(changed); }

    // Closes the overflow panel. With `notify`, selects only a tab that the core's current items
    // have and calls the listener with its page path; without, stores any number.
    void set_selected_index(std::int32_t index, bool notify);
    void toggle_overflow_panel();
    void dismiss_overflow_panel();
    void set_compact(bool compact);
    // Kept within 0.4 ... 1.0; a change of at most 0.001 is none.
    void set_display_scale(double scale);
    // Reads the record again; a core without one hides the bar and keeps what was stored.
    void refresh_layout();

    std::string const& app_id() const { return m_app_id; }
    std::optional<bridge::TabBar> const& config() const { return m_config; }
    std::int32_t selected_index() const { return m_selected_index; }
    bool compact() const { return m_compact; }
    double display_scale() const { return m_display_scale; }
    bool more_presented() const { return m_more_presented; }
    bool hidden() const { return m_hidden; }
    // Whether a click at the bar belongs to it: a visible record and a shown bar.
    bool takes_clicks() const;
    TabBarLook look() const;

private:
    struct Panel {
        bool dismissed = false;
    };
    void changed() const;

    std::shared_ptr<NyAppCorePort> m_core;
    std::shared_ptr<OverflowPresenter> m_overflow;
    std::optional<bridge::TabBar> m_config;
    std::string m_app_id;
    std::int32_t m_selected_index = 0;
    bool m_compact = true;
    double m_display_scale = 1.0;
    bool m_more_presented = false;
    bool m_hidden = true;
    Listener m_listener;
    std::function<void()> m_changed;
    std::shared_ptr<Panel> m_panel;
};

}
