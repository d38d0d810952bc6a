#pragma once

// An address field that names the page its tab shows. The page's address is written into it
// whenever it changes, also while the field has the keyboard: only text the person typed since
// they came into the field stays, and only while they are there. Leaving the field, by the
// pointer or the keyboard, shows the page's address again, so no page can keep the field naming
// a page it left by moving while the person only looked at the field; Escape ends an edit and
// shows it at once. Main thread only.

#include <gtk/gtk.h>

#include <string>

namespace velmora::ui::gtk {

// Makes `entry` such a field; what it keeps lives and ends with the entry.
void hold_page_address(GtkWidget* entry);
// The page's address: shown unless the person is typing in the field.
void show_page_address(GtkWidget* entry, std::string const& address);
// Another tab's page: shown over what the person typed, which was for the tab they left.
void replace_page_address(GtkWidget* entry, std::string const& address);

}
