/*
 * Runs the page chrome functions on an opened app with test pages and checks which user interface
 * calls they make, in which order, and which script text reaches which web view. Each test builds
 * a ChromeBed, whose host() supplies callbacks that write back into the bed, and compares the
 * records with literals. Scripts are drained between steps by take_scripts, while user interface
 * names and events pile up over the whole test. Repaints carry a revision number counted per app,
 * and the first one issued on a fresh app is 1.
 */
#include "manager/manager_doubles.h"

#include <velmora/messaging/callback_registry.h>
#include <velmora/nyapp/surfaces/page_chrome.h>

#include <gtest/gtest.h>

namespace velmora::nyapp::testing {
namespace {

// A running app with pages whose web views record the scripts they are given, over a user
// interface that confirms every redraw and reports the capsule the test sets.
struct ChromeBed {
    AppBed bed;
    CallLog log;
    std::shared_ptr<NyApp> app;
    // Guards the records that the host callbacks write and the capsule answer. Having a mutex
    // member also makes the bed impossible to copy or move, which it must be, since its callbacks
    // capture this.
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> scripts; // (webtag, script)
    std::vector<std::pair<std::string, std::string>> events;  // (event, payload)
    // JSON text handed back as it stands for get_capsule_rect, so "no capsule" is the text null
    // and not an empty string.
    std::string capsule_answer = "null";
    bool host_dark = false;
    std::size_t setup_calls = 0; // what the app's own setup asked of the user interface

    explicit ChromeBed(std::string_view manifest_extra = "")
    {
        auto const id = AppBed::unique_id("com.example.chrome");
        bed.write_package(bed.installed_dir(id), id, manifest_extra);
        app = bed.open(id).value();
        // Opening the app already made user interface calls. Their count is taken here, after the
        // open, so that ui_names can cut them off and tests list just the calls of the chrome
        // code.
        setup_calls = bed.ui->names().size();
        // Every callback id passed in is answered with success, with an empty string unless the
        // capsule is asked for, so a caller waiting for its callback can go on.
        bed.ui->on_callback_id = [this](std::string const& name, std::uint64_t callback) {
            std::string answer;
            if (name == "get_capsule_rect") {
                // The lock ends with this block, before the callback is invoked. A continuation
                // that publishes a script would lock the same non-recursive mutex in
                // run_page_script.
                std::lock_guard lock(mutex);
                answer = capsule_answer;
            }
            messaging::invoke_callback(callback, messaging::CallbackResult::success(answer));
        };
    }

    // Each call builds a new host, but all hosts write into this one bed, so the bed must outlive
    // them.
    PageChromeHost host()
    {
        PageChromeHost h;
        h.run_page_script = [this](std::string const& tag, std::string const& script) -> std::expected<void, NyAppError> {
            std::lock_guard lock(mutex);
            scripts.emplace_back(tag, script);
            return {};
        };
        h.publish_app_event = [this](std::string const&, std::string const& event, json::Value const& payload) {
            std::lock_guard lock(mutex);
            events.emplace_back(event, payload.dump());
        };
        // Read at the moment of the call, so a change to host_dark also reaches a host that was
        // taken earlier.
        h.host_dark = [this] { return host_dark; };
        h.capsule_deadline = std::chrono::milliseconds(2000);
        return h;
    }

    // Registers the page among the app's instances, and pushes it on the stack only if on_stack is
    // set. The last id pushed is the current page; a page left off the stack is known to the app
    // but is not current.
    std::shared_ptr<FakePage> add_page(std::string const& id, bool on_stack, NavigationStyle style = NavigationStyle::Default)
    {
        auto page = FakePage::make(log, *app, "pages/home/index", id);
        NavigationBarState navbar;
        navbar.navigation_style = style;
        page->navbar = navbar;
        // The state guard is held throughout, while the two inner mutexes are taken one after the
        // other in separate blocks, so they are not held together.
        auto guard = app->lock_state();
        {
            std::lock_guard lock(guard.state.page_instances.mutex);
            guard.state.page_instances.value[id] = page;
        }
        if (on_stack) {
            std::lock_guard lock(guard.state.page_stack.mutex);
            guard.state.page_stack.value.push_back(id);
        }
        return page;
    }

