#pragma once

// What every fuzz target shares: the entry points libFuzzer and the replay driver call, a
// check that stops the run with a message when a property of the parser does not hold, and a
// reader that splits one input into the choices a target makes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

extern "C" {
// Called once before the first input; may be left undefined.
int LLVMFuzzerInitialize(int* argc, char*** argv);
// Called with every input; returns 0.
int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);
}

namespace velmora::fuzz {

// Prints what failed, with the offending text made printable, and aborts, so that libFuzzer and
// the replay driver both record the input as a finding.
[[noreturn]] void fail(char const* file, int line, std::string_view condition, std::string_view detail);

// The text with bytes outside printable ASCII written as \xNN (at most `limit` bytes shown).
std::string printable(std::string_view text, std::size_t limit = 400);

// Splits an input: leading bytes as small choices, the rest as text.
class Input {
public:
    Input(std::uint8_t const* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    // The next byte, or 0 once the input is used up.
    std::uint8_t byte()
    {
        return m_at < m_size ? m_data[m_at++] : 0;
    }

    // The next eight bytes as a number (missing bytes read as 0).
    std::uint64_t u64()
    {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = value << 8 | byte();
        return value;
    }

    // Up to the next `separator` (consumed, not returned), or everything left.
    std::string_view text_until(char separator)
    {
        auto const rest = remaining();
        auto const end = rest.find(separator);
        if (end == std::string_view::npos) {
            m_at = m_size;
            return rest;
        }
        m_at += end + 1;
        return rest.substr(0, end);
    }

    std::string_view remaining() const
    {
        return { reinterpret_cast<char const*>(m_data) + m_at, m_size - m_at };
    }

    std::span<std::uint8_t const> remaining_bytes() const { return { m_data + m_at, m_size - m_at }; }

private:
    std::uint8_t const* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

}

#define FUZZ_CHECK(condition, detail)                                                     \
    do {                                                                                  \
        if (!(condition))                                                                 \
            ::velmora::fuzz::fail(__FILE__, __LINE__, #condition, (detail));              \
    } while (false)
