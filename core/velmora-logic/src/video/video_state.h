#pragma once

// The logic's state of one native video component, shared by every context created for it,
// by its player event handler and by its seek callback; and the stream operations on it.

#include <velmora/json/value.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/media/playback.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/platform/media.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::platform {
class Platform;
class VideoPlayerHandle;
}

namespace velmora::logic::video {

template<typename T>
using Result = std::expected<T, script::ScriptError>;

// The stream source a script set: the provider as written, and its params (null when none).
struct StreamSourceState {
    std::string provider;
    json::Value params;
};

// Every flag and number is atomic: the logic worker and the thread that delivers the player's
// reports both reach the state. The source, decoder and session locks are never held together.
struct VideoContextSharedState {
    std::shared_ptr<platform::Platform> platform;
    std::mutex session_mutex;
    std::unique_ptr<media::playback::StreamSession> session;
    std::shared_ptr<media::playback::DecoderSlot> decoder = std::make_shared<media::playback::DecoderSlot>();
    // The generation of stream sources and sessions: a newer one retires the callbacks and
    // background resets of the older ones.
    std::shared_ptr<std::atomic<std::uint64_t>> epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::mutex source_mutex;
    std::optional<StreamSourceState> source;
    std::mutex callback_mutex;
    std::optional<messaging::CallbackId> callback_id;
    std::atomic<std::uint64_t> declared_duration_ms { 0 };
    std::atomic<std::uint64_t> resume_position_ms { 0 };
    std::atomic<std::uint64_t> last_live_recovery_ms { 0 };
    std::atomic<bool> is_live { false };
    std::atomic<bool> paused { false };
    std::atomic<bool> play_intent { false };
    std::atomic<bool> playing { false };
    std::atomic<bool> resetting { false };
    std::atomic<bool> resume_in_flight { false };
    std::atomic<bool> seek_callback_registered { false };
    std::atomic<bool> player_callback_bound { false };

    bool has_source()
    {
        std::lock_guard lock(source_mutex);
        return source.has_value();
    }
    bool has_session()
    {
        std::lock_guard lock(session_mutex);
        return session != nullptr;
    }
    // Play intent or playing, and not paused: a session that starts should play.
    bool wants_play() const { return !paused && (play_intent || playing); }
};

// Positions and durations in seconds: valid when finite and not negative.
bool valid_seconds(double seconds);
// Rounded to the nearest millisecond, halves away from zero, clamped to the unsigned range.
std::uint64_t to_ms(double seconds);
double to_seconds(std::uint64_t ms);
std::uint64_t wall_clock_ms();

namespace stream {

// Starts a session for the current source; one start at a time, a second returns at once.
Result<void> resume_stream_session_shared(std::string const& component_id, std::shared_ptr<VideoContextSharedState> const& state);
// Takes the session out and stops it on a background thread.
void stop_stream_session_async_shared(VideoContextSharedState& state);
void pause_or_resume_stream_session_shared(std::string const& component_id, VideoContextSharedState& state, bool resume);
// Resumes, or seeks to the position remembered while paused.
void resume_or_seek_stream_session_shared(std::string const& component_id, VideoContextSharedState& state);
bool seek_stream_session_sync_shared(std::string const& component_id, VideoContextSharedState& state, double seconds);
Result<std::shared_ptr<media::playback::VideoStreamDecoderHandle>> ensure_stream_decoder_shared(VideoContextSharedState& state);
Result<void> reset_decoder_soft_if_present_shared(VideoContextSharedState& state);
Result<void> reset_decoder_soft_shared(VideoContextSharedState& state);

// The options of setStreamSource, converted.
struct SourceOptions {
    std::string provider;
    bool is_live = false;
    std::optional<double> duration_seconds;
    json::Value params;
};
Result<void> set_stream_source(std::string const& component_id, std::shared_ptr<VideoContextSharedState> const& state,
    platform::VideoPlayerHandle const& player, SourceOptions options);

// The stream steps of the methods, run only while a source is set.
Result<void> play_step(std::string const& component_id, std::shared_ptr<VideoContextSharedState> const& state);
void pause_step(std::string const& component_id, VideoContextSharedState& state);
void stop_step(std::string const& component_id, VideoContextSharedState& state);
void seek_step(std::string const& component_id, VideoContextSharedState& state, double seconds);

}

// The player event handler registered for a component: keeps the state in step with the
// player's reports and drives the stream session.
void handle_player_event(std::string const& component_id, std::shared_ptr<VideoContextSharedState> const& state,
    messaging::CallbackResult const& result);

}
