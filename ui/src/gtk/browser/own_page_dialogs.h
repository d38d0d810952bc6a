#pragma once

// The browser's own dialog for the questions its own pages ask with alert() and confirm() (the
// history page's "Clear all browsing history?"): a modal window over the tab's window whose
// default and focused button is the safe answer, that Escape closes unanswered and that Tab
// never leaves. Main thread only.

#include <gtk/gtk.h>

namespace velmora::ui::gtk {

inline constexpr char const* OWN_PAGE_DIALOG_NAME = "velmora-own-page-dialog";
inline constexpr char const* OWN_PAGE_DIALOG_CANCEL = "velmora-own-page-dialog-cancel";
inline constexpr char const* OWN_PAGE_DIALOG_CONFIRM = "velmora-own-page-dialog-confirm";

// Has the web view layer ask through this dialog; once, at start-up.
void install_own_page_dialogs();

}
