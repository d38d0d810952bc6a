#pragma once

// A web aside of the shell window: one core browser tab bound to the aside surface, its web
// view under a toolbar (back, forward, reload, the downloads that run, close) in the surface's
// workspace panel. Back and forward count only once the user has clicked into the page; a tab
// that may live in the main browser can move there. In a compact window the aside's compact bar
// stands in for the toolbar. Main thread only.

#include <velmora/ui/app_ui/surface_presenter.h>

#include <functional>
#include <memory>
#include <string>

namespace velmora::ui::gtk {

// Opens the surface's tab in the core (or adopts the tab the request names) and builds its view;
// none when the core opens no tab. `close_aside` asks for the surface's close with "user", also
// when the tab's web view never comes.
std::shared_ptr<app_ui::DockedContent> make_docked_browser(app_ui::SurfaceRequest const& request, std::function<void()> close_aside);

// The compact projection of every web aside, those docked later included.
void set_docked_browsers_compact_projection(bool compact);

// How a tab that an aside handed to the main browser is shown there: the application installs
// it at start-up (the first one stays). Without one the tab stays in the core's main browser,
// unshown.
void install_promoted_tab_presenter(std::function<bool(std::string const& tab_id)> present);

// How the downloads page is shown when a web aside's indicator of the downloads that run is
// clicked: the application installs it at start-up (the first one stays). Without one the
// click does nothing.
void install_downloads_page_presenter(std::function<bool()> present);

}
