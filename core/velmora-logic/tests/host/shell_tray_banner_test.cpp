// Banners any mini-app shows, and the Control app's status-bar item and display overrides.

#include "fs_fixture.h"

#include <velmora/logic/call/user_activation.h>
#include <velmora/nyapp/install/app_display.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/platform/banners.h>

#include <velmora/base/threads/host_executor.h>

#include <fmt/ranges.h>

#include <condition_variable>
#include <mutex>

namespace velmora::logic::testing {
namespace {

using nyapp::NyAppSessionClass;

// A banner panel that remembers what it was asked to show.
class RecordingPresenter final : public platform::BannerPresenter {
public:
    // Flattens a request into one line, so a test can compare a whole banner at once. A button is
    // written as id:label:style, and the last parameter is ignored.
    bool desktop_banner_show(std::string const& id, std::string const& title, std::string const& body,
        std::vector<platform::DesktopBannerAction> const& actions, std::string const& background, bool dismissible,
        std::string const& source_name, std::string const&) override
    {
        std::vector<std::string> buttons;
        for (auto const& action : actions)
            buttons.push_back(fmt::format("{}:{}:{}", action.id, action.label, platform::to_string(action.style)));
        std::lock_guard lock(mutex);
        // A prefixed id is written as scoped, so expected texts need not spell it out. The full id
        // stays in current, because an outcome has to be reported under the real one.
        shown.push_back(fmt::format("{}|{}|{}|{}|{}|{}|{}", id.starts_with("nyapp-") ? "scoped" : id, title, body,
            fmt::join(buttons, ","), background, dismissible, source_name));
        current = id;
        return true;
    }
    void desktop_banner_hide() override { }

    // Guards shown and current, which are written on the panel's thread and read by the test.
    std::mutex mutex;
    std::vector<std::string> shown;
    std::string current;
};

// Runs two mini-apps side by side: m_control is bound to m_home and m_guest to the base fixture's
// m_app. Both share one recording interface, one set of banners and one patch list, so a test sees
// what either of them left behind.
class BannerAndTrayTest : public MiniAppFilesTest {
protected:
    void SetUp() override
    {
        MiniAppFilesTest::SetUp();
        m_home = make_app(true);
        ASSERT_TRUE(m_home);
        m_control = new_context();
        m_guest = new_context();
        ASSERT_TRUE(m_control && m_guest);
        ASSERT_TRUE(bind_to(*m_control, m_home));
        ASSERT_TRUE(bind_to(*m_guest, m_app));
    }
    void TearDown() override
    {
        // The contexts go first, while the app and the base fixture behind them still exist; the
        // base is torn down last, in the reverse of SetUp.
        m_control.reset();
        m_guest.reset();
        m_home.reset();
        MiniAppFilesTest::TearDown();
    }

    // Installs the script interface on behalf of one app, whose session class, id and session the
    // context takes over. It returns false on failure and leaves the assertion to the caller.
    bool bind_to(script::Context& context, std::shared_ptr<nyapp::NyApp> const& app)
    {
        // Held weakly, so the callback does not keep the app alive. Once the app is gone, asking
        // for it yields the released error.
        std::weak_ptr<nyapp::NyApp> weak = app;
        auto info = app_info(app->session_class(), nullptr, app->appid(), app->session().id());
        info.current_app = [weak](script::Context&) -> std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> {
            if (auto live = weak.lock())
                return live;
            return std::unexpected(script::ScriptError::error("NyApp has been released"));
        };
        info.host_services.ui = [this]() -> platform::UiCallbacks& { return m_ui; };
        info.host_services.banners = [this]() -> platform::DesktopBanners& { return *m_banners; };
        info.host_services.display_icon_file = [](std::string const& app_id) { return std::optional<std::string>("/icons/" + app_id + ".png"); };
        info.host_services.apply_app_display = [this](std::string const& app_id, nyapp::app_display::AppDisplayPatch const& patch)
            -> std::expected<void, nyapp::NyAppError> {
            m_patches.push_back({ app_id, patch });
            return {};
        };
        return install_ny_api(context, std::move(info)).has_value();
    }

    json::Value control(std::string_view body) { return run_in(*m_control, body); }
    json::Value guest(std::string_view body) { return run_in(*m_guest, body); }

