/*
 * Covers how a page is found by path or by webtag, and how the manager tears down, rebuilds,
 * disposes of and finally releases pages. PagesBed ensures an app without opening it and registers
 * fake pages directly. Tests write the page stack by hand, because it decides both which page a
 * path finds and whether a reset timer acts. Timers run when the clock is advanced, and a rebuild
 * also needs an answer from the page service.
 */
#include "manager/manager_doubles.h"

#include <gtest/gtest.h>

namespace velmora::nyapp::nyapp_pages_test {
namespace {

using namespace std::chrono_literals;
using testing::FakePage;
using testing::ManagerBed;

constexpr auto HOME = "pages/home/index.html";

struct PagesBed {
    PagesBed()
    {
        id = bed.package("app.pages");
        app = bed.manager->ensure_nyapp(id, std::nullopt).value();
    }
    std::shared_ptr<FakePage> add(std::string const& instance, std::string const& path = HOME, bool isolated = false)
    {
        auto page = FakePage::make(bed.log, *app, path, instance, isolated);
        NyApps::register_page(*app, page);
        return page;
    }
    // Replaces the whole stack with the given instance ids, under the state guard and then the
    // stack's own mutex. It registers no page; ids refer to pages made with add.
    void stack(std::deque<std::string> ids)
    {
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_stack.mutex);
        guard.state.page_stack.value = std::move(ids);
    }
    ManagerBed bed;
    std::string id;
    std::shared_ptr<NyApp> app;
};

TEST(NyAppPages, APathFindsTheStackedPageThenThePinnedOneThenTheMostRecentlyActive)
{
    PagesBed p;
    auto const t0 = PageInstance::TimePoint {} + 1s;
    auto stacked = p.add("a");
    auto older = p.add("b");
    auto newer = p.add("c");
    auto isolated = p.add("d", HOME, true);
    auto other = p.add("e", "pages/list/index.tsx");
    // Among the pages on HOME the isolated one is the most recently active, at t0 + 5 s, then "c"
    // at t0 + 1 s, then "b" at t0. A lookup by time alone would therefore pick the isolated page.
    older->mark_active(t0);
    newer->mark_active(t0 + 1s);
    isolated->mark_active(t0 + 5s);
    // "e" has another path, so "a" is the one stacked page on HOME. It wins although it was not
    // marked active here.
    p.stack({ "e", "a" });

    EXPECT_EQ(NyApps::get_page(*p.app, HOME), stacked);
    EXPECT_EQ(NyApps::most_recent_off_stack_page(*p.app, HOME), newer);

    // With "a" off the stack the lookup falls back to activity, and "c" is the latest page that is
    // not isolated.
    p.stack({ "e" });
    EXPECT_EQ(NyApps::get_page(*p.app, HOME), newer) << "the isolated page is never the fallback";
    // A pin outranks activity: "b" is found although "c" was active a second later.
    NyApps::pin_page_path(*p.app, *older);
    EXPECT_EQ(NyApps::get_page(*p.app, HOME), older);
    EXPECT_EQ(NyApps::pinned_page(*p.app, HOME), older);

    // A pin naming an instance that is gone is skipped.
    {
        auto guard = p.app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        guard.state.page_instances.value.erase("b");
    }
    EXPECT_EQ(NyApps::pinned_page(*p.app, HOME), nullptr);
    EXPECT_EQ(NyApps::get_page(*p.app, HOME), newer);
    EXPECT_EQ(NyApps::get_page(*p.app, "pages/home/index.html?x=1"), nullptr) << "paths compare exactly";
    EXPECT_EQ(NyApps::get_page(*p.app, "pages/list/index.tsx"), other);
    EXPECT_EQ(NyApps::initial_route(*p.app), HOME);
}

TEST(NyAppPages, AWebtagFindsOnlyTheInstanceThatCarriesExactlyThatTag)
{
    PagesBed p;
    auto page = p.add("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    // A webtag reads app id, colon, path, then instance id and session id, each after a #. Every
    // tag below departs from that form in one place, and one wrong piece is enough to find
    // nothing.
    auto const session = std::to_string(p.app->session().id());
    EXPECT_EQ(NyApps::get_page_by_webtag(*p.app, page->webtag()), page);
    for (std::string const& tag : {
             p.id + ":" + HOME + "#" + page->instance_id() + "#999999", // another session
             "other.app:" + std::string(HOME) + "#" + page->instance_id() + "#" + session,
             std::string(HOME) + "#" + page->instance_id() + "#" + session, // no colon
             p.id + ":" + HOME + "#" + session,                             // headless: two pieces
             p.id + ":" + HOME + "##" + session,                            // empty instance piece
         }) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(NyApps::get_page_by_webtag(*p.app, tag), nullptr);
    }
}

TEST(NyAppPages, ALeftPageIsTornDownAfterHalfASecondAndRebuiltOnEntry)
{
    PagesBed p;
    auto page = p.add("left");
    p.bed.manager->schedule_page_reset(p.app, page);
    // Scheduling again starts the half second anew and replaces the earlier timer, so one teardown
    // follows, not two.
    p.bed.manager->schedule_page_reset(p.app, page); // the first timer ends
    p.bed.clock->advance(499ms);
    EXPECT_TRUE(page->calls().empty());
    p.bed.clock->advance(1ms);
    // Bridge work is cancelled and the page is reset before the other document is loaded in its
    // place.
    EXPECT_EQ(page->calls(), (std::vector<std::string> { "cancel_bridge_work Page unloaded", "reset_for_service_restart",
                                 "load_document 124" }));
    EXPECT_EQ(p.bed.log.count("terminate_page_svc " + p.id + " " + HOME + " left"), 1u);
    // Taken records that the teardown has already run, so the next entry has only the rebuild left
    // to do. A scheduled reset whose teardown has not run is Pending.
    EXPECT_EQ(page->reset_mark(), PageResetMark::Taken);
    EXPECT_TRUE(page->document_is_departing());
    EXPECT_EQ(NyApps::get_page_by_instance_id_str(*p.app, "left"), page) << "the page stays registered";
    EXPECT_EQ(p.bed.clock->pending(), 0u);

    // The entry clears the mark and asks for a new page service at once. The outcome is a one-shot
    // that stays Pending until the service has answered and the clock has moved.
    auto rebuild = p.bed.manager->flush_page_reset_awaited(p.app, page);
    ASSERT_TRUE(rebuild.rebuilt);
    EXPECT_EQ(page->reset_mark(), PageResetMark::None);
    EXPECT_EQ(p.bed.log.count("create_page_svc " + p.id + " " + HOME + " left"), 1u);
    EXPECT_EQ(rebuild.outcome->status(), base::OneShotStatus::Pending);
    EXPECT_EQ(p.bed.workers->answer_pages(), 1u);
    p.bed.clock->advance();
    ASSERT_EQ(rebuild.outcome->status(), base::OneShotStatus::Ready);
    EXPECT_TRUE(*rebuild.outcome->take());
    EXPECT_EQ(page->calls().back(), "load_html");

    // Entered again with nothing pending: nothing to do.
    EXPECT_FALSE(p.bed.manager->flush_page_reset_awaited(p.app, page).rebuilt);
}

TEST(NyAppPages, APageEnteredAgainBeforeItsTimerIsTornDownAndRebuiltByTheEntry)
{
    PagesBed p;
    auto page = p.add("back");
    p.bed.manager->schedule_page_reset(p.app, page);
    // The page is on the stack again before its 500 ms are over. The timer then does nothing but
    // leaves the mark at Pending, which hands the teardown to the entry.
    p.stack({ "back" });
    p.bed.clock->advance(500ms);
    EXPECT_TRUE(page->calls().empty()) << "back on the stack: the timer leaves it";
    EXPECT_EQ(page->reset_mark(), PageResetMark::Pending);

    // With the mark still Pending, the entry does both parts: it terminates the old page service,
    // then starts the rebuild.
    auto rebuild = p.bed.manager->flush_page_reset_awaited(p.app, page);
    ASSERT_TRUE(rebuild.rebuilt);
    EXPECT_EQ(p.bed.log.count("terminate_page_svc " + p.id + " " + HOME + " back"), 1u);
    // The page service fails to come back: the waiter hears why, no reload happens.
    p.bed.workers->answer_pages(std::unexpected(std::string("script threw")));
    p.bed.clock->advance();
    ASSERT_EQ(rebuild.outcome->status(), base::OneShotStatus::Ready);
    EXPECT_EQ(rebuild.outcome->take()->error(), "script threw");
    auto const calls = page->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "load_html"), 0);
}

