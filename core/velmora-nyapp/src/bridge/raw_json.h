#pragma once

// A scanner for the top level of a JSON object that keeps each member's value as the exact
// text it had. The bridge reads every inbound frame several times (a probe, then the body) and
// passes raw members on as text, so it must neither build a tree nor lose a byte. The whole
// text is checked as strict JSON (one value, valid strings and numbers, nesting limited), but
// nested values are only validated, never materialised.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp::bridge::raw {

struct Member {
    std::string key;
    std::string_view text; // the value's exact text
};

// What a scanned text holds at the top level.
enum class TopKind : std::uint8_t { Object, Array, String, Number, Boolean, Null };

struct Scan {
    TopKind top = TopKind::Null;
    std::vector<Member> members; // objects only, in the order written
};

// Fails with a reader's description such as "expected value at line 1 column 3".
std::expected<Scan, std::string> scan(std::string_view text);

// Typed reading of one member's raw text.
enum class ValueKind : std::uint8_t { Object, Array, String, Number, Boolean, Null };
ValueKind kind_of(std::string_view text);

std::expected<std::string, std::string> read_string(std::string_view text);
// An integer token only (no fraction or exponent) within [0, max].
std::expected<std::uint64_t, std::string> read_unsigned(std::string_view text, std::uint64_t max, std::string_view type);
std::expected<bool, std::string> read_bool(std::string_view text);
// The elements of an array's raw text.
std::expected<std::vector<std::string_view>, std::string> read_array(std::string_view text);

// The reader's short description of a value ("null", "string \"x\"", "map", ...).
std::string describe(std::string_view text);

}
