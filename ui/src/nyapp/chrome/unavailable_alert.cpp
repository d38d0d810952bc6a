/*
 * Builds the texts of an alert for the statuses "maintain" and "suspended"; another status gives
 * nullopt.
 */
#include <velmora/ui/nyapp/chrome/unavailable_alert.h>

#include <velmora/ui/desktop/l10n.h>

namespace velmora::ui::nyapp {

std::optional<UnavailableAlert> unavailable_alert(
    std::string_view status, std::function<std::string(std::string_view)> const& text)
{
    std::string_view key;
    if (status == "maintain")
        key = "ny_nyapp_unavailable_maintain";
    else if (status == "suspended")
        key = "ny_nyapp_unavailable_suspended";
    else
        return std::nullopt;
    // Calling an empty std::function would throw, so l10n::text stands in when none is given.
    auto const look_up = text ? text : [](std::string_view k) { return l10n::text(k); };
    return UnavailableAlert { look_up("ny_nyapp_unavailable_title"), look_up(key), look_up("ny_common_ok") };
}

}
