#pragma once

#include <functional>

namespace velmora::ui::gtk {

// Calls the listener on the main thread each time the application stops being the active one:
// none of its windows holds the focus any more. The answer ends the watch.
std::function<void()> watch_app_resign_active(std::function<void()> listener);

}
