/*
 * Decides whether the sidebar is hidden, a rail, expanded or peeking, and how wide it is. The
 * state is not stored but read from m_width, m_rail and m_peeking. Changes of content or size
 * class go through apply_effective_projection, which derives rail and width anew, while drags and
 * toggles set them directly. m_last_expanded_width outlives rail and hidden states, so that
 * expanding returns to it.
 */
#include <velmora/ui/shell/sidebar_visibility.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::shell {

double transition_duration(SidebarTransition transition)
{
    switch (transition) {
    case SidebarTransition::immediate:
        return 0;
    case SidebarTransition::width:
        return SIDEBAR_WIDTH_ANIMATION_SECONDS;
    case SidebarTransition::visibility:
        return SIDEBAR_VISIBILITY_ANIMATION_SECONDS;
    }
    return 0;
}

bool sidebar_has_content(SidebarContent const& content)
{
    // Suppression outweighs whatever content there is.
    if (content.suppressed)
        return false;
    // A single main entry offers nothing to switch between, so it takes two; one pin or one
    // browser item is enough.
    return content.host_actions || content.header_actions || content.shell_pins > 0 || content.browser_root_visible
        || content.active_app_has_tab_bar || content.main_entries >= 2 || content.browser_items > 0;
}

// Counts distinct entries through a set: several tabs of one app count once, and an app with a
// managed surface is counted by that surface instead of its tabs. With the surface s1 managed for
// app a, and tabs of a, b, b and an aside tab of c, the set is s1 and b, so 2.
std::size_t count_main_entries(std::vector<SidebarTab> const& tabs,
    std::map<std::string, std::string> const& managed_surface_by_app, std::set<std::string> const& managed_surface_ids)
{
    std::set<std::string> entries = managed_surface_ids;
    for (auto const& tab : tabs)
        if (!tab.in_aside && !managed_surface_by_app.contains(tab.app_id))
            entries.insert(tab.app_id);
    return entries.size();
}

void SidebarVisibility::restore(std::optional<std::pair<SidebarMode, double>> const& saved)
{
    // settle_for_saving gives nothing until this is set, so the starting values cannot replace a
    // saved choice that has not been read yet.
    m_restored = true;
    if (!saved) {
        m_user_mode.reset();
        set_expanded();
        return;
    }
    // The saved width is kept even when the saved mode is rail, as the width to expand to later.
    // m_width is set here directly: set_rail could overwrite that width with the one the sidebar
    // had before.
    m_last_expanded_width = std::clamp(saved->second, MIN_EXPANDED_WIDTH, MAX_EXPANDED_WIDTH);
    m_user_mode = saved->first;
    m_rail = saved->first == SidebarMode::rail;
    m_width = m_rail ? RAIL_WIDTH : m_last_expanded_width;
}

void SidebarVisibility::set_chrome_enabled(bool enabled)
{
    m_chrome_enabled = enabled;
    apply_effective_projection();
}

void SidebarVisibility::reconcile_auto_hide(SidebarContent const& content)
{
    bool const enabled = sidebar_has_content(content);
    // The shell reconciles whenever a mini-app's tab bar or the sidebar's items change, which
    // happens at any moment, also while a peek is open under the pointer: deriving the state
    // anew would close it there. While the sidebar keeps something to show, the peek stays.
    if (m_peeking && enabled == m_chrome_enabled)
        return;
    set_chrome_enabled(enabled);
}

// An unknown name or the present class changes nothing. A real change forgets that the user
// expanded the sidebar in medium, so entering medium starts as a rail.
void SidebarVisibility::apply_size_class(std::string const& size_class)
{
    if (size_class != "compact" && size_class != "medium" && size_class != "expanded")
        return;
    if (size_class == m_size_class)
        return;
    m_medium_expanded_by_user = false;
    m_size_class = size_class;
    apply_effective_projection();
}