    // Starts a call in the context whose outcome lands in `name` later.
    void start(script::Context& context, std::string const& name, std::string const& call)
    {
        // The global starts as undefined, which await_in reads as still pending, so a name can be
        // used again. A call that resolved with undefined could not be told from a pending one.
        ASSERT_TRUE(context.evaluate(fmt::format(
            "globalThis.{0} = undefined; ({1}).then((v) => {{ {0} = v; }}, (e) => {{ {0} = [e.code, e.data?.detail ?? e.message]; }});",
            name, call)));
    }
    // Gives up after 5 seconds and returns whatever is there, so the caller's comparison fails
    // instead of the test hanging.
    json::Value await_in(script::Context& context, std::string const& name)
    {
        m_runtime->loop().run_for([&] { return eval_in(context, name + " !== undefined") == json::Value(true); }, 5s);
        return eval_in(context, name);
    }
    // The panel is asked from a blocking thread, which does not wake the loop: look often.
    bool shown_count(std::size_t count)
    {
        auto const deadline = std::chrono::steady_clock::now() + 5s;
        // The lock covers only the look itself. Held while the loop runs, it would block the
        // panel's thread and the count could not rise.
        auto shown = [&] {
            std::lock_guard lock(m_presenter->mutex);
            return m_presenter->shown.size() >= count;
        };
        // The predicate is never true, so each pass gives the loop a 10 ms slice before the next
        // look. The count covers the whole test, so a second step waits for 2, not for one more.
        while (!shown() && std::chrono::steady_clock::now() < deadline)
            m_runtime->loop().run_for([] { return false; }, 10ms);
        return shown();
    }
    std::string current()
    {
        std::lock_guard lock(m_presenter->mutex);
        return m_presenter->current;
    }

