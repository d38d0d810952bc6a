#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/hooks.h>

#include <velmora/browser/hooks.h>
#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tabs.h>
#include <velmora/browser/webview.h>

#include <velmora/testing/main_loop.h>

#include "process_ui.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Web view operations succeed at once and do nothing, so a refusal seen in these tests comes from
// the checks made around the environment, not from a page that failed to load.
class QuietEnvironment final : public browser::BrowserTabEnvironment {
public:
    std::expected<std::uint64_t, browser::BrowserError> ensure_browser_session() override { return 2; }
    std::optional<std::uint64_t> running_app_session(std::string const& app_id) override
    {
        // The tests pass 7 as the owner's session, which agrees with this answer. Another app id
        // has no running session, as with "app.gone", whose tab is expected to be refused.
        return app_id == "app.demo" ? std::optional<std::uint64_t>(7) : std::nullopt;
    }
    std::expected<void, browser::BrowserError> create_webview(std::string const&, std::uint64_t, std::string const&,
        std::uint64_t, bool, browser::UrlCallbackCell) override
    {
        return {};
    }
    std::expected<void, browser::BrowserError> load_url(std::string const&, std::uint64_t, std::uint64_t,
        std::string const&) override
    {
        return {};
    }
    std::expected<void, browser::BrowserError> reload_webview(std::string const&, std::uint64_t) override { return {}; }
    void release_tab(std::string const&, std::string const&, std::uint64_t, std::uint64_t) override { }
    void publish_app_event(std::string const&, std::string const&, std::string const&) override { }
    std::optional<std::expected<void, webview::WebViewError>> set_webview_user_agent(std::string const&,
        std::uint64_t, std::optional<std::string> const&) override
    {
        // The outer optional is empty, which differs from both a success and a WebViewError held
        // inside it.
        return std::nullopt;
    }
};

class BrowserExports : public ::testing::Test {
protected:
    // Tabs live in process-wide state, so without the reset one left by an earlier test would
    // break checks that expect an exact list or count.
    void SetUp() override
    {
        browser::reset_browser_state();
        browser::install_browser_tab_environment(std::make_shared<QuietEnvironment>());
    }
    // The environment goes first, so the reset runs with none installed. GoogleTest also calls
    // this after a failed ASSERT has ended the test body early.
    void TearDown() override
    {
        browser::install_browser_tab_environment(nullptr);
        browser::reset_browser_state();
    }
};

TEST_F(BrowserExports, OpenTabsForOwnersButNoInternalPagesWithoutAuthority)
{
    auto tab = bridge::open_browser_tab("app.demo", 7, "https://a.test/");
    ASSERT_TRUE(tab);
    EXPECT_TRUE(bridge::browser_tab_exists(*tab));
    // Has to be read before the aside is opened, since opening an aside makes that one active and
    // leaves the main browser without a current tab.
    EXPECT_EQ(bridge::browser_current_tab_id(), *tab);
    // The id is trimmed before the lookup: a leading blank still gives the plain "/tabs/<id>"
    // path.
    EXPECT_EQ(bridge::browser_tab_path_for_id(" " + *tab), "/tabs/" + *tab);
    EXPECT_FALSE(bridge::open_browser_tab("app.demo", 7, "velmora://settings"));
    // Neither the leading blank nor the capitals hide the internal scheme, so the address is
    // trimmed and compared without regard to case.
    EXPECT_FALSE(bridge::open_aside_browser_tab("app.demo", 7, " VELMORA://history"));
    EXPECT_FALSE(bridge::open_standalone_browser_tab("app.demo", 7, "velmora://newtab", false, false));
    EXPECT_FALSE(bridge::open_unowned_browser_tab("velmora://newtab"));
    EXPECT_FALSE(bridge::open_trusted_browser_tab_with_id("app.demo", 7, "velmora://newtab", "start"));
    EXPECT_FALSE(bridge::open_browser_tab("app.gone", 1, "https://a.test/"));

    auto aside = bridge::open_aside_browser_tab("app.demo", 7, "https://b.test/");
    auto docked = bridge::open_standalone_browser_tab("app.demo", 7, "https://c.test/", false, false);
    ASSERT_TRUE(aside && docked);
    EXPECT_TRUE(bridge::browser_tab_is_aside(*aside));
    // Three tabs are open here, but only the main one is listed. Once it closes, the list and the
    // current id are empty although the aside and the docked tab remain.
    EXPECT_EQ(bridge::browser_tab_ids(), std::vector<std::string> { *tab });
    ASSERT_TRUE(bridge::browser_tab_close(*tab));
    EXPECT_EQ(bridge::browser_tab_ids(), std::vector<std::string> {});
    EXPECT_EQ(bridge::browser_current_tab_id(), "");
    EXPECT_EQ(bridge::get_builtin_browser_app_id(), "app.velmora.browser");
}

