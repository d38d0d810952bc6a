#pragma once

// Typed reading of parsed JSON into C++ records, with the reader's exact failure texts.
//
// Every readable type has an overload `decode(Value const&, T&)` returning
// std::expected<void, Error>: the scalars below, std::vector<T>, OrderedMap<T>, and one per
// record, written next to the record with a RecordReader:
//
//   struct PanelItem {
//       std::string id;                      // required
//       std::optional<std::string> label;    // optional: absent or null -> nullopt
//       PanelPosition position = PanelPosition::Right; // defaulted: absent -> initialiser
//       std::uint32_t width = 300;           //   (null is a type error for it)
//   };
//
//   std::expected<void, json::Error> decode(json::Value const& value, PanelPosition& out)
//   {
//       return json::decode_enum(value, out, { "left", "right", "top", "bottom" });
//   }
//
//   std::expected<void, json::Error> decode(json::Value const& value, PanelItem& out)
//   {
//       json::RecordReader record(value, "struct PanelItem");  // Closed::Yes refuses unknown keys
//       record.required("id", out.id);
//       record.optional({ "label", "title" }, out.label);     // "title" is a second name
//       record.defaulted("position", out.position);
//       record.defaulted("width", out.width);
//       return record.finish();
//   }
//
//   auto item = json::parse_as<PanelItem>(text);   // or json::decode_as<PanelItem>(value)
//
// A record reads from an object by key or from an array by position, fields in the order the
// getters are called. The first failure is reported the way a streaming reader meets it:
// members in the object's order, then missing required fields in declaration order; reading
// goes on after a failure, so keep the out-parameters' state unobserved until finish() says
// yes. Field names are kept by reference until finish(): pass string literals.
//
// Choices tagged by a member ("kind") use a TaggedReader:
//
//   json::TaggedReader choice(value, "kind", "internally tagged enum Launcher");
//   switch (VELMORA_TRY(choice.tag({ "native", "node" }))) {
//   case 0: { auto fields = choice.fields("struct variant Launcher::Native");
//             fields.required("exe", native.exe); ... return fields.finish(); }
//   ...
//
// Failures found here carry no position: only faults in the text itself do. A failure inside a
// member carries the member's path (Error::path, "items[2].text"): `text()` words it without,
// `located_text()` with it.

#include <velmora/base/try.h>
#include <velmora/json/error.h>
#include <velmora/json/text.h>
#include <velmora/json/value.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::json {

using Result = std::expected<void, Error>;

template <class T>
using Decoder = Result (*)(Value const&, T&);

// Scalars, with the expectation texts of their type errors.
Result decode(Value const& value, std::string& out);   // "a string"
Result decode(Value const& value, bool& out);          // "a boolean"
Result decode(Value const& value, std::uint64_t& out); // "u64"; negative: invalid value
Result decode(Value const& value, std::uint32_t& out); // "u32"; too large: invalid value
Result decode(Value const& value, std::uint16_t& out); // "u16"
Result decode(Value const& value, std::uint8_t& out);  // "u8"
Result decode(Value const& value, std::int64_t& out);  // "i64"
Result decode(Value const& value, std::int32_t& out);  // "i32"
Result decode(Value const& value, double& out);        // "f64"; integers are accepted
Result decode(Value const& value, Value& out);         // any value, copied
// std::size_t is std::uint64_t here, so an index says "usize" by passing this decoder:
// `record.optional("index", out.index, json::decode_usize)`.
Result decode_usize(Value const& value, std::size_t& out);

// Index of the string enumeration value `value` among `names` (exact match). Also takes an
// object with one member whose key is the name and whose value is null. Failures:
// "unknown variant", or "invalid type: ..., expected string or map".
std::expected<std::size_t, Error> decode_variant(Value const& value, std::span<std::string_view const> names);
inline std::expected<std::size_t, Error> decode_variant(Value const& value, std::initializer_list<std::string_view> names)
{
    return decode_variant(value, std::span(names.begin(), names.size()));
}

// An enumeration whose enumerators are 0, 1, 2... in the order of `names`.
template <class E>
    requires std::is_enum_v<E>
Result decode_enum(Value const& value, E& out, std::initializer_list<std::string_view> names)
{
    auto index = VELMORA_TRY(decode_variant(value, names));
    out = static_cast<E>(index);
    return {};
}

namespace detail {
using ElementFn = Result (*)(void* context, Value const& element);
using MemberFn = Result (*)(void* context, std::string const& key, Value const& member);
Result decode_sequence(Value const& value, void* context, ElementFn each); // "a sequence"
Result decode_map(Value const& value, void* context, MemberFn each);       // "a map"
Result parse_and_decode(std::string_view text, ParseOptions const& options, void* context, ElementFn decode);
}

// A JSON array of T.
template <class T>
Result decode(Value const& value, std::vector<T>& out)
{
    out.clear();
    return detail::decode_sequence(value, &out, [](void* context, Value const& element) {
        return decode(element, static_cast<std::vector<T>*>(context)->emplace_back());
    });
}

// A JSON object of string keys to T, in the order written.
template <class T>
struct OrderedMap {
    std::vector<std::pair<std::string, T>> entries;

    // The value under `key`, or nullptr.
    T const* find(std::string_view key) const
    {
        for (auto const& [name, item] : entries)
            if (name == key)
                return &item;
        return nullptr;
    }
    friend bool operator==(OrderedMap const&, OrderedMap const&) = default;
};

template <class T>
Result decode(Value const& value, OrderedMap<T>& out)
{
    out.entries.clear();
    return detail::decode_map(value, &out, [](void* context, std::string const& key, Value const& member) {
        auto& entry = static_cast<OrderedMap<T>*>(context)->entries.emplace_back(key, T {});
        return decode(member, entry.second);
    });
}

