#pragma once

// The simulated device of a development runner: a catalogue of presets grouped as phone,
// tablet or desktop, the device in use with its orientation and appearance, and the change
// between them. The core keeps no device data: a controller supplied by the runner host owns
// it. A change across the desktop group and the others stops the logic of every open mini-app
// before the device is applied and starts it again after; logic creation is paused meanwhile.
// This application supplies no controller, so every operation reports that switching is not
// supported.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp {

class NyApps;

enum class DeviceAppearance : std::uint8_t { System = 0, Light = 1, Dark = 2 };
// "system", "light", "dark".
std::string_view as_str(DeviceAppearance appearance);

struct DeviceEntry {
    std::string id;
    std::string name;
    std::string group; // "phone", "tablet", "desktop"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool current = false;
    friend bool operator==(DeviceEntry const&, DeviceEntry const&) = default;
};

struct DeviceState {
    std::string id;
    std::string name;
    std::string group;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool landscape = false;
    DeviceAppearance appearance = DeviceAppearance::System;
    friend bool operator==(DeviceState const&, DeviceState const&) = default;
};

// {"id","name","group","width","height","current"} and {"id",...,"landscape","appearance"}.
std::string to_json(DeviceEntry const& entry);
std::string to_json(DeviceState const& state);

// What a runner host implements. Thread-safe; every operation may block.
class DeviceController {
public:
    virtual ~DeviceController() = default;
    virtual std::expected<std::vector<DeviceEntry>, std::string> list() = 0;
    virtual std::expected<DeviceState, std::string> current() = 0;
    // An absent argument leaves that aspect as it is.
    virtual std::expected<DeviceState, std::string> set(std::optional<std::string> const& id,
        std::optional<bool> landscape, std::optional<DeviceAppearance> appearance)
        = 0;
};

// The runner host's controller, once per process; none in this application.
bool install_device_controller(std::shared_ptr<DeviceController> controller);
// Empties the slot so that another controller can be installed; only tests, each bringing a
// controller of its own, call it.
void clear_device_controller();
// The controller, or "device switching is not supported by this host".
std::expected<std::shared_ptr<DeviceController>, std::string> device_controller();

// On the caller's thread (it may block).
std::expected<DeviceState, std::string> device_get();
std::expected<std::vector<DeviceEntry>, std::string> device_list();

using DeviceSetDone = std::move_only_function<void(std::expected<DeviceState, std::string>)>;
// Changes the device as one task on the host executor, after any change in progress; `done`
// runs once, on an executor thread. `manager` gives the open apps (the running runtime's
// manager by default).
void device_set(std::optional<std::string> id, std::optional<bool> landscape, std::optional<DeviceAppearance> appearance,
    DeviceSetDone done, std::function<std::shared_ptr<NyApps>()> manager = {});

}
