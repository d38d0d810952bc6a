/*
 * Checks the browser's tab operations (open, close, reload, present, discard, reopen) through
 * their public functions, with a fake environment in place of real web views and running apps. The
 * tab state is global to the process, so the fixture resets it and installs its own hooks before
 * each test, then removes them afterwards. A test drives an operation, then reads either the
 * stored tab or the lists in which the fake recorded the calls it received. No web view ever
 * starts here, so a tab stays pending until a test marks it ready or commits a URL by hand.
 */
#include <velmora/browser/hooks.h>
#include <velmora/browser/page.h>
#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tabs.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

namespace velmora::browser {
namespace {


// Stands in for the platform side of the tabs. Each list keeps calls in order as plain strings, so
// a test can compare a whole list in one check; the flags make a chosen call fail.
class FakeEnvironment final : public BrowserTabEnvironment {
public:
    std::expected<std::uint64_t, BrowserError> ensure_browser_session() override { return browser_session; }
    std::optional<std::uint64_t> running_app_session(std::string const& app_id) override
    {
        auto found = apps.find(app_id);
        // An app missing from the map counts as not running, which is how a test ends an owner: it
        // erases the entry.
        return found == apps.end() ? std::nullopt : std::optional(found->second);
    }
    std::expected<void, BrowserError> create_webview(std::string const& path, std::uint64_t, std::string const&,
        std::uint64_t, bool, UrlCallbackCell) override
    {
        // The path is recorded before the failure check, so the list counts attempts and not web
        // views that were really made.
        created.push_back(path);
        if (fail_create)
            return std::unexpected(BrowserError::web_view("no display"));
        return {};
    }
    std::expected<void, BrowserError> load_url(std::string const& path, std::uint64_t, std::uint64_t,
        std::string const& url) override
    {
        // A load is noted even when the view is gone, as "path url" with one space between.
        loads.push_back(path + " " + url);
        if (webview_gone)
            return std::unexpected(BrowserError::resource_not_found("browser webview not found: x"));
        return {};
    }
    std::expected<void, BrowserError> reload_webview(std::string const& path, std::uint64_t) override
    {
        reloads.push_back(path);
        return {};
    }
    void release_tab(std::string const& id, std::string const&, std::uint64_t, std::uint64_t) override
    {
        released.push_back(id);
    }
    void publish_app_event(std::string const& app_id, std::string const& event, std::string const& payload) override
    {
        events.push_back(app_id + " " + event + " " + payload);
    }
    // The two layers of the result differ in meaning: an empty optional says there was no web view
    // to set, while an error inside it says a view refused the value.
    std::optional<std::expected<void, webview::WebViewError>> set_webview_user_agent(std::string const& path,
        std::uint64_t, std::optional<std::string> const& user_agent) override
    {
        agents.push_back(path + "=" + user_agent.value_or("default"));
        if (!with_webviews)
            return std::nullopt;
        // Both the path and the value must match, so one tab can refuse a new agent and still
        // accept the old one when it is set back. With the default empty path no tab matches.
        if (refuse_path == path && user_agent == refused_value)
            return std::unexpected(webview::WebViewError::generic("refused"));
        return std::expected<void, webview::WebViewError> {};
    }

