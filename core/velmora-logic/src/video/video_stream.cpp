// Stream sources of a video context: the provider's session, the component's stream decoder and
// the epoch that retires stale sessions and resets. Stops of sessions and old decoders, and the
// resets of a kept decoder, run on background threads so the logic worker never waits for them.

#include "video_state.h"

#include <velmora/base/threads/host_threads.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <fmt/std.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace velmora::logic::video {

namespace {

constexpr auto TARGET = "velmora_logic::media::video::stream";
constexpr auto COMMANDS_TARGET = "velmora_logic::media::video::commands";
// A kept decoder that refuses its reset is tried again, briefly, while its epoch is current.
constexpr int RESET_RETRIES = 20;
// Twenty attempts with a wait of 10 ms before each bound the waiting at about 200 ms, not counting
// the time the resets themselves take.
constexpr std::chrono::milliseconds RESET_RETRY_WAIT { 10 };

// The work cannot be done without its thread; the caller goes on either way. A quit waits for
// the thread before the process's statics go.
template<class Work>
void in_background(char const* what, Work work)
{
    if (!base::spawn_host_thread({ .name = "video-stream" }, std::move(work)))
        VELMORA_LOG_WARN(TARGET, "{} not started: {}", what, "the thread could not be started");
}

// Binds the player afresh by component id for one command. A refusal only becomes a warning that
// starts with `failure`, so callers go on as if the command had been sent.
void send(std::string const& component_id, std::shared_ptr<platform::Platform> const& platform, platform::VideoCommand const& command,
    std::string_view failure)
{
    if (auto sent = platform->bind_player(component_id)->dispatch(command); !sent)
        VELMORA_LOG_WARN(TARGET, "{} component_id={} err={}", failure, component_id, sent.error().to_string());
}

std::string optional_text(std::optional<double> value) { return value ? fmt::format("Some({})", *value) : "None"; }

}

// NaN and both infinities fail isfinite and negative values fail the comparison; 0 is valid, so a
// seek to the very start passes.
bool valid_seconds(double seconds) { return std::isfinite(seconds) && seconds >= 0; }

