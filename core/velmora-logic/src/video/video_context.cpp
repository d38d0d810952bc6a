// ny.createVideoContext and the script class JSVideoContext: a handle on one native video
// component of a page, reached by component id only. Every context of one component shares one
// state; the state's event handler in the callback registry follows the player's reports, and
// commands go out through the platform's player handle. A stream source plays what a
// registered provider produces through the platform's stream decoder; without either it fails.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "video_members.h"
#include "video_state.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/media/playback.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <mutex>

namespace velmora::logic::video {

namespace {

using messaging::CallbackId;
using script::ScriptError;

// Creating a context finds or makes the component's state, makes sure its event handler is
// registered and bound to the player, and only then wraps a player handle in a script object. The
// playback methods recover that object from the receiver, let the stream session take its own step
// when a source is set, and dispatch the player command last. Setting a stream source takes
// another path: the options are checked and handed to the stream code, and no command is
// dispatched here. Since several contexts can run through the same setup, the state's callback id
// and two flags make each registration happen once until an unmount clears them.
constexpr std::string_view CLASS_NAME = "JSVideoContext";

// Finds the state that contexts of one component share. The pointers are weak, so the map keeps no
// state alive; the contexts and the registered callbacks do that.
struct Registry {
    std::mutex mutex;
    // The platform's address is part of the key because two platforms may each have a component
    // with the same id, and those must not share a state.
    std::map<std::pair<std::uintptr_t, std::string>, std::weak_ptr<VideoContextSharedState>> states;
};

Registry& registry()
{
    // Allocated once and never deleted, so the mutex and the map stay usable while other statics
    // are destroyed at exit.
    static auto* instance = new Registry();
    return *instance;
}

// The native half of the script object. The player handle belongs to this one context, while the
// state may be shared with others; the shared pointers keep both valid for as long as the script
// object holds this instance.
class JSVideoContext final : public script::NativeObject {
public:
    JSVideoContext(std::string component_id, std::shared_ptr<platform::VideoPlayerHandle> player,
        std::shared_ptr<platform::Platform> platform, std::shared_ptr<VideoContextSharedState> state)
        : component_id(std::move(component_id))
        , player(std::move(player))
        , platform(std::move(platform))
        , state(std::move(state))
    {
    }

