/*
 * Feeds hand-made web view events to a BrowserTabDelegate and reads the effects back from the
 * shared tab state, from counting and collecting handlers, and from a recording host. The fixture
 * seeds one tab, "tab-1", with session 4 and generation 9, and builds delegates with the same pair
 * so that their events are taken as current. State, handlers and host are installed globally, so
 * SetUp starts from a reset and TearDown removes them again. Navigation ids tie a finish or a
 * failure to the start it belongs to, and several tests turn on that match.
 */
#include <velmora/browser/hooks.h>
#include <velmora/browser/webview.h>

#include <gtest/gtest.h>

namespace velmora::browser {
namespace {

using webview::LoadError;
using webview::NavigationEvent;
using webview::WebViewStateChange;

// Stands in for the host with answers that do nothing: lookups come back empty, notifications
// succeed, and file choosing is refused. Favicon storage is the one call it keeps a trace of.
class RecordingFaviconHost final : public BrowserTabHost {
public:
    std::expected<std::uint64_t, browser::BrowserError> browser_session() override { return 1; }
    std::optional<std::uint64_t> app_session(std::string const&) override { return std::nullopt; }
    void publish_app_event(std::string const&, std::string const&, std::string const&) override { }
    std::expected<void, browser::BrowserError> notify_page_started(std::string const&, std::uint64_t) override { return {}; }
    std::expected<void, browser::BrowserError> notify_page_loaded(std::string const&, std::uint64_t) override { return {}; }
    void detach_internal_tab_page(std::string const&) override { }
    std::expected<void, browser::BrowserError> revoke_document(std::string const&, std::uint64_t, DocumentMaterial const&) override
    {
        return {};
    }
    void remove_tab_page(std::string const&) override { }
    std::expected<void, std::string> await_tab_page(std::string const&) override { return {}; }
    std::expected<void, browser::BrowserError> load_internal_document(std::shared_ptr<webview::WebView> const&,
        std::string const&, std::uint64_t, std::uint64_t, std::string const&) override
    {
        return {};
    }
    std::unique_ptr<InboundBridgePort> bridge_port(std::string const&, std::uint64_t) override { return nullptr; }
    std::expected<void, browser::BrowserError> bound_internal_tab_page(std::string const&, std::uint64_t) override { return {}; }
    webview::SchemeOutcome serve_browser_resource(webview::SchemeRequest const&) override { return std::nullopt; }
    std::expected<std::string, browser::BrowserError> internal_page_html(std::string const&, std::string const&) override
    {
        return std::string();
    }
    std::string initial_route() override { return "index.html"; }
    std::optional<std::filesystem::path> cached_favicon(std::string const&) override { return std::nullopt; }
    void open_url(std::string const&, OpenUrlTarget) override { }
    void open_aside_surface(std::string const&, std::string const&) override { }
    void start_download(std::string const&, webview::DownloadRequest const&, browser::DownloadEnded) override { }
    bool choose_files(webview::FileChooserRequest const&, std::function<void(webview::FileChooserResult)>) override
    {
        return false;
    }
    void store_favicon(std::string const& url, std::string const& bytes) override { stored.push_back(url + " " + bytes); }
    std::vector<std::string> stored;
};

class BrowserDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tabs left over from another test in the process would otherwise show up beside the
        // seeded one.
        reset_browser_state();
        BrowserTabState tab;
        tab.session_id = 4;
        tab.generation = 9;
        tab.current_url = "https://a.test/";
        {
            // The block ends the lock before the handlers and the host are installed.
            auto held = lock_state();
            browser_state(held).tabs["tab-1"] = tab;
        }
        install_tabs_changed_handler([this] { ++changed; });
        install_navigation_finished_handler([this](std::string const& url, std::string const& title) {
            finished.push_back(url + " " + title);
        });
        install_title_changed_handler([this](std::string const& url, std::string const& title) {
            retitled.push_back(url + " " + title);
        });
        install_browser_tab_host(host);
    }
    void TearDown() override
    {
        // The handlers capture the fixture, so they must be gone before it is destroyed.
        install_tabs_changed_handler(nullptr);
        install_navigation_finished_handler(nullptr);
        install_title_changed_handler(nullptr);
        install_browser_tab_host(nullptr);
        reset_browser_state();
    }
    // Returns a copy made under the lock. It does not follow later events, so the tests call it
    // again after each step. Throws if "tab-1" is no longer there.
    BrowserTabState tab()
    {
        auto held = lock_state();
        return browser_state(held).tabs.at("tab-1");
    }
    // Session 4 and generation 9 must equal those seeded in SetUp, or the delegate's events would
    // count as stale. The ephemeral argument belongs to the delegate and leaves the flag in the
    // tab's own state as it is.
    std::shared_ptr<BrowserTabDelegate> delegate(bool ephemeral = false)
    {
        return std::make_shared<BrowserTabDelegate>("tab-1", tab().url_callback, nullptr, 4, 9, ephemeral,
            std::chrono::steady_clock::now());
    }
    // The id has to repeat that of the started event for the failure to count against that
    // navigation.
    static NavigationEvent failed(std::string url, webview::NavigationId id)
    {
        return NavigationEvent::failed(LoadError { "unreachable", std::move(url), webview::LoadErrorKind::Network }, id);
    }

