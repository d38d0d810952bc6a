#pragma once

// Where the host put lines of its own into a document it serves (its policy, the bridge's
// configuration, the app's style sheet), so that a line the engine reports for that document
// (an uncaught error, a stack) can be told to the author as a line of the file they wrote.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::webview {

class SourceLines {
public:
    // From served line `served` on, lines follow the author's from line `author` one for one;
    // or, for `host` lines, all stand where the author's line `author` is.
    void add_run(std::uint32_t served, std::uint32_t author, bool host);
    // The author's line of a served line (1-based); a line before every run is itself.
    std::uint32_t author_line(std::uint32_t served) const;
    bool empty() const { return m_runs.empty(); }

private:
    struct Run {
        std::uint32_t served;
        std::uint32_t author;
        bool host;
    };
    std::vector<Run> m_runs;
};

// `text` with the line of every "<url>:<line>" told as the author's line.
std::string rewrite_document_lines(std::string_view text, std::string_view url, SourceLines const& lines);

}
