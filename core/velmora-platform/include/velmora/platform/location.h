#pragma once

// One current position fix. On Linux the fix comes from GeoClue over D-Bus: the desktop's
// GeoClue agent asks the user for permission when the service starts the client, and a refusal
// comes back as a D-Bus access error. The answer is a small JSON object or a failure code.

#include <velmora/platform/error.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

// Failure codes, carried as PlatformError::business(code).
inline constexpr std::uint32_t LOCATION_FAILED = 1001;
inline constexpr std::uint32_t LOCATION_PERMISSION_DENIED = 3002;
inline constexpr std::uint32_t LOCATION_DISABLED = 4001;
inline constexpr std::uint32_t LOCATION_TIMED_OUT = 5002;

inline constexpr std::uint32_t LOCATION_DEFAULT_TIMEOUT_MS = 10000;

struct LocationRequest {
    bool altitude = false;          // report the altitude; 0 otherwise
    bool is_high_accuracy = false;  // best accuracy instead of street level
    std::optional<std::uint32_t> high_accuracy_expire_time; // time-out in ms; 10000 when absent
};

// A fix as the location service reports it; negative or non-finite values mean "unknown".
struct LocationFix {
    double latitude = 0;
    double longitude = 0;
    double speed = -1;
    double horizontal_accuracy = -1;
    double altitude = -1;
    double vertical_accuracy = -1;
};

// {"latitude","longitude","speed","accuracy","altitude","vertical_accuracy","horizontal_accuracy"},
// in that order; unknown (negative or non-finite) values other than the coordinates become 0.
std::string location_result_json(LocationFix const& fix, bool with_altitude);

// The failure code for a D-Bus error name (for example "org.freedesktop.DBus.Error.AccessDenied").
// Errors are told apart by name, never by their (translated) message text.
std::uint32_t location_code_for_dbus_error(std::string_view error_name);

struct GeoClueOptions {
    std::string bus_address;          // empty: the system bus
    std::string desktop_id = "brevon"; // the application's desktop file id, shown by the agent
};

// Whether the location service can be reached at all (running or startable on the bus): the
// desktop's location switch as far as Linux has one. Waits at most about a second.
bool location_service_available(GeoClueOptions const& options = {});

// Runs one request and blocks until it resolves (fix, failure or time-out): call it on a
// blocking thread. Errors: BusinessError with a code above.
std::expected<std::string, PlatformError> request_location_with_config(LocationRequest const& request, GeoClueOptions const& options = {});

}
