/*
 * Runs argument texts through the `args` and `browser` readers and compares each outcome with a
 * written one. Most tests are tables: a row's JSON text goes through `parsed`, then the reader,
 * then `shown`, which flattens value or error into one string so that a single comparison serves
 * both. The expected strings therefore fix exact message wording and JSON key order, and changing
 * either in a reader means changing its rows here.
 */
#include <brevon/agent_tools/args.h>
#include <brevon/agent_tools/browser.h>

#include <velmora/json/text.h>

#include "test_helpers.h"

#include <gtest/gtest.h>

#include <string>

namespace brevon::agent_tools {
namespace {

using testing::parsed;

using args::Value;

// What a reader gave, as one text: the value as compact JSON, or "error: " and the message.
template<class T>
std::string shown(args::Read<T> const& read)
{
    // The error goes first because every branch below dereferences `read`.
    if (!read)
        return "error: " + read.error();
    // An optional string has two layers: the read may fail, and a read that succeeds may hold
    // nothing. The bare word none can't be mistaken for a string, since strings are written with
    // their quotes.
    if constexpr (std::is_same_v<T, Value>)
        return velmora::json::write_compact(*read);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
        return *read ? velmora::json::write_compact(Value(**read)) : "none";
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        // Starting from an array makes an empty list print as [], where a default Value would
        // print null.
        Value list = Value::array();
        for (auto const& item : *read)
            list.push_back(item);
        return velmora::json::write_compact(list);
    } else
        return velmora::json::write_compact(Value(*read));
}

// Missing and null differ for required readers (`is required` against `must be a string`) but mean
// the same to the optional ones. `string` refuses blank text, the ideographic space U+3000
// included, yet returns what it accepts untrimmed; `text` accepts even an empty string.
TEST(ToolArguments, ReadersAnswerTheirValueOrTheirFixedMessage)
{
    struct Case {
        std::string_view reader, args, expected;
    };
    // Each reader is called with one fixed argument name, so rows must use that name: `app`, `n`,
    // `dx` or `all`. A misspelt reader falls through to a text that no row expects, and so fails.
    auto read = [](std::string_view reader, Value const& args) -> std::string {
        if (reader == "string")
            return shown(args::string(args, "app"));
        if (reader == "opt_string")
            return shown(args::opt_string(args, "app"));
        if (reader == "text")
            return shown(args::text(args));
        // The default is 7, a number no row passes in, so a 7 in the result can only be the
        // default.
        if (reader == "opt_u64")
            return shown(args::opt_u64(args, "n", 7));
        if (reader == "opt_f64")
            return shown(args::opt_f64(args, "dx"));
        if (reader == "opt_bool")
            return shown(args::opt_bool(args, "all"));
        if (reader == "tab")
            return shown(args::tab(args));
        return "unknown reader";
    };
    // The integer reader goes by how the number is written: 3.0 is refused although it equals 3.
    // 18446744073709551615 is the largest 64-bit unsigned value and must come back without being
    // rounded through a double.
    for (auto const& c : {
             Case { "string", R"j({})j", "error: `app` is required" },
             Case { "string", R"j({"app":null})j", "error: `app` must be a string" },
             Case { "string", R"j({"app":3})j", "error: `app` must be a string" },
             Case { "string", R"j({"app":"   "})j", "error: `app` cannot be empty" },
             Case { "string", R"j({"app":"\u3000"})j", "error: `app` cannot be empty" },
             Case { "string", R"j({"app":" a "})j", R"j(" a ")j" },
             Case { "opt_string", R"j({})j", "none" },
             Case { "opt_string", R"j({"app":null})j", "none" },
             Case { "opt_string", R"j({"app":"  "})j", R"j("  ")j" },
             Case { "opt_string", R"j({"app":false})j", "error: `app` must be a string" },
             Case { "text", R"j({})j", "error: `text` is required" },
             Case { "text", R"j({"text":null})j", "error: `text` must be a string" },
             Case { "text", R"j({"text":""})j", R"j("")j" },
             Case { "opt_u64", R"j({})j", "7" },
             Case { "opt_u64", R"j({"n":null})j", "7" },
             Case { "opt_u64", R"j({"n":3})j", "3" },
             Case { "opt_u64", R"j({"n":3.0})j", "error: `n` must be a non-negative integer" },
             Case { "opt_u64", R"j({"n":1.5})j", "error: `n` must be a non-negative integer" },
             Case { "opt_u64", R"j({"n":-1})j", "error: `n` must be a non-negative integer" },
             Case { "opt_u64", R"j({"n":"3"})j", "error: `n` must be a non-negative integer" },
             Case { "opt_u64", R"j({"n":18446744073709551615})j", "18446744073709551615" },
             Case { "opt_f64", R"j({})j", "0.0" },
             Case { "opt_f64", R"j({"dx":-2.5})j", "-2.5" },
             Case { "opt_f64", R"j({"dx":"1"})j", "error: `dx` must be a number" },
             Case { "opt_bool", R"j({})j", "false" },
             Case { "opt_bool", R"j({"all":"true"})j", "error: `all` must be a boolean" },
             Case { "tab", R"j({})j", R"j("current")j" },
             Case { "tab", R"j({"tab":null})j", R"j("current")j" },
             Case { "tab", R"j({"tab":""})j", R"j("current")j" },
             Case { "tab", R"j({"tab":"  "})j", R"j("current")j" },
             Case { "tab", R"j({"tab":"t2"})j", R"j("t2")j" },
             Case { "tab", R"j({"tab":2})j", "error: `tab` must be a string" },
         }) {
        // All rows share one EXPECT_EQ, so the trace is what names the failing row.
        SCOPED_TRACE(std::string(c.reader) + " " + std::string(c.args));
        EXPECT_EQ(read(c.reader, parsed(c.args)), c.expected);
    }
}

TEST(ToolArguments, PayloadIsAnyValueAndNullWhenAbsent)
{
    // A missing payload is no error; callers get null and can't tell it from a payload given as
    // null.
    EXPECT_TRUE(args::payload(parsed("{}")).is_null());
    EXPECT_EQ(args::payload(parsed(R"j({"payload":[1,{"a":2}]})j")), parsed(R"j([1,{"a":2}])j"));
}

TEST(ToolArguments, ObjectSchemasAlwaysListWhatIsRequired)
{
    // `required` is written even when empty. Comparing compact text rather than values also fixes
    // the order of the keys.
    EXPECT_EQ(velmora::json::write_compact(args::object(Value::object())),
        R"j({"type":"object","properties":{},"required":[],"additionalProperties":false})j");
    EXPECT_EQ(velmora::json::write_compact(args::navigation_props(Value::object())),
        R"j({"wait_navigation":{"type":"boolean","description":"Wait for a navigation this action causes."},)j"
        R"j("complete":{"type":"boolean","description":"With wait_navigation, also wait until the new page has finished loading."},)j"
        R"j("timeout_ms":{"type":"integer","minimum":0,"maximum":60000,"description":"Timeout in milliseconds (default 5000, at most 60000)."}})j");
}

// Blank strings count as not given, so `ref` with an empty `selector` is a plain ref.
TEST(BrowserArguments, TargetNamesOneElementByRefOrSelector)
{
    struct Case {
        std::string_view args;
        browser::Target required;
        std::string_view expected;
    };
    using enum browser::Target;
    // The rows also fix which error wins. With {"index":2} alone, a required target complains
    // about the missing element, an optional one about the index. With {"index":-1,"ref":5} both
    // are wrong and the index is reported; with a bad ref and a bad selector, the ref is.
    for (auto const& c : {
             Case { R"j({"ref":"e1"})j", Required, R"j({"ref":"e1"})j" },
             Case { R"j({"ref":"e1","selector":""})j", Required, R"j({"ref":"e1"})j" },
             Case { R"j({"selector":"#a","index":2})j", Required, R"j({"selector":"#a","index":2})j" },
             Case { R"j({"ref":"e1","selector":"#a"})j", Optional, "error: pass `ref` or `selector`, not both" },
             Case { R"j({"ref":"e1","index":0})j", Optional, "error: `index` applies to a selector, not a ref" },
             Case { R"j({"index":2})j", Optional, "error: `index` needs a selector" },
             Case { R"j({"index":2})j", Required, "error: pass `ref` (from brevon_browser_snapshot) or `selector`" },
             Case { R"j({})j", Optional, "{}" },
             Case { R"j({"ref":"  "})j", Optional, "{}" },
             Case { R"j({"index":-1,"ref":5})j", Optional, "error: `index` must be a non-negative integer" },
             Case { R"j({"ref":5,"selector":6})j", Optional, "error: `ref` must be a string" },
             Case { R"j({"index":null,"selector":" #a "})j", Optional, R"j({"selector":" #a "})j" },
         }) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(shown(browser::target(parsed(c.args), c.required)), c.expected);
    }
}

// The order is target, `tab_id`, `timeout_ms`, `snapshot`, then the extra members.
TEST(BrowserArguments, ActionParamsComeInTheirFixedOrder)
{
    struct Case {
        std::string_view args, extra, expected;
    };
    // Extras that are null are dropped while false is kept: {"a":null,"b":false} adds only `b`. An
    // extra with a name already present replaces the value in place, so `tab_id` turns from t1
    // into other and still stands before `timeout_ms`. An empty `snapshot` is left out, and its
    // values are case-sensitive.
    for (auto const& c : {
             Case { R"j({"selector":"#a","index":1,"snapshot":"diff"})j", R"j({"text":"x"})j",
                 R"j({"selector":"#a","index":1,"tab_id":"current","timeout_ms":5000,"snapshot":"diff","text":"x"})j" },
             Case { R"j({"ref":"e3","snapshot":"","timeout_ms":10})j", R"j({"a":null,"b":false})j",
                 R"j({"ref":"e3","tab_id":"current","timeout_ms":10,"b":false})j" },
             Case { R"j({"ref":"e3","tab":"t1"})j", R"j({"tab_id":"other"})j", R"j({"ref":"e3","tab_id":"other","timeout_ms":5000})j" },
             Case { R"j({"ref":"e3","snapshot":"DIFF"})j", "null", "error: `snapshot` is diff or full, not `DIFF`" },
             Case { R"j({"ref":"e3","timeout_ms":-5})j", "null", "error: `timeout_ms` must be a non-negative integer" },
         }) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(shown(browser::action(parsed(c.args), browser::Target::Required, parsed(c.extra))), c.expected);
    }
}

TEST(BrowserArguments, StringListsAreRequiredNonEmptyAndAllStrings)
{
    struct Case {
        std::string_view args, expected;
    };
    // One wrong item refuses the whole list, with the same message as a value that is no list. The
    // last row shows that the caller's order is kept, not sorted.
    for (auto const& c : {
             Case { R"j({})j", "error: `names` is required" },
             Case { R"j({"names":null})j", "error: `names` must be a list of strings" },
             Case { R"j({"names":"a"})j", "error: `names` must be a list of strings" },
             Case { R"j({"names":[]})j", "error: `names` cannot be empty" },
             Case { R"j({"names":["a",1]})j", "error: `names` must be a list of strings" },
             Case { R"j({"names":["b","a"]})j", R"j(["b","a"])j" },
         }) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(shown(browser::string_list(parsed(c.args), "names")), c.expected);
    }
}

TEST(BrowserArguments, CredentialHeadersAreMaskedByTheirLengthInCharacters)
{
    // The input is a list of name and value pairs. X-One has no value and is skipped; the second
    // Accept replaces the first but keeps its position. Credential names match in any case.
    // "Bearer é" counts 8 characters although it takes 9 bytes in UTF-8.
    auto const headers
        = browser::headers(parsed(R"j([["Cookie","a=b"],["Accept","text/html"],["X-One"],["AUTHORIZATION","Bearer é"],["Accept","*"]])j"));
    EXPECT_EQ(velmora::json::write_compact(headers), R"j({"Cookie":"••• (3 chars)","Accept":"*","AUTHORIZATION":"••• (8 chars)"})j");
    // Headers given as an object rather than a list of pairs yield an empty object, not an error.
    EXPECT_EQ(browser::headers(parsed(R"j({"Cookie":"x"})j")), Value::object());
    EXPECT_EQ(browser::masked(""), "••• (0 chars)");
    EXPECT_EQ(browser::masked("éé"), "••• (2 chars)");
}

TEST(BrowserArguments, BodiesLongerThanTheLimitAreClippedByCharacters)
{
    // One-byte letters make bytes and characters agree here, so this body sits exactly on the
    // limit and must pass whole.
    std::string const exact(browser::BODY_LIMIT_CHARS, 'a');
    Value const whole = exact;
    EXPECT_EQ(browser::clip_body(&whole), whole);
    // One more character, two bytes long. The result keeps the first 16384 characters and the
    // marker gives the full count, 16385; counting bytes would give 16386.
    Value const longer = exact + "é";
    EXPECT_EQ(browser::clip_body(&longer), Value(exact + "… [16385 chars]"));
    // Only strings are clipped. Other values pass through unchanged, and a null pointer, meaning
    // no body, gives JSON null.
    Value const number = 5;
    EXPECT_EQ(browser::clip_body(&number), number);
    EXPECT_TRUE(browser::clip_body(nullptr).is_null());
}

}
}
