// In-app desktop banners of `ny.host.banner`. The banner queue, its panel and its display times
// are the platform's; this side reads the script's options, names the guest that asked, keeps
// the requests of every mini-app in the order their calls passed validation, and turns the
// banner's end into the script's result. A guest reaches only its own banners: their ids pass
// through its attention scope.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "host_members.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/call/user_activation.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/banners.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace velmora::logic::host {

namespace banner_call_order {

namespace {

// A ticket line shared by show and dismiss. `next` is the number the next caller gets, and
// `serving` is the highest ticket that may go now. The mutex guards both counters, and `turn`
// signals a change of `serving`.
struct Order {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::uint64_t serving = 0;
    std::condition_variable turn;
};

Order& order()
{
    static Order shared;
    return shared;
}

// How long a request waits for the ones before it; past that it goes ahead out of order.
constexpr auto TURN_WAIT = std::chrono::seconds(2);

}

// Must be called on the calling thread, before the work goes to the pool. Pool threads may start
// in another order, and the ticket is what preserves the order of the calls.
std::uint64_t take()
{
    std::lock_guard lock(order().mutex);
    return order().next++;
}

// Blocks until `serving` reaches the ticket or the wait runs out. With `serving` at 4, ticket 4
// goes at once, while ticket 6 waits until 5 is released. It reports no difference between the two
// endings, so a caller goes ahead either way.
void wait_turn(std::uint64_t ticket)
{
    auto& shared = order();
    std::unique_lock lock(shared.mutex);
    auto const start = std::chrono::steady_clock::now();
    while (shared.serving < ticket) {
        // The time left is worked out again on each pass, so wake-ups meant for other tickets
        // cannot stretch the total wait.
        auto const remaining = TURN_WAIT - (std::chrono::steady_clock::now() - start);
        if (remaining <= std::chrono::steady_clock::duration::zero())
            break;
        shared.turn.wait_for(lock, remaining);
    }
}

// Passes the turn on when the scope ends, including when an exception leaves it, so a failing
// request does not hold up those behind it.
Release::~Release()
{
    auto& shared = order();
    {
        std::lock_guard lock(shared.mutex);
        // Late requests can finish out of order, and the maximum keeps `serving` from going back.
        // If ticket 3 gave up waiting and finished first, `serving` is 4; when ticket 2 ends later
        // it offers 3, and 4 stays.
        shared.serving = std::max(shared.serving, m_ticket + 1);
    }
    // Wakes every waiter, because a single wake-up could reach a thread whose turn has not come
    // and leave the right one asleep.
    shared.turn.notify_all();
}

}

namespace {

using authorization::AttentionScope;
using authorization::LogicRoute;
using platform::DesktopBannerActionStyle;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

constexpr std::size_t ID_LIMIT = 64;

ScriptError invalid(std::string_view detail) { return i18n::js_invalid_parameter_error(detail); }

struct RawAction {
    std::optional<std::string> id, label, style;
};

// The options as read, before any rule is applied. The optionals keep a missing field apart from
// an empty one, which validate treats differently for `id`: missing gets a generated one, empty is
// refused.
struct RawOptions {
    std::optional<std::string> id, title, body, background;
    std::optional<std::vector<RawAction>> actions;
    std::optional<double> timeout_ms;
};

// A failure inside an action becomes the reason of the `actions` field's failure.
Result<RawAction> read_action(JSContextRef ctx, JSValueRef value)
{
    auto object = VELMORA_TRY(args::require_object(ctx, value));
    RawAction action;
    action.id = VELMORA_TRY(args::optional_string(ctx, object, "id", "id"));
    action.label = VELMORA_TRY(args::optional_string(ctx, object, "label", "label"));
    action.style = VELMORA_TRY(args::optional_string(ctx, object, "style", "style"));
    return action;
}

Result<std::optional<std::vector<RawAction>>> read_actions(JSContextRef ctx, JSObjectRef options)
{
    auto value = VELMORA_TRY(script::get_property(ctx, options, "actions"));
    // Undefined and null both mean no actions. Any other value has to pass as an array.
    if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value))
        return std::nullopt;
    // The reading sits in a lambda so that each failure in it, from the array check to a field of
    // one action, comes out at one place and is reported under `actions`.
    auto read = [&]() -> Result<std::vector<RawAction>> {
        auto array = VELMORA_TRY(args::require_array(ctx, value));
        auto const length = VELMORA_TRY(args::array_length(ctx, array));
        std::vector<RawAction> actions;
        for (std::uint32_t index = 0; index < length; ++index) {
            auto element = JSObjectGetPropertyAtIndex(ctx, array, index, nullptr);
            actions.push_back(VELMORA_TRY(read_action(ctx, element)));
        }
        return actions;
    };
    auto actions = read();
    if (!actions)
        return std::unexpected(args::conversion_error("actions", actions.error().message));
    return std::move(*actions);
}