// The tab list reaches the user interface with every tab's place, read on the main thread as it
// is handed over, and only when it changed: what a tab's page shows comes from its web view.
TEST_F(BrowserExports, TheTabListReachesTheInterfaceOnceForEachChangeOfItsTabs)
{
    // The recording is shared by the whole executable and is not emptied between tests, so this
    // test looks only at calls made after its own mark.
    auto& ui = bridge::testing::process_ui();
    bridge::install_browser_native_input_host();
    // Runs what the changes posted, then what that posted in turn.
    auto settle = [] {
        // FALSE keeps the iteration from blocking, and it returns false once nothing was
        // dispatched, which ends the loop. The limit of 1000 stops a source that keeps posting
        // itself from hanging the test.
        for (int turn = 0; turn < 1000 && g_main_context_iteration(nullptr, FALSE); ++turn) {
        }
    };
    // Work already pending is run before the mark is taken, otherwise a list caused by something
    // earlier would be counted as one of this test's.
    settle();
    auto const mark = ui.calls().size();
    // Each call collects again from the same mark, so the lists add up: one after the three opens,
    // still one after the page reports, two after the close.
    auto lists = [&] {
        std::vector<std::vector<std::string>> got;
        for (auto const& call : bridge::testing::calls_since(mark))
            if (call.name == "browser_tabs_changed")
                got.push_back(call.args);
        return got;
    };
    auto tab = bridge::open_browser_tab("app.demo", 7, "https://a.test/");
    auto aside = bridge::open_aside_browser_tab("app.demo", 7, "https://b.test/");
    auto docked = bridge::open_standalone_browser_tab("app.demo", 7, "https://c.test/", false, false);
    ASSERT_TRUE(tab && aside && docked);
    EXPECT_TRUE(lists().empty()) << "the list comes a main-loop turn after the change";
    EXPECT_TRUE(velmora::testing::pump_until([&] { return !lists().empty(); }));
    // pump_until stops at the first list. Draining the loop afterwards lets a surplus second list
    // show up before the exact comparison.
    settle();
    // The aside opened last is the active tab, which is no main tab: the main browser has no current one.
    auto const all = std::vector<std::string> { *tab + " main", *aside + " aside", *docked + " docked" };
    EXPECT_EQ(lists(), std::vector<std::vector<std::string>> { all }) << "three changes read at one moment are one list";

    ASSERT_TRUE(bridge::update_browser_tab_info(*tab, "https://a.test/moved", "Moved"));
    ASSERT_TRUE(bridge::update_browser_tab_info(*tab, "https://a.test/moved#on", "Moved on"));
    settle();
    EXPECT_EQ(lists().size(), 1u) << "a page's address and title are not the list's";

    ASSERT_TRUE(bridge::browser_tab_close(*aside));
    settle();
    // With the aside gone the main tab is current again, so the second list ends with a "current"
    // entry that the first one did not have.
    EXPECT_EQ(lists(), (std::vector<std::vector<std::string>> { all, { *tab + " main", *docked + " docked", "current " + *tab } }));
    // The handler is process-wide too. Removing it keeps the tab changes of later tests, and the
    // reset in TearDown, from being reported through it.
    browser::install_tabs_changed_handler(nullptr);
}

