/*
 * Checks who holds a reference to a GObject at each step, using real objects and their real
 * counts. A weak pointer registered beside the owner under test tells when the object goes,
 * without a reference that would change the count. The tests start from the one reference
 * g_object_new gives and follow it through owners, weak pointers and watches until the object is
 * gone. The last one checks the owner of a GLib string.
 */
#include <velmora/platform/gobject_ptr.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>

using namespace velmora::platform;

namespace {

// Whether the object is still alive, as its weak pointer tells.
struct Watched {
    GObject* object;
    // GObject writes null here as the object goes. It holds this field's address, so a Watched
    // must not be copied or moved.
    gpointer alive;

    explicit Watched(GObject* made)
        : object(made)
        , alive(made)
    {
        g_object_add_weak_pointer(object, &alive);
    }
    ~Watched()
    {
        // A living object would later write null into this struct's old memory, so the
        // registration is taken off. Once null, the object is gone and must not be touched.
        if (alive)
            g_object_remove_weak_pointer(object, &alive);
    }
    guint refs() const { return alive ? G_OBJECT(alive)->ref_count : 0; }
};

}

TEST(GObjectOwner, EachWayInHoldsOneReferenceAndTheLastHolderFinalises)
{
    struct Case {
        char const* name;
        bool floating;
        GObjectPtr<GObject> (*take)(GObject*);
        bool caller_keeps; // the caller's own reference stays beside the owner's
    };
    for (auto const& c : {
             Case { "adopt a new object", false, [](GObject* o) { return GObjectPtr<GObject>::adopt(o); }, false },
             Case { "ref one the caller keeps", false, [](GObject* o) { return GObjectPtr<GObject>::ref(o); }, true },
             Case { "sink a floating one", true, [](GObject* o) { return GObjectPtr<GObject>::sink(o); }, false },
             Case { "sink one not floating", false, [](GObject* o) { return GObjectPtr<GObject>::sink(o); }, true },
         }) {
        SCOPED_TRACE(c.name);
        auto* object = G_OBJECT(g_object_new(c.floating ? G_TYPE_INITIALLY_UNOWNED : G_TYPE_OBJECT, nullptr));
        Watched watched(object);
        bool const caller_keeps = c.caller_keeps;
        {
            auto held = c.take(object);
            EXPECT_FALSE(g_object_is_floating(object));
            // Sinking a floating reference makes it the owner's, so the count stays 1. Sinking one
            // that is not floating adds a reference, as ref does: 1 + 1 = 2.
            EXPECT_EQ(watched.refs(), caller_keeps ? 2u : 1u);
            auto copy = held;
            EXPECT_EQ(watched.refs(), caller_keeps ? 3u : 2u);
            auto moved = std::move(copy);
            EXPECT_FALSE(copy);
            EXPECT_EQ(watched.refs(), caller_keeps ? 3u : 2u);
        }
        if (caller_keeps) {
            // The owners ended with the block, which leaves the caller's reference to drop by
            // hand.
            EXPECT_EQ(watched.refs(), 1u);
            g_object_unref(object);
        }
        EXPECT_EQ(watched.alive, nullptr);
    }
}

TEST(GObjectOwner, AReleasedReferenceIsTheCallersAndAWeakOneFindsTheObjectGone)
{
    auto* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    Watched watched(object);
    auto held = GObjectPtr<GObject>::adopt(object);
    GObjectWeak<GObject> weak(object);
    EXPECT_EQ(weak.lock().get(), object);
    auto* given = held.release();
    EXPECT_FALSE(held);
    // Neither the weak pointer nor the release changed the count; the owner lock() returned was a
    // temporary.
    EXPECT_EQ(watched.refs(), 1u);
    g_object_unref(given);
    EXPECT_EQ(watched.alive, nullptr);
    EXPECT_FALSE(weak.lock());
}

// A watch clears itself as its object goes and runs what it was given once, which may end the
// watch itself (the holder's entry for the object); one moved on to another object, or ended,
// hears nothing more from the first.
TEST(GObjectOwner, AWatchHearsItsObjectGoOnceAndNothingAfterItLetGo)
{
    std::map<GObject*, std::unique_ptr<GObjectWatch<GObject>>> entries;
    int gone = 0;
    auto* listed = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    entries[listed] = std::make_unique<GObjectWatch<GObject>>(listed, [&, listed] {
        // Counted before the erase, which destroys the watch that holds this job.
        ++gone;
        entries.erase(listed);
    });
    EXPECT_EQ(entries[listed]->get(), listed);
    g_object_unref(listed);
    EXPECT_EQ(gone, 1);
    EXPECT_TRUE(entries.empty());

    auto* first = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    auto* second = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    int heard = 0;
    {
        GObjectWatch<GObject> watch(first, [&] { ++heard; });
        // Moving on drops the job as well: heard is still 0 after second goes.
        watch = second;
        g_object_unref(first);
        EXPECT_EQ(watch.get(), second);
        EXPECT_EQ(heard, 0);
        g_object_unref(second);
        EXPECT_EQ(watch.get(), nullptr);
        auto* third = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
        watch.reset(third, [&] { ++heard; });
        watch.reset();
        g_object_unref(third);
        EXPECT_EQ(heard, 0);
        auto* kept = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
        watch = kept;
        first = kept; // outlives the watch, which takes itself off as it ends
    }
    Watched watched(first);
    g_object_unref(first);
    EXPECT_EQ(watched.alive, nullptr);
}

TEST(GObjectOwner, AStringGLibHandsOverIsFreedWithItsOwner)
{
    GCharPtr text(g_strdup_printf("%s-%d", "velmora", 7));
    EXPECT_STREQ(text.get(), "velmora-7");
    GCharPtr none;
    EXPECT_FALSE(none);
}
