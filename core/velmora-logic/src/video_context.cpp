// ny.createVideoContext and the script class JSVideoContext: a handle on one native video
// component of a page, reached by component id only. Every context of one component shares one
// state; the state's event handler in the callback registry follows the player's reports, and
// commands go out through the platform's player handle. No stream provider or stream decoder
// exists on this desktop, so a stream source fails at the provider lookup.

#include "video_members.h"
#include "ui_members.h"
#include "ui_options.h"

#include <velmora/base/strings.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>
#include <velmora/logic/script_errors.h>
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
template<typename T>
using Result = std::expected<T, ScriptError>;

// Used both to create instances and to look up the native object behind a receiver; the two must
// agree or the methods would not recognise their own objects.
constexpr std::string_view CLASS_NAME = "JSVideoContext";

// The stream source a script set; only a registered provider makes one.
struct StreamSourceState {
    std::string provider;
    bool live = false;
};

// The state of one component, shared by its contexts, its event handler and its seek callback.
struct VideoContextSharedState {
    // Held strongly, so the platform's address, which is half of the registry key, cannot be
    // reused by another platform while this state lives.
    std::shared_ptr<platform::Platform> platform;
    std::mutex source_mutex;
    std::optional<StreamSourceState> source;
    // Guards callback_id alone; the source has its own mutex, and the flags below are atomics that
    // need neither.
    std::mutex callback_mutex;
    std::optional<CallbackId> callback_id;
    std::atomic<bool> paused { false };
    std::atomic<bool> play_intent { false };
    std::atomic<bool> playing { false };
    std::atomic<bool> seek_callback_registered { false };
    // Says whether the player has been given the current handler. It is cleared on unmount and
    // after a failed binding, so that the next context binds again.
    std::atomic<bool> player_callback_bound { false };
};

struct Registry {
    std::mutex mutex;
    // Keyed by platform address and component id, so the same id under two platforms gives two
    // states. The pointers are weak: the contexts and the event handler keep a state alive, not
    // this map.
    std::map<std::pair<std::uintptr_t, std::string>, std::weak_ptr<VideoContextSharedState>> states;
};

// Created on first use and not destroyed, so a caller that arrives during process exit still finds
// a valid map and mutex.
Registry& registry()
{
    static auto* instance = new Registry();
    return *instance;
}

// The native half of a script object. It owns a share of the component's state, so the state lasts
// at least as long as the longest-lived context.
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

bool has_stream_source(VideoContextSharedState& state)
{
    std::lock_guard lock(state.source_mutex);
    return state.source.has_value();
}

// Once the component leaves its page: no more reports reach this state until a new context
// registers a handler again.
void unmount_cleanup(std::string const& component_id, VideoContextSharedState& state)
{
    state.playing = false;
    state.play_intent = false;
    state.paused = true;
    {
        std::lock_guard lock(state.source_mutex);
        state.source.reset();
    }
    std::optional<CallbackId> id;
    {
        // The id is taken out under the lock and the handler removed after it is released. Of two
        // cleanups running together, only one gets the id and removes it.
        std::lock_guard lock(state.callback_mutex);
        id = std::exchange(state.callback_id, std::nullopt);
    }
    if (id)
        messaging::remove_callback(*id);
    // Cleared so that the next create_context hands the player its newly registered handler;
    // otherwise the player would keep the id removed above.
    state.player_callback_bound = false;
    // The exchange lets one cleanup alone unregister, and only if a registration took place.
    if (state.seek_callback_registered.exchange(false))
        media::playback::unregister_stream_seek_callback(component_id);
}

