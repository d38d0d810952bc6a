// UTF-8 checked and repaired by GLib rather than by base.
#include <glib.h>

#include <string>

std::string repaired(std::string const& text)
{
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

using Check = gboolean (*)(gchar const*, gsize, gchar const**);
extern Check const checker;
Check const checker = &g_utf8_validate_len;

bool valid(std::string const& text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }
