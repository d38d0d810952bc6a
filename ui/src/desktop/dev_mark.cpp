/*
 * Fetches a short text through a reader that is called twice, first for the length and then for
 * the bytes, and decides which windows may host the mark. A missing reader, an empty text or
 * invalid UTF-8 gives no mark.
 */
#include <velmora/ui/desktop/dev_mark.h>

#include <velmora/base/text/strings.h>
#include <velmora/bridge/entry.h>

#include <vector>

namespace velmora::ui {

std::optional<std::string> read_dev_mark(DevMarkReader const& core)
{
    if (!core)
        return std::nullopt;
    auto const length = core(0, nullptr, 0);
    // Negative results stop here too, before the cast below would turn them into a huge size.
    if (length < 1)
        return std::nullopt;
    std::vector<char> buffer(static_cast<std::size_t>(length), '\0');
    // The mark may change between the two questions; a text of another length is not read.
    if (core(0, buffer.data(), length) != length)
        return std::nullopt;
    std::string text(buffer.begin(), buffer.end());
    if (!base::is_valid_utf8(text))
        return std::nullopt;
    return text;
}

std::optional<std::string> dev_mark_text()
{
    return read_dev_mark([](std::int32_t compact, char* buffer, std::int32_t capacity) {
        return bridge::velmora_dev_mark(compact, buffer, capacity);
    });
}

bool hosts_dev_mark(DevMarkWindow const& window)
{
    // Both sides must reach 200, so a window 199 wide and 800 high is turned down.
    return !window.has_parent && window.visible && window.normal_level && !window.is_mark && window.width >= 200
        && window.height >= 200 && window.titled_or_resizable;
}

}
