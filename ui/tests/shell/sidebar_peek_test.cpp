#include <velmora/ui/shell/sidebar_peek.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmora::ui::shell;

namespace {

// Runs queued work when the test says its time has come.
class StepTimer final : public MainLoopTimer {
public:
    struct Work {
        double seconds;
        std::function<void()> work;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Work>> queue;
    std::function<void()> after(double seconds, std::function<void()> work) override
    {
        auto item = std::make_shared<Work>(Work { seconds, std::move(work) });
        queue.push_back(item);
        return [item] { item->cancelled = true; };
    }
    // The waits still pending, by their lengths.
    std::vector<double> pending() const
    {
        std::vector<double> seconds;
        for (auto const& item : queue)
            if (!item->cancelled)
                seconds.push_back(item->seconds);
        return seconds;
    }
    void fire()
    {
        auto due = std::move(queue);
        queue.clear();
        for (auto& item : due)
            if (!item->cancelled)
                item->work();
    }
};

struct Peek {
    std::shared_ptr<StepTimer> timer = std::make_shared<StepTimer>();
    SidebarPeekConditions now { .compact = true };
    std::vector<std::string> asked;
    SidebarPeekTimers timers { timer,
        { .conditions = [this] { return now; },
            .request_peek = [this] { asked.push_back("peek"); },
            .request_dismiss = [this] { asked.push_back("dismiss"); } } };
};

}

TEST(SidebarPeek, RestingOnTheExpandButtonPeeksUnlessSomethingChangedMeanwhile)
{
    struct Case {
        char const* what;
        SidebarPeekConditions at_start;
        // Applied before the wait ends (the pointer leaving included).
        std::function<void(Peek&)> meanwhile;
        std::vector<std::string> asked;
        bool waited;
    };
    Case const cases[] = {
        { "a rest of 0.3 s peeks", { .compact = true }, nullptr, { "peek" }, true },
        { "leaving before cancels", { .compact = true }, [](Peek& p) { p.timers.expand_button_hovered(false); }, {}, true },
        { "a click acts at once", { .compact = true }, [](Peek& p) { p.timers.expand_button_clicked(); }, {}, true },
        { "the panel opened meanwhile", { .compact = true }, [](Peek& p) { p.now.rail_panel_open = true; }, {}, true },
        { "expanded meanwhile", { .compact = true }, [](Peek& p) { p.now.compact = false; }, {}, true },
        { "a held button starts no wait", { .compact = true, .mouse_button_pressed = true }, nullptr, {}, false },
        { "an open panel starts no wait", { .compact = true, .rail_panel_open = true }, nullptr, {}, false },
        { "an expanded sidebar starts no wait", { .compact = false }, nullptr, {}, false },
        { "nor does one that peeks", { .compact = true, .peeking = true }, nullptr, {}, false },
    };
    for (auto const& c : cases) {
        Peek p;
        p.now = c.at_start;
        p.timers.expand_button_hovered(true);
        EXPECT_EQ(p.timer->pending(), c.waited ? std::vector<double> { PEEK_INTENT_SECONDS } : std::vector<double> {}) << c.what;
        if (c.meanwhile)
            c.meanwhile(p);
        p.timer->fire();
        EXPECT_EQ(p.asked, c.asked) << c.what;
    }
}

TEST(SidebarPeek, LeavingThePeekingSidebarEndsItAQuarterSecondLaterUnlessThePointerCameBackOrItIsHeld)
{
    struct Case {
        char const* what;
        std::function<void(Peek&)> meanwhile;
        std::vector<std::string> asked;
    };
    Case const cases[] = {
        { "staying outside ends it", nullptr, { "dismiss" } },
        { "coming back keeps it", [](Peek& p) { p.timers.pointer_entered_sidebar(); }, {} },
        { "inside when the wait ends keeps it", [](Peek& p) { p.now.pointer_inside_sidebar = true; }, {} },
        { "an open menu or an edit keeps it", [](Peek& p) { p.now.held = true; }, {} },
        { "a peek already over", [](Peek& p) { p.now.peeking = false; }, {} },
        { "leaving peek mode drops the wait", [](Peek& p) { p.timers.set_peeking(false); }, {} },
    };
    for (auto const& c : cases) {
        Peek p;
        p.now.peeking = true;
        p.timers.pointer_left_sidebar();
        // Leaving again restarts the one wait.
        p.timers.pointer_left_sidebar();
        EXPECT_EQ(p.timer->pending(), std::vector<double> { PEEK_DISMISS_SECONDS }) << c.what;
        if (c.meanwhile)
            c.meanwhile(p);
        p.timer->fire();
        EXPECT_EQ(p.asked, c.asked) << c.what;
    }
}

TEST(SidebarPeek, TheExpandButtonsHoverLastsUntilThePeekEnds)
{
    Peek p;
    p.timers.expand_button_hovered(true);
    p.timer->fire();
    ASSERT_EQ(p.asked, std::vector<std::string> { "peek" });
    p.now.peeking = true;
    p.timers.set_peeking(true);
    EXPECT_TRUE(p.timers.expand_button_hovered());
    // Leaving the button while peeking cancels nothing, and ending the peek forgets the hover,
    // so a later rest must come onto the button again.
    p.timers.expand_button_hovered(false);
    p.timers.expand_button_hovered(true);
    EXPECT_TRUE(p.timer->pending().empty());
    p.now.peeking = false;
    p.timers.set_peeking(false);
    EXPECT_FALSE(p.timers.expand_button_hovered());
    EXPECT_TRUE(p.timer->pending().empty());
}

// The pointer seen on the button by the button's crossing and again by the window's move is one
// coming onto it; seen there again after the peek ended (a move while it rests there) it asks
// for no peek: only leaving and coming back does.
TEST(SidebarPeek, OnlyComingOntoTheButtonAnewAsksForAPeek)
{
    Peek p;
    p.timers.pointer_seen_on_button(true);
    p.timers.pointer_seen_on_button(true);
    EXPECT_EQ(p.timer->pending(), std::vector<double> { PEEK_INTENT_SECONDS });
    p.timer->fire();
    ASSERT_EQ(p.asked, std::vector<std::string> { "peek" });
    p.now.peeking = true;
    p.timers.set_peeking(true);
    p.now.peeking = false;
    p.timers.set_peeking(false);
    p.timers.pointer_seen_on_button(true);
    EXPECT_TRUE(p.timer->pending().empty()) << "a move while the pointer rests on the button after the peek";
    p.timers.pointer_seen_on_button(false);
    p.timers.pointer_seen_on_button(true);
    EXPECT_EQ(p.timer->pending(), std::vector<double> { PEEK_INTENT_SECONDS });
}

TEST(SidebarPeek, EscapeEndsThePeekAndIsKeptWhileAPressBesideTheSidebarGoesOn)
{
    struct Case {
        PeekEventOutcome outcome, expected;
    };
    Case const cases[] = {
        { peek_key_press(true, true), PeekEventOutcome::dismiss_and_consume },
        { peek_key_press(true, false), PeekEventOutcome::none },
        { peek_key_press(false, true), PeekEventOutcome::none },
        { peek_button_press(true, false), PeekEventOutcome::dismiss },
        { peek_button_press(true, true), PeekEventOutcome::none },
        { peek_button_press(false, false), PeekEventOutcome::none },
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].outcome, cases[i].expected) << i;
}
