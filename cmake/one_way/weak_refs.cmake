# A pointer to a GObject that clears itself as the object goes is a GObjectWatch (GTK's
# gtk_widget_destroyed on a "destroy" signal is one more hand spelling): written by hand,
# each place wrote its own removal, and one forgotten (on a reassignment, on an early return)
# leaves GLib writing into a holder that is gone.
set(FORM_NAME "weak reference")
set(FORM_PATTERNS "(g_object_weak_ref|g_object_weak_unref|g_object_add_weak_pointer|g_object_remove_weak_pointer|g_set_weak_pointer|g_clear_weak_pointer|g_weak_ref_init|g_weak_ref_set|gtk_widget_destroyed)")
set(FORM_USE "GObjectWatch (or GObjectWeak for a reference other threads take) of <velmora/platform/gobject_ptr.h>")
set(FORM_ALLOWED
    "core/velmora-platform/include/velmora/platform/gobject_ptr.h" "GObjectWatch and GObjectWeak themselves")
