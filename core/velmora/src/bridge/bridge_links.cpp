/*
 * Takes links and notification taps from the host and passes them to the app-link service or the
 * navigation intent store. A push link is logged with its trigger and then follows the same path
 * as an ordinary app link. Results are plain integers, with -1 for link text that fails the check.
 */
#include <velmora/bridge/links.h>

#include "bridge_guard.h"

#include <velmora/log/plain.h>
#include <velmora/service/applink.h>
#include <velmora/service/navigation_intent_store.h>

#include <string>

namespace velmora::bridge {

namespace {

constexpr std::string_view LOG_TARGET = "velmora::apple";

}

std::string_view as_str(PushTrigger trigger)
{
    switch (trigger) {
    case PushTrigger::Background:
        return "Background";
    case PushTrigger::Tap:
        return "Tap";
    case PushTrigger::Launch:
        return "Launch";
    }
    // Reached when the value equals none of the enumerators, since each case above returns.
    contract_broken();
}

std::int32_t on_applink_received(std::string_view url)
{
    VELMORA_BRIDGE_TEXT_OR(-1, url);
    return static_cast<std::int32_t>(service::applink::deliver(url));
}

std::int32_t on_pushlink_received(std::string_view url, PushTrigger trigger)
{
    VELMORA_BRIDGE_TEXT_OR(-1, url);
    // Read whether or not the line is logged: a tag past the last case stops the process here.
    auto const how = as_str(trigger);
    VELMORA_LOG_INFO(LOG_TARGET, "[Apple] Push Link received: {} (trigger: {})", url, how);
    return on_applink_received(url);
}

std::int32_t on_notification_activated(std::string_view token)
{
    VELMORA_BRIDGE_TEXT(token);
    // 1 means the store reported the token as activated, 0 that it did not.
    return service::navigation::intent::intent_store()->activate_notification(std::string(token)) ? 1 : 0;
}

}
