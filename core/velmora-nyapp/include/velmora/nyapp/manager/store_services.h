#pragma once

// What the lifecycle manager and the page instances ask of the mini-app store: pending
// downloaded updates, the preparation that comes before an open (registry gate, first
// installation), and the home app's update checks.

#include <velmora/nyapp/package/error.h>
#include <velmora/update/channel.h>

#include <chrono>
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

// The update checks the page instances start when the home app (not a development bundle)
// creates its page instance: a check now, and the poll when the configuration gives an
// interval. The store fills them when it is installed; until then they do nothing.
struct StoreUpdateChecks {
    std::function<void(std::string const& app_id, update::Channel channel)> schedule_check;
    std::function<void(std::chrono::nanoseconds interval)> start_poll;
};
// Replaces the installed checks.
void install_store_update_checks(StoreUpdateChecks checks);
void schedule_nyapp_update_check(std::string const& app_id, update::Channel channel);
void start_home_update_poll(std::chrono::nanoseconds interval);

}
