#pragma once

// The browser's own dialog for the questions the pages of its tabs ask with alert(), confirm()
// and prompt() (the history page's "Clear all browsing history?"): a window over the tab's
// window whose default and focused button is the safe answer (a prompt's field has the focus),
// that Escape closes unanswered and that Tab never leaves. The browser's own pages hold the
// window with it; a web page's names its site and holds only the page, and goes with its view.
// Main thread only.

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace velmora::ui::gtk {

inline constexpr char const* OWN_PAGE_DIALOG_NAME = "velmora-own-page-dialog";
inline constexpr char const* OWN_PAGE_DIALOG_CANCEL = "velmora-own-page-dialog-cancel";
inline constexpr char const* OWN_PAGE_DIALOG_CONFIRM = "velmora-own-page-dialog-confirm";
inline constexpr char const* OWN_PAGE_DIALOG_SITE = "velmora-own-page-dialog-site";
inline constexpr char const* OWN_PAGE_DIALOG_MESSAGE = "velmora-own-page-dialog-message";
inline constexpr char const* OWN_PAGE_DIALOG_MESSAGE_SCROLLER = "velmora-own-page-dialog-message-scroller";
inline constexpr char const* OWN_PAGE_DIALOG_ENTRY = "velmora-own-page-dialog-entry";

// A message as the dialog shows it: a run of more than two blank lines is one line saying how
// many there were ("⟨119 blank lines⟩"), so that no padding a page sends pushes the rest away.
std::string fold_blank_lines(std::string_view message);

// Has the web view layer ask through this dialog; once, at start-up.
void install_own_page_dialogs();

}
