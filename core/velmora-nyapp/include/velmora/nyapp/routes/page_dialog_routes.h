#pragma once

// The routes of the `ui` namespace, through which a page's own runtime shows what the app's
// logic asked of the page: the toast ("ui.showToast", "ui.hideToast"), the modal dialog
// ("ui.showModal", answering {"confirm": bool}) and the action sheet ("ui.showActionSheet",
// answering {"tapIndex": position or -1}). The user interface draws them over the app's
// window. Mini-app sessions only.

#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/package/error.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::platform {
struct ToastOptions;
struct ModalOptions;
struct ActionSheetOptions;
}

namespace velmora::nyapp {

class NyApp;

// The toast a page asks for, from {title, icon, image, duration (ms, null for the default),
// mask, position}: icon "success", "error", "loading", anything else none; position "top",
// "bottom", anything else center; a duration that is null or absent is 1.5 s.
std::expected<platform::ToastOptions, NyAppError> toast_options_from_json(std::optional<std::string> const& input);

// The file a toast's picture names, looked at (not read) as the toast's route will read it: a
// regular file of the app's own (its package or its ny:// folders) of at most
// MAX_TOAST_IMAGE_BYTES. A picture that is not one is refused in words that say why: not
// found, or not a regular file, or too large. The file's status is asked of the file system,
// which can wait: never on the main thread.
std::expected<std::filesystem::path, NyAppError> toast_image_file(NyApp const& app, std::string_view named);

// The dialog a page asks for, from {title, content, showCancel, cancelText, cancelColor,
// confirmText, confirmColor}, every key optional (null counts as absent): showCancel true, the
// texts empty (the user interface's own button words), no colours.
std::expected<platform::ModalOptions, NyAppError> modal_options_from_json(std::optional<std::string> const& input);
// The sheet a page asks for, from {itemList: [label], cancelText, itemColor}; an empty list is
// refused.
std::expected<platform::ActionSheetOptions, NyAppError> action_sheet_options_from_json(
    std::optional<std::string> const& input);

std::expected<void, std::string> register_page_dialog_routes(HostRouteRegistry& registry);

}
