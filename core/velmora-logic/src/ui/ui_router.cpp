// In-app routing for the logic: ny.navigateTo, ny.redirectTo, ny.switchTab, ny.reLaunch and
// ny.navigateBack. Arguments are read at the call; the move of the page stack runs on the host
// executor in the app's routing order, as the pages' own navigation routes do, so the worker
// never waits for the user interface to show a page and the moves keep the order of the calls.
// A page opened with navigateTo is linked to its caller by a pair of message ports: the caller's
// end answers the call, the page's end is its logic object's `opener`, set before it hears onLoad.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "ports/message_port.h"
#include "ui_members.h"

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/json/value.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/routes/page_navigation.h>
#include <velmora/nyapp/routes/routing_order.h>
#include <velmora/nyapp/workers/app_runtime_context.h>
#include <velmora/nyapp/workers/page_work.h>
#include <velmora/script/engine/context.h>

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
        return std::unexpected(args::conversion_error("query", "expected an object"));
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

// The logic object of a page of the calling app, on its worker: "page service was released"
// when the page has none (any more).
std::expected<JSObjectRef, ScriptError> page_logic_object(JSContextRef ctx, std::string const& instance_id)
{
    auto* context = script::context_of(ctx);
    if (!context)
        return std::unexpected(nyapp::page_service_released());
    auto runtime = VELMORA_TRY(nyapp::with_nyapp_ctx(*context));
    auto const& services = *runtime->page_services();
    auto found = services.find(instance_id);
    auto target = found == services.end() ? nullptr : std::dynamic_pointer_cast<nyapp::PageTaskTarget>(found->second);
    if (!target)
        return std::unexpected(nyapp::page_service_released());
    auto object = VELMORA_TRY(target->page_object(ctx));
    if (!JSValueIsObject(ctx, object))
        return std::unexpected(nyapp::page_service_released());
    return JSValueToObject(ctx, object, nullptr);
}

// A page reached by redirectTo, switchTab or reLaunch carries no opener of an earlier
// navigateTo. A page without a logic object has none to lose.
void clear_opener(JSContextRef ctx, std::string const& instance_id)
{
    if (auto object = page_logic_object(ctx, instance_id)) {
        JSStringRef name = JSStringCreateWithUTF8CString("opener");
        JSObjectDeleteProperty(ctx, *object, name, nullptr);
        JSStringRelease(name);
    }
}

// The pending answer of one navigateTo. Whatever ends it before the link is made (the page
// unloaded or withdrawn first, the app's logic gone) rejects the call; once answered, that is
// a no-op.
struct OpenerLink {
    OpenerLink(script::ContextPoster poster, std::shared_ptr<script::Deferred> settler)
        : poster(std::move(poster)), settler(std::move(settler))
    {
    }
    OpenerLink(OpenerLink const&) = delete;
    OpenerLink& operator=(OpenerLink const&) = delete;
    ~OpenerLink()
    {
        settler->reject(i18n::js_internal_error("Failed to ensure target page svc: the page went before its logic object was ready"));
    }
    script::ContextPoster poster;
    std::shared_ptr<script::Deferred> settler;
};

// The answer of a redirectTo, switchTab or reLaunch whose target went before its stale opener
// could be cleared: the move itself was made.
struct StaleOpenerCleared {
    explicit StaleOpenerCleared(std::shared_ptr<script::Deferred> settler) : settler(std::move(settler)) { }
    StaleOpenerCleared(StaleOpenerCleared const&) = delete;
    StaleOpenerCleared& operator=(StaleOpenerCleared const&) = delete;
    ~StaleOpenerCleared() { settler->resolve_undefined(); }
    std::shared_ptr<script::Deferred> settler;
};

// Lets a held onLoad go once the link is made, or once the attempt is dropped unrun.
struct LoadRelease {
    explicit LoadRelease(std::weak_ptr<nyapp::pages::Page> page) : page(std::move(page)) { }
    LoadRelease(LoadRelease const&) = delete;
    LoadRelease& operator=(LoadRelease const&) = delete;
    ~LoadRelease()
    {
        if (auto held = page.lock())
            held->release_load_hold();
    }
    std::weak_ptr<nyapp::pages::Page> page;
};

