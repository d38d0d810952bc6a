// The display language and appearance members: what every mini-app reads and follows, and the
// host-wide preferences behind them, which only the Control app reads, sets and follows.
// Watchers follow the app events the preference services publish; each keeps its own revision
// so that it never reports a value older than one it already reported.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "host_members.h"

#include <velmora/base/try.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/nyapp/package/dev_session.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/surface/appearance.h>
#include <velmora/surface/display_language.h>
#include <velmora/surface/nyapp_error.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <limits>

namespace velmora::logic::host {

namespace {

using authorization::LogicRoute;
using script::ScriptError;
// Most steps below are wrapped in VELMORA_TRY, which yields the value or leaves the enclosing
// function with the error. Inside a nested lambda that means leaving the lambda only, which the
// preference setter relies on.
template<typename T>
using Result = std::expected<T, ScriptError>;

// The error is built as a type error and only its code is replaced, so the script still meets a
// type error but can tell the case by the code.
ScriptError typed(std::string_view code, std::string message)
{
    auto error = ScriptError::type_error(std::move(message));
    error.code = std::string(code);
    return error;
}

// The callable check comes first, so the conversion to an object has nothing to convert and no
// exception to collect, hence the null exception pointer.
Result<JSObjectRef> require_function(JSContextRef ctx, JSValueRef value)
{
    if (!script::is_callable(ctx, value))
        return std::unexpected(typed("E_TYPE", "Not JS Function"));
    return JSValueToObject(ctx, value, nullptr);
}

// Nothing is coerced: the number 5 is refused rather than read as "5". This checks arguments a
// script passed; fields of an event payload go through string_field, which names the field in its
// error.
Result<std::string> require_string(JSContextRef ctx, JSValueRef value)
{
    if (!JSValueIsString(ctx, value))
        return std::unexpected(typed("E_TYPE", "Not JS String"));
    return script::to_string(ctx, value);
}

// Only undefined counts as missing. A field that is present but null gets through here and is left
// to the type check of the calling reader.
Result<JSValueRef> present_field(JSContextRef ctx, JSObjectRef object, std::string_view key)
{
    auto value = VELMORA_TRY(script::get_property(ctx, object, key));
    if (JSValueIsUndefined(ctx, value))
        return std::unexpected(typed("E_MISSING_PROPERTY", fmt::format("Required field '{}' is missing", key)));
    return value;
}

// The watchers order reports by this number, so a payload without a usable revision fails the
// delivery instead of being taken as revision 0.
Result<std::uint64_t> revision_field(JSContextRef ctx, JSObjectRef payload)
{
    auto value = VELMORA_TRY(present_field(ctx, payload, "revision"));
    if (!JSValueIsNumber(ctx, value))
        return std::unexpected(args::conversion_error("revision", "expected an unsigned integer"));
    double number = JSValueToNumber(ctx, value, nullptr);
    // The first test is written as a negation so that NaN, which compares false with everything,
    // is refused along with negatives such as -1. The floor comparison refuses fractions: 1.5
    // differs from its floor of 1.
    if (!(number >= 0) || number != std::floor(number) || number > static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::unexpected(args::conversion_error("revision", "expected an unsigned integer"));
    return static_cast<std::uint64_t>(number);
}

Result<std::string> string_field(JSContextRef ctx, JSObjectRef object, std::string_view key)
{
    auto value = VELMORA_TRY(present_field(ctx, object, key));
    if (!JSValueIsString(ctx, value))
        return std::unexpected(args::conversion_error(key, "expected a string"));
    return script::to_string(ctx, value);
}

// The common form of an event payload and of a value read directly from a service. Since both end
// up here, one comparison in Watcher::take can decide which of the two is newer.
struct Reported {
    std::uint64_t revision = 0;
    std::string text;
};

// Reads one event's revision and value.
using EventReader = Result<Reported> (*)(JSContextRef ctx, JSObjectRef payload);

// The revision is read before the value in this reader and the ones below, so a payload lacking
// both is reported as missing its revision.
Result<Reported> read_effective(JSContextRef ctx, JSObjectRef payload)
{
    auto revision = VELMORA_TRY(revision_field(ctx, payload));
    return Reported { revision, VELMORA_TRY(string_field(ctx, payload, "effective")) };
}

Result<Reported> read_resolved(JSContextRef ctx, JSObjectRef payload)
{
    auto revision = VELMORA_TRY(revision_field(ctx, payload));
    return Reported { revision, VELMORA_TRY(string_field(ctx, payload, "resolved")) };
}

// The language preference sits one level down: a payload of revision 4 with a state whose
// preference is "auto" becomes { 4, "auto" }. The host appearance event has its preference at the
// top level, which is why read_preference exists beside this.
Result<Reported> read_state_preference(JSContextRef ctx, JSObjectRef payload)
{
    auto revision = VELMORA_TRY(revision_field(ctx, payload));
    auto state = VELMORA_TRY(present_field(ctx, payload, "state"));
    // JavaScriptCore does not count null as an object, so a null state is refused here and the
    // conversion below always gets a real one.
    if (!JSValueIsObject(ctx, state))
        return std::unexpected(args::conversion_error("state", "expected an object"));
    return Reported { revision, VELMORA_TRY(string_field(ctx, JSValueToObject(ctx, state, nullptr), "preference")) };
}

Result<Reported> read_preference(JSContextRef ctx, JSObjectRef payload)
{
    auto revision = VELMORA_TRY(revision_field(ctx, payload));
    return Reported { revision, VELMORA_TRY(string_field(ctx, payload, "preference")) };
}

// What a watcher remembers between deliveries.
struct Watcher {
    enum class Mode : unsigned char {
        Value,      // every newer revision is reported
        Preference, // a newer revision is reported only when the preference changed
    };
    // Fixed at registration. It affects only what take does with a report that has already passed
    // the revision check.
    Mode mode;
    // Held through script::Protected because the watcher is shared with the event handler and
    // outlives the call that brought the function in.
    script::Protected callback;
    // Revision of the newest report accepted, whether or not the callback was called for it.
    std::uint64_t revision = 0;
    // Tells "nothing accepted yet" apart from "accepted at revision 0", which the revision alone
    // cannot do.
    bool delivered = false;
    // Used in Preference mode only. Being empty at first, it differs from every text, so the first
    // accepted preference is reported.
    std::optional<std::string> last;

    // Applies a report; whether the callback is to be called with it.
    bool take(Reported const& report, bool initial)
    {
        // The directly read value is accepted even at revision 0, but only if no event got in
        // before it. After an event with revision 5, a reading at 5 or lower is dropped; an event
        // repeating revision 5 is dropped too, as 5 is not below 5.
        bool fresh = (initial && !delivered) || revision < report.revision;
        if (!fresh)
            return false;
        // The revision moves on before the preference is compared. With "auto" at revision 4, an
        // event "auto" at 5 calls nobody, yet a late event at 4 or 5 is now stale.
        revision = report.revision;
        delivered = true;
        if (mode == Mode::Preference) {
            if (last == report.text)
                return false;
            last = report.text;
        }
        return true;
    }

    // Called only after take has returned true; it does no checking of its own.
    void call(JSContextRef ctx, std::string const& text) const
    {
        std::array<JSValueRef, 1> args { script::make_string(ctx, text) };
        // What the callback returns or throws does not concern later deliveries.
        (void)script::call_function(ctx, callback.get(), JSValueMakeUndefined(ctx), args);
    }
};

// The unsubscribe function of one registration; later calls do nothing.
JSObjectRef unsubscriber(script::Context& context, std::string const& event, std::uint64_t token)
{
    auto unsub = nyapp::app_handler_unsub(context, event, token);
    // The flag lives behind a shared pointer because the lambda's call operator is const and
    // copies of the lambda must see the same state. It is set before unsubscribing, so a nested
    // call finds it already set.
    auto done = std::make_shared<bool>(false);
    return script::make_function(script::global_context(context), "unsubscribe", 0,
        [unsub, done](script::CallArgs const& call) -> Result<JSValueRef> {
            if (!*done) {
                *done = true;
                unsub.unsubscribe();
            }
            return JSValueMakeUndefined(call.ctx);
        });
}

// Registers a watcher for `event` before reading the current value, so that no change between
// the two is lost; `current` answers the value now (a revision of 0 when there is none).
template<typename Current>
Result<JSValueRef> watch(script::Context& context, JSObjectRef callback, std::string const& event, EventReader reader,
    Watcher::Mode mode, Current current)
{
    JSContextRef ctx = script::global_context(context);
    // Shared by the event handler, which keeps it for later deliveries, and by this function,
    // which uses it for the first report. Both must go through the same revision, or the callback
    // could hear the same change twice.
    auto watcher = std::make_shared<Watcher>(Watcher { mode, script::Protected(ctx, callback) });
    // The reader is a plain function pointer, so it can be copied into a handler that outlives
    // this call. A malformed payload ends the delivery with an error before the watcher is
    // touched.
    JSObjectRef handler = script::make_function(ctx, "handler", 1, [watcher, reader](script::CallArgs const& call) -> Result<JSValueRef> {
        auto payload = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
        auto report = VELMORA_TRY(reader(call.ctx, payload));
        if (watcher->take(report, false))
            watcher->call(call.ctx, report.text);
        return JSValueMakeUndefined(call.ctx);
    });
    auto token = VELMORA_TRY(nyapp::register_app_handler(context, event, handler));
    // The callable runs during this call and is not stored, which is why callers may pass lambdas
    // that capture their locals by reference.
    auto now = current();
    if (!now) {
        // Without this the script would get an error and no unsubscribe function, while its
        // callback went on receiving events.
        nyapp::unregister_app_handler_token(context, event, token);
        return std::unexpected(std::move(now).error());
    }
    // The callback gets the current value before the script has received its unsubscribe function.
    // If an event has already reported this revision or a newer one, the direct call is skipped.
    if (watcher->take(*now, true))
        watcher->call(ctx, now->text);
    return unsubscriber(context, event, token);
}

// The service is asked for on each call rather than cached. An accessor that is not set and one
// that answers null lead to the same error, so callers can use the result without a null check.
Result<std::shared_ptr<surface::LiveDisplayLanguageService>> language_service(script::Context& context)
{
    auto const* host = VELMORA_TRY(host_services(context));
    auto service = host->display_language ? host->display_language() : nullptr;
    if (!service)
        return std::unexpected(i18n::js_service_unavailable_error("display language service is not available"));
    return service;
}

Result<std::shared_ptr<surface::HostAppearance>> appearance_service(script::Context& context)
{
    auto const* host = VELMORA_TRY(host_services(context));
    auto service = host->host_appearance ? host->host_appearance() : nullptr;
    if (!service)
        return std::unexpected(i18n::js_service_unavailable_error("appearance service is not available"));
    return service;
}

// Takes the context because the answer belongs to the asking app, unlike appearance_service, which
// gives access to the host-wide preference.
Result<AppAppearance> own_appearance(script::Context& context)
{
    auto const* host = VELMORA_TRY(host_services(context));
    if (!host->app_appearance)
        return std::unexpected(i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
    return host->app_appearance(context);
}

// The views point at string literals, so they stay valid after the call. There is no word for
// "auto" here: this is the outcome, not the preference.
std::string_view resolved_word(bool dark) { return dark ? "dark" : "light"; }

// A preference setter: the caller check, then the string, then the change; the outcome settles
// the promise, which is returned in every case but a missing argument.
template<typename Apply>
script::NativeFunction preference_setter(LogicRoute route, Apply apply)
{
    return [route, apply](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        // From here on failures reject the promise. If the promise itself cannot be made, there is
        // nothing to reject and the error is returned directly.
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        // The steps run in a lambda so that an early exit lands in `outcome` instead of leaving
        // the native function. The caller is checked before the text, so a caller without the
        // route learns nothing about its argument.
        auto outcome = [&]() -> Result<void> {
            auto* context = VELMORA_TRY(calling_context(call));
            VELMORA_TRY(authorization::require(*context, route));
            auto text = VELMORA_TRY(require_string(call.ctx, call.arg(0)));
            return apply(*context, text);
        }();
        if (outcome)
            pending.settler->resolve_undefined();
        else
            pending.settler->reject(std::move(outcome).error());
        return pending.promise;
    };
}

// For members that answer directly: a refused caller gets the error as a throw, not as a rejected
// promise. The body runs only after the check, so its own argument errors are seen by admitted
// callers alone.
template<typename Body>
script::NativeFunction guarded(LogicRoute route, Body body)
{
    return [route, body](script::CallArgs const& call) -> Result<JSValueRef> {
        auto* context = VELMORA_TRY(calling_context(call));
        VELMORA_TRY(authorization::require(*context, route));
        return body(call, *context);
    };
}

}

// Answers the language in effect; the preference behind it is a separate field of the service
// state, read by display_language_get_preference. No route is required.
script::NativeFunction display_language_get()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto* context = VELMORA_TRY(calling_context(call));
        auto service = VELMORA_TRY(language_service(*context));
        return script::make_string(call.ctx, service->display_language().as_str());
    };
}

script::NativeFunction display_language_watch()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto* context = VELMORA_TRY(calling_context(call));
        auto callback = VELMORA_TRY(require_function(call.ctx, call.arg(0)));
        auto service = VELMORA_TRY(language_service(*context));
        return watch(*context, callback, "DisplayLanguageChange", read_effective, Watcher::Mode::Value, [&]() -> Result<Reported> {
            // The state is taken once, so the revision and the language belong together. Two
            // separate reads could pair an old revision with a new language.
            auto state = service->display_language_state();
            return Reported { state.revision, state.language.as_str() };
        });
    };
}

