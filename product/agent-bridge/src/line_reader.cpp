/*
 * Cuts a byte stream into lines for a sink, keeping an unfinished line in m_line between feed
 * calls. Lines past the limit are shortened or emptied and flagged through m_truncated; finish
 * hands over the last unterminated line.
 */
#include <brevon/agent_bridge/line_reader.h>

#include <algorithm>
#include <cstring>

namespace brevon::agent_bridge {

namespace {

// A buffer grown for one long line goes back to this capacity once the line is delivered.
constexpr std::size_t KEPT_CAPACITY = 65'536;
constexpr std::size_t SHRINK_ABOVE = 1'048'576;

}

LineReader::LineReader(std::size_t limit, OverLong over_long, Sink sink)
    : m_limit(limit)
    , m_over_long(over_long)
    , m_sink(std::move(sink))
{
}

void LineReader::feed(std::string_view bytes)
{
    while (!bytes.empty()) {
        auto const* end = static_cast<char const*>(std::memchr(bytes.data(), '\n', bytes.size()));
        std::size_t const take = end ? static_cast<std::size_t>(end - bytes.data()) : bytes.size();
        auto const piece = bytes.substr(0, take);
        if (!m_truncated) {
            if (m_line.size() + piece.size() <= m_limit) {
                m_line.append(piece);
            } else {
                m_truncated = true;
                // With a limit of 5, abcdefgh is delivered as abcde when cutting, otherwise as an
                // empty line; later pieces are ignored up to the newline.
                if (m_over_long == OverLong::Cut)
                    m_line.append(piece.substr(0, m_limit - m_line.size()));
                else
                    m_line.clear();
            }
        }
        if (!end)
            return;
        deliver();
        bytes.remove_prefix(take + 1);
    }
}

void LineReader::finish(bool report_pending_over_long)
{
    if (!m_line.empty() || (m_truncated && report_pending_over_long))
        deliver();
    // Also resets an over-long line that was dropped without a report.
    m_line.clear();
    m_truncated = false;
}

void LineReader::deliver()
{
    std::string_view line = m_line;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // The view points into m_line, which is cleared next, so a sink must copy what it keeps.
    m_sink(line, m_truncated);
    m_line.clear();
    if (m_line.capacity() > SHRINK_ABOVE) {
        m_line.shrink_to_fit();
        m_line.reserve(KEPT_CAPACITY);
    }
    m_truncated = false;
}

}
