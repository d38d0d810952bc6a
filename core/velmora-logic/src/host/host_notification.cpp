// Local notifications of `ny.host.notification` and the badge of `ny.host.setBadge`. A
// notification's target is kept as a navigation intent under an activation token that the
// desktop notification carries; a tap hands the token back and the intent store opens the
// target. A guest mini-app reaches only its own notifications (its ids pass through its
// attention scope), may open only itself, and keeps at most 32 of them live.

#include "call/arguments.h"
#include "host_members.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/try.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/base/text/strings.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>

#include <velmora/app_context/app_config.h>
#include <velmora/json/lenient.h>
#include <velmora/nyapp/bridge/host_calls.h>
#include <velmora/platform/error.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/service/navigation.h>
#include <velmora/service/navigation_intent_store.h>
#include <velmora/service/navigation_service.h>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <set>

namespace velmora::logic::host {

namespace {

using authorization::AttentionScope;
using authorization::LogicRoute;
using script::ScriptError;
using service::navigation::NavigationError;
using service::navigation::NavigationTarget;
template<typename T>
using Result = std::expected<T, ScriptError>;

constexpr std::string_view SHOW = "ny.host.notification.show";
// Counted in characters, not bytes: an id of 64 three-byte characters takes 192 bytes and still
// passes.
constexpr std::size_t ID_LIMIT = 64;

// Gives failures from the desktop side the host's platform error form, so script can tell them
// from bad arguments.
ScriptError platform_failure(std::string text)
{
    return i18n::host_error_from_platform_error(platform::PlatformError::platform(std::move(text)));
}

// The user interface's answers, with the reason it gives for a failure.
std::string failure_text(platform::UiCallbacks& ui, std::string_view fallback)
{
    // Read this straight after the call that failed, before another call on the same callbacks can
    // replace the text.
    auto text = ui.notification_last_error();
    return text.empty() ? std::string(fallback) : text;
}

// An empty word is the sign of failure. A word that is not empty is passed on unjudged; the
// callers here compare it with "default" (not yet decided) and "granted".
std::expected<std::string, ScriptError> permission_word(platform::UiCallbacks& ui)
{
    auto word = ui.notification_permission();
    if (word.empty())
        return std::unexpected(platform_failure(failure_text(ui, "notification request failed")));
    return word;
}

using Caller = AttentionCaller;

Result<Caller> admit(script::CallArgs const& call, LogicRoute route) { return attention_caller(call, route); }

// ---- The guest prompt: one permission prompt per session of a guest mini-app.

using PromptKey = std::pair<std::string, std::uint64_t>;

// Holds one entry for each app session that has used up its prompt. Jobs on the blocking pool can
// reach it at the same time, so the keys are touched only with the mutex held.
struct Prompted {
    std::mutex mutex;
    std::set<PromptKey> keys;
};

Prompted& prompted()
{
    // A function-local static is built once, on first use, even when several threads arrive
    // together, and lasts as long as the process. What is claimed here is therefore forgotten when
    // the host restarts.
    static Prompted set;
    return set;
}

// Records that this session has used its prompt, or refuses. The open check comes first, so a call
// made while the app is closed does not spend the claim. For app "calc" in session 7 the first
// call passes and the second is denied; session 8 is a different key and may ask again.
Result<void> claim_prompt(Caller const& caller, std::string_view api)
{
    auto const& app_id = caller.info->app_id;
    if (!caller.host->app_open || !caller.host->app_open(app_id))
        return std::unexpected(i18n::host_error_from_business_code_with_detail(i18n::CODE_PERMISSION_DENIED,
            fmt::format("{}: a guest nyapp may ask for notification permission only while it is open", api)));
    std::lock_guard lock(prompted().mutex);
    // The insert is test and claim in one: second is false when the key was there already.
    // Splitting it into a lookup and a later insert without the lock would let two jobs both pass.
    if (!prompted().keys.insert({ app_id, caller.info->session_id }).second)
        return std::unexpected(i18n::host_error_from_business_code_with_detail(i18n::CODE_PERMISSION_DENIED,
            fmt::format("{}: this nyapp already asked for notification permission in this launch", api)));
    return {};
}

// Gives a claim back so that the session may prompt again. notification_show uses it when the
// desktop suppressed the notification; erasing a key that is not there does nothing.
void release_prompt(PromptKey const& key)
{
    std::lock_guard lock(prompted().mutex);
    prompted().keys.erase(key);
}

// ---- Options of show.

struct ShowRequest {
    // The mini-app's own id, as script knows it. The id used towards the desktop and the intent
    // store is derived from it through the attention scope.
    std::string id;
    std::string title;
    std::string body;
    // Milliseconds since the Unix epoch, whether script gave a time or a delay; none means no
    // schedule was given.
    std::optional<std::uint64_t> deliver_at;
    bool silent = false;
    // Still raw JSON as script passed it. resolve_target turns it into a navigation target and
    // fills in the default when it is absent.
    std::optional<json::Value> target;
};

// Puts the API name in front of the detail, as in "ny.host.notification.show title is required".
ScriptError invalid(std::string_view detail)
{
    return i18n::js_invalid_parameter_error(fmt::format("{} {}", SHOW, detail));
}

// Casting a double that does not fit the integer type is undefined behaviour, so large values,
// infinity included, are capped first. The literal is rounded to 2^64 as a double, the first value
// that does not fit. Fractions are cut off: 1500.9 gives 1500. Callers must have ruled out
// negative values and NaN.
std::uint64_t saturating_ms(double value)
{
    if (value >= 18446744073709551615.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// Uses the wall clock, because the result is compared with and added to epoch times. A clock set
// before 1970 gives 0, not a huge unsigned number.
std::uint64_t now_ms()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The key is the property name in script, the field is the name used in the error text, which is
// nested inside an error about "schedule". An absent property gives none. NaN counts as a number
// here and is turned away later, in read_show.
Result<std::optional<double>> schedule_number(JSContextRef ctx, JSObjectRef schedule, std::string_view key, std::string_view field)
{
    auto value = VELMORA_TRY(script::get_given_property(ctx, schedule, key));
    if (!value)
        return std::nullopt;
    if (!JSValueIsNumber(ctx, *value))
        return std::unexpected(args::conversion_error("schedule", args::conversion_error(field, "expected a number").message));
    return JSValueToNumber(ctx, *value, nullptr);
}

// Runs on the worker and leaves nothing in the result that is tied to the JS context, so the
// request can move to the pool. All properties are read and type-checked before the rules on their
// content are applied: a wrongly typed silent is reported ahead of a missing title.
Result<ShowRequest> read_show(JSContextRef ctx, JSValueRef argument)
{
    auto options = VELMORA_TRY(args::require_object(ctx, argument));
    auto id = VELMORA_TRY(args::optional_string(ctx, options, "id", "id"));
    auto title = VELMORA_TRY(args::optional_string(ctx, options, "title", "title"));
    auto body = VELMORA_TRY(args::optional_string(ctx, options, "body", "body"));
    auto target_value = VELMORA_TRY(script::get_given_property(ctx, options, "target"));
    if (target_value && !JSValueIsObject(ctx, *target_value))
        return std::unexpected(args::conversion_error("target", "expected an object"));
    auto applink = VELMORA_TRY(args::optional_string(ctx, options, "applink", "applink"));
    auto schedule_value = VELMORA_TRY(script::get_given_property(ctx, options, "schedule"));
    std::optional<double> at, delay;
    if (schedule_value) {
        if (!JSValueIsObject(ctx, *schedule_value))
            return std::unexpected(args::conversion_error("schedule", "expected an object"));
        auto schedule = JSValueToObject(ctx, *schedule_value, nullptr);
        at = VELMORA_TRY(schedule_number(ctx, schedule, "at", "at"));
        delay = VELMORA_TRY(schedule_number(ctx, schedule, "delayMs", "delay_ms"));
    }
    auto silent = VELMORA_TRY(args::optional_bool(ctx, options, "silent", "silent"));

    // This option is read only so that it can be refused with a hint at its replacement, instead
    // of being ignored without a word.
    if (applink)
        return std::unexpected(invalid("no longer takes applink; pass target: { kind: 'page', page } or { kind: 'appLink', url }"));
    if (!title || title->empty())
        return std::unexpected(invalid("title is required"));
    ShowRequest request;
    request.title = std::move(*title);
    if (id) {
        // An empty id is refused, not replaced by a generated one; generation is for callers that
        // leave the id out.
        if (id->empty() || base::utf8_character_count(*id) > ID_LIMIT)
            return std::unexpected(invalid("id must be 1\u201364 characters"));
        request.id = std::move(*id);
    } else {
        // The generated id goes back to script in the answer of show, which is how the caller can
        // cancel the notification later.
        request.id = base::random_uuid_v4();
    }
    if (target_value) {
        // The target passes through JSON text to become a value free of the JS context.
        // Stringifying can fail, as with a cyclic object, or yield no text at all, as with a
        // function; both are refused, with different details.
        auto text = script::json_stringify(ctx, *target_value);
        if (!text || !*text)
            return std::unexpected(invalid(fmt::format("target must be a plain object: {}", text ? "not serialisable" : text.error().message)));
        auto parsed = velmora::json::parse_lenient<json::Value>(**text);
        if (parsed.is_discarded())
            return std::unexpected(invalid("target: not valid JSON"));
        request.target = std::move(parsed);
    }
    if (at && delay)
        return std::unexpected(invalid("schedule takes at or delayMs, not both"));
    if (at) {
        // Written as a negated comparison so that NaN is refused too: NaN < 0 is false and would
        // let it through.
        if (!(*at >= 0))
            return std::unexpected(invalid("schedule.at must be >= 0"));
        request.deliver_at = saturating_ms(*at);
    } else if (delay) {
        if (!(*delay >= 0))
            return std::unexpected(invalid("schedule.delayMs must be >= 0"));
        auto wait = saturating_ms(*delay);
        auto now = now_ms();
        // The sum is capped at the largest value instead of wrapping round to a time in the past.
        // The test subtracts, as adding first could itself overflow. A delay of 5000 at
        // 1700000000000 gives 1700000005000.
        request.deliver_at = wait > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max() : now + wait;
    }
    // A missing body is sent as empty text, and a notification is not silent unless script asks
    // for it.
    request.body = body.value_or("");
    request.silent = silent.value_or(false);
    return request;
}

// ---- Targets.

ScriptError navigation_error(NavigationError const& error)
{
    // An invalid target is the caller's mistake and is reported as a bad parameter of show; other
    // navigation errors count as internal.
    if (error.kind() == NavigationError::Kind::Invalid)
        return invalid(error.message());
    return i18n::plain_error(i18n::E_INTERNAL, error.message());
}

Result<NavigationTarget> parse_target(json::Value const& value)
{
    auto parsed = NavigationTarget::from_json(value);
    if (!parsed)
        return std::unexpected(invalid(parsed.error().message()));
    return std::move(*parsed);
}

// Decides what a tap may open. A scope without an owner may use whatever NavigationTarget accepts
// and defaults to "activate". A scope with an owner defaults to "app", and its target is tied to
// that owner: "calc" passing { kind: 'app' } ends up with appId "calc".
Result<NavigationTarget> resolve_target(AttentionScope const& scope, std::optional<json::Value> target)
{
    auto const& owner = scope.owner();
    if (!owner)
        return parse_target(target ? *target : json::Value { { "kind", "activate" } });
    json::Value value = target ? std::move(*target) : json::Value { { "kind", "app" } };
    // Checked before the lookups below, since writing appId into an array or a string would throw.
    if (!value.is_object())
        return std::unexpected(invalid("target must be an object"));
    auto kind = value.find("kind");
    // A kind that is missing, is not a string or is not named below is left to parse_target, which
    // reports it as a parameter error if it does not parse.
    if (kind != value.end() && kind->is_string()) {
        auto const& word = kind->get_ref<std::string const&>();
        if (word == "app") {
            auto app_id = value.find("appId");
            if (app_id == value.end() || app_id->is_null()) {
                // The owner is written in even when appId was left out or null, so the stored
                // target names its app outright.
                value["appId"] = *owner;
            } else if (!app_id->is_string()) {
                return std::unexpected(invalid("target.appId must be a string"));
            } else if (app_id->get_ref<std::string const&>() != *owner) {
                return std::unexpected(i18n::host_error_from_business_code_with_detail(i18n::CODE_PERMISSION_DENIED,
                    fmt::format("{} target appId '{}' is another nyapp; only the Control app may open other nyapps, so a "
                                "guest omits appId or names itself",
                        SHOW, app_id->get_ref<std::string const&>())));
            }
        } else if (word == "activate" || word == "page" || word == "route" || word == "appLink") {
            // These kinds get a permission error that names the one allowed form, so the author of
            // a guest app does not go looking for a typing mistake.
            return std::unexpected(i18n::host_error_from_business_code_with_detail(i18n::CODE_PERMISSION_DENIED,
                fmt::format("{} target {{ kind: '{}' }} is only available in the Control app; a guest nyapp's notification "
                            "opens only itself: {{ kind: 'app' }}",
                    SHOW, word)));
        }
    }
    return parse_target(value);
}

// ---- The platform's answer to a show.

Result<std::string> platform_show(platform::UiCallbacks& ui, std::string const& platform_id, ShowRequest const& request,
    std::string const& token)
{
    // Delivery times past the signed range are as good as never: the latest time the field holds.
    std::int64_t at = !request.deliver_at ? -1
        : *request.deliver_at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
        ? std::numeric_limits<std::int64_t>::max()
        : static_cast<std::int64_t>(*request.deliver_at);
    // An unscheduled notification is passed with the time -1; a given time is never negative, so
    // the two cannot be confused.
    auto word = ui.notification_show(platform_id, request.title, request.body, token, at, request.silent);
    if (word.empty())
        return std::unexpected(platform_failure(failure_text(ui, "notification request failed")));
    // notification_show keeps the intent for any word but "suppressed", so an unknown word must
    // become an error here and not slip through as a success.
    if (word != "posted" && word != "scheduled" && word != "suppressed")
        return std::unexpected(platform_failure(fmt::format("unexpected show status: {}", word)));
    return word;
}

}

script::NativeFunction notification_get_permission()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto caller = admit(call, LogicRoute::HostNotificationGetPermission);
        if (!caller)
            return rejected_promise(call.ctx, std::move(caller).error());
        // The accessor is copied and called inside the job, so the permission question, which may
        // block, stays off the worker.
        return on_blocking_pool(call.ctx, "notification", [ui = caller->host->ui]() -> Result<std::optional<json::Value>> {
            return json::Value(VELMORA_TRY(permission_word(ui())));
        });
    };
}

script::NativeFunction notification_request_permission()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto caller = admit(call, LogicRoute::HostNotificationRequestPermission);
        if (!caller)
            return rejected_promise(call.ctx, std::move(caller).error());
        // The whole caller moves into the job, because the scope and the session that the claim
        // needs are used only there.
        return on_blocking_pool(call.ctx, "notification", [caller = std::move(*caller)]() -> Result<std::optional<json::Value>> {
            auto& ui = caller.host->ui();
            // A guest whose permission is already decided gets the present word back and spends no
            // claim. Only "default" leads to the claim and then the prompt. A caller without an
            // owner goes straight to the desktop and is not limited to one prompt.
            if (caller.scope.owner()) {
                auto word = VELMORA_TRY(permission_word(ui));
                if (word != "default")
                    return json::Value(word);
                VELMORA_TRY_VOID(claim_prompt(caller, "ny.host.notification.requestPermission"));
            }
            auto word = ui.notification_request_permission();
            if (word.empty())
                return std::unexpected(platform_failure(failure_text(ui, "notification request failed")));
            return json::Value(word);
        });
    };
}