script::NativeFunction appearance_get()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto* context = VELMORA_TRY(calling_context(call));
        auto state = VELMORA_TRY(own_appearance(*context));
        return script::make_string(call.ctx, resolved_word(state.dark));
    };
}

script::NativeFunction appearance_watch()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto* context = VELMORA_TRY(calling_context(call));
        auto callback = VELMORA_TRY(require_function(call.ctx, call.arg(0)));
        // The appearance is first read inside watch, after the handler is registered. If the host
        // offers no app appearance, the error surfaces there and watch removes the handler again.
        return watch(*context, callback, "AppearanceChange", read_resolved, Watcher::Mode::Value, [&]() -> Result<Reported> {
            auto state = VELMORA_TRY(own_appearance(*context));
            return Reported { state.revision, std::string(resolved_word(state.dark)) };
        });
    };
}

script::NativeFunction display_language_get_preference()
{
    return guarded(LogicRoute::HostControlDisplayLanguageGetPreference,
        [](script::CallArgs const& call, script::Context& context) -> Result<JSValueRef> {
            auto service = VELMORA_TRY(language_service(context));
            return script::make_string(call.ctx, service->display_language_state().preference.as_str());
        });
}

script::NativeFunction display_language_watch_preference()
{
    return guarded(LogicRoute::HostControlDisplayLanguageWatchPreference,
        [](script::CallArgs const& call, script::Context& context) -> Result<JSValueRef> {
            auto callback = VELMORA_TRY(require_function(call.ctx, call.arg(0)));
            auto service = VELMORA_TRY(language_service(context));
            // The language state can reach a new revision with its preference unchanged;
            // Preference mode keeps such events from the callback.
            return watch(context, callback, "DisplayLanguageStateChange", read_state_preference, Watcher::Mode::Preference,
                [&]() -> Result<Reported> {
                    auto state = service->display_language_state();
                    return Reported { state.revision, state.preference.as_str() };
                });
        });
}

