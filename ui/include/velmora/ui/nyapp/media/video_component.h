#pragma once

// "video.native": one media player laid over a page. The component turns the page's props into
// the player's configuration (tolerant readers for numbers and booleans, an explicit "source"
// before "src", locations resolved through the core), keeps an unchanged volume or mute out of
// later updates, and turns page commands into player commands; everything the page hears comes
// from the player. Main thread only.

#include <velmora/ui/nyapp/components/native_components.h>
#include <velmora/ui/nyapp/media/media_player.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace velmora::ui::nyapp {

// The toolkit side of a player over a page: its drawing, and its place among the page's views.
class MediaPlayerSurface : public MediaPlayerView {
public:
    // The player whose controls this surface drives; none once the component is gone.
    virtual void set_player(NyMediaPlayer* player) = 0;
    virtual void mount() = 0;
    virtual void set_frame(ComponentRect const& frame) = 0;
    virtual void set_corner_radius(double radius) = 0;
    virtual void set_visible(bool visible) = 0;
    virtual void remove() = 0;
};

// The core's reading of a location that is no web address (a path or ny:// address of the
// current mini-app): a web address, or "file://" followed by the path; none when it is not a
// location the mini-app may read.
using MediaLocationResolver = std::function<std::optional<std::string>(std::string const& text)>;

// Calls the listener each time the application stops being the active one; the answer ends
// the watch.
using AppResignWatch = std::function<std::function<void()>(std::function<void()> listener)>;

struct VideoComponentServices {
    NyMediaPlayer::Services player;
    std::function<std::unique_ptr<MediaPlayerSurface>()> make_surface;
    MediaLocationResolver resolve;
    AppResignWatch watch_app_resign_active;
};

// The prop readers, shared with the media swiper.
namespace video_props {
// A number, or a text that is one as a whole (C locale); none otherwise.
std::optional<double> number(nlohmann::json const* value);
// A boolean, or a number (non-zero is true); none otherwise.
std::optional<bool> boolean(nlohmann::json const* value);
std::set<std::string> clear_props(nlohmann::json const* value);
// A web address as given; any other text is a file of the app's, and only the core's reading
// of it counts (a web address, or "file://" or an absolute path, as a file URL): none when the
// core has none, so that a path the app may not read is never tried.
std::optional<std::string> media_url(std::string const& text, MediaLocationResolver const& resolve);
std::optional<double> seek_seconds(nlohmann::json const* value, int depth = 0);
NyMediaPlayerConfig make_config(nlohmann::json const& props, MediaLocationResolver const& resolve);
std::optional<NyMediaCommand> make_command(std::string const& name, std::optional<nlohmann::json> const& params);
}

class VideoComponent final : public NativeComponent {
public:
    VideoComponent(std::string id, nlohmann::json const& initial_props, ComponentEventSink sink, VideoComponentServices const& services);
    ~VideoComponent() override;

    void mount() override;
    void update(nlohmann::json const& props) override;
    void set_frame(ComponentRect const& frame) override;
    void set_corner_radius(double radius) override;
    void set_visible(bool visible) override;
    void focus() override;
    void blur() override;
    void handle_command(std::string const& name, std::optional<nlohmann::json> const& params) override;
    void unmount() override;

    NyMediaPlayer& player() { return *m_player; }

private:
    std::string m_id;
    MediaLocationResolver m_resolve;
    std::unique_ptr<MediaPlayerSurface> m_surface;
    std::unique_ptr<NyMediaPlayer> m_player;
    std::function<void()> m_end_resign_watch;
    bool m_unmounted = false;
};

std::shared_ptr<NativeComponentFactory> make_video_component_factory(VideoComponentServices services);

}
