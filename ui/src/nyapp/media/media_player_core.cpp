/*
 * Drives one platform player on behalf of a page: commands such as play, seek and stop go in, and
 * the player's reports come back as page events and callbacks. The player may be made late and
 * handed back early under a shared budget, so the core itself remembers the url, volume, mute and
 * position that play() needs to build another. Each load runs under a new m_loading_sequence, and
 * reports carrying an older number are dropped. Pauses, stops and seeks open short quiet windows,
 * measured with host_clock(), in which stalls or ticks are withheld. Callbacks hold a weak
 * reference to m_self, so they do nothing once the core is gone.
 */
#include <velmora/ui/nyapp/media/media_player_core.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::nyapp {

namespace {

// After a pause or stop the platform player may still report a stall of the item it is
// letting go; after a seek it stalls while it refills. Neither is the page's business.
constexpr double WAITING_QUIET_AFTER_PAUSE = 0.6;
constexpr double WAITING_QUIET_AFTER_STOP = 0.8;
constexpr double TICKS_QUIET_AFTER_STOP = 0.25;
constexpr double WAITING_QUIET_AFTER_SEEK = 1.2;
constexpr double TICKS_QUIET_AFTER_SEEK = 0.2;
// After this many seconds tick() stops waiting for the target, so a seek that never arrives cannot
// silence the time updates for good.
constexpr double SEEK_DEADLINE = 2.0;
// A tick this far short of the seek target still shows the old position.
constexpr double SEEK_ARRIVAL_SLACK = 0.2;
constexpr double SEEK_LANDED_WITHIN = 0.3;

}

// The budget is not owned and may be null. Otherwise it has to outlive the core, because the
// destructor still hands the place back.
NyMediaPlayerCore::NyMediaPlayerCore(MediaEngineFactory make_engine, std::shared_ptr<Scheduler> scheduler, MediaPipelineBudget* budget)
    : m_make_engine(std::move(make_engine))
    , m_scheduler(std::move(scheduler))
    , m_budget(budget)
    , m_self(std::make_shared<NyMediaPlayerCore*>(this))
{
}

NyMediaPlayerCore::~NyMediaPlayerCore()
{
    // Goes first, so that a report raised while the player unloads finds no core and is dropped.
    m_self.reset();
    if (m_player)
        m_player->unload();
    if (m_budget)
        m_budget->give_back(*this);
}

// Returns true when a player exists afterwards. The place in the budget is taken before the engine
// is made and handed back if the factory yields nothing, so a failed attempt holds no place.
bool NyMediaPlayerCore::make_player(bool may_take_idle)
{
    if (m_player)
        return true;
    if (m_budget && !m_budget->take(*this, may_take_idle))
        return false;
    m_player = m_make_engine ? m_make_engine() : nullptr;
    if (!m_player) {
        if (m_budget)
            m_budget->give_back(*this);
        return false;
    }
    // Settings made while there was no player are applied now. A volume or mute that was never set
    // leaves the player's own default alone.
    m_player->set_gravity(m_gravity);
    if (m_volume)
        m_player->set_volume(*m_volume);
    if (m_muted)
        m_player->set_muted(*m_muted);
    if (on_engine_changed)
        on_engine_changed(m_player.get());
    return true;
}

// Lets the player go but keeps m_item_url, so that a later play() can load the item again and
// return to m_released_at.
void NyMediaPlayerCore::release_pipeline()
{
    if (!m_player)
        return;
    // The position has to be read while the player still exists. An ended item, or a time that is
    // not finite and positive, gives 0, which makes the next play() start from the beginning.
    double const at = m_player->current_time();
    m_released_at = std::isfinite(at) && at > 0 && !url_has_ended ? at : 0;
    // A new number makes every report still in flight from the player stale.
    ++m_loading_sequence;
    m_pending_seek_target.reset();
    m_pending_playing_event = false;
    if (on_engine_changed)
        on_engine_changed(nullptr);
    // Moved out first, so m_player is already null for any code that pause() or unload() calls
    // back into.
    auto player = std::move(m_player);
    player->pause();
    player->unload();
    player.reset();
    if (m_budget)
        m_budget->give_back(*this);
    is_playing = false;
    m_wants_play = false;
}

void NyMediaPlayerCore::give_up_pipeline()
{
    // Read before release_pipeline(), which clears is_playing.
    bool const was_playing = is_playing;
    release_pipeline();
    is_paused_by_user = true;
    if (on_playback_state_change)
        on_playback_state_change(false, false);
    // Another player took its place: the page hears that this one stopped.
    if (was_playing || m_item_url)
        emit(media_event::Stop {});
}