    std::uint64_t browser_session = 5;
    // Sessions 7 and 9 are the only ones that count as live for these two apps; any other number
    // given for them is a mismatch.
    std::map<std::string, std::uint64_t> apps { { "app.demo", 7 }, { "app.other", 9 } };
    bool fail_create = false;
    bool webview_gone = false;
    bool with_webviews = true;
    std::string refuse_path;
    std::optional<std::string> refused_value;
    std::vector<std::string> created, loads, reloads, released, events, agents;
};

// Holds the fake environment and the records of the installed hooks. Tests must go through this
// fixture when they touch tabs, because state left by one would otherwise show up in the next.
class BrowserTabsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset comes first so that whatever it changes is not counted by the handlers
        // installed below.
        reset_browser_state();
        install_browser_tab_environment(environment);
        install_tabs_changed_handler([this] { ++tabs_changed; });
        install_title_changed_handler([this](std::string const& url, std::string const& title) {
            titles.push_back(url + " " + title);
        });
        install_tab_present_handler([this](std::string const& id) {
            presented.push_back(id);
            // Returning true reports that the tab was shown, so presenting a tab succeeds here
            // without a window.
            return true;
        });
    }
    void TearDown() override
    {
        // The handlers capture this fixture, so they have to be gone before it is destroyed. The
        // state is reset last, when no handler is left to be called.
        install_browser_tab_environment(nullptr);
        install_tabs_changed_handler(nullptr);
        install_title_changed_handler(nullptr);
        install_tab_present_handler(nullptr);
        reset_browser_state();
    }
    // Marks the tab's web view ready, as the creation task does.
    void ready(std::string const& id)
    {
        auto held = lock_state();
        browser_state(held).tabs.at(id).webview_pending = false;
    }
    // Returns a copy taken under the lock, so a test can read it after the lock is released.
    // Assigning to the copy does not change the stored tab; use browser_state with a held lock for
    // that.
    BrowserTabState tab(std::string const& id)
    {
        auto held = lock_state();
        return browser_state(held).tabs.at(id);
    }

    std::shared_ptr<FakeEnvironment> environment = std::make_shared<FakeEnvironment>();
    int tabs_changed = 0;
    std::vector<std::string> titles, presented;
};

TEST(BrowserTabIds, NormaliseRequestedKeys)
{
    // A filled id means the input is accepted and gives that key; an empty id means it must fail
    // with the given error text.
    struct Case {
        std::string_view input;
        std::optional<std::string> id;
        std::string_view error;
    };
    // Outer blanks are trimmed and letters lowered, so "  TAB-7 " gives "tab-7", but a blank
    // inside is an error. The last literal is split in two because a hex escape takes in every hex
    // digit that follows, and "b" is one.
    for (auto const& [input, id, error] : std::initializer_list<Case> {
             { "  TAB-7 ", "tab-7", "" },
             { "tab_1", "tab_1", "" },
             { "", {}, "tab_id is required" },
             { "   ", {}, "tab_id is required" },
             { "tab 1", {}, "tab_id must contain only ASCII letters, digits, '-' or '_'" },
             { "tab.1", {}, "tab_id must contain only ASCII letters, digits, '-' or '_'" },
             { "t\xc3\xa4""b", {}, "tab_id must contain only ASCII letters, digits, '-' or '_'" },
         }) {
        auto key = validate_requested_tab_key(input);
        if (id) {
            EXPECT_EQ(key, *id) << input;
        } else {
            // This has to be an assertion that stops the test, since reading error() from a result
            // that holds a value is undefined.
            ASSERT_FALSE(key) << input;
            EXPECT_EQ(key.error().kind(), BrowserError::Kind::InvalidParameter);
            EXPECT_EQ(key.error().text(), error) << input;
        }
    }
    EXPECT_EQ(browser_tab_path_for_id(" Tab-2 "), "/tabs/tab-2");
    // An id that fails validation yields the bare prefix and no error, so a caller must not take
    // the returned path as proof of a valid id.
    EXPECT_EQ(browser_tab_path_for_id("a b"), "/tabs/");
    EXPECT_EQ(normalize_optional_string("  x "), "x");
    EXPECT_EQ(normalize_optional_string(" \t"), std::nullopt);
}

TEST(BrowserTabIds, ScopeRequestedKeysToTheirOwner)
{
    // The full results are pinned on purpose: any change to how app id, session and key are mixed
    // into the suffix would give existing keys new ids, and fails here.
    EXPECT_EQ(owner_scoped_tab_id("a", 1, "k"), "k-07fae43f");
    EXPECT_EQ(owner_scoped_tab_id("app.demo", 7, "docs"), "docs-ea602556");
}

TEST_F(BrowserTabsTest, GeneratedIdsSkipRequestedOnes)
{
    auto first = open("https://a.test/", std::nullopt);
    ASSERT_TRUE(first);
    // Skips the four characters of "tab-" to get the counter. If the first id is "tab-3", the test
    // claims "tab-4" by hand, and the next generated id must then be "tab-5".
    auto number = std::stoull(first->substr(4));
    auto taken = open("https://b.test/", fmt::format("tab-{}", number + 1));
    ASSERT_TRUE(taken);
    auto next = open("https://c.test/", std::nullopt);
    EXPECT_EQ(*next, fmt::format("tab-{}", number + 2));
}

