#pragma once

// The modal dialogs and action sheets a mini-app's page asks for, as GTK dialogs owned by the
// window that shows the app. Main thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>

namespace velmora::platform {
struct ModalOptions;
struct ActionSheetOptions;
}

namespace velmora::ui::nyapp::gtk {

// How long a dialog waits for the user: the page stops waiting for the answer then, so the
// dialog closes rather than answer no one.
inline constexpr unsigned DIALOG_LIMIT_SECONDS = 15;

// Shows the dialog over `parent` (none: on its own); `answered` is called once, with whether
// the user confirmed. Closing the dialog any other way is not a confirmation.
void show_modal_dialog(GtkWindow* parent, platform::ModalOptions const& options, std::function<void(bool)> answered);
// Shows the sheet over `parent`; `answered` is called once, with the position of the entry
// chosen, or -1 for the cancel button and any other way of closing it.
void show_action_sheet(
    GtkWindow* parent, platform::ActionSheetOptions const& options, std::function<void(std::int64_t)> answered);

}