// Arguments, permission and target are settled on the worker; the job on the pool then stores the
// intent, shows the notification, and keeps or drops the intent according to the answer.
script::NativeFunction notification_show()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        // The steps are gathered in a lambda so that a failure in any of them leaves by one way,
        // the rejected promise below. Only a missing argument throws from the call itself.
        auto prepared = [&]() -> Result<std::tuple<Caller, ShowRequest, NavigationTarget>> {
            auto caller = VELMORA_TRY(admit(call, LogicRoute::HostNotificationShow));
            auto request = VELMORA_TRY(read_show(call.ctx, call.arg(0)));
            auto target = VELMORA_TRY(resolve_target(caller.scope, request.target));
            // The extra check is optional for a host. It runs before anything is stored, so a
            // refused target leaves nothing to undo.
            if (caller.host->validate_target)
                if (auto checked = caller.host->validate_target(target); !checked)
                    return std::unexpected(navigation_error(checked.error()));
            return std::tuple { std::move(caller), std::move(request), std::move(target) };
        }();
        if (!prepared)
            return rejected_promise(call.ctx, std::move(prepared).error());
        auto& [caller, request, target] = *prepared;
        return on_blocking_pool(call.ctx, "notification",
            [caller = std::move(caller), request = std::move(request), target = std::move(target)]() -> Result<std::optional<json::Value>> {
                auto& ui = caller.host->ui();
                // Set only when this very call made the claim, so a suppressed show cannot give
                // back a claim that belongs to an earlier call.
                std::optional<PromptKey> claimed;
                if (caller.scope.owner()) {
                    auto word = VELMORA_TRY(permission_word(ui));
                    // Showing while the permission is undecided counts as the session's one
                    // prompt, shared with requestPermission. A second show in that state is denied
                    // here, before an intent is created.
                    if (word == "default") {
                        VELMORA_TRY_VOID(claim_prompt(caller, SHOW));
                        claimed = PromptKey { caller.info->app_id, caller.info->session_id };
                    }
                }
                auto platform_id = caller.scope.platform_id(request.id);
                auto store = caller.host->intents();
                // The intent has to exist before the desktop is called, because the notification
                // carries its token. It stays pending until the answer is known, and from here on
                // each way out must either commit it or roll it back.
                auto token = store->create_pending(platform_id, caller.scope.owner(), target.to_json());
                if (!token)
                    return std::unexpected(navigation_error(token.error()));
                auto status = [&]() -> Result<std::string> {
                    // An exception would skip the rollback below, so the intent is dropped here
                    // first. Rethrowing leaves it to on_blocking_pool to reject the promise.
                    try {
                        return platform_show(ui, platform_id, request, *token);
                    } catch (...) {
                        store->rollback(*token);
                        throw;
                    }
                }();
                if (!status) {
                    store->rollback(*token);
                    return std::unexpected(std::move(status).error());
                }
                // Suppressed means that nothing was shown: no tap can come, so the intent goes,
                // and a claim made by this call is returned. The promise still resolves, and
                // script learns of it from the status.
                if (*status == "suppressed") {
                    store->rollback(*token);
                    if (claimed)
                        release_prompt(*claimed);
                } else {
                    // Reached for "posted" and "scheduled" alike; a scheduled notification needs
                    // its intent when it appears later.
                    store->commit(*token);
                }
                // Script gets its own id back, not the scoped one, and passes that same id to
                // cancel.
                return json::Value { { "id", request.id }, { "status", *status } };
            });
    };
}

