// The browser tab coordinator on a fake core, fake web views and a fake shell: mirroring the
// core's tabs, switching, closing, following the core, opening, the address field, the keys,
// favicons, discarding idle tabs with their reattachment, and the compact bar.

#include "../nyapp/fake_views.h"

#include <velmora/ui/shell/browser_tab_coordinator.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace velmora::ui::shell;
using velmora::ui::nyapp::Subscription;
using velmora::ui::nyapp::testing::ManualScheduler;
using namespace std::chrono_literals;

namespace {

// The core's answer that the text opens `url`, shown as `shown`.
velmora::bridge::BrowserAddressInputResponse navigate_to(std::string const& url, std::string const& shown)
{
    return { .action = velmora::bridge::BrowserAddressAction::Navigate,
        .state = { .raw_input = shown, .normalized_input = shown, .display_text = shown, .value_kind = velmora::bridge::BrowserAddressValueKind::Url },
        .navigation = velmora::bridge::BrowserAddressNavigation { url, velmora::bridge::BrowserAddressTarget::CurrentTab } };
}

class FakeCore : public BrowserCorePort {
public:
    std::vector<std::string> calls;
    std::vector<std::string> tabs;
    std::string current;
    std::set<std::string> refuse_reactivate;
    std::set<std::string> refuse_discard;
    std::set<std::string> hidden { "about:blank" };
    std::optional<velmora::bridge::BrowserAddressInputResponse> address_answer;
    std::string reopened;
    int next_tab = 1;
    std::vector<std::string> errors;

    // The list the core hands over after a change.
    velmora::platform::BrowserTabList listed() const
    {
        velmora::platform::BrowserTabList list { .current_tab_id = current };
        for (auto const& id : tabs)
            list.tabs.push_back({ .tab_id = id });
        return list;
    }
    void activate(std::string const& id) override { calls.push_back("activate " + id), current = id; }
    bool reactivate(std::string const& id) override
    {
        calls.push_back("reactivate " + id);
        if (refuse_reactivate.contains(id))
            return false;
        current = id;
        return true;
    }
    void deactivate() override { calls.push_back("deactivate"), current.clear(); }
    bool discard(std::string const& id) override
    {
        calls.push_back("discard " + id);
        return !refuse_discard.contains(id);
    }
    bool close(std::string const& id) override
    {
        calls.push_back("close " + id);
        std::erase(tabs, id);
        return true;
    }
    bool is_aside(std::string const&) override { return false; }
    bool show_own_page(std::string const& id, std::string const& url) override
    {
        calls.push_back("own page " + id + " " + url);
        return true;
    }
    bool navigate(std::string const& id, std::string const& url) override
    {
        calls.push_back("navigate " + id + " " + url);
        return true;
    }
    bool url_is_hidden(std::string const& url) override { return hidden.contains(url); }
    std::string normalize_bookmark_url(std::string const& url) override
    {
        auto text = url;
        if (text.ends_with("/"))
            text.pop_back();
        return text;
    }
    std::string move_to_side_panel(std::string const& id) override
    {
        calls.push_back("side " + id);
        return "";
    }
    std::optional<std::string> open(std::string const& what)
    {
        calls.push_back(what);
        auto id = "tab-" + std::to_string(next_tab++);
        tabs.push_back(id);
        return id;
    }
    std::optional<std::string> open_tab(BrowserTabOwner const& owner, std::string const& url) override
    {
        return open("open " + owner.app_id + " " + url);
    }
    std::optional<std::string> open_tab_with_id(BrowserTabOwner const& owner, std::string const& url, std::string const& stable) override
    {
        return open("open " + owner.app_id + " " + url + " as " + stable);
    }
    std::optional<std::string> open_trusted_tab_with_id(BrowserTabOwner const& owner, std::string const& url, std::string const& stable) override
    {
        return open("trusted " + owner.app_id + " " + url + " as " + stable);
    }
    std::string reopen_closed_tab() override
    {
        calls.push_back("reopen");
        return reopened;
    }
    std::optional<velmora::bridge::BrowserAddressInputResponse> address_input(velmora::bridge::BrowserAddressInputRequest const&) override
    {
        return address_answer;
    }
    bool bookmarks_enabled() override { return true; }
    // The page's bookmark and its pinned one, as the core answers them.
    std::map<std::string, velmora::bridge::BrowserBookmarkState> bookmarks;
    velmora::bridge::BrowserBookmarkState bookmark_state(std::string const& url) override
    {
        auto found = bookmarks.find(url);
        return found == bookmarks.end() ? velmora::bridge::BrowserBookmarkState {} : found->second;
    }
    bool bookmark_toggle(std::string const& url, std::string const&) override
    {
        if (bookmarks.erase(url))
            return false;
        bookmarks[url] = { "b-" + url, std::nullopt };
        return true;
    }
    bool pin_refused = false;
    std::vector<velmora::bridge::BrowserBookmarkCommand> commands;
    bool bookmark_pin(std::string const& url, std::string const&) override
    {
        calls.push_back("pin " + url);
        if (pin_refused)
            return false;
        bookmarks[url] = { "b-" + url, "b-" + url };
        return true;
    }
    bool bookmarks_command(velmora::bridge::BrowserBookmarkCommand const& command) override
    {
        commands.push_back(command);
        return true;
    }
    std::optional<std::string> stored_favicon(std::string const&) override { return std::nullopt; }
    void store_favicon(std::string const&, std::string const&) override { }
    void log_error(std::string const& line) override { errors.push_back(line); }
};

class FakeTabView : public BrowserTabWebView {
public:
    std::optional<std::string> current_url;
    std::optional<std::string> current_title;
    bool back = false, forward = false;
    std::optional<std::size_t> position;
    std::vector<std::string> loads;
    std::map<int, std::function<void(Change)>> handlers;
    int next = 0;

