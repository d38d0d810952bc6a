#pragma once

// Which state the shell window's sidebar is in (hidden, a rail of icons or expanded) and how
// wide it is. The state follows from the width class the core's layout plan names for the
// shell's surface, from the user's own choices (the keyboard toggle, show and collapse
// requests) and from whether the sidebar shows at all. The expanded width and the choice
// between expanded and rail are what the core keeps across runs. Main thread only.

#include <velmora/ui/shell/shell_persistence.h>

#include <optional>
#include <string>
#include <utility>

namespace velmora::ui::shell {

enum class SidebarState { hidden, rail, expanded };

class SidebarVisibility {
public:
    static constexpr double MIN_EXPANDED_WIDTH = 148;
    static constexpr double MAX_EXPANDED_WIDTH = 400;
    static constexpr double RAIL_WIDTH = 56;

    // The saved state, read once: (expanded, width) expands at the width, (rail, width) starts
    // as a rail that expands to the width; the width is kept within 148 to 400 points. None:
    // expanded at 148 with no choice of the user.
    void restore(std::optional<std::pair<SidebarMode, double>> const& saved);

    // Off: the sidebar is hidden whatever else holds (a configuration without a sidebar).
    void set_chrome_enabled(bool enabled);
    bool chrome_enabled() const { return m_chrome_enabled; }

    // A size class of the core's plan ("compact", "medium", "expanded"); another one than the
    // last forgets the user's expansion of a medium sidebar and derives the state anew.
    void apply_size_class(std::string const& size_class);
    std::string const& size_class() const { return m_size_class; }
    // Derives the state: hidden without chrome; a rail in compact, in medium unless the user
    // expanded it there, and in expanded when the user chose the rail; expanded otherwise.
    void apply_effective_projection();

    // The user asks for the whole sidebar; nothing in compact.
    void show();
    // The user puts the sidebar away to its rail; in compact the state is derived anew.
    void collapse_to_rail();
    // The keyboard toggle: a hidden sidebar comes back (a rail in medium), a rail expands and an
    // expanded sidebar collapses to its rail. Answers whether the key was used; in compact,
    // where the sidebar stays a rail, it is not.
    bool toggle_from_keyboard();
    SidebarState state() const;
    double width() const { return m_width; }
    double last_expanded_width() const { return m_last_expanded_width; }
    std::optional<SidebarMode> user_mode() const { return m_user_mode; }
    bool medium_expanded_by_user() const { return m_medium_expanded_by_user; }
    // The button that brings a hidden sidebar back, outside compact.
    bool reveal_button_shown() const;
    // After a settled change, what the core keeps: only in the expanded size class and while
    // the sidebar shows, so hiding it never overwrites the saved choice; the user's choice
    // becomes the state shown.
    std::optional<std::pair<SidebarMode, double>> settle_for_saving();

private:
    void set_rail();
    void set_expanded();

    bool m_chrome_enabled = true;
    std::string m_size_class = "expanded";
    bool m_medium_expanded_by_user = false;
    std::optional<SidebarMode> m_user_mode;
    double m_last_expanded_width = MIN_EXPANDED_WIDTH;
    double m_width = MIN_EXPANDED_WIDTH;
    bool m_rail = false;
};

}
