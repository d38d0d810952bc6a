/*
 * Turns video object-fit modes and media events into the strings and JSON that raw callers see,
 * and reads fit names back. Both fit lookups walk one shared table, so the two directions agree.
 * An event holds one alternative of a variant, and two visitors over it give its name and its
 * payload separately. An event carried as Raw passes through both with the name and data it
 * already holds.
 */
#include <velmora/ui/nyapp/media/media_types.h>

#include <array>
#include <utility>

namespace velmora::ui::nyapp {

namespace {

using nlohmann::json;

// Adding a fit mode means adding a row here; a mode without a row cannot be parsed and is written
// out as "cover".
constexpr std::array<std::pair<NyMediaObjectFit, std::string_view>, 4> FITS { {
    { NyMediaObjectFit::cover, "cover" },
    { NyMediaObjectFit::contain, "contain" },
    { NyMediaObjectFit::fill, "fill" },
    { NyMediaObjectFit::fit, "fit" },
} };

// Merges several lambdas into one callable, so std::visit picks the lambda by the type of the
// alternative held.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

}

// The match is exact and case-sensitive: "fill" gives a mode, while "Fill" and the empty string
// give nullopt.
std::optional<NyMediaObjectFit> object_fit_from_raw(std::string_view text)
{
    for (auto const& [fit, raw] : FITS)
        if (raw == text)
            return fit;
    return std::nullopt;
}

std::string_view raw_value(NyMediaObjectFit fit)
{
    for (auto const& [each, raw] : FITS)
        if (each == fit)
            return raw;
    // Reached only for an enum value that has no row in FITS.
    return "cover";
}

// There is no catch-all lambda, so a new event alternative does not compile until it is given a
// name here.
std::string NyMediaEvent::raw_name() const
{
    using namespace media_event;
    return std::visit(Overloaded {
                          [](Seeked const&) { return std::string("seeked"); },
                          [](TimeUpdate const&) { return std::string("timeupdate"); },
                          [](RateChange const&) { return std::string("ratechange"); },
                          [](VolumeChange const&) { return std::string("volumechange"); },
                          [](FullscreenChange const&) { return std::string("fullscreenchange"); },
                          [](LoadedMetadata const&) { return std::string("loadedmetadata"); },
                          [](QualityChange const&) { return std::string("qualitychange"); },
                          [](PlaylistChange const&) { return std::string("playlistchange"); },
                          [](PlaylistEnd const&) { return std::string("playlistend"); },
                          [](Error const&) { return std::string("error"); },
                          [](Raw const& raw) { return raw.name; },
                          [](Play const&) { return std::string("play"); },
                          [](Playing const&) { return std::string("playing"); },
                          [](Pause const&) { return std::string("pause"); },
                          [](Stop const&) { return std::string("stop"); },
                          [](Ended const&) { return std::string("ended"); },
                          [](Waiting const&) { return std::string("waiting"); },
                      },
        value);
}

// Events without fields fall to the generic lambda and yield an empty object, not null. The typed
// lambdas win over it in overload resolution. A new event that carries data needs its own lambda,
// since without one it compiles and its fields are silently dropped.
json NyMediaEvent::raw_data() const
{
    using namespace media_event;
    return std::visit(Overloaded {
                          [](Seeked const& e) { return json { { "time", e.time } }; },
                          [](TimeUpdate const& e) { return json { { "currentTime", e.current_time }, { "duration", e.duration } }; },
                          [](RateChange const& e) { return json { { "rate", e.rate } }; },
                          [](VolumeChange const& e) { return json { { "volume", e.volume } }; },
                          [](FullscreenChange const& e) { return json { { "fullScreen", e.full_screen }, { "direction", e.direction } }; },
                          [](LoadedMetadata const& e) {
                              return json { { "width", e.width }, { "height", e.height }, { "duration", e.duration } };
                          },
                          [](QualityChange const& e) { return json { { "quality", e.quality }, { "url", e.url.value_or("") } }; },
                          [](PlaylistChange const& e) { return json { { "index", e.index }, { "url", e.url }, { "reason", e.reason } }; },
                          [](PlaylistEnd const& e) { return json { { "index", e.index }, { "url", e.url } }; },
                          [](Error const& e) { return json { { "code", e.code }, { "message", e.message } }; },
                          [](Raw const& raw) { return raw.data; },
                          [](auto const&) { return json::object(); },
                      },
        value);
}

}
