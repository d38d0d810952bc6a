/*
 * Runs a native video component driven by JSON props and named commands. Props are parsed into a
 * player config and commands into typed player commands by the free functions of video_props,
 * which drop unusable values instead of failing. The component owns the player and an optional
 * surface and wires them to each other in its constructor. Later updates pass volume and mute on
 * only where they differ from the current state. Teardown is ordered, runs once and is also
 * reached from the destructor. The factory at the end hands the same services to each component it
 * makes.
 */
#include <velmora/ui/nyapp/media/video_component.h>

#include <glib.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora::ui::nyapp {

namespace {

using nlohmann::json;

std::string trimmed(std::string const& text)
{
    auto const first = text.find_first_not_of(" \t\r\n\v\f");
    // Blank text has to leave here, because substr throws when its start is npos.
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

// The result points into the given object, so it must not outlive it. A key that is present with a
// JSON null gives a non-null pointer; only a missing key or a non-object gives nullptr.
json const* member(json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// No conversion takes place: a number under the key counts as absent.
std::optional<std::string> string_member(json const& object, char const* key)
{
    auto const* value = member(object, key);
    return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

std::optional<bool> bool_member(json const& object, char const* key)
{
    auto const* value = member(object, key);
    return value && value->is_boolean() ? std::optional(value->get<bool>()) : std::nullopt;
}

// Whether the text begins with http:// or https://, in any case.
bool names_web_scheme(std::string const& text)
{
    gchar* lower = g_ascii_strdown(text.substr(0, 8).c_str(), -1);
    std::string_view const head = lower;
    bool const web = head.starts_with("http://") || head.starts_with("https://");
    g_free(lower);
    return web;
}

bool is_web_address(std::string const& text)
{
    return names_web_scheme(text) && g_uri_is_valid(text.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr);
}

std::optional<std::string> file_url(std::string const& path)
{
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri)
        return std::nullopt;
    std::string out = uri;
    g_free(uri);
    return out;
}

// Undoes the escaping of file_url; text that is not a valid file URL gives nullopt.
std::optional<std::string> path_of_file_url(std::string const& url)
{
    gchar* path = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!path)
        return std::nullopt;
    std::string out = path;
    g_free(path);
    return out;
}

}

namespace video_props {

// Accepts a JSON number or a string that is a number as a whole: " 1.5 " gives 1.5 and "12px"
// gives nullopt. Strings such as "inf" and "nan" parse too, so callers that need a finite value
// test for it themselves.
std::optional<double> number(json const* value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number())
        return value->get<double>();
    if (value->is_string()) {
        auto const text = trimmed(value->get<std::string>());
        // Without this test blank text would pass as 0, since the parser would consume nothing and
        // leave end on the terminator.
        if (text.empty())
            return std::nullopt;
        gchar* end = nullptr;
        // This GLib call reads "." as the decimal point in every locale, unlike plain strtod.
        double const parsed = g_ascii_strtod(text.c_str(), &end);
        if (end && *end == '\0')
            return parsed;
    }
    return std::nullopt;
}

// Numbers count as flags, with 0 false and anything else true. Strings such as "true" are not
// accepted.
std::optional<bool> boolean(json const* value)
{
    if (!value)
        return std::nullopt;
    if (value->is_boolean())
        return value->get<bool>();
    if (value->is_number())
        return value->get<double>() != 0;
    return std::nullopt;
}

std::set<std::string> clear_props(json const* value)
{
    std::set<std::string> out;
    if (value && value->is_array())
        for (auto const& entry : *value)
            if (entry.is_string())
                out.insert(entry.get<std::string>());
    return out;
}

// Returns either a web address or an escaped file URL, and nullopt for everything else, including
// blank text and a missing resolver.
std::optional<std::string> media_url(std::string const& given, MediaLocationResolver const& resolve)
{
    auto const text = trimmed(given);
    if (text.empty())
        return std::nullopt;
    // Text with a web scheme is settled here: a malformed address is dropped and never handed to
    // the resolver as a path.
    if (names_web_scheme(text))
        return is_web_address(text) ? std::optional(text) : std::nullopt;
    // Anything else is a file, and only one the app may read: a path the core does not read as
    // the app's is not tried, so that neither the file nor whether it exists reaches the page.
    auto resolved = resolve ? resolve(text) : std::nullopt;
    if (!resolved)
        return std::nullopt;
    // The resolver may map a local name to a web address, which is returned as it stands.
    if (is_web_address(*resolved))
        return resolved;
    // The core answers "file://" and the path as it is, unescaped.
    std::string_view path = *resolved;
    if (path.starts_with("file://"))
        path.remove_prefix(7);
    if (path.starts_with("/"))
        return file_url(std::string(path));
    return std::nullopt;
}

// Finds a seek target in a bare number, a numeric string or an object that wraps one under a known
// key, possibly nested. Negative and non-finite values are not taken. The depth limit stops the
// search after three levels of nesting.
std::optional<double> seek_seconds(json const* value, int depth)
{
    if (depth > 3 || !value)
        return std::nullopt;
    if (auto seconds = number(value); seconds && std::isfinite(*seconds) && *seconds >= 0)
        return seconds;
    if (!value->is_object())
        return std::nullopt;
    // A zero is only remembered while the other keys are tried, so a positive value under a later
    // key wins: { "time": 0, "position": 12 } gives 12, and { "time": 0 } alone gives 0.
    bool zero = false;
    for (char const* key : { "time", "position", "currentTime", "value" }) {
        auto found = seek_seconds(member(*value, key), depth + 1);
        if (found && *found > 0)
            return found;
        if (found && *found == 0)
            zero = true;
    }
    return zero ? std::optional(0.0) : std::nullopt;
}

// Builds a fresh config from the props alone. A prop that is missing or of the wrong type leaves
// its field unset, so the player can tell "not given" from a real value.
NyMediaPlayerConfig make_config(json const& props, MediaLocationResolver const& resolve)
{
    NyMediaPlayerConfig config;
    // A local source the core does not read as the app's is refused, and the page hears it.
    auto refused = [&](std::string const& given) {
        if (auto text = trimmed(given); !text.empty() && !names_web_scheme(text))
            config.refused_source = text;
    };
    auto const cleared = clear_props(member(props, "__clearProps"));
    config.clear_props = cleared;

    if (auto const* source = member(props, "source"); source && source->is_object()) {
        auto type = string_member(*source, "type");
        auto value = string_member(*source, "value");
        if (type && value) {
            auto url = media_url(*value, resolve);
            if (*type == "url" && url) {
                config.source = NyMediaSource::url(*url);
            } else if (*type == "file") {
                // A "file" source may still resolve to a web address, or to a file URL that does
                // not convert back to a path; both are then kept as a URL source.
                if (!url)
                    refused(*value);
                else if (auto path = url->starts_with("file:") ? path_of_file_url(*url) : std::nullopt)
                    config.source = NyMediaSource::file(*path);
                else
                    config.source = NyMediaSource::url(*url);
            }
        }
    }
    // The plain "src" prop is the fallback, used when "source" is absent or gave nothing usable.
    if (!config.source)
        if (auto src = string_member(props, "src")) {
            config.src = media_url(*src, resolve);
            if (!config.src)
                refused(*src);
        }
    // A refusal noted for "source" is withdrawn once "src" has supplied something playable.
    if (config.source || config.src)
        config.refused_source.reset();
    if (auto poster = string_member(props, "poster"))
        config.poster = media_url(*poster, resolve);

    // Seconds take precedence over milliseconds. A duration of 0 counts as not given, so {
    // "duration": 0, "durationMs": 90000 } gives 90 seconds.
    if (auto duration = number(member(props, "duration")); duration && *duration > 0)
        config.duration = duration;
    else if (auto ms = number(member(props, "durationMs")); ms && *ms > 0)
        config.duration = *ms / 1000;

    config.autoplay = bool_member(props, "autoplay");
    config.loop = bool_member(props, "loop");
    config.muted = boolean(member(props, "muted"));
    config.volume = number(member(props, "volume"));
    config.controls = bool_member(props, "controls");
    config.progress_bar = bool_member(props, "progressBar");
    if (auto const* radius = member(props, "cornerRadius"); radius && radius->is_number())
        config.corner_radius = radius->get<double>();

    // One entry that is not an object rejects the whole list and leaves the field unset. An empty
    // array passes the test and sets an empty list, which is different from unset.
    if (auto const* qualities = member(props, "qualities");
        qualities && qualities->is_array() && std::ranges::all_of(*qualities, [](json const& entry) { return entry.is_object(); })) {
        std::vector<NyMediaQuality> list;
        for (auto const& entry : *qualities) {
            auto label = string_member(entry, "label");
            // An entry without a label is skipped, but one whose URL cannot be used stays in the
            // list with no URL.
            if (!label)
                continue;
            // A quality's file is held to the app's files as the source is.
            auto url = string_member(entry, "url");
            if (url)
                url = media_url(*url, resolve);
            list.push_back({ *label, url });
        }
        config.qualities = std::move(list);
    }
    // Entries that are not numbers are dropped one by one, so [1, "2", 1.5] gives 1 and 1.5.
    if (auto const* rates = member(props, "playbackRates"); rates && rates->is_array()) {
        std::vector<double> speeds;
        for (auto const& entry : *rates)
            if (entry.is_number())
                speeds.push_back(entry.get<double>());
        config.speeds = std::move(speeds);
    }
    config.show_controls_on_init = bool_member(props, "showControlsOnInit");
    // A prop named in the clear list stays unset here even if the props still carry a value for
    // it. The same holds for the rotation below.
    if (!cleared.contains("objectFit"))
        if (auto fit = string_member(props, "objectFit"))
            config.object_fit = object_fit_from_raw(*fit);
    // The fraction is cut off, so 90.7 becomes 90 and -90.7 becomes -90. The clamp keeps the value
    // inside the 64-bit range, because converting a larger double to an integer is undefined.
    if (!cleared.contains("contentRotate"))
        if (auto degrees = number(member(props, "contentRotate")); degrees && std::isfinite(*degrees))
            config.rotate_degrees = static_cast<std::int64_t>(std::clamp(std::trunc(*degrees), -9.2e18, 9.2e18));
    return config;
}

// Returns nullopt both for an unknown name and for a known one whose parameter is missing or out
// of range. Extra parameters on commands that take none are ignored.
std::optional<NyMediaCommand> make_command(std::string const& name, std::optional<json> const& params)
{
    using Kind = NyMediaCommand::Kind;
    json const* given = params ? &*params : nullptr;
    auto param = [&](char const* key) { return given ? member(*given, key) : nullptr; };
    if (name == "play")
        return NyMediaCommand::simple(Kind::play);
    if (name == "pause")
        return NyMediaCommand::simple(Kind::pause);
    if (name == "stop")
        return NyMediaCommand::simple(Kind::stop);
    if (name == "enterFullscreen")
        return NyMediaCommand::simple(Kind::enter_fullscreen);
    if (name == "exitFullscreen")
        return NyMediaCommand::simple(Kind::exit_fullscreen);
    if (name == "seek") {
        // The whole parameter value is searched, not one member, so 5, { "time": 5 } and {
        // "value": { "time": 5 } } all seek to second 5.
        if (auto seconds = seek_seconds(given))
            return NyMediaCommand::seek(*seconds);
        return std::nullopt;
    }
    if (name == "setVolume") {
        if (auto volume = number(param("volume")); volume && std::isfinite(*volume))
            return NyMediaCommand::set_volume(*volume);
        return std::nullopt;
    }
    if (name == "setMuted") {
        if (auto muted = boolean(param("muted")))
            return NyMediaCommand::set_muted(*muted);
        return std::nullopt;
    }
    if (name == "setPlaybackRate") {
        if (auto rate = number(param("rate")); rate && std::isfinite(*rate) && *rate > 0)
            return NyMediaCommand::set_playback_rate(*rate);
        return std::nullopt;
    }
    return std::nullopt;
}

}