script::NativeFunction notification_cancel()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto caller = admit(call, LogicRoute::HostNotificationCancel);
        if (!caller)
            return rejected_promise(call.ctx, std::move(caller).error());
        auto id = script::to_string(call.ctx, call.arg(0));
        if (!id)
            return rejected_promise(call.ctx, std::move(id).error());
        if (id->empty())
            return rejected_promise(call.ctx, i18n::js_invalid_parameter_error("ny.host.notification.cancel id must not be empty"));
        // The same mapping as in notification_show; without it the id would match neither the
        // stored intent nor the desktop's notification.
        auto platform_id = caller->scope.platform_id(*id);
        // The intent goes first: a tap on a notification the desktop still shows opens nothing.
        caller->host->intents()->invalidate(platform_id);
        return on_blocking_pool(call.ctx, "notification", [ui = caller->host->ui, platform_id]() -> Result<std::optional<json::Value>> {
            auto& callbacks = ui();
            // The intent is already gone at this point, so a failure here rejects the promise but
            // does not bring the target back.
            if (!callbacks.notification_cancel(platform_id))
                return std::unexpected(platform_failure(callbacks.notification_last_error()));
            return std::nullopt;
        });
    };
}

// Takes one of two ways: a caller without an owner clears everything in a single desktop call,
// while a guest has its own notifications picked out of the store and cancelled one by one.
script::NativeFunction notification_cancel_all()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto caller = admit(call, LogicRoute::HostNotificationCancelAll);
        if (!caller)
            return rejected_promise(call.ctx, std::move(caller).error());
        auto store = caller->host->intents();
        auto const& owner = caller->scope.owner();
        if (!owner) {
            store->invalidate_all(std::nullopt);
            return on_blocking_pool(call.ctx, "notification", [ui = caller->host->ui]() -> Result<std::optional<json::Value>> {
                auto& callbacks = ui();
                if (!callbacks.notification_cancel_all())
                    return std::unexpected(platform_failure(callbacks.notification_last_error()));
                return std::nullopt;
            });
        }
        store->load();
        // The ids are collected first and invalidated in a second loop, so the records are not
        // changed while they are being walked. They are platform ids already and must not go
        // through the scope again.
        std::vector<std::string> ids;
        for (auto const& record : store->records())
            if (record.owner == owner)
                ids.push_back(record.id);
        for (auto const& id : ids)
            store->invalidate(id);
        return on_blocking_pool(call.ctx, "notification", [ui = caller->host->ui, ids]() -> Result<std::optional<json::Value>> {
            auto& callbacks = ui();
            // Stops at the first failure and rejects with its reason. The intents of all collected
            // ids were invalidated beforehand. With no ids the loop does nothing and the promise
            // resolves undefined.
            for (auto const& id : ids)
                if (!callbacks.notification_cancel(id))
                    return std::unexpected(platform_failure(callbacks.notification_last_error()));
            return std::nullopt;
        });
    };
}