TEST_F(BrowserExports, RecordWhatTheWebViewReports)
{
    auto tab = *bridge::open_unowned_browser_tab("https://a.test/");
    // A title of blanks is stored as no title, while the address in the same report is still
    // taken.
    ASSERT_TRUE(bridge::update_browser_tab_info(tab, "https://a.test/x", "   "));
    auto info = browser::browser_tab_info(tab);
    EXPECT_EQ(info->current_url, "https://a.test/x");
    EXPECT_FALSE(info->title);
    EXPECT_FALSE(bridge::update_browser_tab_info("nobody", "https://a.test/", "t"));
    ASSERT_TRUE(bridge::browser_tab_navigate(tab, "https://b.test/"));
    // Navigating reuses the tab, so the count stays at one instead of growing with each address.
    EXPECT_EQ(browser::browser_tabs().size(), 1u);
}

// The browser-owned actions of a tab's menu, section by section ("kind:action").
std::vector<std::string> browser_menu_actions(std::optional<bridge::SurfaceMenuSnapshot> const& menu)
{
    std::vector<std::string> actions;
    // ASSERT_TRUE cannot be used in a function that returns a value, hence the expectation
    // followed by a guard: a missing menu is recorded as a failure and yields an empty list.
    EXPECT_TRUE(menu);
    if (menu)
        for (auto const& section : menu->sections)
            for (auto const& item : section.items)
                if (item.action.owner == "browser")
                    actions.push_back(section.kind + ":" + item.action.action.value_or("(none)"));
    return actions;
}

TEST_F(BrowserExports, TheTabMenuOffersPinCopyAndTheSidePanelForWebPagesOnly)
{
    auto tab = bridge::open_browser_tab("app.demo", 7, "https://a.test/");
    auto docked = bridge::open_standalone_browser_tab("app.demo", 7, "https://c.test/", false, false);
    auto blank = bridge::open_browser_tab("app.demo", 7, "about:blank");
    ASSERT_TRUE(tab && docked && blank);
    // Reports a different address from the one the tab was opened with. The pin check further down
    // matches "/page", so it passes only if the menu uses the reported address.
    ASSERT_TRUE(bridge::update_browser_tab_info(*tab, "https://a.test/page", "A"));
    ASSERT_TRUE(bridge::update_browser_tab_info(*docked, "https://c.test/", "C"));
    ASSERT_TRUE(bridge::update_browser_tab_info(*blank, "about:blank", ""));
    std::vector<bridge::MainAreaRow> const rows { { *tab, true }, { *docked, true }, { *blank, false } };

    EXPECT_EQ(browser_menu_actions(bridge::browser_tab_menu(rows, *tab)),
        (std::vector<std::string> { "content:pin", "content:copyLink", "placement:openInSide" }));
    // A docked tab is already in the side panel; a blank page has nothing to pin or copy.
    EXPECT_EQ(browser_menu_actions(bridge::browser_tab_menu(rows, *docked)),
        (std::vector<std::string> { "content:pin", "content:copyLink" }));
    EXPECT_EQ(browser_menu_actions(bridge::browser_tab_menu(rows, *blank)), std::vector<std::string> {});
    EXPECT_EQ(bridge::browser_tab_menu(rows, *tab)->surface_id, *tab);
    // Rows that do not list the tab give no menu.
    EXPECT_FALSE(bridge::browser_tab_menu({}, *tab));
    EXPECT_FALSE(bridge::browser_tab_menu({ { *docked, true } }, *tab));

    // A page whose bookmark is pinned offers to unpin it.
    bridge::install_browser_bookmark_hooks({ .is_pinned_page = [](std::string const& url) { return url == "https://a.test/page"; } });
    // Only the pin entry changes to unpin; its place in the section and the other actions stay as
    // before.
    EXPECT_EQ(browser_menu_actions(bridge::browser_tab_menu(rows, *tab)),
        (std::vector<std::string> { "content:unpin", "content:copyLink", "placement:openInSide" }));
    // Hooks are installed for the process, so empty ones are put back or a later menu would still
    // see this page as pinned.
    bridge::install_browser_bookmark_hooks({});
}

