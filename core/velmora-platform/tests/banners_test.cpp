/*
 * Drives the desktop banner queue from outside and checks which banner is shown next and how
 * accepted banners end. Most tests build a Fixture, whose queue draws through a presenter that
 * records calls and arms time-outs that the test fires by hand. A request goes in through
 * enqueue_show or enqueue_show_from and gives back a pending handle; the test ends the banner by
 * an answer, finish, a time-out or destroying the queue, then reads the handle. Other tests cover
 * the choice of time-out, real threads and background parsing.
 */
#include <velmora/platform/banners.h>

#include <velmora/base/threads/thread.h>
#include <velmora/testing/bounded_child.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

using namespace velmora::platform;
using namespace std::chrono_literals;

namespace {

// One show call as the presenter received it. The fields are copies, as the call passes
// references, and they follow the parameter order because the presenter fills them by position.
struct Shown {
    std::string id, title, body;
    std::vector<DesktopBannerAction> actions;
    std::string background;
    bool dismissible;
    std::string source_name, source_icon;
};

// Answers every show with accept. The mutex covers the writes, as a time-out thread may call in;
// tests read the vectors without it, once the calls that fill them have returned.
class RecordingPresenter final : public BannerPresenter {
public:
    bool desktop_banner_show(std::string const& id, std::string const& title, std::string const& body,
        std::vector<DesktopBannerAction> const& actions, std::string const& background, bool dismissible,
        std::string const& source_name, std::string const& source_icon) override
    {
        std::lock_guard lock(mutex);
        shown.push_back({ id, title, body, actions, background, dismissible, source_name, source_icon });
        calls.push_back("show " + id);
        // A refused call is recorded as well, so shown and calls can hold banners that never
        // became visible.
        return accept;
    }
    void desktop_banner_hide() override
    {
        std::lock_guard lock(mutex);
        calls.push_back("hide");
    }

    std::mutex mutex;
    std::vector<Shown> shown;
    std::vector<std::string> calls;
    bool accept = true;
};

// Time-outs that fire only when the test says so.
struct ManualTimer {
    struct Entry {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
    };
    std::vector<Entry> entries;
    // Gives the queue a timer that only stores what it is asked to run. Entries stay in the order
    // they were armed and are not removed on firing, so a test can fire an old one late. The
    // function points to this object, which has to outlive its use.
    BannerTimer timer()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> fire) { entries.push_back({ delay, std::move(fire) }); };
    }
};

DesktopBannerShow banner(std::string id, std::vector<DesktopBannerAction> actions = {}, std::optional<std::uint64_t> timeout = {})
{
    return { .timeout_ms = timeout, .id = std::move(id), .title = "Title", .body = "Body", .actions = std::move(actions) };
}

DesktopBannerSource app(std::string const& scope) { return { .scope = scope, .name = "App " + scope, .icon_path = "/icon.png" }; }

// Waits up to 2 s for the banner to end. Running out of time becomes an error with its own text,
// so a stuck banner fails a comparison instead of hanging the test.
BannerResult outcome_of(DesktopBannerPending& pending)
{
    auto result = pending.wait_for(2s);
    if (!result)
        return std::unexpected(PlatformError::platform("test: no outcome in time"));
    return *result;
}

bool has_outcome(DesktopBannerPending& pending) { return pending.wait_for(0ms).has_value(); }

// Member order matters: ui and clock are built before banners, which uses both, and banners is
// released first, before the clock its timer points to.
struct Fixture {
    std::shared_ptr<RecordingPresenter> ui = std::make_shared<RecordingPresenter>();
    ManualTimer clock;
    std::shared_ptr<DesktopBanners> banners = DesktopBanners::create(ui, clock.timer());
};

}

