/*
 * Turns a parsed JSON value into C++ numbers, strings, sequences, maps, records and tagged
 * variants, and reports a refusal as an `Error` whose path grows as it passes outward. The scalar
 * decoders check kind and range before they write, so a refused value leaves the output as it was.
 * `RecordReader` works through shared state: `take` looks up one field per call, `note` records a
 * failure of the member last taken, and `finish`, called last, picks the one failure to report.
 * `TaggedReader` first resolves the variant's name with `tag`, then `fields` hands the same value
 * to a `RecordReader` set up to pass over the tag.
 */
#include <velmora/json/decode.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace velmora::json {

namespace {

using Type = Value::value_t;

std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

bool contains(std::span<std::string_view const> names, std::string_view name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Widens to 64 bits first and compares with the range of `U` afterwards, so nothing is cut off
// unnoticed: 300 read as u8 fails as an invalid value, since 300 > 255. A negative integer is also
// an invalid value, while a floating-point number is an invalid type even when integral, such as
// 1.0.
template <class U>
Result decode_unsigned(Value const& value, U& out, std::string_view expected)
{
    std::uint64_t number;
    if (value.type() == Type::number_unsigned)
        number = value.get<std::uint64_t>();
    else if (value.type() == Type::number_integer && value.get<std::int64_t>() >= 0)
        number = static_cast<std::uint64_t>(value.get<std::int64_t>());
    else if (value.type() == Type::number_integer)
        return fail(Error::invalid_value(value, expected));
    else
        return fail(Error::invalid_type(value, expected));
    if (number > std::numeric_limits<U>::max())
        return fail(Error::invalid_value(value, expected));
    out = static_cast<U>(number);
    return {};
}

template <class S>
Result decode_signed(Value const& value, S& out, std::string_view expected)
{
    // A non-negative integer may be stored as unsigned, so both kinds are accepted. Unsigned
    // values above the signed 64-bit maximum are refused before the cast, which would turn them
    // negative.
    std::int64_t number;
    if (value.type() == Type::number_integer)
        number = value.get<std::int64_t>();
    else if (value.type() == Type::number_unsigned
        && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        number = static_cast<std::int64_t>(value.get<std::uint64_t>());
    else if (value.type() == Type::number_unsigned)
        return fail(Error::invalid_value(value, expected));
    else
        return fail(Error::invalid_type(value, expected));
    // Matters for the narrower types: 2147483648 fits the 64-bit `number` but is refused as i32.
    // For i64 neither comparison can be true.
    if (number < std::numeric_limits<S>::min() || number > std::numeric_limits<S>::max())
        return fail(Error::invalid_value(value, expected));
    out = static_cast<S>(number);
    return {};
}

}

Result decode(Value const& value, std::string& out)
{
    if (!value.is_string())
        return fail(Error::invalid_type(value, "a string"));
    out = value.get_ref<std::string const&>();
    return {};
}

Result decode(Value const& value, bool& out)
{
    if (!value.is_boolean())
        return fail(Error::invalid_type(value, "a boolean"));
    out = value.get<bool>();
    return {};
}

Result decode(Value const& value, std::uint64_t& out) { return decode_unsigned(value, out, "u64"); }
Result decode(Value const& value, std::uint32_t& out) { return decode_unsigned(value, out, "u32"); }
Result decode(Value const& value, std::uint16_t& out) { return decode_unsigned(value, out, "u16"); }
Result decode(Value const& value, std::uint8_t& out) { return decode_unsigned(value, out, "u8"); }
Result decode(Value const& value, std::int64_t& out) { return decode_signed(value, out, "i64"); }
Result decode(Value const& value, std::int32_t& out) { return decode_signed(value, out, "i32"); }
Result decode_usize(Value const& value, std::size_t& out) { return decode_unsigned(value, out, "usize"); }

Result decode(Value const& value, double& out)
{
    if (!value.is_number())
        return fail(Error::invalid_type(value, "f64"));
    // Integers are accepted as well and converted, so those beyond 2^53 may be rounded.
    out = value.get<double>();
    return {};
}

Result decode(Value const& value, Value& out)
{
    out = value;
    return {};
}

// Returns the position of the name in `names`, so the caller's list must stand in the same order
// as whatever it maps the index to. The name is checked before the content: {"x": 1} with an
// unknown x reports the unknown variant, and only a known x reports that 1 is not a unit.
std::expected<std::size_t, Error> decode_variant(Value const& value, std::span<std::string_view const> names)
{
    std::string const* name;
    // Stays null for the plain string form, which has no content to check.
    Value const* content = nullptr;
    if (value.is_string()) {
        name = &value.get_ref<std::string const&>();
    } else if (value.is_object()) {
        // A variant may also be written as {"name": null}.
        auto const& members = value.get_ref<Value::object_t const&>();
        if (members.size() != 1)
            return fail(Error::invalid_value(value, "map with a single key"));
        name = &members.begin()->first;
        content = &members.begin()->second;
    } else {
        return fail(Error::invalid_type(value, "string or map"));
    }
    auto const found = std::find(names.begin(), names.end(), *name);
    if (found == names.end())
        return fail(Error::unknown_variant(*name, names));
    if (content && !content->is_null())
        return fail(Error::invalid_type(*content, "unit"));
    return static_cast<std::size_t>(found - names.begin());
}

namespace detail {

// Hands each element to the callback in order and stops at the first failure; what the callback
// stored for earlier elements is not undone here. The index is put in front of the path on the way
// out, so a failure at "text" inside element 2 becomes "[2].text".
Result decode_sequence(Value const& value, void* context, ElementFn each)
{
    if (!value.is_array())
        return fail(Error::invalid_type(value, "a sequence"));
    std::size_t index = 0;
    for (auto const& element : value.get_ref<Value::array_t const&>()) {
        if (auto result = each(context, element); !result)
            return fail(std::move(result).error().within(index));
        ++index;
    }
    return {};
}

// Works as `decode_sequence` does, in the object's own member order, with the key in place of the
// index.
Result decode_map(Value const& value, void* context, MemberFn each)
{
    if (!value.is_object())
        return fail(Error::invalid_type(value, "a map"));
    for (auto const& [key, member] : value.get_ref<Value::object_t const&>())
        if (auto result = each(context, key, member); !result)
            return fail(std::move(result).error().within(key));
    return {};
}

// The parsed tree is a local that dies on return, so the callback must copy whatever it wants to
// keep. A failure from `parse` is passed on unchanged.
Result parse_and_decode(std::string_view text, ParseOptions const& options, void* context, ElementFn decode)
{
    auto value = parse(text, options);
    if (!value)
        return fail(std::move(value).error());
    return decode(context, *value);
}

}

// Construction cannot refuse a value: one of the wrong kind is marked `Mistyped`, `take` then
// finds nothing, and `finish` reports it. The value is held by pointer and must outlive the
// reader.
RecordReader::RecordReader(Value const& value, std::string_view expecting, Closed closed, Shape shape)
    : m_value(&value)
    , m_expecting(expecting)
    , m_form(value.is_object()                                      ? Form::Object
              : value.is_array() && shape == Shape::ObjectOrArray ? Form::Array
                                                                  : Form::Mistyped)
    , m_closed(closed)
{
}

bool RecordReader::is_null(Value const& value) { return value.is_null(); }

// The `data()` test tells "no tag set" from a tag; without it a member whose key has no characters
// would compare equal to the unset view and be skipped.
bool RecordReader::is_tag(std::string_view key) const { return m_skip_key.data() && key == m_skip_key; }

// Finds the next field's value, or returns null when it is absent. In the array form the order of
// calls decides which element a field gets, so reordering calls changes what is read.
Value const* RecordReader::take(Names const& names, Presence presence)
{
    // Counted even when nothing is found, because `finish` needs the total for its length checks.
    std::size_t const position = m_fields++;
    // Two lists, since a field may have several names: `m_known` accepts all of them, while
    // `m_listed` holds only the first of each for the message.
    if (m_closed == Closed::Yes) {
        m_listed.push_back(names.first());
        m_known.insert(m_known.end(), names.all().begin(), names.all().end());
    }
    if (m_form == Form::Mistyped)
        return nullptr;

    if (m_form == Form::Array) {
        auto const& items = m_value->get_ref<Value::array_t const&>();
        // With a tag in front `m_first_element` is 1, so the second field, position 1, reads
        // `items[2]`.
        if (m_first_element + position < items.size()) {
            m_current = position;
            // A cleared name tells `note` to locate the failure by element index instead of by
            // key.
            m_current_name = {};
            return &items[m_first_element + position];
        }
        if (presence == Presence::Required && !m_missing_position)
            m_missing_position = position;
        return nullptr;
    }

    Value const* found = nullptr;
    // Counts every member, the tag included, so that failures can be ranked by their place in the
    // object.
    std::size_t index = 0;
    for (auto const& [key, member] : m_value->get_ref<Value::object_t const&>()) {
        if (!is_tag(key) && contains(names.all(), key)) {
            if (found) {
                // Only a second name of the field can repeat it: the text reader refuses a
                // key given twice.
                note_at(index, Error::duplicate_field(names.first()));
                break;
            }
            // The search goes on after a match, to catch the same field under another of its
            // names.
            found = &member;
            m_current = index;
            m_current_name = key;
        }
        ++index;
    }
    if (!found && presence == Presence::Required && !m_missing)
        m_missing = Error::missing_field(names.first());
    return found;
}

// Relies on `m_current` and `m_current_name` from the last `take` that found something, so a
// result must be noted before the next field is taken.
void RecordReader::note(Result result)
{
    if (!result) {
        // A member of an object is named by its key, an element of the array form by its place.
        auto error = m_current_name.data() ? std::move(result).error().within(m_current_name)
                                           : std::move(result).error().within(m_first_element + m_current);
        note_at(m_current, std::move(error));
    }
}

// Keeps the failure that stands earliest in the value, whatever order the fields are taken in. If
// `a` is taken first and fails at member 1, and `b` then fails at member 0, the one for `b`
// replaces it. On equal places the first noted stays.
void RecordReader::note_at(std::size_t index, Error error)
{
    if (!m_error || index < m_error_index) {
        m_error = std::move(error);
        m_error_index = index;
    }
}

// Call it once, after every field has been taken: the closed check and the length checks depend on
// the complete lists and count, and the stored errors are moved out.
Result RecordReader::finish()
{
    if (m_form == Form::Mistyped)
        return fail(Error::invalid_type(*m_value, m_expecting));

    if (m_form == Form::Object) {
        if (m_closed == Closed::Yes) {
            std::size_t index = 0;
            for (auto const& [key, member] : m_value->get_ref<Value::object_t const&>()) {
                if (!is_tag(key) && !contains(m_known, key)) {
                    // Goes through `note_at`, so a bad value standing before the unknown key still
                    // wins. Later unknown keys could not win, hence the break.
                    note_at(index, Error::unknown_field(key, m_listed));
                    break;
                }
                ++index;
            }
        }
        // Members are read in the object's order and the missing ones looked for after the
        // last, so a bad value wins over a missing field.
        if (m_error)
            return fail(std::move(*m_error));
        if (m_missing)
            return fail(std::move(*m_missing));
        return {};
    }

    if (m_error)
        return fail(std::move(*m_error));
    // The first required position without an element is given as the length: three required fields
    // and one element yield "invalid length 1, expected ... with 3 elements".
    if (m_missing_position) {
        auto arity = fmt::format("{} with {} element{}", m_expecting, m_fields, m_fields == 1 ? "" : "s");
        return fail(Error::invalid_length(*m_missing_position, arity));
    }
    // The `min` keeps the unsigned subtraction from wrapping when the array is shorter than the
    // elements to skip.
    auto const given = m_value->size() - std::min(m_first_element, m_value->size());
    if (given > m_fields) {
        if (m_excess == Excess::FewerElementsInArray)
            return fail(Error::invalid_length(given, "fewer elements in array"));
        auto expected = fmt::format("{} element{} in sequence", m_fields, m_fields == 1 ? "" : "s");
        return fail(Error::invalid_length(given, expected));
    }
    return {};
}

TaggedReader::TaggedReader(Value const& value, std::string_view tag, std::string_view expecting, Shape shape)
    : m_value(&value)
    , m_tag(tag)
    , m_expecting(expecting)
    , m_shape(shape)
{
}

// Gives the variant's index in `variants`. In an object the tag may stand at any place; in an
// array it must be the first element, and an empty array counts as a missing tag.
std::expected<std::size_t, Error> TaggedReader::tag(std::span<std::string_view const> variants) const
{
    Value const* found = nullptr;
    if (m_value->is_object()) {
        for (auto const& [key, member] : m_value->get_ref<Value::object_t const&>()) {
            if (key == m_tag) {
                found = &member;
                break;
            }
        }
    } else if (m_value->is_array() && m_shape == Shape::ObjectOrArray) {
        if (!m_value->empty())
            found = &m_value->front();
    } else {
        return fail(Error::invalid_type(*m_value, m_expecting));
    }
    if (!found)
        return fail(Error::missing_field(m_tag));
    if (!found->is_string())
        return fail(Error::invalid_type(*found, "variant identifier"));
    auto const& name = found->get_ref<std::string const&>();
    auto const variant = std::find(variants.begin(), variants.end(), name);
    if (variant == variants.end())
        return fail(Error::unknown_variant(name, variants));
    return static_cast<std::size_t>(variant - variants.begin());
}

RecordReader TaggedReader::fields(std::string_view expecting, Closed closed) const
{
    RecordReader reader(*m_value, expecting, closed, m_shape);
    // The tag is passed over by position in an array and by key in an object, so it is neither
    // read as a field nor refused as unknown by a closed record.
    if (m_value->is_array())
        reader.m_first_element = 1;
    else
        reader.m_skip_key = m_tag;
    reader.m_excess = Excess::ElementsInSequence;
    return reader;
}

}