// How a record in array form words too many elements: a record read from a value says
// "fewer elements in array"; the fields of a tagged choice say "N elements in sequence".
enum class Excess : unsigned char { FewerElementsInArray, ElementsInSequence };
enum class Closed : bool { No, Yes };
// Whether a record may also be written as the array of its field values. A record that a file
// or a protocol defines as an object takes ObjectOnly: an array is then a type error.
enum class Shape : bool { ObjectOrArray, ObjectOnly };

// A field's name, possibly with further names it is also read under; the first names it in
// messages. Both spellings present is "duplicate field `first`".
class Names {
public:
    Names(char const* name) : m_single(name) { }
    Names(std::string_view name) : m_single(name) { }
    Names(std::initializer_list<std::string_view> names) : m_list(names) { }

    std::string_view first() const { return m_list.size() ? *m_list.begin() : m_single; }
    std::span<std::string_view const> all() const
    {
        return m_list.size() ? std::span(m_list.begin(), m_list.size()) : std::span(&m_single, 1);
    }

private:
    std::string_view m_single;
    std::initializer_list<std::string_view> m_list;
};

template <class T>
Decoder<T> default_decoder()
{
    return [](Value const& value, T& out) { return decode(value, out); };
}

class RecordReader {
public:
    // `expecting` names the record in messages ("struct PanelItem"); its array form's arity
    // text is "struct PanelItem with N elements", N being the number of fields read.
    RecordReader(Value const& value, std::string_view expecting, Closed closed = Closed::No,
        Shape shape = Shape::ObjectOrArray);

    // Absent: "missing field `name`" (object) or "invalid length ..." (array). Null goes to
    // the decoder like any other value.
    template <class T>
    void required(Names names, T& out, std::type_identity_t<Decoder<T>> decoder = default_decoder<T>())
    {
        if (auto const* value = take(names, Presence::Required))
            note(decoder(*value, out));
    }

    // Null resets `out`; absent leaves it as initialised (usually nullopt).
    template <class T>
    void optional(Names names, std::optional<T>& out, std::type_identity_t<Decoder<T>> decoder = default_decoder<T>())
    {
        auto const* value = take(names, Presence::Optional);
        if (!value)
            return;
        if (is_null(*value)) {
            out.reset();
            return;
        }
        note(decoder(*value, out.emplace()));
    }

    // Absent leaves `out` as initialised (its default); null is a type error.
    template <class T>
    void defaulted(Names names, T& out, std::type_identity_t<Decoder<T>> decoder = default_decoder<T>())
    {
        if (auto const* value = take(names, Presence::Defaulted))
            note(decoder(*value, out));
    }

    // Too many array elements: "fewer elements in array" unless told otherwise.
    void set_excess(Excess excess) { m_excess = excess; }

    // The first failure met, or success once every field was read.
    [[nodiscard]] Result finish();

private:
    friend class TaggedReader;
    enum class Presence : unsigned char { Required, Optional, Defaulted };
    enum class Form : unsigned char { Object, Array, Mistyped };

    Value const* take(Names const& names, Presence presence);
    void note(Result result);
    void note_at(std::size_t index, Error error);
    static bool is_null(Value const& value);
    bool is_tag(std::string_view key) const;

    Value const* m_value;
    std::string_view m_expecting;
    std::string_view m_skip_key;     // the tag member of a choice
    std::size_t m_first_element = 0; // the tag element of a choice
    Form m_form;
    Closed m_closed;
    Excess m_excess = Excess::FewerElementsInArray;
    std::size_t m_fields = 0;
    std::size_t m_current = 0; // member index or position of the value being decoded
    std::string_view m_current_name; // its key in the object form (the object's own text)
    std::optional<std::size_t> m_missing_position;
    std::optional<Error> m_missing;
    std::size_t m_error_index = 0;
    std::optional<Error> m_error;
    std::vector<std::string_view> m_known; // closed records: every name read (first names flagged)
    std::vector<std::string_view> m_listed;
};

// A choice between records selected by a tag member (or, in array form, a first element).
class TaggedReader {
public:
    // `expecting` names the choice ("internally tagged enum Launcher").
    TaggedReader(Value const& value, std::string_view tag, std::string_view expecting, Shape shape = Shape::ObjectOrArray);

    // The index of the variant the tag names. "missing field `kind`", "invalid type: ...,
    // expected variant identifier" or "unknown variant `x`, expected ...".
    std::expected<std::size_t, Error> tag(std::span<std::string_view const> variants) const;
    std::expected<std::size_t, Error> tag(std::initializer_list<std::string_view> variants) const
    {
        return tag(std::span(variants.begin(), variants.size()));
    }

    // Reads the chosen variant's fields from the members other than the tag, or from the
    // elements after it; too many elements say "N elements in sequence".
    RecordReader fields(std::string_view expecting, Closed closed = Closed::No) const;

private:
    Value const* m_value;
    std::string_view m_tag;
    std::string_view m_expecting;
    Shape m_shape;
};

// Decodes `value` as T through its decode overload.
template <class T>
std::expected<T, Error> decode_as(Value const& value)
{
    T out {};
    VELMORA_TRY_VOID(decode(value, out));
    return out;
}

// Parses `text` and decodes it as T; syntax failures carry their position.
template <class T>
std::expected<T, Error> parse_as(std::string_view text, ParseOptions const& options = {})
{
    T out {};
    auto result = detail::parse_and_decode(text, options, &out,
        [](void* context, Value const& value) { return decode(value, *static_cast<T*>(context)); });
    VELMORA_TRY_VOID(result);
    return out;
}

}
