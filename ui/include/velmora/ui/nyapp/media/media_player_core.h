#pragma once

// The playback engine behind every native media view of a page: one platform player and one
// item at a time, whose asynchronous reports become a small, ordered set of player events.
// It holds reports back while the platform player settles: a waiting status shortly after a
// pause, stop or seek is not reported, time ticks shortly after a stop or seek are dropped,
// and a tick still short of a seek's target is held until the seek lands or two seconds pass.
// Every report carries the number of the load it belongs to, so reports of a replaced item are
// dropped. Main thread only.

#include <velmora/ui/nyapp/core/page_web_view.h>
#include <velmora/ui/nyapp/media/media_pipeline_budget.h>
#include <velmora/ui/nyapp/media/media_types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::nyapp {

// What the platform player says about the item it was given and about its own state.
struct MediaEngineReports {
    // The item can play: its picture size (0 x 0 for sound only) and duration (not finite when
    // unknown or live).
    std::function<void(double width, double height, double duration)> ready;
    // The item could not be loaded; none when the engine gave no reason.
    std::function<void(std::optional<std::string> message)> failed;
    enum class TimeControl { paused, waiting, playing };
    std::function<void(TimeControl status)> time_control;
    // The position, at most four times a second while the player plays.
    std::function<void(double seconds)> tick;
    // The item played to its end.
    std::function<void()> ended;
    // Playback broke off before the end.
    std::function<void(std::optional<std::string> message)> failed_to_end;
};

// The platform player the core drives: GStreamer here, a scripted double in tests. Its reports
// arrive on the main thread.
class MediaEngine {
public:
    virtual ~MediaEngine() = default;
    // Replaces the item; the player stays paused at rate 0 until told to play.
    virtual void load(std::string const& url, MediaEngineReports reports) = 0;
    // Drops the item and stops every report.
    virtual void unload() = 0;
    virtual void play_at_rate(double rate) = 0;
    virtual void pause() = 0;
    virtual void set_rate(double rate) = 0;
    // Exact seek; `done` hears whether it finished (false when a later seek or load replaced it).
    virtual void seek(double seconds, std::function<void(bool finished)> done) = 0;
    // Not finite when unknown.
    virtual double current_time() const = 0;
    virtual double item_duration() const = 0;
    virtual double volume() const = 0;
    virtual void set_volume(double volume) = 0;
    virtual bool muted() const = 0;
    virtual void set_muted(bool muted) = 0;
    virtual void set_gravity(VideoGravity gravity) = 0;
};
using MediaEngineFactory = std::function<std::unique_ptr<MediaEngine>()>;

// With a budget, the core holds a platform player only while the budget grants it one: an item
// loaded past the bound waits, without a player, until it is played, and a play that the budget
// refuses is an error the page hears in words.
class NyMediaPlayerCore final : public MediaPipelineBudget::Holder {
public:
    NyMediaPlayerCore(MediaEngineFactory make_engine, std::shared_ptr<Scheduler> scheduler, MediaPipelineBudget* budget = nullptr);
    NyMediaPlayerCore(NyMediaPlayerCore const&) = delete;
    NyMediaPlayerCore& operator=(NyMediaPlayerCore const&) = delete;
    ~NyMediaPlayerCore() override;

    // The platform player: none before the first load and after cleanup.
    MediaEngine* player() const { return m_player.get(); }

    std::optional<double> effective_duration_seconds() const;
    void load_video(std::string const& url);
    // Drops the item and reports the load failed with `message`, as for an item that would not
    // load: a source that was not given to the platform player.
    void refuse(std::string const& message);
    void play();
    void pause();
    void stop();
    void seek(double seconds);
    void set_volume(double volume);
    void set_muted(bool muted);
    void set_playback_rate(double rate);
    void set_qualities(std::vector<NyMediaQuality> qualities);
    void switch_quality(std::string const& label);
    void handle(NyMediaCommand const& command);
    void cleanup();
    // An item loaded from now on waits for its first play to get a platform player.
    void set_load_on_play(bool wait) { m_load_on_play = wait; }
    // Lets the platform player go, keeping the item and its place: the next play makes one again.
    void release_pipeline();
    // An item is loaded but has no platform player yet.
    bool waits_for_pipeline() const { return !m_player && m_item_url.has_value(); }

    bool holds_playing_pipeline() const override { return m_player && m_wants_play; }
    void give_up_pipeline() override;

    // The picture's gravity; applied to the player now and to every player made later.
    VideoGravity layer_gravity() const { return m_gravity; }
    void set_layer_gravity(VideoGravity gravity);

    bool is_playing = false;
    bool is_paused_by_user = false;
    bool url_has_ended = false;
    bool loop_enabled = false;
    double current_playback_rate = 1.0;
    std::vector<NyMediaQuality> available_qualities;
    std::optional<std::string> current_quality;
    std::vector<double> available_playback_rates;
    std::optional<double> override_duration_seconds;

    std::function<void(NyMediaEvent const&)> on_event;
    std::function<void(bool is_playing, bool is_buffering)> on_playback_state_change;
    std::function<void()> on_ready_to_play;
    std::function<void(std::string const& code, std::string const& message)> on_error;
    std::function<void()> on_ended;
    std::function<void(double current_time, double duration)> on_time_update;
    // The platform player was made or let go (none): the view shows this one's picture.
    std::function<void(MediaEngine* engine)> on_engine_changed;

private:
    struct RestoreAfterLoad {
        double time = 0;
        bool play = false;
    };
    double host_clock() const;
    void emit(NyMediaEvent const& event);
    void item_ready(double width, double height, double duration);
    void item_failed(std::optional<std::string> const& message);
    void time_control(MediaEngineReports::TimeControl status);
    void tick(double seconds);
    void video_did_end();
    void failed_to_end(std::optional<std::string> const& message);
    void seek_finished(double target);
    MediaEngineReports reports_for(std::int64_t sequence);
    // Makes the platform player, within the budget.
    bool make_player(bool may_take_idle);

    MediaEngineFactory m_make_engine;
    std::shared_ptr<Scheduler> m_scheduler;
    std::unique_ptr<MediaEngine> m_player;
    MediaPipelineBudget* m_budget = nullptr;
    bool m_load_on_play = false;
    // The item loaded, kept while it waits for a player or after its player was let go.
    std::optional<std::string> m_item_url;
    // Where a player that was let go stood.
    double m_released_at = 0;
    // Asked to play and not paused, stopped or ended since.
    bool m_wants_play = false;
    std::optional<double> m_volume;
    std::optional<bool> m_muted;
    VideoGravity m_gravity = VideoGravity::resize_aspect_fill;
    std::int64_t m_loading_sequence = 0;
    std::optional<RestoreAfterLoad> m_pending_restore_after_load;
    double m_suppress_waiting_until = 0;
    double m_suppress_time_update_until = 0;
    std::optional<double> m_pending_seek_target;
    double m_pending_seek_deadline = 0;
    bool m_pending_playing_event = false;
    // Reports and completions hold this weakly: once the core is gone they do nothing.
    std::shared_ptr<NyMediaPlayerCore*> m_self;
};

}