TEST(DesktopBanners, ValidationRejectsBadRequestsInOrder)
{
    Fixture f;
    // 64 letters but more than 64 bytes in UTF-8. The last check accepts it as an id, so the limit
    // counts characters and not bytes.
    std::string multibyte_64;
    for (int i = 0; i < 64; ++i)
        multibyte_64 += "é";
    DesktopBannerAction ok_action { "a", "A" };
    struct Case {
        DesktopBannerShow show;
        std::string message;
    };
    auto untitled = banner("x");
    untitled.title.clear();
    // Each row breaks a single rule, so the message tells which check refused it; the three
    // repeated actions are valid by themselves and only too many.
    for (auto const& c : {
             Case { banner(""), "banner id must be 1–64 characters" },
             Case { banner(std::string(65, 'x')), "banner id must be 1–64 characters" },
             Case { untitled, "banner title must not be empty" },
             Case { banner("x", { ok_action, ok_action, ok_action }), "banner accepts at most two actions" },
             Case { banner("x", { { "", "Label" } }), "banner action id and label must not be empty" },
             Case { banner("x", { { "id", "" } }), "banner action id and label must not be empty" },
         }) {
        SCOPED_TRACE(c.message);
        auto pending = f.banners->enqueue_show(c.show);
        ASSERT_FALSE(pending);
        EXPECT_EQ(pending.error(), PlatformError::invalid_parameter(c.message));
    }
    // Has to come before the next line, where a valid banner does reach the presenter.
    EXPECT_TRUE(f.ui->calls.empty());
    EXPECT_TRUE(f.banners->enqueue_show(banner(multibyte_64)));
}

TEST(DesktopBanners, PresentsWithActionsJsonBackgroundAndSource)
{
    Fixture f;
    auto show = banner("b", { { "ok", "OK \"now\"", DesktopBannerActionStyle::Primary }, { "no", "No", DesktopBannerActionStyle::Destructive } });
    // Alpha 128 is 80 in hexadecimal, so this colour is expected as #00ff0080.
    show.background = DesktopBannerBackground::color(0, 255, 0, 128);
    auto pending = f.banners->enqueue_show_from(show, app("s1"));
    ASSERT_TRUE(pending);
    ASSERT_EQ(f.ui->shown.size(), 1u);
    // Not to be used once another banner is shown, since push_back may move the elements; the
    // later checks index the vector again.
    auto const& shown = f.ui->shown[0];
    EXPECT_EQ(shown.actions,
        (std::vector<DesktopBannerAction> { { "ok", "OK \"now\"", DesktopBannerActionStyle::Primary },
            { "no", "No", DesktopBannerActionStyle::Destructive } }));
    EXPECT_EQ(shown.background, "#00ff0080");
    EXPECT_FALSE(shown.dismissible);
    EXPECT_EQ(shown.source_name, "App s1");
    EXPECT_EQ(shown.source_icon, "/icon.png");

    auto plain = banner("c");
    auto second = f.banners->enqueue_show(plain);
    f.banners->on_desktop_banner_outcome("b", false, "ok");
    EXPECT_EQ(outcome_of(*pending), DesktopBannerOutcome::action("b", "ok"));
    ASSERT_EQ(f.ui->shown.size(), 2u);
    EXPECT_TRUE(f.ui->shown[1].actions.empty());
    EXPECT_EQ(f.ui->shown[1].background, "");
    EXPECT_TRUE(f.ui->shown[1].dismissible);
    EXPECT_EQ(f.ui->shown[1].source_name, "");
    EXPECT_EQ(f.ui->calls, (std::vector<std::string> { "show b", "hide", "show c" }));
}

TEST(DesktopBanners, SameIdReplacesVisibleAndQueuedBanners)
{
    Fixture f;
    auto first = f.banners->enqueue_show(banner("x"));
    // x is visible, so replacing it takes a hide and a second show, and the first handle ends as
    // replaced.
    auto replacement = f.banners->enqueue_show(banner("x"));
    EXPECT_EQ(outcome_of(*first), DesktopBannerOutcome::replaced("x"));
    EXPECT_EQ(f.ui->calls, (std::vector<std::string> { "show x", "hide", "show x" }));

    auto queued = f.banners->enqueue_show(banner("q"));
    // q still waits behind x. Only the older q ends; the new one and the visible x stay open.
    auto queued_again = f.banners->enqueue_show(banner("q"));
    EXPECT_EQ(outcome_of(*queued), DesktopBannerOutcome::replaced("q"));
    EXPECT_FALSE(has_outcome(*queued_again));
    EXPECT_FALSE(has_outcome(*replacement));

    f.banners->on_desktop_banner_outcome("x", true, "");
    EXPECT_EQ(outcome_of(*replacement), DesktopBannerOutcome::dismissed("x"));
    EXPECT_EQ(f.ui->calls.back(), "show q");
}