    std::shared_ptr<RecordingFaviconHost> host = std::make_shared<RecordingFaviconHost>();
    int changed = 0;
    std::vector<std::string> finished;
    std::vector<std::string> retitled;
};

TEST_F(BrowserDelegateTest, AFailedNavigationShowsTheErrorUntilTheNextStarts)
{
    auto tab_delegate = delegate();
    tab_delegate->on_navigation_event(NavigationEvent::started("https://down.test/", 1));
    tab_delegate->on_navigation_event(failed("https://down.test/", 1));
    EXPECT_TRUE(tab_delegate->showing_load_error());
    EXPECT_EQ(tab().current_url, "https://down.test/");
    EXPECT_EQ(tab().title, "Couldn't load this page");

    // While the error is showing, title and address reports are held back. Without that, a late
    // title or the error page's internal address would replace what the tab shows for the failed
    // site.
    tab_delegate->on_webview_state_change(WebViewStateChange::title("Late title"));
    tab_delegate->on_webview_state_change(WebViewStateChange::url("velmora://browser/load-error"));
    EXPECT_EQ(tab().title, "Couldn't load this page");
    EXPECT_EQ(tab().current_url, "https://down.test/");

    // The error document itself failing renders no second error page and clears the flag.
    tab_delegate->on_navigation_event(NavigationEvent::started("VELMORA://browser/load-error//", 2));
    // Upper-case scheme and trailing slashes still have to be recognised as the error page's
    // address.
    tab_delegate->on_navigation_event(failed("VELMORA://browser/load-error//", 2));
    EXPECT_FALSE(tab_delegate->showing_load_error());

    // A start for an ordinary address ends the error, so the title that follows gets through
    // again.
    tab_delegate->on_navigation_event(NavigationEvent::started("https://b.test/", 3));
    tab_delegate->on_webview_state_change(WebViewStateChange::title("B"));
    EXPECT_EQ(tab().title, "B");
}

TEST_F(BrowserDelegateTest, AFailedLoadIsNoVisitAndRenamesNoVisitAfterTheError)
{
    auto tab_delegate = delegate();
    tab_delegate->on_navigation_event(NavigationEvent::started("https://down.test/", 1));
    tab_delegate->on_navigation_event(failed("https://down.test/", 1));
    // The engine reports the failed load as finished too, before and after the error page starts.
    tab_delegate->on_navigation_event(NavigationEvent::finished("https://down.test/", 1));
    // The error page runs as a navigation of its own, id 2, so the next finish for id 1 comes from
    // a navigation that is already superseded.
    tab_delegate->on_navigation_event(NavigationEvent::started("velmora://browser/load-error", 2));
    tab_delegate->on_navigation_event(NavigationEvent::finished("https://down.test/", 1));
    tab_delegate->on_navigation_event(NavigationEvent::finished("velmora://browser/load-error", 2));
    EXPECT_EQ(tab().title, "Couldn't load this page");
    // The streamed front() is evaluated only when the expectation fails, which means that the
    // vector has an element.
    EXPECT_TRUE(finished.empty()) << finished.front();
    EXPECT_TRUE(retitled.empty()) << retitled.front();
    // The next page that loads is a visit again.
    tab_delegate->on_navigation_event(NavigationEvent::started("https://b.test/", 3));
    tab_delegate->on_webview_state_change(WebViewStateChange::url("https://b.test/"));
    tab_delegate->on_navigation_event(NavigationEvent::finished("https://b.test/", 3));
    // The title part is empty: the error title shown before must not be carried into the visit of
    // the next page.
    EXPECT_EQ(finished, std::vector<std::string> { "https://b.test/ " });
}

