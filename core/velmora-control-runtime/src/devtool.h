#pragma once

// The development layer under the mini-app page and navigation methods: the one record by
// which every page method reports a page, the app lookups, the page wait, the page actions,
// the navigations and the development restart. Each asynchronous operation is a Step that a
// handler drives with run_async on its own thread.

#include "run_async.h"

#include <velmora/control_runtime/framework_routes.h>
#include <velmora/json/decode.h>
#include <velmora/json/value.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::nyapp {
class NyApp;
struct NyAppRuntimePageInfo;
struct NyAppRuntimeSurfaceInfo;
struct PageInstanceRuntimeInfo;
namespace pages {
class Page;
enum class NavigationKind : std::uint8_t;
}
}

namespace velmora::control_runtime::devtool {

namespace ny = ::velmora::nyapp;
using json::Value;

struct NyAppDevPageInfo {
    std::string appid;
    bool declared = false;
    bool opened = true;
    std::string instance_id;
    std::string name;
    std::string path;
    Value query;
    bool current = false;
    bool in_stack = false;
    std::optional<std::size_t> stack_index;
    Value owner;
    std::optional<std::string> presentation;
    std::optional<std::string> lifecycle;
    std::vector<std::string> surface_ids;
    bool ready = false;
    bool webview_attached = false;
    bool webview_ready = false;
    std::optional<std::string> webview_error;
    bool bridge_ready = false;
    std::string render_state;
    bool input_supported = true;

    Value to_json() const;
};

enum class NyAppDevPageWaitState : std::uint8_t { Ready, Attached, Detached, Visible, Hidden, Enabled, Editable };
std::string_view as_str(NyAppDevPageWaitState state);
json::Result decode(Value const& value, NyAppDevPageWaitState& out);

struct NyAppDevPageWaitResult {
    NyAppDevPageWaitState state = NyAppDevPageWaitState::Ready;
    std::optional<std::string> selector;
    NyAppDevPageInfo page;
    std::optional<Value> element;

    Value to_json() const;
};

// The key of a page path: the text before the first "?", without leading "/".
std::string dev_page_path_key(std::string_view path);
bool dev_page_paths_match(std::string_view a, std::string_view b);

// True only when `value` is an object whose member `key` is the boolean true.
bool json_bool(Value const& value, std::string_view key);

// An app id argument: trimmed; "current" (any case) is the app on top of the app stack ("no
// current nyapp" without one); empty is "appid is required".
std::expected<std::string, ControlError> resolve_appid(std::string_view text);
// resolve_appid, then the running app ("nyapp is not active: {}").
std::expected<std::shared_ptr<ny::NyApp>, ControlError> resolve_dev_nyapp(std::string_view appid);

NyAppDevPageInfo dev_page_runtime_info(std::string const& appid, std::vector<ny::NyAppRuntimePageInfo> const& declared_pages,
    std::vector<ny::NyAppRuntimeSurfaceInfo> const& surfaces, ny::PageInstanceRuntimeInfo const& record);
NyAppDevPageInfo dev_page_info(ny::NyApp& app, ny::pages::Page& page, std::optional<std::string> const& name);

// Now plus `ms`, or none when the clock cannot hold it.
std::optional<std::chrono::steady_clock::time_point> deadline_after(std::uint64_t ms);

Step<NyAppDevPageWaitResult> nyapp_dev_page_wait(std::optional<std::string> appid, std::optional<std::string> page,
    std::optional<std::string> selector, std::optional<std::size_t> index, NyAppDevPageWaitState state,
    std::uint64_t timeout_ms);
Step<NyAppDevPageInfo> wait_dev_page_runtime_ready(std::shared_ptr<ny::NyApp> app, std::shared_ptr<ny::pages::Page> page,
    std::optional<std::string> name);

// Page actions: an absent app id means "current"; the page text goes to the page lookup.
std::expected<NyAppDevPageInfo, ControlError> nyapp_dev_page_info(
    std::optional<std::string> const& appid, std::optional<std::string> const& page);
Step<Value> nyapp_dev_page_query(std::optional<std::string> appid, std::optional<std::string> page, std::string selector,
    std::optional<std::size_t> index, bool all, std::optional<std::size_t> text_limit);
Step<std::monostate> nyapp_dev_page_click(std::optional<std::string> appid, std::optional<std::string> page,
    std::string selector, std::optional<std::size_t> index);
Step<std::monostate> nyapp_dev_page_type(std::optional<std::string> appid, std::optional<std::string> page,
    std::string selector, std::string text, std::optional<std::size_t> index);
Step<std::monostate> nyapp_dev_page_fill(std::optional<std::string> appid, std::optional<std::string> page,
    std::string selector, std::string text, std::optional<std::size_t> index);
Step<std::monostate> nyapp_dev_page_press(std::optional<std::string> appid, std::optional<std::string> page, std::string key,
    std::optional<std::string> selector, std::optional<std::size_t> index);
Step<std::monostate> nyapp_dev_page_scroll(std::optional<std::string> appid, std::optional<std::string> page, double dx, double dy);
Step<std::monostate> nyapp_dev_page_scroll_to(std::optional<std::string> appid, std::optional<std::string> page, std::string selector);
// With a deadline, `timeout_text` answers once it passes; the evaluation is left to finish on
// its own and its late answer is dropped.
Step<Value> nyapp_dev_page_eval(std::optional<std::string> appid, std::optional<std::string> page, std::string script,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt, std::string timeout_text = {});
Step<std::pair<std::string, NyAppDevPageInfo>> nyapp_dev_page_screenshot_with_info(
    std::optional<std::string> appid, std::optional<std::string> page);

// Navigations, each ending once the page shown is ready (15 s at most).
Step<NyAppDevPageInfo> nyapp_dev_nav_with_kind(std::optional<std::string> appid, std::string page, std::optional<Value> query,
    ny::pages::NavigationKind kind);
Step<NyAppDevPageInfo> nyapp_dev_nav_back(std::optional<std::string> appid, std::uint32_t delta);

// The params of "nyapp.nav.back" and "nyapp.page.back", read and run: the page reached.
std::expected<NyAppDevPageInfo, ControlError> nav_back(std::string_view method, OptionalValue const& params);

// The development restart and the open of an unloaded development app.
Step<NyAppDevPageInfo> nyapp_dev_restart(std::string appid, std::chrono::milliseconds limit);
Step<NyAppDevPageInfo> open_unloaded_dev_nyapp(std::string appid, std::chrono::milliseconds limit);

// The development-bundle synchronisation start-up installed, or the refusal without one.
std::expected<void, ControlError> sync_dev_bundle(std::string const& appid);

}