// One player report. Without a stream source only the intent flags follow the player.
void handle_player_event(std::string const& component_id, std::weak_ptr<VideoContextSharedState> const& weak,
    messaging::CallbackResult const& result)
{
    // This strong reference also carries the state through an unmount, where removing the handler
    // can drop the share that the handler itself held.
    auto state = weak.lock();
    auto const* report = result.if_success();
    if (!state || !report)
        return;
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object. So {"event":"pause"} goes on, while broken JSON, a bare string or {"event":3} is
    // ignored.
    auto const parsed = nlohmann::json::parse(report->text, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("event") || !parsed["event"].is_string())
        return;
    auto const event = parsed["event"].get<std::string>();
    VELMORA_LOG_DEBUG("velmora_logic::media::video::events", "VideoContext callback component_id={} event={}", component_id, event);
    if (event == "playrequest") {
        state->play_intent = true;
        state->paused = false;
    } else if (event == "playing") {
        if (has_stream_source(*state))
            state->playing = true;
    } else if (event == "unmount") {
        unmount_cleanup(component_id, *state);
    } else if (event == "pause" || event == "stop" || event == "ended") {
        // These reports count only after a play intent. A pause report that comes before any
        // playrequest, or a second one in a row, leaves the flags as they are.
        if (state->play_intent) {
            state->playing = false;
            state->play_intent = false;
            state->paused = true;
        }
    }
}

// Finds the living state of a component or makes a new one. The registry lock covers both lookup
// and insertion, so two contexts created at the same time for one component share a state.
std::shared_ptr<VideoContextSharedState> shared_state(std::shared_ptr<platform::Platform> const& platform, std::string const& id)
{
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Each lookup sweeps out the entries of states that are gone, which keeps the map from growing
    // with every component ever seen.
    std::erase_if(r.states, [](auto const& entry) { return entry.second.expired(); });
    auto const key = std::make_pair(reinterpret_cast<std::uintptr_t>(platform.get()), id);
    // The last owner can still let go between the sweep and this lock; a null result falls
    // through, and the assignment below replaces the dead entry.
    if (auto it = r.states.find(key); it != r.states.end())
        if (auto live = it->second.lock())
            return live;
    auto state = std::make_shared<VideoContextSharedState>();
    state->platform = platform;
    r.states[key] = state;
    return state;
}

// Registers at most one lasting handler per state. Registration happens without the lock, so two
// callers may both get that far; the second to return finds an id already stored, removes its own
// handler and returns the stored one.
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
    if (state->callback_id) {
        messaging::remove_callback(registered);
        return *state->callback_id;
    }
    state->callback_id = registered;
    return registered;
}

void register_seek_callback(std::string const& id, std::shared_ptr<VideoContextSharedState> const& state)
{
    // The exchange admits the first caller only, so several contexts of one component share a
    // single seek registration until an unmount clears the flag.
    if (state->seek_callback_registered.exchange(true))
        return;
    VELMORA_LOG_INFO("velmora_media::playback", "[StreamSource] register_stream_seek_callback: component_id={}", id);
    // A stream source seeks its session here; without one there is nothing to move.
    media::playback::register_stream_seek_callback(id, [weak = std::weak_ptr(state)](double) { (void)weak.lock(); });
}

// Validates the id and the app, gets the shared state, attaches the event handler to the player
// and only then registers the seek callback. A failed binding therefore returns before the seek
// registration and the script object are made.
Result<JSValueRef> create_context(script::CallArgs const& call)
{
    auto raw = VELMORA_TRY(script::to_string(call.ctx, call.arg(0)));
    // The trimmed text is what everything below uses, so " player " and "player" reach the same
    // component and the same state.
    auto const id = std::string(base::trim(raw));
    if (id.empty())
        return std::unexpected(i18n::js_invalid_parameter_error("componentId required"));
    auto app = VELMORA_TRY(ui::calling_app(call));
    auto platform = app->runtime();
    if (!platform)
        return std::unexpected(i18n::js_internal_error("platform runtime is not initialized"));
    auto state = shared_state(platform, id);
    auto const callback_id = ensure_event_handler(id, state);
    // The exchange claims the binding, and the short circuit skips the platform call when another
    // context has already claimed it. On failure the claim is given back so that a later context
    // can try again.
    if (!state->player_callback_bound.exchange(true) && !platform->ui().set_video_player_callback(id, callback_id)) {
        state->player_callback_bound = false;
        return std::unexpected(i18n::host_error_from_platform_error(
            platform::PlatformError::platform("Failed to set video player callback for " + id)));
    }
    std::shared_ptr<platform::VideoPlayerHandle> player = platform->bind_player(id);
    register_seek_callback(id, state);
    return script::make_instance(call.ctx, CLASS_NAME, std::make_unique<JSVideoContext>(id, std::move(player), platform, state));
}

