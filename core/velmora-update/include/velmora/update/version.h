#pragma once

// Release numbers: the text form of a version ("1.2.3"), its order, and the form versions
// take inside persisted records.

#include <velmora/json/error.h>
#include <velmora/json/value.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::update {

enum class VersionError : std::uint8_t {
    InvalidFormat,    // not exactly three parts
    InvalidComponent, // a part is not an unsigned 32-bit decimal number
};

// "invalid version format, expected 'major.minor.patch'" and
// "invalid version component, expected unsigned integer".
char const* to_string(VersionError error);

// A release number. Ordered by major, then minor, then patch; "newer" is "greater".
struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    // Exactly three parts separated by "."; each part is one or more ASCII digits, optionally
    // after a single "+", with leading zeros allowed ("+1.007.3" is 1.7.3), at most 2^32 - 1.
    // Nothing is trimmed: a leading blank makes the first part invalid.
    static std::expected<Version, VersionError> parse(std::string_view text);

    // "major.minor.patch", without leading zeros.
    std::string to_string() const;

    auto operator<=>(Version const&) const = default;
};

// A version as stored inside persisted records: JSON {"major": n, "minor": n, "patch": n}
// (other members ignored) or the array [major, minor, patch].
struct SemanticVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    static SemanticVersion from(Version const& version) { return { version.major, version.minor, version.patch }; }
    Version version() const { return { major, minor, patch }; }
    // "major.minor.patch".
    std::string to_version_string() const;

    auto operator<=>(SemanticVersion const&) const = default;
};

// Reading fails as a record does: "missing field `patch`", "invalid length 2, expected struct
// SemanticVersion with 3 elements", a number that is not an unsigned 32-bit value, ...
std::expected<void, json::Error> decode(json::Value const& value, SemanticVersion& out);
// The object form, members in the order major, minor, patch.
json::Value to_json(SemanticVersion const& version);

}
