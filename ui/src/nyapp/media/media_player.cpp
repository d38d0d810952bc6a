/*
 * Drives one video player's controls and playlist, between a core that plays, a view that draws
 * and a page that receives events. Config updates, commands and clicks change the core and the
 * m_controls state, which render() hands to the view when one is attached. The core answers
 * through callbacks set in bind_core(), which update the same state and pass its events to the
 * page as JSON. Delayed work and callbacks reach the player through weak copies of m_self, so they
 * do nothing once it is destroyed.
 */
#include <velmora/ui/nyapp/media/media_player.h>

#include <glib.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velmora::ui::nyapp {

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto HIDE_CONTROLS_AFTER = 3000ms;
constexpr auto FADE_OUT = 300ms;
constexpr auto AUTOPLAY_DELAY = 100ms;

}

NyMediaPlayer::NyMediaPlayer(Services services, EventSink event_sink)
    : m_services(std::move(services))
    , m_event_sink(std::move(event_sink))
    , m_core(std::make_unique<NyMediaPlayerCore>(m_services.make_engine, m_services.scheduler, m_services.budget))
    , m_self(std::make_shared<NyMediaPlayer*>(this))
{
    m_core->set_load_on_play(m_services.load_on_play);
    bind_core();
}

NyMediaPlayer::~NyMediaPlayer()
{
    // Released first, so a callback arriving during the rest of the teardown fails to lock and
    // returns.
    m_self.reset();
    if (m_is_fullscreen && m_view)
        m_view->exit_fullscreen();
}

void NyMediaPlayer::attach_view(MediaPlayerView* view)
{
    m_view = view;
    if (m_view) {
        m_view->bind_player(m_core->player());
        m_view->render(m_controls);
    }
}

void NyMediaPlayer::render()
{
    if (m_view)
        m_view->render(m_controls);
}

void NyMediaPlayer::send(std::string const& event, json detail)
{
    if (m_event_sink)
        m_event_sink(json { { "event", event }, { "detail", std::move(detail) } });
}

void NyMediaPlayer::bind_core()
{
    // Handlers lock this for the length of their call; a strong copy stored in the core would keep
    // m_self's pointer alive after the player is gone.
    std::weak_ptr<NyMediaPlayer*> weak = m_self;
    auto with = [weak](auto&& body) {
        return [weak, body](auto&&... args) {
            if (auto self = weak.lock())
                body(**self, args...);
        };
    };
    m_core->on_engine_changed = with([](NyMediaPlayer& self, MediaEngine* engine) {
        if (self.m_view)
            self.m_view->bind_player(engine);
    });
    m_core->on_event = with([](NyMediaPlayer& self, NyMediaEvent const& event) {
        if (auto const* seeked = event.as<media_event::Seeked>()) {
            if (auto duration = self.m_core->effective_duration_seconds())
                self.update_progress_ui(seeked->time, *duration);
        }
        if (auto const* metadata = event.as<media_event::LoadedMetadata>()) {
            self.m_controls.video_width = metadata->width;
            self.m_controls.video_height = metadata->height;
            self.render();
        }
        self.send(event.raw_name(), event.raw_data());
    });
    m_core->on_playback_state_change = with([](NyMediaPlayer& self, bool playing, bool buffering) {
        // Cleared before the spinner is worked out: after a load or stop, buffering raises no
        // spinner until playback starts or a command clears the flag.
        if (playing)
            self.stopped_by_user = false;
        self.update_play_pause_ui(playing);
        self.set_spinner(buffering && !self.stopped_by_user);
    });
    m_core->on_ready_to_play = with([](NyMediaPlayer& self) { self.set_spinner(false); });
    m_core->on_ended = with([](NyMediaPlayer& self) {
        self.update_play_pause_ui(false);
        self.advance_playlist("ended");
    });
    m_core->on_time_update = with([](NyMediaPlayer& self, double t, double d) {
        // The poster stays up until the position first passes zero, even if the core already
        // reports playing.
        if (!self.m_has_ever_started_playback && t > 0) {
            self.m_has_ever_started_playback = true;
            self.stopped_by_user = false;
            self.m_controls.poster_shown = false;
            self.render();
        }
        if (d > 0)
            self.update_progress_ui(t, d);
    });
    // An item that failed to load is not played: an autoplay still to come would tell the page
    // of a play that cannot happen.
    m_core->on_error = with([](NyMediaPlayer& self, std::string const& code, std::string const&) {
        if (code == "load_failed")
            self.m_autoplay.reset();
        self.set_spinner(false);
    });
}

