/*
 * Turns script calls into changes of the page chrome along two paths. A tab bar update reads its
 * patch during the call, then commits it on the blocking pool and settles a promise from there. A
 * pull-down refresh call does its work inside the call and returns undefined or an error. Both
 * need the app behind the calling context; the refresh path goes on to that app's top page,
 * because the platform is told the page by its web view tag. Nothing is kept between calls, so the
 * app and the page are looked up afresh.
 */
#include "page_chrome_api.h"

#include <velmora/logic/logic_app.h>
#include <velmora/logic/script_errors.h>

#include <velmora/base/host_executor.h>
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
// Heads the errors about a patch, so a script reads "tabBar: " and then what was wrong with it.
constexpr std::string_view TAB_BAR_SCOPE = "tabBar";
// A service-unavailable code of its own: the page does not allow pull-down refresh.
constexpr std::uint32_t REFRESH_NOT_ENABLED = 4004;

// A success holds a non-null app, which is why callers dereference the result twice after a single
// check.
std::expected<std::shared_ptr<nyapp::NyApp>, ScriptError> calling_app(script::CallArgs const& call)
{
    // Tested before the lookup, which takes the context by reference.
    if (!call.context)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
    auto app = current_app(*call.context);
    // A context made without a mini-app handle has no page chrome to change.
    if (app && !*app)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp not found for this context"));
    // Returns the app found or, unchanged, the error of the lookup itself.
    return app;
}

// The patch as the script gave it: its JSON text read as a tab bar patch.
std::expected<nyapp::TabBarPatch, ScriptError> read_patch(script::CallArgs const& call)
{
    auto text = script::json_stringify(call.ctx, call.arg(0));
    // Two cases share this refusal: the conversion failed, or it gave no text at all. A function
    // is an object to the caller's check, yet JSON has no text for it, so it ends here.
    if (!text || !*text)
        return std::unexpected(
            i18n::js_invalid_parameter_error(fmt::format("{}: expected a JSON-compatible object", TAB_BAR_SCOPE)));
    auto value = json::parse(**text);
    if (!value)
        return std::unexpected(
            i18n::js_invalid_parameter_error(fmt::format("{}: {}", TAB_BAR_SCOPE, value.error().text())));
    // The caller has only checked that the argument is an object; whether its members fit a patch
    // is decided here.
    auto patch = json::decode_as<nyapp::TabBarPatch>(*value);
    if (!patch)
        return std::unexpected(
            i18n::js_invalid_parameter_error(fmt::format("{}: {}", TAB_BAR_SCOPE, patch.error().text())));
    return std::move(*patch);
}

// The top page of the calling app's stack: "No current page found" when there is none.
std::expected<std::shared_ptr<nyapp::PageInstance>, ScriptError> top_page(nyapp::NyApp& app)
{
    auto page = nyapp::pages::current_page(app);
    // A failed lookup and an empty page stack give the script the same error.
    if (!page || !*page)
        return std::unexpected(i18n::host_error_from_business_code_with_detail(i18n::CODE_SERVICE_UNAVAILABLE, "No current page found"));
    return *page;
}

using RefreshCall = platform::Result (platform::Platform::*)(std::string const&, std::string const&) const;

// One body for both directions: `start` picks the platform method, the error texts and whether the
// page's setting is tested. The app and the page are resolved first, so their errors come before
// one about the setting.
std::expected<JSValueRef, ScriptError> drive_refresh(script::CallArgs const& call, bool start)
{
    auto app = calling_app(call);
    if (!app)
        return std::unexpected(std::move(app).error());
    auto page = top_page(**app);
    if (!page)
        return std::unexpected(std::move(page).error());
    // Only a start depends on the page's setting; a stop goes through on a page that does not
    // allow the gesture.
    if (start && !(*page)->is_pull_down_refresh_enabled())
        return std::unexpected(i18n::host_error_from_business_code_with_detail(
            REFRESH_NOT_ENABLED, "ny.startPullDownRefresh requires enablePullDownRefresh: true in the current page config"));
    auto const& runtime = (*app)->runtime();
    if (!runtime)
        return std::unexpected(i18n::js_internal_error(start ? "Failed to start pull down refresh" : "Failed to stop pull down refresh"));
    // The user interface finds the page by its web view tag.
    RefreshCall refresh = start ? &platform::Platform::start_pull_down_refresh : &platform::Platform::stop_pull_down_refresh;
    auto done = ((*runtime).*refresh)((*app)->appid(), (*page)->webtag());
    // The failure is told twice: in the app's log with the platform's own text, and to the script
    // as a translated host error.
    if (!done) {
        log::new_log_message(log::LogTag::Native,
            fmt::format("{} failed: {}", start ? "start_pull_down_refresh" : "stop_pull_down_refresh", done.error().to_string()))
            .with_level(log::LogLevel::Error)
            .with_appid((*app)->appid());
        return std::unexpected(i18n::host_error_from_platform_error(done.error()));
    }
    return JSValueMakeUndefined(call.ctx);
}

}

script::NativeFunction tab_bar_update()
{
    return [](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        // Checked before the promise exists, so a wrong type throws at the call, while a bad patch
        // or a missing app rejects the promise.
        if (!JSValueIsObject(call.ctx, call.arg(0)))
            return std::unexpected(ScriptError::type_error("ny.tabBar.update: options must be an object"));
        // The promise is taken out first, because the deferred moves into the job below and the
        // promise must still be returned.
        auto created = VELMORA_TRY(script::Deferred::create(call.ctx));
        auto promise = created.first;
        auto deferred = std::move(created.second);
        auto patch = read_patch(call);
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
                // The job owns the app pointer and the patch, so both outlive the script call that
                // started it.
                auto committed = nyapp::commit_tabbar(*app, patch, nyapp::default_page_chrome_host());
                if (committed)
                    deferred.resolve_undefined();
                else
                    deferred.reject(i18n::host_error_from_nyapp_error(committed.error()));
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