void SidebarVisibility::apply_effective_projection()
{
    // Deriving the state anew ends any peek; reconcile_auto_hide returns early to avoid just that.
    m_peeking = false;
    if (!m_chrome_enabled || m_hidden_by_configuration) {
        m_rail = false;
        m_width = 0;
        return;
    }
    // Compact is a rail whatever the user chose, medium is one until the user expands it there,
    // and expanded follows the saved or chosen mode.
    bool const rail = m_size_class == "compact" || (m_size_class == "medium" && !m_medium_expanded_by_user)
        || (m_size_class == "expanded" && m_user_mode == SidebarMode::rail);
    if (rail)
        set_rail();
    else
        set_expanded();
}

void SidebarVisibility::set_visible(bool visible)
{
    m_peeking = false;
    // Noted even while the chrome is disabled, so that enabling it later still respects the
    // configuration.
    m_hidden_by_configuration = !visible;
    if (!m_chrome_enabled) {
        m_rail = false;
        m_width = 0;
        return;
    }
    bool const visible_now = m_width >= 1;
    if (visible_now != visible) {
        // The width is remembered before it becomes 0. A rail's width is left out, or the sidebar
        // would later expand to the width of a rail.
        if (visible_now && m_width > 1 && !m_rail)
            m_last_expanded_width = m_width;
        if (visible) {
            m_rail = m_size_class == "medium";
            m_width = m_rail ? RAIL_WIDTH : m_last_expanded_width;
        } else {
            m_rail = false;
            m_width = 0;
        }
        return;
    }
    // Already visible: a rail that the user did not choose, such as one left by a narrower size
    // class, is widened here, while a chosen rail stays.
    if (visible && m_size_class == "expanded" && m_rail && m_user_mode != SidebarMode::rail)
        set_expanded();
}

void SidebarVisibility::show()
{
    if (m_size_class == "compact")
        return;
    m_hidden_by_configuration = false;
    m_user_mode = SidebarMode::expanded;
    if (m_size_class == "medium")
        m_medium_expanded_by_user = true;
    // A peek that is open is pinned: the sidebar stays as wide as the peek showed it.
    m_peeking = false;
    // Cleared before set_width, which remembers a settled width only when the sidebar is no rail.
    m_rail = false;
    set_width(m_last_expanded_width, true);
}

void SidebarVisibility::collapse_to_rail()
{
    if (m_size_class == "compact") {
        apply_effective_projection();
        return;
    }
    m_medium_expanded_by_user = false;
    m_peeking = false;
    if (!m_chrome_enabled) {
        m_rail = false;
        m_width = 0;
        return;
    }
    // The order counts: note_users_choice reads the m_rail that set_rail has just set.
    set_rail();
    note_users_choice();
}

// Returns false only when the chrome is disabled and the key did nothing. In compact it opens or
// closes a peek, as show() has no effect there; elsewhere a rail or a peek becomes expanded for
// good.
bool SidebarVisibility::toggle_from_keyboard()
{
    if (!m_chrome_enabled)
        return false;
    if (m_size_class == "compact") {
        if (m_peeking)
            end_peek();
        else
            begin_peek();
        return true;
    }
    switch (state()) {
    case SidebarState::hidden:
        set_visible(true);
        break;
    case SidebarState::rail:
    case SidebarState::peeking:
        show();
        break;
    case SidebarState::expanded:
        m_medium_expanded_by_user = false;
        collapse_to_rail();
        break;
    }
    return true;
}

// Reads the state before the toggle, so it has to be asked first: once toggled, a hidden sidebar
// is no longer hidden and would give the width transition.
SidebarTransition SidebarVisibility::toggle_transition() const
{
    if (!m_chrome_enabled || m_size_class == "compact")
        return SidebarTransition::immediate;
    return state() == SidebarState::hidden ? SidebarTransition::visibility : SidebarTransition::width;
}