void NyMediaPlayer::update_play_pause_ui(bool playing)
{
    m_controls.play_symbol = playing ? "pause.fill" : "play.fill";
    render();
}

void NyMediaPlayer::set_spinner(bool on)
{
    m_controls.spinner = on;
    render();
}

void NyMediaPlayer::update_progress_ui(double current_time, double duration)
{
    // The negated test also turns away NaN. For 30 of 120 seconds the bar stands at 0.25 and the
    // label reads "0:30 / 2:00".
    if (!(duration > 0))
        return;
    m_controls.progress = current_time / duration;
    m_controls.time_label = format_time(current_time) + " / " + format_time(duration);
    render();
}

void NyMediaPlayer::update_volume_ui(double volume, bool muted)
{
    m_controls.volume_symbol = muted || volume < 0.01 ? "speaker.slash.fill"
        : volume < 0.5                                ? "speaker.wave.1.fill"
                                                      : "speaker.wave.2.fill";
    render();
}

// Drops the fraction and has no hours field: 125.9 gives "2:05" and 3725 gives "62:05". NaN and
// infinity read "0:00".
std::string NyMediaPlayer::format_time(double seconds)
{
    if (!std::isfinite(seconds))
        return "0:00";
    // Whole seconds beyond what a 64-bit count holds are shown as its largest value.
    constexpr double LIMIT = 9.2e18;
    // Clamped before the cast, since converting a double outside the 64-bit range is undefined
    // behaviour; 9.2e18 lies just under 2^63.
    auto const n = static_cast<std::int64_t>(std::clamp(std::trunc(seconds), -LIMIT, LIMIT));
    char text[48];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64, n / 60, n % 60);
    return text;
}

// Refits a picture turned by a quarter, whose width and height have changed places. For 1920 by
// 1080, rx is about 1.78 and ry 0.5625: aspect fill takes 1.78 on both axes to cover the view,
// aspect fit 0.5625 on both to stay inside it, and plain resize uses each on its own axis. Other
// angles, or a size that is not positive, keep scale 1.
std::pair<double, double> NyMediaPlayer::rotation_scale(int degrees, double width, double height, VideoGravity gravity)
{
    if ((degrees != 90 && degrees != 270) || !(width > 0) || !(height > 0))
        return { 1, 1 };
    double const rx = width / height;
    double const ry = height / width;
    switch (gravity) {
    case VideoGravity::resize_aspect_fill:
        return { std::max(rx, ry), std::max(rx, ry) };
    case VideoGravity::resize:
        return { rx, ry };
    case VideoGravity::resize_aspect:
        break;
    }
    return { std::min(rx, ry), std::min(rx, ry) };
}

void NyMediaPlayer::set_display_rotation_degrees(std::optional<std::int64_t> degrees)
{
    // A C++ remainder keeps the sign, hence the added 360 and second remainder: -90 becomes 270
    // and 450 becomes 90. Angles that are not quarter turns, such as 45, leave the previous
    // rotation in place.
    std::int64_t const normalised = ((degrees.value_or(0) % 360) + 360) % 360;
    if (normalised % 90 != 0)
        return;
    m_controls.rotation_degrees = static_cast<int>(normalised);
    render();
}

void NyMediaPlayer::set_gravity(VideoGravity gravity)
{
    m_core->set_layer_gravity(gravity);
    m_controls.gravity = gravity;
    render();
}

void NyMediaPlayer::layout_subviews()
{
    render();
}

// Drops both the pending hide and a running fade, either of which would take the controls away
// again. It starts no countdown itself, so callers follow it with schedule_hide_controls().
void NyMediaPlayer::show_controls()
{
    if (!m_controls_enabled)
        return;
    m_controls_hide_work_item.reset();
    m_fade_out.reset();
    m_controls.overlay_shown = true;
    m_controls.controls_visible = true;
    render();
}

// Restarts the three-second countdown, so repeated mouse movement keeps the controls up. Without a
// scheduler no countdown runs.
void NyMediaPlayer::schedule_hide_controls()
{
    m_controls_hide_work_item.reset();
    if (!m_services.scheduler)
        return;
    std::weak_ptr<NyMediaPlayer*> weak = m_self;
    m_controls_hide_work_item = m_services.scheduler->after(HIDE_CONTROLS_AFTER, [weak] {
        if (auto self = weak.lock())
            (*self)->hide_controls();
    });
}