// The surface is optional, and without one the player still runs. Player and surface hold raw
// pointers to each other, which unmount has to undo. The first config goes to the player whole,
// without the comparison that update makes for volume and mute.
VideoComponent::VideoComponent(std::string id, json const& initial_props, ComponentEventSink sink, VideoComponentServices const& services)
    : m_id(std::move(id))
    , m_resolve(services.resolve)
    , m_surface(services.make_surface ? services.make_surface() : nullptr)
    , m_player(std::make_unique<NyMediaPlayer>(services.player, std::move(sink)))
{
    if (m_surface) {
        m_surface->set_player(m_player.get());
        m_player->attach_view(m_surface.get());
    }
    m_player->update(video_props::make_config(initial_props, m_resolve));
    // A video plays only while the user is in the application: leaving it pauses playback.
    if (services.watch_app_resign_active)
        m_end_resign_watch = services.watch_app_resign_active([player = m_player.get()] { player->app_will_resign_active(); });
}

VideoComponent::~VideoComponent()
{
    // Does nothing if the owner has already unmounted the component.
    unmount();
}

void VideoComponent::mount()
{
    if (m_surface)
        m_surface->mount();
}

// Props arrive again on changes that have nothing to do with sound, so volume and mute are taken
// out of the config when they already match the current state.
void VideoComponent::update(json const& props)
{
    auto config = video_props::make_config(props, m_resolve);
    auto* engine = m_player->core().player();
    if (auto volume = video_props::number(member(props, "volume"))) {
        // Without an engine the volume held by the controls stands in. It is narrowed to float,
        // which turns 0.7 into about 0.69999999, and the tolerance below keeps such rounding from
        // counting as a change.
        double const current = engine ? engine->volume() : static_cast<float>(m_player->controls().volume);
        if (std::abs(*volume - current) < 0.0001)
            config.volume.reset();
    } else {
        config.volume.reset();
    }
    if (auto muted = video_props::boolean(member(props, "muted"))) {
        // With no engine yet there is no mute state to compare with, so false is dropped as the
        // assumed state and true is passed on.
        if (engine ? *muted == engine->muted() : !*muted)
            config.muted.reset();
    } else {
        config.muted.reset();
    }
    m_player->update(config);
}

