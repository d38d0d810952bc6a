/*
 * Wraps GLib's weak references and weak notifications; what take returns must end in give_back.
 */
#include <velmora/platform/gobject_ptr.h>

namespace velmora::platform::weak {

GWeakRef* take(gpointer object)
{
    auto* ref = new GWeakRef;
    g_weak_ref_init(ref, object);
    return ref;
}

// A live object comes back with a strong reference the caller must release, a finalized one as
// null.
gpointer get(GWeakRef* ref) { return g_weak_ref_get(ref); }

void give_back(GWeakRef* ref)
{
    g_weak_ref_clear(ref);
    delete ref;
}

void watch(gpointer object, GWeakNotify went, gpointer data) { g_object_weak_ref(G_OBJECT(object), went, data); }

void unwatch(gpointer object, GWeakNotify went, gpointer data) { g_object_weak_unref(G_OBJECT(object), went, data); }

}