// Hides in two steps: controls_visible goes off at once and overlay_shown 300 ms later, leaving
// the view time to fade. If the controls come back meanwhile, the second step does nothing.
void NyMediaPlayer::hide_controls()
{
    m_controls.controls_visible = false;
    render();
    if (!m_services.scheduler) {
        m_controls.overlay_shown = false;
        render();
        return;
    }
    std::weak_ptr<NyMediaPlayer*> weak = m_self;
    m_fade_out = m_services.scheduler->after(FADE_OUT, [weak] {
        auto self = weak.lock();
        if (!self || (*self)->m_controls.controls_visible)
            return;
        (*self)->m_controls.overlay_shown = false;
        (*self)->render();
    });
}

void NyMediaPlayer::mouse_moved()
{
    show_controls();
    schedule_hide_controls();
}

void NyMediaPlayer::overlay_clicked()
{
    if (!m_controls_enabled)
        return;
    // A click on hidden controls just brings them back; playback toggles on a click made while
    // they are visible.
    if (m_controls.controls_visible) {
        if (m_core->is_playing)
            m_core->pause();
        else
            m_core->play();
    }
    show_controls();
    schedule_hide_controls();
}

void NyMediaPlayer::overlay_secondary_clicked()
{
    show_controls();
    schedule_hide_controls();
}

void NyMediaPlayer::toggle_play_pause()
{
    if (m_core->is_playing)
        m_core->pause();
    else
        m_core->play();
    show_controls();
    schedule_hide_controls();
}

// The slider value is a fraction of the duration: 0.25 of 200 seconds seeks to 50. The engine's
// own duration wins when finite and positive, then the override; with neither, the call is
// dropped.
void NyMediaPlayer::progress_slider_changed(double value)
{
    std::optional<double> duration;
    if (auto* player = m_core->player(); player && std::isfinite(player->item_duration()) && player->item_duration() > 0)
        duration = player->item_duration();
    else if (m_core->override_duration_seconds && *m_core->override_duration_seconds > 0)
        duration = m_core->override_duration_seconds;
    if (!duration)
        return;
    m_core->seek(value * *duration);
}

void NyMediaPlayer::toggle_mute()
{
    bool const muted = m_core->player() ? !m_core->player()->muted() : true;
    m_core->set_muted(muted);
    update_volume_ui(m_controls.volume, muted);
}

void NyMediaPlayer::volume_slider_changed(double value)
{
    m_core->set_volume(value);
    m_controls.volume = value;
    update_volume_ui(value, false);
}

// A section appears when it offers at least two choices. Positions in this list, headers and
// separator included, are the ones settings_entry_clicked() takes.
std::vector<MediaSettingsEntry> NyMediaPlayer::build_settings_panel() const
{
    std::vector<MediaSettingsEntry> entries;
    bool const qualities = m_core->available_qualities.size() >= 2;
    bool const rates = m_core->available_playback_rates.size() >= 2;
    if (qualities) {
        entries.push_back({ MediaSettingsEntry::Kind::header, "ny_video_quality" });
        for (auto const& quality : m_core->available_qualities)
            entries.push_back({ MediaSettingsEntry::Kind::quality, quality.label, quality.label == m_core->current_quality });
        if (rates)
            entries.push_back({ MediaSettingsEntry::Kind::separator, "" });
    }
    if (rates) {
        entries.push_back({ MediaSettingsEntry::Kind::header, "ny_video_speed" });
        for (double rate : m_core->available_playback_rates) {
            char title[64];
            // %g drops trailing zeros, so 1.0 reads "1x" and 1.25 reads "1.25x".
            std::snprintf(title, sizeof title, "%gx", rate);
            entries.push_back({ MediaSettingsEntry::Kind::speed, title, std::abs(rate - m_core->current_playback_rate) < 0.001, rate });
        }
    }
    return entries;
}

// Works as a toggle. Opening drops the hide countdown so the controls do not vanish under the
// panel, and closing starts it again.
void NyMediaPlayer::show_settings_menu()
{
    if (m_controls.settings_panel) {
        dismiss_settings_panel();
        return;
    }
    m_controls.settings_panel = build_settings_panel();
    m_controls_hide_work_item.reset();
    render();
}

