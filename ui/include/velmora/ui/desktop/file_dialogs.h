#pragma once

// The file choosers, the code scanner and the media picker the core's requests open.

#include <velmora/platform/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::platform {
class FileService;
class CodeScanner;
class UiCallbacks;
struct FileFilter;
}

namespace velmora::ui {

// The file filters a chooser shows: filters without extensions are left out, a filter without
// a name is called "Files", and each extension matches in any letter case ("png" gives
// "*.[pP][nN][gG]").
struct ChooserFilter {
    std::string name;
    std::vector<std::string> patterns;
    bool operator==(ChooserFilter const&) const = default;
};
std::vector<ChooserFilter> chooser_filters(std::vector<platform::FileFilter> const& filters);

struct FileDialogChoice {
    // Draws the desktop's own chooser (through the file chooser portal where there is one);
    // false draws GTK's dialog in this process, which tests can answer.
    bool native = true;
};

// The dialogs the application's own requests draw: the desktop's (the default), or GTK's in
// this process, which a test driving the program through its steps can answer. Any thread.
void set_app_file_dialog_choice(FileDialogChoice choice);
FileDialogChoice app_file_dialog_choice();

// Files and file dialogs on GTK: pickers shown on the main thread (answered on a blocking
// worker), and the hand-overs to the user interface's preview, open and reveal, run on a
// blocking worker.
std::shared_ptr<platform::FileService> make_gtk_file_service(
    std::shared_ptr<platform::UiCallbacks> ui, FileDialogChoice choice = {});

// Decodes a code in an image file on a blocking worker (no picker in front), or in an image
// the person picks first (scan_code_desktop).
std::shared_ptr<platform::CodeScanner> make_code_scanner(FileDialogChoice choice = {});

// The desktop's code scanning: an image picked by the user ("Select image to scan", one file
// of the "Images" filter), then decoded on a blocking worker. Answers none when the picker was
// dismissed, else the code's text and format name, or "Failed to scan image: ..." / "No code
// matching requested scan types found in image". The image is decoded in the share of picture
// decoding of `appid`, the mini-app that asks (none: the host).
using ScanOutcome = std::expected<std::optional<std::pair<std::string, std::string>>, platform::PlatformError>;
void scan_code_desktop(std::vector<std::string> kinds, std::string appid, std::move_only_function<void(ScanOutcome)> done,
    FileDialogChoice choice = {});
// The scan reply the script API expects ({"scanResult","scanType"}); a dismissed picker is the
// business code 2000 (the user canceled).
void scan_code_reply(std::vector<std::string> kinds,
    std::move_only_function<void(std::expected<std::string, platform::PlatformError>)> done, FileDialogChoice choice = {});

// The media chooser of the script API's media picking: image files ("image"), movies
// ("video") or both (any other mode, compared without case), at most `limit` of them (0 counts
// as 1). `send` is called exactly twice: the answer (success with the JSON array of
// {"uri": path, "fileType", "isOriginal": true}, or failure "2000" when dismissed and "1000"
// when nothing usable was chosen), then success with {"done":true}.
using MediaAnswer = std::function<void(bool ok, std::string const& text)>;
void choose_media(std::string mode, std::uint32_t limit, MediaAnswer send, FileDialogChoice choice = {});

// The kind of a chosen file for a mode: the mode itself for "image" and "video"; otherwise by
// the file type its lower-cased extension names ("image" for images, "video" for movies and
// other audio-visual files), none for anything else.
using MediaTypeOf = std::function<std::optional<std::string>(std::string const& lower_case_extension)>;
std::optional<std::string> detect_media_type(std::string const& path, std::string const& mode, MediaTypeOf const& type_of);
// The two answers for a confirmed chooser (the chosen paths in order, already cut to the
// limit), or for a dismissed one when `confirmed` is false.
std::vector<std::pair<bool, std::string>> media_answers(
    bool confirmed, std::vector<std::string> const& chosen, std::string const& mode, MediaTypeOf const& type_of);

}