void VideoComponent::set_frame(ComponentRect const& frame)
{
    if (m_surface)
        m_surface->set_frame(frame);
    // Runs after the surface has its new frame, and also when there is no surface.
    m_player->layout_subviews();
}

void VideoComponent::set_corner_radius(double radius)
{
    if (m_surface)
        m_surface->set_corner_radius(radius);
}

void VideoComponent::set_visible(bool visible)
{
    if (m_surface)
        m_surface->set_visible(visible);
}

// Focus only makes the surface visible; it does not resume playback that blur paused.
void VideoComponent::focus()
{
    set_visible(true);
}

// Pauses and brings the controls up, then starts their hide timer, so the order of the last two
// calls matters.
void VideoComponent::blur()
{
    m_player->core().pause();
    m_player->show_controls();
    m_player->schedule_hide_controls();
}

// A duration override is written straight to the player core and has no command of its own.
// Sending "setDuration" with a missing, non-finite or non-positive value removes the override.
// Other names go through make_command, and whatever it rejects is ignored without an error.
void VideoComponent::handle_command(std::string const& name, std::optional<json> const& params)
{
    if (name == "setDuration") {
        auto duration = video_props::number(params ? member(*params, "duration") : nullptr);
        if (duration && std::isfinite(*duration) && *duration > 0)
            m_player->core().override_duration_seconds = duration;
        else
            m_player->core().override_duration_seconds.reset();
        return;
    }
    if (auto command = video_props::make_command(name, params))
        m_player->handle(*command);
}

