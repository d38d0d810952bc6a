#pragma once

// Installing a package on a device: the push, the install and the check of its output.

#include <pelidu/device.h>
#include <pelidu/error.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace pelidu::install {

// Succeeds when the output holds "Success"; else "{context} failed: {trimmed output}".
std::expected<void, error::Error> expect_success(std::string_view output, error::ErrorKind kind, std::string_view context);
// "/data/local/tmp/pelidu_pkg_{millis}_{4 hex digits}.apk"
std::string remote_package_path();

// Installs one local package file on one device: push to a temporary file, pm install -r, rm.
struct InstallRequest {
    std::filesystem::path path;
    device::Device device;
    std::shared_ptr<device::Progress> progress;
    // Asked before every step toward the device and while any answer of the device is awaited:
    // true ends the install with kind Cancelled and closes its stream; the package manager is
    // not asked after it, and a file already sent is removed in the background.
    std::function<bool()> cancelled;
    // Called once the package manager reported success, before the temporary file is removed:
    // from then on the install has happened whatever comes.
    std::function<void()> installed;

    std::expected<void, error::Error> run() const;
};

}
