#include <velmora/platform/location.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

namespace velmora::platform {

namespace {

double known_or_zero(double value) { return std::isfinite(value) && value >= 0 ? value : 0.0; }

}

std::string location_result_json(LocationFix const& fix, bool with_altitude)
{
    nlohmann::ordered_json json;
    json["latitude"] = fix.latitude;
    json["longitude"] = fix.longitude;
    json["speed"] = known_or_zero(fix.speed);
    json["accuracy"] = known_or_zero(fix.horizontal_accuracy);
    json["altitude"] = with_altitude ? known_or_zero(fix.altitude) : 0.0;
    json["vertical_accuracy"] = known_or_zero(fix.vertical_accuracy);
    json["horizontal_accuracy"] = known_or_zero(fix.horizontal_accuracy);
    return json.dump();
}

std::uint32_t location_code_for_dbus_error(std::string_view error_name)
{
    struct Entry {
        std::string_view name;
        std::uint32_t code;
    };
    static constexpr std::array table {
        Entry { "org.freedesktop.DBus.Error.AccessDenied", LOCATION_PERMISSION_DENIED },
        Entry { "org.freedesktop.DBus.Error.AuthFailed", LOCATION_PERMISSION_DENIED },
        Entry { "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", LOCATION_PERMISSION_DENIED },
        // No location service on the bus is this system's "location services are off".
        Entry { "org.freedesktop.DBus.Error.ServiceUnknown", LOCATION_DISABLED },
        Entry { "org.freedesktop.DBus.Error.NameHasNoOwner", LOCATION_DISABLED },
        Entry { "org.freedesktop.DBus.Error.Timeout", LOCATION_TIMED_OUT },
        Entry { "org.freedesktop.DBus.Error.TimedOut", LOCATION_TIMED_OUT },
        Entry { "org.freedesktop.DBus.Error.NoReply", LOCATION_TIMED_OUT },
    };
    for (auto const& entry : table) {
        if (entry.name == error_name)
            return entry.code;
    }
    return LOCATION_FAILED;
}

}