    std::vector<std::pair<std::string, std::string>> take_scripts()
    {
        // The exchange leaves an empty list behind, so each call returns only what was sent since
        // the one before, and an empty result means no script was sent in between.
        std::lock_guard lock(mutex);
        return std::exchange(scripts, {});
    }
    std::vector<std::string> ui_names()
    {
        auto names = bed.ui->names();
        // The names in the bed are not drained, so the result grows over the test. A later check
        // that the size is still 2 therefore means that nothing more was asked.
        names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(setup_calls));
        return names;
    }
};

// Builds the whole expected script. The rest argument is raw JSON members without braces, placed
// after the revision, and the scheme is a second argument outside the layout: publish(1,
// NO_CAPSULE, "dark") ends in "capsuleInlineEndInset":0.0}, "dark");. As the texts are compared
// whole, member order and number format count.
std::string publish(std::uint64_t revision, std::string_view rest, std::string_view scheme)
{
    return "var f = window.__velmoraApplyPageChrome; if (f) f({\"revision\":" + std::to_string(revision) + "," + std::string(rest)
        + "}, \"" + std::string(scheme) + "\");";
}

// The layout members published when no capsule was measured. The zeros are written 0.0 because the
// layout prints its lengths as floating-point numbers.
constexpr std::string_view NO_CAPSULE = R"("topInset":0.0,"bottomInset":0.0,"capsuleRect":null,"capsuleInlineEndInset":0.0)";

TEST(PageChromeRepaint, RedrawsThenPublishesTheMeasuredLayoutAtTheCurrentRevision)
{
    ChromeBed b;
    auto page = b.add_page("p1", true, NavigationStyle::Custom);
    b.capsule_answer = R"({"width":80,"height":32,"top":6,"right":8,"bottom":38,"left":612})";
    {
        // The block releases the state guard and the surfaces mutex before the commit below works
        // on the same app.
        auto guard = b.app->lock_state();
        std::lock_guard lock(guard.state.surfaces.mutex);
        guard.state.surfaces.value["w"] = SurfaceRecord { .target = "pages/home/index", .page_instance_id = "p1", .chrome = true };
    }
    // The caller takes the revision first and passes it along, so the commit can tell whether a
    // later one has overtaken it.
    auto const revision = next_page_chrome_revision(*b.app);
    ASSERT_TRUE(apply_page_chrome_commit(*b.app, *page, revision, false, b.host()));
    // Both bars are redrawn before the capsule is asked for, so the measured rectangle belongs to
    // the redrawn page.
    EXPECT_EQ(b.ui_names(), (std::vector<std::string> { "update_navbar_ui", "update_tabbar_ui_async", "get_capsule_rect" }));
    auto scripts = b.take_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].first, page->webtag());
    // The rectangle is the answer above with its whole numbers printed as floating point, 612
    // becoming 612.0. The insets 28.0 and 92.0 appear nowhere in the answer; they come from the
    // code under test.
    EXPECT_EQ(scripts[0].second,
        publish(revision,
            R"("topInset":28.0,"bottomInset":0.0,"capsuleRect":{"width":80.0,"height":32.0,"top":6.0,"right":8.0,"bottom":38.0,"left":612.0},"capsuleInlineEndInset":92.0)",
            "light"));

    // A publication measured for a revision that a later commit replaced stores and shows
    // nothing; the page keeps its stored layout, re-sent with the scheme of the moment.
    auto const stale = next_page_chrome_revision(*b.app);
    (void)next_page_chrome_revision(*b.app);
    // Differs from the first answer on purpose: had the overtaken publication been stored, the
    // 92.0 looked for below would be gone.
    b.capsule_answer = "null";
    // Being overtaken is not an error. The call succeeds and simply sends nothing.
    ASSERT_TRUE(publish_realized_page_chrome(*b.app, *page, stale, true, b.host()));
    EXPECT_TRUE(b.take_scripts().empty());
    republish_page_scheme(*b.app, *page, b.host());
    scripts = b.take_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].second.find(R"("capsuleInlineEndInset":92.0}, "light"))"), std::string::npos) << scripts[0].second;

    // A disposed page's layout goes with it.
    forget_page_chrome_layout(*b.app, "p1");
    EXPECT_FALSE(b.app->lock_state().state.page_chrome.has_layout("p1"));
}

