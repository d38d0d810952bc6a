/*
 * Checks the UDT framing and the JSON carried in it, byte by byte. A frame is a 16-byte header
 * followed by a payload; in calls and replies the payload starts with three 32-bit big-endian
 * words, then a control JSON and a header JSON. The helpers build incoming frames and payloads by
 * hand, including broken ones, for read_packet and method_return. Outgoing frames are built by the
 * library and taken apart here.
 */
#include <airkan/udt.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace airkan;

namespace {

// The announced length and the number of payload bytes are separate, so a frame can promise more
// than it holds: frame(10, 3) announces ten bytes and carries three.
std::vector<std::uint8_t> frame(std::uint32_t length, std::size_t actual, std::uint8_t magic = 0x55)
{
    auto h = udt::header(length, 0, 0);
    h[0] = magic;
    std::vector<std::uint8_t> out(h.begin(), h.end());
    out.insert(out.end(), actual, 'x');
    return out;
}

// The words are the control size, the header size and zero. Shifts of 24, 16, 8 and 0 put the high
// byte first, so 300 becomes 0, 0, 1, 44. A call frame orders its words differently, with the zero
// in the middle.
std::vector<std::uint8_t> reply(std::string const& control, std::string const& head)
{
    std::vector<std::uint8_t> p;
    for (auto v : { std::uint32_t(control.size()), std::uint32_t(head.size()), 0u })
        for (int s = 24; s >= 0; s -= 8)
            p.push_back(std::uint8_t(v >> s));
    p.insert(p.end(), control.begin(), control.end());
    p.insert(p.end(), head.begin(), head.end());
    return p;
}

// `levels` arrays inside one another.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(AirkanUdt, HeaderBytes)
{
    auto h = udt::header(0x01020304, 0x0401, 0x0402);
    // Byte 0 is the magic, bytes 8 to 11 hold the length, and the two 16-bit arguments follow, all
    // with the high byte first.
    std::vector<std::uint8_t> expected { 0x55, 0x10, 0, 0, 0, 0, 0, 0x10, 1, 2, 3, 4, 4, 1, 4, 2 };
    EXPECT_EQ(std::vector<std::uint8_t>(h.begin(), h.end()), expected);
    auto open = udt::opening_frame();
    // 16 header bytes and a payload of 10.
    ASSERT_EQ(open.size(), 26u);
    EXPECT_EQ(std::vector<std::uint8_t>(open.begin() + 16, open.end()), (std::vector<std::uint8_t> { 0, 0, 0, 0, 5, 0, 4, 1, 4, 1 }));
}

TEST(AirkanUdt, ReadingFrames)
{
    struct Case {
        char const* what;
        std::vector<std::uint8_t> bytes;
        std::optional<std::string> error;
        std::size_t size = 0;
    };
    // The limit itself is accepted. The frame one byte above it carries no payload, yet the size
    // error is expected and not "early eof", so the length must be checked before the payload is
    // read.
    std::vector<Case> cases = {
        { "empty payload", frame(0, 0), std::nullopt, 0 },
        { "exactly 1 MiB", frame(1048576, 1048576), std::nullopt, 1048576 },
        { "above 1 MiB", frame(1048577, 0), "UDT payload too large: 1048577 bytes (protocol)" },
        { "bad magic", frame(0, 0, 0x54), "invalid UDT magic 0x54 (protocol)" },
        { "short payload", frame(10, 3), "early eof (i/o)" },
    };
    for (auto const& c : cases) {
        udt::MemoryReader in(c.bytes);
        auto p = udt::read_packet(in);
        if (c.error) {
            ASSERT_FALSE(p) << c.what;
            EXPECT_EQ(p.error().display(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(p) << c.what;
            EXPECT_EQ(p->size(), c.size) << c.what;
        }
    }
}

// method_return has three outcomes: the return's JSON, an empty value when the payload is not this
// call's return, and an error when the payload cannot be read.
TEST(AirkanUdt, MethodReturnMatching)
{
    std::string id = "airkan_42";
    struct Case {
        char const* what;
        std::vector<std::uint8_t> payload;
        std::optional<std::string> result; // dumped JSON, none for "not this call's return"
        // Compared as the start of the message, since the JSON parser's own text may follow.
        std::optional<std::string> error;
    };
    // Broken JSON is treated by place: in the control it is an error, in the header it only means
    // "no return". A control without a requestId does not rule out a return in the header, but one
    // with another id does. Expected texts have their members sorted by name, as nlohmann::json
    // dumps them, so error_msg comes before status.
    std::vector<Case> cases = {
        { "short", std::vector<std::uint8_t>(11, 0), std::nullopt },
        { "in control", reply(R"({"requestId":"airkan_42","control":{"method":{"methodReturn":{"status":0}}}})", ""), R"({"status":0})" },
        { "other call", reply(R"({"requestId":"airkan_7","control":{"method":{"methodReturn":{"status":0}}}})", ""), std::nullopt },
        { "in header", reply(R"({"requestId":"airkan_42"})", R"({"methodReturn":{"status":3,"error_msg":"x"}})"), R"({"error_msg":"x","status":3})" },
        { "header itself", reply(R"({})", R"({"status":1})"), R"({"status":1})" },
        { "no status", reply(R"({})", R"({"other":1})"), std::nullopt },
        { "bad header json", reply(R"({})", "{"), std::nullopt },
        { "no header", reply(R"({})", ""), std::nullopt },
        { "bad control json", reply("{", ""), std::nullopt, "unparsable UDT control JSON: " },
        // A television's answer is read within the reader's nesting limit: 127 levels pass, a
        // control nested deeper is refused, a header nested deeper is no return.
        { "control at the limit", reply(nested(127), R"({"status":2})"), R"({"status":2})" },
        { "control past the limit", reply(nested(128), ""), std::nullopt,
            "unparsable UDT control JSON: [json.exception.parse_error.101] parse error: recursion limit exceeded" },
        { "header past the limit", reply(R"({})", R"({"status":1,"x":)" + nested(128) + "}"), std::nullopt },
    };
    // The size words still announce 2 and 2 bytes, but only 15 of the 16 payload bytes remain.
    auto truncated = reply("{}", "{}");
    truncated.pop_back();
    cases.push_back({ "truncated", truncated, std::nullopt, "UDT payload truncated" });
    for (auto const& c : cases) {
        auto r = udt::method_return(c.payload, id);
        if (c.error) {
            ASSERT_FALSE(r) << c.what;
            EXPECT_TRUE(r.error().message().starts_with(*c.error)) << c.what << ": " << r.error().message();
            continue;
        }
        ASSERT_TRUE(r) << c.what;
        // Presence is compared first, so the dump below never reads an empty value.
        ASSERT_EQ(r->has_value(), c.result.has_value()) << c.what;
        if (c.result) {
            EXPECT_EQ((*r)->dump(), *c.result) << c.what;
        }
    }
}

TEST(AirkanUdt, CallFrameLayout)
{
    // The call id does not fit into 32 bits, so it has to stay a 64-bit number on its way into the
    // JSON.
    auto f = udt::call_frame("uninstallApp", 1700000000123, nlohmann::json::array({ 1700000000123, "com.example.app" }), "airkan_client");
    udt::MemoryReader in(f);
    auto payload = udt::read_packet(in);
    ASSERT_TRUE(payload);
    EXPECT_EQ(f[12], 0x04);
    EXPECT_EQ(f[13], 0x01);
    // Each high byte is widened to an unsigned 32-bit value before the shift, as a byte of 128 or
    // more shifted by 24 would not fit a signed int.
    auto be = [&](std::size_t at) { return std::uint32_t((*payload)[at]) << 24 | std::uint32_t((*payload)[at + 1]) << 16 | std::uint32_t((*payload)[at + 2]) << 8 | (*payload)[at + 3]; };
    auto l1 = be(0);
    EXPECT_EQ(be(4), 0u);
    auto l2 = be(8);
    std::string control(payload->begin() + 12, payload->begin() + 12 + l1);
    std::string head(payload->begin() + 12 + l1, payload->begin() + 12 + l1 + l2);
    // The members are not in alphabetical order, so the frame builder has to keep the order of
    // insertion; a JSON type that sorts them would fail here.
    EXPECT_EQ(control, R"({"action":0,"request":true,"requestId":"airkan_1700000000123","control":{"type":0,"method":{"methodName":"uninstallApp","methodCallID":1700000000123,"methodCall":{"args":[1700000000123,"com.example.app"],"useDataChannelReturn":true}}},"id":1})");
    EXPECT_EQ(head, R"({"requestId":"airkan_1700000000123","deviceId":"airkan_client","encrypt":false})");
}

}
