#include "page_chrome_api.h"

#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/page_instance.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/nyapp/surfaces/page_chrome.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::logic::detail {

namespace {

using script::ScriptError;
constexpr std::string_view TAB_BAR_SCOPE = "tabBar";
constexpr std::string_view NAVIGATION_BAR_SCOPE = "navigationBar";
// A service-unavailable code of its own: the page does not allow pull-down refresh.
constexpr std::uint32_t REFRESH_NOT_ENABLED = 4004;

std::expected<std::shared_ptr<nyapp::NyApp>, ScriptError> calling_app(script::CallArgs const& call)
{
    if (!call.context)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
    auto app = current_app(*call.context);
    // A context made without a mini-app handle has no page chrome to change.
    if (app && !*app)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp not found for this context"));
    return app;
}

// A patch from its JSON text; the reader's failure after the scope.
template<class Patch>
std::expected<Patch, ScriptError> parse_patch(std::string_view scope, std::string_view text)
{
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("{}: {}", scope, value.error().text())));
    auto patch = json::decode_as<Patch>(*value);
    if (!patch)
        return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("{}: {}", scope, patch.error().text())));
    return std::move(*patch);
}

// The patch as the script gave it: its JSON text (undefined members and functions drop out)
// read as the patch type.
template<class Patch>
std::expected<Patch, ScriptError> read_patch(script::CallArgs const& call, std::string_view scope)
{
    auto text = script::json_stringify(call.ctx, call.arg(0));
    if (!text || !*text)
        return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("{}: expected a JSON-compatible object", scope)));
    return parse_patch<Patch>(scope, **text);
}

// A failed navigation bar or tab bar commit as the script sees it: its display text, under the
// kind of the failure.
ScriptError page_chrome_error(nyapp::NyAppError const& error)
{
    using Kind = nyapp::NyAppError::Kind;
    auto const code = error.kind() == Kind::ResourceNotFound ? i18n::CODE_SERVICE_UNAVAILABLE
        : error.kind() == Kind::InvalidParameter             ? i18n::CODE_INVALID_PARAMETER
                                                             : i18n::CODE_INTERNAL;
    return i18n::host_error_from_business_code_with_detail(code, error.to_string());
}

// The top page of the calling app's stack: "No current page found" when there is none.
std::expected<std::shared_ptr<nyapp::PageInstance>, ScriptError> top_page(nyapp::NyApp& app)
{
    auto page = nyapp::pages::current_page(app);
    if (!page || !*page)
        return std::unexpected(i18n::host_error_from_business_code_with_detail(i18n::CODE_SERVICE_UNAVAILABLE, "No current page found"));
    return *page;
}

using RefreshCall = platform::Result (platform::Platform::*)(std::string const&, std::string const&) const;

std::expected<JSValueRef, ScriptError> drive_refresh(script::CallArgs const& call, bool start)
{
    auto app = VELMORA_TRY(calling_app(call));
    auto page = VELMORA_TRY(top_page(*app));
    if (start && !page->is_pull_down_refresh_enabled())
        return std::unexpected(i18n::host_error_from_business_code_with_detail(
            REFRESH_NOT_ENABLED, "ny.startPullDownRefresh requires enablePullDownRefresh: true in the current page config"));
    auto const& runtime = app->runtime();
    if (!runtime)
        return std::unexpected(i18n::js_internal_error(start ? "Failed to start pull down refresh" : "Failed to stop pull down refresh"));
    // The user interface finds the page by its web view tag.
    RefreshCall refresh = start ? &platform::Platform::start_pull_down_refresh : &platform::Platform::stop_pull_down_refresh;
    auto done = ((*runtime).*refresh)(app->appid(), page->webtag());
    if (!done) {
        log::new_log_message(log::LogTag::Native,
            fmt::format("{} failed: {}", start ? "start_pull_down_refresh" : "stop_pull_down_refresh", done.error().to_string()))
            .with_level(log::LogLevel::Error)
            .with_appid(app->appid());
        return std::unexpected(i18n::host_error_from_platform_error(done.error()));
    }
    return JSValueMakeUndefined(call.ctx);
}

}

script::NativeFunction tab_bar_update()
{
    return [](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        if (!JSValueIsObject(call.ctx, call.arg(0)))
            return std::unexpected(ScriptError::type_error("ny.tabBar.update: options must be an object"));
        auto created = VELMORA_TRY(script::Deferred::create(call.ctx));
        auto promise = created.first;
        auto deferred = std::move(created.second);
        auto patch = read_patch<nyapp::TabBarPatch>(call, TAB_BAR_SCOPE);
        if (!patch) {
            deferred.reject(std::move(patch).error());
            return promise;
        }
        auto app = calling_app(call);
        if (!app) {
            deferred.reject(std::move(app).error());
            return promise;
        }
        // The commit waits for the host to redraw the bar: it runs on the blocking pool and
        // settles the promise from there.
        base::host_executor()->spawn_blocking(
            [app = *app, patch = std::move(*patch), deferred = std::move(deferred)]() mutable {
                auto committed = nyapp::commit_tabbar(*app, patch, nyapp::default_page_chrome_host());
                if (committed)
                    deferred.resolve_undefined();
                else
                    deferred.reject(page_chrome_error(committed.error()));
            });
        return promise;
    };
}

std::expected<nyapp::NavigationBarPatch, ScriptError> read_navigation_bar_patch(std::string_view text)
{
    return parse_patch<nyapp::NavigationBarPatch>(NAVIGATION_BAR_SCOPE, text);
}

script::NativeFunction navigation_bar_update()
{
    return [](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        if (!JSValueIsObject(call.ctx, call.arg(0))) {
            auto error = ScriptError::type_error("Not JS Object");
            error.code = "E_TYPE";
            return std::unexpected(std::move(error));
        }
        auto created = VELMORA_TRY(script::Deferred::create(call.ctx));
        auto promise = created.first;
        auto deferred = std::move(created.second);
        auto patch = read_patch<nyapp::NavigationBarPatch>(call, NAVIGATION_BAR_SCOPE);
        if (!patch) {
            deferred.reject(std::move(patch).error());
            return promise;
        }
        auto app = calling_app(call);
        if (!app) {
            deferred.reject(std::move(app).error());
            return promise;
        }
        // The page on top when the script called, whichever page's code made the call.
        auto page = nyapp::pages::current_page(**app);
        if (!page || !*page) {
            deferred.reject(i18n::js_service_unavailable_error("navigationBar: no active page"));
            return promise;
        }
        // The commit waits for the host to redraw the bars: it runs on the blocking pool and
        // settles the promise from there.
        base::host_executor()->spawn_blocking(
            [app = *app, page = *page, patch = std::move(*patch), deferred = std::move(deferred)]() mutable {
                auto committed = nyapp::commit_navigation_bar(*app, *page, patch, nyapp::default_page_chrome_host());
                if (committed)
                    deferred.resolve_undefined();
                else
                    deferred.reject(page_chrome_error(committed.error()));
            });
        return promise;
    };
}

script::NativeFunction start_pull_down_refresh()
{
    return [](script::CallArgs const& call) { return drive_refresh(call, true); };
}

script::NativeFunction stop_pull_down_refresh()
{
    return [](script::CallArgs const& call) { return drive_refresh(call, false); };
}

}
