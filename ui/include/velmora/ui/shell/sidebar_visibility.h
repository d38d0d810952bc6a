#pragma once

// Which state the shell window's sidebar is in (hidden, a rail of icons, expanded, or peeking:
// the whole sidebar floating over the content while the layout keeps the rail) and how wide it
// is. The state follows from the width class the core's layout plan names for the shell's
// surface, from the user's own choices (the keyboard toggle, show and collapse requests, the
// reveal button, dragging the sidebar's edge) and from whether the sidebar has anything to
// show at all. The expanded width and the choice between expanded and rail are what the core
// keeps across runs. Main thread only.

#include <velmora/ui/shell/shell_persistence.h>

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ui::shell {

enum class SidebarState { hidden, rail, expanded, peeking };

// How a change of the sidebar's width reaches the screen: at once (a drag of its edge follows
// the pointer; the size class, auto-hide and restoring never animate), as a width change (show,
// collapse to the rail, the end of a drag) or as showing or hiding the whole sidebar. The
// sidebar's width, the content card's leading edge and the panels beside them move together.
enum class SidebarTransition { immediate, width, visibility };
inline constexpr double SIDEBAR_WIDTH_ANIMATION_SECONDS = 0.2;
inline constexpr double SIDEBAR_VISIBILITY_ANIMATION_SECONDS = 0.25;
// A peek the user pins (shows the whole sidebar while it peeks) keeps its overlay this long, past
// the width's own animation, so that the sidebar never jumps back to the rail on the way.
inline constexpr double PINNED_PEEK_REMOVAL_SECONDS = 0.22;
double transition_duration(SidebarTransition transition);

// What the sidebar could show; without any of it the sidebar goes away by itself.
struct SidebarContent {
    // The declared user interface runs with a floating root surface: no sidebar whatever else.
    bool suppressed = false;
    bool host_actions = false;
    bool header_actions = false;
    std::size_t shell_pins = 0;
    bool browser_root_visible = false;
    bool active_app_has_tab_bar = false;
    std::size_t main_entries = 0;
    std::size_t browser_items = 0;
};
bool sidebar_has_content(SidebarContent const& content);

// One mini-app tab of the window: its app and whether it lives in an aside.
struct SidebarTab {
    std::string app_id;
    bool in_aside = false;
};
// The main area's entries the sidebar lists: the tabs outside asides that no managed main
// surface shows, and the managed main surfaces, counted once each.
std::size_t count_main_entries(std::vector<SidebarTab> const& tabs,
    std::map<std::string, std::string> const& managed_surface_by_app, std::set<std::string> const& managed_surface_ids);

class SidebarVisibility {
public:
    static constexpr double MIN_EXPANDED_WIDTH = 148;
    static constexpr double MAX_EXPANDED_WIDTH = 400;
    static constexpr double RAIL_WIDTH = 56;
    // A drag of the edge that lets go below this width leaves the rail.
    static constexpr double RAIL_THRESHOLD = 128;

    // The saved state, read once: (expanded, width) expands at the width, (rail, width) starts
    // as a rail that expands to the width; the width is kept within 148 to 400 points. None:
    // expanded at 148 with no choice of the user.
    void restore(std::optional<std::pair<SidebarMode, double>> const& saved);
    bool restored() const { return m_restored; }

    // Off: the sidebar is hidden whatever else holds (nothing to show, or suppressed).
    void set_chrome_enabled(bool enabled);
    bool chrome_enabled() const { return m_chrome_enabled; }
    // Auto-hide: the chrome is on while the sidebar has something to show. Content that changes
    // while there is still something to show leaves an open peek open.
    void reconcile_auto_hide(SidebarContent const& content);

    // A size class of the core's plan ("compact", "medium", "expanded"); another one than the
    // last forgets the user's expansion of a medium sidebar and derives the state anew.
    void apply_size_class(std::string const& size_class);
    std::string const& size_class() const { return m_size_class; }
    // Derives the state (and ends a peek): hidden without chrome or while the configuration
    // hides it; a rail in compact, in medium unless the user expanded it there, and in
    // expanded when the user chose the rail; expanded otherwise.
    void apply_effective_projection();

    // The configuration's sidebar mode: hidden puts it away until the user brings it back
    // with the reveal button, a show request or the keyboard.
    void set_visible(bool visible);
    bool hidden_by_configuration() const { return m_hidden_by_configuration; }

    // The user asks for the whole sidebar (also the reveal button); nothing in compact. An
    // open peek is pinned: the sidebar stays at its expanded width.
    void show();
    // The user puts the sidebar away to its rail; in compact the state is derived anew.
    void collapse_to_rail();
    // The keyboard toggle. In compact it opens or closes the peek; elsewhere a hidden sidebar
    // comes back (a rail in medium), a rail expands and an expanded sidebar collapses to its
    // rail. Answers whether the key was used: not without chrome.
    bool toggle_from_keyboard();
    // How the keyboard toggle's change would reach the screen from the present state: a hidden
    // sidebar comes back as a whole, a rail or expanded one changes its width, a peek in compact
    // is the peek's own.
    SidebarTransition toggle_transition() const;

    // The whole sidebar over the content while the layout keeps the rail; only from the rail.
    void begin_peek();
    void end_peek();

    // The user drags the sidebar's edge: the width follows live (clamped to 0..400; below 128
    // it is a rail, never narrower than the rail) and nothing is remembered until the drag
    // ends, when it settles at the rail (below 128) or within 148..400, and that expanded
    // width is the one the sidebar comes back to.
    void drag_width(double proposed);
    void end_drag(double proposed);

    SidebarState state() const;
    // The width the content leaves to the sidebar: the rail's while it peeks.
    double width() const { return m_width; }
    // The width the sidebar is drawn at: the peek's while it peeks.
    double shown_width() const;
    double last_expanded_width() const { return m_last_expanded_width; }
    std::optional<SidebarMode> user_mode() const { return m_user_mode; }
    bool medium_expanded_by_user() const { return m_medium_expanded_by_user; }
    // The button that brings a hidden sidebar back, outside compact.
    bool reveal_button_shown() const;
    // After a settled change, what the core keeps: only once the saved state was read, in the
    // expanded size class and while the sidebar shows, so hiding it never overwrites the saved
    // choice; the user's choice becomes the state shown.
    std::optional<std::pair<SidebarMode, double>> settle_for_saving();

private:
    void set_rail();
    void note_users_choice();
    void set_expanded();
    void set_width(double width, bool settled);

    bool m_restored = false;
    bool m_chrome_enabled = true;
    bool m_hidden_by_configuration = false;
    std::string m_size_class = "expanded";
    bool m_medium_expanded_by_user = false;
    std::optional<SidebarMode> m_user_mode;
    double m_last_expanded_width = MIN_EXPANDED_WIDTH;
    double m_width = MIN_EXPANDED_WIDTH;
    bool m_rail = false;
    bool m_peeking = false;
};

}
