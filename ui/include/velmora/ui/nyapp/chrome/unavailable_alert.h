#pragma once

// The alert shown when the registry keeps a mini-app closed: it is under maintenance or
// suspended. Any other status shows nothing.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui::nyapp {

struct UnavailableAlert {
    std::string message;     // the alert's title line
    std::string informative; // why the app is closed
    std::string button;
};

// The alert for a status of the registry, "maintain" or "suspended" exactly; none for any
// other. The texts are looked up with `text` (the display language's table by default).
std::optional<UnavailableAlert> unavailable_alert(
    std::string_view status, std::function<std::string(std::string_view)> const& text = {});

}