TEST_F(BrowserDelegateTest, AnOlderNavigationFailingChangesNothing)
{
    auto tab_delegate = delegate();
    tab_delegate->on_navigation_event(NavigationEvent::started("https://old.test/", 1));
    tab_delegate->on_navigation_event(NavigationEvent::started("https://new.test/", 2));
    // Id 2 has already replaced id 1, so this failure must not put an error over the page now
    // loading.
    tab_delegate->on_navigation_event(failed("https://old.test/", 1));
    EXPECT_FALSE(tab_delegate->showing_load_error());
    // A start alone does not move the tab's address, so the seeded one still stands.
    EXPECT_EQ(tab().current_url, "https://a.test/");
}

TEST_F(BrowserDelegateTest, ReportsFinishedNavigationsWithTheTitleOfTheirOwnPageOnly)
{
    auto tab_delegate = delegate();
    tab_delegate->on_webview_state_change(WebViewStateChange::title("A"));
    tab_delegate->on_navigation_event(NavigationEvent::started("https://b.test/", 1));
    tab_delegate->on_webview_state_change(WebViewStateChange::url("https://b.test/"));
    // WebKit names a page after its load finished: the visit is reported untitled, never with
    // the title of the page before.
    tab_delegate->on_navigation_event(NavigationEvent::finished("https://b.test/", 1));
    EXPECT_EQ(finished, std::vector<std::string> { "https://b.test/ " });
    tab_delegate->on_webview_state_change(WebViewStateChange::title("B"));
    tab_delegate->on_navigation_event(NavigationEvent::started("https://b.test/", 2));
    tab_delegate->on_navigation_event(NavigationEvent::finished("https://b.test/", 2));
    EXPECT_EQ(finished, (std::vector<std::string> { "https://b.test/ ", "https://b.test/ B" }));

    auto private_delegate = delegate(true);
    private_delegate->on_navigation_event(NavigationEvent::finished("https://b.test/", 3));
    // The count stays at the two visits from above, as an ephemeral delegate reports none.
    EXPECT_EQ(finished.size(), 2u);

    // Events of an earlier web view generation are stale.
    auto stale = std::make_shared<BrowserTabDelegate>("tab-1", tab().url_callback, nullptr, 4, 8, false,
        std::chrono::steady_clock::now());
    // Generation 8 against the tab's 9: the address is dropped, although session and tab id match.
    stale->on_webview_state_change(WebViewStateChange::url("https://stale.test/"));
    EXPECT_EQ(tab().current_url, "https://b.test/");
}

TEST_F(BrowserDelegateTest, StoresChangedFaviconsAndHistoryState)
{
    auto tab_delegate = delegate();
    changed = 0;
    tab_delegate->on_webview_state_change(WebViewStateChange::favicon("icon"));
    // The same bytes again are no change: one notification and one stored icon for two reports.
    tab_delegate->on_webview_state_change(WebViewStateChange::favicon("icon"));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(host->stored, std::vector<std::string> { "https://a.test/ icon" });
    tab_delegate->on_webview_state_change(WebViewStateChange::history(true, false));
    tab_delegate->on_webview_state_change(WebViewStateChange::history(true, false));
    // The first history report raises the count from 1 to 2, and its repetition adds nothing.
    EXPECT_EQ(changed, 2);
    EXPECT_TRUE(tab().can_go_back);
    {
        auto held = lock_state();
        // Sets the flag on the tab itself while the delegate was built with false, so the next
        // check shows that caching heeds the tab's state. The icon is still shown in the tab.
        browser_state(held).tabs.at("tab-1").ephemeral = true;
    }
    tab_delegate->on_webview_state_change(WebViewStateChange::favicon("other"));
    EXPECT_EQ(tab().favicon, "other");
    EXPECT_EQ(host->stored.size(), 1u) << "an ephemeral tab's favicon is not cached";
}

}
}