void NyMediaPlayer::dismiss_settings_panel()
{
    m_controls.settings_panel.reset();
    render();
    schedule_hide_controls();
}

void NyMediaPlayer::settings_entry_clicked(std::size_t position)
{
    if (!m_controls.settings_panel || position >= m_controls.settings_panel->size())
        return;
    // Taken as a copy, so it stays valid if the panel is reset while the core applies the choice.
    // Headers and separators leave the panel open.
    auto const entry = (*m_controls.settings_panel)[position];
    if (entry.kind == MediaSettingsEntry::Kind::quality)
        m_core->switch_quality(entry.text);
    else if (entry.kind == MediaSettingsEntry::Kind::speed)
        m_core->set_playback_rate(entry.rate);
    else
        return;
    dismiss_settings_panel();
}

void NyMediaPlayer::app_will_resign_active()
{
    if (m_core->is_playing)
        m_core->pause();
}

// Applies a partial config: an absent field leaves its setting as it was. The source comes last,
// so a newly loaded video finds the other settings already in place.
void NyMediaPlayer::update(NyMediaPlayerConfig const& config)
{
    if (config.loop) {
        m_loop_enabled = *config.loop;
        // Judged by the playlist held so far; if this config brings a different one,
        // apply_playlist() sets the core's flag again.
        m_core->loop_enabled = *config.loop && m_playlist.size() < 2;
    }
    if (config.controls) {
        m_controls_enabled = *config.controls;
        if (!m_controls_enabled)
            hide_controls();
    }
    if (config.progress_bar)
        m_controls.progress_hidden = !*config.progress_bar;

    static std::set<std::string> const NOTHING_CLEARED;
    auto const& cleared = config.clear_props ? *config.clear_props : NOTHING_CLEARED;
    // A property named in clear_props goes back to its default, even when the same config also
    // carries a value for it.
    if (cleared.contains("objectFit")) {
        set_gravity(VideoGravity::resize_aspect_fill);
    } else if (config.object_fit) {
        switch (*config.object_fit) {
        case NyMediaObjectFit::cover:
            set_gravity(VideoGravity::resize_aspect_fill);
            break;
        case NyMediaObjectFit::fill:
            set_gravity(VideoGravity::resize);
            break;
        case NyMediaObjectFit::contain:
        case NyMediaObjectFit::fit:
            set_gravity(VideoGravity::resize_aspect);
            break;
        }
    }
    if (cleared.contains("rotate"))
        set_display_rotation_degrees(0);
    else if (config.rotate_degrees)
        set_display_rotation_degrees(config.rotate_degrees);

    if (config.volume) {
        m_core->set_volume(*config.volume);
        m_controls.volume = *config.volume;
    }
    if (config.muted) {
        m_core->set_muted(*config.muted);
        update_volume_ui(m_controls.volume, *config.muted);
    }
    if (config.qualities)
        m_core->set_qualities(*config.qualities);
    if (config.speeds)
        m_core->available_playback_rates = *config.speeds;
    m_controls.settings_button_hidden = m_core->available_playback_rates.size() < 2 && m_core->available_qualities.size() < 2;
    // A positive finite duration sets the override and infinity removes it; zero, negative and NaN
    // values fail the comparison and change nothing.
    if (config.duration && *config.duration > 0) {
        if (std::isfinite(*config.duration))
            m_core->override_duration_seconds = *config.duration;
        else
            m_core->override_duration_seconds.reset();
    }
    // Must precede the source: begin_loading() shows whatever poster image is held, and
    // load_poster() has by then cleared the old one.
    if (config.poster && config.poster != m_poster_url)
        load_poster(*config.poster);

    std::optional<std::string> url;
    // A non-empty playlist wins over a single source, and source wins over src. Choosing a single
    // source empties the playlist, so next and previous then do nothing.
    if (config.playlist && !config.playlist->empty()) {
        apply_playlist(*config.playlist);
    } else if (config.source || config.src) {
        m_playlist.clear();
        m_playlist_index = 0;
        m_core->loop_enabled = m_loop_enabled;
        if (!config.source)
            url = *config.src;
        else if (config.source->kind == NyMediaSource::Kind::url)
            url = config.source->value;
        else if (gchar* uri = g_filename_to_uri(config.source->value.c_str(), nullptr, nullptr)) {
            // GLib allocated the string, so it is copied and then released with g_free. A relative
            // path yields null instead, and url stays unset.
            url = uri;
            g_free(uri);
        }
    }
    if (url && url != m_current_loading_url) {
        begin_loading(*url, config.autoplay.value_or(false));
    } else if (!url && !config.playlist && config.refused_source && config.refused_source != m_refused_source) {
        // Remembered so that repeated configs with the same refused source report it once.
        // Forgetting the loading url lets a later config load the earlier video again.
        m_refused_source = config.refused_source;
        m_current_loading_url.reset();
        m_autoplay.reset();
        m_core->refuse("the media source is not a file this mini-app may read");
    }
    if (config.show_controls_on_init.value_or(false)) {
        show_controls();
        schedule_hide_controls();
    }
    render();
}

