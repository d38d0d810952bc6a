#pragma once

// What the lifecycle manager asks of the mini-app store: pending downloaded updates, and the
// preparation that comes before an open (registry gate, first installation).

#include <velmora/nyapp/package/error.h>
#include <velmora/update/channel.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velmora::platform {
class Platform;
}

namespace velmora::nyapp {

class StoreServices {
public:
    virtual ~StoreServices() = default;

    // Whether a downloaded, not yet applied update of the app waits; unreadable counts as none.
    virtual bool has_downloaded_update(std::string const& app_id, update::Channel channel) = 0;
    // Installs that update.
    virtual std::expected<void, NyAppError> apply_downloaded_update(
        std::shared_ptr<platform::Platform> const& platform, std::string const& app_id, update::Channel channel)
        = 0;
    // Everything before an open; `done` runs once, on any thread.
    virtual void prepare_nyapp_open(std::string const& app_id, update::Channel channel,
        std::move_only_function<void(std::expected<void, NyAppError>)> done)
        = 0;
    // Tells the open-blocked listener.
    virtual void notify_open_blocked(NyAppError const& error) = 0;
};

}