    std::optional<std::string> url() const override
    {
        ++url_reads;
        return current_url;
    }
    mutable int url_reads = 0;
    std::optional<std::string> title() const override { return current_title; }
    bool can_go_back() const override { return back; }
    bool can_go_forward() const override { return forward; }
    std::optional<std::size_t> history_position() const override { return position; }
    std::optional<std::string> history_entry_url() const override { return std::nullopt; }
    bool is_loading() const override { return false; }
    void go_back() override { loads.push_back("back"); }
    void go_forward() override { loads.push_back("forward"); }
    void go_to_current_entry() override { loads.push_back("current"); }
    void reload() override { loads.push_back("reload"); }
    void load_file(std::string const& url) override { loads.push_back("file " + url); }
    void load_request(std::string const& url) override { loads.push_back("request " + url); }
    void evaluate(std::string const&, std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
    Subscription observe(std::function<void(Change)> handler) override
    {
        auto id = next++;
        handlers[id] = std::move(handler);
        return Subscription([this, id] { handlers.erase(id); });
    }
    void change(Change what)
    {
        auto copy = handlers;
        for (auto& [id, handler] : copy)
            handler(what);
    }
    // A page that went elsewhere, as the views see it once the main loop turned.
    void navigate(std::string url, std::string title)
    {
        current_url = std::move(url);
        current_title = std::move(title);
        change(Change::Url);
        // A navigation comes a while after the last: the views take its address at once.
        if (scheduler)
            scheduler->advance(BrowserTabCoordinator::ADDRESS_UPDATE_SPACING);
        change(Change::Title);
    }
    std::shared_ptr<ManualScheduler> scheduler;
};

class FakeWebViews : public BrowserTabWebViews {
public:
    std::map<std::string, std::shared_ptr<FakeTabView>> views;
    std::shared_ptr<ManualScheduler> scheduler;
    std::shared_ptr<BrowserTabWebView> find(std::string const& id) override
    {
        auto found = views.find(id);
        return found == views.end() ? nullptr : found->second;
    }
    std::shared_ptr<FakeTabView> make(std::string const& id, std::string url = {}, std::string title = {})
    {
        auto view = std::make_shared<FakeTabView>();
        view->scheduler = scheduler;
        if (!url.empty())
            view->current_url = url;
        if (!title.empty())
            view->current_title = title;
        views[id] = view;
        return view;
    }
};

class FakeChrome : public BrowserChromeView {
public:
    bool mounted = false;
    BrowserTabWebView* placed = nullptr;
    std::string address;
    bool editing = false;
    bool back = false, forward = false;
    std::optional<velmora::bridge::BrowserBookmarkState> save_state;
    std::vector<std::string> log;
    void mount() override { mounted = true; }
    void unmount() override { mounted = false; }
    void place(BrowserTabWebView& view) override { placed = &view; }
    void remove(BrowserTabWebView& view) override
    {
        if (placed == &view)
            placed = nullptr;
    }
    void focus_web_view(BrowserTabWebView&) override { log.push_back("focus web"); }
    // As the field does: the person's edit stays over the page's addresses until they leave.
    void set_address(std::string const& text) override
    {
        page_address = text;
        if (!editing)
            address = text;
        ++address_sets;
    }
    void replace_address(std::string const& text) override
    {
        editing = false;
        set_address(text);
    }
    void stop_editing()
    {
        editing = false;
        address = page_address;
    }
    std::string page_address;
    int address_sets = 0;
    void focus_address() override { log.push_back("focus address"); }
    void set_address_bar_visible(bool) override { }
    void set_back_enabled(bool enabled) override
    {
        back = enabled;
        ++button_refreshes;
    }
    int button_refreshes = 0;
    void set_forward_enabled(bool enabled) override { forward = enabled; }
    void set_page_save_state(std::optional<velmora::bridge::BrowserBookmarkState> const& state) override { save_state = state; }
    void copy_text(std::string const& text) override { log.push_back("copy " + text); }
    void show_toast(std::string const& key) override { log.push_back("toast " + key); }
    void show_pin_limit_alert() override { log.push_back("pin limit"); }
    bool compact = false;
    std::optional<CompactBrowserBarState> bar;
    void set_compact_projection(bool on) override { compact = on; }
    void update_compact_bar(CompactBrowserBarState const& state) override
    {
        if (!bar || bar->address != state.address)
            ++bar_address_sets;
        bar = state;
    }
    int bar_address_sets = 0;
};

class FakeHost : public BrowserCoordinatorHost {
public:
    bool app_tabs = false;
    bool root_visible = false;
    bool closes_window = false;
    std::optional<BrowserTabOwner> owner = BrowserTabOwner { "app.a", 7 };
    std::optional<std::string> app_tab;
    std::vector<std::string> log;
    std::vector<BrowserSidebarItem> items;
    std::optional<std::string> active;
    bool restores = false;

    bool has_open_tabs() const override { return app_tabs; }
    bool browser_closes_window_on_last_tab() const override { return closes_window; }
    bool sidebar_browser_root_visible() const override { return root_visible; }
    std::optional<BrowserTabOwner> browser_owner_for_new_tab() override { return owner; }
    std::optional<std::string> active_app_tab_id() override { return app_tab; }
    void switch_to_app_tab(std::string const& id) override { log.push_back("app tab " + id); }
    void present_browser_in_main() override { log.push_back("present"); }
    void update_sidebar_browser_items(std::vector<BrowserSidebarItem> const& list, std::optional<std::string> const& id) override
    {
        items = list;
        active = id;
        ++updates;
    }
    int updates = 0;
    void set_navigation_toolbar_force_hidden(bool hidden) override { log.push_back(hidden ? "toolbar hidden" : "toolbar shown"); }
    bool restore_active_main_from_browser() override
    {
        log.push_back("restore main");
        return restores;
    }
    void declared_browser_surface_did_close(std::string const& id) override { log.push_back("surface closed " + id); }
    void close_window() override { log.push_back("close window"); }
    std::shared_ptr<std::string const> bundled_favicon() override { return std::make_shared<std::string const>("app icon"); }
};

class FakePressure : public MemoryPressureSource {
public:
    std::function<void(MemoryPressure)> notify;
    Subscription start(std::function<void(MemoryPressure)> handler) override
    {
        notify = std::move(handler);
        return Subscription([this] { notify = nullptr; });
    }
};

class FakeFavicons : public BrowserFaviconLoader {
public:
    std::vector<std::function<void(std::shared_ptr<std::string const>)>> pending;
    void resolve(std::shared_ptr<BrowserTabWebView>, std::function<void(std::shared_ptr<std::string const>)> done) override
    {
        pending.push_back(std::move(done));
    }
};

class BrowserCoordinator : public ::testing::Test {
protected:
    void SetUp() override
    {
        views->scheduler = scheduler;
        coordinator = BrowserTabCoordinator::create({
            .core = core,
            .web_views = views,
            .scheduler = scheduler,
            .memory_pressure = pressure,
            .favicons = favicons,
            .clock = [this] { return wall; },
            .new_tab_title = "New Tab",
        });
        coordinator->set_host(host);
        coordinator->set_view(chrome);
    }

    // A tab the core opened, with its web view ready, presented by the core's request.
    std::string present(std::string const& url, std::string const& title = {})
    {
        auto id = "tab-" + std::to_string(core->next_tab++);
        core->tabs.push_back(id);
        views->make(id, url, title);
        coordinator->present_internal_browser_tab(id);
        return id;
    }
    std::vector<std::string> titles() const
    {
        std::vector<std::string> list;
        for (auto const& item : host->items)
            list.push_back(item.title);
        return list;
    }

