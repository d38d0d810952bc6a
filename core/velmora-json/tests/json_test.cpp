/*
 * Pins down the JSON library's behaviour by comparing its results with exact texts. Sample types
 * with their own `decode` functions come first; `json::parse_as` picks those up by type, so a
 * nested record is read through the `decode` of each member's type. The tests then go through
 * strict parsing and checking, lenient parsing, writing, typed decoding with its error texts, and
 * quoting in place. Error wording, byte positions and number formats are compared character by
 * character, so a change of phrasing in the library shows up here as a failure.
 */
#include <velmora/json/decode.h>
#include <velmora/json/lenient.h>
#include <velmora/json/quote.h>
#include <velmora/json/text.h>

#include <velmora/base/try.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace json = velmora::json;

namespace sample {

// A small configuration record exercising every kind of field the reader offers.
enum class Side { Left, Right, Top };

// `decode` reads this with `Closed::Yes`, so a member such as `dim` is refused with "unknown field
// `dim`, expected `light` or `dark`". An absent colour and a null one both end up empty.
struct Colours { // closed
    std::optional<std::string> light;
    std::optional<std::string> dark;
};

// `kind` holds the position of the tag in the list given to `choice.tag`: 0 for `native`, 1 for
// `node`. For a native launcher `script` is not read and stays empty.
struct Launcher { // tagged by "kind": native { exe } or node { exe, script }
    std::size_t kind = 0;
    std::string exe;
    std::string script;
};

// The initialisers double as the decoding defaults: a member read with `defaulted` keeps the value
// set here when the input leaves it out. Unlike `Colours`, this record is open, so an unknown
// member like `extra` is skipped.
struct Panel {
    std::string id;
    std::optional<std::string> label; // also read as "title"
    Side side = Side::Right;
    std::uint32_t width = 300;
    std::optional<Colours> colours;
    std::vector<std::string> tags;
    json::OrderedMap<std::string> names;
    std::optional<Launcher> launcher;
    // Decoded through `json::decode_usize` rather than by its type alone, which makes a bad value
    // report "expected usize".
    std::optional<std::size_t> index;
};

// The names must stand in the order of the enumerators, since a name's position selects the value:
// `top` at position 2 gives `Side::Top`. Besides the plain string, a map with that name as its
// single key and null as its value is read too, so `{"left": null}` gives `Side::Left`.
json::Result decode(json::Value const& value, Side& out)
{
    return json::decode_enum(value, out, { "left", "right", "top" });
}

json::Result decode(json::Value const& value, Colours& out)
{
    // The second argument is quoted in messages, as in "invalid type: integer `3`, expected struct
    // Colours", so renaming it changes the expected texts below.
    json::RecordReader record(value, "struct Colours", json::Closed::Yes);
    record.optional("light", out.light);
    record.optional("dark", out.dark);
    return record.finish();
}

json::Result decode(json::Value const& value, Launcher& out)
{
    // The tag decides which fields follow, so it is read before them, wherever it stands in the
    // object: `{"exe": "/n", "script": "s.js", "kind": "node"}` works with `kind` last. In the
    // array form the tag is the first element, as in `["native", "/bin/x"]`. `VELMORA_TRY` leaves
    // the function at once when the tag is missing or unknown.
    json::TaggedReader choice(value, "kind", "internally tagged enum Launcher");
    out.kind = VELMORA_TRY(choice.tag({ "native", "node" }));
    auto fields = choice.fields(out.kind == 0 ? "struct variant Launcher::Native" : "struct variant Launcher::Node");
    fields.required("exe", out.exe);
    // Asking for `script` also raises the number of elements the array form takes. Native
    // therefore takes one field after the tag and refuses `["native", "n", "x"]`, while node takes
    // two and refuses `["node", "n"]`.
    if (out.kind == 1)
        fields.required("script", out.script);
    return fields.finish();
}

// The order of these calls is the order of elements when a panel is written as an array: `id` is
// element 0, `side` element 2 and `index` element 8. Moving a call changes which inputs are
// accepted in that form, and adding one changes the "9 elements" in the length message.
json::Result decode(json::Value const& value, Panel& out)
{
    json::RecordReader record(value, "struct Panel");
    record.required("id", out.id);
    // Both spellings fill one field, so giving both is a duplicate, reported under the first name,
    // `label`. A fault inside the value is located by the spelling the input used, as in `title:
    // invalid type`.
    record.optional({ "label", "title" }, out.label);
    record.defaulted("side", out.side);
    // `defaulted` and `optional` differ on null: `"width": null` is refused as "invalid type:
    // null, expected u32", whereas a null `label` leaves the field empty. Only leaving `width` out
    // keeps 300.
    record.defaulted("width", out.width);
    record.optional("colours", out.colours);
    record.defaulted("tags", out.tags);
    record.defaulted("names", out.names);
    record.optional("launcher", out.launcher);
    record.optional("index", out.index, json::decode_usize);
    return record.finish();
}

}