TEST_F(BrowserExports, WithoutTheBrowserMiniAppATabHasNoBinding)
{
    auto tab = bridge::open_browser_tab("app.demo", 7, "https://a.test/");
    ASSERT_TRUE(tab);
    EXPECT_EQ(bridge::browser_tab_binding(*tab), bridge::PageBindingResult {});
    EXPECT_FALSE(bridge::browser_favicon_store("https://a.test/", std::span<std::uint8_t const> {}));
    // Without the home mini-app there is no side panel to move the tab into: it stays in the
    // main browser.
    EXPECT_EQ(bridge::move_browser_tab_to_side_panel(*tab), "");
    EXPECT_EQ(bridge::browser_tab_ids(), std::vector<std::string> { *tab });
    EXPECT_EQ(bridge::move_browser_tab_to_side_panel("tab-unknown"), "");
}

TEST(BrowserExportsHidden, HidesInternalAndBlankUrls)
{
    for (auto url : { "   ", "DATA:text/plain,x", "About:Blank", "ny://nyapp/x", "velmora://newtab", " velmora:" })
        EXPECT_TRUE(bridge::browser_url_is_hidden(url)) << url;
    for (auto url : { "https://a.test/", "velmora://settings" })
        EXPECT_FALSE(bridge::browser_url_is_hidden(url)) << url;
}

TEST_F(BrowserExports, StartDownloadsFromRegisteredTabsOnlyAndSayWhyNot)
{
    auto tab = *bridge::open_unowned_browser_tab("https://a.test/");
    struct Case {
        std::string tab_id;
        std::string url;
        std::string reason;
    };
    // The last two cases differ in kind: "a b" is not a well-formed id and fails validation,
    // whereas "nobody" is well formed and fails only when the tab is looked up.
    for (auto const& c : {
             Case { tab, "ftp://a.test/f", "Invalid parameter: browser download url must be http(s)" },
             Case { tab, "  ", "Invalid parameter: url is required" },
             Case { "a b", "https://a.test/f", "Invalid parameter: tab_id must be a valid runtime browser tab id" },
             Case { "nobody", "https://a.test/f", "browser tab not found: nobody not found" },
         }) {
        SCOPED_TRACE(c.tab_id + " " + c.url);
        EXPECT_FALSE(bridge::start_browser_tab_download(c.tab_id, c.url, "", "", "", ""));
        int later = 0;
        // The plain call gives only false for a refusal. This one returns the reason as its error,
        // and the callback must stay unused, or the caller would hear of one refusal twice.
        auto refused = bridge::start_browser_tab_download_reporting(c.tab_id, c.url, "", "", "", "", [&](std::string) { ++later; });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), c.reason);
        EXPECT_EQ(later, 0) << "a refusal is answered once, at once";
    }
}

}
}

namespace velmora {
namespace {

using bridge::BrowserAddressAction;
using bridge::BrowserAddressInputRequest;
using bridge::BrowserAddressInputTrigger;
using bridge::BrowserAddressValueKind;

// Fields not named here keep their defaults. Tests that need a current address, a preferred scheme
// or search fallback set it on the returned request.
BrowserAddressInputRequest typed(std::string raw, BrowserAddressInputTrigger trigger = BrowserAddressInputTrigger::Submit)
{
    return { .raw_input = std::move(raw), .trigger = trigger };
}

TEST(BrowserAddressInput, DecidesBetweenNavigationSuggestionAndRejection)
{
    // 0xC3 opens a two-byte UTF-8 sequence that never finishes, and 0xFF cannot occur in UTF-8.
    // Such text gives no answer at all, unlike input that is understood and answered with Reject.
    EXPECT_FALSE(bridge::handle_browser_address_input(typed("a\xc3")));
    auto with_url = typed("a");
    with_url.current_url = "https://x.test/\xff";
    EXPECT_FALSE(bridge::handle_browser_address_input(with_url));

    auto dotted = bridge::handle_browser_address_input(typed(" shop.test "));
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->action, BrowserAddressAction::Navigate);
    EXPECT_EQ(dotted->state.inferred_scheme, "https");
    EXPECT_EQ(dotted->navigation, (bridge::BrowserAddressNavigation { "https://shop.test", bridge::BrowserAddressTarget::CurrentTab }));
    EXPECT_EQ(dotted->state.raw_input, " shop.test ");