    std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
    std::shared_ptr<FakeWebViews> views = std::make_shared<FakeWebViews>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakePressure> pressure = std::make_shared<FakePressure>();
    std::shared_ptr<FakeFavicons> favicons = std::make_shared<FakeFavicons>();
    std::shared_ptr<FakeChrome> chrome = std::make_shared<FakeChrome>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::time_point {} + std::chrono::hours(1000);
    std::shared_ptr<BrowserTabCoordinator> coordinator;
};

}

TEST_F(BrowserCoordinator, APresentedTabIsShownWithItsWebViewTitleAndAddress)
{
    auto id = present("http://127.0.0.1/a", "Page A");
    EXPECT_EQ(coordinator->active_tab_id(), id);
    EXPECT_TRUE(chrome->mounted);
    EXPECT_EQ(chrome->placed, views->views[id].get());
    EXPECT_EQ(chrome->address, "http://127.0.0.1/a");
    EXPECT_EQ(titles(), std::vector<std::string> { "Page A" });
    EXPECT_EQ(host->active, id);
    EXPECT_EQ(core->calls, std::vector<std::string> { "activate " + id });
    EXPECT_NE(std::ranges::find(host->log, "toolbar hidden"), host->log.end());
}

TEST_F(BrowserCoordinator, AWebViewThatComesLateIsAttachedOnALaterLookup)
{
    core->tabs.push_back("tab-9");
    coordinator->present_internal_browser_tab("tab-9");
    EXPECT_EQ(chrome->placed, nullptr);
    scheduler->advance(250ms);
    auto view = views->make("tab-9", "http://127.0.0.1/late");
    scheduler->advance(100ms);
    EXPECT_EQ(chrome->placed, view.get());
    EXPECT_EQ(chrome->address, "http://127.0.0.1/late");
}

TEST_F(BrowserCoordinator, AWebViewThatNeverComesGivesTheMainAreaBack)
{
    host->app_tab = "app.a";
    core->tabs.push_back("tab-9");
    coordinator->present_internal_browser_tab("tab-9");
    scheduler->advance(1s);
    EXPECT_EQ(coordinator->active_tab_id(), std::nullopt);
    EXPECT_FALSE(chrome->mounted);
    ASSERT_EQ(core->errors.size(), 1u);
    EXPECT_EQ(core->errors[0], "Failed to attach browser webview after 5 retries for tab=tab-9");
    EXPECT_EQ(host->log.back(), "app tab app.a");
}

TEST_F(BrowserCoordinator, SwitchingAwayStopsTheRetriesOfThePreviousTab)
{
    core->tabs.push_back("tab-9");
    coordinator->present_internal_browser_tab("tab-9");
    auto other = present("http://127.0.0.1/b");
    scheduler->advance(1s);
    EXPECT_TRUE(core->errors.empty());
    EXPECT_EQ(coordinator->active_tab_id(), other);
}

TEST_F(BrowserCoordinator, ClosingTheActiveTabOfThreeShowsTheLastOneLeft)
{
    auto a = present("http://127.0.0.1/a", "A");
    auto b = present("http://127.0.0.1/b", "B");
    auto c = present("http://127.0.0.1/c", "C");
    coordinator->select_tab(a);
    coordinator->close_tab(a, true);
    EXPECT_EQ(coordinator->active_tab_id(), c);
    EXPECT_EQ(coordinator->tab_ids(), (std::vector<std::string> { b, c }));
    EXPECT_NE(std::ranges::find(core->calls, "close " + a), core->calls.end());
    EXPECT_EQ(titles(), (std::vector<std::string> { "B", "C" }));
}

TEST_F(BrowserCoordinator, ClosingTheOnlyTabRestoresTheMainContentOrClosesTheWindow)
{
    struct Case {
        char const* name;
        bool closes_window;
        bool restores;
        std::vector<std::string> last;
    };
    for (auto const& c : {
             Case { "window closes", true, false, { "close window" } },
             Case { "main restored", false, true, { "toolbar shown", "restore main" } },
             Case { "app tab shown", false, false, { "toolbar shown", "restore main", "app tab app.a" } },
         }) {
        SCOPED_TRACE(c.name);
        SetUp();
        host->closes_window = c.closes_window;
        host->restores = c.restores;
        host->app_tab = "app.a";
        auto id = present("http://127.0.0.1/a");
        host->log.clear();
        coordinator->close_tab(id, true);
        EXPECT_EQ(host->log, c.last);
        EXPECT_EQ(coordinator->tab_ids().size(), c.closes_window ? 1u : 0u);
        EXPECT_EQ(chrome->mounted, c.closes_window);
    }
}

TEST_F(BrowserCoordinator, ATabTheCoreDroppedVanishesAndTheCoresCurrentTabIsShown)
{
    auto a = present("http://127.0.0.1/a", "A");
    auto b = present("http://127.0.0.1/b", "B");
    // The core lists a tab the window does not hold: it is not added.
    core->tabs = { a, "tab-77" };
    core->current = a;
    coordinator->synchronize_tabs_from_core(core->listed());
    EXPECT_EQ(coordinator->tab_ids(), std::vector<std::string> { a });
    EXPECT_EQ(coordinator->active_tab_id(), a);
    EXPECT_EQ(chrome->placed, views->views[a].get());
    (void)b;
    // A tab the core now keeps in a side panel or docked is no longer the main browser's.
    auto moved = core->listed();
    moved.tabs[0].place = velmora::platform::BrowserTabPlace::Aside;
    coordinator->synchronize_tabs_from_core(moved);
    EXPECT_EQ(coordinator->tab_ids(), std::vector<std::string> {});
}

TEST_F(BrowserCoordinator, MovingATabToTheSidePanelThatTheCoreRefusesBringsItBack)
{
    auto a = present("http://127.0.0.1/a");
    auto b = present("http://127.0.0.1/b");
    EXPECT_FALSE(coordinator->move_tab_to_side_panel(a));
    EXPECT_EQ(coordinator->tab_ids(), (std::vector<std::string> { b, a }));
    EXPECT_EQ(coordinator->active_tab_id(), a);
}

TEST_F(BrowserCoordinator, ClosingAllTabsLeavesThemInTheCoreUnlessAsked)
{
    auto a = present("http://127.0.0.1/a");
    coordinator->close_all_tabs(false);
    EXPECT_TRUE(coordinator->tab_ids().empty());
    EXPECT_FALSE(chrome->mounted);
    EXPECT_EQ(std::ranges::count(core->calls, "close " + a), 0);
    EXPECT_TRUE(host->items.empty());
}

TEST_F(BrowserCoordinator, AnIdleBackgroundTabIsDiscardedAndReloadedWhenChosen)
{
    auto a = present("http://127.0.0.1/a", "A");
    auto b = present("http://127.0.0.1/b", "B");
    // Half an hour in the background, then the sweep that runs every minute.
    wall += std::chrono::minutes(31);
    scheduler->advance(61s);
    EXPECT_EQ(coordinator->discarded_tabs(), std::set<std::string> { a });
    EXPECT_EQ(std::ranges::count(core->calls, "discard " + b), 0);
    views->views.erase(a);
    // Its title stays in the row while its web view is gone.
    EXPECT_EQ(titles(), (std::vector<std::string> { "A", "B" }));
    // Chosen again, the core makes its page anew and the new web view is attached.
    auto fresh = views->make(a, "http://127.0.0.1/a", "A");
    coordinator->select_tab(a);
    EXPECT_NE(std::ranges::find(core->calls, "reactivate " + a), core->calls.end());
    EXPECT_TRUE(coordinator->discarded_tabs().empty());
    EXPECT_EQ(chrome->placed, fresh.get());
}

TEST_F(BrowserCoordinator, MemoryPressureDiscardsByHowLongTabsHaveBeenIdle)
{
    auto a = present("http://127.0.0.1/a");
    wall += std::chrono::seconds(30);
    auto b = present("http://127.0.0.1/b");
    wall += std::chrono::seconds(70);
    auto c = present("http://127.0.0.1/c");
    ASSERT_TRUE(pressure->notify);
    // A warning takes tabs idle a minute or more: only the first.
    pressure->notify(MemoryPressure::warning);
    EXPECT_EQ(coordinator->discarded_tabs(), std::set<std::string> { a });
    // A critical event takes every background tab, never the active one.
    pressure->notify(MemoryPressure::critical);
    EXPECT_EQ(coordinator->discarded_tabs(), (std::set<std::string> { a, b }));
    EXPECT_EQ(std::ranges::count(core->calls, "discard " + c), 0);
}

TEST_F(BrowserCoordinator, AReactivationTheCoreRefusesKeepsThePreviousTab)
{
    auto a = present("http://127.0.0.1/a");
    auto b = present("http://127.0.0.1/b");
    pressure->notify(MemoryPressure::critical);
    core->refuse_reactivate.insert(a);
    coordinator->select_tab(a);
    EXPECT_EQ(coordinator->active_tab_id(), b);
    EXPECT_EQ(core->errors, std::vector<std::string> { "Failed to reactivate discarded browser tab " + a });
}

TEST_F(BrowserCoordinator, BackAndForwardWaitForTheUsersFirstInteraction)
{
    auto id = present("http://127.0.0.1/a");
    auto& view = *views->views[id];
    view.back = true;
    view.change(BrowserTabWebView::Change::CanGoBack);
    EXPECT_FALSE(chrome->back);
    coordinator->mark_active_tab_interacted();
    EXPECT_TRUE(chrome->back);
    EXPECT_FALSE(chrome->forward);
}

// The engine tells of one move in a page's history as three changes in a row (Back, Forward,
// a new entry): the buttons and the compact bar were set anew at each. They follow the history
// once a turn, as it stands at the turn's end.
TEST_F(BrowserCoordinator, AMoveInThePagesHistorySetsTheButtonsOnceWithItsLastState)
{
    auto id = present("http://127.0.0.1/a");
    coordinator->mark_active_tab_interacted();
    scheduler->drain();
    auto& view = *views->views[id];
    struct Case {
        char const* what;
        bool back, forward;
        std::vector<BrowserTabWebView::Change> changes;
    };
    Case const cases[] = {
        { "a new entry", true, false,
            { BrowserTabWebView::Change::CanGoBack, BrowserTabWebView::Change::CanGoForward,
                BrowserTabWebView::Change::EntryAdded } },
        { "back to the first entry", false, true,
            { BrowserTabWebView::Change::CanGoBack, BrowserTabWebView::Change::CanGoForward } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const refreshes = chrome->button_refreshes;
        view.back = c.back;
        view.forward = c.forward;
        for (auto change : c.changes)
            view.change(change);
        scheduler->drain();
        EXPECT_EQ(chrome->button_refreshes - refreshes, 1);
        EXPECT_EQ(chrome->back, c.back);
        EXPECT_EQ(chrome->forward, c.forward);
        ASSERT_TRUE(chrome->bar);
        EXPECT_EQ(chrome->bar->can_go_back, c.back);
        EXPECT_EQ(chrome->bar->can_go_forward, c.forward);
    }
}

TEST_F(BrowserCoordinator, TheAddressFieldFollowsThePageOnceThePersonLeavesAnEditAndUnlessHidden)
{
    auto id = present("http://127.0.0.1/a");
    auto& view = *views->views[id];
    chrome->editing = true;
    view.navigate("http://127.0.0.1/b", "B");
    EXPECT_EQ(chrome->address, "http://127.0.0.1/a");
    chrome->stop_editing();
    EXPECT_EQ(chrome->address, "http://127.0.0.1/b");
    // The load-error page keeps the last address; a hidden one shows an empty field.
    view.navigate("velmora://browser/load-error/", "Error");
    EXPECT_EQ(chrome->address, "http://127.0.0.1/b");
    view.navigate("about:blank", "");
    EXPECT_EQ(chrome->address, "");
    // An ordinary long address is shown whole, so that Enter in the field loads that address.
    auto const long_address = "http://127.0.0.1/c?" + std::string(3000, 'q');
    view.navigate(long_address, "C");
    EXPECT_EQ(chrome->address, long_address);
    // Text typed for one tab is not left over another tab shown meanwhile.
    chrome->editing = true;
    present("http://127.0.0.1/d");
    EXPECT_EQ(chrome->address, "http://127.0.0.1/d");
}

// A page that moved within its document every few milliseconds had each address (up to 32 KB)
// laid out in the field, asked of the bookmarks and put in the sidebar, one move after the
// other: the main loop fell behind the page. The views take the last address once.
TEST_F(BrowserCoordinator, APageMovingWithinItsDocumentManyTimesATurnGivesTheViewsItsLastAddressOnce)
{
    auto id = present("http://127.0.0.1/a");
    auto& view = *views->views[id];
    auto const sets = chrome->address_sets;
    auto const sidebar_updates = host->updates;
    for (int i = 1; i <= 50; ++i) {
        view.current_url = "http://127.0.0.1/a#" + std::to_string(i);
        view.change(BrowserTabWebView::Change::Url);
    }
    EXPECT_EQ(chrome->address, "http://127.0.0.1/a");
    scheduler->drain();
    EXPECT_EQ(chrome->address, "http://127.0.0.1/a#50");
    EXPECT_EQ(chrome->address_sets - sets, 1);
    EXPECT_EQ(host->updates - sidebar_updates, 1);
    ASSERT_EQ(host->items.size(), 1u);
    EXPECT_EQ(host->items[0].url, "http://127.0.0.1/a#50");
}

// A page that went on moving every 20 ms had the views take each address, each up to 32 KB
// laid out anew: brevon's work grew with the address's length while the engine's messages
// waited for the main loop. The views take the page's address at most once a spacing, and its
// last one in the end. Each move also adds an entry to the history, which the buttons follow
// at once: the compact bar took the page's address anew at each of those changes, three
// reads and a layout per move.
TEST_F(BrowserCoordinator, APageThatGoesOnMovingGivesTheViewsItsAddressAtMostOnceASpacing)
{
    auto id = present("http://127.0.0.1/a");
    coordinator->mark_active_tab_interacted();
    auto& view = *views->views[id];
    auto const sets = chrome->address_sets;
    auto const bar_sets = chrome->bar_address_sets;
    auto const reads = view.url_reads;
    for (int i = 1; i <= 50; ++i) {
        view.current_url = "http://127.0.0.1/a#" + std::to_string(i) + std::string(30000, 'z');
        view.back = true;
        view.position = i;
        view.change(BrowserTabWebView::Change::Url);
        for (auto history : { BrowserTabWebView::Change::CanGoBack, BrowserTabWebView::Change::CanGoForward,
                 BrowserTabWebView::Change::EntryAdded })
            view.change(history);
        scheduler->advance(20ms);
    }
    scheduler->advance(200ms);
    auto const last = "http://127.0.0.1/a#50" + std::string(30000, 'z');
    EXPECT_EQ(chrome->address, last);
    EXPECT_LE(chrome->address_sets - sets, 11);
    EXPECT_GE(chrome->address_sets - sets, 9);
    ASSERT_TRUE(chrome->bar);
    EXPECT_EQ(chrome->bar->address, last);
    EXPECT_TRUE(chrome->bar->can_go_back);
    EXPECT_LE(chrome->bar_address_sets - bar_sets, 11);
    // A few reads for each time the views take the address, none for a change of the history.
    EXPECT_LE(view.url_reads - reads, 4 * 11);
}

TEST_F(BrowserCoordinator, AFaviconArrivesForTheOriginStillShownAndIsDroppedOtherwise)
{
    auto id = present("http://127.0.0.1:8080/a", "A");
    ASSERT_EQ(favicons->pending.size(), 1u);
    auto& view = *views->views[id];
    view.navigate("http://other.test/b", "B");
    ASSERT_EQ(favicons->pending.size(), 2u);
    favicons->pending[0](std::make_shared<std::string const>("old"));
    EXPECT_EQ(coordinator->favicon(id), nullptr);
    favicons->pending[1](std::make_shared<std::string const>("new"));
    ASSERT_NE(coordinator->favicon(id), nullptr);
    EXPECT_EQ(*coordinator->favicon(id), "new");
    ASSERT_EQ(host->items.size(), 1u);
    ASSERT_NE(host->items[0].favicon, nullptr);
    // Internal pages carry the application's icon without a download.
    auto internal = present("velmora://settings", "Settings");
    EXPECT_EQ(favicons->pending.size(), 2u);
    ASSERT_NE(coordinator->favicon(internal), nullptr);
    EXPECT_EQ(*coordinator->favicon(internal), "app icon");
}

TEST_F(BrowserCoordinator, OpeningTabsGoesThroughTheCoreForTheOwnerAndReusesStableTabs)
{
    coordinator->add_tab();
    auto settings = coordinator->add_tab_with_url("velmora://settings", std::string("settings"), std::nullopt,
        BrowserTabOpenAuthority::trusted);
    ASSERT_TRUE(settings);
    views->make(*settings, "velmora://settings");
    auto again = coordinator->add_tab_with_url("velmora://settings", std::string("settings"), std::nullopt,
        BrowserTabOpenAuthority::trusted);
    EXPECT_EQ(again, settings);
    EXPECT_EQ(core->calls[0], "open app.a ");
    EXPECT_EQ(std::ranges::count(core->calls, "trusted app.a velmora://settings as settings"), 1);
    // A trusted page needs a stable id; without an owner nothing opens.
    EXPECT_FALSE(coordinator->add_tab_with_url("velmora://history", std::nullopt, std::nullopt, BrowserTabOpenAuthority::trusted));
    host->owner.reset();
    EXPECT_FALSE(coordinator->add_tab_with_url("http://x.test", std::nullopt, std::nullopt, BrowserTabOpenAuthority::standard));
    EXPECT_EQ(core->errors, (std::vector<std::string> { "Trusted browser navigation requires a stable native route",
                                "Cannot create browser tab without active nyapp session" }));
}

TEST_F(BrowserCoordinator, ABookmarkShownInATabSelectsThatTab)
{
    auto a = present("http://127.0.0.1/a");
    present("http://127.0.0.1/b");
    coordinator->open_bookmark("http://127.0.0.1/a/");
    EXPECT_EQ(coordinator->active_tab_id(), a);
    EXPECT_EQ(std::ranges::count_if(core->calls, [](auto const& call) { return call.starts_with("open"); }), 0);
}

TEST_F(BrowserCoordinator, ASubmittedAddressNavigatesTheActiveTabThroughTheCore)
{
    auto id = present("http://127.0.0.1/a");
    core->address_answer = navigate_to("http://127.0.0.1/b", "x");
    coordinator->submit_address("x");
    EXPECT_EQ(core->calls.back(), "navigate " + id + " http://127.0.0.1/b");
    // A file address the core reads as one loads without the core's navigation.
    core->address_answer = navigate_to("file:///tmp/notes.txt", "f");
    coordinator->submit_address("file:///tmp/notes.txt");
    EXPECT_EQ(views->views[id]->loads, std::vector<std::string> { "file file:///tmp/notes.txt" });
    // One of the browser's own pages opens as its own page, whatever the tab showed.
    core->address_answer = navigate_to("velmora://history", "h");
    coordinator->submit_address("velmora://history");
    EXPECT_EQ(core->calls.back(), "own page " + id + " velmora://history");
    // Text neither the core nor the local rule reads as an address opens nothing, and says so;
    // an empty field says nothing.
    core->address_answer = std::nullopt;
    auto const calls = core->calls.size();
    chrome->log.clear();
    coordinator->submit_address("intranet");
    EXPECT_EQ(core->calls.size(), calls) << core->calls.back();
    EXPECT_EQ(chrome->log, std::vector<std::string> { "toast ny_browser_address_refused" });
    chrome->log.clear();
    coordinator->submit_address("  ");
    EXPECT_TRUE(chrome->log.empty());
}

TEST_F(BrowserCoordinator, TheTabKeysShowTheNextAndThePreviousTabRoundTheEnds)
{
    auto a = present("http://127.0.0.1/a", "A");
    auto b = present("http://127.0.0.1/b", "B");
    auto c = present("http://127.0.0.1/c", "C");
    ASSERT_EQ(coordinator->active_tab_id(), c);
    struct Case {
        BrowserKey key;
        std::string shown;
    };
    for (auto const& step : {
             Case { { .key = "tab", .control = true }, a },
             Case { { .key = "pagedown", .control = true }, b },
             Case { { .key = "tab", .control = true, .shift = true }, a },
             Case { { .key = "pageup", .control = true }, c },
         }) {
        EXPECT_TRUE(coordinator->handle_shortcut(step.key)) << step.key.key;
        EXPECT_EQ(coordinator->active_tab_id(), step.shown) << step.key.key << (step.key.shift ? " with Shift" : "");
    }
    // Without Control they are the page's keys.
    EXPECT_FALSE(coordinator->handle_shortcut({ .key = "tab" }));
    EXPECT_FALSE(coordinator->handle_shortcut({ .key = "pagedown", .control = true, .shift = true }));
    EXPECT_EQ(coordinator->active_tab_id(), c);
}

TEST_F(BrowserCoordinator, TheBrowsersKeysActOnTheActiveTab)
{
    auto id = present("http://127.0.0.1/a", "A");
    auto& view = *views->views[id];
    view.back = true;
    view.forward = true;
    struct Case {
        BrowserKey key;
        bool used;
        std::string effect;
    };
    for (auto const& c : {
             Case { { .key = "left", .alt = true }, true, "back" },
             Case { { .key = "right", .alt = true }, true, "forward" },
             Case { { .key = "f5" }, true, "reload" },
             Case { { .key = "r", .control = true }, true, "reload" },
             Case { { .key = "r", .control = true, .shift = true }, false, "" },
             Case { { .key = "x", .control = true }, false, "" },
         }) {
        view.loads.clear();
        EXPECT_EQ(coordinator->handle_shortcut(c.key), c.used) << c.key.key;
        EXPECT_EQ(view.loads.empty() ? "" : view.loads.back(), c.effect) << c.key.key;
    }
    EXPECT_TRUE(coordinator->handle_shortcut({ .key = "l", .control = true }));
    EXPECT_EQ(chrome->log.back(), "focus address");
    EXPECT_TRUE(coordinator->handle_shortcut({ .key = "d", .control = true }));
    ASSERT_TRUE(chrome->save_state);
    EXPECT_TRUE(chrome->save_state->bookmarked());
    EXPECT_FALSE(chrome->save_state->pinned());
    EXPECT_TRUE(coordinator->handle_shortcut({ .key = "t", .control = true }));
    EXPECT_EQ(coordinator->tab_ids().size(), 2u);
    EXPECT_TRUE(coordinator->handle_shortcut({ .key = "w", .control = true }));
    EXPECT_EQ(coordinator->tab_ids(), std::vector<std::string> { id });
    // Reopening is used only when the core gave a tab back.
    EXPECT_FALSE(coordinator->handle_shortcut({ .key = "t", .control = true, .shift = true }));
    core->reopened = "tab-5";
    EXPECT_TRUE(coordinator->handle_shortcut({ .key = "t", .control = true, .shift = true }));
}

TEST_F(BrowserCoordinator, ThePinButtonUnpinsThePagesPinnedBookmarkOrPinsThePage)
{
    present("http://127.0.0.1/a", "A");
    // Two bookmarks of the page, only the second pinned: that one is unpinned.
    core->bookmarks["http://127.0.0.1/a"] = { "b1", "b\"2" };
    coordinator->pin_clicked();
    ASSERT_EQ(core->commands.size(), 1u);
    auto const* unpin = std::get_if<velmora::bridge::bookmark_command::SetPinned>(&core->commands[0]);
    ASSERT_NE(unpin, nullptr);
    EXPECT_EQ(unpin->id, "b\"2");
    EXPECT_FALSE(unpin->pinned);
    // Nothing pinned: the page is pinned; a full shell says so.
    core->bookmarks["http://127.0.0.1/a"] = { "b1", std::nullopt };
    coordinator->pin_clicked();
    EXPECT_EQ(core->calls.back(), "pin http://127.0.0.1/a");
    ASSERT_TRUE(chrome->save_state);
    EXPECT_TRUE(chrome->save_state->pinned());
    core->bookmarks["http://127.0.0.1/a"] = { "b1", std::nullopt };
    core->pin_refused = true;
    coordinator->pin_clicked();
    ASSERT_FALSE(chrome->log.empty());
    EXPECT_EQ(chrome->log.back(), "pin limit");
}

TEST_F(BrowserCoordinator, TheBuiltInBrowsersOwnOpenGoesToTheShownTabUnlessThereIsNothingToLoad)
{
    // No tab shown: the caller opens the address some other way.
    EXPECT_FALSE(coordinator->consume_self_target_navigation_in_active_browser_tab("http://127.0.0.1/b"));
    auto id = present("http://127.0.0.1/a");
    struct Case {
        std::string url;
        bool navigates;
    };
    for (auto const& c : { Case { "  ", false }, Case { "about:blank", false }, Case { "http://127.0.0.1/a", false },
             Case { " http://127.0.0.1/b ", true } }) {
        core->calls.clear();
        EXPECT_TRUE(coordinator->consume_self_target_navigation_in_active_browser_tab(c.url)) << c.url;
        EXPECT_EQ(std::ranges::count(core->calls, "navigate " + id + " http://127.0.0.1/b"), c.navigates ? 1 : 0) << c.url;
    }
}

TEST_F(BrowserCoordinator, PreparingATabForInputShowsItAndFocusesItsWebView)
{
    auto a = present("http://127.0.0.1/a");
    present("http://127.0.0.1/b");
    EXPECT_TRUE(coordinator->prepare_native_input(" " + a + "\n"));
    EXPECT_EQ(coordinator->active_tab_id(), a);
    EXPECT_EQ(chrome->log.back(), "focus web");
    EXPECT_FALSE(coordinator->prepare_native_input("  "));
}

TEST(BrowserAddresses, TheLocalRuleTakesWhatTheCoreDoesNotNavigate)
{
    FakeCore core;
    struct Case {
        std::string typed;
        std::optional<std::string> opens;
    };
    for (auto const& c : {
             Case { "  docs.example  ", "https://docs.example" },
             Case { "HTTPS://Docs.Local/Path", "https://Docs.Local/Path" },
             Case { "velmora://history", "velmora://history" },
             Case { "two words.example", std::nullopt },
             Case { "intranet", std::nullopt },
             Case { "localhost:3000", std::nullopt },
             Case { "   ", std::nullopt },
         }) {
        auto result = handle_browser_address_submission(core, c.typed, std::nullopt, std::nullopt, std::nullopt, false);
        ASSERT_EQ(result.has_value(), c.opens.has_value()) << c.typed;
        if (result) {
            EXPECT_EQ(result->url, *c.opens) << c.typed;
            EXPECT_EQ(result->display_text, result->url);
        }
    }
    // A navigation the core answers without its address is no answer at all.
    core.address_answer = navigate_to("http://a.test/", "a");
    core.address_answer->navigation.reset();
    EXPECT_EQ(handle_browser_address_submission(core, "a", std::nullopt, std::nullopt, std::nullopt, false), std::nullopt);
}

TEST(BrowserAddresses, WhatTheCoreRefusesOrOnlySuggestsOpensNothing)
{
    FakeCore core;
    // A typed file path, which the local rule would read as a host named after its first folder.
    using velmora::bridge::BrowserAddressAction;
    for (auto const action : { BrowserAddressAction::Reject, BrowserAddressAction::Suggest }) {
        core.address_answer = velmora::bridge::BrowserAddressInputResponse { .action = action,
            .state = { .raw_input = "/home/me/docs/page.html", .normalized_input = "/home/me/docs/page.html",
                .display_text = "/home/me/docs/page.html", .value_kind = velmora::bridge::BrowserAddressValueKind::Invalid },
            .error = velmora::bridge::BrowserAddressInputError { "invalid_url", "Address input is not a supported URL" } };
        EXPECT_EQ(handle_browser_address_submission(core, "/home/me/docs/page.html", std::nullopt, std::nullopt, std::nullopt, false),
            std::nullopt)
            << int(action);
    }
}

TEST(BrowserAddresses, FaviconOriginsAndStableIdsAreKeyedAsTheSiteIs)
{
    EXPECT_EQ(favicon_request_origin("http://Example.test:8080/a"), "http://example.test:8080");
    EXPECT_EQ(favicon_request_origin("https://EXAMPLE.test:443/a"), "https://example.test");
    EXPECT_EQ(favicon_request_origin("velmora://settings"), "velmora://settings");
    EXPECT_EQ(favicon_request_origin("file:///tmp/a"), std::nullopt);
    EXPECT_EQ(default_favicon_url("http://127.0.0.1:80/x"), "http://127.0.0.1:80/favicon.ico");
    EXPECT_EQ(declared_stable_tab_id(""), "surface-cbf29ce484222325");
    EXPECT_EQ(declared_stable_tab_id("web"), declared_stable_tab_id("web"));
    EXPECT_TRUE(is_browser_load_error_url("VELMORA://browser/load-error/"));
}

TEST(BrowserMemoryPressure, TheKernelsReportReadsAsWarningOrCritical)
{
    struct Case {
        std::string text;
        std::optional<MemoryPressure> pressure;
    };
    for (auto const& c : {
             Case { "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", MemoryPressure::none },
             Case { "some avg10=12.50 avg60=1.00 avg300=0.00 total=9\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=1\n", MemoryPressure::warning },
             Case { "some avg10=40.00 avg60=1.00 avg300=0.00 total=9\nfull avg10=15.00 avg60=0.00 avg300=0.00 total=1\n", MemoryPressure::critical },
             Case { "garbage", std::nullopt },
         }) {
        auto reading = parse_memory_pressure(c.text);
        ASSERT_EQ(reading.has_value(), c.pressure.has_value()) << c.text;
        if (reading) {
            EXPECT_EQ(classify_memory_pressure(*reading), *c.pressure) << c.text;
        }
    }
}

TEST(BrowserPageMenu, TheHeaderNamesThePageAndCutsLongTitlesAndAddresses)
{
    using velmora::ui::shell::browser_page_menu_header;
    using velmora::ui::shell::BrowserPageMenuHeader;
    std::string const long_url = "https://example.com/" + std::string(60, 'a') + "/end-of-the-path";
    struct Case {
        std::string url, title;
        bool hidden;
        std::optional<BrowserPageMenuHeader> expected;
    };
    for (auto const& [url, title, hidden, expected] : std::vector<Case> {
             { "https://example.com/a", "Example", false, BrowserPageMenuHeader { "Example", "https://example.com/a" } },
             { "  https://example.com/a \n", "", false, BrowserPageMenuHeader { "example.com", "https://example.com/a" } },
             { "about:blank", "", false, BrowserPageMenuHeader { "about:blank", "about:blank" } },
             { std::string(44, 'x') + ".example", std::string(44, 'T'), false,
                 BrowserPageMenuHeader { std::string(44, 'T'), std::string(44, 'x') + ".example" } },
             { "https://e.example/", std::string(45, 'T'), false, BrowserPageMenuHeader { std::string(43, 'T') + "\u2026", "https://e.example/" } },
             { "https://e.example/", "\u00e9" + std::string(44, 'T'), false,
                 BrowserPageMenuHeader { "\u00e9" + std::string(42, 'T') + "\u2026", "https://e.example/" } },
             // The path gives way, never the host.
             { long_url, "Long", false,
                 BrowserPageMenuHeader { "Long", long_url.substr(0, 19 + 16) + "\u2026" + long_url.substr(long_url.size() - 15) } },
             // A host too long for the line gives up its start, never its end.
             { "https://" + std::string(60, 'h') + ".example/path", "Host", false,
                 BrowserPageMenuHeader { "Host", "https://\u2026" + std::string(33, 'h') + ".example\u2026" } },
             // A user name before the host read as the site.
             { "http://www.mybank.example.com:secure@localhost:28602/b", "", false,
                 BrowserPageMenuHeader { "localhost", "http://localhost:28602/b" } },
             { "   ", "Blank", false, std::nullopt },
             { "velmora://settings", "Settings", true, std::nullopt },
         })
        EXPECT_EQ(browser_page_menu_header(url, title, hidden), expected) << url;
}

TEST(BrowserPageMenu, OnlyAWebPageTheCoreDoesNotHideCanBeBookmarkedPinnedOrCleared)
{
    using velmora::ui::shell::browser_page_bookmarkable;
    EXPECT_TRUE(browser_page_bookmarkable(" https://example.com/a ", false));
    EXPECT_TRUE(browser_page_bookmarkable("HTTP://example.com/", false));
    EXPECT_FALSE(browser_page_bookmarkable("https://example.com/a", true));
    EXPECT_FALSE(browser_page_bookmarkable("ftp://example.com/", false));
    EXPECT_FALSE(browser_page_bookmarkable("velmora://history", false));
    EXPECT_FALSE(browser_page_bookmarkable("", false));
}

TEST_F(BrowserCoordinator, TheCompactBarShowsTheTabsTheActivePageAndWhatItsButtonsCanDo)
{
    auto a = present("http://127.0.0.1/a", "Page A");
    auto b = present("http://127.0.0.1/b");
    auto& view = *views->views[b];
    view.back = true;
    using Item = CompactBrowserTabItem;
    struct Step {
        char const* name;
        std::function<void()> act;
        CompactBrowserBarState expected;
    };
    for (auto const& step : std::vector<Step> {
             // The untitled page goes by its address.
             { "two tabs, the untitled one shown", [] { },
                 { CompactBrowserBarMode::main(false), { Item { a, "Page A", false }, Item { b, "http://127.0.0.1/b", true } }, "http://127.0.0.1/b",
                     false, false, true } },
             // Back waits for the person's first touch of the page, as the toolbar's does.
             { "interacted", [&] { coordinator->mark_active_tab_interacted(); },
                 { CompactBrowserBarMode::main(false), { Item { a, "Page A", false }, Item { b, "http://127.0.0.1/b", true } }, "http://127.0.0.1/b",
                     true, false, true } },
             { "the page moves on", [&] { view.navigate("http://127.0.0.1/c", "Page C"); },
                 { CompactBrowserBarMode::main(false), { Item { a, "Page A", false }, Item { b, "Page C", true } }, "http://127.0.0.1/c",
                     true, false, true } },
             // A mini-app tab to go back to brings the dismiss button.
             { "a mini-app tab opens", [&] { host->app_tabs = true, coordinator->select_tab(a); },
                 { CompactBrowserBarMode::main(true), { Item { a, "Page A", true }, Item { b, "Page C", false } }, "http://127.0.0.1/a",
                     false, false, true } },
             { "the shown tab closes", [&] { coordinator->close_tab(a, true); },
                 { CompactBrowserBarMode::main(true), { Item { b, "Page C", true } }, "http://127.0.0.1/c", true, false, true } },
             { "all tabs close", [&] { coordinator->close_all_tabs(false); }, { CompactBrowserBarMode::main(true), {}, "", false, false, false } },
         }) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(chrome->bar);
        EXPECT_EQ(*chrome->bar, step.expected);
        EXPECT_EQ(coordinator->compact_browser_bar_state(), step.expected);
    }
}

TEST_F(BrowserCoordinator, TheCompactProjectionSwapsTheToolbarForTheBarAndBack)
{
    auto id = present("http://127.0.0.1/a", "A");
    for (bool const compact : { true, true, false, true }) {
        chrome->bar.reset();
        coordinator->set_compact_projection(compact);
        EXPECT_EQ(coordinator->compact_projection(), compact);
        EXPECT_EQ(chrome->compact, compact);
        // The bar gets the state at once, not at the next change of the page.
        ASSERT_TRUE(chrome->bar);
        EXPECT_EQ(chrome->bar->tabs, (std::vector<CompactBrowserTabItem> { { id, "A", true } }));
    }
    coordinator->set_view(nullptr);
    coordinator->set_compact_projection(false);
    EXPECT_FALSE(coordinator->compact_projection());
}

TEST_F(BrowserCoordinator, TheCompactBarsDismissGoesBackToTheMiniAppAndKeepsTheTabs)
{
    auto id = present("http://127.0.0.1/a", "A");
    host->log.clear();
    coordinator->compact_bar_dismissed();
    EXPECT_TRUE(host->log.empty()) << "no mini-app to go back to";
    EXPECT_EQ(coordinator->active_tab_id(), id);
    host->app_tab = "app.a";
    coordinator->compact_bar_dismissed();
    EXPECT_EQ(host->log, (std::vector<std::string> { "toolbar shown", "app tab app.a" }));
    EXPECT_FALSE(coordinator->active_tab_id());
    EXPECT_FALSE(chrome->mounted);
    EXPECT_EQ(coordinator->tab_ids(), std::vector<std::string> { id });
    EXPECT_EQ(host->active, std::nullopt);
    EXPECT_EQ(core->calls.back(), "deactivate");
}

TEST(CompactBrowserBar, EachModeShowsItsControlsAtItsHeight)
{
    struct Case {
        CompactBrowserBarMode mode;
        CompactBrowserBarControls expected;
    };
    for (auto const& [mode, expected] : std::vector<Case> {
             { CompactBrowserBarMode::main(false), { .address_pill = true, .row_reload = false, .new_tab = true, .dismiss = false, .height = 96 } },
             { CompactBrowserBarMode::main(true), { .address_pill = true, .row_reload = false, .new_tab = true, .dismiss = true, .height = 96 } },
             { CompactBrowserBarMode::side(), { .address_pill = false, .row_reload = true, .new_tab = false, .dismiss = true, .height = 56 } },
         })
        EXPECT_EQ(compact_browser_bar_controls(mode), expected) << mode.aside << mode.dismissible;
    EXPECT_EQ(CompactBrowserBarMode::side(), CompactBrowserBarMode::side());
    EXPECT_NE(CompactBrowserBarMode::main(true), CompactBrowserBarMode::main(false));
    EXPECT_NE(CompactBrowserBarMode::main(false), CompactBrowserBarMode::side());
}

TEST(CompactBrowserBar, TheBadgeStopsAt99AndTheTabSheetFitsItsListWithinBounds)
{
    for (auto const& [count, badge] : std::vector<std::pair<std::size_t, std::string>> { { 0, "0" }, { 7, "7" }, { 99, "99" }, { 150, "99" } })
        EXPECT_EQ(compact_browser_tab_badge(count), badge) << count;
    struct Case {
        double container;
        std::size_t tabs;
        double height;
    };
    for (auto const& [container, tabs, height] : std::vector<Case> {
             { 1000, 0, 120 },
             { 50, 0, 120 },
             { 1000, 3, 184 },
             { 1000, 150, 600 },
             { 100, 150, 120 },
         })
        EXPECT_DOUBLE_EQ(compact_tab_switcher_height(container, tabs), height) << container << " " << tabs;
}
