/*
 * Host operations are passed straight on to platform objects supplied by the caller, while
 * downloads are steered through a shared control object. The file and media calls keep no state
 * here: arguments taken by value are moved along, and results arrive through the done callback,
 * except for saving an image, which returns its result directly. The download control lives in one
 * process-wide slot, yet pause and cancel take it as a parameter. Both try a live command first
 * and read the stored record if that command is not accepted.
 */
#include <velmora/service/host_calls.h>

#include <velmora/base/threads/set_once.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>
#include <velmora/platform/platform.h>

namespace velmora::service {

namespace file {

void pick_file(platform::FileService& files, platform::PickFileRequest request,
    platform::FileDone<platform::FileDialogResult> done)
{
    files.pick_file(std::move(request), std::move(done));
}

void pick_directory(platform::FileService& files, platform::PickDirectoryRequest request,
    platform::FileDone<platform::FileDialogResult> done)
{
    files.pick_directory(std::move(request), std::move(done));
}

void reveal_in_file_manager(platform::FileService& files, std::string path, platform::FileDone<void> done)
{
    files.reveal_in_file_manager(std::move(path), std::move(done));
}

void review_file(platform::FileService& files, platform::ReviewFileRequest request, platform::FileDone<void> done)
{
    files.review_file(std::move(request), std::move(done));
}

void open_external(platform::FileService& files, platform::ReviewFileRequest request, platform::FileDone<void> done)
{
    files.open_external(std::move(request), std::move(done));
}

}

namespace media {

void pick_media(platform::Platform const& platform, platform::PickMediaRequest const& request,
    platform::FileDone<std::string> done)
{
    platform.pick_media(request, std::move(done));
}

void scan_code(platform::CodeScanner& scanner, std::string image_path, platform::FileDone<platform::ScanCodeResult> done)
{
    scanner.scan_code(std::move(image_path), std::move(done));
}

std::expected<void, platform::PlatformError> save_image_to_photos_album(
    platform::Platform const& platform, std::string const& path)
{
    return platform.save_image_to_photos_album(path);
}

}

namespace downloads {

namespace {

constexpr std::string_view LOG_TARGET = "velmora_transfer";

using transfer::download::ActiveDownloadCommand;
using transfer::download::DownloadError;
using transfer::download::DownloadStatus;

// The slot is a function-local static, so it is built on first use and does not depend on the
// initialization order of other globals.
base::SetOnce<std::shared_ptr<transfer::download::DownloadControl>>& control_slot()
{
    static base::SetOnce<std::shared_ptr<transfer::download::DownloadControl>> slot;
    return slot;
}

}

bool install_download_control(std::shared_ptr<transfer::download::DownloadControl> control)
{
    return control_slot().set(std::move(control));
}

// Returns a null pointer until a control is installed, so callers must test it before passing a
// reference to pause or cancel.
std::shared_ptr<transfer::download::DownloadControl> download_control()
{
    auto const* installed = control_slot().get();
    return installed ? *installed : nullptr;
}

std::expected<void, DownloadError> pause(
    transfer::download::DownloadControl& control, std::filesystem::path const& state_dir, std::string const& task_id)
{
    // The command counts as accepted from here on, so an error from the record calls below does
    // not mean that the pause was refused.
    if (control.send_command(task_id, ActiveDownloadCommand::Pause)) {
        auto record = VELMORA_TRY(control.get_record(state_dir, task_id));
        // A missing record is no error here: there is no progress to save, and the pause still
        // succeeds.
        if (record) {
            VELMORA_TRY_VOID(control.record_managed_download_paused(
                    state_dir, task_id, record->downloaded_bytes, record->total_bytes));
        }
        VELMORA_LOG_INFO(LOG_TARGET, "[Downloads] pause requested for task_id={}", task_id);
        return {};
    }
    auto record = VELMORA_TRY(control.get_record(state_dir, task_id));
    if (!record)
        return std::unexpected(DownloadError::not_found("download not found: " + task_id));
    // No running transfer took the command, so the stored status picks the answer. Paused counts
    // as success, which makes a repeated pause harmless; Downloading means the record still says
    // active although the command was not taken.
    switch (record->status) {
    case DownloadStatus::Paused:
        return {};
    case DownloadStatus::Downloading:
        return std::unexpected(DownloadError::invalid_state("download can no longer be paused"));
    default:
        return std::unexpected(DownloadError::invalid_state("download is not active"));
    }
}

// Unlike pause, this writes no record itself, and without a running transfer it always ends in an
// error, even for a paused download.
std::expected<void, DownloadError> cancel(
    transfer::download::DownloadControl& control, std::filesystem::path const& state_dir, std::string const& task_id)
{
    if (control.send_command(task_id, ActiveDownloadCommand::Cancel)) {
        VELMORA_LOG_INFO(LOG_TARGET, "[Downloads] cancel requested for task_id={}", task_id);
        return {};
    }
    auto record = VELMORA_TRY(control.get_record(state_dir, task_id));
    if (!record)
        return std::unexpected(DownloadError::not_found("download not found: " + task_id));
    if (record->status == DownloadStatus::Downloading)
        return std::unexpected(DownloadError::invalid_state("download can no longer be canceled"));
    return std::unexpected(DownloadError::invalid_state("download is not active"));
}

}

}