    std::string component_id;
    std::shared_ptr<platform::VideoPlayerHandle> player;
    std::shared_ptr<platform::Platform> platform;
    std::shared_ptr<VideoContextSharedState> state;
};

// Lookup and insertion happen under one lock, so two contexts created at the same moment for one
// component get the same state.
std::shared_ptr<VideoContextSharedState> shared_state(std::shared_ptr<platform::Platform> const& platform, std::string const& id)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Sweeping on every call keeps the map from filling up with components that are gone, at the
    // price of one pass over the entries.
    std::erase_if(r.states, [](auto const& entry) { return entry.second.expired(); });
    auto const key = std::make_pair(reinterpret_cast<std::uintptr_t>(platform.get()), id);
    // The last owner can let go on another thread without taking this mutex, even just after the
    // sweep. So the result of lock() decides, and a dead entry is overwritten by the assignment
    // below.
    if (auto it = r.states.find(key); it != r.states.end())
        if (auto live = it->second.lock())
            return live;
    auto state = std::make_shared<VideoContextSharedState>();
    state->platform = platform;
    r.states[key] = state;
    return state;
}

// Returns the id of the component's event handler, registering one on first use. The callback
// registry is called without holding callback_mutex, so two threads can both pass the first check;
// the second check settles whose registration stays.
CallbackId ensure_event_handler(std::string const& id, std::shared_ptr<VideoContextSharedState> const& state)
{
    {
        std::lock_guard lock(state->callback_mutex);
        if (state->callback_id)
            return *state->callback_id;
    }
    // The handler keeps the state alive while the component is mounted.
    auto registered = messaging::register_callback_handler([id, state](messaging::CallbackResult result) {
        handle_player_event(id, state, result);
    });
    std::lock_guard lock(state->callback_mutex);
    // Another thread stored its id first. This registration is withdrawn, or it would stay in the
    // callback registry and hold the state through its capture.
    if (state->callback_id) {
        messaging::remove_callback(registered);
        return *state->callback_id;
    }
    state->callback_id = registered;
    return registered;
}

void register_seek_callback(std::string const& id, std::shared_ptr<VideoContextSharedState> const& state)
{
    // The exchange lets one caller through and turns later contexts away. unmount_cleanup clears
    // the flag, so a component that is mounted again can register again.
    if (state->seek_callback_registered.exchange(true))
        return;
    VELMORA_LOG_INFO("velmora_media::playback", "[StreamSource] register_stream_seek_callback: component_id={}", id);
    // Kept for the platform's stream playback, which moves the session through it.
    media::playback::register_stream_seek_callback(
        id, [id, state](double seconds) { (void)stream::seek_stream_session_sync_shared(id, *state, seconds); });
}

Result<JSValueRef> create_context(script::CallArgs const& call)
{
    auto raw = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
    // Blanks around the id are dropped, so " v1 " and "v1" reach the same state; an id made of
    // blanks alone counts as missing.
    auto const id = std::string(base::trim(raw));
    if (id.empty())
        return std::unexpected(i18n::js_invalid_parameter_error("componentId required"));
    auto platform = VELMORA_TRY(calling_platform(call));
    auto state = shared_state(platform, id);
    auto const callback_id = ensure_event_handler(id, state);
    // The flag is claimed before the platform is called, so a later context skips the binding. If
    // the platform refuses, the flag is cleared and the next creation tries again, reusing the
    // handler that is already registered.
    if (!state->player_callback_bound.exchange(true) && !platform->ui().set_video_player_callback(id, callback_id)) {
        state->player_callback_bound = false;
        return std::unexpected(i18n::host_error_from_platform_error(
            platform::PlatformError::platform("Failed to set video player callback for " + id)));
    }
    std::shared_ptr<platform::VideoPlayerHandle> player = platform->bind_player(id);
    register_seek_callback(id, state);
    return script::make_instance(call.ctx, CLASS_NAME, std::make_unique<JSVideoContext>(id, std::move(player), platform, state));
}

// A script can take a method off its object and call it on something else, so the receiver is
// checked before use. The returned pointer is borrowed from the script object and must not be
// deleted.
Result<JSVideoContext*> this_context(script::CallArgs const& call)
{
    auto* native = dynamic_cast<JSVideoContext*>(script::native_object(call.ctx, call.this_object, CLASS_NAME));
    if (!native)
        return std::unexpected(ScriptError::type_error("JSVideoContext method called on an incompatible receiver"));
    return native;
}

// Turns a failed dispatch into a script error and a successful one into undefined. The shared
// flags are not touched here; the event handler updates them when the player reports.
Result<JSValueRef> send(script::CallArgs const& call, JSVideoContext const& context, platform::VideoCommand const& command)
{
    if (auto sent = context.player->dispatch(command); !sent)
        return std::unexpected(i18n::host_error_from_platform_error(sent.error()));
    return JSValueMakeUndefined(call.ctx);
}

// Fullscreen does not concern the stream session, so the command goes straight to the player
// whether or not a source is set.
Result<JSValueRef> full_screen(script::CallArgs const& call, platform::VideoCommand const& command)
{
    auto* context = VELMORA_TRY(this_context(call));
    return send(call, *context, command);
}

Result<JSValueRef> play(script::CallArgs const& call)
{
    auto* context = VELMORA_TRY(this_context(call));
    // The stream step comes first because it can fail: its error then goes back to the script and
    // no play command is sent.
    if (context->state->has_source())
        VELMORA_TRY_VOID(stream::play_step(context->component_id, context->state));
    return send(call, *context, platform::VideoPlay {});
}

Result<JSValueRef> pause(script::CallArgs const& call)
{
    auto* context = VELMORA_TRY(this_context(call));
    // Unlike in play, no outcome of the stream step is checked, so the pause command goes out
    // either way.
    if (context->state->has_source())
        stream::pause_step(context->component_id, *context->state);
    return send(call, *context, platform::VideoPause {});
}

Result<JSValueRef> stop(script::CallArgs const& call)
{
    auto* context = VELMORA_TRY(this_context(call));
    if (context->state->has_source())
        stream::stop_step(context->component_id, *context->state);
    return send(call, *context, platform::VideoStop {});
}

Result<JSValueRef> seek(script::CallArgs const& call)
{
    auto* context = VELMORA_TRY(this_context(call));
    // No conversion is attempted: the string "12" is a type error, not position 12.
    if (!JSValueIsNumber(call.ctx, call.arg(0)))
        return std::unexpected(ScriptError::type_error("position must be a number"));
    // The value is known to be a number here, so the conversion cannot throw and needs no
    // exception slot.
    double const position = JSValueToNumber(call.ctx, call.arg(0), nullptr);
    if (context->state->has_source())
        stream::seek_step(context->component_id, *context->state, position);
    return send(call, *context, platform::VideoSeek { position });
}

// Reads everything but the params, which the caller fetches later. The provider is checked before
// the live flag, so when both are missing the error names the provider.
Result<stream::SourceOptions> source_options(JSContextRef ctx, JSObjectRef options)
{
    auto missing = [](std::string_view field) {
        auto error = ScriptError::type_error(fmt::format("Required field '{}' is missing", field));
        error.code = "E_MISSING_PROPERTY";
        return error;
    };
    stream::SourceOptions out;
    auto provider = VELMORA_TRY(args::optional_string(ctx, options, "provider", "provider"));
    if (!provider)
        return std::unexpected(missing("provider"));
    out.provider = std::move(*provider);
    auto live = VELMORA_TRY(args::optional_bool(ctx, options, "isLive", "is_live"));
    if (!live)
        return std::unexpected(missing("is_live"));
    out.is_live = *live;
    // The duration is not required, whatever the live flag says; leaving it out raises no error
    // here.
    out.duration_seconds = VELMORA_TRY(args::optional_number(ctx, options, "durationSeconds", "duration"));
    return out;
}

// The params as JSON: what the engine's JSON.stringify makes of them, parsed; null when absent.
Result<json::Value> source_params(JSContextRef ctx, JSObjectRef options)
{
    auto value = VELMORA_TRY(script::get_property(ctx, options, "params"));
    if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value))
        return json::Value();
    auto text = VELMORA_TRY(script::json_stringify(ctx, value));
    // JSON.stringify yields no text for a function or a symbol. That is refused rather than
    // treated like absent params.
    if (!text)
        return std::unexpected(i18n::js_invalid_parameter_error("params must be JSON-compatible: the value has no JSON form"));
    auto parsed = velmora::json::parse_lenient<json::Value>(*text);
    // The lenient parser signals failure through a discarded value, which must be caught before it
    // is stored as params.
    if (parsed.is_discarded())
        return std::unexpected(i18n::js_invalid_parameter_error("params must be JSON-compatible: " + *text));
    return parsed;
}

