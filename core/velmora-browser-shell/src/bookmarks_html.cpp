#include <velmora/browser_shell/bookmarks_html.h>

#include "html_tokenizer.h"

#include <velmora/base/text/strings.h>
#include <velmora/browser_shell/address_bar.h>
#include <velmora/browser_shell/url_match.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace velmora::browser_shell::bookmarks_html {

namespace {

// The length of the Unicode white space character at `text`, 0 when there is none.
std::size_t white_space_at(std::string_view text)
{
    // trim() knows Unicode white space: a character is white space when trimming it alone
    // leaves nothing.
    unsigned char c = static_cast<unsigned char>(text.front());
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    length = std::min(length, text.size());
    return base::trim(text.substr(0, length)).empty() ? length : 0;
}

std::optional<std::uint64_t> parse_add_date(std::string_view value)
{
    if (value.starts_with('+'))
        value.remove_prefix(1);
    if (value.empty())
        return std::nullopt;
    std::uint64_t seconds = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (seconds > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        seconds = seconds * 10 + digit;
    }
    if (seconds > std::numeric_limits<std::uint64_t>::max() / 1000)
        return std::nullopt;
    return seconds * 1000;
}

class BookmarkSink final : public html::TokenSink {
public:
    void start_tag(std::string const& name, std::vector<html::Attribute> const& attributes, bool) override
    {
        if (name == "h3") {
            m_capture = Capture { true, {}, {}, {} };
        } else if (name == "a") {
            Capture link { false, {}, {}, {} };
            for (auto const& attribute : attributes) {
                if (attribute.name == "href") {
                    link.href = attribute.value;
                    break;
                }
            }
            for (auto const& attribute : attributes) {
                if (attribute.name == "add_date") {
                    link.add_date_ms = parse_add_date(attribute.value);
                    break;
                }
            }
            m_capture = std::move(link);
        } else if (name == "dl") {
            m_folders.push_back(std::exchange(m_pending, std::nullopt));
        }
    }

    void end_tag(std::string const& name) override
    {
        if (name == "h3") {
            auto capture = std::exchange(m_capture, std::nullopt);
            if (capture && capture->heading) {
                auto cleaned = clean_text(capture->text);
                m_pending = cleaned.empty() ? std::nullopt : std::optional(std::move(cleaned));
            }
        } else if (name == "a") {
            auto capture = std::exchange(m_capture, std::nullopt);
            if (!capture || capture->heading || m_collected.size() >= MAX_IMPORTED)
                return;
            std::optional<std::string> folder;
            for (auto const& name_on_stack : m_folders) {
                if (!name_on_stack)
                    continue;
                folder = folder ? *folder + " / " + *name_on_stack : *name_on_stack;
            }
            m_collected.push_back({ capture->add_date_ms, std::string(base::trim(capture->href)), clean_text(capture->text),
                std::move(folder) });
        } else if (name == "dl") {
            if (!m_folders.empty())
                m_folders.pop_back();
        }
    }

    void characters(std::string_view text) override
    {
        if (m_capture)
            m_capture->text += text;
    }

    std::vector<ImportedBookmark> take() { return std::move(m_collected); }

private:
    struct Capture {
        bool heading = false;
        std::optional<std::uint64_t> add_date_ms;
        std::string href;
        std::string text;
    };
    std::optional<Capture> m_capture;
    std::optional<std::string> m_pending;
    std::vector<std::optional<std::string>> m_folders;
    std::vector<ImportedBookmark> m_collected;
};

}

std::string clean_text(std::string_view text)
{
    std::string out;
    std::string piece;
    auto flush = [&] {
        if (piece.empty())
            return;
        if (!out.empty())
            out += ' ';
        out += piece;
        piece.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        if (auto space = white_space_at(text.substr(i))) {
            flush();
            i += space;
        } else {
            piece += text[i++];
        }
    }
    flush();
    return out;
}