TEST(PageChromeRepaint, PagesWithoutCustomStyleOrWebViewAndUnmountedPresenters)
{
    ChromeBed b;
    auto page = b.add_page("p1", true);
    // Without the custom navigation style the capsule is never measured.
    ASSERT_TRUE(publish_current_page_chrome(*b.app, b.host()));
    // Publishing alone redraws neither bar; that is the part a commit adds.
    EXPECT_EQ(b.ui_names(), std::vector<std::string> {});
    auto scripts = b.take_scripts();
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].second, publish(1, NO_CAPSULE, "light"));

    // A page without a web view is skipped without error.
    page->webview = false;
    ASSERT_TRUE(publish_page_chrome(*b.app, *page, 1, false, b.host()));
    EXPECT_TRUE(b.take_scripts().empty());

    // A refused navigation bar redraw ends the repaint; a presenter not mounted defers it.
    page->webview = true;
    // A false flag makes the test user interface refuse the call of that name, until the flag is
    // set back to true below.
    b.bed.ui->flags["update_navbar_ui"] = false;
    auto refused = apply_page_chrome_commit(*b.app, *page, next_page_chrome_revision(*b.app), false, b.host());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("Failed to update NavigationBar UI for appId: " + b.app->appid()),
        std::string::npos);
    // The navigation bar is the first step of a repaint, so its refusal leaves the web view with
    // no new script.
    EXPECT_TRUE(b.take_scripts().empty());

    // A malformed capsule answer fails the realized publication and stores nothing.
    b.bed.ui->flags["update_navbar_ui"] = true;
    // The custom style matters here, because a page with the default style would not ask for the
    // capsule and the bad answer would go unseen.
    auto custom = b.add_page("p2", true, NavigationStyle::Custom);
    // This is valid JSON but lacks the other five members of the rectangle, so it is the shape
    // that is refused and not the syntax.
    b.capsule_answer = R"({"width":80})";
    auto bad = publish_realized_page_chrome(*b.app, *custom, next_page_chrome_revision(*b.app), false, b.host());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), NyAppError::Kind::Runtime);
    EXPECT_FALSE(b.app->lock_state().state.page_chrome.has_layout("p2"));

    // No current page: "active page not found".
    {
        auto guard = b.app->lock_state();
        std::lock_guard lock(guard.state.page_stack.mutex);
        // Only the stack is emptied. Both pages stay registered as instances, which shows that the
        // current page is looked up through the stack.
        guard.state.page_stack.value.clear();
    }
    auto none = current_page_for_chrome(*b.app);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), NyAppError::resource_not_found("active page").to_string());
}

