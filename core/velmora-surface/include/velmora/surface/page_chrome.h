#pragma once

// What a page must know of the chrome the host draws around it: the insets to leave free,
// where the capsule floats, and the colour scheme. The app-side state and the repaint live
// with the running app; this layer adds the bootstrap every page document runs first.

#include <velmora/nyapp/surfaces/page_chrome.h>

#include <string>

namespace velmora::surface {

using nyapp::CAPSULE_INLINE_END_GAP;
using nyapp::EffectivePageChromeLayout;
using nyapp::effective_page_chrome_layout;
using nyapp::page_chrome_publish_script;
using nyapp::PageChromeLayouts;
using nyapp::PageChromeRect;
using nyapp::parse_capsule_answer;

// The bootstrap every page document of an app runs first, holding the default layout
// (revision 0) and the app's scheme.
std::string page_chrome_bootstrap_script(bool dark);

}