TEST_F(BrowserTabsTest, OpeningAnExistingKeyNavigatesThatTab)
{
    // The key is lowered to "docs" and the scheme is raised from http to https, while the host
    // keeps the capital letter it was typed with.
    auto id = open("http://Shop.test/a", "Docs");
    ASSERT_EQ(id, "docs");
    EXPECT_EQ(tab("docs").pending_url, "https://Shop.test/a");
    EXPECT_EQ(environment->created.size(), 1u);
    EXPECT_EQ(active_tab_id(), "docs");

    // While the web view is being created, the new URL waits as the pending one.
    ASSERT_EQ(open("https://second.test/", "docs"), "docs");
    EXPECT_TRUE(environment->loads.empty());
    EXPECT_EQ(tab("docs").pending_url, "https://second.test/");

    // From here the web view counts as present, so the next open loads straight into it: the URL
    // becomes the current one and nothing stays pending. "DOCS" still finds the same tab, and no
    // second view is requested.
    ready("docs");
    ASSERT_EQ(open("https://third.test/", "DOCS"), "docs");
    EXPECT_EQ(environment->loads, std::vector<std::string> { "/tabs/docs https://third.test/" });
    EXPECT_EQ(tab("docs").current_url, "https://third.test/");
    EXPECT_FALSE(tab("docs").pending_url);
    EXPECT_EQ(browser_tabs().size(), 1u);
    EXPECT_EQ(environment->created.size(), 1u);
}

TEST_F(BrowserTabsTest, RequestsANewWebViewWhenTheOldOneIsGone)
{
    ASSERT_TRUE(open("https://a.test/", "t"));
    ready("t");
    auto before = tab("t").generation;
    // The load now reports that the view no longer exists. The open must recover by asking for a
    // second view under a higher generation, with the URL parked as pending until that view is
    // there. The higher generation also makes calls that carry the old one fail to match.
    environment->webview_gone = true;
    ASSERT_EQ(open("https://b.test/", "t"), "t");
    EXPECT_EQ(environment->created.size(), 2u);
    EXPECT_GT(tab("t").generation, before);
    EXPECT_TRUE(tab("t").webview_pending);
    EXPECT_EQ(tab("t").pending_url, "https://b.test/");
}

TEST_F(BrowserTabsTest, RefusesInternalUrlsFromUntrustedOpeners)
{
    auto refused = open("velmora://settings", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "velmora:// navigation requires sealed native browser authority");
    // The bare scheme, once trimmed, stands for the new tab page. Only the internal entry point
    // accepts this scheme; the plain open above refuses it.
    auto start = open_internal_browser_tab(" velmora:// ", std::nullopt);
    ASSERT_TRUE(start);
    EXPECT_EQ(tab(*start).pending_url, "velmora://newtab");
    // A blank address is not an error: the tab exists, but has nothing to load.
    auto blank = open("   ", std::nullopt);
    ASSERT_TRUE(blank);
    EXPECT_FALSE(tab(*blank).pending_url);
}