// Seconds on the scheduler's clock, or on the steady clock without a scheduler. The quiet windows
// and the seek deadline are set and compared on this one scale.
double NyMediaPlayerCore::host_clock() const
{
    auto const now = m_scheduler ? m_scheduler->now() : std::chrono::steady_clock::now();
    return std::chrono::duration<double>(now.time_since_epoch()).count();
}

void NyMediaPlayerCore::emit(NyMediaEvent const& event)
{
    if (on_event)
        on_event(event);
}

// The player's own duration wins once it is finite and positive. If the player gives NaN and the
// override is 90, the result is 90; with neither usable there is no duration.
std::optional<double> NyMediaPlayerCore::effective_duration_seconds() const
{
    if (m_player) {
        double const duration = m_player->item_duration();
        if (std::isfinite(duration) && duration > 0)
            return duration;
    }
    if (override_duration_seconds && *override_duration_seconds > 0)
        return override_duration_seconds;
    return std::nullopt;
}

void NyMediaPlayerCore::set_layer_gravity(VideoGravity gravity)
{
    m_gravity = gravity;
    if (m_player)
        m_player->set_gravity(gravity);
}

// Builds the callbacks for one load, each of which asks current() before it touches the core. When
// load 5 has replaced load 4, a tick from load 4 no longer matches m_loading_sequence and is
// ignored.
MediaEngineReports NyMediaPlayerCore::reports_for(std::int64_t sequence)
{
    std::weak_ptr<NyMediaPlayerCore*> weak = m_self;
    // The core, when it still exists and `sequence` is still its current load.
    auto current = [weak, sequence]() -> NyMediaPlayerCore* {
        auto self = weak.lock();
        return self && (*self)->m_loading_sequence == sequence ? *self : nullptr;
    };
    MediaEngineReports reports;
    reports.ready = [current](double width, double height, double duration) {
        if (auto* core = current())
            core->item_ready(width, height, duration);
    };
    reports.failed = [current](std::optional<std::string> message) {
        if (auto* core = current())
            core->item_failed(message);
    };
    reports.time_control = [current](MediaEngineReports::TimeControl status) {
        if (auto* core = current())
            core->time_control(status);
    };
    reports.tick = [current](double seconds) {
        if (auto* core = current())
            core->tick(seconds);
    };
    reports.ended = [current] {
        if (auto* core = current())
            core->video_did_end();
    };
    reports.failed_to_end = [current](std::optional<std::string> message) {
        if (auto* core = current())
            core->failed_to_end(message);
    };
    return reports;
}

// Clears what belonged to the previous item, but leaves m_pending_restore_after_load alone,
// because switch_quality() fills it just before calling this.
void NyMediaPlayerCore::load_video(std::string const& url)
{
    auto const sequence = ++m_loading_sequence;
    url_has_ended = false;
    m_suppress_waiting_until = 0;
    m_suppress_time_update_until = 0;
    m_pending_seek_target.reset();
    m_pending_seek_deadline = 0;
    m_pending_playing_event = false;
    m_item_url = url;
    m_released_at = 0;
    m_wants_play = false;
    // Past the budget, or told to wait, the item gets its player when it is first played.
    if (!m_player && (m_load_on_play || !make_player(false)))
        return;
    // A player that is already there is reused for the new url; only the reports it is given are
    // new.
    m_player->load(url, reports_for(sequence));
}

void NyMediaPlayerCore::item_ready(double width, double height, double duration)
{
    // An item without a picture has no positive width and sends no metadata event, yet
    // on_ready_to_play below is still called for it.
    if (std::isfinite(duration) && width > 0)
        emit(media_event::LoadedMetadata { width, height, duration });
    // The exchange empties the stored restore, so a second ready report does not seek again.
    if (auto restore = std::exchange(m_pending_restore_after_load, std::nullopt); restore && m_player) {
        std::weak_ptr<NyMediaPlayerCore*> weak = m_self;
        bool const play_after = restore->play;
        // Whether the seek finished is ignored: playback resumes even if it was cut short.
        m_player->seek(restore->time, [weak, play_after](bool) {
            auto self = weak.lock();
            if (!self || !play_after)
                return;
            auto* core = *self;
            // Posting keeps play() from running inside the player's own completion callback. The
            // weak reference is locked again because the core may be gone by the time the task
            // runs.
            if (core->m_scheduler)
                core->m_scheduler->post([weak] {
                    if (auto again = weak.lock())
                        (*again)->play();
                });
            else
                core->play();
        });
    }
    if (on_ready_to_play)
        on_ready_to_play();
}

