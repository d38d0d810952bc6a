/*
 * Holds the state of a search within one pane: the query, the matches found for it and which of
 * them is active. submit stores the query and says whether a search should be run; its answer
 * comes back through accept, along with the query it was made for. step then moves the active
 * match, and status_text and highlights describe the result for display.
 */
#include <velmora/ui/terminal/search.h>

#include <algorithm>

namespace velmora::ui::terminal {

bool PaneSearch::submit(SearchQuery query)
{
    m_query = std::move(query);
    // The previous matches stay in place until accept replaces them; only an empty query clears
    // them at once.
    if (!m_query.text.empty())
        return true;
    clear();
    return false;
}

bool PaneSearch::accept(SearchQuery const& searched, TerminalSearchResults results)
{
    // Searches overlap while the user types: only the answer to what the bar shows counts.
    if (!(searched == m_query))
        return false;
    m_results = std::move(results);
    m_active = m_results.matches.empty() ? std::nullopt : std::optional<std::int64_t>(0);
    return true;
}

void PaneSearch::step(int delta)
{
    auto const n = std::int64_t(m_results.matches.size());
    if (n == 0)
        return;
    // The second addition handles negative remainders: with 3 matches, stepping -1 from 0 gives
    // (-1 + 3) % 3 = 2, the last one.
    m_active = ((m_active.value_or(0) + delta) % n + n) % n;
}

void PaneSearch::clear()
{
    m_results = {};
    m_active.reset();
}

std::optional<TerminalSearchMatch> PaneSearch::active_match() const
{
    if (!m_active || *m_active >= std::int64_t(m_results.matches.size()))
        return std::nullopt;
    return m_results.matches[std::size_t(*m_active)];
}

std::string PaneSearch::status_text() const
{
    if (m_query.text.empty())
        return {};
    if (m_results.total == 0 || !m_active)
        return "0/0";
    // The total can exceed the matches held, and step wraps at those held: with 5 of 12 the text
    // runs from 1/12 to 5/12.
    return std::to_string(*m_active + 1) + "/" + std::to_string(m_results.total);
}

std::vector<CellSpan> PaneSearch::highlights(std::uint64_t top_line, std::int64_t rows, std::int64_t cols) const
{
    std::vector<CellSpan> spans;
    for (std::size_t i = 0; i < m_results.matches.size(); ++i) {
        auto const& match = m_results.matches[i];
        bool const active = m_active && std::size_t(*m_active) == i;
        // Starting no higher than the top line skips the part of a long match that is scrolled out
        // above.
        for (auto line = std::max<std::int64_t>(match.startLine, std::int64_t(top_line)); line <= match.endLine; ++line) {
            auto const row = line - std::int64_t(top_line);
            if (row >= rows)
                break;
            std::int64_t const start = line == match.startLine ? match.startCol : 0;
            std::int64_t const end = line == match.endLine ? match.endCol : cols;
            // A match ending at column 0 of a line would leave an empty span there, which is
            // dropped.
            if (start < end)
                spans.push_back({ row, start, end, active });
        }
    }
    return spans;
}

}
