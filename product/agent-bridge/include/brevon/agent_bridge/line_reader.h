#pragma once

// Splits a byte stream into lines under a length limit, the way agent output and tool-relay
// connections are read: the line feed ends a line, one carriage return before it is removed,
// and a line longer than the limit is either cut (its first bytes kept and marked) or dropped
// whole and reported, never delivered in pieces.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace brevon::agent_bridge {

class LineReader {
public:
    enum class OverLong : unsigned char {
        Cut,  // deliver the first `limit` bytes, marked truncated
        Drop, // deliver nothing but the mark
    };
    // A finished line without its line end; `truncated` marks a line over the limit (for Drop,
    // `line` is then empty).
    using Sink = std::function<void(std::string_view line, bool truncated)>;

    LineReader(std::size_t limit, OverLong over_long, Sink sink);

    void feed(std::string_view bytes);
    // End of stream: a pending unterminated line is delivered when it holds bytes or, with
    // `report_pending_over_long`, when it was already over the limit.
    void finish(bool report_pending_over_long = true);

    std::size_t pending_bytes() const { return m_line.size(); }

private:
    void deliver();

    std::size_t m_limit;
    OverLong m_over_long;
    Sink m_sink;
    std::string m_line;
    bool m_truncated = false;
};

}