TEST(DesktopBanners, LimitsEachScopeToThreeButSameIdReplacesInsteadOfCounting)
{
    Fixture f;
    std::vector<DesktopBannerPending> held;
    // a is shown while b and c wait, and all three count towards the limit of s1.
    for (auto id : { "a", "b", "c" })
        held.push_back(std::move(*f.banners->enqueue_show_from(banner(id), app("s1"))));

    auto fourth = f.banners->enqueue_show_from(banner("d"), app("s1"));
    ASSERT_FALSE(fourth);
    EXPECT_EQ(fourth.error(), PlatformError::platform("this nyapp already has 3 banners showing or waiting; dismiss one first"));

    // b already has a place, so the count stays at three and the request is accepted although a
    // new id was just refused.
    EXPECT_TRUE(f.banners->enqueue_show_from(banner("b"), app("s1")));
    EXPECT_EQ(outcome_of(held[1]), DesktopBannerOutcome::replaced("b"));
    EXPECT_TRUE(f.banners->enqueue_show_from(banner("d"), app("other")));
    EXPECT_TRUE(f.banners->enqueue_show(banner("host")));
}

TEST(DesktopBanners, HostBannersJumpAheadOfMiniAppBanners)
{
    Fixture f;
    auto visible = f.banners->enqueue_show_from(banner("v"), app("s1"));
    auto m1 = f.banners->enqueue_show_from(banner("m1"), app("s1"));
    auto m2 = f.banners->enqueue_show_from(banner("m2"), app("s2"));
    // Host banners go before m1 and m2 but keep their own order, and the visible v is not
    // interrupted.
    auto h1 = f.banners->enqueue_show(banner("h1"));
    auto h2 = f.banners->enqueue_show(banner("h2"));
    std::vector<std::string> order;
    for (auto id : { "v", "h1", "h2", "m1" }) {
        f.banners->finish(id, DesktopBannerOutcome::dismissed(id));
        order.push_back(f.ui->shown.back().id);
    }
    EXPECT_EQ(order, (std::vector<std::string> { "h1", "h2", "m1", "m2" }));
}

TEST(DesktopBanners, TimeoutTable)
{
    struct Case {
        bool source;
        std::optional<std::uint64_t> timeout;
        bool actions;
        std::optional<std::chrono::milliseconds> expected;
    };
    // The host gets what it asks for: 1234 stays 1234, while 0 or a number above the signed 64-bit
    // maximum means no time-out. A mini app is held to 60000 ms, so 90000, 0 and the largest
    // number all become 60000, and 1500 stays. With nothing asked, a banner without actions gets
    // 5000 ms; with actions, the host's has no time-out and a mini app's gets 60000.
    for (auto const& c : {
             Case { false, 1234, true, 1234ms },
             Case { false, std::uint64_t(std::numeric_limits<std::int64_t>::max()), false, std::chrono::milliseconds::max() },
             Case { false, std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1, false, std::nullopt },
             Case { false, std::numeric_limits<std::uint64_t>::max(), true, std::nullopt },
             Case { true, std::numeric_limits<std::uint64_t>::max(), false, 60000ms },
             Case { false, 0, false, std::nullopt },
             Case { false, {}, false, 5000ms },
             Case { false, {}, true, std::nullopt },
             Case { true, 90000, false, 60000ms },
             Case { true, 1500, true, 1500ms },
             Case { true, 0, false, 60000ms },
             Case { true, {}, false, 5000ms },
             Case { true, {}, true, 60000ms },
         }) {
        SCOPED_TRACE(testing::Message() << c.source << " " << c.timeout.value_or(-1) << " " << c.actions);
        auto show = banner("t", c.actions ? std::vector<DesktopBannerAction> { { "a", "A" } } : std::vector<DesktopBannerAction> {}, c.timeout);
        EXPECT_EQ(banner_timeout(show, c.source), c.expected);
    }
}

