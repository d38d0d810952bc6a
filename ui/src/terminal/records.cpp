/*
 * Decodes JSON records about a terminal session into typed structs: its title, its images and its
 * search results. Each public function hands decode a reader, which pulls fields out through the
 * checked helpers. A helper that meets a missing or ill-typed value throws Rejected, and decode
 * turns that into nullopt, so a caller gets a whole record or none. Keys the readers do not ask
 * for are ignored.
 */
#include <velmora/ui/terminal/records.h>

#include <velmora/json/lenient.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

namespace velmora::ui::terminal {

namespace {

using Json = nlohmann::json;

// A refusal of the whole record.
struct Rejected : std::runtime_error {
    Rejected()
        : std::runtime_error("rejected")
    {
    }
};

// Null counts as missing. The reference points into object and is valid only as long as object is.
Json const& required(Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        throw Rejected();
    return *found;
}

// Reads a whole number that must fit T. Nothing is rounded or cut down: 70000 for a 16-bit field,
// -1 for an unsigned one, and 1.0, which JSON parsing stores as a float, each refuse the record.
template<typename T>
T integer(Json const& value)
{
    // This test has to come first, because is_number_integer is also true for unsigned values, and
    // reading one above the int64 maximum as signed would change it.
    if (value.is_number_unsigned()) {
        auto const n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            throw Rejected();
        return static_cast<T>(n);
    }
    if (value.is_number_integer()) {
        auto const n = value.get<std::int64_t>();
        // The two branches keep signed and unsigned values from being compared directly. In the
        // unsigned one, n < 0 is ruled out before the cast, which would turn -1 into a huge
        // number.
        if constexpr (std::is_unsigned_v<T>) {
            if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
                throw Rejected();
        } else if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) {
            throw Rejected();
        }
        return static_cast<T>(n);
    }
    throw Rejected();
}

template<typename T>
T required_integer(Json const& object, char const* key)
{
    return integer<T>(required(object, key));
}

bool required_flag(Json const& object, char const* key)
{
    auto const& value = required(object, key);
    if (!value.is_boolean())
        throw Rejected();
    return value.get<bool>();
}

std::string required_string(Json const& object, char const* key)
{
    auto const& value = required(object, key);
    if (!value.is_string())
        throw Rejected();
    return value.get<std::string>();
}

// An array of objects; absent or null gives none when the key is optional.
std::vector<Json> objects(Json const& object, char const* key, bool is_required)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (is_required)
            throw Rejected();
        return {};
    }
    // Being optional covers only absence: a present value of another type refuses the record, as
    // does a single element that is not an object.
    if (!found->is_array())
        throw Rejected();
    std::vector<Json> out;
    for (auto const& element : *found) {
        if (!element.is_object())
            throw Rejected();
        out.push_back(element);
    }
    return out;
}

// Runs read only on a JSON object, so the readers can look up keys at once. Only Rejected is
// caught here, which is why the helpers test a value's type before get: the library's own type
// errors would pass through to the caller.
template<typename Record, typename Read>
std::optional<Record> decode(std::string_view text, Read read)
{
    auto parsed = velmora::json::parse_lenient<Json>(text);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    try {
        return read(parsed);
    } catch (Rejected const&) {
        return std::nullopt;
    }
}

}

std::optional<TerminalTitleState> decode_title_state(std::string_view text)
{
    return decode<TerminalTitleState>(text, [](Json const& object) {
        TerminalTitleState state;
        state.processTitle = required_string(object, "processTitle");
        // The title may be absent or null, which leaves the field at its default; an empty string
        // is stored as a title like any other.
        if (auto found = object.find("title"); found != object.end() && !found->is_null()) {
            if (!found->is_string())
                throw Rejected();
            state.title = found->get<std::string>();
        }
        state.titleGeneration = required_integer<std::uint64_t>(object, "titleGeneration");
        return state;
    });
}

// Both lists may be left out: {"changed": false, "generation": 7} decodes to a snapshot with no
// images and no placements. One bad entry in either list still refuses the whole snapshot.
std::optional<TerminalImageSnapshot> decode_image_snapshot(std::string_view text)
{
    return decode<TerminalImageSnapshot>(text, [](Json const& object) {
        TerminalImageSnapshot snapshot;
        snapshot.changed = required_flag(object, "changed");
        snapshot.generation = required_integer<std::uint64_t>(object, "generation");
        // The values fill the struct by position, so their order here must follow the order of its
        // fields.
        for (auto const& image : objects(object, "images", false))
            snapshot.images.push_back({ required_integer<std::uint32_t>(image, "id"), required_integer<std::uint32_t>(image, "width"),
                required_integer<std::uint32_t>(image, "height"), required_string(image, "pngBase64") });
        for (auto const& p : objects(object, "placements", false)) {
            TerminalImagePlacement placement;
            placement.imageId = required_integer<std::uint32_t>(p, "imageId");
            placement.placementId = required_integer<std::uint32_t>(p, "placementId");
            // line and zIndex are the signed fields of a placement and may be negative; the other
            // numbers refuse anything below zero.
            placement.line = required_integer<std::int64_t>(p, "line");
            placement.col = required_integer<std::uint16_t>(p, "col");
            placement.columns = required_integer<std::uint16_t>(p, "columns");
            placement.rows = required_integer<std::uint16_t>(p, "rows");
            placement.xOffset = required_integer<std::uint16_t>(p, "xOffset");
            placement.yOffset = required_integer<std::uint16_t>(p, "yOffset");
            placement.sourceX = required_integer<std::uint32_t>(p, "sourceX");
            placement.sourceY = required_integer<std::uint32_t>(p, "sourceY");
            placement.sourceWidth = required_integer<std::uint32_t>(p, "sourceWidth");
            placement.sourceHeight = required_integer<std::uint32_t>(p, "sourceHeight");
            placement.zIndex = required_integer<std::int32_t>(p, "zIndex");
            placement.alternateScreen = required_flag(p, "alternateScreen");
            placement.virtualPlacement = required_flag(p, "virtualPlacement");
            snapshot.placements.push_back(placement);
        }
        return snapshot;
    });
}

std::optional<TerminalSearchResults> decode_search_results(std::string_view text)
{
    return decode<TerminalSearchResults>(text, [](Json const& object) {
        TerminalSearchResults results;
        // Unlike the image lists, matches must be present; a search that found nothing sends an
        // empty array. The braces fill the match by position.
        for (auto const& m : objects(object, "matches", true))
            results.matches.push_back({ required_integer<std::int64_t>(m, "startLine"), required_integer<std::uint16_t>(m, "startCol"),
                required_integer<std::int64_t>(m, "endLine"), required_integer<std::uint16_t>(m, "endCol") });
        // total is taken as sent and is not compared with the number of matches, so it can be
        // larger than the list.
        results.total = required_integer<std::uint64_t>(object, "total");
        results.truncated = required_flag(object, "truncated");
        results.cancelled = required_flag(object, "cancelled");
        return results;
    });
}

}
