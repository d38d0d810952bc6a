#pragma once

// The platform's file dialogs and file hand-offs (pick files or a directory, reveal a file in
// the file manager, preview it in place or open it with its default application) and the
// scanning of a code in an image. The user interface installs its implementation (file
// chooser portal, the file manager's D-Bus interface, GIO, a code reader) among the desktop
// services at start-up (desktop_services.h); a process without windows has none.

#include <velmora/platform/error.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct PickFileRequest {
    bool multiple = false;
    std::vector<FileFilter> filters;
    std::optional<std::string> title;
    std::optional<std::string> directory;
};

struct PickDirectoryRequest {
    std::optional<std::string> title;
    std::optional<std::string> directory;
};

// The paths picked, or cancelled.
struct FileDialogResult {
    bool cancelled = false;
    std::vector<std::string> paths;
};

// A file to preview or open; an absent show-menu flag means true.
struct ReviewFileRequest {
    std::string path;
    std::optional<std::string> mime_type;
    std::optional<bool> show_menu;
};

struct ScanCodeResult {
    std::string type;
    std::string text;
};

template<typename T>
using FileDone = std::move_only_function<void(std::expected<T, PlatformError>)>;

// A picker on screen, for a caller that stops waiting for it (its call was cancelled): closing
// takes it down and answers it as cancelled, once. Closing a picker already answered, or
// before it came up, is harmless (one that has not come up yet never does). Any thread.
class FileDialog {
public:
    virtual ~FileDialog() = default;
    virtual void close() = 0;
};

class FileService {
public:
    virtual ~FileService() = default;
    // The picker being shown, for its caller to close; none where there is nothing to close.
    virtual std::shared_ptr<FileDialog> pick_file(PickFileRequest request, FileDone<FileDialogResult> done) = 0;
    virtual std::shared_ptr<FileDialog> pick_directory(PickDirectoryRequest request, FileDone<FileDialogResult> done) = 0;
    virtual void reveal_in_file_manager(std::string path, FileDone<void> done) = 0;
    // Both end in synchronous user-interface calls, which the implementation runs on a
    // blocking worker: "Failed to review file" / "Failed to open file externally".
    virtual void review_file(ReviewFileRequest request, FileDone<void> done) = 0;
    virtual void open_external(ReviewFileRequest request, FileDone<void> done) = 0;
};

class CodeScanner {
public:
    virtual ~CodeScanner() = default;
    virtual void scan_code(std::string image_path, FileDone<ScanCodeResult> done) = 0;
    // The desktop's scan for the script API: the person picks an image, whose code of one of
    // the kinds ("barCode", "qrCode", "datamatrix", "pdf417"; none: any) is read. None when the
    // picker was dismissed. A desktop without a camera ignores `only_from_camera`; a scanner
    // that cannot pick answers "Not supported". The image is decoded in the share of picture
    // decoding of `appid`, the mini-app that asks.
    virtual void scan_picked_image(std::vector<std::string> kinds, bool only_from_camera, std::string appid,
        FileDone<std::optional<ScanCodeResult>> done)
    {
        (void)kinds;
        (void)only_from_camera;
        (void)appid;
        done(std::unexpected(PlatformError::not_supported("code scanning needs a desktop image picker")));
    }
};

}
