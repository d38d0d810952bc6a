/*
 * Translates line numbers of a served document back to the lines its author wrote. Runs form a
 * table sorted by served line; the lookup picks the run covering a line, and the rewriter applies
 * it to numbers that follow the document's URL in a text.
 */
#include <velmora/webview/source_lines.h>

#include <algorithm>
#include <charconv>

namespace velmora::webview {

// Runs must be added in ascending served order: the lookup is a binary search and nothing here
// sorts.
void SourceLines::add_run(std::uint32_t served, std::uint32_t author, bool host)
{
    m_runs.push_back({ served, author, host });
}

std::uint32_t SourceLines::author_line(std::uint32_t served) const
{
    auto const after = std::upper_bound(m_runs.begin(), m_runs.end(), served,
        [](std::uint32_t line, Run const& run) { return line < run.served; });
    if (after == m_runs.begin())
        return served;
    auto const& run = *(after - 1);
    return run.host ? run.author : run.author + (served - run.served);
}

std::string rewrite_document_lines(std::string_view text, std::string_view url, SourceLines const& lines)
{
    if (url.empty() || lines.empty())
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (auto found = text.find(url); found != std::string_view::npos; found = text.find(url, at)) {
        auto const colon = found + url.size();
        out.append(text.substr(at, colon - at));
        at = colon;
        if (colon >= text.size() || text[colon] != ':')
            continue;
        auto const digits = text.data() + colon + 1;
        std::uint32_t served = 0;
        auto const [end, error] = std::from_chars(digits, text.data() + text.size(), served);
        // Nothing is consumed when no number parses, so the colon and what follows are copied
        // unchanged later.
        if (error != std::errc() || end == digits)
            continue;
        out.append(":").append(std::to_string(lines.author_line(served)));
        at = static_cast<std::size_t>(end - text.data());
    }
    out.append(text.substr(at));
    return out;
}

}