void NyMediaPlayerCore::item_failed(std::optional<std::string> const& message)
{
    auto const text = message.value_or("unknown error");
    m_wants_play = false;
    emit(media_event::Error { "load_failed", text });
    if (on_error)
        on_error("load_failed", text);
}

// Playing is sent on a change, not on each report: it needs either a pending request, set by
// play() or a stall, or is_playing having been false. A repeated playing status reaches only the
// state callback.
void NyMediaPlayerCore::time_control(MediaEngineReports::TimeControl status)
{
    switch (status) {
    case MediaEngineReports::TimeControl::paused:
        is_playing = false;
        m_pending_playing_event = false;
        if (on_playback_state_change)
            on_playback_state_change(false, false);
        break;
    case MediaEngineReports::TimeControl::waiting:
        // A seek at 10.0 keeps the window open until 11.2, so a stall reported at 11.0 is dropped
        // and is_playing stays as it was.
        if (is_paused_by_user || host_clock() < m_suppress_waiting_until)
            break;
        is_playing = false;
        m_pending_playing_event = true;
        if (on_playback_state_change)
            on_playback_state_change(false, true);
        emit(media_event::Waiting {});
        break;
    case MediaEngineReports::TimeControl::playing: {
        bool const was_playing = std::exchange(is_playing, true);
        // Once playback runs, the window has served its purpose and the next stall is reported at
        // once.
        m_suppress_waiting_until = 0;
        if (m_pending_playing_event || !was_playing) {
            m_pending_playing_event = false;
            emit(media_event::Playing {});
        }
        if (on_playback_state_change)
            on_playback_state_change(true, false);
        break;
    }
    }
}

void NyMediaPlayerCore::tick(double t)
{
    if (!std::isfinite(t) || host_clock() < m_suppress_time_update_until)
        return;
    if (m_pending_seek_target) {
        double const s = *m_pending_seek_target;
        // With a target of 30, a tick at 29.5 is held back because 30 is more than 29.7. A tick at
        // 29.85 passes and clears the target. Past the deadline a tick goes out however far short
        // it is.
        if (s > t + SEEK_ARRIVAL_SLACK) {
            if (host_clock() < m_pending_seek_deadline)
                return;
            m_pending_seek_target.reset();
            m_pending_seek_deadline = 0;
        } else if (t > s || std::abs(t - s) <= SEEK_LANDED_WITHIN) {
            m_pending_seek_target.reset();
            m_pending_seek_deadline = 0;
        }
    }
    // An unknown duration is told as 0.
    double const d = effective_duration_seconds().value_or(0);
    emit(media_event::TimeUpdate { t, d });
    if (on_time_update)
        on_time_update(t, d);
}

void NyMediaPlayerCore::video_did_end()
{
    // A looping item still sends Ended on each round, but on_ended is not called and is_playing
    // stays set.
    if (loop_enabled) {
        url_has_ended = false;
        if (m_player) {
            std::weak_ptr<NyMediaPlayerCore*> weak = m_self;
            double const rate = current_playback_rate;
            m_player->seek(0, [weak, rate](bool finished) {
                auto self = weak.lock();
                // loop_enabled is read again here, so switching looping off during the seek
                // prevents the next round.
                if (self && finished && (*self)->loop_enabled && (*self)->m_player)
                    (*self)->m_player->play_at_rate(rate);
            });
        }
        emit(media_event::Ended {});
        return;
    }
    is_playing = false;
    url_has_ended = true;
    m_wants_play = false;
    emit(media_event::Ended {});
    if (on_ended)
        on_ended();
}

void NyMediaPlayerCore::failed_to_end(std::optional<std::string> const& message)
{
    auto const text = message.value_or("unknown");
    emit(media_event::Error { "play_failed", text });
    if (on_error)
        on_error("play_failed", text);
}

