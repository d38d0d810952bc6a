#pragma once

// The runtime's records of titles, inline pictures and searches, as the core hands them over.

#include <velmora/bridge/terminal_exports.h>

namespace velmora::ui::terminal {

using bridge::TerminalImage;
using bridge::TerminalImagePlacement;
using bridge::TerminalImageSnapshot;
using bridge::TerminalSearchMatch;
using bridge::TerminalSearchResults;
using bridge::TerminalTitleState;

}
