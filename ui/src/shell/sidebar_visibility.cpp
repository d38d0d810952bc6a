#include <velmora/ui/shell/sidebar_visibility.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::shell {

void SidebarVisibility::restore(std::optional<std::pair<SidebarMode, double>> const& saved)
{
    if (!saved) {
        m_user_mode.reset();
        set_expanded();
        return;
    }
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
    if (!m_chrome_enabled) {
        m_rail = false;
        m_width = 0;
        return;
    }
    bool const rail = m_size_class == "compact" || (m_size_class == "medium" && !m_medium_expanded_by_user)
        || (m_size_class == "expanded" && m_user_mode == SidebarMode::rail);
    if (rail)
        set_rail();
    else
        set_expanded();
}

void SidebarVisibility::show()
{
    if (m_size_class == "compact")
        return;
    m_user_mode = SidebarMode::expanded;
    if (m_size_class == "medium")
        m_medium_expanded_by_user = true;
    set_expanded();
}

void SidebarVisibility::collapse_to_rail()
{
    if (m_size_class == "compact") {
        apply_effective_projection();
        return;
    }
    m_medium_expanded_by_user = false;
    if (!m_chrome_enabled) {
        m_rail = false;
        m_width = 0;
        return;
    }
    set_rail();
}

bool SidebarVisibility::toggle_from_keyboard()
{
    if (!m_chrome_enabled || m_size_class == "compact")
        return false;
    switch (state()) {
    case SidebarState::hidden:
        if (m_size_class == "medium")
            set_rail();
        else
            set_expanded();
        break;
    case SidebarState::rail:
        show();
        break;
    case SidebarState::expanded:
        collapse_to_rail();
        break;
    }
    return true;
}

SidebarState SidebarVisibility::state() const
{
    if (m_width < 1)
        return SidebarState::hidden;
    return m_rail ? SidebarState::rail : SidebarState::expanded;
}

bool SidebarVisibility::reveal_button_shown() const
{
    return m_size_class != "compact" && m_chrome_enabled && state() == SidebarState::hidden;
}

std::optional<std::pair<SidebarMode, double>> SidebarVisibility::settle_for_saving()
{
    if (m_size_class != "expanded" || !m_chrome_enabled || state() == SidebarState::hidden)
        return std::nullopt;
    m_user_mode = m_rail ? SidebarMode::rail : SidebarMode::expanded;
    if (!std::isfinite(m_last_expanded_width) || m_last_expanded_width <= 0)
        return std::nullopt;
    return std::pair { *m_user_mode, m_last_expanded_width };
}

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

}