// A script can call a method with any `this`. A receiver without a native object of this class
// gives a type error, so the callers may use the returned pointer without a null check.
Result<JSVideoContext*> this_context(script::CallArgs const& call)
{
    auto* native = dynamic_cast<JSVideoContext*>(script::native_object(call.ctx, call.this_object, CLASS_NAME));
    if (!native)
        return std::unexpected(ScriptError::type_error("JSVideoContext method called on an incompatible receiver"));
    return native;
}

Result<JSValueRef> send(script::CallArgs const& call, platform::VideoCommand const& command)
{
    auto* context = VELMORA_TRY(this_context(call));
    if (auto sent = context->player->dispatch(command); !sent)
        return std::unexpected(i18n::host_error_from_platform_error(sent.error()));
    return JSValueMakeUndefined(call.ctx);
}

// The command is built with its default value at each call, so this fits only commands without
// arguments; seek has a function of its own because it carries a position.
template<typename Command>
script::NativeFunction command_method()
{
    return [](script::CallArgs const& call) { return send(call, Command {}); };
}

Result<JSValueRef> seek(script::CallArgs const& call)
{
    // The receiver is checked before the argument, so a call on a foreign object reports that even
    // when the position is wrong as well.
    VELMORA_TRY(this_context(call));
    // Only real numbers pass: the string "5" is refused, not converted. That is also why the
    // conversion below can do without an exception slot.
    if (!JSValueIsNumber(call.ctx, call.arg(0)))
        return std::unexpected(ScriptError::type_error("position must be a number"));
    return send(call, platform::VideoSeek { JSValueToNumber(call.ctx, call.arg(0), nullptr) });
}

// The checks run from receiver to options, provider name, provider lookup and decoder creation;
// the first that fails decides which error the script sees.
Result<JSValueRef> set_stream_source(script::CallArgs const& call)
{
    auto* context = VELMORA_TRY(this_context(call));
    auto* options = VELMORA_TRY(ui::require_object(call.ctx, call.arg(0)));
    auto provider = VELMORA_TRY(ui::optional_string(call.ctx, options, "provider", "provider")).value_or("");
    if (base::trim(provider).empty())
        return std::unexpected(i18n::js_invalid_parameter_error("provider is required"));
    // Looked up as written, blanks included.
    if (!media::playback::get_stream_provider(provider))
        return std::unexpected(i18n::js_resource_not_found_error("Stream provider not found: " + provider));
    // A provider needs a stream decoder to draw into, and this desktop has none.
    if (auto decoder = context->platform->create_stream_decoder(); !decoder)
        return std::unexpected(i18n::host_error_from_platform_error(decoder.error()));
    return JSValueMakeUndefined(call.ctx);
}

}

script::NativeFunction create_video_context()
{
    return [](script::CallArgs const& call) { return create_context(call); };
}

script::NativeFunction video_play() { return command_method<platform::VideoPlay>(); }
script::NativeFunction video_pause() { return command_method<platform::VideoPause>(); }
script::NativeFunction video_stop() { return command_method<platform::VideoStop>(); }
script::NativeFunction video_seek() { return [](script::CallArgs const& call) { return seek(call); }; }
script::NativeFunction video_request_full_screen() { return command_method<platform::VideoEnterFullscreen>(); }
script::NativeFunction video_exit_full_screen() { return command_method<platform::VideoExitFullscreen>(); }
script::NativeFunction video_set_stream_source() { return [](script::CallArgs const& call) { return set_stream_source(call); }; }

// Instances come from create_context, which has a component id and a state to give them; a plain
// `new` has neither and gets this error.
std::expected<void, ScriptError> illegal_video_context_constructor()
{
    return std::unexpected(i18n::js_invalid_parameter_error("Use ny.createVideoContext()"));
}

}
