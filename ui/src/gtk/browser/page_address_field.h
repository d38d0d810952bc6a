#pragma once

// An address field that names the page its tab shows. The page's address is written into it
// whenever it changes, also while the field has the keyboard: only text the person typed since
// they came into the field stays, and only while they are there. Leaving the field, by the
// pointer or the keyboard, shows the page's address again, so no page can keep the field naming
// a page it left by moving while the person only looked at the field; Escape ends an edit and
// shows it at once. Main thread only.

#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::ui::gtk {

// Makes `entry` such a field; what it keeps lives and ends with the entry.
void hold_page_address(GtkWidget* entry);
// The page's address: shown unless the person is typing in the field.
void show_page_address(GtkWidget* entry, std::string const& address);
// Another tab's page: shown over what the person typed, which was for the tab they left.
void replace_page_address(GtkWidget* entry, std::string const& address);

// Whenever the field is not edited it shows the start of the address, and where the host is
// longer than the field, the end of the host (the part that names the site's owner, and the
// port), giving up its start: a long host filled the field and pushed its end out of sight. The
// field scrolls there whenever it writes the page's address, when the person leaves it and on
// Escape; the person's click into it moves nothing.
// The character where an address's host (with its port) ends; 0 for a text without one.
std::size_t address_host_end(std::string_view address);

// A line naming a page's address where no address field does (a window that holds only the
// page), outside the page, which cannot draw over it: the site (scheme, host and port) and the
// rest, each a label of its own, named `name` + "-site" and `name` + "-rest". Too narrow, the
// site gives up its start and the rest its end, so the end of the host stays in view.
GtkWidget* site_line_new(char const* name);
void show_site_line(GtkWidget* line, std::string const& address);

}
