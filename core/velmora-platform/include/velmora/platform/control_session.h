#pragma once

// The stop handler of the running control session.

#include <functional>

namespace velmora::platform {

// The stop handler of the running control session: whoever starts a control session installs
// it, and the stop button of the user interface's control-session indicator calls it. One
// handler at a time; installing replaces it, an empty function removes it.
void set_control_session_stop_handler(std::function<void()> handler);

// Calls the installed handler (outside the slot's lock); false when none is installed.
bool stop_control_session();

}
