#pragma once

// The media preview window: the images and videos a mini-app asks to preview, one at a time
// with previous and next, reporting to the core when it is on screen, each time the item shown
// changes and once when it ends. Items given as http(s) addresses are downloaded first into a
// fresh "velmora-preview-{UUID}" folder of the temporary directory, deleted when the preview
// ends. One preview at a time: a new one, or a document preview, ends the current one.

#include <velmora/platform/ui_callbacks.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui {

// What the preview shows of the core's request: sources in order with their paths (a file path
// or a URL with a scheme) and kinds (0 image, 1 video), and the source index to show first.
struct MediaPreviewRequest {
    struct Source {
        std::string path;
        std::int32_t media_type = 0;
    };
    std::vector<Source> sources;
    std::int64_t start_index = 0;
};
MediaPreviewRequest media_preview_request(platform::PreviewMediaRequest const& request);

// The extension a downloaded item gets for its response's type: "jpg", "png", "gif", "webp",
// "heic", "mp4", "mov", "webm"; none for another or no type.
std::optional<std::string> preview_extension_for_mime_type(std::optional<std::string> const& mime_type);

// The first position whose source index is at least `start`; the last when none is; 0 when
// empty.
std::size_t preview_start_position(std::vector<std::int64_t> const& source_indexes, std::int64_t start);

// The items made local: what to show and the source index of each. `paths` is none when the
// preview cannot be shown (no remote item arrived, or the folder could not be made).
struct MaterializedPreview {
    std::optional<std::vector<std::string>> paths;
    std::vector<std::int64_t> source_indexes;
    std::optional<std::filesystem::path> cache_directory;
};
// Downloads one remote item into the folder as "item-{index}.{ext}"; none when it is skipped.
using PreviewDownloader = std::function<std::optional<std::filesystem::path>(
    std::string const& url, std::filesystem::path const& directory, std::int64_t index)>;
// Items one after the other; `cancelled` is asked before each remote item.
MaterializedPreview materialize_remote_preview_items(std::vector<std::string> const& items,
    PreviewDownloader const& download, std::function<bool()> const& cancelled);
// The transfer engine's download of one item; failures are logged as skipped items.
std::optional<std::filesystem::path> download_preview_item(
    std::string const& url, std::filesystem::path const& directory, std::int64_t index);

class MediaPreview {
public:
    // How answers reach the core: a success text on a callback id, or a failure's code.
    using Send = std::function<void(std::uint64_t callback_id, bool ok, std::string const& text)>;
    MediaPreview(Send send, PreviewDownloader download = download_preview_item);
    MediaPreview(MediaPreview const&) = delete;
    MediaPreview& operator=(MediaPreview const&) = delete;
    ~MediaPreview();

    // Main thread. The document preview this one replaces, and that replaces it.
    void set_close_document(std::function<void()> close_document);
    // Main thread. True when the window is shown or the download has begun.
    bool preview(MediaPreviewRequest const& request, std::uint64_t callback_id, std::uint64_t presented_callback_id,
        std::uint64_t change_callback_id);
    // Main thread. Ends the preview or pending download of that result id ("interrupted").
    bool cancel(std::uint64_t callback_id);
    // Main thread. Ends whatever is shown or downloading ("interrupted").
    void close();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}
