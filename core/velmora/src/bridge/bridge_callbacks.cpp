#include <velmora/bridge/callbacks.h>

#include "bridge_guard.h"

#include <velmora/log/plain.h>
#include <velmora/messaging/callback_registry.h>

namespace velmora::bridge {

namespace {

constexpr std::string_view LOG_TARGET = "velmora::apple";

// The request waiting for an answer whose text is not UTF-8 must still hear one, or it would
// wait for ever: it hears a failure, and the export answers as for an answer not delivered.
bool fail_waiting(std::uint64_t id)
{
    (void)messaging::deliver_callback(id, messaging::callback_result_from_bridge(false, {}));
    return false;
}

}

bool on_callback(std::uint64_t id, bool ok, std::string_view text)
{
    VELMORA_BRIDGE_TEXT_OR(fail_waiting(id), text);
    using messaging::DeliveryOutcome;
    auto outcome = messaging::deliver_callback(id, messaging::callback_result_from_bridge(ok, text));
    switch (outcome) {
    case DeliveryOutcome::Delivered:
    case DeliveryOutcome::Discarded:
        break;
    // A stream whose receiver has gone is as good as removed: its owner stopped waiting.
    case DeliveryOutcome::NotFound:
    case DeliveryOutcome::StreamClosed:
        VELMORA_LOG_WARN(LOG_TARGET, "[Apple] Callback not found for id={}", id);
        break;
    // The entry is alive but its reader is behind; saying "not found" would send whoever reads
    // the log after the wrong fault.
    case DeliveryOutcome::StreamFull:
        VELMORA_LOG_WARN(LOG_TARGET, "[Apple] Callback stream full for id={}; result dropped", id);
        break;
    }
    return messaging::is_delivered(outcome);
}

}