// An address the web view cannot load fails the open and leaves no tab, rather than a tab that
// stays blank; a '%' that begins no escape is no reason to refuse one.
TEST_F(BrowserTabsTest, RefusesAnAddressTheWebViewCannotLoad)
{
    // Counting before and after shows that the failed open leaves no entry behind. The port 99999
    // is above 65535, the highest a URL can hold.
    auto const before = browser_tabs().size();
    auto refused = open("https://a.test:99999/", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Invalid URL: https://a.test:99999/");
    EXPECT_EQ(browser_tabs().size(), before);
    // In "100%.txt" the percent sign is followed by ".t", which are not two hex digits, and the
    // address must come through unchanged.
    auto percent = open("file:///tmp/100%.txt", std::nullopt);
    ASSERT_TRUE(percent) << percent.error().text();
    EXPECT_EQ(tab(*percent).pending_url, "file:///tmp/100%.txt");
}

TEST_F(BrowserTabsTest, ChecksOwnersAndKeepsTheirKeysApart)
{
    // Three refusals are told apart: an app that is not running, a session of 0, which counts as
    // not given, and a session that differs from the running one (6 against 7). The last message
    // shows that the app id is trimmed first.
    auto missing = open_for_app("app.gone", 1, "https://a.test/", std::nullopt);
    EXPECT_EQ(missing.error().text(), "owner nyapp not found for browser tab operation: app.gone");
    auto zero = open_for_app("app.demo", 0, "https://a.test/", std::nullopt);
    EXPECT_EQ(zero.error().text(), "owner_appid and owner_session_id are required");
    auto stale = open_for_app(" app.demo ", 6, "https://a.test/", std::nullopt);
    EXPECT_EQ(stale.error().text(), "owner session mismatch for app.demo: expected 7, got 6");

    // Both apps ask for "k" and get separate tabs, because the owner and session go into the final
    // id. Without that, one app could navigate the tab of another by guessing its key.
    auto mine = open_for_app("app.demo", 7, "https://a.test/", "k");
    auto theirs = open_for_app("app.other", 9, "https://a.test/", "k");
    ASSERT_TRUE(mine && theirs);
    EXPECT_EQ(*mine, owner_scoped_tab_id("app.demo", 7, "k"));
    EXPECT_NE(*mine, *theirs);
    EXPECT_EQ(tab(*mine).owner_appid, "app.demo");
}

TEST_F(BrowserTabsTest, ReusesAsideTabsByUrlAndRefusesFlagChanges)
{
    InternalTabOptions aside { .aside = true };
    auto first = open_internal_browser_tab_for_owner("app.demo", 7, "https://a.test/p", std::nullopt, aside);
    // Port 443 is the default for https, so this is the same address as the first one. With no key
    // given, an aside tab of the same owner is found by its URL and reused.
    auto second = open_internal_browser_tab_for_owner("app.demo", 7, "https://a.test:443/p", std::nullopt, aside);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    EXPECT_EQ(environment->created.size(), 1u);
    EXPECT_TRUE(is_aside_tab(*first));
    EXPECT_EQ(side_panel_tabs_for_url("https://a.test/p"), std::vector<std::string> { *first });

    ASSERT_TRUE(open_internal_browser_tab_with_scope("https://e.test/", "private", std::nullopt, { .ephemeral = true }));
    // The plain open carries no ephemeral flag, so reusing the key would turn a private tab into
    // an ordinary one. It must fail and leave the stored flag as it was.
    auto changed = open("https://e.test/", "private");
    EXPECT_EQ(changed.error().text(), "an existing browser tab cannot change data mode or standalone status");
    EXPECT_TRUE(tab("private").ephemeral);
}

TEST_F(BrowserTabsTest, RemovesATabWhoseWebViewCannotBeRequested)
{
    // A tab is entered in the state before its web view is requested, so a refused request has to
    // take the entry out again.
    environment->fail_create = true;
    auto failed = open("https://a.test/", "broken");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(browser_tab_info("broken"));
}

TEST_F(BrowserTabsTest, ListsTabsInCreationOrderAndFallsBackToTheOldestMainTab)
{
    std::vector<std::string> ids;
    // The keys are deliberately out of alphabetical order: a listing sorted by id would begin with
    // "alpha" and fail the comparison.
    for (auto key : { "zeta", "alpha", "mid" })
        ids.push_back(*open("https://a.test/", key));
    std::vector<std::string> listed;
    for (auto const& info : browser_tabs())
        listed.push_back(info.tab_id);
    EXPECT_EQ(listed, ids);
    EXPECT_EQ(browser_current_tab()->tab_id, "mid");
    // Closing the active tab hands over to the oldest one left, "zeta", and not to "alpha", the
    // one opened just before it.
    ASSERT_TRUE(close("mid"));
    EXPECT_EQ(active_tab_id(), "zeta");
    EXPECT_EQ(browser_current_tab()->tab_id, "zeta");
    {
        // Turns every tab into a standalone one, which leaves no candidate for the current tab and
        // makes activation by id fail. The braces release the lock before the calls below use the
        // same state.
        auto held = lock_state();
        for (auto& [id, state] : browser_state(held).tabs)
            state.standalone = true;
    }
    clear_active_tab();
    EXPECT_FALSE(browser_current_tab());
    EXPECT_FALSE(set_active_browser_tab("zeta"));
}

TEST_F(BrowserTabsTest, UpdatesFollowTheTokenAndReportTitlesOfHistoryTabs)
{
    auto id = *open("https://a.test/", "t");
    auto state = tab(id);
    // Opening the tab has already notified, so the counter starts again from zero here.
    tabs_changed = 0;
    // A token is the session plus the generation. One generation too high means the update belongs
    // to another web view of this tab, so it is dropped without a notification; the same call with
    // the right generation is applied and trimmed.
    EXPECT_FALSE(browser_update_tab_info_if_token_matches(id, state.session_id, state.generation + 1, "https://x/", {}));
    EXPECT_TRUE(browser_update_tab_info_if_token_matches(id, state.session_id, state.generation, " https://b.test/ ", {}));
    EXPECT_EQ(tab(id).current_url, "https://b.test/");
    EXPECT_TRUE(browser_update_tab_info(id, std::nullopt, "  Title "));
    EXPECT_EQ(titles, std::vector<std::string> { "https://b.test/ Title" });
    EXPECT_EQ(tab(id).title_url, "https://b.test/");
    // One notification for the accepted URL and one for the title; the mismatched update added
    // none.
    EXPECT_EQ(tabs_changed, 2);
    // Blank values are treated differently: a blank title is ignored and the old one stays, while
    // a blank URL below clears the current one.
    EXPECT_TRUE(browser_update_tab_info(id, std::nullopt, "   "));
    EXPECT_EQ(tab(id).title, "Title");
    EXPECT_TRUE(browser_update_tab_info(id, "   ", std::nullopt));
    EXPECT_FALSE(tab(id).current_url);

    // The copy returned by tab() shares this flag with the stored tab, so setting it here takes
    // effect there. Once it is set, a new title is no longer passed to the title handler, and the
    // count stays at one.
    tab(id).url_callback->store(true);
    browser_update_tab_info(id, "https://c.test/", "Other");
    EXPECT_EQ(titles.size(), 1u);
}

TEST_F(BrowserTabsTest, CommitsClearTheMatchingPendingUrl)
{
    auto id = *open("https://a.test/", "t");
    auto state = tab(id);
    // The committed URL is trimmed before it is compared with the pending one, so these outer
    // blanks do not keep the tab pending.
    browser_commit_navigation_if_token_matches(id, state.session_id, state.generation, "  https://a.test/ ");
    EXPECT_FALSE(tab(id).pending_url);
    EXPECT_EQ(tab(id).current_url, "https://a.test/");
    // The view was never marked ready, so this URL waits as pending. A commit of some other
    // address must not clear it, or the navigation asked for last would be lost.
    ASSERT_TRUE(open("https://b.test/", "t"));
    browser_commit_navigation_if_token_matches(id, state.session_id, state.generation, "https://other.test/");
    EXPECT_EQ(tab(id).pending_url, "https://b.test/");
    // Answers with the pending URL when it differs from the address given, and with nothing when
    // the two agree after trimming.
    EXPECT_EQ(browser_pending_url_replaced(id, state.session_id, state.generation, "https://other.test/"),
        "https://b.test/");
    EXPECT_FALSE(browser_pending_url_replaced(id, state.session_id, state.generation, " https://b.test/"));
    browser_clear_pending_if_token_matches(id, state.session_id, state.generation);
    EXPECT_FALSE(tab(id).pending_url);
}

TEST_F(BrowserTabsTest, ClosingRemembersWebTabsAndTellsTheirOwner)
{
    // Four kinds of tab are closed, and two are remembered: the owned one and the one that is
    // still pending. The internal page and the ephemeral tab leave no trace in the closed list.
    auto owned = *open_for_app("app.demo", 7, "https://owned.test/", "Mine");
    browser_update_tab_info(owned, "https://owned.test/", "Owned");
    auto internal = *open_internal_browser_tab("velmora://newtab", "start");
    browser_update_tab_info(internal, "velmora://newtab", std::nullopt);
    auto ephemeral = *open_internal_browser_tab_with_scope("https://e.test/", "e", std::nullopt, { .ephemeral = true });
    auto pending_only = *open("https://pending.test/", "p");

    ASSERT_TRUE(close(" " + owned + " "));
    ASSERT_TRUE(close(internal));
    ASSERT_TRUE(close(ephemeral));
    ASSERT_TRUE(close(pending_only));
    // Only the tab with an owner causes an event. Its payload repeats the id as the caller passed
    // it, blanks included, although the lookup itself trims.
    EXPECT_EQ(environment->events,
        std::vector<std::string> { fmt::format("app.demo __velmoraBrowserTabClosed {{\"id\":\" {} \",\"reason\":\"user\"}}", owned) });
    {
        auto held = lock_state();
        auto const& closed = browser_state(held).closed_tabs;
        ASSERT_EQ(closed.size(), 2u);
        EXPECT_EQ(closed[0].url, "https://owned.test/");
        EXPECT_EQ(closed[0].title, "Owned");
        EXPECT_EQ(closed[0].owner_appid, "app.demo");
        EXPECT_EQ(closed[0].id.size(), 36u);
        // This tab never committed a page, so its pending URL is the one that is remembered.
        EXPECT_EQ(closed[1].url, "https://pending.test/");
    }
    auto invalid = close("a b");
    EXPECT_EQ(invalid.error().text(), "tab_id must be a valid runtime browser tab id");
    tabs_changed = 0;
    // Closing a well-formed id that no tab has succeeds quietly, which makes a repeated close
    // harmless, and it sends no change notification.
    EXPECT_TRUE(close("nobody"));
    EXPECT_EQ(tabs_changed, 0);
}

TEST_F(BrowserTabsTest, KeepsTheNewestTwentyFiveClosedTabsAndReopensNewestFirst)
{
    // Sites 0 to 25 make 26 closed tabs, one over the limit, so site0 falls out and site1 becomes
    // the front. New entries go to the back, and reopening takes from there: site25, then site24.
    for (int i = 0; i < 26; ++i) {
        auto id = *open(fmt::format("https://site{}.test/", i), std::nullopt);
        ASSERT_TRUE(close(id));
    }
    {
        auto held = lock_state();
        auto const& closed = browser_state(held).closed_tabs;
        ASSERT_EQ(closed.size(), 25u);
        EXPECT_EQ(closed.front().url, "https://site1.test/");
    }
    auto newest = reopen_closed(std::nullopt);
    auto next = reopen_closed(std::nullopt);
    ASSERT_TRUE(newest && next);
    EXPECT_EQ(tab(*newest).pending_url, "https://site25.test/");
    EXPECT_EQ(tab(*next).pending_url, "https://site24.test/");
    EXPECT_NE(*newest, *next);
    EXPECT_EQ(presented.back(), *next);
    auto none = reopen_closed("no-such-entry");
    EXPECT_EQ(none.error().to_string(), "no recently closed tab not found");
}

TEST_F(BrowserTabsTest, AClosedTabOfAnEndedOwnerStaysInTheList)
{
    auto owned = *open_for_app("app.demo", 7, "https://owned.test/", std::nullopt);
    ASSERT_TRUE(close(owned));
    // With the owner gone, the reopen cannot succeed. The entry must survive the failed attempt,
    // or the user would lose it without getting a tab.
    environment->apps.erase("app.demo");
    EXPECT_FALSE(reopen_closed(std::nullopt));
    auto held = lock_state();
    EXPECT_EQ(browser_state(held).closed_tabs.size(), 1u);
}

TEST_F(BrowserTabsTest, ReloadsInternalPagesAsTrustedDocuments)
{
    auto internal = *open_internal_browser_tab("velmora://newtab", "start");
    auto web = *open("https://a.test/", "web");
    // An internal page is loaded again by its URL, whereas a web page uses the view's own reload.
    // The two separate lists prove which way each one went.
    ASSERT_TRUE(reload(internal));
    ASSERT_TRUE(reload("WEB"));
    EXPECT_EQ(environment->loads, std::vector<std::string> { "/tabs/start velmora://newtab" });
    EXPECT_EQ(environment->reloads, std::vector<std::string> { "/tabs/web" });
    auto missing = reload("Nobody");
    EXPECT_EQ(missing.error().to_string(), "browser tab not found: Nobody");
}

TEST_F(BrowserTabsTest, PresentsStandaloneTabsToAutomationOnly)
{
    auto main = *open("https://a.test/", "main");
    // Opening a standalone tab leaves "main" active, which the checks after present() rely on.
    auto docked = *open_internal_browser_tab_for_owner("app.demo", 7, "https://d.test/", "dock", { .standalone = true });
    // Presenting a docked tab only makes it the automation target: the active tab stays and the
    // present handler is not called. Presenting a main tab does the reverse and clears that
    // target.
    auto shown = present(docked);
    ASSERT_TRUE(shown);
    EXPECT_EQ(automation_tab_id(), docked);
    EXPECT_EQ(active_tab_id(), main);
    EXPECT_TRUE(presented.empty());
    ASSERT_TRUE(present(main));
    EXPECT_FALSE(automation_tab_id());
    EXPECT_EQ(presented, std::vector<std::string> { main });
    EXPECT_EQ(present("a.b").error().to_string(), "browser tab not found: a.b");

    EXPECT_EQ(promote_standalone_tab(main).error().text(), "browser tab main is not docked");
    EXPECT_EQ(promote_standalone_tab("ghost").error().to_string(), "browser tab ghost not found");
    // Promotion takes a tab out of the docked state and makes it active. It refuses a tab that is
    // not docked, as shown for "main" above.
    ASSERT_TRUE(promote_standalone_tab(docked));
    EXPECT_EQ(active_tab_id(), docked);
}

TEST_F(BrowserTabsTest, SetsTheUserAgentOnEveryTabOrRollsBack)
{
    // A line break is rejected before any web view is touched, as the empty call list shows.
    auto bad = set_user_agent_override("Agent\nX");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(environment->agents.empty());

    open("https://a.test/", "one");
    open("https://b.test/", "two");
    ASSERT_TRUE(set_user_agent_override("First"));
    // Drops the calls made for "First", so the list holds only the failed change and its rollback.
    environment->agents.clear();
    environment->refuse_path = "/tabs/two";
    environment->refused_value = "Second";
    auto refused = set_user_agent_override("Second");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), BrowserAutomationError::Kind::WebView);
    {
        // The stored override must stay "First" as well, otherwise tabs opened later would differ
        // from those rolled back.
        auto held = lock_state();
        EXPECT_EQ(browser_state(held).user_agent_override, "First");
    }
    // Every web view that took the new value was set back.
    std::map<std::string, std::string> last;
    // Later entries overwrite earlier ones, leaving the final value for each path.
    // "/tabs/two=First" splits at its first '=' into "/tabs/two" and "First".
    for (auto const& entry : environment->agents)
        last[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    EXPECT_EQ(last["/tabs/two"], "First");
    for (auto const& [path, value] : last)
        EXPECT_EQ(value, "First") << path;
}

