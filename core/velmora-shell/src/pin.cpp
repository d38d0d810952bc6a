/*
 * Checks pins and converts them to and from JSON. Decoding only fills in the fields, so
 * PinCollection::restore has to run afterwards to check the version, trim the keys and turn down
 * duplicates or too long a list. The same restore serves the pins read from disk and a new order
 * passed to reorder_pins.
 */
#include <velmora/shell/pin.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora::shell {

std::string_view as_str(ShellPinTarget::Kind kind) { return kind == ShellPinTarget::Kind::Nyapp ? "nyapp" : "bookmark"; }

// Returns a trimmed copy and leaves this target alone, so " a " and "a" lead to equal targets.
std::expected<ShellPinTarget, ShellError> ShellPinTarget::validate() const
{
    auto trimmed = base::trim(key);
    if (trimmed.empty())
        return std::unexpected(ShellError::invalid_state("shell Pin target must not be empty"));
    return ShellPinTarget { kind, std::string(trimmed) };
}

std::expected<PinCollection, ShellError> PinCollection::restore(PinCollection decoded)
{
    if (decoded.version != 1)
        return std::unexpected(ShellError::unsupported_version(decoded.version));
    PinCollection restored { {}, decoded.version };
    for (auto const& pin : decoded.items) {
        auto target = VELMORA_TRY(pin.target.validate());
        ShellPin trimmed { std::move(target) };
        // Compared after trimming, so "a" and " a " of the same kind count as duplicates. One bad
        // entry fails the whole collection; none is dropped silently.
        if (std::ranges::find(restored.items, trimmed) != restored.items.end())
            return std::unexpected(ShellError::invalid_state("shell Pin store contains duplicate targets"));
        restored.items.push_back(std::move(trimmed));
        // Tested after the push: exactly PIN_LIMIT items pass and one more fails.
        if (restored.items.size() > PIN_LIMIT)
            return std::unexpected(ShellError::pin_limit(PIN_LIMIT));
    }
    return restored;
}

json::Result decode(json::Value const& value, ShellPinTarget& out)
{
    json::TaggedReader choice(value, "kind", "internally tagged enum ShellPinTarget");
    auto tag = choice.tag({ "nyapp", "bookmark" });
    VELMORA_TRY_VOID(tag);
    // The tag is a position in the list given to choice.tag, so the order of those names matters
    // here.
    out.kind = *tag == 0 ? ShellPinTarget::Kind::Nyapp : ShellPinTarget::Kind::Bookmark;
    auto fields = choice.fields(*tag == 0 ? "struct variant ShellPinTarget::Nyapp" : "struct variant ShellPinTarget::Bookmark");
    fields.required("key", out.key);
    return fields.finish();
}

// A pin has no JSON object of its own; it is written and read as its target.
json::Result decode(json::Value const& value, ShellPin& out) { return decode(value, out.target); }

json::Result decode(json::Value const& value, PinCollection& out)
{
    json::RecordReader record(value, "struct PinCollection");
    record.required("version", out.version);
    record.required("items", out.items);
    return record.finish();
}

json::Value to_json(ShellPinTarget const& target)
{
    json::Value object = json::Value::object();
    // as_str must give the same words that decode lists as tags, or saved pins could not be read
    // back.
    object["kind"] = as_str(target.kind);
    object["key"] = target.key;
    return object;
}

json::Value to_json(PinCollection const& pins)
{
    json::Value items = json::Value::array();
    for (auto const& pin : pins.items)
        items.push_back(to_json(pin.target));
    json::Value object = json::Value::object();
    object["version"] = pins.version;
    object["items"] = std::move(items);
    return object;
}

}
