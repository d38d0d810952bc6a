#pragma once

// The device members of `ny`: the clipboard, and the device, screen, network and input
// services of the desktop.

#include <velmora/json/value.h>
#include <velmora/script/engine.h>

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
