#pragma once

// The host side of host-application updates: whether the copy may update itself, what it
// runs, how a found package is checked, announced for a store and applied.

#include <velmora/platform/ui_callbacks.h>
#include <velmora/update/error.h>
#include <velmora/update/host_app.h>
#include <velmora/update/package.h>

#include <atomic>
#include <expected>
#include <memory>
#include <string>

namespace velmora::platform {
class Platform;
}

namespace velmora::service {

// Set when the Control mini-app takes over the host update flow through its script API;
// never cleared.
std::atomic<bool>& CUSTOM_HOST_UPDATE();

class HostAppUpdateService : public update::AppUpdateHost {
public:
    // True when the copy was not installed from a store and the update policy allows it.
    virtual bool self_update_supported() const = 0;

    // Rejects a package this installation cannot use: a direct update needs a download address
    // ("direct app update response requires downloadUrl") and a digest ("... requires sha256").
    virtual std::expected<void, update::UpdateError> validate_host_update_package(
        update::UpdatePackageInfo const& package, bool self_update_supported) const
        = 0;

    // What the user interface shows for a store update, with the configured listing's link.
    virtual platform::UpdateReadyInfo store_update_info(update::UpdatePackageInfo const& package) const = 0;

    // Starts the download, verification and hand-over to the installer in the background and
    // returns the handle of its events at once.
    virtual update::AppUpdateApply apply(
        std::shared_ptr<platform::Platform> platform, update::UpdatePackageInfo const& package)
        = 0;
};

}
