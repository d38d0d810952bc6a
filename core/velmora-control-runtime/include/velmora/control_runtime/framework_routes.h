#pragma once

// The handlers the framework itself serves over the control channel, installed into the
// dispatcher's routes at start-up.

#include <velmora/control_runtime/outcome.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <functional>
#include <string>

namespace velmora::control_runtime {

// Fills the dispatcher's routes with every framework handler this build has.
void install_framework_routes();

// Brings a mini-app's development bundle up to date from the development server: the refresh
// before a development restart. The core, which sits above this component, fills it at
// start-up; until then a restart fails with the runtime's "not initialized" text.
using DevBundleSync = std::function<std::expected<void, ControlError>(std::string const& appid)>;
void install_dev_bundle_sync(DevBundleSync sync);

namespace app {
// The "app." methods: the capability report, the windows, their pictures, synthetic input,
// raising a window and handing over an application link. Never declines.
HandlerOutcome handle_app_command_impl(std::string_view method, OptionalValue params);
}

namespace nyapp_page {
// The "nyapp.page." methods: inspect, wait for, evaluate in, operate, go back from and picture
// the pages of a running mini-app. Never declines.
HandlerOutcome handle_nyapp_page_command_impl(std::string_view method, OptionalValue params);
}

namespace nyapp_nav {
// The "nyapp.nav." methods: move a running mini-app to a declared page, or back. Never declines.
HandlerOutcome handle_nyapp_nav_command(std::string_view method, OptionalValue params);
}

namespace runner {
// The "runner." methods: the simulated device and the session's display language. Never
// declines.
HandlerOutcome handle_runner_command(std::string_view method, OptionalValue params);
}

namespace browser {
// The tab-level and browser-wide "browser." methods. Never declines.
HandlerOutcome handle_browser_command_impl(std::string_view method, OptionalValue params);
// "browser.wait", "browser.wait_url" and "browser.wait_navigation", answered when the wait
// ends without a thread held meanwhile; false for every other method.
bool handle_browser_wait_later(std::string_view method, OptionalValue const& params, Reply& reply);
// Why automation may not do `method` on the tab the request names, or none. The browser's own
// pages show the person's history, settings and site data, and their documents hold the
// browser's privileged bridge: automation's script never reaches them (eval, the element
// actions, scrolling), and reading one (text, snapshot, query, screenshot, console, waits on
// its document) asks the person first, naming the page. Runs the question on the calling
// thread, which it blocks until answered or out of time.
std::optional<ControlError> own_page_refusal(std::string_view method, OptionalValue const& params);
// The tab a request names: trimmed; "current" in any ASCII case is the automation tab
// ("no current browser tab" without one); any other text is the id itself.
std::expected<std::string, ControlError> resolve_tab_id(std::string_view tab);
// The extra result (an object, else under "result") followed by "ok", "action", "tab_id".
Value browser_action_response(std::string_view action, std::string const& tab_id, std::optional<Value> extra);
// The given milliseconds, or 5 seconds.
std::chrono::milliseconds wait_timeout(std::optional<std::uint64_t> timeout_ms);
// An approved call's "expect" names the opening of the tab it was approved on ("instance"):
// "(stale): ..." when the tab is another opening under the same id now, or gone; nothing when
// it is the same or the call names none.
std::optional<ControlError> approved_elsewhere(std::string const& tab, Value const& expect);
}

namespace browser_page {
// The sixteen page methods: snapshot, text, screenshot, console, and the element actions.
// Failures are structured control errors whose data carries "kind".
std::expected<Value, ControlError> handle(std::string_view method, OptionalValue params);
}

namespace nyapp {
// The "nyapp." methods: list, inspect, evaluate in, open, close, restart and uninstall
// mini-apps. Never declines.
HandlerOutcome handle_nyapp_command_impl(std::string_view method, OptionalValue params);
}

}