TEST_F(BrowserTabsTest, OpenAndPresentTimesOutWhenTheTabNeverShowsTheUrl)
{
    // Nothing in the fake ever commits a page, so the wait can end only by running out. The tab
    // number is generated, hence the check of the beginning of the message alone.
    auto waited = open_and_present("https://a.test/x", std::nullopt, std::chrono::milliseconds(120));
    ASSERT_FALSE(waited);
    EXPECT_TRUE(waited.error().to_string().starts_with("timed out after 120ms waiting for browser tab tab-"));
}

}
}

namespace velmora::browser {
namespace {

TEST_F(BrowserTabsTest, DiscardsBackgroundTabsAndBringsThemBack)
{
    auto background = *open("https://a.test/", "bg");
    browser_update_tab_info(background, "https://a.test/page", std::nullopt);
    {
        auto held = lock_state();
        // The fake never commits the first load, so its pending URL is dropped by hand. The
        // address kept on discard must then come from the current URL, "/page".
        browser_state(held).tabs.at(background).pending_url.reset();
    }
    // Opening this tab makes it the active one, which is what allows "bg" to be discarded; the
    // active tab itself is refused.
    auto front = *open("https://b.test/", "front");
    EXPECT_EQ(discard_tab(front).error().text(), "cannot discard the active browser tab");
    auto before = tab(background).generation;
    // A discard releases the web view, raises the generation and parks the current URL as pending,
    // so that the tab can be loaded again later.
    ASSERT_TRUE(discard_tab(background));
    EXPECT_TRUE(tab(background).discarded);
    EXPECT_GT(tab(background).generation, before);
    EXPECT_EQ(tab(background).pending_url, "https://a.test/page");
    EXPECT_EQ(environment->released, std::vector<std::string> { background });
    auto discarded_generation = tab(background).generation;
    // Discarding twice succeeds but changes nothing. A second rise of the generation would show
    // here.
    ASSERT_TRUE(discard_tab(background));
    EXPECT_EQ(tab(background).generation, discarded_generation);
    EXPECT_TRUE(discard_tab("nobody"));

    // A failed request for a new view leaves the tab marked as discarded, so the same call can be
    // tried again, as it is below. On success the tab waits for its view and becomes active.
    environment->fail_create = true;
    EXPECT_FALSE(reactivate_tab(background));
    EXPECT_TRUE(tab(background).discarded);
    environment->fail_create = false;
    ASSERT_TRUE(reactivate_tab(background));
    EXPECT_FALSE(tab(background).discarded);
    EXPECT_TRUE(tab(background).webview_pending);
    EXPECT_EQ(active_tab_id(), background);
    EXPECT_EQ(reactivate_tab("nobody").error().to_string(), "browser tab not found not found");
}

}
}