// The per-video flags are reset before load_video(), so a callback arriving during the load does
// not see those of the previous video.
void NyMediaPlayer::begin_loading(std::string const& url, bool autoplay)
{
    m_current_loading_url = url;
    m_refused_source.reset();
    m_has_ever_started_playback = false;
    stopped_by_user = true;
    m_controls.spinner = true;
    m_controls.poster_shown = m_has_poster_image;
    m_core->load_video(url);
    // An item that waits for its pipeline shows its poster, not a spinner, until it is played.
    m_controls.spinner = !m_core->waits_for_pipeline();
    if (m_view)
        m_view->bind_player(m_core->player());
    render();
    // Keeping the handle in m_autoplay lets a failed load or refused source withdraw the play
    // before the 100 ms are up. Without a scheduler there is no autoplay.
    if (autoplay && m_services.scheduler) {
        std::weak_ptr<NyMediaPlayer*> weak = m_self;
        m_autoplay = m_services.scheduler->after(AUTOPLAY_DELAY, [weak] {
            if (auto self = weak.lock())
                (*self)->m_core->play();
        });
    }
}

void NyMediaPlayer::handle(NyMediaCommand const& command)
{
    using Kind = NyMediaCommand::Kind;
    switch (command.kind) {
    case Kind::seek:
        stopped_by_user = false;
        // The bar moves before the core is asked to seek, with the target held between 0 and the
        // duration: -5 in a 60-second video shows 0:00.
        if (auto duration = m_core->effective_duration_seconds())
            update_progress_ui(std::min(*duration, std::max(command.number, 0.0)), *duration);
        m_core->seek(command.number);
        break;
    case Kind::set_volume:
    case Kind::set_muted:
    case Kind::set_playback_rate:
        m_core->handle(command);
        break;
    case Kind::go_to_index:
        go_to_playlist_index(command.index, "manual");
        break;
    case Kind::play:
        stopped_by_user = false;
        m_core->play();
        break;
    case Kind::pause:
        m_core->pause();
        break;
    case Kind::stop: {
        // Set ahead of stop(), so a buffering report during it cannot raise the spinner. The
        // controls are reset afterwards, to have the last word over such callbacks.
        stopped_by_user = true;
        m_core->stop();
        m_has_ever_started_playback = false;
        m_controls.poster_shown = m_has_poster_image;
        m_controls.progress = 0;
        m_controls.spinner = false;
        if (auto duration = m_core->effective_duration_seconds())
            update_progress_ui(0, *duration);
        else
            m_controls.time_label = "0:00 / 0:00";
        m_controls.play_symbol = "play.fill";
        render();
        break;
    }
    case Kind::enter_fullscreen:
        enter_fullscreen();
        break;
    case Kind::exit_fullscreen:
        exit_fullscreen();
        break;
    case Kind::next:
        go_to_playlist_index(m_playlist_index + 1, "manual");
        break;
    case Kind::previous:
        go_to_playlist_index(m_playlist_index - 1, "manual");
        break;
    }
    show_controls();
    schedule_hide_controls();
}

// Fewer than two urls count as a single video, and the core gets the loop setting back. A list
// equal to the present one is ignored, so a repeated config does not send the viewer back to the
// first entry.
void NyMediaPlayer::apply_playlist(std::vector<std::string> const& urls)
{
    if (urls.size() < 2) {
        m_playlist.clear();
        m_playlist_index = 0;
        m_core->loop_enabled = m_loop_enabled;
        if (urls.size() == 1)
            load_playlist_url(urls.front(), false);
        return;
    }
    if (urls == m_playlist)
        return;
    m_playlist = urls;
    m_playlist_index = 0;
    // The player loops the playlist itself, never one of its entries.
    m_core->loop_enabled = false;
    load_playlist_url(m_playlist.front(), false);
}