// The order matters: outside callbacks stop first, fullscreen ends while the surface is still
// attached, and the two raw pointers between player and surface are cleared last.
void VideoComponent::unmount()
{
    // The flag is set before any work, so a repeated or nested call returns at once.
    if (std::exchange(m_unmounted, true))
        return;
    // The watch callback holds a raw pointer to the player, so it has to end before the player is
    // destroyed.
    if (auto end = std::exchange(m_end_resign_watch, nullptr))
        end();
    if (m_player->is_fullscreen())
        m_player->exit_fullscreen();
    // The surface is unbound before the core cleans up, while its link to the player object stays
    // until the cleanup is done.
    if (m_surface)
        m_surface->bind_player(nullptr);
    m_player->core().cleanup();
    m_player->clear_poster();
    m_player->cancel_hide_controls();
    if (m_surface) {
        m_surface->set_player(nullptr);
        m_surface->remove();
    }
    m_player->attach_view(nullptr);
}

namespace {

// Keeps its own copy of the services, so components can be made long after the caller's copy is
// gone.
class VideoComponentFactory final : public NativeComponentFactory {
public:
    explicit VideoComponentFactory(VideoComponentServices services)
        : m_services(std::move(services))
    {
    }
    std::unique_ptr<NativeComponent> make(std::string const& id, json const& initial_props, ComponentEventSink sink) override
    {
        return std::make_unique<VideoComponent>(id, initial_props, std::move(sink), m_services);
    }

private:
    VideoComponentServices m_services;
};

}

std::shared_ptr<NativeComponentFactory> make_video_component_factory(VideoComponentServices services)
{
    return std::make_shared<VideoComponentFactory>(std::move(services));
}

}
