#pragma once

// A user-interface monitor whose reports become an app event of the mini-app that listens:
// the network and Wi-Fi change members. One monitor a context and event, started by the first
// handler and stopped when the last one unsubscribes or the context ends.

#include <velmora/json/value.h>
#include <velmora/script/engine/engine.h>

#include <cstdint>
#include <string_view>

namespace velmora::platform {
class UiCallbacks;
}

namespace velmora::logic::device {

// One per kind of monitor, for the life of the process.
struct UiEventSource {
    // The app event, and the name of the monitor in log records.
    std::string_view event;
    std::string_view log_target;
    void (platform::UiCallbacks::*add)(std::uint64_t callback_id);
    void (platform::UiCallbacks::*remove)(std::uint64_t callback_id);
    // The event's payload from a report that is JSON; a report that is not has none.
    json::Value (*payload)(json::Value const& report);
    // Whether each report is recorded at info as it comes ("... native callback received: ..."):
    // a Wi-Fi connection is rare and worth a line; the network monitor's reports are not.
    bool records_each_report = false;
};

// `ny.on...(handler)`: registers the handler for the source's app event, starts the context's
// monitor if it is not running, and returns the handler's unsubscribe function.
std::expected<JSValueRef, script::ScriptError> subscribe_ui_event(script::CallArgs const& call, UiEventSource const& source);

}
