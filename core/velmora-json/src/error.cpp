/*
 * Builds the wording of the JSON readers' failures and the path that says where in a value they
 * arose. The factory functions fill in only the message, drawing on `describe`, `quote` and
 * `one_of` for its parts; the two `within` overloads then extend the path from the inside out as a
 * failure passes through its containers. `text` and `located_text` put the pieces together only
 * when asked.
 */
#include <velmora/json/error.h>
#include <velmora/json/text.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::json {

namespace {

// `none` is the plural noun for the case without alternatives: prefix "unknown field", name "x"
// and none "fields" give "unknown field `x`, there are no fields".
std::string listed(std::string_view prefix, std::string_view name, std::span<std::string_view const> names,
    std::string_view none)
{
    if (names.empty())
        return fmt::format("{} `{}`, there are no {}", prefix, name, none);
    return fmt::format("{} `{}`, expected {}", prefix, name, one_of(names));
}

}

// A string as the reader quotes it in messages: between double quotes, with quotes, reverse
// solidi and control characters escaped so that the message stays on one line.
std::string quote(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                out += fmt::format("\\u{{{:x}}}", c);
            } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0
                && static_cast<unsigned char>(text[i + 1]) >= 0x80) {
                // The second block of control characters, U+0080 to U+009F.
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
            } else {
                // Bytes of other multi-byte characters pass through one at a time, unchanged.
                out += static_cast<char>(c);
            }
        }
    }
    return out + '"';
}

std::string Error::text() const
{
    if (!position)
        return message;
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

std::string Error::located_text() const
{
    if (path.empty())
        return text();
    return fmt::format("{}: {}", path, text());
}

// Puts the key in front of what is already there, so callers must apply it from the innermost
// level outward. No dot goes before a bracket: "[2].text" within `items` becomes "items[2].text",
// while "text" within `item` becomes "item.text". It consumes the error and hands it back, so use
// the returned one.
Error Error::within(std::string_view key) &&
{
    if (path.empty())
        path = std::string(key);
    else if (path.front() == '[')
        path = fmt::format("{}{}", key, path);
    else
        path = fmt::format("{}.{}", key, path);
    return std::move(*this);
}

// Nested indexes join without a dot: "[1]" within 0 becomes "[0][1]", but "text" within 0 becomes
// "[0].text".
Error Error::within(std::size_t index) &&
{
    if (path.empty() || path.front() == '[')
        path = fmt::format("[{}]{}", index, path);
    else
        path = fmt::format("[{}].{}", index, path);
    return std::move(*this);
}

// Like the other factories, it leaves position and path empty, because a decoded value no longer
// knows its place in the text; `within` supplies the path.
Error Error::invalid_type(Value const& found, std::string_view expected)
{
    return { fmt::format("invalid type: {}, expected {}", describe(found), expected), std::nullopt };
}

Error Error::invalid_value(Value const& found, std::string_view expected)
{
    return { fmt::format("invalid value: {}, expected {}", describe(found), expected), std::nullopt };
}

Error Error::invalid_length(std::size_t length, std::string_view expected)
{
    return { fmt::format("invalid length {}, expected {}", length, expected), std::nullopt };
}

Error Error::missing_field(std::string_view name)
{
    return { fmt::format("missing field `{}`", name), std::nullopt };
}

Error Error::duplicate_field(std::string_view name)
{
    return { fmt::format("duplicate field `{}`", name), std::nullopt };
}

Error Error::unknown_field(std::string_view name, std::span<std::string_view const> fields)
{
    return { listed("unknown field", name, fields, "fields"), std::nullopt };
}

Error Error::unknown_variant(std::string_view name, std::span<std::string_view const> variants)
{
    return { listed("unknown variant", name, variants, "variants"), std::nullopt };
}

// Scalars are shown with their value, containers by kind alone, so the size of a refused array or
// object does not affect the message.
std::string describe(Value const& value)
{
    using Type = Value::value_t;
    switch (value.type()) {
    case Type::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Type::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Type::number_float:
        // `format_float` keeps the ".0" of integral values, so a refused 3.0 does not read like
        // the integer 3.
        return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case Type::string:
        return "string " + quote(value.get_ref<std::string const&>());
    case Type::array:
        return "sequence";
    case Type::object:
        return "map";
    case Type::binary:
        return "byte array";
    // A discarded value has no wording of its own and is described as null.
    case Type::null:
    case Type::discarded:
        break;
    }
    return "null";
}

// No names give no text at all, which would leave a sentence hanging after "expected"; `listed`
// therefore handles an empty list before calling this.
std::string one_of(std::span<std::string_view const> names)
{
    switch (names.size()) {
    case 0:
        return {};
    case 1:
        return fmt::format("`{}`", names[0]);
    case 2:
        return fmt::format("`{}` or `{}`", names[0], names[1]);
    default:
        std::string out = "one of ";
        for (std::size_t i = 0; i < names.size(); ++i)
            out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
        return out;
    }
}

}
