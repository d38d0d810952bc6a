/*
 * Pins down how NyAppError takes in errors from the platform, JSON, web view, script and update
 * layers, and how it renders them. A conversion picks a kind and a message, and the kind then
 * decides the wording around it. The same error has a display text, a plain text for windows and a
 * debug text, each tested against exact strings. Structured data from a script host error is
 * carried along as JSON.
 */
#include <velmora/json/error.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/platform/error.h>
#include <velmora/update/error.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace velmora;
using namespace velmora::nyapp;
using K = NyAppError::Kind;

TEST(NyAppError, ConvertsLowerLayerErrorsWithTheirDisplayTexts)
{
    using platform::PlatformError;
    // Each row gives an error, the kind it must map to and its full display text.
    struct Case { NyAppError error; K kind; std::string_view display; };
    // Errors without a kind of their own fall back to Runtime and keep their text inside it:
    // business code 42 reads "Runtime error: Business error: code 42". A required runtime upgrade
    // becomes a script host error with code 6002, so its code leads the text instead of a kind
    // name. An empty resource name is not replaced, which leaves the leading blank in " not
    // found". The I/O row takes its wording from the standard library's message for that error
    // code.
    for (auto const& c : {
             Case { NyAppError::from(PlatformError::not_supported("x")), K::UnsupportedOperation, "Unsupported operation: x" },
             Case { NyAppError::from(PlatformError::asset_not_found("a.js")), K::ResourceNotFound, "a.js not found" },
             Case { NyAppError::from(PlatformError::invalid_parameter("p")), K::InvalidParameter, "Invalid parameter: p" },
             Case { NyAppError::from(PlatformError::business(42)), K::Runtime, "Runtime error: Business error: code 42" },
             Case { NyAppError::from(PlatformError::callback_dropped()), K::Runtime, "Runtime error: Callback dropped" },
             Case { NyAppError::from(std::make_error_code(std::errc::no_such_file_or_directory)), K::IoError, "I/O error: No such file or directory" },
             Case { NyAppError::from(json::Error { "expected value", json::Position { 1, 2 } }), K::Bridge, "Bridge error: JSON Processing Error: expected value at line 1 column 2" },
             Case { NyAppError::from(WebViewError { WebViewError::Kind::General, "m" }), K::WebView, "WebView error: m" },
             Case { NyAppError::from(WebViewError { WebViewError::Kind::InvalidCreateOptions, "m" }), K::WebView, "WebView error: Invalid WebView create options: m" },
             Case { NyAppError::from(WebViewError { WebViewError::Kind::NotSupported, "Printing" }), K::WebView, "WebView error: Printing is not supported on this platform" },
             Case { NyAppError::from(ScriptError { ScriptError::Other { "boom" } }), K::ScriptRuntime, "JavaScriptCore Error: boom" },
             Case { NyAppError::from(ScriptError { ScriptError::Host { "E_NOT_FOUND", "gone", std::nullopt } }), K::ScriptRuntimeHost, "E_NOT_FOUND: gone" },
             Case { NyAppError::from(SendError {}), K::ChannelError, "Channel error: sending on a closed channel" },
             Case { NyAppError::from(update::UpdateError::invalid_parameter("v")), K::InvalidParameter, "Invalid parameter: v" },
             Case { NyAppError::from(update::UpdateError::unsupported_operation("u")), K::UnsupportedOperation, "Unsupported operation: u" },
             Case { NyAppError::from(update::UpdateError::runtime_upgrade_required("needs 0.31")), K::ScriptRuntimeHost, "6002: needs 0.31" },
             Case { NyAppError::from(update::UpdateError::resource_not_found("pkg")), K::ResourceNotFound, "pkg not found" },
             Case { NyAppError::from(update::UpdateError::io("disk")), K::IoError, "I/O error: disk" },
             Case { NyAppError::from(update::UpdateError::runtime("r")), K::Runtime, "Runtime error: r" },
             Case { NyAppError::resource_not_found(""), K::ResourceNotFound, " not found" },
             Case { NyAppError(K::PluginNotConfigured, "chart"), K::PluginNotConfigured, "Plugin not configured: chart" },
         }) {
        // Labelling by expected text identifies the failing row, since several rows share a kind.
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.to_string(), c.display);
    }
}

