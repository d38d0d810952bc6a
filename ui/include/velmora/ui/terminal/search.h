#pragma once

// The search of one pane: the query and options the bar holds, the last accepted results, the
// active match that steps around them, and what the bar shows for them.

#include <velmora/ui/terminal/frame_builder.h>
#include <velmora/ui/terminal/records.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::terminal {

struct SearchQuery {
    std::string text;
    bool case_sensitive = false;
    bool whole_word = false;
    bool operator==(SearchQuery const&) const = default;
};

class PaneSearch {
public:
    // The bar's state changed; false when the query is empty (the results are cleared, and no
    // search is to be started).
    bool submit(SearchQuery query);
    // A completed search; kept only when it answers the bar's current query and options.
    bool accept(SearchQuery const& searched, TerminalSearchResults results);
    // Steps the active match by -1 or +1 around the listed matches.
    void step(int delta);
    void clear();

    std::optional<TerminalSearchMatch> active_match() const;
    std::optional<std::int64_t> active_index() const { return m_active; }
    TerminalSearchResults const& results() const { return m_results; }
    // The bar's label and enabled states.
    std::string status_text() const;
    bool can_step() const { return m_results.total != 0; }
    bool can_clear() const { return !m_query.text.empty(); }
    // The highlights of the matches on the grid that shows `rows` lines from `top_line`.
    std::vector<CellSpan> highlights(std::uint64_t top_line, std::int64_t rows, std::int64_t cols) const;

private:
    SearchQuery m_query;
    TerminalSearchResults m_results;
    std::optional<std::int64_t> m_active;
};

}