// Reading a property can run script getters, so all fields are copied into native values here, on
// the calling thread. The first failure stops the reading, and the later fields are not touched.
Result<RawOptions> read_options(JSContextRef ctx, JSValueRef argument)
{
    auto options = VELMORA_TRY(args::require_object(ctx, argument));
    RawOptions raw;
    raw.id = VELMORA_TRY(args::optional_string(ctx, options, "id", "id"));
    raw.title = VELMORA_TRY(args::optional_string(ctx, options, "title", "title"));
    raw.body = VELMORA_TRY(args::optional_string(ctx, options, "body", "body"));
    raw.actions = VELMORA_TRY(read_actions(ctx, options));
    raw.timeout_ms = VELMORA_TRY(args::optional_number(ctx, options, "timeoutMs", "timeout_ms"));
    raw.background = VELMORA_TRY(args::optional_string(ctx, options, "background", "background"));
    return raw;
}

Result<DesktopBannerActionStyle> action_style(std::optional<std::string> const& style)
{
    // The names are matched exactly, so "Primary" is refused. A missing style is the default one.
    if (!style || *style == "default")
        return DesktopBannerActionStyle::Default;
    if (*style == "primary")
        return DesktopBannerActionStyle::Primary;
    if (*style == "destructive")
        return DesktopBannerActionStyle::Destructive;
    return std::unexpected(invalid(fmt::format("banner action style must be default, primary, or destructive (got {})", *style)));
}

// The validated request with the script's own id.
Result<platform::DesktopBannerShow> validate(RawOptions raw)
{
    platform::DesktopBannerShow show;
    if (!raw.title || raw.title->empty())
        return std::unexpected(invalid("ny.host.banner.show title is required"));
    show.title = std::move(*raw.title);
    // Without an id the banner gets a random one, which the script learns from the result. A given
    // id is limited by characters, not bytes: 64 two-byte letters take 128 bytes and still pass.
    if (!raw.id) {
        show.id = base::random_uuid_v4();
    } else if (raw.id->empty() || base::utf8_character_count(*raw.id) > ID_LIMIT) {
        return std::unexpected(invalid(fmt::format("ny.host.banner.show id must be 1\u2013{} characters", ID_LIMIT)));
    } else {
        show.id = std::move(*raw.id);
    }
    auto actions = raw.actions.value_or(std::vector<RawAction> {});
    if (actions.size() > platform::BANNER_MAX_ACTIONS)
        return std::unexpected(invalid("ny.host.banner.show accepts at most two actions"));
    for (auto& action : actions) {
        if (!action.id || action.id->empty())
            return std::unexpected(invalid("banner action id is required"));
        if (!action.label || action.label->empty())
            return std::unexpected(invalid("banner action label is required"));
        auto style = VELMORA_TRY(action_style(action.style));
        show.actions.push_back({ std::move(*action.id), std::move(*action.label), style });
    }
    if (raw.timeout_ms) {
        // Written as a negated comparison so that NaN is refused along with negative numbers; a
        // plain `< 0` would let NaN through to the cast below.
        if (!(*raw.timeout_ms >= 0))
            return std::unexpected(invalid("ny.host.banner.show timeoutMs must be >= 0"));
        // Casting a double of 2^64 or more to a 64-bit integer is undefined, so such values,
        // infinity included, become the maximum. Smaller ones lose their fraction: 1500.7 becomes
        // 1500.
        show.timeout_ms = *raw.timeout_ms >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                                     : static_cast<std::uint64_t>(*raw.timeout_ms);
    }
    // A background of only spaces counts as not given and leaves the default in place.
    if (raw.background && !base::trim(*raw.background).empty()) {
        auto background = platform::parse_banner_background(*raw.background);
        if (!background)
            return std::unexpected(invalid("banner background must be system, light, dark, or #RGB/#RRGGBB/#RRGGBBAA"));
        show.background = *background;
    }
    show.body = raw.body.value_or("");
    return show;
}

