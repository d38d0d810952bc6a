#pragma once

// The application's start over the mini-app layer: the application window's shell built around
// the mini-app window's content, and every shell window's sessions connected to the core.

#include <memory>

namespace velmora::ui::gtk {
class GtkNyAppShell;
}

namespace velmora::ui::nyapp {

// Connects a shell window's sessions to the core, the bookkeeping, the mini-app controller and
// the page host's main area and tabs, so that closing a session in it ends the session with the
// core and lets its page, aside and tab go. The application window's shell and an embedding
// host's shells alike.
void connect_shell_sessions(std::shared_ptr<ui::gtk::GtkNyAppShell> const& shell);

}