// The words a window shows name the file and what is wrong in it, without the error's kind.
TEST(NyAppError, ThePlainTextNamesTheFileThatCouldNotBeRead)
{
    struct Case {
        NyAppError error;
        std::string_view plain;
    };
    // A message that starts with a JSON file name and a colon is reworded as "could not be read",
    // whether it was built as an invalid file or an invalid parameter. "width: must be positive"
    // has the same shape but names no file, so it keeps its kind prefix. In the appId row no colon
    // follows the file name, so the sentence is shown as it stands.
    Case const cases[] = {
        { NyAppError::invalid_json_file("nyapp.json", "key must be a string at line 4 column 3"),
            "nyapp.json could not be read: key must be a string at line 4 column 3" },
        { NyAppError::invalid_parameter("nyapp.json: version: expected a string"), "nyapp.json could not be read: version: expected a string" },
        { NyAppError::invalid_json_file("nyapp.json appId 'a' does not match the host-selected application 'b'"),
            "nyapp.json appId 'a' does not match the host-selected application 'b'" },
        // A file that parses but holds a value of the wrong type is not called invalid JSON.
        { NyAppError::invalid_json_file("pages/index.json: navigationBar.title: invalid type: integer `42`, expected a string"),
            "pages/index.json could not be read: navigationBar.title: invalid type: integer `42`, expected a string" },
        { NyAppError::invalid_parameter("width: must be positive"), "Invalid parameter: width: must be positive" },
        { NyAppError::io("disk full"), "I/O error: disk full" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.error.to_plain_string(), c.plain);
}

TEST(NyAppError, MarksOnlyTheExactCancellationText)
{
    // Both parts have to match: the Bridge kind and the text with its capital C. The same word in
    // a Runtime error is an ordinary failure.
    EXPECT_TRUE(NyAppError::bridge("Canceled").is_cancellation());
    EXPECT_FALSE(NyAppError::bridge("canceled").is_cancellation());
    EXPECT_FALSE(NyAppError::runtime("Canceled").is_cancellation());
}

TEST(NyAppError, ConvertsHostErrorDataToJson)
{
    // The keys are added as b, a, c but the JSON text lists them in sorted order, so the result
    // does not depend on insertion.
    ErrorData::Map map;
    map["b"] = ErrorData { std::int64_t { -3 } };
    // JSON has no notation for NaN or infinity, so these two become the strings "NaN" and "-inf"
    // instead of being lost as null. Only the empty value at the end turns into null.
    map["a"] = ErrorData { ErrorData::List { ErrorData { std::nan("") }, ErrorData { -INFINITY }, ErrorData { 1.5 }, ErrorData {} } };
    // This is the largest unsigned 64-bit number. It does not fit a signed integer and a double
    // would round it, so the exact digits below show that it stays unsigned.
    map["c"] = ErrorData { std::uint64_t { 18446744073709551615ull } };
    // The host error is filled in place: GCC's release build misreads a moved temporary of it.
    ScriptError script_error;
    auto& host = script_error.value.emplace<ScriptError::Host>();
    host.code = "6001";
    host.message = "m";
    host.data.emplace().value = std::move(map);
    // The script error is moved from here and must not be read afterwards; the checks use only the
    // converted error.
    auto const error = NyAppError::from(std::move(script_error));
    ASSERT_TRUE(error.data());
    EXPECT_EQ(error.data()->dump(), R"({"a":["NaN","-inf",1.5,null],"b":-3,"c":18446744073709551615})");
    EXPECT_EQ(error.debug_string(), R"(ScriptRuntimeHost { code: "6001", message: "m", data: Some({"a":["NaN","-inf",1.5,null],"b":-3,"c":18446744073709551615}) })");
    // An error built without data prints None, which keeps it distinct from one whose data is a
    // JSON null.
    EXPECT_EQ(NyAppError::requires_runtime_upgrade("x").debug_string(), R"(ScriptRuntimeHost { code: "6002", message: "x", data: None })");
    // The expected text is a raw string, so the quotes and the line break must appear as escape
    // sequences and the result stays on one line.
    EXPECT_EQ(NyAppError::runtime("say \"hi\"\n").debug_string(), R"(Runtime("say \"hi\"\n"))");

    auto copy = error;
    EXPECT_EQ(copy, error);
}
