#pragma once

// The machine and its screens: the device's facts and where they are read, and the screen service.

#include <velmora/platform/error.h>

#include <filesystem>
#include <optional>
#include <string>

namespace velmora::platform {

struct DeviceInfo {
    std::string brand;
    std::string model;
    std::string market_name;
    std::string os_name;
    std::string os_version;
    bool operator==(DeviceInfo const&) const = default;
};

// The main screen: its frame in logical pixels and its device pixels per logical pixel.
struct ScreenInfo {
    double width = 0;
    double height = 0;
    double scale = 1;
    bool operator==(ScreenInfo const&) const = default;
};

// The desktop's screens, as the user interface knows them; any thread.
class ScreenService {
public:
    virtual ~ScreenService() = default;
    // None when the desktop reports no screen.
    virtual std::optional<ScreenInfo> main_screen() = 0;
};

// Where the machine's facts are read; tests point these at their own files.
struct DeviceSources {
    std::filesystem::path os_release = "/etc/os-release";
    std::filesystem::path dmi_product_name = "/sys/class/dmi/id/product_name";
    std::filesystem::path dmi_sys_vendor = "/sys/class/dmi/id/sys_vendor";
    std::filesystem::path device_tree_model = "/proc/device-tree/model";
};

// The hardware architecture reported by uname(2) (for example "x86_64"); "Linux" when unknown.
std::string get_device_model();

// The machine's marketing name: DMI product name, else the device-tree model, else the
// hardware model.
std::string read_market_name(DeviceSources const& sources = {});

// brand: DMI vendor, else "Linux"; model: get_device_model; os_name and os_version: NAME and
// VERSION_ID of os-release, else "Linux" and "Unknown".
DeviceInfo read_device_info(std::string market_name, DeviceSources const& sources = {});

}