script::NativeFunction set_badge()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        std::optional<JSObjectRef> options;
        // An explicit undefined counts as no options. This and the argument count are checked
        // before the promise stage, so errors here are thrown.
        if (call.args.size() > 1 && !JSValueIsUndefined(call.ctx, call.arg(1)))
            options = VELMORA_TRY(args::require_object(call.ctx, call.arg(1)));
        auto caller = admit(call, LogicRoute::HostSetBadge);
        if (!caller)
            return rejected_promise(call.ctx, std::move(caller).error());
        std::string surface = "auto";
        if (options) {
            // The created string is owned by this code and must be released, which happens right
            // after the lookup so that no later return can leak it.
            JSStringRef key = JSStringCreateWithUTF8CString("surface");
            bool has = JSObjectHasProperty(call.ctx, *options, key);
            JSStringRelease(key);
            if (has) {
                auto value = script::get_property(call.ctx, *options, "surface");
                auto text = value ? script::to_string(call.ctx, *value) : std::unexpected(value.error());
                // A surface that cannot be read or converted leaves "auto" in place; one that
                // converts to another word is refused below.
                if (text)
                    surface = *text;
            }
        }
        if (surface != "auto" && surface != "appIcon" && surface != "tray")
            return rejected_promise(call.ctx, i18n::plain_error(i18n::E_INVALID_ARG,
                fmt::format("ny.host.setBadge surface must be auto, appIcon, or tray (received {})", json::Value(surface).dump())));
        JSValueRef value = call.arg(0);
        std::string text;
        // The number 5 becomes "5". Undefined and null skip both branches and leave the text
        // empty, and that empty text is what the badge setters receive. Other types are refused by
        // name, since converting an object would give a meaningless badge.
        if (JSValueIsString(call.ctx, value) || JSValueIsNumber(call.ctx, value)) {
            auto converted = script::to_string(call.ctx, value);
            if (!converted)
                return rejected_promise(call.ctx, std::move(converted).error());
            text = std::move(*converted);
        } else if (!JSValueIsUndefined(call.ctx, value) && !JSValueIsNull(call.ctx, value)) {
            std::string_view type = JSValueIsBoolean(call.ctx, value) ? "boolean"
                : JSValueIsSymbol(call.ctx, value)                    ? "symbol"
                                                                      : "object";
            return rejected_promise(call.ctx, i18n::plain_error(i18n::E_INVALID_ARG,
                fmt::format("ny.host.setBadge value must be a string, a number, or null (received {})", type)));
        }
        auto const* config = caller->info->host_facts.app_config ? caller->info->host_facts.app_config() : nullptr;
        // Each link may be missing: no configuration or no capabilities counts as no
        // notifications, and the permission test in the job is then skipped.
        bool notifications = config && config->capabilities && config->capabilities->notifications;
        return on_blocking_pool(call.ctx, "ny.host.setBadge",
            [ui = caller->host->ui, surface, text, notifications]() -> Result<std::optional<json::Value>> {
                auto& callbacks = ui();
                bool applied = false;
                // The two tests are separate, not either-or: "auto" passes both and sets both
                // badges, "appIcon" passes the first only, "tray" the second only.
                if (surface != "tray") {
                    applied = callbacks.set_app_badge(text);
                    // A desktop that shows no notifications shows no badge either.
                    if (applied && notifications)
                        applied = VELMORA_TRY(permission_word(callbacks)) == "granted";
                }
                // The setter stands to the left of the || on purpose: the other way round, a badge
                // already applied to the app icon would short-circuit and the tray would not be
                // set.
                if (surface != "appIcon")
                    applied = callbacks.set_tray_badge(text) || applied;
                // True when at least one chosen surface took the badge. A badge that none of them
                // took resolves false and does not reject.
                return json::Value(applied);
            });
    };
}

}
