#pragma once

// The clipboard's kinds and the user interface's answers to a clipboard call.

#include <velmora/platform/error.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

enum class ClipboardKind { Text, Image };

// "text" or "image", exactly; anything else is none.
std::optional<ClipboardKind> parse_clipboard_kind(std::string_view word);
char const* to_word(ClipboardKind kind);

// The user interface's answer to a clipboard call: a failure carries `ok` false and a `detail`,
// and a `error` code when it has one; a read carries what it found; a paste the user declined
// is `canceled`.
struct NativeClipboardReply {
    std::optional<bool> ok;
    bool canceled = false;
    std::optional<std::string> text;
    std::optional<std::string> image_path;
    std::optional<std::string> image_mime;
    std::vector<std::string> types;
    std::optional<std::uint32_t> error;
    std::optional<std::string> detail;

    // A code wins over everything; else "ok" absent or true passes; else the detail (or
    // "clipboard operation failed") as a platform error.
    std::expected<void, PlatformError> ensure_ok() const;
    bool operator==(NativeClipboardReply const&) const = default;
};

// The kinds of a reply's "types": unknown words dropped, repeats removed, first one first.
std::vector<ClipboardKind> clipboard_kinds(NativeClipboardReply const& reply);

}