// Builds the script's answer with the id the script knows, not the scoped one the platform used.
// Only a chosen action is "ok"; the other endings are "canceled" with a reason.
json::Value result_of(std::string const& script_id, platform::DesktopBannerOutcome const& outcome)
{
    using Kind = platform::DesktopBannerOutcome::Kind;
    json::Value result = { { "id", script_id } };
    switch (outcome.kind) {
    case Kind::Action:
        result["status"] = "ok";
        result["action"] = outcome.action_id;
        return result;
    case Kind::Dismissed:
        result["status"] = "canceled";
        result["reason"] = "dismissed";
        return result;
    case Kind::Timeout:
        result["status"] = "canceled";
        result["reason"] = "timeout";
        return result;
    case Kind::Replaced:
        // Leaves the switch for the shared ending below, which also gives a return value for a
        // kind outside the listed cases.
        break;
    }
    result["status"] = "canceled";
    result["reason"] = "replaced";
    return result;
}

// Names the guest on its banner: its listing name when it has one, and its display icon.
platform::DesktopBannerSource source_of(std::string const& owner, script::Context& context, HostServices const& host)
{
    // The owner's id stands in as the name until a listing name that is not blank replaces it, so
    // the banner is never left with a blank listing name.
    platform::DesktopBannerSource source { .scope = owner, .name = owner, .icon_path = std::nullopt };
    if (auto app = current_app(context); app && *app) {
        auto name = (*app)->listing_name();
        if (!base::trim(name).empty())
            source.name = std::move(name);
    }
    if (host.display_icon_file)
        source.icon_path = host.display_icon_file(owner);
    return source;
}

}

