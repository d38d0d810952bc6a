// UTF-8 decoded and counted by GLib rather than by base.
#include <glib.h>

#include <cstddef>
#include <string>

std::size_t characters(std::string const& text) { return static_cast<std::size_t>(g_utf8_strlen(text.c_str(), -1)); }

// A decoder kept aside, which stops at the first bad byte.
using Decode = gunichar (*)(gchar const*, gssize);
extern Decode const decoder;
Decode const decoder = &g_utf8_get_char_validated;