TEST(NyAppPages, IdleInstancesAreDisposedAfterTheirDelayUnlessRearmedOrCancelled)
{
    PagesBed p;
    auto const disposed = "dispose_page_instance " + p.id + " idle";
    ASSERT_TRUE(p.bed.manager->schedule_page_instance_dispose_timer(p.app, "idle", 10s));
    p.bed.clock->advance(5s);
    // Arming the same instance again replaces its timer. The disposal moves from 10 s to 5 + 10 =
    // 15 s, so nothing happens at 14 s and one call is logged at 15 s.
    ASSERT_TRUE(p.bed.manager->schedule_page_instance_dispose_timer(p.app, "idle", 10s));
    p.bed.clock->advance(9s);
    EXPECT_EQ(p.bed.log.count(disposed), 0u);
    p.bed.clock->advance(1s);
    EXPECT_EQ(p.bed.log.count(disposed), 1u);

    ASSERT_TRUE(p.bed.manager->schedule_page_instance_dispose_timer(p.app, "kept", 10s));
    NyApps::cancel_page_instance_dispose_timer(*p.app, "kept");
    p.bed.clock->advance(1h);
    EXPECT_EQ(p.bed.log.count("dispose_page_instance " + p.id + " kept"), 0u);

    // A zero delay disposes at once, within the call itself, and leaves no timer behind.
    ASSERT_TRUE(p.bed.manager->schedule_page_instance_dispose_timer(p.app, "now", 0s));
    EXPECT_EQ(p.bed.log.count("dispose_page_instance " + p.id + " now"), 1u);
    EXPECT_EQ(p.bed.clock->pending(), 0u);
}

