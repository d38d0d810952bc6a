#pragma once

// The media swiper ("media-swiper.native"): a pager of images and videos over a page, one item
// at a time with the neighbours optionally peeking in, moved by the page's commands, its
// "index" property and its own autoplay timer, with indicator dots, telling the page of every
// move ("change", "transitionend", "endreached"). It has no swipe gesture of its own. The
// drawing side makes the pages and the dots; this model decides what they show and where.
// Toolkit-neutral; main thread only.

#include <velmora/ui/nyapp/components/native_components.h>
#include <velmora/ui/nyapp/core/page_web_view.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::nyapp {

enum class MediaObjectFit { Cover, Contain, Fill, Fit };
std::string_view media_object_fit_name(MediaObjectFit fit);

struct SwiperColour {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(SwiperColour const&) const = default;
};
// "#RRGGBB", "#RRGGBBAA", the same without "#", or one of the names white, black, red, green,
// blue, clear and transparent; none for anything else.
std::optional<SwiperColour> swiper_colour_from_hex_or_name(std::string_view text);

struct MediaSwiperItem {
    enum class Kind { Image, Video };
    std::string id;
    Kind kind = Kind::Image;
    std::string src;
    std::optional<std::string> poster;
    std::optional<bool> controls;
    std::optional<bool> muted;
    bool operator==(MediaSwiperItem const&) const = default;

    // {"id", "type", "src"} and "poster", "controls", "muted" when present.
    nlohmann::json to_payload() const;
};

struct MediaSwiperConfig {
    std::vector<MediaSwiperItem> items;
    std::optional<std::int64_t> index;
    std::int64_t initial_index = 0;
    bool loop = false;
    bool autoplay = false;
    std::int64_t interval = 5000;
    std::string animation = "slide";
    std::int64_t animation_duration = 300;
    std::string direction = "horizontal";
    int rotate = 0;
    MediaObjectFit object_fit = MediaObjectFit::Cover;
    bool controls = false;
    bool muted = true;
    bool dots_enabled = false;
    SwiperColour dots_color { 1, 1, 1, 0.4 };
    SwiperColour dots_active_color { 1, 1, 1, 1 };
    double peek_previous = 0;
    double peek_next = 0;

    // The props read over `previous`: a key that is missing, mistyped or not accepted keeps
    // the earlier value.
    static MediaSwiperConfig parse(nlohmann::json const& props, MediaSwiperConfig const& previous);
    bool vertical() const { return direction == "vertical"; }
};

// What one page of the swiper draws, as far as the model decides it.
bool swiper_effective_controls(MediaSwiperItem const& item, MediaSwiperConfig const& config);
bool swiper_effective_muted(MediaSwiperItem const& item, MediaSwiperConfig const& config);
// Index, id, kind, src, poster, controls, muted, fit and rotation joined with "|": a page draws
// again only when this changes.
std::string swiper_render_key(std::int64_t index, MediaSwiperItem const& item, MediaSwiperConfig const& config);
// The code an "error" event carries: the given one in lower case when it is known, else "unknown".
std::string swiper_error_code(std::string_view code);
// The event a page's player report becomes, if any: ("videoended", {}) or ("error", {code, message}).
std::optional<std::pair<std::string, nlohmann::json>> swiper_player_event(nlohmann::json const& report);

// One page, drawn by the drawing side.
class SwiperPage {
public:
    virtual ~SwiperPage() = default;
    virtual void bind() = 0;
    virtual void apply_config(MediaSwiperConfig const& config) = 0;
    // A rectangle in the page host, y downwards; animated over the configured move duration.
    virtual void set_frame(ComponentRect const& frame, bool animated) = 0;
    // A video page starts its video.
    virtual void on_visible() = 0;
    virtual void detach() = 0;
    virtual bool has_player() const = 0;
    // The current page's video plays; the others pause. Both show the controls for a moment.
    virtual void play() = 0;
    virtual void pause() = 0;
    // The page is no longer shown: it pauses, and may let its pipeline go until shown again.
    virtual void leave() { pause(); }
};

// Events of a page: name and detail.
using SwiperPageEvents = std::function<void(std::string const& name, nlohmann::json detail)>;

// The swiper's own views.
class SwiperSurface {
public:
    virtual ~SwiperSurface() = default;
    virtual std::unique_ptr<SwiperPage> make_page(std::int64_t index, MediaSwiperItem const& item,
        MediaSwiperConfig const& config, SwiperPageEvents events) = 0;
    // The size the pages share; zero before the first frame.
    virtual std::pair<double, double> page_host_size() const = 0;
    // Dots: none when `count` is 0 (hidden).
    virtual void show_dots(std::size_t count, std::size_t current, MediaSwiperConfig const& config) = 0;
    virtual void mount() = 0;
    virtual void set_frame(ComponentRect const& frame) = 0;
    virtual void set_corner_radius(double radius) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void unmount() = 0;
};

class MediaSwiperComponent final : public NativeComponent {
public:
    MediaSwiperComponent(std::string id, nlohmann::json const& initial_props, ComponentEventSink sink,
        std::unique_ptr<SwiperSurface> surface, std::shared_ptr<Scheduler> scheduler);
    ~MediaSwiperComponent() override;

    void mount() override;
    void update(nlohmann::json const& props) override;
    void set_frame(ComponentRect const& frame) override;
    void set_corner_radius(double radius) override;
    void set_visible(bool visible) override;
    void focus() override;
    void blur() override;
    void handle_command(std::string const& name, std::optional<nlohmann::json> const& params) override;
    void unmount() override;

    std::int64_t current_index() const { return m_current; }
    MediaSwiperConfig const& config() const { return m_config; }

private:
    void rebuild_pages();
    void relayout(bool animated);
    void refresh_dots();
    void refresh_playback();
    void schedule_autoplay();
    void go_by(std::int64_t delta, std::string const& source);
    void go_to(std::int64_t target, std::string const& source, bool animated);
    void emit(std::string const& name, nlohmann::json detail);
    nlohmann::json item_payload(std::int64_t index) const;

    std::string m_id;
    ComponentEventSink m_sink;
    std::unique_ptr<SwiperSurface> m_surface;
    std::shared_ptr<Scheduler> m_scheduler;
    std::map<std::int64_t, std::unique_ptr<SwiperPage>> m_pages;
    MediaSwiperConfig m_config;
    std::int64_t m_current = 0;
    Subscription m_autoplay;
    std::pair<double, double> m_last_size { 0, 0 };
    ComponentRect m_frame;
    std::uint64_t m_transition_generation = 0;
    std::vector<Subscription> m_transitions;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}
