#pragma once

// The thin service calls through which script APIs and host routes reach a handful of
// user-facing platform actions (files, media) and the control of managed downloads. The file
// and media calls pass the platform's answer on unchanged; pausing and cancelling prefer
// signalling a live transfer and fall back to the stored record to decide what to answer.

#include <velmora/platform/file_service.h>
#include <velmora/transfer/download_control.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace velmora::platform {
class Platform;
struct PickMediaRequest;
}

namespace velmora::service {

namespace file {
void pick_file(platform::FileService& files, platform::PickFileRequest request,
    platform::FileDone<platform::FileDialogResult> done);
void pick_directory(platform::FileService& files, platform::PickDirectoryRequest request,
    platform::FileDone<platform::FileDialogResult> done);
void reveal_in_file_manager(platform::FileService& files, std::string path, platform::FileDone<void> done);
void review_file(platform::FileService& files, platform::ReviewFileRequest request, platform::FileDone<void> done);
void open_external(platform::FileService& files, platform::ReviewFileRequest request, platform::FileDone<void> done);
}

namespace media {
// The picker's answer text.
void pick_media(platform::Platform const& platform, platform::PickMediaRequest const& request,
    platform::FileDone<std::string> done);
void scan_code(platform::CodeScanner& scanner, std::string image_path, platform::FileDone<platform::ScanCodeResult> done);
std::expected<void, platform::PlatformError> save_image_to_photos_album(
    platform::Platform const& platform, std::string const& path);
}

namespace downloads {
// The process's download control: start-up installs the transfer engine's, and the host's
// download pages pause and cancel through it. The first installation holds; null before it.
bool install_download_control(std::shared_ptr<transfer::download::DownloadControl> control);
std::shared_ptr<transfer::download::DownloadControl> download_control();

// A live transfer is told to pause and its record marked paused; an inactive paused download
// is accepted as it is; otherwise "download not found: {}", "download can no longer be
// paused" or "download is not active".
std::expected<void, transfer::download::DownloadError> pause(
    transfer::download::DownloadControl& control, std::filesystem::path const& state_dir, std::string const& task_id);
// A live transfer is told to cancel (the store is left to it); otherwise "download not found:
// {}", "download can no longer be canceled" or "download is not active".
std::expected<void, transfer::download::DownloadError> cancel(
    transfer::download::DownloadControl& control, std::filesystem::path const& state_dir, std::string const& task_id);
}

}
