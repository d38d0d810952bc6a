#pragma once

#include <velmora/platform/error.h>

#include <filesystem>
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