// Saturates instead of overflowing: 1.5 gives 1500, 0.0004 rounds to 0, and anything too large for
// the type gives its maximum.
std::uint64_t to_ms(double seconds)
{
    double const ms = std::round(seconds * 1000.0);
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up as 0 along with zero and negative input.
    if (!(ms > 0))
        return 0;
    // As a double this literal is 2^64, the first value that no longer fits. Casting it or
    // anything larger to uint64_t would be undefined behaviour, so the check has to come before
    // the cast.
    if (ms >= 18446744073709551615.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

double to_seconds(std::uint64_t ms) { return static_cast<double>(ms) / 1000.0; }

// A system clock set before its epoch gives 0; casting the negative count to unsigned would
// otherwise yield a huge time.
std::uint64_t wall_clock_ms()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

namespace stream {

// Returns the shared decoder, creating it on first need. The mutex is held across the creation so
// that two callers arriving together get the same handle. A failed creation leaves the slot empty,
// and the next call tries again.
Result<std::shared_ptr<media::playback::VideoStreamDecoderHandle>> ensure_stream_decoder_shared(VideoContextSharedState& state)
{
    std::lock_guard lock(state.decoder->mutex);
    if (state.decoder->handle)
        return state.decoder->handle;
    auto made = media::playback::create_stream_decoder();
    if (!made)
        return std::unexpected(i18n::host_error_from_platform_error(made.error()));
    state.decoder->handle = *made;
    return *made;
}

// An absent decoder counts as success, so nothing is created merely to be reset.
// reset_decoder_soft_shared is the variant that creates one first.
Result<void> reset_decoder_soft_if_present_shared(VideoContextSharedState& state)
{
    auto decoder = state.decoder->current();
    if (!decoder)
        return {};
    if (auto reset = decoder->reset_stream(false); !reset)
        return std::unexpected(i18n::host_error_from_platform_error(reset.error()));
    return {};
}

Result<void> reset_decoder_soft_shared(VideoContextSharedState& state)
{
    auto decoder = VELMORA_TRY(ensure_stream_decoder_shared(state));
    if (auto reset = decoder->reset_stream(false); !reset)
        return std::unexpected(i18n::host_error_from_platform_error(reset.error()));
    return {};
}

// Empties the session slot at once and leaves only the stop call, which may be slow, to a
// background thread. A new session can therefore be stored while the old one is still stopping,
// and a second call finds a null pointer and does nothing.
void stop_stream_session_async_shared(VideoContextSharedState& state)
{
    std::unique_ptr<media::playback::StreamSession> session;
    {
        std::lock_guard lock(state.session_mutex);
        session = std::move(state.session);
    }
    if (!session)
        return;
    // The unique_ptr becomes a shared_ptr because that keeps the closure copyable; capturing the
    // unique_ptr itself would make it move-only.
    in_background("stream session stop", [session = std::shared_ptr(std::move(session))] {
        if (auto stopped = session->stop(); !stopped)
            VELMORA_LOG_WARN(TARGET, "Failed to stop stream session: {}", stopped.error().to_string());
    });
}

// Does nothing without a session. The mutex stays locked during the call, so a concurrent stop
// cannot move the session out from under it; a failure is logged and not reported to the caller.
void pause_or_resume_stream_session_shared(std::string const& component_id, VideoContextSharedState& state, bool resume)
{
    std::lock_guard lock(state.session_mutex);
    if (!state.session)
        return;
    auto done = resume ? state.session->resume() : state.session->pause();
    if (!done)
        VELMORA_LOG_WARN(TARGET, "{} stream session failed component_id={} err={}", resume ? "resume" : "pause", component_id,
            done.error().to_string());
}

// Returns true only if a session exists and accepted the seek. The position is checked first, so
// what reaches the session and to_ms is finite and not negative.
bool seek_stream_session_sync_shared(std::string const& component_id, VideoContextSharedState& state, double seconds)
{
    if (!valid_seconds(seconds)) {
        VELMORA_LOG_WARN(TARGET, "stream session seek rejected: invalid position={} component_id={}", seconds, component_id);
        return false;
    }
    {
        std::lock_guard lock(state.session_mutex);
        if (!state.session)
            return false;
        if (auto sought = state.session->seek(seconds); !sought) {
            VELMORA_LOG_WARN(TARGET, "stream session seek failed component_id={} position={} err={}", component_id, seconds,
                sought.error().to_string());
            return false;
        }
    }
    // Stored only after the session accepted the seek; a rejected one leaves the earlier value in
    // place.
    state.resume_position_ms = to_ms(seconds);
    // The flush comes after the session has moved and outside the session mutex. Its result is
    // dropped because the seek itself has already succeeded.
    if (auto decoder = state.decoder->current())
        (void)decoder->flush();
    return true;
}

// The exchange reads and clears the remembered position in one step, so two callers cannot both
// take it. Zero stands for nothing remembered and leads to a plain resume; 12500 leads to a seek
// to 12.5 seconds.
void resume_or_seek_stream_session_shared(std::string const& component_id, VideoContextSharedState& state)
{
    auto const remembered = state.resume_position_ms.exchange(0);
    if (remembered == 0)
        pause_or_resume_stream_session_shared(component_id, state, true);
    else
        seek_stream_session_sync_shared(component_id, state, to_seconds(remembered));
}

// Starts a new provider session for the stored source under a new epoch; it does not wake a paused
// one, which is the work of pause_or_resume_stream_session_shared. With no source stored, or with
// another start in flight, it returns success without starting anything.
Result<void> resume_stream_session_shared(std::string const& component_id, std::shared_ptr<VideoContextSharedState> const& state)
{
    if (state->resume_in_flight.exchange(true)) {
        VELMORA_LOG_INFO(TARGET, "resume_stream_session already in flight component_id={}", component_id);
        return {};
    }
    // Clears the in-flight flag on every way out, the error returns included. It is declared after
    // the gate above so that a caller turned away there does not clear the flag of the one still
    // working.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release { state->resume_in_flight };

    std::optional<StreamSourceState> source;
    {
        // The source is copied under the lock, so the provider lookup and start below run without
        // holding source_mutex.
        std::lock_guard lock(state->source_mutex);
        source = state->source;
    }
    if (!source)
        return {};
    auto provider = media::playback::get_stream_provider(source->provider);
    if (!provider)
        return std::unexpected(i18n::js_resource_not_found_error("Stream provider not found: " + source->provider));
    // fetch_add returns the old value, hence the + 1: with the counter at 7 it becomes 8 and this
    // session owns epoch 8. Callbacks created for 7 now fail their comparison.
    auto const epoch = state->epoch->fetch_add(1) + 1;
    VELMORA_TRY_VOID(ensure_stream_decoder_shared(*state));

    media::playback::FrameSink sink;
    sink.component_id = component_id;
    // The sink gets the shared decoder slot and the shared counter together with its own epoch
    // number, so it can compare that number with the current one later on.
    sink.decoder = state->decoder;
    sink.epoch_counter = state->epoch;
    sink.epoch = epoch;
    // The callbacks hold the state weakly: a provider that outlives the component must not
    // keep it alive.
    std::weak_ptr<VideoContextSharedState> weak = state;
    // Shared because std::function needs a copyable closure and an atomic cannot be copied.
    // Starting from 0 also means that a reported duration of 0 counts as unchanged and is dropped.
    auto last_duration = std::make_shared<std::atomic<std::uint64_t>>(0);
    sink.on_duration = std::make_shared<std::function<void(std::uint64_t)>>(
        [weak, component_id, epoch, last_duration](std::uint64_t duration_ms) {
            auto live = weak.lock();
            // Provider durations are ignored for live streams, when the script declared a length
            // itself, once a newer epoch has begun, and when the value repeats the last one sent.
            if (!live || live->is_live || live->declared_duration_ms != 0 || live->epoch->load() != epoch
                || last_duration->load() == duration_ms)
                return;
            // The value is remembered only after the player took it, so a failed dispatch is tried
            // again when the provider reports the same duration once more.
            if (live->platform->bind_player(component_id)->dispatch(platform::VideoSetDuration { to_seconds(duration_ms) })) {
                VELMORA_LOG_INFO(TARGET, "stream duration reported component_id={} duration_ms={}", component_id, duration_ms);
                *last_duration = duration_ms;
            }
        });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    sink.on_ended = std::make_shared<std::function<void()>>([weak, component_id, epoch, ended] {
        auto live = weak.lock();
        // The exchange stands last so that a report dropped for another reason does not use up the
        // single end notice of this session.
        if (!live || live->is_live || live->epoch->load() != epoch || ended->exchange(true))
            return;
        if (live->platform->bind_player(component_id)->dispatch(platform::VideoNotifyEnded {}))
            VELMORA_LOG_INFO(TARGET, "stream ended reported component_id={}", component_id);
    });

    auto started = provider->start(source->params, std::move(sink));
    if (!started)
        return std::unexpected(i18n::js_internal_error("Stream provider start failed: " + started.error().to_string()));
    {
        std::lock_guard lock(state->session_mutex);
        state->session = std::move(*started);
    }
    // Play is sent only after the session is in its slot. A refused command leaves the session
    // running and this function still succeeds.
    if (state->wants_play())
        send(component_id, state->platform, platform::VideoPlay {}, "stream ensure play failed");
    return {};
}

// Switches the component to a new source: record its duration, retire the old epoch and session,
// prepare the decoder, store the source, then start if play is wanted. An unknown provider is
// refused before any of this state is touched. A decoder that can be reused is reset on a
// background thread, which also does the start; otherwise the decoder is replaced and the start
// happens here.
Result<void> set_stream_source(std::string const& component_id, std::shared_ptr<VideoContextSharedState> const& state,
    platform::VideoPlayerHandle const& player, SourceOptions options)
{
    auto provider = media::playback::get_stream_provider(options.provider);
    if (!provider)
        return std::unexpected(i18n::js_resource_not_found_error("Stream provider not found: " + options.provider));
    std::optional<double> duration;
    if (!options.is_live && options.duration_seconds && valid_seconds(*options.duration_seconds))
        duration = *options.duration_seconds;

    state->is_live = options.is_live;
    VELMORA_LOG_INFO(COMMANDS_TARGET, "setStreamSource component_id={} live={} duration={}", component_id, options.is_live,
        optional_text(duration));
    // Zero means undeclared, which lets the provider's own duration reports through in
    // on_duration. A declared 90.5 seconds is stored as 90500 and silences them; a declared length
    // of 0 acts like none.
    state->declared_duration_ms = duration ? to_ms(*duration) : 0;
    state->resume_position_ms = 0;
    if (auto sent = player.dispatch(platform::VideoSetDuration { duration.value_or(0) }); !sent)
        VELMORA_LOG_WARN(COMMANDS_TARGET, "setStreamSource setDuration ignored component_id={} err={}", component_id,
            sent.error().to_string());

    bool hard_switch = false;
    {
        std::lock_guard lock(state->source_mutex);
        // The first source is not a hard switch. identity_changed is asked only when both sources
        // name the same provider, so it compares parameters of its own kind.
        if (state->source)
            hard_switch = state->source->provider != options.provider
                || provider->identity_changed(state->source->params, options.params);
    }
    if (hard_switch)
        VELMORA_LOG_WARN(COMMANDS_TARGET, "setStreamSource forcing hard switch component_id={} reason=identity_change", component_id);

    // Raised before the old session is stopped, because that stop runs in the background and the
    // session may still report meanwhile; its callbacks then see a foreign epoch.
    auto const epoch = state->epoch->fetch_add(1) + 1;
    // Kept apart from `decoder` to tell a handle that existed before this call from one created
    // just below, which needs no replacing.
    auto const previous = state->decoder->current();
    auto decoder = previous;
    if (!decoder) {
        auto made = VELMORA_TRY(ensure_stream_decoder_shared(*state));
        decoder = made;
    }
    bool const reuse = decoder->reuses_decoder();
    bool const hard_in_place = hard_switch && decoder->resets_hard_in_place();
    VELMORA_LOG_INFO(COMMANDS_TARGET, "setStreamSource component_id={} epoch={} reuse_decoder={}", component_id, epoch, reuse);
    stop_stream_session_async_shared(*state);

    if (!reuse) {
        if (previous) {
            std::shared_ptr<media::playback::VideoStreamDecoderHandle> taken;
            {
                std::lock_guard lock(state->decoder->mutex);
                // The slot is emptied only if it still holds the handle seen earlier; if another
                // caller has swapped it meanwhile, that newer decoder is left alone.
                if (state->decoder->handle == previous)
                    taken = std::exchange(state->decoder->handle, nullptr);
            }
            if (taken)
                in_background("old stream decoder stop", [taken, component_id] {
                    if (auto stopped = taken->stop(); !stopped)
                        VELMORA_LOG_WARN(COMMANDS_TARGET, "setStreamSource failed to stop old decoder component_id={} err={}",
                            component_id, stopped.error().to_string());
                });
            auto made = VELMORA_TRY(ensure_stream_decoder_shared(*state));
            decoder = made;
        }
        if (auto reset = decoder->reset_stream(false); !reset)
            VELMORA_LOG_WARN(COMMANDS_TARGET, "setStreamSource failed to reset decoder component_id={} epoch={} err={}", component_id,
                epoch, reset.error().to_string());
    }

    {
        // Stored after the steps that can return early, so a failed decoder creation keeps the
        // former source, and before any start, since resume_stream_session_shared reads the source
        // back from the state.
        std::lock_guard lock(state->source_mutex);
        state->source = StreamSourceState { options.provider, std::move(options.params) };
    }

    if (!reuse) {
        if (state->wants_play())
            if (auto started = resume_stream_session_shared(component_id, state); !started)
                VELMORA_LOG_WARN(COMMANDS_TARGET, "setStreamSource autostart failed component_id={} err={}", component_id,
                    started.error().message);
        return {};
    }

    // Raised before the thread is spawned, so a play_step arriving in between only records its
    // intent and leaves the start to the reset thread.
    state->resetting = true;
    in_background("stream decoder reset", [state, decoder, component_id, epoch, hard_in_place] {
        auto const began = std::chrono::steady_clock::now();
        auto reset = decoder->reset_stream(hard_in_place);
        if (!reset) {
            VELMORA_LOG_WARN(COMMANDS_TARGET, "setStreamSource reset_stream failed component_id={} hard_reset_in_place={} err={}",
                component_id, hard_in_place, reset.error().to_string());
            // Only a soft reset is repeated; for a hard one the condition is false from the
            // beginning. The loop ends at the first success, on a newer epoch, at shutdown or
            // after the last attempt.
            for (int attempt = 0; !hard_in_place && attempt < RESET_RETRIES; ++attempt) {
                // A quit ends the retries: the exit waits for this thread.
                if (!base::pause_unless_host_shuts_down(RESET_RETRY_WAIT) || state->epoch->load() != epoch)
                    break;
                if (decoder->reset_stream(false))
                    break;
            }
        }
        auto const elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        VELMORA_LOG_INFO(COMMANDS_TARGET, "setStreamSource reset_stream done component_id={} hard_reset_in_place={} elapsed_ms={}",
            component_id, hard_in_place, elapsed.count());
        if (state->epoch->load() != epoch || base::host_shutdown_token().stop_requested())
            return;
        // Lowered before wants_play is asked, while play_step records its intent before it reads
        // this flag. A play arriving right now is therefore picked up on at least one side, and
        // resume_in_flight turns away a start that overlaps another.
        state->resetting = false;
        if (state->wants_play())
            if (auto started = resume_stream_session_shared(component_id, state); !started)
                VELMORA_LOG_WARN(COMMANDS_TARGET, "setStreamSource autostart failed component_id={} err={}", component_id,
                    started.error().message);
    });
    return {};
}

// Without a session it starts one; with a paused recorded stream it resumes or seeks; otherwise it
// only updates the flags. Start failures are logged, and the step reports success in every case.
Result<void> play_step(std::string const& component_id, std::shared_ptr<VideoContextSharedState> const& state)
{
    bool const live = state->is_live;
    // The exchange keeps the earlier value, which is needed further down: a recorded stream that
    // was not paused must not be resumed again.
    bool const was_paused = state->paused.exchange(false);
    state->play_intent = true;
    if (state->resetting)
        return {};
    if (!state->has_session()) {
        if (live) {
            stop_stream_session_async_shared(*state);
            // Resets the decoder before the new live session begins to feed it. Nothing is created
            // here if none exists, as the start below does that.
            if (auto reset = reset_decoder_soft_if_present_shared(*state); !reset)
                VELMORA_LOG_WARN(COMMANDS_TARGET, "live play-intent reset_stream failed component_id={} err={}", component_id,
                    reset.error().message);
        }
        if (auto started = resume_stream_session_shared(component_id, state); !started)
            VELMORA_LOG_WARN(COMMANDS_TARGET, "resume stream session failed component_id={} err={}", component_id, started.error().message);
    } else if (!live && was_paused) {
        resume_or_seek_stream_session_shared(component_id, *state);
    }
    return {};
}

// A recorded stream keeps its session, merely paused. A live one drops it and raises the epoch, so
// the next play finds no session and starts anew.
void pause_step(std::string const& component_id, VideoContextSharedState& state)
{
    state.play_intent = false;
    // A repeated pause ends here, so it neither pauses the session twice nor raises the epoch of a
    // live stream again.
    if (state.paused.exchange(true))
        return;
    if (!state.is_live) {
        pause_or_resume_stream_session_shared(component_id, state, false);
        return;
    }
    state.epoch->fetch_add(1);
    stop_stream_session_async_shared(state);
}

// Unlike a pause, it drops the session of recorded streams too and leaves `paused` false. The
// stored source stays, so a later play can start a new session from it.
void stop_step(std::string const& component_id, VideoContextSharedState& state)
{
    state.play_intent = false;
    state.paused = false;
    if (state.is_live)
        state.epoch->fetch_add(1);
    stop_stream_session_async_shared(state);
    // This variant creates the decoder if there is none, so the warning can stem from a failed
    // creation as well as from a failed reset.
    if (auto reset = reset_decoder_soft_shared(state); !reset)
        VELMORA_LOG_WARN(COMMANDS_TARGET, "stop reset_stream failed component_id={} err={}", component_id, reset.error().message);
}

void seek_step(std::string const& component_id, VideoContextSharedState& state, double seconds)
{
    (void)seek_stream_session_sync_shared(component_id, state, seconds);
}

}

}
