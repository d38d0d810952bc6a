#pragma once

// The one owner of a GObject reference, released with the holder, so that an object kept past
// the call or signal that handed it over (a menu destroyed once it has closed, a view held across
// a rebuild, a context made for one web view) neither leaks nor outlives its last user; its weak
// twin, for work that runs later and must find out whether the object still exists; the pointer
// a holder keeps to an object it does not own, which the object clears as it goes; and the owner
// of a string GLib hands over for the caller to g_free. A component that uses GLib brings its
// headers; the weak references themselves are taken in one place, src/calls/gobject_watch.cpp.

#include <glib-object.h>

#include <functional>
#include <memory>
#include <utility>

namespace velmora::platform {

namespace weak {
// The weak references GObjectWeak and GObjectWatch take and give back, and nothing else does.
GWeakRef* take(gpointer object);
gpointer get(GWeakRef* ref);
void give_back(GWeakRef* ref);
void watch(gpointer object, GWeakNotify went, gpointer data);
void unwatch(gpointer object, GWeakNotify went, gpointer data);
}

template <typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Takes over a reference the caller owns (a new object's, or one it took).
    static GObjectPtr adopt(T* object)
    {
        GObjectPtr held;
        held.m_object = object;
        return held;
    }
    // Takes a reference of its own.
    static GObjectPtr ref(T* object)
    {
        if (object)
            g_object_ref(object);
        return adopt(object);
    }
    // Takes a new object's floating reference as its own (a widget not yet in a container),
    // or a reference of its own to one that is not floating.
    static GObjectPtr sink(T* object)
    {
        if (object)
            g_object_ref_sink(object);
        return adopt(object);
    }

    GObjectPtr(GObjectPtr const& other)
        : m_object(other.m_object)
    {
        if (m_object)
            g_object_ref(m_object);
    }
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Hands the reference over to the caller, for a C interface that answers a new reference.
    [[nodiscard]] T* release() { return std::exchange(m_object, nullptr); }
    void reset()
    {
        if (auto* object = std::exchange(m_object, nullptr))
            g_object_unref(object);
    }

private:
    T* m_object = nullptr;
};

template <typename T>
class GObjectWeak {
public:
    GObjectWeak() = default;
    explicit GObjectWeak(T* object)
        : m_ref(weak::take(object))
    {
    }

    // A reference of its own to the object; none once the object is gone.
    GObjectPtr<T> lock() const
    {
        return m_ref ? GObjectPtr<T>::adopt(static_cast<T*>(weak::get(m_ref.get()))) : GObjectPtr<T>();
    }

private:
    struct Clear {
        void operator()(GWeakRef* ref) const { weak::give_back(ref); }
    };
    // On the heap: the object keeps the weak reference's address until it is cleared.
    std::unique_ptr<GWeakRef, Clear> m_ref;
};

// A pointer to a GObject that the object sets to null as it is disposed (a weak reference);
// the holder's end takes it off the object. Reads as the plain pointer it replaces. Given `gone`,
// the watch also runs it once as the object goes, after the pointer is cleared: for a holder
// that keeps something else about the object (an entry of a list), which `gone` may destroy
// together with the watch itself. Neither copied nor moved: the object keeps the watch's address.
// Every weak reference of the tree goes through here, so none is left on an object its holder
// outlived.
template <typename T>
class GObjectWatch {
public:
    using Gone = std::move_only_function<void()>;

    GObjectWatch() = default;
    explicit GObjectWatch(T* object, Gone gone = {}) { watch(object, std::move(gone)); }
    GObjectWatch(GObjectWatch const&) = delete;
    GObjectWatch& operator=(GObjectWatch const&) = delete;
    ~GObjectWatch() { reset(); }

    GObjectWatch& operator=(T* object)
    {
        reset(object);
        return *this;
    }
    T* get() const { return m_object; }
    operator T*() const { return m_object; }
    void reset(T* object = nullptr, Gone gone = {})
    {
        if (m_object)
            weak::unwatch(m_object, &GObjectWatch::went, this);
        m_object = nullptr;
        m_gone = nullptr;
        watch(object, std::move(gone));
    }

private:
    void watch(T* object, Gone gone)
    {
        m_object = object;
        if (!m_object)
            return;
        m_gone = std::move(gone);
        weak::watch(m_object, &GObjectWatch::went, this);
    }
    static void went(gpointer data, GObject*)
    {
        auto* self = static_cast<GObjectWatch*>(data);
        self->m_object = nullptr;
        // Taken out first: `gone` may end the watch that holds it.
        if (auto gone = std::exchange(self->m_gone, nullptr))
            gone();
    }

    T* m_object = nullptr;
    Gone m_gone;
};

// A string GLib hands over to be freed with g_free (a URI, a path, a value's text).
struct GFree {
    void operator()(gpointer text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// The text of an owned string; empty for none.
inline char const* text_of(GCharPtr const& text) { return text ? text.get() : ""; }

}