TEST(DesktopBanners, TimeoutEndsTheVisibleBannerButALateOneDoesNothing)
{
    Fixture f;
    auto timed = f.banners->enqueue_show_from(banner("t", { { "a", "A" } }), app("s1"));
    ASSERT_EQ(f.clock.entries.size(), 1u);
    EXPECT_EQ(f.clock.entries[0].delay, 60000ms);
    f.clock.entries[0].fire();
    EXPECT_EQ(outcome_of(*timed), DesktopBannerOutcome::timeout("t"));

    auto answered = f.banners->enqueue_show(banner("u"));
    ASSERT_EQ(f.clock.entries.size(), 2u);
    f.banners->on_desktop_banner_outcome("u", false, "go");
    // The same id again, so a late time-out that went by id alone would end this banner.
    auto next = f.banners->enqueue_show(banner("u"));
    auto calls_before = f.ui->calls.size();
    f.clock.entries[1].fire(); // the first "u"'s time-out, after the user answered
    EXPECT_EQ(outcome_of(*answered), DesktopBannerOutcome::action("u", "go"));
    EXPECT_FALSE(has_outcome(*next));
    EXPECT_EQ(f.ui->calls.size(), calls_before);
}

TEST(DesktopBanners, RefusedPresentationFailsThatBannerAndMovesOn)
{
    Fixture f;
    auto first = f.banners->enqueue_show(banner("a"));
    auto second = f.banners->enqueue_show(banner("b"));
    f.ui->accept = false;
    auto third = f.banners->enqueue_show(banner("c"));
    // Ending a brings up b; its refusal moves the queue on to c, which is refused too, so this one
    // call settles both handles.
    f.banners->finish("a", DesktopBannerOutcome::dismissed("a"));
    EXPECT_EQ(outcome_of(*second), BannerResult(std::unexpected(PlatformError::platform("failed to present banner"))));
    EXPECT_EQ(outcome_of(*third), BannerResult(std::unexpected(PlatformError::platform("failed to present banner"))));
    f.banners->finish("unknown", DesktopBannerOutcome::dismissed("unknown"));
}

TEST(DesktopBanners, DroppedQueueReportsWaiterDropped)
{
    std::optional<DesktopBannerPending> pending;
    {
        Fixture f;
        pending.emplace(std::move(*f.banners->enqueue_show(banner("a"))));
    }
    EXPECT_EQ(outcome_of(*pending), BannerResult(std::unexpected(PlatformError::platform("banner waiter dropped"))));
}

// An outcome handed on rather than waited for: it reaches the callback when the banner ends,
// at once when it already has, and as "banner waiter dropped" when the queue goes first.
TEST(DesktopBanners, OutcomesReachTheirCallbackWithoutAWait)
{
    // Declared outside the block because record writes to it by reference, and the last callback
    // runs only as the block ends.
    std::vector<BannerResult> seen;
    auto record = [&seen](BannerResult result) { seen.push_back(std::move(result)); };
    {
        Fixture f;
        auto answered = f.banners->enqueue_show(banner("a", { { "go", "Go" } }));
        auto replaced = f.banners->enqueue_show(banner("b"));
        auto dropped = f.banners->enqueue_show(banner("c"));
        answered->on_outcome(record);
        EXPECT_TRUE(seen.empty());
        f.banners->on_desktop_banner_outcome("a", false, "go");
        ASSERT_EQ(seen.size(), 1U);
        EXPECT_EQ(seen[0], BannerResult(DesktopBannerOutcome::action("a", "go")));

        auto again = f.banners->enqueue_show(banner("b"));
        // b was replaced before anyone asked, so the stored outcome has to be delivered during
        // this call.
        replaced->on_outcome(record);
        ASSERT_EQ(seen.size(), 2U);
        EXPECT_EQ(seen[1], BannerResult(DesktopBannerOutcome::replaced("b")));
        // c is still waiting here. Locals are destroyed in reverse order, so this handle goes
        // before f does, and the callback has to arrive all the same.
        dropped->on_outcome(record);
    }
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[2], BannerResult(std::unexpected(PlatformError::platform("banner waiter dropped"))));
}