// On the worker, once the opened page's logic object exists and before its onLoad: the port
// pair, the page's `opener`, the caller's answer.
void link_opener(JSContextRef ctx, OpenerLink& link, std::string const& instance_id)
{
    auto object = page_logic_object(ctx, instance_id);
    if (!object) {
        link.settler->reject(i18n::js_internal_error("Failed to bind page opener: " + object.error().message));
        return;
    }
    auto ports = ports::pair(ctx);
    if (!ports) {
        link.settler->reject(std::move(ports).error());
        return;
    }
    if (auto set = script::set_property(ctx, *object, "opener", ports->second); !set) {
        link.settler->reject(i18n::js_internal_error("Failed to bind page opener: " + set.error().message));
        return;
    }
    link.settler->resolve(ports->first);
}

}

namespace {

script::NativeFunction page_target_member(Kind kind)
{
    return [kind](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        auto object = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
        nyapp::PageTargetOptions options;
        options.page = VELMORA_TRY(args::optional_string(call.ctx, object, "page", "page"));
        options.path = VELMORA_TRY(args::optional_string(call.ctx, object, "path", "path"));
        auto query = VELMORA_TRY(read_query(call.ctx, object));
        options.query = std::move(query.value);

        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto poster = VELMORA_TRY(script::ContextPoster::create(call.ctx));
        auto app = calling_app(call);
        if (!app) {
            pending.settler->reject(std::move(app).error());
            return pending.promise;
        }
        auto const target_app = *app;
        nyapp::run_in_routing_order(target_app, [app = std::move(*app), options = std::move(options), kind, poster,
                                                    unserialisable = std::move(query.unserialisable), settler = pending.settler] {
            if (unserialisable) {
                // The target's own checks come first; the query's failure only after them.
                if (auto target = nyapp::resolve_page_target(*app, options); !target)
                    settler->reject(i18n::host_error_from_nyapp_error(target.error()));
                else
                    settler->reject(*unserialisable);
                return;
            }
            if (kind == Kind::NavigateTo) {
                // The page's onLoad waits for the link; the link waits for the page's logic object.
                auto link = std::make_shared<OpenerLink>(poster, settler);
                auto moved = nyapp::navigate_app_to(app, options, kind, [link](nyapp::pages::LoadOutcome const& due) {
                    if (!due) {
                        link->poster.post([link, reason = due.error()](JSContextRef) {
                            link->settler->reject(i18n::plain_error(i18n::E_INTERNAL, reason));
                        });
                        return;
                    }
                    auto const& page = *due;
                    auto release = std::make_shared<LoadRelease>(page);
                    link->poster.post([link, release, id = page->instance_id()](JSContextRef ctx) mutable {
                        link_opener(ctx, *link, id);
                        release.reset();
                    });
                });
                if (!moved)
                    settle(*settler, std::unexpected(std::move(moved).error()));
                return;
            }
            // The target's events wait until its stale opener is gone, on the worker, so not
            // even its onLoad or onShow sees one; the call is answered then, or once the page
            // went before that.
            auto answer = std::make_shared<StaleOpenerCleared>(settler);
            auto moved = nyapp::navigate_app_to(app, options, kind, [answer, poster](nyapp::pages::LoadOutcome const& due) {
                if (!due) {
                    poster.post([answer, reason = due.error()](JSContextRef) {
                        answer->settler->reject(i18n::plain_error(i18n::E_INTERNAL, reason));
                    });
                    return;
                }
                auto const& page = *due;
                auto release = std::make_shared<LoadRelease>(page);
                poster.post([answer, release, id = page->instance_id()](JSContextRef ctx) mutable {
                    clear_opener(ctx, id);
                    release.reset();
                    answer->settler->resolve_undefined();
                });
            });
            if (!moved)
                settle(*settler, std::unexpected(std::move(moved).error()));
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
            auto object = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
            delta = VELMORA_TRY(args::optional_uint32(call.ctx, object, "delta", "delta"));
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
                    settler->reject(i18n::js_internal_error(ready.error()));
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
