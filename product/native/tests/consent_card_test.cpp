/*
 * Tests the consent card from its texts and id up to the user's answer. The first tests look at
 * plain values; the later ones run confirm_function_call_on on a second thread, because it blocks
 * until the banner has an outcome. There the test plays the user: it waits until the presenter has
 * been shown a banner and then reports the outcome for that id.
 */
#include <brevon/native/consent_card.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace brevon::native {
namespace {

using namespace std::chrono_literals;
using product_cli::consent::ConsentRequest;
using product_cli::consent::Effect;

TEST(ConsentCard, SpeaksChineseOnlyForALanguageWhoseFirstPartIsZh)
{
    struct Case {
        char const* language;
        bool chinese;
    };
    // "zho" and "z" are the near misses: they show that the first part is compared as a whole and
    // not by prefix.
    for (auto const& c : std::vector<Case> {
             { "zh", true }, { "zh-Hans", true }, { "ZH_tw", true }, { "Zh-HK", true },
             { "zho", false }, { "en-US", false }, { "", false }, { "z", false } }) {
        SCOPED_TRACE(c.language);
        auto const texts = consent_card_texts(c.language);
        EXPECT_EQ(texts.title, c.chinese ? "执行这个小程序操作？" : "Run this mini-app action?");
        EXPECT_EQ(texts.allow, c.chinese ? "允许" : "Allow");
        EXPECT_EQ(texts.deny, c.chinese ? "拒绝" : "Deny");
    }
}

TEST(ConsentCard, ALongIdBecomesAHashOfTwentySixCharactersSharedByEqualRequests)
{
    EXPECT_EQ(consent_card_id("notes", "save"), "brevon-function:notes:save");
    std::string const app(40, 'a');
    // The readable form would have 16 + 40 + 1 + 22 = 79 characters, above the limit of 64, so the
    // hash is used.
    auto const id = consent_card_id(app, "synchronise-everything");
    EXPECT_EQ(id.size(), 26u);
    // The literal value pins the hash itself: a changed algorithm or input format would give cards
    // new ids and fail here.
    EXPECT_EQ(id, "brevon-fn:a8ea4f2a8a7ef2f9");
    EXPECT_EQ(id, consent_card_id(app, "synchronise-everything"));
    // One letter in another case is enough for a different id.
    EXPECT_NE(id, consent_card_id(app, "synchronise-everythinG"));
    // Exactly 64 characters is still short enough to be the id itself.
    EXPECT_EQ(consent_card_id(std::string(64 - 17, 'x'), ""), "brevon-function:" + std::string(47, 'x') + ":");
}

TEST(ConsentCard, AsksWithDenyFirstAndWaitsForTheUser)
{
    auto const show = consent_card(ConsentRequest { "notes", "save", Effect::Write }, "en");
    EXPECT_EQ(show.id, "brevon-function:notes:save");
    EXPECT_EQ(show.title, "Run this mini-app action?");
    EXPECT_EQ(show.body, "notes · save");
    EXPECT_EQ(show.timeout_ms, 0u);
    ASSERT_EQ(show.actions.size(), 2u);
    EXPECT_EQ(show.actions[0].id, "deny");
    EXPECT_EQ(show.actions[0].label, "Deny");
    EXPECT_EQ(show.actions[0].style, velmora::platform::DesktopBannerActionStyle::Default);
    EXPECT_EQ(show.actions[1].id, "allow");
    EXPECT_EQ(show.actions[1].label, "Allow");
    EXPECT_EQ(show.actions[1].style, velmora::platform::DesktopBannerActionStyle::Primary);
    // A timeout_ms of 0 has to mean no timeout at all, not one that ends at once, so the card
    // stays until it is answered.
    EXPECT_FALSE(velmora::platform::banner_timeout(show, false).has_value());
}

// Records the banner shown and lets the test answer it like the user.
class WaitingPresenter final : public velmora::platform::BannerPresenter {
public:
    bool desktop_banner_show(std::string const& id, std::string const&, std::string const&,
        std::vector<velmora::platform::DesktopBannerAction> const&, std::string const&, bool, std::string const&,
        std::string const&) override
    {
        // Shows can arrive on another thread than the one in wait_shown, so the list is changed
        // under the lock.
        std::lock_guard lock(m_mutex);
        m_shown.push_back(id);
        m_changed.notify_all();
        // False tells the platform that the banner was not shown. The id is recorded even then.
        return accept;
    }
    void desktop_banner_hide() override { }

    std::optional<std::string> wait_shown()
    {
        std::unique_lock lock(m_mutex);
        // The predicate covers a banner that was shown before the wait began as well as spurious
        // wake-ups. After five seconds without one the result is empty, so the test fails instead
        // of hanging.
        if (!m_changed.wait_for(lock, 5s, [&] { return !m_shown.empty(); }))
            return std::nullopt;
        return m_shown.front();
    }

    // Set this before the call under test starts, since it is read without the test taking the
    // lock.
    bool accept = true;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_shown;
};

TEST(ConsentCard, OnlyAllowLetsTheCallGoAhead)
{
    struct Case {
        char const* what;
        bool dismissed;
        char const* action;
        bool allowed;
    };
    // The third case closes the card without choosing an action, which has to count as a refusal
    // just like Deny.
    for (auto const& c : std::vector<Case> {
             { "allow", false, "allow", true }, { "deny", false, "deny", false }, { "closed", true, "", false } }) {
        SCOPED_TRACE(c.what);
        auto presenter = std::make_shared<WaitingPresenter>();
        auto banners = velmora::platform::DesktopBanners::create(presenter);
        // The call has to run beside the test, as it returns only after the outcome that is
        // reported below.
        auto answer = std::async(std::launch::async, [&] {
            return confirm_function_call_on(*banners, ConsentRequest { "notes", "save", Effect::Write }, "en-GB");
        });
        auto const shown = presenter->wait_shown();
        ASSERT_EQ(shown, "brevon-function:notes:save");
        // Reporting waits for the banner to be shown and uses the id the presenter received, so
        // the outcome meets a pending card.
        banners->on_desktop_banner_outcome(*shown, c.dismissed, c.action);
        ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
        // The result is an expected compared with a bool, and one holding an error equals neither
        // true nor false. A card that failed to show can therefore not pass as a refusal.
        EXPECT_EQ(answer.get(), c.allowed);
    }
}

TEST(ConsentCard, ACardThatCannotBeShownIsReportedAsUnavailable)
{
    auto presenter = std::make_shared<WaitingPresenter>();
    // The presenter turns the banner down, so the call must end by itself; nobody reports an
    // outcome in this test.
    presenter->accept = false;
    auto banners = velmora::platform::DesktopBanners::create(presenter);
    auto answer = std::async(std::launch::async, [&] {
        return confirm_function_call_on(*banners, ConsentRequest { "notes", "save", Effect::Write }, "en");
    });
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    auto const result = answer.get();
    ASSERT_FALSE(result);
    // Only the product's own prefix is fixed here; the cause after it comes from the platform.
    EXPECT_TRUE(result.error().starts_with("(unavailable): The consent card could not be shown: ")) << result.error();
}

}
}
