#pragma once

// The values the native media player shares with the components that show it: what to play
// and how (the configuration a component builds from its page properties), the commands a page
// sends, and the events the player reports under the names pages and the core see.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::ui::nyapp {

// Media at a URL, or in a local file given by its path.
struct NyMediaSource {
    enum class Kind { url, file };
    Kind kind = Kind::url;
    std::string value;
    static NyMediaSource url(std::string url) { return { Kind::url, std::move(url) }; }
    static NyMediaSource file(std::string path) { return { Kind::file, std::move(path) }; }
    bool operator==(NyMediaSource const&) const = default;
};

struct NyMediaQuality {
    std::string label;
    std::optional<std::string> url;
    bool operator==(NyMediaQuality const&) const = default;
};

enum class NyMediaObjectFit { cover, contain, fill, fit };
// Exact, case-sensitive raw texts: "cover", "contain", "fill", "fit".
std::optional<NyMediaObjectFit> object_fit_from_raw(std::string_view text);
std::string_view raw_value(NyMediaObjectFit fit);

// How the picture fills the player: aspect fill (cropped), aspect fit, or stretched.
enum class VideoGravity { resize_aspect_fill, resize_aspect, resize };

// Every field absent means "the page did not set it": the player keeps what it has.
struct NyMediaPlayerConfig {
    std::optional<NyMediaSource> source;
    std::optional<std::string> src;
    std::optional<std::vector<std::string>> playlist;
    std::optional<std::string> poster;
    std::optional<double> duration;
    std::optional<bool> autoplay;
    std::optional<bool> loop;
    std::optional<bool> muted;
    std::optional<double> volume;
    std::optional<bool> controls;
    std::optional<bool> progress_bar;
    std::optional<bool> live;
    std::optional<double> corner_radius;
    std::optional<std::vector<NyMediaQuality>> qualities;
    std::optional<std::vector<double>> speeds;
    std::optional<bool> show_controls_on_init;
    std::optional<NyMediaObjectFit> object_fit;
    std::optional<std::int64_t> rotate_degrees;
    std::optional<std::set<std::string>> clear_props;
    // A local location the page named that is not the mini-app's to read (or no file): the
    // player drops its item and reports the load as failed. Set only without `source` and `src`.
    std::optional<std::string> refused_source;
    bool operator==(NyMediaPlayerConfig const&) const = default;
};

namespace media_event {
struct Seeked { double time = 0; };
struct TimeUpdate { double current_time = 0; double duration = 0; };
struct RateChange { double rate = 0; };
struct VolumeChange { double volume = 0; };
struct FullscreenChange { bool full_screen = false; std::string direction; };
struct LoadedMetadata { double width = 0; double height = 0; double duration = 0; };
struct QualityChange { std::string quality; std::optional<std::string> url; };
struct PlaylistChange { std::int64_t index = 0; std::string url; std::string reason; };
struct PlaylistEnd { std::int64_t index = 0; std::string url; };
struct Error { std::string code; std::string message; };
struct Raw { std::string name; nlohmann::json data = nlohmann::json::object(); };
struct Play { };
struct Playing { };
struct Pause { };
struct Stop { };
struct Ended { };
struct Waiting { };
}

// One report of the player: its raw name is what pages and the core see, its raw data the
// "detail" object.
struct NyMediaEvent {
    using Value = std::variant<media_event::Seeked, media_event::TimeUpdate, media_event::RateChange,
        media_event::VolumeChange, media_event::FullscreenChange, media_event::LoadedMetadata,
        media_event::QualityChange, media_event::PlaylistChange, media_event::PlaylistEnd, media_event::Error,
        media_event::Raw, media_event::Play, media_event::Playing, media_event::Pause, media_event::Stop,
        media_event::Ended, media_event::Waiting>;
    Value value;

    template <typename T>
    NyMediaEvent(T event)
        : value(std::move(event))
    {
    }
    std::string raw_name() const;
    nlohmann::json raw_data() const;
    template <typename T>
    T const* as() const { return std::get_if<T>(&value); }
};

// A command for the player, from the page or the player's own controls.
struct NyMediaCommand {
    enum class Kind {
        seek, set_volume, set_muted, set_playback_rate, go_to_index, play, pause, stop, enter_fullscreen, exit_fullscreen,
        next, previous
    };
    Kind kind = Kind::play;
    double number = 0;
    bool flag = false;
    std::int64_t index = 0;

    static NyMediaCommand seek(double seconds) { return { Kind::seek, seconds, false, 0 }; }
    static NyMediaCommand set_volume(double volume) { return { Kind::set_volume, volume, false, 0 }; }
    static NyMediaCommand set_muted(bool muted) { return { Kind::set_muted, 0, muted, 0 }; }
    static NyMediaCommand set_playback_rate(double rate) { return { Kind::set_playback_rate, rate, false, 0 }; }
    static NyMediaCommand go_to_index(std::int64_t index) { return { Kind::go_to_index, 0, false, index }; }
    static NyMediaCommand simple(Kind kind) { return { kind, 0, false, 0 }; }
    bool operator==(NyMediaCommand const&) const = default;
};

}