script::NativeFunction display_language_set_preference()
{
    return preference_setter(LogicRoute::HostControlDisplayLanguageSetPreference,
        [](script::Context& context, std::string const& text) -> Result<void> {
            // The text is parsed before the service is looked up, so an invalid preference is
            // reported as such even when no service is available.
            auto preference = surface::DisplayLanguagePreference::parse(text);
            if (!preference)
                return std::unexpected(i18n::js_invalid_parameter_error(preference.error()));
            auto service = VELMORA_TRY(language_service(context));
            if (auto applied = service->set_display_language_preference(*preference); !applied)
                return std::unexpected(i18n::host_error_from_nyapp_error(surface::to_nyapp_error(applied.error())));
            // Nothing is sent to the watchers from here; they learn of the change through the
            // event named at their registration.
            return {};
        });
}

script::NativeFunction appearance_get_preference()
{
    return guarded(LogicRoute::HostControlAppearanceGetPreference,
        [](script::CallArgs const& call, script::Context& context) -> Result<JSValueRef> {
            auto service = VELMORA_TRY(appearance_service(context));
            // Answers the preference as stored, which may be "auto", whereas appearance_get
            // answers only "dark" or "light".
            return script::make_string(call.ctx, app_context::as_str(service->host_appearance_state().preference));
        });
}

