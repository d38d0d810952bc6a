/*
 * Checks how failures become the errors a script catches. Business codes, mini-app errors and
 * platform errors all end in the same shape: a kind such as E_NOT_FOUND, a message in the display
 * language, and a data object that usually holds `bizCode` and `detail`. The first tests fix the
 * code table and its ranges, the middle ones fix how the two C++ error types are mapped onto it,
 * and the last ones follow the data into JavaScript. Several tests also compare the captured log,
 * so they rely on it being empty when they start.
 */
#include "logic_fixture.h"

#include <velmora/logic/call/script_errors.h>

#include <velmora/nyapp/package/error.h>
#include <velmora/platform/error.h>

namespace velmora::logic::testing {
namespace {

using namespace i18n;

// An error without data gives a JSON null, so a comparison fails with a readable difference
// instead of following a null pointer.
json::Value data_of(script::ScriptError const& error) { return error.data ? *error.data : json::Value(); }

class ScriptErrors : public LogicScriptTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first: whatever it logs is then drained too and cannot appear
        // in a test's expected lines.
        LogicScriptTest::SetUp();
        CapturingLogger::installed().take();
    }
};

TEST_F(ScriptErrors, EveryBusinessCodeHasItsKindAndMessageInBothLanguages)
{
    struct Case {
        std::uint32_t code;
        std::string_view kind, en, zh;
    };
    // The kind cannot be worked out from the thousands alone. 5002 is a timeout among network
    // errors, and the 12000 block mixes several kinds: 12006 reads "Permission denied" but is
    // E_NETWORK, 12003 is E_TIMEOUT and 12010 is E_NOT_FOUND. A new code therefore needs its own
    // row to get anything but the kind of its range.
    Case const cases[] = {
        { 1000, E_INTERNAL, "Unknown error", "未知错误" },
        { 1001, E_INTERNAL, "Operation failed", "操作失败" },
        { 1002, E_INVALID_ARG, "Invalid parameter", "参数无效" },
        { 1003, E_NOT_FOUND, "Resource not found", "资源不存在" },
        { 1004, E_INTERNAL, "Initialization failed", "初始化失败" },
        { 1005, E_INTERNAL, "Internal error", "内部错误" },
        { 2000, E_ABORT, "User cancelled", "用户取消" },
        { 2001, E_ABORT, "User declined", "用户拒绝" },
        { 3000, E_PERMISSION_DENIED, "Permission denied", "权限被拒绝" },
        { 3001, E_PERMISSION_DENIED, "Camera permission denied", "相机权限被拒绝" },
        { 3002, E_PERMISSION_DENIED, "Location permission denied", "定位权限被拒绝" },
        { 3003, E_PERMISSION_DENIED, "Microphone permission denied", "麦克风权限被拒绝" },
        { 3004, E_PERMISSION_DENIED, "Photo library permission denied", "相册权限被拒绝" },
        { 3005, E_PERMISSION_DENIED, "Storage permission denied", "存储权限被拒绝" },
        { 3006, E_PERMISSION_DENIED, "Notification permission denied", "通知权限被拒绝" },
        { 3007, E_PERMISSION_DENIED, "Bluetooth permission denied", "蓝牙权限被拒绝" },
        { 3008, E_PERMISSION_DENIED, "Clipboard permission denied", "剪贴板权限被拒绝" },
        { 4000, E_INVALID_STATE, "Service unavailable", "服务不可用" },
        { 4001, E_INVALID_STATE, "Location services disabled", "定位服务未开启" },
        { 4002, E_INVALID_STATE, "Bluetooth disabled", "蓝牙未开启" },
        { 4003, E_INVALID_STATE, "NFC disabled", "NFC未开启" },
        { 4004, E_INVALID_STATE, "Feature not enabled", "功能未开启" },
        { 5000, E_NETWORK, "Network error", "网络错误" },
        { 5001, E_NETWORK, "Network unavailable", "网络不可用" },
        { 5002, E_TIMEOUT, "Request timeout", "请求超时" },
        { 5003, E_NETWORK, "Server error", "服务器错误" },
        { 5004, E_NETWORK, "Connection failed", "连接失败" },
        { 6000, E_NOT_SUPPORTED, "Feature not supported", "功能不支持" },
        { 6001, E_NOT_SUPPORTED, "Device not supported", "设备不支持" },
        { 6002, E_NOT_SUPPORTED, "System version too low", "系统版本过低" },
        { 12000, E_INVALID_STATE, "Not initialized (call startWifi first)", "未初始化（请先调用 startWifi）" },
        { 12001, E_NETWORK, "System error (internal error)", "系统错误（内部错误）" },
        { 12002, E_NETWORK, "Password error (incorrect WiFi password)", "密码错误（WiFi 密码不正确）" },
        { 12003, E_TIMEOUT, "Connection timeout", "连接超时" },
        { 12004, E_NETWORK, "Duplicate connection request", "重复的连接请求" },
        { 12005, E_NOT_SUPPORTED, "Requested WiFi capability is not supported on this platform", "当前平台不支持所请求的 WiFi 能力" },
        { 12006, E_NETWORK, "Permission denied", "权限被拒绝" },
        { 12007, E_NETWORK, "User did not respond", "用户未响应" },
        { 12008, E_NETWORK, "User refused connection", "用户拒绝连接" },
        { 12009, E_INVALID_STATE, "WiFi is disabled (Please enable WiFi in system settings)", "WiFi 已关闭（请在系统设置中开启 WiFi）" },
        { 12010, E_NOT_FOUND, "WiFi network not found", "未找到 WiFi 网络" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        // Set again in each round, because the end of the round before left the language at
        // Chinese.
        m_language = "en-US";
        auto error = host_error_from_business_code(c.code);
        EXPECT_EQ(error.name, "Error");
        EXPECT_EQ(error.code, std::optional<std::string>(c.kind));
        EXPECT_EQ(error.message, c.en);
        // With no detail given, the key is left out altogether rather than set to null or blank.
        EXPECT_EQ(data_of(error), json::Value({ { "bizCode", c.code } }));
        m_language = "zh-CN";
        EXPECT_EQ(host_error_from_business_code(c.code).message, c.zh);
    }
    // Codes that have a row are converted without a word in the log; only unknown ones are
    // reported.
    EXPECT_TRUE(CapturingLogger::installed().take().empty());
}

TEST_F(ScriptErrors, CodesWithoutARowTakeTheirKindFromTheRangeAndSayWhichCodeTheyWere)
{
    struct Case {
        std::uint32_t code;
        std::string_view kind;
    };
    // These codes fall in gaps of the table. 2002 and 2500 take E_ABORT from the 2000s, 4999 takes
    // E_INVALID_STATE and 5999 takes E_NETWORK, while 7000 belongs to no known range and ends as
    // E_INTERNAL.
    for (auto const& c : { Case { 2002, E_ABORT }, Case { 2500, E_ABORT }, Case { 7000, E_INTERNAL },
             Case { 1006, E_INTERNAL }, Case { 4999, E_INVALID_STATE }, Case { 5999, E_NETWORK } }) {
        SCOPED_TRACE(c.code);
        auto error = host_error_from_business_code(c.code);
        EXPECT_EQ(error.code, std::optional<std::string>(c.kind));
        EXPECT_EQ(error.message, fmt::format("Unknown business error code: {}", c.code));
        // Taking the log in every round both checks that this code left exactly one line and
        // empties it for the next code.
        EXPECT_EQ(CapturingLogger::installed().take(),
            std::vector<std::string> { fmt::format("velmora_logic::i18n: Unknown business error code {}.", c.code) });
    }
}

TEST_F(ScriptErrors, DetailIsTrimmedAndDroppedWhenBlank)
{
    // U+3000 is the ideographic space, so trimming has to know more than the ASCII blanks: two
    // spaces in front and U+3000, a space and a line break behind all go, leaving "name".
    EXPECT_EQ(data_of(js_invalid_parameter_error("  name\u3000 \n")), json::Value({ { "bizCode", 1002 }, { "detail", "name" } }));
    // A detail of blanks alone counts as none, and the data then holds just the code.
    EXPECT_EQ(data_of(js_invalid_parameter_error("   ")), json::Value({ { "bizCode", 1002 } }));
    EXPECT_EQ(data_of(js_resource_not_found_error("x")), json::Value({ { "bizCode", 1003 }, { "detail", "x" } }));
    // Each helper stands for one fixed code, so its kind and message come from that code's row in
    // the table.
    EXPECT_EQ(data_of(js_internal_error("x"))["bizCode"], 1005);
    EXPECT_EQ(data_of(js_service_unavailable_error("x"))["bizCode"], 4000);
    EXPECT_EQ(data_of(js_timeout_error("x"))["bizCode"], 5002);
    // Here the caller supplies kind and message. The number 42 is only carried along in the data
    // and is not looked up, so it does not replace the message.
    auto meta = host_error_with_business_meta("E_CUSTOM", "custom", 42, "why");
    EXPECT_EQ(meta.code, std::optional<std::string>("E_CUSTOM"));
    EXPECT_EQ(meta.message, "custom");
    EXPECT_EQ(data_of(meta), json::Value({ { "bizCode", 42 }, { "detail", "why" } }));
}

TEST_F(ScriptErrors, NyAppErrorsMapToBusinessCodes)
{
    struct Case {
        nyapp::NyAppError error;
        std::uint32_t code;
        std::string_view kind, message;
        json::Value data;
    };
    // Builds an error that carries its own code string and perhaps data; its message is always
    // "msg", which is the detail expected below when there is no data.
    auto coded = [](std::string code, std::optional<json::Value> data) {
        return nyapp::NyAppError::script_runtime_host(std::move(code), "msg", std::move(data));
    };
    using Kind = nyapp::NyAppError::Kind;
    // Several kinds share a code, so only the detail tells them apart. For coded errors the number
    // may come from `bizCode` or `code` in the data, or from the code string. "+3001" parses as
    // 3001. 5000000000 does not fit 32 bits, so the "4000" next to it is used. A word, a fraction
    // such as 12.0, a negative number or 99999999999 gives 1005.
    Case const cases[] = {
        { nyapp::NyAppError::resource_not_found("a"), 1003, E_NOT_FOUND, "Resource not found", { { "bizCode", 1003 }, { "detail", "a" } } },
        { nyapp::NyAppError(Kind::PluginNotConfigured, "p"), 1003, E_NOT_FOUND, "Resource not found", { { "bizCode", 1003 }, { "detail", "p" } } },
        { nyapp::NyAppError::invalid_parameter("b"), 1002, E_INVALID_ARG, "Invalid parameter", { { "bizCode", 1002 }, { "detail", "b" } } },
        { nyapp::NyAppError(Kind::ResourceExhausted, "c"), 1002, E_INVALID_ARG, "Invalid parameter", { { "bizCode", 1002 }, { "detail", "c" } } },
        { nyapp::NyAppError::unsupported_operation("d"), 6000, E_NOT_SUPPORTED, "Feature not supported", { { "bizCode", 6000 }, { "detail", "d" } } },
        { nyapp::NyAppError(Kind::SurfaceRoleLocked, "e"), 6000, E_NOT_SUPPORTED, "Feature not supported", { { "bizCode", 6000 }, { "detail", "e" } } },
        { nyapp::NyAppError::io("f"), 1001, E_INTERNAL, "Operation failed", { { "bizCode", 1001 }, { "detail", "f" } } },
        { nyapp::NyAppError::runtime("g"), 1005, E_INTERNAL, "Internal error", { { "bizCode", 1005 }, { "detail", "g" } } },
        { nyapp::NyAppError::bridge("h"), 1005, E_INTERNAL, "Internal error", { { "bizCode", 1005 }, { "detail", "h" } } },
        // A coded error's data reaches the script unchanged (keys in order), whatever it holds.
        { coded("E_INVALID_ARG", json::Value({ { "detail", "x" }, { "bizCode", 1002 } })), 1002, E_INVALID_ARG, "Invalid parameter",
            { { "bizCode", 1002 }, { "detail", "x" } } },
        { coded("3001", std::nullopt), 3001, E_PERMISSION_DENIED, "Camera permission denied", { { "bizCode", 3001 }, { "detail", "msg" } } },
        { coded("+3001", std::nullopt), 3001, E_PERMISSION_DENIED, "Camera permission denied", { { "bizCode", 3001 }, { "detail", "msg" } } },
        { coded("X", json::Value({ { "bizCode", 5000000000ull }, { "code", "4000" } })), 4000, E_INVALID_STATE, "Service unavailable",
            { { "bizCode", 5000000000ll }, { "code", "4000" } } },
        { coded("X", json::Value({ { "code", "nope" } })), 1005, E_INTERNAL, "Internal error", { { "code", "nope" } } },
        { coded("X", json::Value({ { "bizCode", 12.0 }, { "code", -3 } })), 1005, E_INTERNAL, "Internal error", { { "bizCode", 12.0 }, { "code", -3 } } },
        { coded("99999999999", std::nullopt), 1005, E_INTERNAL, "Internal error", { { "bizCode", 1005 }, { "detail", "msg" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error.to_string());
        auto error = host_error_from_nyapp_error(c.error);
        EXPECT_EQ(error.code, std::optional<std::string>(c.kind));
        EXPECT_EQ(error.message, c.message);
        // Data that came with the error is kept even when its number was unusable: 5000000000
        // stays in `bizCode` though the error was mapped as 4000, and { "code": "nope" } gains no
        // `bizCode`. Only an error without data gets a new object with code and detail.
        EXPECT_EQ(data_of(error), c.data);
        // The chosen code is checked through the log, since the data may hold another number or
        // none. Each conversion must leave exactly one line.
        EXPECT_EQ(CapturingLogger::installed().take(),
            std::vector<std::string> {
                fmt::format("velmora_logic::i18n: Mapped NyAppError to business code {}: {}", c.code, c.error.to_string()) });
    }
}

// Where a person reads only the message, a package that could not be fetched or installed
// says why after the code's text, which alone says nothing; every other error keeps the code's
// own message, its reason in the detail.
TEST_F(ScriptErrors, OnlyAPackageThatCouldNotBeInstalledNamesItsReasonInTheMessage)
{
    struct Case {
        nyapp::NyAppError error;
        std::string_view message, detail;
    };
    // Only the io error, which maps to "Operation failed", gets its reason added after a colon.
    // The last case also speaks of an install, but as an unsupported operation it keeps the plain
    // text.
    Case const cases[] = {
        { nyapp::NyAppError::io("checksum mismatch"), "Operation failed: checksum mismatch", "checksum mismatch" },
        { nyapp::NyAppError::invalid_parameter("invalid channel: Draft"), "Invalid parameter", "invalid channel: Draft" },
        { nyapp::NyAppError::resource_not_found("page name: x"), "Resource not found", "page name: x" },
        { nyapp::NyAppError::unsupported_operation("nyapp 'a' is not installed; remote install unavailable"),
            "Feature not supported", "nyapp 'a' is not installed; remote install unavailable" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error.to_string());
        auto error = host_error_naming_reason(c.error);
        EXPECT_EQ(error.message, c.message);
        // The detail holds the full reason in both forms, so a script can read it there without
        // taking the message apart.
        EXPECT_EQ(data_of(error)["detail"], c.detail);
    }
    (void)CapturingLogger::installed().take();
}

TEST_F(ScriptErrors, PlatformErrorsMapToBusinessCodes)
{
    struct Case {
        platform::PlatformError error;
        std::string_view kind, message;
        json::Value data;
    };
    // A business error keeps its own code and gets the fixed detail "business error". The dropped
    // callback maps to 1006, which has no row in the table, so it takes the unknown-code message
    // and the kind of the 1000s.
    Case const cases[] = {
        { platform::PlatformError::platform("p"), E_INTERNAL, "Internal error", { { "bizCode", 1005 }, { "detail", "p" } } },
        { platform::PlatformError::not_supported("n"), E_NOT_SUPPORTED, "Feature not supported", { { "bizCode", 6000 }, { "detail", "n" } } },
        { platform::PlatformError::asset_not_found("a"), E_NOT_FOUND, "Resource not found", { { "bizCode", 1003 }, { "detail", "a" } } },
        { platform::PlatformError::invalid_parameter("i"), E_INVALID_ARG, "Invalid parameter", { { "bizCode", 1002 }, { "detail", "i" } } },
        { platform::PlatformError::business(3001), E_PERMISSION_DENIED, "Camera permission denied",
            { { "bizCode", 3001 }, { "detail", "business error" } } },
        { platform::PlatformError::callback_dropped(), E_INTERNAL, "Unknown business error code: 1006",
            { { "bizCode", 1006 }, { "detail", "callback dropped" } } },
        { platform::PlatformError::page_chrome_presenter_not_mounted(), E_INTERNAL, "Operation failed",
            { { "bizCode", 1001 }, { "detail", "page chrome presenter not mounted" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error.to_string());
        auto error = host_error_from_platform_error(c.error);
        EXPECT_EQ(error.code, std::optional<std::string>(c.kind));
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(data_of(error), c.data);
    }
}

TEST_F(ScriptErrors, ErrorDataSortsKeysAndSplitsIntegersBySign)
{
    // The keys are given out of order, inside the nested object as well, to show that sorting
    // reaches every level. 1e2 is written as a whole value but parses as a floating-point number,
    // so it must come out as 100.0 and not 100.
    auto data = error_data_from_json(json::Value::parse(R"({"z": [3, -4, 1.5, 1e2], "a": {"y": null, "b": true}, "big": 18446744073709551615})"));
    EXPECT_EQ(data.dump(), R"({"a":{"b":true,"y":null},"big":18446744073709551615,"z":[3,-4,1.5,100.0]})");
    // The dumped text looks the same for signed and unsigned numbers, so the stored type is
    // checked separately. 3 fits a signed 64-bit integer and is held as one.
    EXPECT_TRUE(data["z"][0].is_number_integer() && !data["z"][0].is_number_unsigned());
    // 18446744073709551615 is the largest unsigned 64-bit value, beyond the signed range, so it
    // has to stay unsigned or it would change.
    EXPECT_TRUE(data["big"].is_number_unsigned());
}

TEST_F(ScriptErrors, ScriptSeesAnErrorWithCodeAndDataAndBigIntegersAsText)
{
    auto error = host_error_from_business_code_with_detail(1002, "bad");
    JSValueRef value = script::make_error(ctx(), error);
    // Evaluated code can reach the value only by name, so it is stored on the global object, which
    // also keeps it alive for the garbage collector.
    script::set_property(ctx(), JSContextGetGlobalObject(ctx()), "e", value);
    // `Object.keys` lists just `data`, so `code` can be read but does not turn up when a script
    // enumerates the error.
    EXPECT_EQ(eval("[e instanceof Error, e.name, e.code, e.message, e.data.bizCode, e.data.detail, Object.keys(e)]"),
        json::Value::parse(R"([true, "Error", "E_INVALID_ARG", "Invalid parameter", 1002, "bad", ["data"]])"));

    auto big = script::ScriptError::with_code(E_INTERNAL, "x");
    // The error shares its data as a constant value, so everything has to be in place before it is
    // attached.
    big.data = std::make_shared<json::Value const>(error_data_from_json(
        json::Value::parse(R"({"over": 9007199254740993, "max": 9007199254740991, "neg": -9007199254740993})")));
    script::set_property(ctx(), JSContextGetGlobalObject(ctx()), "b", script::make_error(ctx(), big));
    // A JavaScript number is a double and holds whole numbers exactly up to 9007199254740991,
    // which stays a number. 9007199254740993 would be rounded to a neighbour, so it is passed as
    // text with all its digits, and the negative one likewise.
    EXPECT_EQ(eval("[b.data.over, b.data.max, b.data.neg]"),
        json::Value::parse(R"(["9007199254740993", 9007199254740991, "-9007199254740993"])"));
}

}
}
