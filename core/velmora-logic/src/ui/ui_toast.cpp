// Toasts: ny.showToast, ny.hideToast and the dismiss function of a shown toast. The core keeps
// only a generation counter per logic context; the toast itself is a view call to the app's
// current page, whose runtime shows it and answers.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "ui_members.h"

#include <velmora/base/try.h>
#include <velmora/json/value.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/pages/view_call.h>
#include <velmora/nyapp/routes/page_dialog_routes.h>
#include <velmora/script/engine/context.h>

#include <atomic>
#include <cmath>

namespace velmora::logic::ui {

namespace {

using script::ScriptError;
using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;

// The toast generation of one logic context.
struct ToastState final : script::ContextService {
    Counter counter = std::make_shared<std::atomic<std::uint64_t>>(0);
};

Counter toast_counter(script::Context& context)
{
    auto state = context.service<ToastState>();
    if (!state) {
        state = std::make_shared<ToastState>();
        context.set_service(state);
    }
    return state->counter;
}

// One dialog view call on the app's current page, its answer read as null; the failure's text
// goes after `prefix`.
void call_page(std::shared_ptr<nyapp::NyApp> const& app, std::string method, std::optional<std::string> params,
    std::string prefix, std::move_only_function<void(std::optional<ScriptError>)> done)
{
    nyapp::pages::call_current_page_view(app, method, std::move(params),
        [method, prefix = std::move(prefix), done = std::move(done)](std::expected<std::string, nyapp::NyAppError> answer) mutable {
            std::expected<void, nyapp::NyAppError> decoded = answer
                ? nyapp::pages::decode_view_call_result<void>(method, *answer)
                : std::unexpected(std::move(answer).error());
            if (decoded)
                done(std::nullopt);
            else
                done(i18n::js_internal_error(prefix + decoded.error().to_string()));
        });
}

// The hide behind ny.hideToast and an effective dismiss.
void send_hide(std::shared_ptr<nyapp::NyApp> const& app, std::shared_ptr<script::Deferred> const& settler)
{
    if (!is_open(*app)) {
        settler->reject(i18n::js_service_unavailable_error("NyApp is closed; hideToast suppressed"));
        return;
    }
    call_page(app, "ui.hideToast", std::nullopt, "WebView hideToast failed: ", [settler](std::optional<ScriptError> error) {
        if (error)
            settler->reject(std::move(*error));
        else
            settler->resolve_undefined();
    });
}

std::expected<JSValueRef, ScriptError> start_hide(script::CallArgs const& call)
{
    auto pending = VELMORA_TRY(pending_promise(call.ctx));
    auto app = calling_app(call);
    if (!app)
        pending.settler->reject(std::move(app).error());
    else
        send_hide(*app, pending.settler);
    return pending.promise;
}

script::NativeFunction dismiss_function(Counter counter, std::uint64_t generation)
{
    return [counter, generation](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto expected = generation;
        // Only the newest toast's handle acts, and only once: a newer show or an earlier
        // dismiss moved the counter on.
        if (!counter->compare_exchange_strong(expected, generation + 1)) {
            auto pending = VELMORA_TRY(pending_promise(call.ctx));
            pending.settler->resolve_undefined();
            return pending.promise;
        }
        return start_hide(call);
    };
}

script::NativeFunction show_toast_member()
{
    return [](script::CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        auto params = VELMORA_TRY(read_toast_options(call.ctx, call.arg(0)));
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        if (!call.context) {
            pending.settler->reject(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
            return pending.promise;
        }
        auto counter = toast_counter(*call.context);
        auto const old_generation = counter->fetch_add(1);
        auto const generation = old_generation + 1;
        // A failed show gives its generation back, so that the previous toast's dismiss still
        // works.
        auto give_back = [counter, old_generation, generation] {
            auto expected = generation;
            counter->compare_exchange_strong(expected, old_generation);
        };
        auto app = calling_app(call);
        if (!app) {
            give_back();
            pending.settler->reject(std::move(app).error());
            return pending.promise;
        }
        if (!is_open(**app)) {
            give_back();
            pending.settler->reject(i18n::js_service_unavailable_error("NyApp is closed; toast suppressed"));
            return pending.promise;
        }
        // A picture that is no file of the app's is refused here, for what it is: the page's
        // host call that would read it can only answer that the page's call failed.
        if (auto const& image = params["image"]; image.is_string() && !image.get_ref<std::string const&>().empty()) {
            if (auto file = nyapp::toast_image_file(**app, image.get_ref<std::string const&>()); !file) {
                give_back();
                pending.settler->reject(i18n::host_error_from_nyapp_error(file.error()));
                return pending.promise;
            }
        }
        // The answer may come on any thread; the handle is a script object, made on the worker.
        auto inner = VELMORA_TRY(pending_promise(call.ctx));
        auto failure = std::make_shared<std::optional<ScriptError>>();
        call_page(*app, "ui.showToast", params.dump(), "WebView toast failed: ",
            [failure, inner = inner.settler](std::optional<ScriptError> error) {
                *failure = std::move(error);
                inner->resolve_undefined();
            });
        script::await_value(call.ctx, inner.promise,
            [failure, give_back, counter, generation, settler = pending.settler](
                JSContextRef ctx, std::expected<JSValueRef, ScriptError> settled) mutable {
                if (!settled || *failure) {
                    give_back();
                    settler->reject(*failure ? std::move(**failure) : std::move(settled).error());
                    return;
                }
                JSObjectRef handle = JSObjectMake(ctx, nullptr, nullptr);
                JSObjectRef dismiss = script::make_function(ctx, "dismiss", 0, dismiss_function(counter, generation));
                if (auto set = script::set_property(ctx, handle, "dismiss", dismiss); !set) {
                    settler->reject(std::move(set).error());
                    return;
                }
                settler->resolve(handle);
            });
        return pending.promise;
    };
}

}

std::expected<json::Value, ScriptError> read_toast_options(JSContextRef ctx, JSValueRef argument)
{
    auto object = VELMORA_TRY(args::require_object(ctx, argument));
    auto title = VELMORA_TRY(args::required_string(ctx, object, "title", "title"));
    auto icon = VELMORA_TRY(args::optional_string(ctx, object, "icon", "icon"));
    auto image = VELMORA_TRY(args::optional_string(ctx, object, "image", "image"));
    auto duration = VELMORA_TRY(args::optional_number(ctx, object, "durationMs", "duration"));
    auto mask = VELMORA_TRY(args::optional_bool(ctx, object, "mask", "mask"));
    auto position = VELMORA_TRY(args::optional_string(ctx, object, "position", "position"));
    json::Value params = json::Value::object();
    params["title"] = std::move(title);
    params["icon"] = icon.value_or("none");
    params["image"] = image ? json::Value(*image) : json::Value();
    double const ms = duration.value_or(1500);
    // Written as the script would write the number: whole numbers without a fraction.
    if (!std::isfinite(ms))
        params["duration"] = json::Value();
    else if (std::trunc(ms) == ms && std::fabs(ms) < 9007199254740992.0)
        params["duration"] = static_cast<std::int64_t>(ms);
    else
        params["duration"] = ms;
    params["mask"] = mask.value_or(false);
    params["position"] = position.value_or("center");
    return params;
}

script::NativeFunction show_toast() { return show_toast_member(); }

script::NativeFunction hide_toast()
{
    return [](script::CallArgs const& call) { return start_hide(call); };
}

}