// Checks the caller, reads and validates the options on the calling thread, then queues the banner
// from a pool thread. Refusals along the way answer a rejected promise, so script handles them in
// the same place as a failed banner.
script::NativeFunction banner_show()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto caller = attention_caller(call, LogicRoute::HostBannerShow);
        if (!caller)
            return rejected_promise(call.ctx, std::move(caller).error());
        auto raw = read_options(call.ctx, call.arg(0));
        if (!raw)
            return rejected_promise(call.ctx, std::move(raw).error());
        auto show = validate(std::move(*raw));
        if (!show)
            return rejected_promise(call.ctx, std::move(show).error());
        // The script's id is copied before the scoped id overwrites it, because the result has to
        // carry the original.
        std::string script_id = show->id;
        show->id = caller->scope.platform_id(script_id);
        std::optional<platform::DesktopBannerSource> source;
        // A caller without an owner gets no source, and its banner is queued through enqueue_show
        // without a guest's name or icon.
        if (auto const& owner = caller->scope.owner())
            source = source_of(*owner, *call.context, *caller->host);
        if (!caller->host->banners)
            return rejected_promise(call.ctx, i18n::host_error_from_platform_error(platform::PlatformError::platform("failed to present banner")));
        // Drawn only after the options and the banner service have been checked, so a call refused
        // by those checks leaves no gap in the line for later requests to wait on.
        auto ticket = banner_call_order::take();
        // The app and session ids are copied now because the outcome may arrive long after this
        // call has ended.
        std::optional<std::pair<std::string, std::uint64_t>> grantee;
        if (caller->scope.owner())
            grantee = std::pair { caller->info->app_id, caller->info->session_id };
        auto made = VELMORA_TRY(pending_promise(call.ctx));
        // Only the wait for the turn, bounded, and the hand-over to the queue take a blocking
        // thread; the banner's end, which may be a person's answer a long while later, settles
        // the promise from wherever it comes.
        base::host_executor()->spawn_blocking([banners = caller->host->banners, show = std::move(*show), source = std::move(source),
                                                  script_id, ticket, grantee, settler = made.settler]() mutable {
            // An exception on the pool thread has no script caller to reach, so it is turned into
            // a rejection; otherwise the promise would stay pending.
            try {
                banner_call_order::wait_turn(ticket);
                // The release lives only as long as this lambda. The turn passes once the banner
                // is in the queue, not when it ends; otherwise an open banner would hold back the
                // next request until its wait ran out.
                auto pending = [&] {
                    banner_call_order::Release release { ticket };
                    return source ? banners().enqueue_show_from(std::move(show), std::move(source)) : banners().enqueue_show(std::move(show));
                }();
                if (!pending) {
                    settler->reject(i18n::host_error_from_platform_error(pending.error()));
                    return;
                }
                pending->on_outcome([settler, script_id, grantee](platform::BannerResult outcome) {
                    if (!outcome) {
                        settler->reject(i18n::host_error_from_platform_error(outcome.error()));
                        return;
                    }
                    // Choosing an action counts as a user gesture for the guest's session; a
                    // timeout, dismissal or replacement does not. The grant is recorded before the
                    // promise resolves, so script continuing from the result finds it in place.
                    if (outcome->kind == platform::DesktopBannerOutcome::Kind::Action && grantee)
                        user_activation::grants().record(grantee->first, grantee->second);
                    settler->resolve_json(result_of(script_id, *outcome));
                });
            } catch (std::exception const& failure) {
                settler->reject(i18n::plain_error(i18n::E_INTERNAL, fmt::format("banner task failed: {}", failure.what())));
            }
        });
        return made.promise;
    };
}

// Ends a banner through the same ticket line as show. A dismiss called right after its show
// therefore waits for the show to be queued, unless the bounded wait runs out first.
script::NativeFunction banner_dismiss()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto caller = attention_caller(call, LogicRoute::HostBannerDismiss);
        if (!caller)
            return rejected_promise(call.ctx, std::move(caller).error());
        // The id is converted as script would do it, so the number 7 addresses the banner shown as
        // "7".
        auto id = script::to_string(call.ctx, call.arg(0));
        if (!id)
            return rejected_promise(call.ctx, std::move(id).error());
        if (id->empty())
            return rejected_promise(call.ctx, invalid("ny.host.banner.dismiss id must not be empty"));
        if (!caller->host->banners)
            return rejected_promise(call.ctx, i18n::host_error_from_platform_error(platform::PlatformError::platform("failed to present banner")));
        // The same mapping as in show, so the two calls agree on the platform's id for one script
        // id.
        auto platform_id = caller->scope.platform_id(*id);
        auto ticket = banner_call_order::take();
        return on_blocking_pool(call.ctx, "banner",
            [banners = caller->host->banners, platform_id, ticket]() -> Result<std::optional<json::Value>> {
                banner_call_order::wait_turn(ticket);
                // Held until the task returns, so the banner is finished before the next request
                // gets its turn.
                banner_call_order::Release release { ticket };
                banners().finish(platform_id, platform::DesktopBannerOutcome::dismissed(platform_id));
                return std::nullopt;
            });
    };
}

}