void NyMediaPlayer::load_playlist_url(std::string const& url, bool autoplay)
{
    if (url == m_current_loading_url)
        return;
    begin_loading(url, autoplay);
}

// With three entries, looping wraps 3 to 0 and -1 to 2; without it they are clamped to 2 and 0. A
// target equal to the current entry does nothing, so next on the last entry has no effect unless
// looping.
void NyMediaPlayer::go_to_playlist_index(std::int64_t index, std::string const& reason)
{
    auto const n = static_cast<std::int64_t>(m_playlist.size());
    if (n < 2)
        return;
    std::int64_t const target = m_loop_enabled ? ((index % n) + n) % n : std::clamp<std::int64_t>(index, 0, n - 1);
    if (target == m_playlist_index)
        return;
    m_playlist_index = target;
    // Copied, since send() runs the event sink before the load and the sink could replace
    // m_playlist.
    auto const url = m_playlist[static_cast<std::size_t>(target)];
    send("playlistchange", { { "index", target }, { "url", url }, { "reason", reason } });
    load_playlist_url(url, true);
}

// Without looping, the end of the last entry sends playlistend and keeps the index: of three
// entries, index 2 stops there while index 1 moves on to 2.
void NyMediaPlayer::advance_playlist(std::string const& reason)
{
    auto const n = static_cast<std::int64_t>(m_playlist.size());
    if (n < 2)
        return;
    if (m_playlist_index >= n - 1 && !m_loop_enabled) {
        send("playlistend", { { "index", m_playlist_index }, { "url", m_playlist[static_cast<std::size_t>(m_playlist_index)] } });
        return;
    }
    go_to_playlist_index(m_playlist_index + 1, reason);
}

void NyMediaPlayer::load_poster(std::string const& url)
{
    // Comes first because it also resets m_poster_url. The new url is stored before the fetch, as
    // the callback compares against it to drop replies for a replaced poster.
    clear_poster();
    m_poster_url = url;
    if (!m_services.fetch_poster)
        return;
    std::weak_ptr<NyMediaPlayer*> weak = m_self;
    m_poster_task = m_services.fetch_poster(url, [weak, url](std::optional<std::string> bytes) {
        auto self = weak.lock();
        if (!self || !bytes || (*self)->m_poster_url != url)
            return;
        auto& player = **self;
        if (!player.m_view || !player.m_view->set_poster_image(*bytes))
            return;
        player.m_has_poster_image = true;
        // An image that arrives after playback has begun is kept for the next stop or load, not
        // laid over the running video.
        if (!player.m_has_ever_started_playback)
            player.m_controls.poster_shown = true;
        player.render();
    });
}

void NyMediaPlayer::clear_poster()
{
    m_poster_task.reset();
    m_poster_url.reset();
    m_has_poster_image = false;
    m_controls.poster_shown = false;
    if (m_view)
        m_view->clear_poster_image();
    render();
}

// The flag changes once the view has agreed, so a refusal leaves the state as it was. The event
// goes through the core's on_event handler and reaches the page by the same path as playback
// events.
void NyMediaPlayer::enter_fullscreen()
{
    if (m_is_fullscreen || !m_view || !m_view->enter_fullscreen())
        return;
    m_is_fullscreen = true;
    layout_subviews();
    show_controls();
    schedule_hide_controls();
    m_controls.fullscreen_symbol = "arrow.down.right.and.arrow.up.left";
    render();
    if (m_core->on_event)
        m_core->on_event(media_event::FullscreenChange { true, "" });
}

void NyMediaPlayer::exit_fullscreen()
{
    if (!m_is_fullscreen)
        return;
    // Cleared before the view is called, so a call back into this method while the view leaves
    // fullscreen returns at once.
    m_is_fullscreen = false;
    if (m_view)
        m_view->exit_fullscreen();
    layout_subviews();
    m_controls.fullscreen_symbol = "arrow.up.left.and.arrow.down.right";
    render();
    if (m_core->on_event)
        m_core->on_event(media_event::FullscreenChange { false, "" });
}

void NyMediaPlayer::toggle_fullscreen()
{
    if (m_is_fullscreen)
        exit_fullscreen();
    else
        enter_fullscreen();
}

}