std::string escape_html(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string bookmark_line(std::string_view url, std::string_view title, std::uint64_t created_at_ms, std::size_t indent)
{
    return fmt::format("{}<DT><A HREF=\"{}\" ADD_DATE=\"{}\">{}</A>\n", std::string(indent, ' '), escape_html(url),
        created_at_ms / 1000, escape_html(title));
}

ExportedText export_text(bookmarks::BookmarksSnapshot const& snapshot, std::uint64_t export_seconds)
{
    ExportedText out;
    out.text = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
               "<!-- This is an automatically generated file.\n"
               "It will be read and overwritten.\n"
               "DO NOT EDIT! -->\n"
               "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
               "<TITLE>Bookmarks</TITLE>\n"
               "<H1>Bookmarks</H1>\n"
               "<DL><p>\n";
    auto grouped = [&](bookmarks::BookmarkEntry const& entry) {
        return entry.group_id
            && std::ranges::any_of(snapshot.groups, [&](auto const& group) { return group.id == *entry.group_id; });
    };
    for (auto const& entry : snapshot.entries) {
        if (grouped(entry))
            continue;
        out.text += bookmark_line(entry.url, entry.title, entry.created_at_ms, 4);
        ++out.count;
    }
    for (auto const& group : snapshot.groups) {
        out.text += fmt::format("    <DT><H3 ADD_DATE=\"{0}\" LAST_MODIFIED=\"{0}\">{1}</H3>\n", export_seconds,
            escape_html(group.name));
        out.text += "    <DL><p>\n";
        for (auto const& entry : snapshot.entries) {
            if (entry.group_id != group.id)
                continue;
            out.text += bookmark_line(entry.url, entry.title, entry.created_at_ms, 8);
            ++out.count;
        }
        out.text += "    </DL><p>\n";
    }
    out.text += "</DL><p>\n";
    return out;
}

bool looks_like_bookmark_file(std::string_view text)
{
    constexpr std::size_t HEAD = 1024;
    auto head = base::utf8_prefix(text, HEAD);
    // A kilobyte that ends inside a character gives way to the whole text.
    if (head.size() < std::min(text.size(), HEAD))
        head = text;
    return base::to_ascii_lower(head).find("netscape-bookmark-file-1") != std::string::npos;
}

std::vector<ImportedBookmark> collect_bookmarks(std::string_view text)
{
    BookmarkSink sink;
    html::tokenize(text, sink);
    return sink.take();
}

ImportCounts merge_imported(bookmarks::BookmarksSnapshot& snapshot, std::vector<ImportedBookmark> const& imported)
{
    // One pass: the URLs and group names already there are looked up, never searched for.
    std::unordered_set<std::string> known;
    known.reserve(snapshot.entries.size() + imported.size());
    for (auto const& entry : snapshot.entries)
        known.insert(normalize_url(entry.url));
    std::unordered_map<std::string, std::string> group_ids;
    for (auto const& group : snapshot.groups)
        group_ids.emplace(group.name, group.id);
    ImportCounts counts;
    for (auto const& bookmark : imported) {
        auto url = std::string(base::trim(bookmark.url));
        if (!is_valid_explicit_http_url(url) || !known.insert(normalize_url(url)).second) {
            ++counts.skipped;
            continue;
        }
        std::optional<std::string> group_id;
        if (bookmark.folder) {
            auto [found, created] = group_ids.try_emplace(*bookmark.folder);
            if (created) {
                found->second = snapshot.groups.emplace_back(bookmarks::BookmarkGroup { bookmarks::next_id('g'), *bookmark.folder }).id;
                ++counts.groups_created;
            }
            group_id = found->second;
        }
        auto entry = bookmarks::new_entry(
            std::move(url), bookmark.title.empty() ? std::nullopt : std::optional(bookmark.title), std::move(group_id));
        if (bookmark.add_date_ms)
            entry.created_at_ms = *bookmark.add_date_ms;
        bookmarks::append_entry(snapshot.entries, std::move(entry));
        ++counts.imported;
    }
    return counts;
}

}
