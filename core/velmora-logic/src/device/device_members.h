#pragma once

// The device members of `ny`: the clipboard, and the device, screen, network and input
// services of the desktop.

#include <velmora/json/value.h>
#include <velmora/script/engine/engine.h>

namespace velmora::logic::clipboard {

script::NativeFunction write_text();
script::NativeFunction read_text();
script::NativeFunction write();
script::NativeFunction read();
script::NativeFunction clear();
script::NativeFunction types();

}

namespace velmora::logic::device {

script::NativeFunction get_device_info();
script::NativeFunction get_screen_info();
script::NativeFunction get_system_setting();
// ny.vibrateShort and ny.vibrateLong: one vibration either way.
script::NativeFunction vibrate();
script::NativeFunction make_phone_call();
script::NativeFunction get_network_info();
script::NativeFunction on_network_change();
script::NativeFunction set_device_orientation();
script::NativeFunction on_device_orientation_change();
script::NativeFunction on_key_down();
script::NativeFunction on_key_up();

// The platform's loose network description in its one fixed shape: "isConnected",
// "networkType" (a known word, else "unknown"), and the sorted distinct routable "ipv4" and
// "ipv6" addresses; a disconnected machine has type "none" and no addresses.
json::Value normalize_network_info(json::Value const& value);

}

namespace velmora::logic::location {

script::NativeFunction get_location();

struct Coordinates {
    double latitude;
    double longitude;
};
// The WGS-84 position in GCJ-02, for positions inside the box that system covers; others stay
// as they are.
Coordinates wgs84_to_gcj02(double latitude, double longitude);

}

namespace velmora::logic::wifi {

script::NativeFunction start_wifi();
script::NativeFunction stop_wifi();
script::NativeFunction connect_wifi();
script::NativeFunction get_wifi_list();
script::NativeFunction get_connected_wifi();
script::NativeFunction on_wifi_connected();

// One network as the script sees it, from the user interface's loose description: "ssid" (or
// "SSID"), "bssid" only when given, "secure" and "signalStrength" (0 to 100) with the defaults
// given, "frequency" only when given.
json::Value parse_wifi_info_from_json(json::Value const& value, std::uint8_t default_strength, bool default_secure);
// The "WifiConnected" event's payload for one connection report.
json::Value wifi_connected_payload(json::Value const& value);

}

namespace velmora::logic::share {

script::NativeFunction share();

// The link that opens a mini-app at a page: "https://{host}/nyapp/open?" with the app id, the
// route, "channel=draft" for a draft, and the page's own query last; a query key the link
// reserves, or one that does not decode to UTF-8, is refused.
std::expected<std::string, script::ScriptError> share_page_link(
    std::string_view host, std::string_view app_id, std::string_view path, bool draft);

}
