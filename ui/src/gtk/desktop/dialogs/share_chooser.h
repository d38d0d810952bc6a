#pragma once

#include <velmora/ui/desktop/share.h>

#include <cstdint>
#include <functional>
#include <string>

// The desktop has no sharing sheet of its own: a small chooser over the application's window
// offers what Linux desktops do share with. Copy puts the items on the clipboard; Open With
// hands the files (or the link) to an application the user picks; Email starts a message with
// the text and link (and the files, where the desktop's mail helper attaches them).
namespace velmora::ui {

// Answers once, on the main thread: (true, completed/dismissed) or (false, "1000").
using ShareAnswer = std::function<void(bool ok, std::string const& text)>;

// Shows the chooser; false (answered "1000") when no application window is shown to anchor it.
bool show_share_chooser(ShareItems items, ShareAnswer answer);

}