// Ends in one of three ways once a player exists: a released item waits for item_ready() to
// restore its position, an ended one is rewound first, and any other starts directly at the
// current rate.
void NyMediaPlayerCore::play()
{
    bool const ended = std::exchange(url_has_ended, false);
    is_paused_by_user = false;
    m_suppress_waiting_until = 0;
    m_pending_playing_event = true;
    // Sent before a player is sought, so the page hears of the request even when the budget
    // refuses it.
    emit(media_event::Raw { "playrequest", nlohmann::json::object() });
    bool restore = false;
    if (!m_player && m_item_url) {
        // Asked here as well as in make_player(), which would only return false; this way the page
        // is told why nothing plays.
        if (m_budget && !m_budget->take(*this, true)) {
            is_paused_by_user = true;
            m_pending_playing_event = false;
            auto const text = m_budget->refusal_text();
            emit(media_event::Error { "too_many_players", text });
            if (on_error)
                on_error("too_many_players", text);
            return;
        }
        if (!make_player(true))
            return;
        m_player->load(*m_item_url, reports_for(++m_loading_sequence));
        restore = m_released_at > 0;
    }
    if (!m_player)
        return;
    m_wants_play = true;
    if (m_budget)
        m_budget->touch(*this);
    // No Play event is sent on this path, since item_ready() seeks and then calls play() again,
    // and that second call sends it.
    if (restore) {
        // Back where it stood when its player was let go, once the new one is ready.
        m_pending_restore_after_load = RestoreAfterLoad { std::exchange(m_released_at, 0.0), true };
        return;
    }
    if (ended) {
        std::weak_ptr<NyMediaPlayerCore*> weak = m_self;
        m_player->seek(0, [weak](bool) {
            auto self = weak.lock();
            // The rate is read when the seek completes, so a rate set in the meantime applies.
            if (self && (*self)->m_player)
                (*self)->m_player->play_at_rate((*self)->current_playback_rate);
        });
    } else {
        m_player->play_at_rate(current_playback_rate);
    }
    emit(media_event::Play {});
}

void NyMediaPlayerCore::pause()
{
    is_paused_by_user = true;
    m_wants_play = false;
    if (m_budget && m_player)
        m_budget->touch(*this);
    // The window and the flags are set before the player is paused, so a report raised from within
    // pause() already meets the new state.
    m_suppress_waiting_until = host_clock() + WAITING_QUIET_AFTER_PAUSE;
    m_pending_playing_event = false;
    if (m_player)
        m_player->pause();
    is_playing = false;
    if (on_playback_state_change)
        on_playback_state_change(false, false);
    emit(media_event::Pause {});
}

// Unlike pause(), this forgets the position: m_released_at is cleared and an existing player is
// rewound, so the next play() begins at 0 with or without a player.
void NyMediaPlayerCore::stop()
{
    is_paused_by_user = true;
    m_wants_play = false;
    m_released_at = 0;
    m_suppress_waiting_until = host_clock() + WAITING_QUIET_AFTER_STOP;
    m_suppress_time_update_until = host_clock() + TICKS_QUIET_AFTER_STOP;
    m_pending_seek_target.reset();
    m_pending_playing_event = false;
    if (m_player) {
        m_player->pause();
        m_player->seek(0, nullptr);
    }
    is_playing = false;
    url_has_ended = false;
    if (on_playback_state_change)
        on_playback_state_change(false, false);
    // Ticks are withheld just after a stop, so the listener is given position 0 directly, provided
    // a duration is known.
    if (auto duration = effective_duration_seconds(); duration && on_time_update)
        on_time_update(0, *duration);
    emit(media_event::Stop {});
}

void NyMediaPlayerCore::seek(double x)
{
    if (!std::isfinite(x) || !m_player)
        return;
    url_has_ended = false;
    // With a duration of 60, -5 becomes 0 and 75 becomes 60. With no usable duration only the
    // lower bound applies.
    double s = std::max(x, 0.0);
    double const item_duration = m_player->item_duration();
    if (std::isfinite(item_duration) && item_duration > 0)
        s = std::min(s, item_duration);
    else if (override_duration_seconds && std::isfinite(*override_duration_seconds) && *override_duration_seconds > 0)
        s = std::min(s, *override_duration_seconds);
    double const now = host_clock();
    m_suppress_waiting_until = now + WAITING_QUIET_AFTER_SEEK;
    m_suppress_time_update_until = now + TICKS_QUIET_AFTER_SEEK;
    m_pending_seek_target = s;
    m_pending_seek_deadline = now + SEEK_DEADLINE;
    emit(media_event::Raw { "seeking", { { "time", s } } });
    // Shows the target at once instead of waiting for the player to get there.
    if (auto duration = effective_duration_seconds(); duration && on_time_update)
        on_time_update(s, *duration);
    std::weak_ptr<NyMediaPlayerCore*> weak = m_self;
    // Remembered so that a seek completing after another load does not report Seeked for the wrong
    // item.
    auto const sequence = m_loading_sequence;
    m_player->seek(s, [weak, s, sequence](bool finished) {
        auto self = weak.lock();
        if (self && finished && (*self)->m_loading_sequence == sequence)
            (*self)->seek_finished(s);
    });
}

