#pragma once

// The JSON readers' error and the position in the text where a fault was found.

#include <velmora/json/value.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::json {

// Where a fault in JSON text was found: line from 1, column counting bytes from 1 at the first
// byte of the line (0 when no byte of the line had been read).
struct Position {
    std::size_t line = 1;
    std::size_t column = 0;
    friend bool operator==(Position const&, Position const&) = default;
};

// A reading failure. `message` holds the reader's text; faults in the text itself also carry
// their position, which `text()` appends as " at line L column C". A failure met while a
// record, list or map was being decoded also carries the path of the member it was reading
// ("tabBar.items[2].text"), outermost first; `text()` leaves it out, as protocols word their
// refusals without it, and `located_text()` puts it first for a file's author.
struct Error {
    std::string message;
    std::optional<Position> position;
    std::string path;

    std::string text() const;
    // "{path}: {text}", or the text alone when the failure lies in no member.
    std::string located_text() const;
    // The same failure one level further out: inside the member `key`, or the element `index`.
    Error within(std::string_view key) &&;
    Error within(std::size_t index) &&;

    // "invalid type: {found}, expected {expected}".
    static Error invalid_type(Value const& found, std::string_view expected);
    // "invalid value: {found}, expected {expected}".
    static Error invalid_value(Value const& found, std::string_view expected);
    // "invalid length {length}, expected {expected}".
    static Error invalid_length(std::size_t length, std::string_view expected);
    static Error missing_field(std::string_view name);   // "missing field `name`"
    static Error duplicate_field(std::string_view name); // "duplicate field `name`"
    // "unknown field `name`, expected {list}" (or ", there are no fields").
    static Error unknown_field(std::string_view name, std::span<std::string_view const> fields);
    // "unknown variant `name`, expected {list}" (or ", there are no variants").
    static Error unknown_variant(std::string_view name, std::span<std::string_view const> variants);
};

// The reader's description of a value inside its messages: "null", "boolean `true`",
// "integer `-5`", "floating point `1.5`", "string \"x\"", "sequence" or "map".
std::string describe(Value const& value);

// Text as the reader quotes it in messages: between double quotes, with quotes, reverse
// solidi and control characters escaped, so that a message stays on one line and blanks in a
// refused value stay visible.
std::string quote(std::string_view text);

// Alternatives as the reader lists them: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<std::string_view const> names);

}