TEST(NyAppPages, TheHeadlessPageServiceIsCreatedOnceAndPinned)
{
    PagesBed p;
    auto first = p.bed.manager->ensure_headless_page_service(p.app, "pages/list/index.tsx");
    ASSERT_TRUE(first) << first.error().to_string();
    // The second request finds the page of the first and returns it, so the page is built once.
    auto again = p.bed.manager->ensure_headless_page_service(p.app, "pages/list/index.tsx");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(p.bed.log.count("build_headless_page " + p.id + " pages/list/index.tsx"), 1u);
    EXPECT_EQ(NyApps::pinned_page(*p.app, "pages/list/index.tsx"), *first);
    EXPECT_EQ(NyApps::get_page_by_webtag(*p.app, (*first)->webtag()), nullptr) << "a headless tag is never found";
    EXPECT_TRUE(NyApps::page_stack(*p.app).empty());
    // The lost answer comes after the page was handed out, so the failure is told to the page and
    // not to the caller.
    p.bed.workers->answer_pages({}, true);
    p.bed.clock->advance();
    auto page = std::static_pointer_cast<FakePage>(*first);
    EXPECT_EQ(page->calls(), std::vector<std::string> { "setup failed channel closed" });

    // Here the worker refuses straight away. The caller gets the error, yet the page stays
    // registered and is told of the failure too, with the error kind in front of the text.
    p.bed.workers->fail_page_svc = true;
    auto refused = p.bed.manager->ensure_headless_page_service(p.app, "pages/more/index.html");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "worker queue closed");
    auto built = std::static_pointer_cast<FakePage>(NyApps::get_page(*p.app, "pages/more/index.html"));
    ASSERT_TRUE(built);
    EXPECT_EQ(built->calls(), std::vector<std::string> { "setup failed Runtime error: worker queue closed" });
}

TEST(NyAppPages, TheManagerLetsTheHeadlessPagesThatHoldTheirAppGoWithIt)
{
    // Weak pointers outlive the bed and show whether the objects were freed when it was destroyed.
    std::weak_ptr<NyApp> app;
    std::weak_ptr<PageInstance> headless;
    {
        PagesBed p;
        auto built = p.bed.manager->ensure_headless_page_service(p.app, "pages/list/index.tsx");
        ASSERT_TRUE(built) << built.error().to_string();
        // Closes a cycle: the app keeps the page registered and the page holds the app. Unless the
        // manager lets the page go, neither count reaches zero.
        std::static_pointer_cast<FakePage>(*built)->holds = p.app;
        headless = *built;
        app = p.app;
    }
    EXPECT_TRUE(headless.expired());
    EXPECT_TRUE(app.expired()) << "no view disposes a headless page: the manager releases it";
}

// A browser tab's internal page is bound to the tab's web view, which may still be open when the
// process ends: the manager lets it go too, or it and its app keep each other alive.
TEST(NyAppPages, TheManagerLetsThePagesInAnOpenViewThatHoldTheirAppGoWithIt)
{
    std::weak_ptr<NyApp> app;
    std::weak_ptr<PageInstance> bound;
    {
        PagesBed p;
        auto built = p.bed.manager->ensure_headless_page_service(p.app, "pages/list/index.tsx");
        ASSERT_TRUE(built) << built.error().to_string();
        auto page = std::static_pointer_cast<FakePage>(*built);
        page->holds = p.app;
        // Marks the page as bound to a web view, the one difference from the test before. The
        // release must not skip such a page.
        page->webview = true;
        bound = *built;
        app = p.app;
    }
    EXPECT_TRUE(bound.expired());
    EXPECT_TRUE(app.expired());
}

}
}