    std::shared_ptr<nyapp::NyApp> m_home;
    std::shared_ptr<script::Context> m_control;
    std::shared_ptr<script::Context> m_guest;
    platform::testing::RecordingUi m_ui;
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    // Uses m_presenter, which therefore has to be declared above. The lambda drops the delay and
    // the callback it is given, so delayed work handed to it does not run during a test.
    std::shared_ptr<platform::DesktopBanners> m_banners
        = platform::DesktopBanners::create(m_presenter, [](std::chrono::milliseconds, std::function<void()>) { });
    std::vector<std::pair<std::string, nyapp::app_display::AppDisplayPatch>> m_patches;
};

TEST_F(BannerAndTrayTest, BannerOptionsAreCheckedInOrderBeforeAnythingIsShown)
{
    struct Case {
        std::string_view options;
        std::string_view detail;
    };
    std::string const long_id(65, 'x');
    // With a title of two spaces and a bad id, the id is what gets reported. Styles are matched by
    // exact case, which is why Primary fails. A color needs the # and 3, 6 or 8 digits: #12345 has
    // five, and 0f8 lacks the #.
    Case const cases[] = {
        { "{}", "ny.host.banner.show title is required" },
        { "{ title: null }", "ny.host.banner.show title is required" },
        { "{ title: '  ', id: '' }", "ny.host.banner.show id must be 1\u201364 characters" },
        { "{ title: 'Hi', id: 'x'.repeat(65) }", "ny.host.banner.show id must be 1\u201364 characters" },
        { "{ title: 'Hi', actions: [{}, {}, {}] }", "ny.host.banner.show accepts at most two actions" },
        { "{ title: 'Hi', actions: [{ label: 'L' }] }", "banner action id is required" },
        { "{ title: 'Hi', actions: [{ id: 'a' }] }", "banner action label is required" },
        { "{ title: 'Hi', actions: [{ id: 'a', label: 'L', style: 'Primary' }] }",
            "banner action style must be default, primary, or destructive (got Primary)" },
        { "{ title: 'Hi', timeoutMs: -1 }", "ny.host.banner.show timeoutMs must be >= 0" },
        { "{ title: 'Hi', timeoutMs: NaN }", "ny.host.banner.show timeoutMs must be >= 0" },
        { "{ title: 'Hi', background: '#12345' }", "banner background must be system, light, dark, or #RGB/#RRGGBB/#RRGGBBAA" },
        { "{ title: 'Hi', background: '0f8' }", "banner background must be system, light, dark, or #RGB/#RRGGBB/#RRGGBBAA" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(guest(fmt::format("return await ny.host.banner.show({})", c.options)), failure("E_INVALID_ARG", 1002, c.detail))
            << c.options;
    // The text '100' is not turned into a number, and the message names the field timeout_ms, not
    // timeoutMs as the script wrote it.
    auto conversion = guest("return await ny.host.banner.show({ title: 'Hi', timeoutMs: '100' })");
    EXPECT_EQ(conversion["error"][0], "E_INVALID_ARG");
    EXPECT_TRUE(conversion["error"][2].get<std::string>().starts_with("Failed to convert field 'timeout_ms'")) << conversion;
    EXPECT_EQ(guest("return await ny.host.banner.dismiss('')"), failure("E_INVALID_ARG", 1002, "ny.host.banner.dismiss id must not be empty"));
    std::lock_guard lock(m_presenter->mutex);
    EXPECT_TRUE(m_presenter->shown.empty());
}

TEST_F(BannerAndTrayTest, ABannerEndsWithTheUsersChoiceAReplacementOrADismissal)
{
    // A guest's banner names the guest; a chosen action lets it come forward.
    start(*m_guest, "first", "ny.host.banner.show({ id: 'b', title: 42, actions: [{ id: 'go', label: 'Go', style: 'primary' }], background: ' DARK ' })");
    ASSERT_TRUE(shown_count(1));
    {
        // The braces release the mutex before current takes it again below; one thread must not
        // lock a std::mutex twice.
        std::lock_guard lock(m_presenter->mutex);
        // In order: prefixed id, title, no body, one button, background, not dismissible, source.
        // The banner One further down has no actions and is dismissible.
        EXPECT_EQ(m_presenter->shown[0], "scoped|42||go:Go:primary|dark|false|F");
    }
    // The panel's id goes in, while the script's result names b, the id it passed. The false says
    // the banner was not dismissed, so the action counts.
    m_banners->on_desktop_banner_outcome(current(), false, "go");
    EXPECT_EQ(await_in(*m_guest, "first"), json::Value::parse(R"({"id": "b", "status": "ok", "action": "go"})"));
    // The grant is filed under the guest's app id and session, so it has to be taken with the same
    // pair.
    EXPECT_TRUE(user_activation::grants().take(m_app->appid(), m_app->session().id()));

    // The Control app's banners are its own ids, without a source line; a second show of the
    // same id replaces the first, and dismiss ends the second.
    start(*m_control, "replaced", "ny.host.banner.show({ id: 'c', title: 'One', body: 'b', background: '#0f8' })");
    // The list still holds the guest's banner, so One is the second entry. Waiting here makes sure
    // it reached the panel before it is replaced, which the last check relies on.
    ASSERT_TRUE(shown_count(2));
    start(*m_control, "dismissed", "ny.host.banner.show({ id: 'c', title: 'Two' })");
    EXPECT_EQ(await_in(*m_control, "replaced"), json::Value::parse(R"({"id": "c", "status": "canceled", "reason": "replaced"})"));
    EXPECT_EQ(control("return await ny.host.banner.dismiss('c')"), nullptr);
    EXPECT_EQ(await_in(*m_control, "dismissed"), json::Value::parse(R"({"id": "c", "status": "canceled", "reason": "dismissed"})"));
    std::lock_guard lock(m_presenter->mutex);
    // The short color is widened by doubling each digit: #0f8 becomes #00ff88.
    EXPECT_EQ(m_presenter->shown[1], "c|One|b||#00ff88|true|");
}

// A banner that waits for a person holds no thread while it waits: more such banners than the
// blocking pool has threads leave the pool free for everyone else's calls, and each still ends
// with its answer.
TEST_F(BannerAndTrayTest, BannersWaitingForAnAnswerHoldNoBlockingThread)
{
    constexpr int BANNERS = 12;
    for (int index = 0; index < BANNERS; ++index)
        start(*m_control, fmt::format("waiting{}", index),
            fmt::format("ny.host.banner.show({{ id: 'w{}', title: 'Ask', actions: [{{ id: 'yes', label: 'Yes' }}] }})", index));
    // One banner on screen is enough to go on. The others come up one by one as answers are given.
    ASSERT_TRUE(shown_count(1));

    std::mutex mutex;
    std::condition_variable ran_cv;
    bool ran = false;
    // A probe that has nothing to do with banners. If the waiting calls occupied all the blocking
    // threads, it could not run within the 5 seconds allowed below.
    base::host_executor()->spawn_blocking([&] {
        std::lock_guard lock(mutex);
        ran = true;
        ran_cv.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(ran_cv.wait_for(lock, 5s, [&] { return ran; })) << "the blocking pool is held by banners waiting for an answer";
    }

    // Each is answered once it is on screen: a request may still be on its way to the queue
    // while the ones before it are answered.
    for (int index = 0; index < BANNERS; ++index) {
        // A total of index + 1 proves that a new banner has come up since the last answer, so
        // current does not return an id that was already answered.
        ASSERT_TRUE(shown_count(static_cast<std::size_t>(index) + 1));
        // Read from the panel and not built from the index, because the requests may reach the
        // queue in another order than they were started.
        auto const id = current();
        // Even rounds report a dismissal, odd rounds a choice. Round 0 passes yes as well but
        // expects canceled, so the dismissal flag outweighs the action.
        m_banners->on_desktop_banner_outcome(id, index % 2 == 0, "yes");
        auto expected = index % 2 == 0 ? json::Value { { "id", id }, { "status", "canceled" }, { "reason", "dismissed" } }
                                       : json::Value { { "id", id }, { "status", "ok" }, { "action", "yes" } };
        // Dropping the leading w gives the number of the global: the outcome of w3 is in waiting3.
        EXPECT_EQ(await_in(*m_control, "waiting" + id.substr(1)), expected);
    }
}

TEST_F(BannerAndTrayTest, TheStatusBarItemGetsTheMenuAndTheClicksReachTheirHandlers)
{
    EXPECT_EQ(guest("ny.tray.hide()"), failure("E_PERMISSION_DENIED", 3000, "ny.tray.hide is only available in the Control app"));
    // The guest gets a TypeError here and not the permission error, so arguments are converted
    // before the caller's right is checked.
    EXPECT_EQ(guest("ny.tray.setTitle(5)")["error"][0], "TypeError");
    EXPECT_EQ(control("ny.tray.setTitle()")["error"][0], "TypeError");
    EXPECT_EQ(control(R"(
        globalThis.chosen = [];
        ny.tray.setIcon(' icon.png ');
        ny.tray.setTitle(null);
        ny.tray.setMenu([{ label: 'a', onClick: () => chosen.push('a') }, { label: 'b' }, { label: 'c' }, { label: 'd' },
            { label: 'e', onClick: () => chosen.push('e') }]);
        ny.tray.setMenu([{ separator: true, label: 'x' }, { label: 'Open', enabled: 'no', checked: true, onClick: () => chosen.push('open') }, {}]);
        return null;)"), nullptr);
    auto const calls = m_ui.calls();
    std::vector<std::string> seen;
    for (auto const& call : calls)
        seen.push_back(fmt::format("{}:{}", call.name, fmt::join(call.args, ",")));
    // The icon path keeps its spaces, the separator loses its label x, and the text 'no' for
    // enabled raises no error.
    EXPECT_EQ(seen, (std::vector<std::string> { "set_tray_icon: icon.png ", "set_tray_title:", "set_tray_menu:a,b,c,d,e",
        "set_tray_menu:-,Open on," }));
    auto choose = [&](std::string const& event) {
        bool done = false;
        nyapp::emit_to_handlers(m_control, nyapp::AppBusScope::app(), event, std::nullopt, [&](auto) { done = true; });
        m_runtime->loop().run_for([&] { return done; }, 2s);
    };
    // The number is the item's position, separators included. Position 0 held a in the first menu
    // and is now the separator; position 4 held e and no longer exists. A handler surviving from
    // the old menu would add a or e to chosen, so only Open at position 1 may answer.
    for (auto const* event : { "ny.tray.menu:0", "ny.tray.menu:4", "ny.tray.menu:1" })
        choose(event);
    EXPECT_EQ(eval_in(*m_control, "chosen"), json::Value::parse(R"(["open"])"));

    m_ui.flags["set_tray_visible"] = false;
    EXPECT_EQ(control("ny.tray.show()"), failure("E_INTERNAL", 1005, "Failed to set tray visibility"));
}

TEST_F(BannerAndTrayTest, ClickInterceptionFollowsTheLiveClickHandlers)
{
    // Each onClick returns its own remover, and calling first twice must count once. If the repeat
    // counted too, two registrations minus two would switch interception off while the second
    // handler is still live.
    EXPECT_EQ(control(R"(
        globalThis.clicks = 0;
        const first = ny.tray.onClick(() => clicks++);
        const second = ny.tray.onClick(() => clicks++);
        globalThis.removeSecond = second;
        first(); first();
        return null;)"), nullptr);
    bool done = false;
    nyapp::emit_to_handlers(m_control, nyapp::AppBusScope::app(), "ny.tray.click", std::nullopt, [&](auto) { done = true; });
    m_runtime->loop().run_for([&] { return done; }, 2s);
    EXPECT_EQ(eval_in(*m_control, "clicks"), 1);
    EXPECT_EQ(control("removeSecond(); return null"), nullptr);
    std::vector<std::string> intercepts;
    for (auto const& call : m_ui.calls())
        if (call.name == "set_tray_click_intercept")
            intercepts.push_back(call.args[0]);
    // The interface is told only about changes: true with the first registration, nothing for the
    // second or for the removal of the first, and false once none is left.
    EXPECT_EQ(intercepts, (std::vector<std::string> { "true", "false" }));
}

// A registration its script never removes ends with its context: the context's shutdown gives
// it back, so the item's own menu opens again, and a later registration turns interception on.
TEST_F(BannerAndTrayTest, ClickRegistrationsLeftInPlaceEndWithTheirContext)
{
    auto intercepts = [&] {
        std::vector<std::string> seen;
        for (auto const& call : m_ui.calls())
            if (call.name == "set_tray_click_intercept")
                seen.push_back(call.args[0]);
        return seen;
    };
    // A second context for the same app as m_control, so the registrations of both decide together
    // whether clicks are intercepted.
    auto other = new_context();
    ASSERT_TRUE(other && bind_to(*other, m_home));
    // Only the first remover is kept, so the second registration can end only with the context.
    EXPECT_EQ(run_in(*other, "globalThis.remove = ny.tray.onClick(() => {}); ny.tray.onClick(() => {}); return null"), nullptr);
    EXPECT_EQ(control("globalThis.removeMine = ny.tray.onClick(() => {}); return null"), nullptr);
    // Three registrations are live before this call. It leaves two, the shutdown leaves one, and
    // removeMine further down leaves none, which is when false appears.
    EXPECT_EQ(run_in(*other, "remove(); return null"), nullptr);
    other->shutdown();
    other.reset();
    EXPECT_EQ(intercepts(), (std::vector<std::string> { "true" })) << "the control context still has its registration";
    EXPECT_EQ(control("removeMine(); return null"), nullptr);
    EXPECT_EQ(intercepts(), (std::vector<std::string> { "true", "false" }));

    // Starting again from none, one registration adds true, and the shutdown adds false without a
    // remover being called.
    auto last = new_context();
    ASSERT_TRUE(last && bind_to(*last, m_home));
    EXPECT_EQ(run_in(*last, "ny.tray.onClick(() => {}); return null"), nullptr);
    last->shutdown();
    EXPECT_EQ(intercepts(), (std::vector<std::string> { "true", "false", "true", "false" }));
}

TEST_F(BannerAndTrayTest, TheDisplayPatchIsReadBeforeTheStoreIsAsked)
{
    struct Case {
        std::string_view patch;
        std::string_view detail;
    };
    // An unknown field refuses the whole patch even next to a valid name. The doubled backslash
    // reaches the script as an escape, so that name really contains a line break. An absolute path
    // and one that climbs out with .. are turned down with the same message.
    Case const cases[] = {
        { "5", "ny.shell.setAppDisplay patch must be an object" },
        { "{}", "ny.shell.setAppDisplay patch must not be empty" },
        { "{ name: 'a', title: 'b' }", "unknown ny.shell.setAppDisplay field 'title'" },
        { "{ name: 5 }", "ny.shell.setAppDisplay name must be a string" },
        { "{ name: 'x'.repeat(65) }", "name must be 1 to 64 characters" },
        { "{ name: 'a\\nb' }", "name must be a single line" },
        { "{ icon: '/etc/passwd' }", "ny.shell.setAppDisplay icon '/etc/passwd' is not an accessible local file" },
        { "{ icon: '../up.png' }", "ny.shell.setAppDisplay icon '../up.png' is not an accessible local file" },
    };
    for (auto const& c : cases) {
        auto outcome = control(fmt::format("return await ny.shell.setAppDisplay({})", c.patch));
        EXPECT_EQ(outcome["error"][1], 1002) << c.patch << outcome;
        EXPECT_NE(outcome["error"][2].get<std::string>().find(c.detail), std::string::npos) << c.patch << outcome;
    }
    // None of the refused patches may have reached apply_app_display.
    EXPECT_TRUE(m_patches.empty());

    EXPECT_EQ(control("return await ny.shell.setAppDisplay({ name: '  Home  ', icon: null })"), nullptr);
    ASSERT_EQ(m_patches.size(), 1u);
    // The script does not say which app it means; the patch is filed under the caller's own id.
    // The name arrives trimmed, and null for the icon becomes an order to clear it.
    EXPECT_EQ(m_patches[0].first, m_home->appid());
    EXPECT_EQ(m_patches[0].second.name, nyapp::app_display::FieldChange<std::string>::set("Home"));
    EXPECT_EQ(m_patches[0].second.icon.kind, nyapp::app_display::FieldChange<std::filesystem::path>::Kind::Clear);
    EXPECT_EQ(guest("return await ny.shell.setAppDisplay({ name: 'x' })")["error"][1], 3000);
}

}
}
