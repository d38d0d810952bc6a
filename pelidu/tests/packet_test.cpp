#include <pelidu/packet.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace pelidu;
using namespace pelidu::packet;

namespace {

class MemoryWriter final : public net::ByteWriter {
public:
    std::vector<std::uint8_t> bytes;
    int writes = 0;
    std::expected<void, error::Error> write_all(std::span<std::uint8_t const> data) override
    {
        ++writes;
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
};

std::vector<std::uint8_t> header_bytes(std::uint32_t command, std::uint32_t len, std::uint32_t crc, std::uint32_t magic)
{
    AdbMessageHeader h { command, 0, 0, len, crc, magic };
    auto b = h.to_bytes();
    return { b.begin(), b.end() };
}

TEST(AdbPacket, OkayWithoutPayloadIsExactlyAHeader)
{
    MemoryWriter out;
    ASSERT_TRUE(write_packet(out, AdbPacket { A_OKAY, 7, 9, {} }));
    ASSERT_EQ(out.bytes.size(), 24u);
    EXPECT_EQ(out.writes, 1);
    auto h = AdbMessageHeader::from_bytes(std::span<std::uint8_t const, 24>(out.bytes.data(), 24));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->data_length, 0u);
    EXPECT_EQ(h->data_crc32, 0u);
    EXPECT_EQ(h->magic, ~A_OKAY);
    EXPECT_EQ(std::memcmp(out.bytes.data(), "OKAY", 4), 0);
}

TEST(AdbPacket, ClientConnectIsHeaderAndNineteenBytes)
{
    MemoryWriter out;
    auto cnxn = AdbPacket::make(A_CNXN, A_VERSION, MAX_DATA, CONNECT_PAYLOAD);
    ASSERT_TRUE(write_packet(out, cnxn));
    EXPECT_EQ(out.writes, 2);
    ASSERT_EQ(out.bytes.size(), 43u);
    auto h = cnxn.header();
    EXPECT_EQ(h.data_length, 19u);
    EXPECT_EQ(h.data_crc32, 0x702u);
    EXPECT_EQ(h.magic, A_CNXN ^ 0xFFFFFFFFu);
    EXPECT_EQ(out.bytes.back(), 0);
    EXPECT_EQ(cnxn.debug(), "AdbPacket { command: \"A_CNXN\", arg0: 0x1000001 (16777217), arg1: 0x40000 (262144), payload_len: 19 }");
}

TEST(AdbPacket, ChecksumIsAByteSum)
{
    std::uint8_t abc[] = { 'a', 'b', 'c' };
    EXPECT_EQ(calculate_checksum(abc), 294u);
    EXPECT_EQ(calculate_checksum({}), 0u);
}

TEST(AdbPacket, CommandNames)
{
    struct Case {
        std::uint32_t command;
        std::string_view name;
    } cases[] = { { A_SYNC, "A_SYNC" }, { A_CNXN, "A_CNXN" }, { A_OPEN, "A_OPEN" }, { A_OKAY, "A_OKAY" }, { A_CLSE, "A_CLSE" },
        { A_WRTE, "A_WRTE" }, { A_AUTH, "A_AUTH" }, { A_STLS, "A_STLS" }, { 0x12345678, "UNKNOWN" } };
    for (auto const& c : cases)
        EXPECT_EQ(command_name(c.command), c.name);
}

struct ReadCase {
    char const* what;
    std::vector<std::uint8_t> bytes;
    bool skip_checksum;
    std::optional<std::string> error; // display text of the failure, none for success
};

std::vector<std::uint8_t> with_payload(std::vector<std::uint8_t> head, std::size_t n, std::uint8_t fill)
{
    head.insert(head.end(), n, fill);
    return head;
}

TEST(AdbPacket, ReadingFollowsTheCheckOrder)
{
    std::vector<ReadCase> cases = {
        { "magic equal to command is rejected before the size", header_bytes(A_WRTE, 0xFFFFFFFF, 0, A_WRTE), false,
            "magic mismatch: command 0x45545257, magic 0x45545257 (protocol)" },
        { "payload above 1 MiB", header_bytes(A_WRTE, 1048577, 0, ~A_WRTE), false, "packet payload too large: 1048577 bytes (protocol)" },
        { "exactly 1 MiB", with_payload(header_bytes(A_WRTE, 1048576, 0, ~A_WRTE), 1048576, 1), false, std::nullopt },
        { "zero checksum is not checked", with_payload(header_bytes(A_WRTE, 3, 0, ~A_WRTE), 3, 9), false, std::nullopt },
        { "bad checksum while checking", with_payload(header_bytes(A_WRTE, 3, 5, ~A_WRTE), 3, 9), false,
            "checksum mismatch: expected 0x5, got 0x1b (protocol)" },
        { "bad checksum when skipping", with_payload(header_bytes(A_WRTE, 3, 5, ~A_WRTE), 3, 9), true, std::nullopt },
        { "short header", { 1, 2, 3 }, false, "early eof (disconnected)" },
        { "short payload", with_payload(header_bytes(A_WRTE, 10, 0, ~A_WRTE), 4, 0), false, "early eof (disconnected)" },
        { "unknown command", header_bytes(0x01020304, 0, 0, ~0x01020304u), false, std::nullopt },
    };
    for (auto const& c : cases) {
        net::MemoryReader in(c.bytes);
        auto p = read_packet(in, c.skip_checksum);
        if (c.error) {
            ASSERT_FALSE(p) << c.what;
            EXPECT_EQ(p.error().display(), *c.error) << c.what;
        } else {
            EXPECT_TRUE(p) << c.what << ": " << (p ? "" : p.error().display());
        }
    }
}

TEST(AdbPacket, RoundTrip)
{
    MemoryWriter out;
    ASSERT_TRUE(write_packet(out, AdbPacket::make(A_WRTE, 3, 17, "hello")));
    net::MemoryReader in(out.bytes);
    auto p = read_packet(in, false);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->command, A_WRTE);
    EXPECT_EQ(p->arg0, 3u);
    EXPECT_EQ(p->arg1, 17u);
    EXPECT_EQ(std::string(p->payload.begin(), p->payload.end()), "hello");
    EXPECT_EQ(p->command_name(), "A_WRTE");
}

}
