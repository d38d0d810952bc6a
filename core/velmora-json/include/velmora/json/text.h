#pragma once

// JSON text in and out. The reader is strict: one value with only blanks, tabs, carriage
// returns and line feeds around it; duplicate keys refused; nesting limited. Its failure texts
// and positions are part of the system's observable behaviour (they reach users and clients
// verbatim), so they are fixed here once for every component.
//
//   auto value = VELMORA_TRY(json::parse(text));          // std::expected<Value, Error>
//   auto line = json::write_compact(value);               // never fails
//
// Include <nlohmann/json.hpp> to use the parsed value's members.

#include <velmora/json/error.h>
#include <velmora/json/value.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::json {

enum class DuplicateKeys : unsigned char {
    Reject,   // "duplicate field `k`" at the second key: records refuse a key given twice
    KeepLast, // the later value replaces the earlier one in the first one's place
};

struct ParseOptions {
    // Every array or object spends one unit; the one that spends the last fails with
    // "recursion limit exceeded". 128 lets 127 levels through.
    std::size_t recursion_limit = 128;
    DuplicateKeys duplicate_keys = DuplicateKeys::Reject;
    // The member names leading from the top-level object to one object that is a map rather
    // than a record: a key repeated there keeps its last value whatever `duplicate_keys` says.
    // Empty: no such object.
    std::vector<std::string> keep_last_at;
};

// Parses UTF-8 text holding exactly one JSON value. Non-negative integers that fit 64 bits
// become unsigned, negative ones that fit become signed, every other number a double.
std::expected<Value, Error> parse(std::string_view text, ParseOptions const& options = {});
// Whether `parse` would read the text, with the same failure, keeping none of its values: for a
// text that goes on as it is (a large frame passed through), whose tree would be a second copy.
std::expected<void, Error> check(std::string_view text, ParseOptions const& options = {});

// Compact text: no blanks; strings escaped only where JSON requires it (\" \\ \b \t \n \f \r,
// other control characters as \u00xx); invalid UTF-8 replaced by U+FFFD; non-finite numbers
// as null.
std::string write_compact(Value const& value);
std::string write_compact(nlohmann::json const& value);
// Appends `text` as one JSON string, escaped as the writers escape it (invalid UTF-8 replaced by
// U+FFFD), for callers that write a document of their own shape; false when it was not UTF-8.
bool append_string(std::string& out, std::string_view text);

// The same with two-space indentation, one member or element per line, "{}" and "[]" for
// empty containers and no final line feed.
std::string write_pretty(Value const& value);
std::string write_pretty(nlohmann::json const& value);

// The shortest text that reads back as `number`: "1.5", "3.0" (integral values keep ".0"),
// "0.0001", "1e-7", "1e16", "1.2345678901234568e20".
std::string format_float(double number);

}
