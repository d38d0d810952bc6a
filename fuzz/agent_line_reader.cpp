// The line reader of agent output and tool-relay connections: however the bytes are split into
// reads, it delivers exactly the lines a plain split on line feeds gives, with one carriage
// return removed, over-long lines cut or dropped and never delivered in pieces.

#include "fuzz_support.h"

#include <brevon/agent_bridge/line_reader.h>

#include <string>
#include <vector>

using brevon::agent_bridge::LineReader;

namespace {

struct Delivered {
    std::string line;
    bool truncated;
    bool operator==(Delivered const&) const = default;
};

std::vector<Delivered> reference(std::string_view input, std::size_t limit, LineReader::OverLong mode)
{
    std::vector<Delivered> out;
    auto take = [&](std::string_view line) {
        if (line.size() > limit) {
            std::string kept = mode == LineReader::OverLong::Cut ? std::string(line.substr(0, limit)) : std::string();
            if (!kept.empty() && kept.back() == '\r')
                kept.pop_back();
            out.push_back({ kept, true });
            return;
        }
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.push_back({ std::string(line), false });
    };
    while (true) {
        auto const end = input.find('\n');
        if (end == std::string_view::npos)
            break;
        take(input.substr(0, end));
        input.remove_prefix(end + 1);
    }
    if (!input.empty())
        take(input);
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::size_t const limit = 1 + data[0] % 24;
    auto const mode = data[1] % 2 ? LineReader::OverLong::Cut : LineReader::OverLong::Drop;
    std::string_view const input(reinterpret_cast<char const*>(data + 2), size - 2);

    std::vector<Delivered> got;
    LineReader reader(limit, mode, [&](std::string_view line, bool truncated) {
        FUZZ_CHECK(line.find('\n') == std::string_view::npos, "a delivered line holds a line feed");
        FUZZ_CHECK(line.size() <= limit, "a delivered line is over the limit");
        got.push_back({ std::string(line), truncated });
    });
    // Reads of varying sizes, taken from the input itself.
    std::size_t at = 0;
    while (at < input.size()) {
        std::size_t const step = 1 + static_cast<unsigned char>(input[at]) % 7;
        reader.feed(input.substr(at, step));
        at += step;
        FUZZ_CHECK(reader.pending_bytes() <= limit, "the reader holds more than one line's limit");
    }
    reader.finish();
    FUZZ_CHECK(got == reference(input, limit, mode), "the lines differ from a plain split");
    return 0;
}
