#pragma once

// The native media player that the video component and the media swiper pages lay over a page:
// its core, its controls (play and pause, progress and time, volume, settings with qualities
// and speeds, full screen) with their automatic hiding, the picture's fit and rotation, the
// configuration and commands a page sends, the playlist, and the poster shown before playback.
// The drawing is the view port's; this model decides what it shows. Main thread only.

#include <velmora/ui/nyapp/media/media_player_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::nyapp {

// One line of the settings panel.
struct MediaSettingsEntry {
    enum class Kind { header, quality, speed, separator };
    Kind kind = Kind::header;
    // A header's localisation key, a row's title.
    std::string text;
    bool selected = false;
    // A speed row's rate.
    double rate = 0;
    bool operator==(MediaSettingsEntry const&) const = default;
};

// What the controls show now.
struct MediaPlayerControls {
    // The overlay of controls is on screen, and at full strength when `controls_visible`.
    bool overlay_shown = false;
    bool controls_visible = false;
    std::string play_symbol = "play.fill";
    std::string volume_symbol = "speaker.wave.2.fill";
    std::string fullscreen_symbol = "arrow.up.left.and.arrow.down.right";
    double progress = 0;
    bool progress_hidden = false;
    std::string time_label = "0:00 / 0:00";
    double volume = 1;
    bool settings_button_hidden = true;
    bool spinner = false;
    bool poster_shown = false;
    VideoGravity gravity = VideoGravity::resize_aspect_fill;
    int rotation_degrees = 0;
    // The picture's own size, once known (0 before).
    double video_width = 0;
    double video_height = 0;
    // The open settings panel, when one is.
    std::optional<std::vector<MediaSettingsEntry>> settings_panel;
    bool operator==(MediaPlayerControls const&) const = default;
};

// The toolkit side of a player: draws the controls, shows the engine's picture and the poster,
// and moves the player into a full-screen window and back.
class MediaPlayerView {
public:
    virtual ~MediaPlayerView() = default;
    virtual void render(MediaPlayerControls const& controls) = 0;
    // Shows the picture of this platform player (none after cleanup).
    virtual void bind_player(MediaEngine* engine) = 0;
    // Decodes and shows a poster image; false when the bytes are no image.
    virtual bool set_poster_image(std::string const& bytes) = 0;
    virtual void clear_poster_image() = 0;
    // False when there is no screen to fill.
    virtual bool enter_fullscreen() = 0;
    virtual void exit_fullscreen() = 0;
    // The player's size, for the rotation's scale.
    virtual double width() const = 0;
    virtual double height() const = 0;
};

// Fetches a poster: `done` hears the bytes, or none when the download failed; dropping the
// subscription cancels it. `done` runs on the main thread.
using PosterFetcher = std::function<Subscription(std::string const& url, std::function<void(std::optional<std::string>)> done)>;

class NyMediaPlayer {
public:
    using EventSink = std::function<void(nlohmann::json const& event)>;
    struct Services {
        MediaEngineFactory make_engine;
        std::shared_ptr<Scheduler> scheduler;
        PosterFetcher fetch_poster;
        // The process's bound on pipelines; none: a pipeline for every player.
        MediaPipelineBudget* budget = nullptr;
        // Each item waits for its first play to get a pipeline (a swiper's pages not shown).
        bool load_on_play = false;
    };
    NyMediaPlayer(Services services, EventSink event_sink);
    NyMediaPlayer(NyMediaPlayer const&) = delete;
    NyMediaPlayer& operator=(NyMediaPlayer const&) = delete;
    ~NyMediaPlayer();

    // The view draws from here on; it is told the current state at once.
    void attach_view(MediaPlayerView* view);

    NyMediaPlayerCore& core() { return *m_core; }
    MediaPlayerControls const& controls() const { return m_controls; }

    // Configuration and commands.
    void update(NyMediaPlayerConfig const& config);
    void handle(NyMediaCommand const& command);

    // Playlist.
    void apply_playlist(std::vector<std::string> const& urls);
    void load_playlist_url(std::string const& url, bool autoplay);
    void go_to_playlist_index(std::int64_t index, std::string const& reason);
    void advance_playlist(std::string const& reason);

    // Poster.
    void load_poster(std::string const& url);
    void clear_poster();

    // Full screen.
    void enter_fullscreen();
    void exit_fullscreen();
    void toggle_fullscreen();

    // Controls.
    void show_controls();
    void schedule_hide_controls();
    void hide_controls();
    void cancel_hide_controls() { m_controls_hide_work_item.reset(); }
    void layout_subviews();

    // What the user does.
    void toggle_play_pause();
    void progress_slider_changed(double value);
    void toggle_mute();
    void volume_slider_changed(double value);
    void show_settings_menu();
    void dismiss_settings_panel();
    // A row of the open panel, by its place in the entries.
    void settings_entry_clicked(std::size_t position);
    void overlay_clicked();
    void overlay_secondary_clicked();
    void mouse_entered() { show_controls(); }
    void mouse_exited() { schedule_hide_controls(); }
    void mouse_moved();
    void app_will_resign_active();

    void set_display_rotation_degrees(std::optional<std::int64_t> degrees);
    // The scale that keeps a quarter-turned picture filling the player as its gravity says.
    static std::pair<double, double> rotation_scale(int degrees, double width, double height, VideoGravity gravity);
    static std::string format_time(double seconds);

    bool is_fullscreen() const { return m_is_fullscreen; }
    bool controls_hide_pending() const { return static_cast<bool>(m_controls_hide_work_item); }
    std::int64_t playlist_index() const { return m_playlist_index; }
    std::vector<std::string> const& playlist() const { return m_playlist; }
    bool stopped_by_user = true;

private:
    void bind_core();
    void render();
    void send(std::string const& event, nlohmann::json detail);
    void update_progress_ui(double current_time, double duration);
    void update_volume_ui(double volume, bool muted);
    void update_play_pause_ui(bool playing);
    void set_spinner(bool on);
    void set_gravity(VideoGravity gravity);
    std::vector<MediaSettingsEntry> build_settings_panel() const;
    void begin_loading(std::string const& url, bool autoplay);

    Services m_services;
    EventSink m_event_sink;
    std::unique_ptr<NyMediaPlayerCore> m_core;
    MediaPlayerView* m_view = nullptr;
    MediaPlayerControls m_controls;
    bool m_controls_enabled = true;
    bool m_loop_enabled = false;
    std::vector<std::string> m_playlist;
    std::int64_t m_playlist_index = 0;
    Subscription m_controls_hide_work_item;
    Subscription m_fade_out;
    bool m_is_fullscreen = false;
    std::optional<std::string> m_poster_url;
    Subscription m_poster_task;
    bool m_has_poster_image = false;
    bool m_has_ever_started_playback = false;
    std::optional<std::string> m_current_loading_url;
    // The location of the refused source the player stands at, told once.
    std::optional<std::string> m_refused_source;
    Subscription m_autoplay;
    std::shared_ptr<NyMediaPlayer*> m_self;
};

}