// This function changes nothing in the shared state until the options, the provider and the params
// have passed their checks, so a call refused by them leaves an earlier source as it was.
Result<JSValueRef> set_stream_source(script::CallArgs const& call)
{
    auto* context = VELMORA_TRY(this_context(call));
    auto* object = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
    auto options = VELMORA_TRY(source_options(call.ctx, object));
    // An empty or blank provider is present, so it passes the missing-field check and is refused
    // here with a different error.
    if (base::trim(options.provider).empty())
        return std::unexpected(i18n::js_invalid_parameter_error("provider is required"));
    // Looked up as written, blanks included.
    if (!media::playback::get_stream_provider(options.provider))
        return std::unexpected(i18n::js_resource_not_found_error("Stream provider not found: " + options.provider));
    // Stringifying can run script code such as a toJSON method, so it waits until the provider is
    // known to exist.
    options.params = VELMORA_TRY(source_params(call.ctx, object));
    VELMORA_TRY_VOID(stream::set_stream_source(context->component_id, context->state, *context->player, std::move(options)));
    return JSValueMakeUndefined(call.ctx);
}

}

// The adapters from here on give the file's internal functions outside linkage. Their lambdas
// capture nothing; what a call needs comes from its arguments and receiver.
script::NativeFunction create_video_context()
{
    return [](script::CallArgs const& call) { return create_context(call); };
}

script::NativeFunction video_play() { return [](script::CallArgs const& call) { return play(call); }; }
script::NativeFunction video_pause() { return [](script::CallArgs const& call) { return pause(call); }; }
script::NativeFunction video_stop() { return [](script::CallArgs const& call) { return stop(call); }; }
script::NativeFunction video_seek() { return [](script::CallArgs const& call) { return seek(call); }; }
script::NativeFunction video_request_full_screen()
{
    // Entering and leaving differ only in the command, so both share one path for the receiver
    // check and the dispatch.
    return [](script::CallArgs const& call) { return full_screen(call, platform::VideoEnterFullscreen {}); };
}
script::NativeFunction video_exit_full_screen()
{
    return [](script::CallArgs const& call) { return full_screen(call, platform::VideoExitFullscreen {}); };
}
script::NativeFunction video_set_stream_source() { return [](script::CallArgs const& call) { return set_stream_source(call); }; }

// Fails on every call, pointing the script to the factory; create_context builds its instances
// through make_instance instead.
std::expected<void, ScriptError> illegal_video_context_constructor()
{
    return std::unexpected(i18n::js_invalid_parameter_error("Use ny.createVideoContext()"));
}

}
