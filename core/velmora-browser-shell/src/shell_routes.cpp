/*
 * Serves the recently closed tabs, reopening one of them, and the sidebar's pins. The tab routes
 * work on the browser state and the pin routes on the shell runtime; nothing is kept here between
 * calls. Listing and reordering pins both answer through pins_json, so a caller can treat the two
 * results alike.
 */
#include "routes.h"

#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tabs.h>
#include "shell_error.h"
#include <velmora/json/decode.h>
#include <velmora/shell/pin.h>
#include <velmora/shell/runtime.h>

namespace velmora::browser_shell::routes {

namespace {

struct ReorderPinsInput {
    std::vector<shell::ShellPin> items;
};
std::expected<void, json::Error> decode(json::Value const& value, ReorderPinsInput& out)
{
    // The outcome of the field reads is reported by finish(), so its result must be returned.
    json::RecordReader record(value, "struct ReorderPinsInput");
    record.required("items", out.items);
    return record.finish();
}

struct ReopenInput {
    // Stays empty when the input names no tab; it is passed on like that, and
    // browser::reopen_closed decides what it means.
    std::optional<std::string> id;
};
std::expected<void, json::Error> decode(json::Value const& value, ReopenInput& out)
{
    json::RecordReader record(value, "struct ReopenInput");
    record.optional("id", out.id);
    return record.finish();
}

RouteResult pins_json()
{
    auto pins = shell::runtime::pins();
    if (!pins)
        return std::unexpected(nyapp::NyAppError::runtime(pins.error().to_string()));
    json::Value value = json::Value::object();
    value["items"] = json::Value::array();
    // Only each pin's target is written out, in the order the runtime holds the pins.
    for (auto const& pin : *pins)
        value["items"].push_back(shell::to_json(pin.target));
    value["max"] = shell::PIN_LIMIT;
    return value;
}

}

RouteResult list_pins(nyapp::HostInvocationContext const&)
{
    return pins_json();
}

void register_shell_routes(std::vector<nyapp::HostEntry>& table)
{
    using Context = nyapp::HostInvocationContext;
    table.push_back(call_entry("tabs", "recentlyClosed", std::make_shared<PlainRoute>([](Context const&) -> RouteResult {
        json::Value list = json::Value::array();
        {
            // The inner scope holds the lock just for the copying. The closed list is a reference
            // into the locked state, so it must not be used after held is gone.
            auto held = browser::lock_state();
            auto const& closed = browser::browser_state(held).closed_tabs;
            // Walks from the back: a list holding A, B, C is answered as C, B, A.
            for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
                json::Value entry = json::Value::object();
                entry["id"] = it->id;
                entry["url"] = it->url;
                entry["title"] = it->title;
                list.push_back(std::move(entry));
            }
        }
        return list;
    })));
    table.push_back(call_entry("tabs", "reopen", std::make_shared<InputRoute<ReopenInput>>([](Context const&, ReopenInput input) -> RouteResult {
        auto reopened = browser::reopen_closed(input.id);
        if (!reopened)
            return std::unexpected(browser::to_nyapp_error(reopened.error()));
        return json::Value(*reopened);
    })));
    // Both pin routes widen the policy to ControlAppOrBrowserOnly; the tab routes above keep
    // call_entry's default, BrowserControlOnly.
    table.push_back(call_entry("shell", "pins", std::make_shared<PlainRoute>(&list_pins), nyapp::HostRoutePolicy::ControlAppOrBrowserOnly));
    table.push_back(call_entry("shell", "reorderPins",
        std::make_shared<InputRoute<ReorderPinsInput>>([](Context const&, ReorderPinsInput input) -> RouteResult {
            if (auto reordered = shell::runtime::reorder_pins(std::move(input.items)); !reordered)
                return std::unexpected(from_shell_error(reordered.error()));
            // Reads the pins again after the change, so the answer is the order the runtime now
            // holds rather than an echo of the input.
            return pins_json();
        }),
        nyapp::HostRoutePolicy::ControlAppOrBrowserOnly));
}

}