// A peek needs a rail on screen. It leaves m_width at the rail's width and changes only what
// state() and shown_width() answer, so ending it needs no width restored.
void SidebarVisibility::begin_peek()
{
    if (m_peeking || !m_chrome_enabled || !m_rail || m_width < 1)
        return;
    m_peeking = true;
}

void SidebarVisibility::end_peek() { m_peeking = false; }

void SidebarVisibility::drag_width(double proposed)
{
    if (!m_chrome_enabled || m_width < 1 || m_peeking)
        return;
    double width = std::clamp(proposed, 0.0, MAX_EXPANDED_WIDTH);
    // Below the threshold the sidebar already counts as a rail during the drag, yet its width
    // follows the pointer down to RAIL_WIDTH; end_drag then snaps it.
    m_rail = width < RAIL_THRESHOLD;
    if (m_rail)
        width = std::max(width, RAIL_WIDTH);
    set_width(width, false);
}

void SidebarVisibility::end_drag(double proposed)
{
    if (!m_chrome_enabled || m_width < 1 || m_peeking)
        return;
    m_rail = proposed < RAIL_THRESHOLD;
    set_width(m_rail ? RAIL_WIDTH : std::clamp(proposed, MIN_EXPANDED_WIDTH, MAX_EXPANDED_WIDTH), true);
    note_users_choice();
}

SidebarState SidebarVisibility::state() const
{
    // Hidden is tested first, so a width of 0 wins over the rail and peek flags.
    if (m_width < 1)
        return SidebarState::hidden;
    if (m_peeking)
        return SidebarState::peeking;
    return m_rail ? SidebarState::rail : SidebarState::expanded;
}

double SidebarVisibility::shown_width() const
{
    return m_peeking ? std::max(m_last_expanded_width, MIN_EXPANDED_WIDTH) : m_width;
}

bool SidebarVisibility::reveal_button_shown() const
{
    return m_size_class != "compact" && m_chrome_enabled && state() == SidebarState::hidden;
}

// Also brings m_user_mode in line with what is on screen. Only the expanded size class yields a
// value, since the rail of a smaller class is not a choice to keep.
std::optional<std::pair<SidebarMode, double>> SidebarVisibility::settle_for_saving()
{
    if (!m_restored || m_size_class != "expanded" || !m_chrome_enabled || state() == SidebarState::hidden)
        return std::nullopt;
    m_user_mode = m_rail ? SidebarMode::rail : SidebarMode::expanded;
    if (!std::isfinite(m_last_expanded_width) || m_last_expanded_width <= 0)
        return std::nullopt;
    return std::pair { *m_user_mode, m_last_expanded_width };
}

// The person's choice of rail or expanded holds at once, not only once it is settled and saved:
// the configuration applied again meanwhile reads it. Only the expanded size class keeps one.
void SidebarVisibility::note_users_choice()
{
    if (m_size_class == "expanded")
        m_user_mode = m_rail ? SidebarMode::rail : SidebarMode::expanded;
}

// The test for a width over 1 keeps the 0 of a hidden sidebar from being remembered, and it has to
// come before m_width is overwritten.
void SidebarVisibility::set_rail()
{
    // The width it had while expanded is what it expands to again.
    if (!m_rail && m_width > 1)
        m_last_expanded_width = m_width;
    m_rail = true;
    m_width = RAIL_WIDTH;
}

void SidebarVisibility::set_expanded()
{
    m_rail = false;
    m_width = m_last_expanded_width;
}

void SidebarVisibility::set_width(double width, bool settled)
{
    m_width = width;
    // While the edge is dragged nothing is remembered; a settled expanded width is the one to
    // come back to, and in medium it means the user expanded the sidebar there.
    if (!settled || m_rail)
        return;
    if (m_size_class == "medium" && width >= MIN_EXPANDED_WIDTH)
        m_medium_expanded_by_user = true;
    if (width > 1)
        m_last_expanded_width = width;
}

}