#include <velmora/browser/tab_webview.h>

namespace velmora::browser {
namespace {

TEST_F(BrowserTabsTest, FindsTabWebViewsOnlyForTheirSessionAndGeneration)
{
    EXPECT_EQ(browser_webtag("/tabs/tab-7", 12).text(), "app.velmora.browser:/tabs/tab-7#12");
    auto id = *open("https://a.test/", "look");
    auto state = tab(id);
    // Each lookup fails at a different check: a path without its leading slash, a session one too
    // high, a tab that matches but has no view, and a generation one too high. The texts differ,
    // so a caller can tell a missing tab from a missing view.
    auto wrong_path = browser_find_webview("tabs/look", state.session_id);
    EXPECT_EQ(wrong_path.error().to_string(), "browser tab not found: tabs/look not found");
    auto old_session = browser_find_webview("/tabs/look", state.session_id + 1);
    EXPECT_EQ(old_session.error().text(), "browser tab not found: /tabs/look");
    auto no_view = browser_find_webview("/tabs/look", state.session_id);
    EXPECT_EQ(no_view.error().text(), "browser webview not found: app.velmora.browser:/tabs/look#5");
    EXPECT_FALSE(browser_find_webview_for_generation(id, "/tabs/look", state.session_id, state.generation + 1));
}

TEST_F(BrowserTabsTest, ClosingATabForgetsItsConsoleSoTheNextTabOfTheIdStartsClean)
{
    auto id = open("https://a.test/", "reused");
    ASSERT_TRUE(id);
    auto const key = page::console::key(*id);
    // Puts one entry under the key made from the tab id. Tab ids can be used again, so unless
    // closing drops this record the next "reused" tab would show text from a page it never loaded.
    page::console::update(key, "g1", 0, json::Value::array({ { { "seq", 1 }, { "text", "from the first page" } } }), std::nullopt);
    ASSERT_EQ(page::console::copy(key, std::nullopt, {}).entries.size(), 1u);
    ASSERT_TRUE(close(*id));
    EXPECT_TRUE(page::console::copy(key, std::nullopt, {}).entries.empty());
    EXPECT_EQ(page::console::copy(key, std::nullopt, {}).next_seq, 0u) << "its numbering starts anew";
}

}
}