    // A blank between words makes a search query. Search fallback is not allowed in this request,
    // so submitting it is rejected with a code.
    auto words = bridge::handle_browser_address_input(typed("two words"));
    ASSERT_TRUE(words);
    EXPECT_EQ(words->action, BrowserAddressAction::Reject);
    ASSERT_TRUE(words->error);
    EXPECT_EQ(words->error->code, "search_fallback_unavailable");
    EXPECT_EQ(words->state.value_kind, BrowserAddressValueKind::SearchQuery);

    struct Scheme {
        std::optional<std::string> preferred;
        std::string url;
    };
    // Only "HTTP" changes the outcome, matched without regard to case. "ftp", an empty string and
    // no preference all fall back to https.
    for (auto const& c : { Scheme { "HTTP", "http://shop.test" }, Scheme { "ftp", "https://shop.test" }, Scheme { "", "https://shop.test" },
             Scheme { std::nullopt, "https://shop.test" } }) {
        SCOPED_TRACE(c.preferred.value_or("none"));
        auto request = typed("shop.test");
        request.preferred_scheme = c.preferred;
        auto answer = bridge::handle_browser_address_input(request);
        ASSERT_TRUE(answer && answer->navigation);
        EXPECT_EQ(answer->navigation->url, c.url);
    }

    auto file = bridge::handle_browser_address_input(typed(" file:///tmp/a.txt "));
    ASSERT_TRUE(file && file->navigation);
    EXPECT_EQ(file->navigation->url, "file:///tmp/a.txt");
    // The scheme was typed, not inferred, so this stays empty even though navigation succeeds.
    EXPECT_EQ(file->state.inferred_scheme, std::nullopt);

    auto spaces = bridge::handle_browser_address_input(typed("   "));
    ASSERT_TRUE(spaces && spaces->error);
    EXPECT_EQ(spaces->state.value_kind, BrowserAddressValueKind::Empty);
    EXPECT_EQ(spaces->error->code, "empty_input");
    EXPECT_EQ(spaces->state.raw_input, "   ");
    // The same blanks are an error on Submit but not on Edit, where an empty box is a normal state
    // while typing.
    auto editing = bridge::handle_browser_address_input(typed("   ", BrowserAddressInputTrigger::Edit));
    ASSERT_TRUE(editing);
    EXPECT_EQ(editing->action, BrowserAddressAction::Suggest);
    EXPECT_EQ(editing->error, std::nullopt);

    // Allowing the fallback turns the rejection into a suggestion. The kind is still SearchQuery
    // and no navigation is produced, even on Submit.
    auto searching = typed("word");
    searching.allow_search_fallback = true;
    auto word = bridge::handle_browser_address_input(searching);
    ASSERT_TRUE(word);
    EXPECT_EQ(word->action, BrowserAddressAction::Suggest);
    EXPECT_EQ(word->state.value_kind, BrowserAddressValueKind::SearchQuery);
    EXPECT_EQ(word->navigation, std::nullopt);

    EXPECT_EQ(bridge::handle_browser_address_input(typed("mailto://x y"))->state.value_kind, BrowserAddressValueKind::SearchQuery);
    auto invalid = bridge::handle_browser_address_input(typed("mailto://x"));
    ASSERT_TRUE(invalid && invalid->error);
    EXPECT_EQ(invalid->error->code, "invalid_url");
    EXPECT_EQ(invalid->state.value_kind, BrowserAddressValueKind::Invalid);

    auto internal = bridge::handle_browser_address_input(typed("velmora://settings", BrowserAddressInputTrigger::Edit));
    ASSERT_TRUE(internal);
    // An edit never leaves the page here: a complete address is suggested with its canonical form,
    // not navigated to.
    EXPECT_EQ(internal->action, BrowserAddressAction::Suggest);
    EXPECT_EQ(internal->state.canonical_url, "velmora://settings");
}
}
}
