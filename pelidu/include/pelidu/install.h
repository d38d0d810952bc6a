#pragma once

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
    // Asked before every piece of the push: true ends it, closes its stream and fails the
    // install with kind Cancelled; the package manager is not asked.
    std::function<bool()> cancelled;

    std::expected<void, error::Error> run() const;
};

}
