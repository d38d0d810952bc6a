// Pictures read from their files on the caller's thread.
#include <gtk/gtk.h>

GdkPixbuf* scaled(char const* path) { return gdk_pixbuf_new_from_file_at_scale(path, 16, 16, TRUE, nullptr); }

GtkWidget* shown(char const* path) { return gtk_image_new_from_file(path); }

// Another library's reader, declared by hand.
extern "C" void* rsvg_handle_new_from_file(char const* path, GError** error);
void* vector(char const* path) { return rsvg_handle_new_from_file(path, nullptr); }

extern "C" GdkPixbuf* (*const kept_reader)(char const*, GError**) = &gdk_pixbuf_new_from_file;
