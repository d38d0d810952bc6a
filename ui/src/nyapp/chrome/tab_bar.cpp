/*
 * Turns the core's tab bar records into a plain description of what to draw, and keeps the state
 * of one bar between redraws. The free functions compute looks from a state passed in and read
 * live items from the core on each call. TabBarHost owns the selection, the visibility and the
 * overflow panel, and reports a change through m_changed; look() then rebuilds the description
 * from scratch. A pick in the overflow panel comes back through set_selected_index() with notify
 * set, the path that also tells the listener.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/nyapp/chrome/tab_bar.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <utility>

namespace velmora::ui::nyapp {

namespace {

constexpr double DEFAULT_BAR_HEIGHT = 64;

std::string lower(std::string_view text)
{
    std::string out(text);
    out = base::to_ascii_lower(out);
    return out;
}

// A badge wins over a red dot.
std::pair<TabMarker, std::string> marker_of(std::optional<bridge::TabBarItem> const& live)
{
    // The order of these tests is the priority: an item with badge "3" and a red dot yields the
    // badge alone. No live item means no marker.
    if (!live)
        return { TabMarker::None, {} };
    if (!live->badge.empty())
        return { TabMarker::Badge, live->badge };
    if (live->has_red_dot)
        return { TabMarker::RedDot, {} };
    return { TabMarker::None, {} };
}

}

// Decides by the path alone whether an icon is a template. "SF:" names, names without an extension
// and SVG files count, so "a/home.SVG" does and "a/home.png" does not.
bool is_template_icon(std::string_view path)
{
    if (path.starts_with("SF:"))
        return true;
    // The directory is cut off first, so that a dot in it is not taken for an extension:
    // "icons.v2/home" leaves "home", which has none.
    auto name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    auto dot = name.rfind('.');
    auto extension = dot == std::string_view::npos ? std::string() : lower(name.substr(dot + 1));
    return extension.empty() || extension == "svg";
}

double clamp_display_scale(double scale)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also ends at the
    // minimum instead of passing through std::min.
    if (!(scale >= MIN_DISPLAY_SCALE))
        return MIN_DISPLAY_SCALE;
    return std::min(scale, MAX_DISPLAY_SCALE);
}

// Reads the items one by one up to items_count. A position for which the core has no item is
// skipped, so the result can be shorter than items_count.
std::vector<bridge::TabBarItem> tab_bar_items(NyAppCorePort& core, std::string_view app_id, bridge::TabBar const& bar)
{
    std::vector<bridge::TabBarItem> items;
    for (std::int32_t position = 0; position < bar.items_count; ++position)
        if (auto item = core.get_tab_bar_item(app_id, position))
            items.push_back(std::move(*item));
    return items;
}

// Checks positions from `from` up to but not including `count`, and stops at the first one with a
// red dot or a badge. An empty range gives false.
bool overflow_has_notification(NyAppCorePort& core, std::string_view app_id, std::int32_t from, std::int32_t count)
{
    for (auto position = from; position < count; ++position)
        if (auto item = core.get_tab_bar_item(app_id, position); item && (item->has_red_dot || !item->badge.empty()))
            return true;
    return false;
}

TabBarLook tab_bar_look(NyAppCorePort& core, TabBarViewState const& state)
{
    auto const& config = state.config;
    // The current record only lists the items; everything else follows the stored one.
    auto fresh = core.get_tab_bar(state.app_id);
    auto items = tab_bar_items(core, state.app_id, fresh ? *fresh : config);
    auto const count = static_cast<std::int32_t>(items.size());

    TabBarLook look;
    look.vertical = config.position == 1 || config.position == 2;
    look.background = config.background_color;
    // A dimension of zero or less falls back to the default: at scale 1, if the limits allow it, a
    // dimension of 0 gives a height of 64.
    look.height = (config.dimension > 0 ? config.dimension : DEFAULT_BAR_HEIGHT) * clamp_display_scale(state.display_scale);

    auto visible = count;
    std::int32_t more_start = -1;
    // Only a horizontal bar in compact form folds its tail into a "more" button. With
    // overflow_start_index 3, five items give three tabs and a button starting at 3; three items
    // give three tabs and no button, as more_start stays -1.
    if (!look.vertical && config.overflow_start_index >= 0 && state.compact) {
        visible = std::min(count, config.overflow_start_index);
        more_start = count > config.overflow_start_index ? config.overflow_start_index : -1;
    }
    for (std::int32_t position = 0; position < visible; ++position) {
        auto const& item = items[std::size_t(position)];
        TabButtonLook tab { .position = position, .index = item.index, .page_path = item.page_path, .text = item.text,
            .icon_path = item.icon_path };
        // Selection compares the item's own index, not its place in the bar. While the panel is
        // open no tab is selected, because the "more" button takes the highlight.
        tab.selected = !state.overflow_presented && item.index == state.selected_index;
        tab.tint = tab.selected ? config.selected_color : config.color;
        std::tie(tab.marker, tab.badge) = marker_of(core.get_tab_bar_item(state.app_id, position));
        look.tabs.push_back(std::move(tab));
    }
    if (more_start >= 0) {
        MoreButtonLook more { .overflow_start = more_start };
        // The button is also active with the panel closed if the selected item is one of those
        // folded into it.
        more.active = state.overflow_presented
            || std::any_of(items.begin() + more_start, items.end(),
                [&](bridge::TabBarItem const& item) { return item.index == state.selected_index; });
        more.tint = more.active ? config.selected_color : config.color;
        more.red_dot = overflow_has_notification(core, state.app_id, more_start, count);
        look.more = more;
    }
    return look;
}

// Splits the indices into rows of OVERFLOW_COLUMNS cells; the last row may be only partly filled.
std::vector<OverflowRow> overflow_rows(NyAppCorePort& core, std::string_view app_id,
    std::vector<bridge::TabBarItem> const& items, std::vector<std::int32_t> const& indices, bridge::TabBar const& config,
    std::int32_t selected_index)
{
    std::vector<OverflowRow> rows;
    for (std::size_t start = 0; start < indices.size(); start += OVERFLOW_COLUMNS) {
        OverflowRow row;
        std::size_t slot = 0;
        for (std::size_t i = start; i < std::min(indices.size(), start + OVERFLOW_COLUMNS); ++i) {
            auto position = indices[i];
            // An index outside the items is left out. `slot` advances only for cells that are
            // kept, so the cells of a row close up without gaps.
            if (position < 0 || std::size_t(position) >= items.size())
                continue;
            auto const& item = items[std::size_t(position)];
            OverflowCellLook cell { .position = position, .index = item.index, .text = item.text, .icon_path = item.icon_path };
            cell.selected = item.index == selected_index;
            cell.tint = cell.selected ? config.selected_color : config.color;
            std::tie(cell.marker, cell.badge) = marker_of(core.get_tab_bar_item(app_id, position));
            row[slot++] = std::move(cell);
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

TabBarHost::TabBarHost(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<OverflowPresenter> overflow)
    : m_core(std::move(core))
    , m_overflow(std::move(overflow))
{
}

void TabBarHost::initialize(bridge::TabBar const& config, std::string app_id)
{
    m_config = config;
    m_app_id = std::move(app_id);
    // Config and selection are stored before the refresh, which replaces both if the core has a
    // record. If it has none, they stay and the bar is hidden.
    m_selected_index = config.selected_index;
    refresh_layout();
}

void TabBarHost::changed() const
{
    if (m_changed)
        m_changed();
}

// With notify set, a listener and a config, an index that matches no item leaves the selection as
// it was, though the panel has closed by then. Otherwise the index is taken unchecked and no
// listener is called.
void TabBarHost::set_selected_index(std::int32_t index, bool notify)
{
    dismiss_overflow_panel();
    if (notify && m_listener && m_config) {
        auto items = tab_bar_items(*m_core, m_app_id, *m_config);
        auto found = std::ranges::find_if(items, [&](bridge::TabBarItem const& item) { return item.index == index; });
        if (found == items.end())
            return;
        m_selected_index = index;
        // State and redraw come before the listener, so a listener that asks for look() sees the
        // new selection.
        changed();
        m_listener(index, found->page_path);
        return;
    }
    m_selected_index = index;
    changed();
}

void TabBarHost::toggle_overflow_panel()
{
    if (m_panel) {
        dismiss_overflow_panel();
        return;
    }
    if (!m_overflow || !m_config)
        return;
    auto items = tab_bar_items(*m_core, m_app_id, *m_config);
    auto start = m_config->overflow_start_index;
    if (start < 0 || start >= static_cast<std::int32_t>(items.size()))
        return;
    std::vector<std::int32_t> indices;
    for (auto position = start; position < static_cast<std::int32_t>(items.size()); ++position)
        indices.push_back(position);
    auto panel = std::make_shared<Panel>();
    // The callbacks hold weak pointers, so a request kept by the presenter does not keep the host
    // or the panel alive.
    std::weak_ptr<TabBarHost> weak = weak_from_this();
    std::weak_ptr<Panel> weak_panel = panel;
    OverflowRequest request { .app_id = m_app_id, .items = std::move(items), .indices = std::move(indices),
        .config = *m_config, .selected_index = m_selected_index, .display_scale = clamp_display_scale(m_display_scale) };
    request.on_pick = [weak](std::int32_t index) {
        if (auto host = weak.lock())
            host->set_selected_index(index, true);
    };
    // The panel closed on its own (a click beside it): the host forgets it without closing it again.
    request.on_dismiss = [weak, weak_panel] {
        auto host = weak.lock();
        auto panel = weak_panel.lock();
        // Comparing with m_panel makes a late dismissal of an earlier panel harmless to one opened
        // since.
        if (!host || !panel || panel->dismissed || host->m_panel != panel)
            return;
        panel->dismissed = true;
        host->m_panel.reset();
        host->m_more_presented = false;
        host->changed();
    };
    m_more_presented = true;
    // Set before present(), so that a dismissal arriving during that call finds its panel. If
    // present() fails, both fields are put back.
    m_panel = panel;
    if (!m_overflow->present(std::move(request))) {
        m_panel.reset();
        m_more_presented = false;
        return;
    }
    changed();
}

void TabBarHost::dismiss_overflow_panel()
{
    // The fields are emptied and the panel marked before close(). If close() triggers on_dismiss,
    // that callback finds the panel already handled and returns.
    auto panel = std::exchange(m_panel, nullptr);
    bool was_presented = std::exchange(m_more_presented, false);
    if (panel && !panel->dismissed) {
        panel->dismissed = true;
        if (m_overflow)
            m_overflow->close();
    }
    if (panel || was_presented)
        changed();
}

void TabBarHost::set_compact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    changed();
}

void TabBarHost::set_display_scale(double scale)
{
    auto clamped = clamp_display_scale(scale);
    // A difference of up to 0.001 counts as no change, so tiny variations neither close the panel
    // nor cause a redraw.
    if (std::abs(m_display_scale - clamped) <= 0.001)
        return;
    // An open panel was built with the old scale in its request, so it is closed instead of being
    // rescaled.
    dismiss_overflow_panel();
    m_display_scale = clamped;
    changed();
}

void TabBarHost::refresh_layout()
{
    dismiss_overflow_panel();
    auto bar = m_core->get_tab_bar(m_app_id);
    // Without a record the bar is hidden, but the last config is kept, so look() still has
    // something to work from.
    if (!bar) {
        m_hidden = true;
        changed();
        return;
    }
    m_config = *bar;
    m_selected_index = bar->selected_index;
    m_hidden = !bar->is_visible;
    changed();
}

bool TabBarHost::takes_clicks() const { return m_config && m_config->is_visible && !m_hidden; }

TabBarLook TabBarHost::look() const
{
    if (!m_config)
        return {};
    return tab_bar_look(*m_core,
        { .app_id = m_app_id, .config = *m_config, .selected_index = m_selected_index, .compact = m_compact,
            .overflow_presented = m_more_presented, .display_scale = m_display_scale });
}

}