script::NativeFunction appearance_watch_preference()
{
    return guarded(LogicRoute::HostControlAppearanceWatchPreference,
        [](script::CallArgs const& call, script::Context& context) -> Result<JSValueRef> {
            auto callback = VELMORA_TRY(require_function(call.ctx, call.arg(0)));
            auto service = VELMORA_TRY(appearance_service(context));
            // No revision is at hand for the preference alone: the first change event with any
            // revision and another preference is reported.
            return watch(context, callback, "HostAppearanceChange", read_preference, Watcher::Mode::Preference,
                [&]() -> Result<Reported> {
                    return Reported { 0, std::string(app_context::as_str(service->host_appearance_state().preference)) };
                });
        });
}

script::NativeFunction appearance_set_preference()
{
    return preference_setter(LogicRoute::HostControlAppearanceSetPreference,
        [](script::Context& context, std::string const& text) -> Result<void> {
            using app_context::AppearancePreference;
            std::optional<AppearancePreference> preference;
            // Matches against the same words the getter answers, so a value that was read can be
            // written back unchanged. The comparison is exact: "Dark" is refused and quoted in the
            // error.
            for (auto candidate : { AppearancePreference::Auto, AppearancePreference::Light, AppearancePreference::Dark })
                if (app_context::as_str(candidate) == text)
                    preference = candidate;
            if (!preference)
                return std::unexpected(i18n::js_invalid_parameter_error(
                    fmt::format("appearance: expected auto, light, or dark; received '{}'", text)));
            auto service = VELMORA_TRY(appearance_service(context));
            if (auto applied = service->set_host_appearance_preference(*preference); !applied)
                return std::unexpected(i18n::host_error_from_nyapp_error(surface::to_nyapp_error(applied.error())));
            return {};
        });
}

script::NativeFunction refused_dev_folder()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        // With no refused folder the script gets null rather than an error, so it must test the
        // answer before reading its fields.
        auto refused = nyapp::refused_dev_folder();
        if (!refused)
            return JSValueMakeNull(call.ctx);
        return script::from_json(call.ctx, json::Value { { "folder", refused->folder }, { "reason", refused->reason } });
    };
}

}
