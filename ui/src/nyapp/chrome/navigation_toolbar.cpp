/*
 * Works out how the toolbar looks from the page's navigation state, the number of host actions and
 * two switches, changing nothing itself. Host actions alone are enough for height and separator,
 * while buttons, title and colors are filled in only when the navbar shows.
 */
#include <velmora/ui/nyapp/chrome/navigation_toolbar.h>

namespace velmora::ui::nyapp {

NavigationToolbarLook navigation_toolbar_look(std::optional<bridge::NavigationBarState> const& state,
    bool collapses_without_navigation, std::size_t host_actions, bool force_hidden)
{
    NavigationToolbarLook look;
    // When collapsing is on, a navbar with a title but none of the three buttons counts as not
    // shown.
    look.show_navbar = state && state->show_navbar
        && (!collapses_without_navigation || state->show_back_button || state->show_home_button
            || state->show_refresh_button);
    bool const has_content = look.show_navbar || host_actions > 0;
    look.height = has_content && !force_hidden ? NAVIGATION_TOOLBAR_HEIGHT : 0;
    look.separator = has_content && !force_hidden;
    if (!look.show_navbar)
        return look;
    // `state` holds a value from here on, since show_navbar cannot be true without one.
    look.back = state->show_back_button;
    // Back and home share one slot; back wins it.
    look.home = state->show_home_button && !state->show_back_button;
    look.refresh = state->show_refresh_button;
    look.refresh_after_navigation = look.back || look.home;
    look.title = state->title_text;
    look.foreground = state->foreground_color;
    look.divider = state->divider_color;
    if ((state->background_color >> 24) > 0) {
        look.background = NavigationToolbarLook::Background::State;
        look.background_color = state->background_color;
    } else {
        look.background = NavigationToolbarLook::Background::Theme;
    }
    return look;
}

}
