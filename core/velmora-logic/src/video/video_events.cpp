// The player event handler of a video component. Its reports keep the shared state's flags in
// step with the player and, while a stream source is set, drive the stream session: a play
// request starts it, a pause pauses or (live) retires it, a stuck decoder is reset, and an
// unmount cleans everything up. Nothing is passed on to the script.

#include "video_state.h"

#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>
#include <velmora/media/playback.h>

#include <fmt/format.h>

#include <array>

namespace velmora::logic::video {

namespace {

// A callback result is first reduced to a small report, then routed by whether the state has a
// stream source at that moment. Without a source, reports change only flags, apart from an
// unmount; with one they also start, seek, pause or stop the session. Live and on-demand streams
// part ways on a pause: the live session is stopped and must be started anew, while the on-demand
// one is kept for resuming. Failures have no caller to go to, so they are logged or dropped and
// the remaining steps still run.
constexpr auto TARGET = "velmora_logic::media::video::events";
// The reasons of a "waiting" report that call for a decoder reset. They are compared whole, so a
// longer text that merely contains "decode" does not match.
constexpr std::array<std::string_view, 3> DECODER_TROUBLE { "decode_failed", "stuck", "decode" };
constexpr std::string_view USER_PAUSE = "user";
// Shortest wall-clock time between two live recoveries, so that a run of trouble reports does not
// restart the session each time.
constexpr std::uint64_t LIVE_RECOVERY_GAP_MS = 2000;

// The usable part of one player report. An optional field is empty when the detail lacks it or
// holds the wrong type.
struct Report {
    std::string event;
    std::optional<std::string> reason;
    // "seeked" and "seeking" read "time" first, "pause" reads "currentTime" first.
    std::optional<double> seek_position;
    std::optional<double> pause_position;
};

// The first of the keys that is present decides; a member that is not a number is no position.
std::optional<double> position(json::Value const& detail, std::initializer_list<char const*> keys)
{
    for (auto const* key : keys) {
        auto found = detail.find(key);
        if (found == detail.end())
            continue;
        // The search ends here instead of trying the next key: {"time": "3", "currentTime": 5},
        // read with "time" first, gives no position rather than 5.
        if (!found->is_number())
            return std::nullopt;
        return found->get<double>();
    }
    return std::nullopt;
}

// A failed result, text that is not a JSON object, or a missing event name gives no report at all.
// A missing or malformed detail only leaves the optional fields empty.
std::optional<Report> read_report(messaging::CallbackResult const& result)
{
    auto const* success = result.if_success();
    if (!success)
        return std::nullopt;
    auto const parsed = velmora::json::parse_lenient<json::Value>(success->text);
    if (!parsed.is_object())
        return std::nullopt;
    auto event = parsed.find("event");
    if (event == parsed.end() || !event->is_string())
        return std::nullopt;
    Report report { event->get<std::string>() };
    if (auto detail = parsed.find("detail"); detail != parsed.end() && detail->is_object()) {
        if (auto reason = detail->find("reason"); reason != detail->end() && reason->is_string())
            report.reason = reason->get<std::string>();
        // Both orders are read up front, whatever the event. A detail with time 4 and currentTime
        // 9 gives seek position 4 and pause position 9.
        report.seek_position = position(*detail, { "time", "currentTime" });
        report.pause_position = position(*detail, { "currentTime", "time", "position" });
    }
    return report;
}

std::string shown(std::optional<std::string> const& reason)
{
    return reason ? fmt::format("Some(\"{}\")", *reason) : std::string("None");
}

// A missing position, or one that valid_seconds rejects, leaves the earlier value in place instead
// of resetting it.
void remember(VideoContextSharedState& state, std::optional<double> seconds)
{
    if (seconds && valid_seconds(*seconds))
        state.resume_position_ms = to_ms(*seconds);
}

void warn_failed(Result<void> const& outcome, std::string_view what, std::string const& component_id)
{
    if (!outcome)
        VELMORA_LOG_WARN(TARGET, "{} component_id={} err={}", what, component_id, outcome.error().message);
}

// Script contexts can still hold the state after an unmount, so it is brought back to a state
// without source or registrations, from which a later createVideoContext can set everything up
// again.
void unmount_cleanup(std::string const& component_id, VideoContextSharedState& state, bool with_source)
{
    state.playing = false;
    state.play_intent = false;
    state.paused = true;
    // For a live source the epoch advances before the session is told to stop, the same order as
    // in live recovery and on a live pause or stop.
    if (with_source && state.is_live)
        state.epoch->fetch_add(1);
    stream::stop_stream_session_async_shared(state);
    if (with_source)
        warn_failed(stream::reset_decoder_soft_shared(state), "unmount reset_stream failed", component_id);
    else
        (void)stream::reset_decoder_soft_if_present_shared(state);
    {
        std::lock_guard lock(state.source_mutex);
        state.source.reset();
    }
    std::optional<messaging::CallbackId> id;
    {
        std::lock_guard lock(state.callback_mutex);
        // The id is taken out under the lock and removed from the registry after the lock is
        // released, so the mutex is not held during that call.
        id = std::exchange(state.callback_id, std::nullopt);
    }
    if (id)
        messaging::remove_callback(*id);
    // With this flag cleared, the next context binds the player callback again. The exchange below
    // does the same for the seek callback and lets only one cleanup unregister it.
    state.player_callback_bound = false;
    if (state.seek_callback_registered.exchange(false))
        media::playback::unregister_stream_seek_callback(component_id);
}

// Retires the running live session, resets the decoder and starts a session again. A failed reset
// is logged and the restart is still tried.
void live_recovery(std::string const& component_id, std::shared_ptr<VideoContextSharedState> const& state,
    std::optional<std::string> const& reason)
{
    auto const now = wall_clock_ms();
    auto const last = state->last_live_recovery_ms.load();
    // With the last recovery at 10000 and now at 11500, 1500 ms have passed and the report is
    // dropped; at 12000 recovery runs. A clock that was set back counts as no time passed.
    auto const since = now > last ? now - last : 0;
    if (since < LIVE_RECOVERY_GAP_MS)
        return;
    // Stored before the work starts, so reports arriving meanwhile fall inside the gap; a recovery
    // that fails uses up its turn too.
    state->last_live_recovery_ms = now;
    VELMORA_LOG_WARN(TARGET, "live stream decoder recovery component_id={} reason={}", component_id, shown(reason));
    state->epoch->fetch_add(1);
    stream::stop_stream_session_async_shared(*state);
    warn_failed(stream::reset_decoder_soft_if_present_shared(*state), "live decoder recovery reset_stream failed", component_id);
    warn_failed(stream::resume_stream_session_shared(component_id, state), "live decoder recovery resume failed", component_id);
}

void without_source(std::string const& component_id, VideoContextSharedState& state, Report const& report)
{
    auto const& event = report.event;
    if (event == "playrequest") {
        state.play_intent = true;
        state.paused = false;
    } else if (event == "unmount") {
        unmount_cleanup(component_id, state, false);
    } else if (event == "pause" || event == "stop" || event == "ended") {
        // Without an earlier play request the report changes nothing, so a component that was
        // never asked to play is not marked paused by it.
        if (state.play_intent) {
            state.playing = false;
            state.play_intent = false;
            state.paused = true;
        }
    }
}

// The caller reads the live flag once and passes it in, so a whole report is handled under one
// value.
void with_source(std::string const& component_id, std::shared_ptr<VideoContextSharedState> const& state, Report const& report,
    bool live)
{
    auto const& event = report.event;
    if (event == "playrequest") {
        bool const was_paused = state->paused.exchange(false);
        state->play_intent = true;
        // An existing session is never started a second time here. An on-demand one is resumed if
        // it was paused; a live one is left running.
        if (state->has_session()) {
            if (!live && was_paused)
                stream::resume_or_seek_stream_session_shared(component_id, *state);
            return;
        }
        // Whatever remains of an earlier live session is stopped and the decoder reset before a
        // new session starts.
        if (live) {
            stream::stop_stream_session_async_shared(*state);
            warn_failed(stream::reset_decoder_soft_if_present_shared(*state), "live play-intent reset_stream failed", component_id);
        }
        warn_failed(stream::resume_stream_session_shared(component_id, state), "resume stream session failed", component_id);
    } else if (event == "waiting") {
        // Waiting for another reason, or for none, needs no action, and neither does trouble while
        // paused.
        bool const trouble = report.reason && std::ranges::find(DECODER_TROUBLE, *report.reason) != DECODER_TROUBLE.end();
        if (!trouble || state->paused)
            return;
        if (live)
            live_recovery(component_id, state, report.reason);
        else
            warn_failed(stream::reset_decoder_soft_if_present_shared(*state), "vod decoder recovery reset_stream failed", component_id);
    } else if (event == "playing") {
        state->playing = true;
    } else if (event == "seeked") {
        remember(*state, report.seek_position);
    } else if (event == "seeking") {
        if (live || !report.seek_position || !valid_seconds(*report.seek_position))
            return;
        // Stored before the session check, so without a session the target is kept. With one, the
        // seek below uses the position at once and the stored value goes back to 0.
        remember(*state, report.seek_position);
        if (state->has_session()) {
            (void)stream::seek_stream_session_sync_shared(component_id, *state, *report.seek_position);
            state->resume_position_ms = 0;
        }
    } else if (event == "ended") {
        state->playing = false;
        state->play_intent = false;
        // An on-demand end clears the position and stops the session, so a replay does not pick up
        // an old position. A live end changes only the two flags above.
        if (!live) {
            state->paused = true;
            state->resume_position_ms = 0;
            stream::stop_stream_session_async_shared(*state);
        }
    } else if (event == "pause") {
        remember(*state, report.pause_position);
        state->playing = false;
        // The player waits by itself (buffering, a stall): a live session keeps running.
        if (live && report.reason && *report.reason != USER_PAUSE)
            return;
        // Reached by every on-demand pause, and by live pauses whose reason is "user" or absent.
        state->play_intent = false;
        // A repeated pause ends here, so the session is not paused or retired twice.
        if (state->paused.exchange(true))
            return;
        if (live) {
            state->epoch->fetch_add(1);
            stream::stop_stream_session_async_shared(*state);
        } else {
            stream::pause_or_resume_stream_session_shared(component_id, *state, false);
        }
    } else if (event == "stop") {
        state->playing = false;
        state->play_intent = false;
        // A stop is not a pause: the next play request must not see was_paused as true and try to
        // resume.
        state->paused = false;
        if (live)
            state->epoch->fetch_add(1);
        stream::stop_stream_session_async_shared(*state);
        warn_failed(stream::reset_decoder_soft_shared(*state), "stop reset_stream failed", component_id);
    } else if (event == "unmount") {
        unmount_cleanup(component_id, *state, true);
    }
}

}

void handle_player_event(std::string const& component_id, std::shared_ptr<VideoContextSharedState> const& state,
    messaging::CallbackResult const& result)
{
    auto report = read_report(result);
    if (!report)
        return;
    VELMORA_LOG_DEBUG(TARGET, "VideoContext callback component_id={} event={} waiting_reason={} pause_reason={}", component_id,
        report->event, shown(report->reason), shown(report->reason));
    // The source is looked up for each report, so setting or clearing one switches branches
    // without registering a new handler.
    if (state->has_source())
        with_source(component_id, state, *report, state->is_live);
    else
        without_source(component_id, *state, *report);
}

}
