#include <velmora/base/try.h>
#include <velmora/platform/clipboard.h>
#include <velmora/platform/platform.h>

#include <algorithm>

#include "host/forwarding.h"

namespace velmora::platform {

std::optional<ClipboardKind> parse_clipboard_kind(std::string_view word)
{
    if (word == "text")
        return ClipboardKind::Text;
    if (word == "image")
        return ClipboardKind::Image;
    return std::nullopt;
}

char const* to_word(ClipboardKind kind) { return kind == ClipboardKind::Image ? "image" : "text"; }

std::expected<void, PlatformError> NativeClipboardReply::ensure_ok() const
{
    if (error)
        return std::unexpected(PlatformError::business(*error));
    if (ok.value_or(true))
        return {};
    return std::unexpected(PlatformError::platform(detail.value_or("clipboard operation failed")));
}

std::vector<ClipboardKind> clipboard_kinds(NativeClipboardReply const& reply)
{
    std::vector<ClipboardKind> kinds;
    for (auto const& word : reply.types) {
        auto kind = parse_clipboard_kind(word);
        if (kind && std::find(kinds.begin(), kinds.end(), *kind) == kinds.end())
            kinds.push_back(*kind);
    }
    return kinds;
}

Result Platform::clipboard_write(ClipboardKind kind, std::string const& payload, std::string const& appid) const
{
    return ui().clipboard_write(to_word(kind), payload, appid).ensure_ok();
}

std::expected<NativeClipboardReply, PlatformError> Platform::clipboard_read(
    std::optional<ClipboardKind> kind, std::optional<std::string> const& image_output_path) const
{
    auto reply = ui().clipboard_read(kind ? to_word(*kind) : "", image_output_path.value_or(""));
    VELMORA_TRY_VOID(reply.ensure_ok());
    return reply;
}

Result Platform::clipboard_clear() const
{
    return ui().clipboard_clear().ensure_ok();
}

std::expected<std::vector<ClipboardKind>, PlatformError> Platform::clipboard_types() const
{
    auto reply = ui().clipboard_types();
    VELMORA_TRY_VOID(reply.ensure_ok());
    return clipboard_kinds(reply);
}

}