// The user interface shows a panel by waiting for its main thread; if that thread reports an
// answer (which needs the queue) while a worker waits in show, neither may block the other.
TEST(DesktopBanners, UiAnswerDuringAShowDoesNotDeadlock)
{
    struct MainThreadPresenter final : BannerPresenter {
        // Weak, because the queue is given this presenter and a strong pointer back could keep
        // both alive for good.
        std::weak_ptr<DesktopBanners> banners;
        bool answered_in_time = false;
        bool desktop_banner_show(std::string const& id, std::string const&, std::string const&,
            std::vector<DesktopBannerAction> const&, std::string const&, bool, std::string const&, std::string const&) override
        {
            if (id != "b")
                return true;
            auto main = std::async(std::launch::async, [this] { banners.lock()->on_desktop_banner_outcome("b", true, ""); });
            // The answer needs the queue while this show has not yet returned. Were the queue
            // locked during the show, the 2 s would run out and this would be false.
            answered_in_time = main.wait_for(2s) == std::future_status::ready;
            return true;
        }
        void desktop_banner_hide() override { }
    };
    auto ui = std::make_shared<MainThreadPresenter>();
    ManualTimer clock;
    auto banners = DesktopBanners::create(ui, clock.timer());
    // Has to be set before b is shown, as the answer goes through this pointer.
    ui->banners = banners;
    auto a = banners->enqueue_show(banner("a"));
    auto b = banners->enqueue_show(banner("b", { { "ok", "OK" } }));
    banners->finish("a", DesktopBannerOutcome::dismissed("a"));
    EXPECT_TRUE(ui->answered_in_time);
    EXPECT_EQ(outcome_of(*b), DesktopBannerOutcome::dismissed("b"));
}

// No timer is passed, so the queue's own has to end the banner after 5 ms, well within the 2 s
// that outcome_of waits.
TEST(DesktopBanners, RealTimeoutThreadFires)
{
    auto ui = std::make_shared<RecordingPresenter>();
    auto banners = DesktopBanners::create(ui);
    auto pending = banners->enqueue_show(banner("t", {}, 5));
    EXPECT_EQ(outcome_of(*pending), DesktopBannerOutcome::timeout("t"));
}

TEST(DesktopBanners, ABannerWithNoThreadToTimeItStaysUntilAnswered)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's reserved memory leaves no address-space bound to run out of threads under";
#else
    // A thread's stack does not fit what the process may still map; small allocations do.
    auto const outcome = velmora::testing::run_anew_with_address_space(4 << 20, [] {
        // Checks the condition the test rests on: if a thread can still start, the rest would
        // prove nothing, so the run ends with a different text.
        if (velmora::base::Thread::spawn({ .name = "probe" }, [] { }))
            return std::string("a thread still starts under the bound");
        auto ui = std::make_shared<RecordingPresenter>();
        auto banners = DesktopBanners::create(ui);
        auto pending = banners->enqueue_show(banner("t", {}, 5));
        if (!pending)
            return "refused: " + pending.error().to_string();
        // Ten times the 5 ms asked for, so a working time-out would have ended the banner by now.
        std::this_thread::sleep_for(50ms);
        if (has_outcome(*pending))
            return std::string("ended before an answer");
        banners->finish("t", DesktopBannerOutcome::dismissed("t"));
        auto const result = outcome_of(*pending);
        return result == BannerResult(DesktopBannerOutcome::dismissed("t")) ? std::string("dismissed") : std::string("other outcome");
    });
    EXPECT_EQ(outcome, "dismissed");
#endif
}

TEST(BannerBackground, ParsesNamesAndColours)
{
    EXPECT_EQ(*parse_banner_background("  DARK "), DesktopBannerBackground { DesktopBannerBackground::Kind::Dark });
    EXPECT_EQ(*parse_banner_background("System"), DesktopBannerBackground {});
    // In the short form each digit is doubled, so F becomes ff, or 255, and a missing alpha means
    // opaque.
    EXPECT_EQ(*parse_banner_background("#0F0"), DesktopBannerBackground::color(0, 255, 0));
    EXPECT_EQ(*parse_banner_background("#A0b1C2"), DesktopBannerBackground::color(0xa0, 0xb1, 0xc2));
    EXPECT_EQ(*parse_banner_background("#00000080"), DesktopBannerBackground::color(0, 0, 0, 128));
    EXPECT_EQ(background_text(DesktopBannerBackground::color(0, 255, 0)), "#00ff00");
    EXPECT_EQ(background_text(DesktopBannerBackground::color(0, 255, 0, 128)), "#00ff0080");
    // #0F0F is refused although it has four valid digits: alpha is accepted only in the
    // eight-digit form.
    for (auto bad : { "#0F0F", "0F0", "#GGG", "", "blue", "#12345" }) {
        SCOPED_TRACE(bad);
        auto parsed = parse_banner_background(bad);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), PlatformError::invalid_parameter("banner background must be system, light, dark, or #RGB/#RRGGBB/#RRGGBBAA"));
    }
}
