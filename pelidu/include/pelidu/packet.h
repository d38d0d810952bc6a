#pragma once

// The debug bridge's packets: their commands, header and checksum.

#include <pelidu/error.h>
#include <pelidu/net.h>

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelidu::packet {

inline constexpr std::uint32_t A_SYNC = 0x434E5953;
inline constexpr std::uint32_t A_CNXN = 0x4E584E43;
inline constexpr std::uint32_t A_OPEN = 0x4E45504F;
inline constexpr std::uint32_t A_OKAY = 0x59414B4F;
inline constexpr std::uint32_t A_CLSE = 0x45534C43;
inline constexpr std::uint32_t A_WRTE = 0x45545257;
inline constexpr std::uint32_t A_AUTH = 0x48545541;
inline constexpr std::uint32_t A_STLS = 0x534C5453;

inline constexpr std::uint32_t A_VERSION = 0x01000001;
inline constexpr std::uint32_t MAX_DATA = 0x40000;
inline constexpr std::uint32_t VERSION_SKIP_CHECKSUM = 0x01000001;
inline constexpr std::size_t DEFAULT_MAX_PAYLOAD = 4096;
inline constexpr std::uint32_t MAX_READ_PAYLOAD = 1048576;
inline constexpr std::uint32_t AUTH_TOKEN = 1;
inline constexpr std::uint32_t AUTH_SIGNATURE = 2;
inline constexpr std::uint32_t AUTH_RSAPUBLICKEY = 3;
// The payload of the client's CNXN: the text and its NUL.
inline constexpr std::string_view CONNECT_PAYLOAD { "host::features=cmd\0", 19 };

std::uint32_t calculate_checksum(std::span<std::uint8_t const> bytes);
// "A_CNXN", ... or "UNKNOWN".
std::string_view command_name(std::uint32_t command);

struct AdbMessageHeader {
    std::uint32_t command = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::uint32_t data_length = 0;
    std::uint32_t data_crc32 = 0;
    std::uint32_t magic = 0;

    std::array<std::uint8_t, 24> to_bytes() const;
    static std::expected<AdbMessageHeader, error::Error> from_bytes(std::span<std::uint8_t const, 24> bytes);
};

struct AdbPacket {
    std::uint32_t command = 0;
    std::uint32_t arg0 = 0;
    std::uint32_t arg1 = 0;
    std::vector<std::uint8_t> payload;

    static AdbPacket make(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, std::string_view payload = {});

    AdbMessageHeader header() const;
    std::string_view command_name() const { return packet::command_name(command); }
    // AdbPacket { command: "A_CNXN", arg0: 0x1000001 (16777217), arg1: 0x40000 (262144), payload_len: 19 }
    std::string debug() const;
};

std::expected<void, error::Error> write_packet(net::ByteWriter& out, AdbPacket const& packet);
std::expected<AdbPacket, error::Error> read_packet(net::ByteReader& in, bool skip_checksum);

}
