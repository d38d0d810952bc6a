#pragma once

// The host events that carry links and notification taps: the user interface hands them to the
// core's navigation services and gets a small status back.

#include <velmora/bridge/app_events.h>

#include <cstdint>
#include <string_view>

namespace velmora::bridge {

// The trigger's text in the log: "Background", "Tap" or "Launch"; a tag past the last case
// stops the process with "Unreachable".
std::string_view as_str(PushTrigger trigger);

// An application link from the system: the link service's outcome, 1 when a mini-app is being
// opened, 0 when the text is not an application link, -1 when it is one that cannot be read or
// opened (nothing opens then).
std::int32_t on_applink_received(std::string_view url);

// A push link: logged with how it arrived, then handled as on_applink_received.
std::int32_t on_pushlink_received(std::string_view url, PushTrigger trigger);

// The activation token of a tapped local notification: 1 when the navigation service accepted
// the tap (delivered, queued, deferred or a repeat), 0 when it refused it (blank or unknown
// token, a notification of another installation, an unreadable target).
std::int32_t on_notification_activated(std::string_view token);

}
