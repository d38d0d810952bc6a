/*
 * Splits a byte stream into lines and turns them into dispatch and retry items. Unfinished lines
 * and the fields of the current event are carried in members from one feed to the next, so chunk
 * boundaries do not affect the result. Each completed line goes through take_line, which either
 * updates that state or appends an item.
 */
#include "event_source_parser.h"

#include <algorithm>
#include <limits>

namespace velmora::script {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

}

std::vector<EventStreamParser::Item> EventStreamParser::feed(std::string_view bytes)
{
    std::vector<Item> out;
    // One leading byte order mark is dropped; it may arrive split over chunks.
    if (!m_started) {
        m_bom.append(bytes);
        // Waits while the bytes so far are a proper prefix of the mark, such as EF BB. Anything
        // else settles the question, and the held bytes are parsed as ordinary input.
        if (m_bom.size() < BOM.size() && BOM.starts_with(m_bom))
            return out;
        m_started = true;
        std::string const first = std::move(m_bom);
        m_bom.clear();
        std::string_view rest = first;
        if (rest.starts_with(BOM))
            rest.remove_prefix(BOM.size());
        return feed(rest);
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char const c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        // A LF right after a CR ends the same line, even when the CR came in the last chunk.
        if (c == '\n' && m_after_cr && i == start && m_line.empty()) {
            m_after_cr = false;
            start = i + 1;
            continue;
        }
        m_line.append(bytes.substr(start, i - start));
        take_line(m_line, out);
        m_line.clear();
        m_after_cr = c == '\r';
        start = i + 1;
    }
    if (start < bytes.size()) {
        m_line.append(bytes.substr(start));
        m_after_cr = false;
    }
    return out;
}

void EventStreamParser::take_line(std::string_view line, std::vector<Item>& out)
{
    if (line.empty()) {
        Dispatch dispatch;
        dispatch.last_event_id = m_last_event_id;
        // Lines "data: a" and "data: b" leave "a\nb\n", sent as "a\nb". A bare "data" line leaves
        // "\n", so the event still fires, with empty data.
        if (!m_data.empty()) {
            m_data.pop_back(); // the LF after the last data line
            dispatch.data = std::move(m_data);
            dispatch.type = m_type.empty() ? "message" : std::move(m_type);
            dispatch.fire = true;
        }
        m_data.clear();
        m_type.clear();
        out.emplace_back(std::move(dispatch));
        return;
    }
    if (line.front() == ':')
        return;
    std::string_view field = line;
    std::string_view value;
    // Without a colon the whole line is the field name and the value is empty. Only one space is
    // removed, so "data:  x" gives " x".
    if (auto const colon = line.find(':'); colon != std::string_view::npos) {
        field = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (value.starts_with(' '))
            value.remove_prefix(1);
    }
    if (field == "event") {
        m_type = value;
    } else if (field == "data") {
        m_data.append(value);
        m_data += '\n';
    } else if (field == "id") {
        // An empty id clears the stored one. The id outlives the blank line, unlike data and type.
        if (value.find('\0') == std::string_view::npos)
            m_last_event_id = value;
    } else if (field == "retry") {
        if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return;
        std::uint64_t milliseconds = 0;
        for (char c : value) {
            auto const digit = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, so the product cannot wrap: after 1844674407370955161 a
            // digit 5 still fits, while a 6 saturates to the maximum.
            if (milliseconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                milliseconds = std::numeric_limits<std::uint64_t>::max();
                break;
            }
            milliseconds = milliseconds * 10 + digit;
        }
        out.emplace_back(Retry { milliseconds });
    }
}

}
