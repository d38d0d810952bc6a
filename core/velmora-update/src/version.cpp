/*
 * Parses and prints three-part versions and maps their semantic form to and from JSON. Text is
 * split at the dots first, then each part becomes a 32-bit number, so a wrong number of parts is
 * reported before a bad part. Printing goes through the parsed numbers, which drops plus signs and
 * leading zeros.
 */
#include <velmora/update/version.h>

#include <velmora/json/decode.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace velmora::update {

namespace {

// One or more ASCII digits after an optional single "+"; any number of leading zeros; at most
// the largest 32-bit value however many digits spell it.
std::optional<std::uint32_t> parse_component(std::string_view text)
{
    // Only one plus is removed: "++1" fails on the second, and a lone "+" is caught by the empty
    // test.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after every digit keeps the 64-bit sum from overflowing on long input;
        // 4294967295 passes and 4294967296 does not.
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}

char const* to_string(VersionError error)
{
    switch (error) {
    case VersionError::InvalidFormat:
        return "invalid version format, expected 'major.minor.patch'";
    case VersionError::InvalidComponent:
        return "invalid version component, expected unsigned integer";
    }
    // Reached only for a value outside the listed enumerators.
    return "invalid version";
}

std::expected<Version, VersionError> Version::parse(std::string_view text)
{
    // Split at every "." keeping empty parts: "1..2" has three parts, the middle one empty.
    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        auto const dot = text.find('.', start);
        if (count == 3)
            return std::unexpected(VersionError::InvalidFormat);
        parts[count++] = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // Catches too few parts, such as "1.2" or an empty text, which counts as one empty part.
    if (count != 3)
        return std::unexpected(VersionError::InvalidFormat);

    Version version;
    std::uint32_t* fields[] = { &version.major, &version.minor, &version.patch };
    // The empty middle part of "1..2" fails here as InvalidComponent, not InvalidFormat.
    for (std::size_t i = 0; i < 3; ++i) {
        auto const value = parse_component(parts[i]);
        if (!value)
            return std::unexpected(VersionError::InvalidComponent);
        *fields[i] = *value;
    }
    return version;
}

// Prints the numbers, not the parsed text, so "+0.030.0" comes back as "0.30.0".
std::string Version::to_string() const { return fmt::format("{}.{}.{}", major, minor, patch); }

std::string SemanticVersion::to_version_string() const { return version().to_string(); }

std::expected<void, json::Error> decode(json::Value const& value, SemanticVersion& out)
{
    json::RecordReader record(value, "struct SemanticVersion");
    record.required("major", out.major);
    record.required("minor", out.minor);
    record.required("patch", out.patch);
    return record.finish();
}

json::Value to_json(SemanticVersion const& version)
{
    json::Value object = json::Value::object();
    object["major"] = version.major;
    object["minor"] = version.minor;
    object["patch"] = version.patch;
    return object;
}

}