TEST(PageChromeAppearance, AdoptsTheHostOnlyWhenTheSchemeFlipsAndRollsBackARefusal)
{
    ChromeBed b;
    auto current = b.add_page("a-current", true);
    // Registered but not on the stack, so it takes part in the refresh as a page that is not
    // current.
    auto other = b.add_page("b-other", false);
    auto const before = appearance_state(*b.app);
    EXPECT_FALSE(before.dark);

    // Light host: nothing to adopt, nothing asked.
    EXPECT_FALSE(adopt_host_appearance(*b.app, b.host()));
    EXPECT_EQ(b.ui_names(), std::vector<std::string> {});

    // The host turns dark: the app's scheme flips, the user interface is told, the app event
    // announces it, and the refresh repaints the current page and re-sends the other.
    b.host_dark = true;
    refresh_appearance(*b.app, b.host());
    auto const after = appearance_state(*b.app);
    EXPECT_TRUE(after.dark);
    EXPECT_EQ(after.revision, 1u);
    // The interface is told of the new scheme before the bars are redrawn. Each bar is redrawn
    // once, for the current page, although two pages receive scripts.
    EXPECT_EQ(b.ui_names(), (std::vector<std::string> { "apply_appearance", "update_navbar_ui", "update_tabbar_ui_async" }));
    ASSERT_EQ(b.events.size(), 1u);
    // The payload is compared as text, so revision has to come before resolved. The number is that
    // of the appearance record, raised from its earlier value by this one flip.
    EXPECT_EQ(b.events[0], (std::pair<std::string, std::string>("AppearanceChange", R"({"revision":1,"resolved":"dark"})")));
    auto scripts = b.take_scripts();
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0], (std::pair { current->webtag(), publish(1, NO_CAPSULE, "dark") }));
    // This page was not published to before, yet it receives the layout without a capsule at the
    // same revision as the current page.
    EXPECT_EQ(scripts[1], (std::pair { other->webtag(), publish(1, NO_CAPSULE, "dark") }));

    // A fixed preference ignores the host; a refused application restores the record.
    b.host_dark = false;
    {
        auto guard = b.app->lock_state();
        // The app is dark already, so a fixed dark preference gives no flip even though the host
        // is light again.
        guard.state.appearance = app_context::AppearancePreference::Dark;
    }
    EXPECT_FALSE(adopt_host_appearance(*b.app, b.host()));
    {
        auto guard = b.app->lock_state();
        // Now the preference and the dark scheme disagree, so a flip to light is attempted. That
        // is what brings the refusal set up below into play.
        guard.state.appearance = app_context::AppearancePreference::Light;
    }
    b.bed.ui->flags["apply_appearance"] = false;
    EXPECT_FALSE(adopt_host_appearance(*b.app, b.host()));
    auto const restored = appearance_state(*b.app);
    EXPECT_TRUE(restored.dark);
    EXPECT_EQ(restored.revision, 1u);
    // Still the one event from the flip to dark: a flip that the user interface refuses is not
    // announced.
    EXPECT_EQ(b.events.size(), 1u);
}

// A page that keeps its navigation bar state for the commits.
class StoringPage final : public PageInstance, public NavigationBarStore {
public:
    using PageInstance::PageInstance;
    // Runs the change on the stored state itself, under the lock, and passes its result on. No
    // copy is kept to go back to, so a change has to check everything before its first write. It
    // must not call navigation_bar_state either, which locks the same mutex.
    std::expected<void, NyAppError> update_navigation_bar(
        std::function<std::expected<void, NyAppError>(NavigationBarState&)> const& change) override
    {
        std::lock_guard lock(mutex);
        return change(navbar);
    }
    void cancel_bridge_work(std::string_view) override { }
    void reset_for_service_restart() override { }
    void mark_document_departing() override { }
    bool document_is_departing() const override { return false; }
    // Commits publish a script only to a page with a web view, so the tests below depend on this
    // answer.
    bool has_webview() const override { return true; }
    std::expected<void, NyAppError> load_document(std::string_view) override { return {}; }
    std::expected<void, NyAppError> load_html() override { return {}; }
    void finish_webview_setup(std::expected<void, std::string>) override { }
    bool is_pull_down_refresh_enabled() const override { return false; }
    std::optional<NavigationBarState> navigation_bar_state() const override
    {
        std::lock_guard lock(mutex);
        return navbar;
    }
    std::optional<PageOrientationOverride> orientation_override() const override { return std::nullopt; }
    void apply_page_config(PageConfig const&) override { }
    std::expected<bool, NyAppError> load_finished() const override { return true; }
    bool webview_ready() const override { return true; }
    bool webview_discarded() const override { return false; }
    void ensure_live_webview() override { }
    void on_webview_ready(PageWebViewCallback) override { }

    // Mutable because the const navigation_bar_state locks it as well.
    mutable std::mutex mutex;
    NavigationBarState navbar;
};

NavigationBarPatch navigation_patch(std::string_view text)
{
    return json::decode_as<NavigationBarPatch>(*json::parse(text)).value();
}

