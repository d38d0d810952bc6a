#pragma once

// What the development tools need of the running mini-apps, without depending on the
// lifecycle manager that keeps them. The manager implements this; tests use small doubles.

#include <filesystem>
#include <string_view>

namespace velmora::nyapp {

class RunningNyApps {
public:
    virtual ~RunningNyApps() = default;

    // Whether a live instance of the app is registered.
    virtual bool is_running(std::string_view appid) const = 0;

    // Replaces the development bundle root that the live instance of the app keeps (under the
    // instance's own lock), so that its next reads come from the new directory. False when no
    // instance of the app is live.
    virtual bool set_dev_bundle_root(std::string_view appid, std::filesystem::path const& root) = 0;
};

}
