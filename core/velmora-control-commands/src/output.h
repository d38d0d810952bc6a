#pragma once

// What the commands share for reading answers and writing them to the terminal.

#include <velmora/control_commands/browser.h>
#include <velmora/json/value.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::control_commands::output {

using json::Value;

// The member of an object, or nothing for a missing member or a value that is no object.
inline Value const* member(Value const* value, std::string_view name)
{
    if (!value || !value->is_object())
        return nullptr;
    auto found = value->find(name);
    return found == value->end() ? nullptr : &*found;
}

inline bool is_true(Value const* value) { return value && value->is_boolean() && value->get<bool>(); }

inline std::string text_or(Value const* value, std::string fallback)
{
    return value && value->is_string() ? value->get<std::string>() : std::move(fallback);
}

// Safe terminal text for one field of one line (a table cell, an address, a name): tabs and
// line feeds become spaces, so a page cannot make up rows or lines of its own.
std::string one_line(std::string_view text);

// The text padded on the right with spaces to `width` characters; longer text stays whole.
std::string pad(std::string text, std::size_t width);

// JSON text as it is safe to print: the characters a terminal could act on that JSON leaves
// raw (DEL, the C1 controls, the bidirectional controls) written as \u escapes, which read
// back as the same value.
std::string terminal_safe_json(std::string text);

// Writes the value as compact (or two-space indented) JSON and a line feed on standard output.
void print_json(Value const& value, bool pretty = false);

// Writes text on standard output or standard error and flushes it.
void put_out(std::string_view text);
void put_err(std::string_view text);

}
