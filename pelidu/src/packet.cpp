#include <pelidu/packet.h>

#include <velmora/base/try.h>

#include <fmt/format.h>

namespace pelidu::packet {

namespace {
void put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}
std::uint32_t get32(std::uint8_t const* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
}

std::uint32_t calculate_checksum(std::span<std::uint8_t const> bytes)
{
    std::uint32_t sum = 0;
    for (auto b : bytes)
        sum += b;
    return sum;
}

std::string_view command_name(std::uint32_t command)
{
    switch (command) {
    case A_SYNC: return "A_SYNC";
    case A_CNXN: return "A_CNXN";
    case A_OPEN: return "A_OPEN";
    case A_OKAY: return "A_OKAY";
    case A_CLSE: return "A_CLSE";
    case A_WRTE: return "A_WRTE";
    case A_AUTH: return "A_AUTH";
    case A_STLS: return "A_STLS";
    default: return "UNKNOWN";
    }
}

std::array<std::uint8_t, 24> AdbMessageHeader::to_bytes() const
{
    std::array<std::uint8_t, 24> out;
    put32(&out[0], command);
    put32(&out[4], arg0);
    put32(&out[8], arg1);
    put32(&out[12], data_length);
    put32(&out[16], data_crc32);
    put32(&out[20], magic);
    return out;
}

std::expected<AdbMessageHeader, error::Error> AdbMessageHeader::from_bytes(std::span<std::uint8_t const, 24> bytes)
{
    AdbMessageHeader h { get32(&bytes[0]), get32(&bytes[4]), get32(&bytes[8]), get32(&bytes[12]), get32(&bytes[16]), get32(&bytes[20]) };
    if ((h.command ^ h.magic) != 0xFFFFFFFFu)
        return std::unexpected(error::Error(error::ErrorKind::Protocol,
            fmt::format("magic mismatch: command {:#x}, magic {:#x}", h.command, h.magic)));
    return h;
}

AdbPacket AdbPacket::make(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, std::string_view payload)
{
    return { command, arg0, arg1, std::vector<std::uint8_t>(payload.begin(), payload.end()) };
}

AdbMessageHeader AdbPacket::header() const
{
    return { command, arg0, arg1, std::uint32_t(payload.size()), calculate_checksum(payload), command ^ 0xFFFFFFFFu };
}

std::string AdbPacket::debug() const
{
    return fmt::format("AdbPacket {{ command: \"{}\", arg0: {:#x} ({}), arg1: {:#x} ({}), payload_len: {} }}",
        command_name(), arg0, arg0, arg1, arg1, payload.size());
}

std::expected<void, error::Error> write_packet(net::ByteWriter& out, AdbPacket const& packet)
{
    auto head = packet.header().to_bytes();
    if (auto r = out.write_all(head); !r)
        return r;
    if (!packet.payload.empty())
        return out.write_all(packet.payload);
    return {};
}

std::expected<AdbPacket, error::Error> read_packet(net::ByteReader& in, bool skip_checksum)
{
    std::array<std::uint8_t, 24> head;
    VELMORA_TRY_VOID(net::read_exact(in, head));
    auto header = VELMORA_TRY(AdbMessageHeader::from_bytes(head));
    if (header.data_length > MAX_READ_PAYLOAD)
        return std::unexpected(error::Error(error::ErrorKind::Protocol,
            fmt::format("packet payload too large: {} bytes", header.data_length)));
    AdbPacket packet { header.command, header.arg0, header.arg1, std::vector<std::uint8_t>(header.data_length) };
    if (header.data_length != 0) {
        VELMORA_TRY_VOID(net::read_exact(in, packet.payload));
        if (!skip_checksum && header.data_crc32 != 0) {
            auto sum = calculate_checksum(packet.payload);
            if (sum != header.data_crc32)
                return std::unexpected(error::Error(error::ErrorKind::Protocol,
                    fmt::format("checksum mismatch: expected {:#x}, got {:#x}", header.data_crc32, sum)));
        }
    }
    return packet;
}

}