// Reports where the player really stands, which may differ from the target; the target is used
// when the player is gone or gives no usable time.
void NyMediaPlayerCore::seek_finished(double target)
{
    double t = m_player ? m_player->current_time() : NAN;
    if (!std::isfinite(t) || t < 0)
        t = target;
    m_pending_seek_target.reset();
    m_pending_seek_deadline = 0;
    if (auto duration = effective_duration_seconds(); duration && on_time_update)
        on_time_update(t, *duration);
    emit(media_event::Seeked { t });
}

void NyMediaPlayerCore::set_volume(double v)
{
    // NaN counts as full volume and 1.7 becomes 1.0. The value is kept for players made later.
    m_volume = std::isnan(v) ? 1.0 : std::clamp(v, 0.0, 1.0);
    if (m_player)
        m_player->set_volume(*m_volume);
    emit(media_event::VolumeChange { v });
}

void NyMediaPlayerCore::set_muted(bool muted)
{
    m_muted = muted;
    if (m_player)
        m_player->set_muted(muted);
    emit(media_event::VolumeChange { muted ? 0.0 : (m_player ? m_player->volume() : 1.0) });
}

void NyMediaPlayerCore::set_playback_rate(double rate)
{
    current_playback_rate = rate;
    // The rate is handed over only during playback; otherwise play() passes it on at the next
    // start.
    if (is_playing && m_player)
        m_player->set_rate(rate);
    emit(media_event::RateChange { rate });
}

void NyMediaPlayerCore::set_qualities(std::vector<NyMediaQuality> qualities)
{
    available_qualities = std::move(qualities);
    if (!current_quality && !available_qualities.empty())
        current_quality = available_qualities.front().label;
}

void NyMediaPlayerCore::switch_quality(std::string const& label)
{
    auto found = std::ranges::find(available_qualities, label, &NyMediaQuality::label);
    if (found == available_qualities.end() || !found->url)
        return;
    auto const url = *found->url;
    double time = m_player ? m_player->current_time() : 0;
    if (!std::isfinite(time))
        time = 0;
    current_quality = label;
    // Stored before load_video(), so it is in place however soon the player reports that it is
    // ready.
    m_pending_restore_after_load = RestoreAfterLoad { time, is_playing };
    load_video(url);
    emit(media_event::QualityChange { label, url });
}

void NyMediaPlayerCore::handle(NyMediaCommand const& command)
{
    using Kind = NyMediaCommand::Kind;
    switch (command.kind) {
    case Kind::seek:
        seek(command.number);
        break;
    case Kind::set_volume:
        set_volume(command.number);
        break;
    case Kind::set_muted:
        set_muted(command.flag);
        break;
    case Kind::set_playback_rate:
        set_playback_rate(command.number);
        break;
    case Kind::play:
        play();
        break;
    case Kind::pause:
        pause();
        break;
    case Kind::stop:
        stop();
        break;
    // These kinds have no effect on a single player. Naming them without a default lets the
    // compiler warn when a new kind is added.
    case Kind::go_to_index:
    case Kind::enter_fullscreen:
    case Kind::exit_fullscreen:
    case Kind::next:
    case Kind::previous:
        break;
    }
}

// Leaves the core without an item and reports the message as a failed load. With m_item_url empty,
// a later play() has nothing to build a player for.
void NyMediaPlayerCore::refuse(std::string const& message)
{
    auto const sequence = ++m_loading_sequence;
    url_has_ended = false;
    m_pending_seek_target.reset();
    m_pending_playing_event = false;
    m_item_url.reset();
    m_wants_play = false;
    if (m_player)
        m_player->unload();
    // Told from the main loop as a broken item's failure is, unless another load came first.
    auto failed = reports_for(sequence).failed;
    if (m_scheduler)
        m_scheduler->post([failed, message] { failed(message); });
    else
        failed(message);
}

// Forgets the url as well, so unlike after release_pipeline() a later play() cannot bring the item
// back.
void NyMediaPlayerCore::cleanup()
{
    // A new number makes every report still in flight from the old player stale.
    ++m_loading_sequence;
    m_item_url.reset();
    m_wants_play = false;
    if (m_player) {
        m_player->pause();
        m_player->unload();
    }
    m_player.reset();
    // Called whether or not a player was held, and again by the destructor.
    if (m_budget)
        m_budget->give_back(*this);
}

}
