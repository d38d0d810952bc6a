// In-app routing for the logic: ny.navigateTo, ny.redirectTo, ny.switchTab, ny.reLaunch and
// ny.navigateBack. Arguments are read at the call; the move of the page stack runs on the host
// executor in the app's routing order, as the pages' own navigation routes do, so the worker
// never waits for the user interface to show a page and the moves keep the order of the calls.

#include "ui_members.h"
#include "ui_options.h"

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/json/value.h>
#include <velmora/logic/script_errors.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/routes/page_navigation.h>
#include <velmora/nyapp/routes/routing_order.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::logic::ui {

namespace {

using script::ScriptError;
using Kind = nyapp::pages::NavigationKind;

// The query as JSON, read when the call is made. A value the engine cannot write as JSON is
// reported only once the target's other checks have passed.
struct QueryInput {
    std::optional<json::Value> value;
    std::optional<ScriptError> unserialisable;
};

std::expected<QueryInput, ScriptError> read_query(JSContextRef ctx, JSObjectRef options)
{
    auto raw = VELMORA_TRY(script::get_property(ctx, options, "query"));
    if (JSValueIsUndefined(ctx, raw) || JSValueIsNull(ctx, raw))
        return QueryInput {};
    if (!JSValueIsObject(ctx, raw))
        return std::unexpected(conversion_error("query", "expected an object"));
    auto text = script::json_stringify(ctx, raw);
    if (!text)
        return QueryInput { std::nullopt, i18n::js_internal_error(text.error().message) };
    if (!*text)
        return QueryInput { std::nullopt, i18n::js_internal_error("query cannot be written as JSON") };
    auto parsed = velmora::json::parse_lenient<json::Value>(**text);
    if (parsed.is_discarded())
        return QueryInput { std::nullopt, i18n::js_internal_error("query is not valid JSON") };
    return QueryInput { std::move(parsed), std::nullopt };
}

void settle(script::Deferred& settler, std::expected<void, nyapp::NyAppError> const& outcome)
{
    if (outcome)
        settler.resolve_undefined();
    else
        settler.reject(i18n::host_error_from_nyapp_error(outcome.error()));
}

}

namespace {

script::NativeFunction page_target_member(Kind kind)
{
    return [kind](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        VELMORA_TRY_VOID(require_arguments(call, 1));
        auto object = VELMORA_TRY(require_object(call.ctx, call.arg(0)));
        nyapp::PageTargetOptions options;
        options.page = VELMORA_TRY(optional_string(call.ctx, object, "page", "page"));
        options.path = VELMORA_TRY(optional_string(call.ctx, object, "path", "path"));
        auto query = VELMORA_TRY(read_query(call.ctx, object));
        options.query = std::move(query.value);

        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto app = calling_app(call);
        if (!app) {
            pending.settler->reject(std::move(app).error());
            return pending.promise;
        }
        auto const target_app = *app;
        nyapp::run_in_routing_order(target_app, [app = std::move(*app), options = std::move(options), kind,
                                                    unserialisable = std::move(query.unserialisable), settler = pending.settler] {
            if (unserialisable) {
                // The target's own checks come first; the query's failure only after them.
                if (auto target = nyapp::resolve_page_target(*app, options); !target)
                    settler->reject(i18n::host_error_from_nyapp_error(target.error()));
                else
                    settler->reject(*unserialisable);
                return;
            }
            auto moved = nyapp::navigate_app_to(app, options, kind);
            if (!moved)
                settle(*settler, std::unexpected(std::move(moved).error()));
            else
                settle(*settler, {});
        });
        return pending.promise;
    };
}

}

script::NativeFunction navigate_back()
{
    return [](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        std::optional<std::uint32_t> delta;
        if (!JSValueIsUndefined(call.ctx, call.arg(0))) {
            auto object = VELMORA_TRY(require_object(call.ctx, call.arg(0)));
            delta = VELMORA_TRY(optional_uint32(call.ctx, object, "delta", "delta"));
        }
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto app = calling_app(call);
        if (!app) {
            pending.settler->reject(std::move(app).error());
            return pending.promise;
        }
        auto const target_app = *app;
        nyapp::run_in_routing_order(target_app, [app = std::move(*app), delta = delta.value_or(1), settler = pending.settler] {
            auto shown = nyapp::navigate_app_back(app, delta);
            if (!shown) {
                settle(*settler, std::unexpected(std::move(shown).error()));
                return;
            }
            if (!*shown) {
                settler->resolve_undefined();
                return;
            }
            // The page now in front answers once its web view is ready to be seen.
            (*shown)->wait_webview_ready([settler](std::expected<void, std::string> ready) {
                if (ready)
                    settler->resolve_undefined();
                else
                    settler->reject(i18n::host_error_from_nyapp_error(nyapp::NyAppError::web_view(ready.error())));
            });
        });
        return pending.promise;
    };
}

script::NativeFunction navigate_to() { return page_target_member(Kind::NavigateTo); }
script::NativeFunction redirect_to() { return page_target_member(Kind::RedirectTo); }
script::NativeFunction switch_tab() { return page_target_member(Kind::SwitchTab); }
script::NativeFunction re_launch() { return page_target_member(Kind::ReLaunch); }

}
