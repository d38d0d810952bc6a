#include <velmora/browser/chooser.h>

#include <velmora/base/text/strings.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <utility>

namespace velmora::browser {

namespace {

struct MimeExtensions {
    std::string_view type;
    std::vector<std::string_view> extensions;
};

std::vector<MimeExtensions> const& mime_table()
{
    static std::vector<MimeExtensions> const table = {
        { "image/*", { "png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "heic", "heif" } },
        { "audio/*", { "mp3", "wav", "aac", "m4a", "ogg", "flac" } },
        { "video/*", { "mp4", "mov", "m4v", "webm", "mkv", "avi" } },
        { "text/*", { "txt", "md", "csv", "log" } },
        { "application/pdf", { "pdf" } },
        { "application/zip", { "zip" } },
        { "application/json", { "json" } },
        { "text/plain", { "txt" } },
        { "text/csv", { "csv" } },
        { "text/markdown", { "md" } },
        { "application/msword", { "doc" } },
        { "application/vnd.openxmlformats-officedocument.wordprocessingml.document", { "docx" } },
        { "application/vnd.ms-excel", { "xls" } },
        { "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", { "xlsx" } },
        { "application/vnd.ms-powerpoint", { "ppt" } },
        { "application/vnd.openxmlformats-officedocument.presentationml.presentation", { "pptx" } },
    };
    return table;
}

template<typename Each>
void for_each_piece(std::vector<std::string> const& accept, Each each)
{
    for (auto const& text : accept) {
        std::string_view rest = text;
        for (;;) {
            auto comma = rest.find(',');
            auto piece = base::trim(rest.substr(0, comma));
            if (!piece.empty())
                each(piece);
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
}

std::vector<webview::FileChooserFile> files_of(std::vector<std::string> const& entries)
{
    std::vector<webview::FileChooserFile> files;
    for (auto const& entry : entries) {
        if (entry.find("://") != std::string::npos)
            files.push_back({ std::nullopt, entry });
        else
            files.push_back({ entry, std::nullopt });
    }
    return files;
}

}

std::vector<std::string> file_chooser_extensions(std::vector<std::string> const& accept)
{
    std::vector<std::string> extensions;
    for_each_piece(accept, [&](std::string_view piece) {
        if (piece.starts_with('.')) {
            piece.remove_prefix(1);
            if (piece.empty())
                return;
        } else if (piece.find('/') != std::string_view::npos) {
            return;
        }
        extensions.push_back(base::to_ascii_lower(piece));
    });
    for_each_piece(accept, [&](std::string_view piece) {
        auto lowered = base::to_ascii_lower(piece);
        for (auto const& row : mime_table())
            if (row.type == lowered)
                for (auto extension : row.extensions)
                    extensions.emplace_back(extension);
    });
    std::ranges::sort(extensions);
    extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
    return extensions;
}

void browser_choose_files(platform::FileService& files, webview::FileChooserRequest const& request,
    std::function<void(webview::FileChooserResult)> done)
{
    auto answer = [done = std::move(done)](std::expected<platform::FileDialogResult, platform::PlatformError> result) {
        webview::FileChooserResult out;
        if (result && !result->cancelled && !result->paths.empty()) {
            out.kind = webview::FileChooserResult::Kind::Selected;
            out.files = files_of(result->paths);
        }
        done(std::move(out));
    };
    if (request.allows_directories) {
        files.pick_directory({ .title = "Choose folder", .directory = std::nullopt }, std::move(answer));
        return;
    }
    platform::PickFileRequest pick;
    pick.multiple = request.allows_multiple;
    pick.title = "Choose file";
    if (auto extensions = file_chooser_extensions(request.accept); !extensions.empty())
        pick.filters.push_back({ "Files", std::move(extensions) });
    files.pick_file(std::move(pick), std::move(answer));
}

}
