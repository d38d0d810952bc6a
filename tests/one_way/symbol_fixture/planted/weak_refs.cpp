// Weak references taken by hand.
#include <glib-object.h>

void cleared_by_glib(GObject* object, gpointer* holder) { g_object_weak_ref(object, reinterpret_cast<GWeakNotify>(reinterpret_cast<void (*)()>(g_nullify_pointer)), holder); }

void pointer_kept(GObject* object, GObject** holder)
{
    *holder = object;
    // GLib writes null through holder when the object goes away, so holder must stay at its
    // address until then or be unregistered first.
    g_object_add_weak_pointer(object, reinterpret_cast<gpointer*>(holder));
}

void reference_kept(GWeakRef* ref, GObject* object) { g_weak_ref_init(ref, object); }
