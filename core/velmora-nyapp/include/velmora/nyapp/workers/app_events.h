#pragma once

// The app event bus of the logic workers: named events with an optional JSON payload,
// delivered to the handlers an app's logic registered for that name.

#include <velmora/json/value.h>

#include <optional>
#include <string>

namespace velmora::nyapp {

class AppEventBus {
public:
    virtual ~AppEventBus() = default;

    // Delivers the event on the app's worker; failures are logged there and not returned.
    virtual void publish_app_event(
        std::string const& app_id, std::string const& event_name, std::optional<json::Value> payload)
        = 0;
};

}