namespace {

// Both members are views, so any text that is not a literal must outlive the table that refers to
// it.
struct ReadCase {
    std::string_view input;
    std::string_view expected;
};

TEST(JsonParse, SyntaxFaultsGiveTheReaderTextAndBytePosition)
{
    // Kept in a named variable because the table below stores only a view of it. The 128th bracket
    // is the one that goes too deep, hence column 128 in the expected message.
    std::string const deep(128, '[');
    // Columns count bytes from 1, and a line feed that has been read moves the position to column
    // 0 of the next line. A fault is placed where it is noticed: in `{"a": 1, "a": 2}` that is
    // column 12, the closing quote of the second key, before its value is read. Invalid UTF-8 is
    // noticed at the end of the string, so `"a\xff"` reports column 4 although the bad byte is the
    // third.
    ReadCase const cases[] = {
        { "", "EOF while parsing a value at line 1 column 0" },
        { "  \n", "EOF while parsing a value at line 2 column 0" },
        { "[1, 2", "EOF while parsing a list at line 1 column 5" },
        { R"({"a": 1)", "EOF while parsing an object at line 1 column 7" },
        { R"(["ab)", "EOF while parsing a string at line 1 column 4" },
        { R"("\uD800)", "EOF while parsing a string at line 1 column 7" },
        { "[1, }", "expected value at line 1 column 5" },
        { "\f1", "expected value at line 1 column 1" },
        { "nul", "EOF while parsing a value at line 1 column 3" },
        { "[trux]", "expected ident at line 1 column 5" },
        // The line feed that ends the misspelt word was read: column 0 of the next line.
        { "{\n  \"a\": tru\n}", "expected ident at line 3 column 0" },
        { R"({"a" 1})", "expected `:` at line 1 column 6" },
        { "[1 2]", "expected `,` or `]` at line 1 column 4" },
        { R"({"a": 1 "b": 2})", "expected `,` or `}` at line 1 column 9" },
        { "{1: 2}", "key must be a string at line 1 column 2" },
        { R"({"a": 1, 2})", "key must be a string at line 1 column 10" },
        { "[1, ]", "trailing comma at line 1 column 5" },
        { R"({"a": 1,})", "trailing comma at line 1 column 9" },
        { "-x", "invalid number at line 1 column 2" },
        { "012", "invalid number at line 1 column 2" },
        { "1.e3", "invalid number at line 1 column 3" },
        { "1e+", "EOF while parsing a value at line 1 column 3" },
        { "1e400", "number out of range at line 1 column 5" },
        { R"("\x")", "invalid escape at line 1 column 3" },
        { R"("\u12G4")", "invalid escape at line 1 column 6" },
        { "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3" },
        { "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0" },
        { R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7" },
        { R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13" },
        { R"("\uD800x")", "unexpected end of hex escape at line 1 column 8" },
        { "[1] 2", "trailing characters at line 1 column 5" },
        { "{}\n\n  x", "trailing characters at line 3 column 3" },
        { "\"a\xff\"", "invalid unicode code point at line 1 column 4" },
        { R"({"a": 1, "a": 2})", "duplicate field `a` at line 1 column 12" },
        { R"([{"x": {}, "x": 1}])", "duplicate field `x` at line 1 column 14" },
        { deep, "recursion limit exceeded at line 1 column 128" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto value = json::parse(c.input);
        // The assertion ends the test when a text is accepted by mistake, so `error()` below is
        // not called on a result that holds a value.
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error().text(), c.expected);
        // The check that keeps nothing fails as the reader does.
        auto checked = json::check(c.input);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().text(), c.expected);
    }
}

TEST(JsonParse, AllowsNestingUpTo127Levels)
{
    std::string const text = std::string(127, '[') + std::string(127, ']');
    ASSERT_TRUE(json::parse(text));
    // Arrays and objects share one nesting count: 126 arrays around one object make exactly 127
    // levels.
    std::string const objects = std::string(126, '[') + R"({"a":1})" + std::string(126, ']');
    EXPECT_TRUE(json::parse(objects));
    EXPECT_TRUE(json::check(text));
    EXPECT_TRUE(json::check(objects));
    // The key `a` recurs here in sibling and nested objects, which is allowed: repetition counts
    // within a single object. The next line repeats it in one object and passes because of
    // `KeepLast`.
    EXPECT_TRUE(json::check(R"({"a":[{"a":"x"},{"a":"y"}],"b":{"a":1,"b":[true,null,-0.5]}})"));
    EXPECT_TRUE(json::check(R"({"a":1,"a":2})", { .duplicate_keys = json::DuplicateKeys::KeepLast }));
}

// The lenient reader keeps nlohmann's rules but the strict reader's nesting limit: text nested
// two hundred thousand deep reads as discarded instead of as a value whose copy or text would
// recurse that deep.
TEST(JsonParseLenient, StopsAtTheStrictReadersNestingLimit)
{
    std::string const deepest = std::string(127, '[') + std::string(127, ']');
    ASSERT_TRUE(json::parse(deepest));
    EXPECT_FALSE(json::parse_lenient<nlohmann::json>(deepest).is_discarded());
    std::string const objects = std::string(126, '[') + R"({"a":1})" + std::string(126, ']');
    EXPECT_FALSE(json::parse_lenient<json::Value>(objects).is_discarded());

    std::string const over = std::string(128, '[') + std::string(128, ']');
    ASSERT_FALSE(json::parse(over));
    EXPECT_TRUE(json::parse_lenient<nlohmann::json>(over).is_discarded());
    // The object adds one more level around the arrays, so the limit has to hold for values inside
    // members as well as for bare arrays.
    std::string const hostile = "{\"a\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    EXPECT_TRUE(json::parse_lenient<nlohmann::json>(hostile).is_discarded());
    EXPECT_TRUE(json::parse_lenient<json::Value>(hostile).is_discarded());

    // Otherwise nlohmann's rules: a repeated key keeps the last value; no JSON is discarded.
    EXPECT_EQ(json::parse_lenient<nlohmann::json>(R"({"k":1,"k":2})")["k"], 2);
    // `json::Value` keeps members in the order of the text, so `b` stays ahead of `a` in the dump.
    EXPECT_EQ(json::parse_lenient<json::Value>(R"({"b":1,"a":[true]})").dump(), R"({"b":1,"a":[true]})");
    EXPECT_TRUE(json::parse_lenient<nlohmann::json>("{").is_discarded());
    EXPECT_EQ(json::parse_lenient<nlohmann::json>("3", 1), 3) << "a limit of one still reads scalars";

    EXPECT_EQ(json::parse_lenient_or_throw<nlohmann::json>(deepest).dump(), deepest);
    // Written out by hand instead of with `EXPECT_THROW` so that the message can be compared as
    // well as the type. `ADD_FAILURE` is reached only when nothing was thrown.
    try {
        (void)json::parse_lenient_or_throw<json::Value>(hostile);
        ADD_FAILURE() << "read past the limit";
    } catch (json::Value::parse_error const& error) {
        EXPECT_EQ(std::string(error.what()), "[json.exception.parse_error.101] parse error: recursion limit exceeded");
    }
    EXPECT_THROW((void)json::parse_lenient_or_throw<nlohmann::json>("[1,"), nlohmann::json::parse_error);
}

// An integer stays one while it fits in 64 bits, signed or unsigned: 18446744073709551615 is kept
// exactly, and one more turns into the double 1.8446744073709552e19. `-0` becomes a double because
// an integer would lose the sign. Magnitudes too small for a double, like `1e-400`, read as 0.0,
// whereas `1e400` is an error in the syntax table above.
TEST(JsonParse, KeepsNumbersExactWhereTheyFit)
{
    auto value = json::parse("[18446744073709551615, -9223372036854775808, 18446744073709551616, -0, 1E2, 5e-324, 1e-400]");
    ASSERT_TRUE(value) << value.error().text();
    auto const& v = *value;
    EXPECT_TRUE(v[0].is_number_unsigned());
    EXPECT_EQ(v[0].get<std::uint64_t>(), 18446744073709551615u);
    // nlohmann's `is_number_integer` is also true for unsigned values, so the second condition is
    // what shows that the number was stored as signed.
    EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
    EXPECT_EQ(v[1].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(v[2].is_number_float());
    EXPECT_TRUE(v[3].is_number_float());
    // -0.0 compares equal to 0.0, so the sign has to be tested by itself.
    EXPECT_TRUE(std::signbit(v[3].get<double>()));
    EXPECT_EQ(v[4].get<double>(), 100.0);
    EXPECT_EQ(v[5].get<double>(), 5e-324);
    EXPECT_EQ(v[6].get<double>(), 0.0);
    EXPECT_EQ(json::write_compact(v), "[18446744073709551615,-9223372036854775808,1.8446744073709552e19,-0.0,100.0,5e-324,0.0]");
}

TEST(JsonParse, CanLetALaterDuplicateKeyWin)
{
    auto value = json::parse(R"({"a": 1, "b": 2, "a": 3})", { .duplicate_keys = json::DuplicateKeys::KeepLast });
    ASSERT_TRUE(value) << value.error().text();
    // The later value takes the place of the first occurrence: `a` becomes 3 but still comes
    // before `b`.
    EXPECT_EQ(json::write_compact(*value), R"({"a":3,"b":2})");
}

TEST(JsonParse, ALaterDuplicateWinsOnlyInTheObjectOnTheKeepLastPath)
{
    // `keep_last_at` lists member names from the root, so this names the single object under `d`,
    // then `q`. In it `"a": 1` gives way to `{"x": 1}`, even though the replacement is of another
    // kind.
    json::ParseOptions const options { .keep_last_at = { "d", "q" } };
    auto value = json::parse(R"({"d": {"q": {"a": 1, "a": {"x": 1}, "b": 2}}, "e": [{"q": {}}]})", options);
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(json::write_compact(*value), R"({"d":{"q":{"a":{"x":1},"b":2}},"e":[{"q":{}}]})");

    // Everywhere else, also below the map, inside arrays and on a path that only starts alike,
    // a repeated key is refused.
    for (std::string_view text : { R"({"d": {"q": {"a": {"x": 1, "x": 2}}}})", R"({"d": {"d": 1, "d": 2}})",
             R"({"d": [{"q": {"a": 1, "a": 2}}]})", R"({"x": {"d": {"q": {"a": 1, "a": 2}}}})",
             R"({"d": {"q": {}}, "d": 1})" }) {
        auto refused = json::parse(text, options);
        ASSERT_FALSE(refused) << text;
        EXPECT_TRUE(refused.error().text().starts_with("duplicate field")) << refused.error().text();
    }
}

TEST(JsonWrite, EscapesOnlyWhatJsonRequiresAndKeepsMemberOrder)
{
    auto value = json::parse(R"( {"z": 1, "a": [true, null, -5, 1.5, 3.0, 1e300, 0.0001, 1e-7],
        "s": "\u00e9/\ud83d\ude00\"\\\b\f\n\r\t\u0001\u001f\u007f"} )");
    ASSERT_TRUE(value) << value.error().text();
    EXPECT_EQ(json::write_compact(*value),
        "{\"z\":1,\"a\":[true,null,-5,1.5,3.0,1e300,0.0001,1e-7],"
        "\"s\":\"\xC3\xA9/\xF0\x9F\x98\x80\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\"}");
    EXPECT_EQ(json::parse(json::write_compact(*value)).value(), *value);
}

TEST(JsonWrite, WholeFloatsKeepTheWriterFormOnBothSidesOf2To53)
{
    // The values around 9007199254740992, which is 2 to the power 53, show that the form does not
    // change where doubles stop holding every integer. Whole numbers are written out with `.0` up
    // to that point, while 1e16 already takes the exponent form.
    std::pair<double, char const*> const cases[] = {
        { 1, "1.0" },
        { -7, "-7.0" },
        { 100, "100.0" },
        { 123456789, "123456789.0" },
        { 1e15, "1000000000000000.0" },
        { 9007199254740991.0, "9007199254740991.0" },
        { -9007199254740991.0, "-9007199254740991.0" },
        { 9007199254740992.0, "9007199254740992.0" },
        { 1e16, "1e16" },
        { -1e17, "-1e17" },
        { 0.5, "0.5" },
        { 2.5, "2.5" },
    };
    for (auto const& [number, text] : cases)
        EXPECT_EQ(json::format_float(number), text) << number;
}

TEST(JsonWrite, ReplacesInvalidUtf8AndWritesNonFiniteAsNull)
{
    // Built directly because the strict reader refuses such bytes and has no spelling for NaN. The
    // literal is split after `\xff` since a following `b` would be taken as another hex digit. The
    // one bad byte is written as the three bytes of U+FFFD.
    json::Value value = { { "k", "a\xff" "b" }, { "n", NAN } };
    EXPECT_EQ(json::write_compact(value), "{\"k\":\"a\xEF\xBF\xBD" "b\",\"n\":null}");
}

TEST(JsonWrite, PrettyTextIndentsByTwoWithoutFinalLineFeed)
{
    auto value = json::parse(R"({"a": [], "b": {}, "c": [1, {"d": null}]})").value();
    EXPECT_EQ(json::write_pretty(value), "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null\n    }\n  ]\n}");
    EXPECT_EQ(json::write_pretty(json::Value::object()), "{}");
    EXPECT_EQ(json::write_pretty(nlohmann::json::array()), "[]");
}

TEST(JsonDecode, DescribesValuesInTypeErrors)
{
    ReadCase const cases[] = {
        { "null", "null" },
        { "true", "boolean `true`" },
        { "5", "integer `5`" },
        { "-5", "integer `-5`" },
        { "1.5", "floating point `1.5`" },
        { "2.0", "floating point `2.0`" },
        { "1e300", "floating point `1e300`" },
        { "123456789012345680000", "floating point `1.2345678901234568e20`" },
        { "0.00001", "floating point `0.00001`" },
        { "-0", "floating point `-0.0`" },
        { R"("a\"b\\\n\u0000\u001b")", R"(string "a\"b\\\n\0\u{1b}")" },
        { "[1]", "sequence" },
        { "{}", "map" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto value = json::parse(c.input).value();
        EXPECT_EQ(json::Error::invalid_type(value, "x").text(), "invalid type: " + std::string(c.expected) + ", expected x");
    }
}

// The wording depends on the number of names: none, one, or a list introduced by "one of". Exactly
// two are joined with "or", which the `Colours` and launcher cases further down cover.
TEST(JsonDecode, ListsAlternativesLikeTheReader)
{
    using Names = std::vector<std::string_view>;
    EXPECT_EQ(json::Error::unknown_variant("x", Names {}).text(), "unknown variant `x`, there are no variants");
    EXPECT_EQ(json::Error::unknown_variant("x", Names { "a" }).text(), "unknown variant `x`, expected `a`");
    EXPECT_EQ(json::Error::unknown_field("x", Names {}).text(), "unknown field `x`, there are no fields");
    EXPECT_EQ(json::Error::unknown_field("x", Names { "a", "b", "c" }).text(), "unknown field `x`, expected one of `a`, `b`, `c`");
}

TEST(JsonDecode, ReadsARecordFromAnObjectInAnyMemberOrder)
{
    auto panel = json::parse_as<sample::Panel>(R"({
        "names": {"zh": "面板", "en": "Panel"}, "width": 20, "title": "T", "id": "p",
        "colours": {"dark": "#000", "light": null}, "tags": ["a", "b"], "extra": [1, {}],
        "launcher": {"exe": "/n", "script": "s.js", "kind": "node"}, "side": {"left": null}, "index": null })");
    ASSERT_TRUE(panel) << panel.error().text();
    EXPECT_EQ(panel->id, "p");
    EXPECT_EQ(panel->label, "T");
    EXPECT_EQ(panel->side, sample::Side::Left);
    EXPECT_EQ(panel->width, 20u);
    ASSERT_TRUE(panel->colours);
    EXPECT_EQ(panel->colours->dark, "#000");
    EXPECT_FALSE(panel->colours->light);
    EXPECT_EQ(panel->tags, (std::vector<std::string> { "a", "b" }));
    ASSERT_EQ(panel->names.entries.size(), 2u);
    // `OrderedMap` keeps the order of the text, so `zh` comes first although `en` sorts before it.
    EXPECT_EQ(panel->names.entries[0].first, "zh");
    EXPECT_EQ(*panel->names.find("en"), "Panel");
    ASSERT_TRUE(panel->launcher);
    EXPECT_EQ(panel->launcher->kind, 1u);
    EXPECT_EQ(panel->launcher->script, "s.js");
    EXPECT_FALSE(panel->index);
}

TEST(JsonDecode, ReadsARecordFromAnArrayWithTrailingDefaults)
{
    // Eight elements for nine fields: the missing last one leaves `index` empty. The nulls at
    // positions 1 and 4 fall on `label` and `colours`, which are optional, and the launcher is
    // itself written as an array with its tag in front.
    auto panel = json::parse_as<sample::Panel>(R"(["p", null, "top", 7, null, [], {}, ["native", "/bin/x"]])");
    ASSERT_TRUE(panel) << panel.error().text();
    EXPECT_EQ(panel->id, "p");
    EXPECT_FALSE(panel->label);
    EXPECT_EQ(panel->side, sample::Side::Top);
    EXPECT_EQ(panel->width, 7u);
    ASSERT_TRUE(panel->launcher);
    EXPECT_EQ(panel->launcher->exe, "/bin/x");

    auto bare = json::parse_as<sample::Panel>(R"(["p"])");
    ASSERT_TRUE(bare) << bare.error().text();
    EXPECT_EQ(bare->side, sample::Side::Right);
    EXPECT_EQ(bare->width, 300u);
}

TEST(JsonDecode, RecordFaultsGiveTheReaderText)
{
    // An integer outside the target's range is an "invalid value", as with 4294967296, one more
    // than a `u32` holds, while 1.5 is an "invalid type". Lengths for a launcher array leave out
    // the tag: `["node", "n"]` counts as 1 of the 2 elements expected.
    ReadCase const cases[] = {
        { R"("x")", R"(invalid type: string "x", expected struct Panel)" },
        { "{}", "missing field `id`" },
        // Members are read in order before missing fields are looked for.
        { R"({"width": "w"})", R"(invalid type: string "w", expected u32)" },
        { R"({"side": "middle", "width": "w", "id": "p"})", "unknown variant `middle`, expected one of `left`, `right`, `top`" },
        { R"({"id": null})", "invalid type: null, expected a string" },
        { R"({"id": "p", "width": null})", "invalid type: null, expected u32" },
        { R"({"id": "p", "width": -1})", "invalid value: integer `-1`, expected u32" },
        { R"({"id": "p", "width": 4294967296})", "invalid value: integer `4294967296`, expected u32" },
        { R"({"id": "p", "width": 1.5})", "invalid type: floating point `1.5`, expected u32" },
        { R"({"id": "p", "index": -1})", "invalid value: integer `-1`, expected usize" },
        { R"({"id": "p", "label": "a", "title": "b"})", "duplicate field `label`" },
        { R"({"id": "p", "side": 1})", "invalid type: integer `1`, expected string or map" },
        { R"({"id": "p", "side": {"left": 1}})", "invalid type: integer `1`, expected unit" },
        { R"({"id": "p", "side": {}})", "invalid value: map, expected map with a single key" },
        { R"({"id": "p", "colours": {"light": "#fff", "dim": 1}})", "unknown field `dim`, expected `light` or `dark`" },
        { R"({"id": "p", "colours": 3})", "invalid type: integer `3`, expected struct Colours" },
        { R"({"id": "p", "tags": "t"})", R"(invalid type: string "t", expected a sequence)" },
        { R"({"id": "p", "tags": ["a", 2]})", "invalid type: integer `2`, expected a string" },
        { R"({"id": "p", "names": []})", "invalid type: sequence, expected a map" },
        { "[]", "invalid length 0, expected struct Panel with 9 elements" },
        { R"(["p", null, "left", 1, null, [], {}, null, null, 0])", "invalid length 10, expected fewer elements in array" },
        { R"([1])", "invalid type: integer `1`, expected a string" },
        { R"({"id": "p", "launcher": {"exe": "/x"}})", "missing field `kind`" },
        { R"({"id": "p", "launcher": []})", "missing field `kind`" },
        { R"({"id": "p", "launcher": {"kind": 3}})", "invalid type: integer `3`, expected variant identifier" },
        { R"({"id": "p", "launcher": {"kind": "Native"}})", "unknown variant `Native`, expected `native` or `node`" },
        { R"({"id": "p", "launcher": {"exe": "n", "kind": "node"}})", "missing field `script`" },
        { R"({"id": "p", "launcher": "native"})", R"(invalid type: string "native", expected internally tagged enum Launcher)" },
        { R"({"id": "p", "launcher": ["node", "n"]})", "invalid length 1, expected struct variant Launcher::Node with 2 elements" },
        { R"({"id": "p", "launcher": ["native", "n", "x"]})", "invalid length 2, expected 1 element in sequence" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto panel = json::parse_as<sample::Panel>(c.input);
        ASSERT_FALSE(panel);
        EXPECT_EQ(panel.error().text(), c.expected);
    }
}

// A fault inside a member names the member's path before the reader's words, for the author of
// a file; the words alone stay as they were (above).
TEST(JsonDecode, RecordFaultsNameThePathOfTheMemberTheyWereMetIn)
{
    // The path leads to the value being read when the fault was met. An unknown member is a fault
    // of the record around it, so `dim` is reported at `colours` and not at `colours.dim`. Places
    // in a launcher array do count the tag, which makes the script element `launcher[2]`. A fault
    // in the outermost value has no path.
    ReadCase const cases[] = {
        { R"("x")", R"(invalid type: string "x", expected struct Panel)" },
        { "{}", "missing field `id`" },
        { R"({"width": "w"})", R"(width: invalid type: string "w", expected u32)" },
        { R"({"id": "p", "title": 1})", "title: invalid type: integer `1`, expected a string" },
        { R"({"id": "p", "tags": ["a", 2]})", "tags[1]: invalid type: integer `2`, expected a string" },
        { R"({"id": "p", "names": {"a": "x", "b": 1}})", "names.b: invalid type: integer `1`, expected a string" },
        { R"({"id": "p", "colours": {"light": 1}})", "colours.light: invalid type: integer `1`, expected a string" },
        { R"({"id": "p", "colours": {"light": "#fff", "dim": 1}})", "colours: unknown field `dim`, expected `light` or `dark`" },
        { R"({"id": "p", "launcher": {"kind": "node", "exe": "n", "script": 3}})", "launcher.script: invalid type: integer `3`, expected a string" },
        { R"({"id": "p", "launcher": ["node", "n", 3]})", "launcher[2]: invalid type: integer `3`, expected a string" },
        { R"([1])", "[0]: invalid type: integer `1`, expected a string" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        auto panel = json::parse_as<sample::Panel>(c.input);
        ASSERT_FALSE(panel);
        EXPECT_EQ(panel.error().located_text(), c.expected);
    }
    // In a list of records, the element's place comes before the member's name.
    auto panels = json::parse_as<std::vector<sample::Panel>>(R"([{"id": "a"}, {"id": "b", "tags": [null]}])");
    ASSERT_FALSE(panels);
    EXPECT_EQ(panels.error().located_text(), "[1].tags[0]: invalid type: null, expected a string");
}

}

// Quoting in place gives what quoting into another text gives, in the text's own buffer when it
// has the room.
TEST(JsonQuoteInPlace, WritesWhatAppendStringWritesInTheSameBuffer)
{
    // `utf8` is the result expected from `quote_in_place`, which reports whether the text was
    // valid UTF-8. The case with control characters passes its length, 11, because the literal
    // contains a NUL that would otherwise end it.
    struct Case {
        std::string_view what;
        std::string text;
        bool utf8;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "empty", "", true },
             { "plain", "https://a.test/" + std::string(40, 'u'), true },
             { "a frame", R"({"id":"r","payload":{"url":"a\"b","t":"x\\y"}})", true },
             { "controls", std::string("a\0\b\f\n\r\t\x01\x1f z", 11), true },
             { "UTF-8", "caf\xc3\xa9 \xf0\x9f\x99\x82 \"", true },
             { "not UTF-8", "a\xff\"b", false },
         }) {
        SCOPED_TRACE(c.what);
        std::string expected = "fn(";
        json::append_string(expected, c.text);
        expected += ");";
        std::string text = c.text;
        // Room for the whole result is reserved before the buffer's address is taken. Without it,
        // growing the text could move it to another buffer and the pointer comparison below would
        // fail.
        text.reserve(expected.size());
        auto const* buffer = text.data();
        EXPECT_EQ(json::quote_in_place(text, "fn(", ");"), c.utf8);
        EXPECT_EQ(text, expected);
        // The content must match in either case, but staying in the same buffer is checked only
        // for valid UTF-8.
        if (c.utf8) {
            EXPECT_EQ(text.data(), buffer);
        }
    }
}

