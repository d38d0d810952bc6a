#pragma once

// What a share hands to the desktop: one text (title and text joined, only without files), the
// link, and the files as absolute paths.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui {

inline constexpr std::uint32_t SHARE_FAILED = 1000;
inline constexpr std::uint32_t SHARE_INVALID = 1002;

struct ShareItems {
    std::optional<std::string> text;
    std::optional<std::string> url;
    std::vector<std::string> files;
    bool operator==(ShareItems const&) const = default;
};

// The items of one share, or the code to answer: 1002 for a file list that is not a JSON array
// of texts or nothing to share, 1000 for a file that is missing or a folder. Title, text and
// link are trimmed; a link without a scheme is dropped; with files, title and text are not
// shared; a file is a "file" URL or else a plain path.
std::expected<ShareItems, std::uint32_t> prepare_share_items(std::string const& title, std::string const& text,
    std::string const& url, std::vector<std::string> const& files);

// The text a clipboard copy of the items holds: the text, the link and the file paths, one per
// line.
std::string share_items_clipboard_text(ShareItems const& items);

// "mailto:" with the text and link as the body (RFC 6068), for a share without files.
std::string share_items_mailto(ShareItems const& items);

// The success answers.
inline constexpr char const* SHARE_COMPLETED = R"({"completed":true})";
inline constexpr char const* SHARE_DISMISSED = R"({"completed":false})";

}
