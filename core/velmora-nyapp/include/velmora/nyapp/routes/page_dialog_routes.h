#pragma once

// The routes of the `ui` namespace, through which a page's own runtime shows what the app's
// logic asked of the page: the toast ("ui.showToast", "ui.hideToast"), the modal dialog
// ("ui.showModal", answering {"confirm": bool}) and the action sheet ("ui.showActionSheet",
// answering {"tapIndex": position or -1}). The user interface draws them over the app's
// window. Mini-app sessions only.

#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/package/error.h>

#include <expected>
#include <string>

namespace velmora::platform {
struct ToastOptions;
struct ModalOptions;
struct ActionSheetOptions;
}

namespace velmora::nyapp {

// The toast a page asks for, from {title, icon, image, duration (ms, null for the default),
// mask, position}: icon "success", "error", "loading", anything else none; position "top",
// "bottom", anything else center; a duration that is null or absent is 1.5 s.
std::expected<platform::ToastOptions, NyAppError> toast_options_from_json(std::optional<std::string> const& input);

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
