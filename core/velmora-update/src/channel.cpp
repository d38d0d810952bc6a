/*
 * Converts a release channel to and from the words "release" and "draft", both as plain text and
 * as a JSON string.
 */
#include <velmora/update/channel.h>

#include <velmora/base/text/strings.h>
#include <velmora/json/decode.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::update {

std::string_view as_str(Channel channel)
{
    return channel == Channel::Draft ? "draft" : "release";
}

// The comparison is case-sensitive after trimming: " draft " gives Draft, while "Draft" fails with
// "invalid channel: Draft".
std::expected<Channel, std::string> parse_channel(std::string_view text)
{
    auto const word = base::trim(text);
    if (word == "release")
        return Channel::Release;
    if (word == "draft")
        return Channel::Draft;
    return std::unexpected(fmt::format("invalid channel: {}", word));
}

std::expected<void, json::Error> decode(json::Value const& value, Channel& out)
{
    return json::decode_enum(value, out, { "release", "draft" });
}

json::Value to_json(Channel channel) { return json::Value(std::string(as_str(channel))); }

}
