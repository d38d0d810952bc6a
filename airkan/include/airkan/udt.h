#pragma once

// The television's framed data channel: 16-byte big-endian headers and JSON documents.

#include <airkan/error.h>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace airkan::udt {

inline constexpr std::uint32_t MAX_PAYLOAD = 1048576;

std::array<std::uint8_t, 16> header(std::uint32_t length, std::uint16_t first_code, std::uint16_t second_code);

// A source of bytes; 0 is the end.
class Reader {
public:
    virtual ~Reader() = default;
    virtual error::Result<std::size_t> read_some(std::span<std::uint8_t> buffer) = 0;
};

class MemoryReader final : public Reader {
public:
    explicit MemoryReader(std::span<std::uint8_t const> bytes)
        : m_bytes(bytes)
    {
    }
    error::Result<std::size_t> read_some(std::span<std::uint8_t> buffer) override;

private:
    std::span<std::uint8_t const> m_bytes;
    std::size_t m_pos = 0;
};

// One frame's payload. A short read is an Io error; a bad magic or a payload over 1 MiB a
// Protocol error.
error::Result<std::vector<std::uint8_t>> read_packet(Reader& in);

// The method return in a reply payload, none when the payload is another call's or no return.
error::Result<std::optional<nlohmann::json>> method_return(std::span<std::uint8_t const> payload, std::string_view request_id);

// The opening frame and the call frame of one method call.
std::vector<std::uint8_t> opening_frame();
std::vector<std::uint8_t> call_frame(std::string_view method, std::uint64_t call_id, nlohmann::json const& args, std::string_view device_id);

}

namespace airkan::udt {

// One method call on the data channel of ip:port, bounded as a whole by `timeout`.
error::Result<nlohmann::json> call(std::array<std::uint8_t, 4> ip, std::uint16_t port, std::string_view device_id,
    std::string_view method, std::function<nlohmann::json(std::uint64_t call_id)> const& args, std::chrono::milliseconds timeout);

}