TEST(PageChromeCommits, NavigationBarPatchesRepaintOnlyWhenTheyChangeSomething)
{
    ChromeBed b;
    // This page is neither registered with the app nor on its stack; the commit works on the page
    // it is given.
    auto page = std::make_shared<StoringPage>(PageInstance::Identity { "n1", b.app->appid(), "pages/home/index", "tag-n1" });
    ASSERT_TRUE(commit_navigation_bar(*b.app, *page, navigation_patch(R"({"title": "Inbox"})"), b.host()));
    EXPECT_EQ(page->navigation_bar_state()->runtime_title, std::optional<std::string>("Inbox"));
    EXPECT_EQ(b.ui_names(), (std::vector<std::string> { "update_navbar_ui", "update_tabbar_ui_async" }));
    EXPECT_EQ(b.take_scripts(), (std::vector<std::pair<std::string, std::string>> { { "tag-n1", publish(1, NO_CAPSULE, "light") } }));

    // The same title again: no revision, no redraw.
    ASSERT_TRUE(commit_navigation_bar(*b.app, *page, navigation_patch(R"({"title": "Inbox"})"), b.host()));
    EXPECT_EQ(b.ui_names().size(), 2u);
    EXPECT_EQ(b.app->lock_state().state.page_chrome.revision(), 1u);

    // A translucent background is refused and nothing is written.
    auto translucent = commit_navigation_bar(
        *b.app, *page, navigation_patch(R"({"title": null, "style": {"backgroundColor": "#ff000080"}})"), b.host());
    ASSERT_FALSE(translucent);
    EXPECT_EQ(translucent.error().to_string(),
        NyAppError::invalid_parameter("navigationBar.style.backgroundColor: expected opaque #RRGGBB").to_string());
    // The refused patch also set the title to null. The title is still there, so the colour was
    // checked before any part of the patch was written.
    EXPECT_EQ(page->navigation_bar_state()->runtime_title, std::optional<std::string>("Inbox"));

    // A page that cannot store its bar cannot take a patch.
    auto plain = b.add_page("p1", true);
    EXPECT_FALSE(commit_navigation_bar(*b.app, *plain, navigation_patch(R"({"title": "x"})"), b.host()));
}

TEST(PageChromeCommits, TabBarPatchesNeedAPageAndADeclaredTabBar)
{
    // The text is spliced into the manifest's JSON object after other members, hence the leading
    // comma.
    ChromeBed b(R"(, "tabBar": {"items": [{"page": "home", "text": "Home"}, {"page": "list", "text": "List"}]})");
    auto patch = [](std::string_view text) { return json::decode_as<TabBarPatch>(*json::parse(text)).value(); };
    // The patch is valid and the tab bar is declared, so the missing page is the only thing left
    // to fail on.
    auto no_page = commit_tabbar(*b.app, patch(R"({"items": [{"index": 0, "badge": "3"}]})"), b.host());
    ASSERT_FALSE(no_page);
    EXPECT_EQ(no_page.error().to_string(), NyAppError::resource_not_found("active page").to_string());

    b.add_page("p1", true);
    ASSERT_TRUE(commit_tabbar(*b.app, patch(R"({"items": [{"index": 0, "badge": "3"}]})"), b.host()));
    EXPECT_EQ(b.app->lock_state().state.tab_bar->items[0].badge, std::optional<std::string>("3"));
    EXPECT_EQ(b.ui_names(), (std::vector<std::string> { "update_navbar_ui", "update_tabbar_ui_async" }));
    EXPECT_EQ(b.take_scripts().size(), 1u);

    // Unchanged: nothing asked. Invalid: nothing written.
    ASSERT_TRUE(commit_tabbar(*b.app, patch(R"({"items": [{"index": 0, "badge": "3"}]})"), b.host()));
    EXPECT_EQ(b.ui_names().size(), 2u);
    auto duplicate = commit_tabbar(*b.app, patch(R"({"items": [{"index": 1, "redDot": true}, {"index": 1, "badge": "x"}]})"), b.host());
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().kind(), NyAppError::Kind::InvalidParameter);
    // The first entry, a red dot on item 1, would be valid by itself. It is not applied, because
    // the repeated index 1 makes the whole patch fail.
    EXPECT_FALSE(b.app->lock_state().state.tab_bar->items[1].red_dot);

    ChromeBed without;
    // With a page in place the check for an active page passes, and the error comes from the
    // missing tab bar.
    without.add_page("p1", true);
    auto undeclared = commit_tabbar(*without.app, patch(R"({"visibility": "hidden"})"), without.host());
    ASSERT_FALSE(undeclared);
    EXPECT_EQ(undeclared.error().to_string(), NyAppError::resource_not_found("declared tabbar").to_string());
}

}
}
