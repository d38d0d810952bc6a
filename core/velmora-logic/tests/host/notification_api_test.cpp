/*
 * Runs notification and badge scripts and checks the three places a call leaves its mark: the
 * script's result, the records in the intent store and the calls the user interface recorded. A
 * test calls install to build a context for one session class, then steers the desktop's answers
 * through the texts map, which is keyed by call name. The store and the recorded calls carry over
 * when a test installs a second context, so later checks see earlier traffic too.
 */
#include "logic_fixture.h"

#include <velmora/logic/ny/ny_api.h>

#include <velmora/app_context/app_config.h>
#include <velmora/service/navigation.h>
#include <velmora/service/navigation_intent_store.h>
#include <velmora/testing/recording_ui.h>
#include <velmora/testing/temp_dir.h>

#include <atomic>

namespace velmora::logic::testing {
namespace {

using nyapp::NyAppSessionClass;
using service::navigation::intent::IntentStatus;

// The notification and badge members over a recording user interface and a store in a folder of
// the test's own.
class NotificationApi : public LogicScriptTest {
protected:
    // The three answers describe a desktop that has granted permission and accepts posts. A test
    // overrides one by assigning the same key again.
    void SetUp() override
    {
        LogicScriptTest::SetUp();
        m_store->reset(m_dir.path());
        m_ui->texts["notification_permission"] = "granted";
        m_ui->texts["notification_request_permission"] = "granted";
        m_ui->texts["notification_show"] = "posted";
    }

    // Replaces the fixture's context with a new one of the given session class. The lambdas read
    // the members when they are called, so a test can change m_open or the texts after installing.
    // It returns void because a fatal assertion can only be used in such a function; it leaves
    // this helper, not the test.
    void install(NyAppSessionClass session_class, std::string app_id = "com.example.guest", std::uint64_t session = 7)
    {
        m_config.capabilities = app_context::CapabilitiesConfig { .notifications = true };
        auto info = app_info(session_class, nullptr, std::move(app_id), session);
        info.host_facts.app_config = [this] { return &m_config; };
        info.host_services.ui = [this]() -> platform::UiCallbacks& { return *m_ui; };
        info.host_services.intents = [this] { return m_store; };
        info.host_services.app_open = [this](std::string const&) { return m_open; };
        m_context = new_context();
        ASSERT_TRUE(install_ny_api(*m_context, std::move(info)));
    }

    // Lists the ids in call order. The filter looks at the call name alone, not at what the
    // desktop answered.
    std::vector<std::string> shown_ids() const
    {
        std::vector<std::string> ids;
        for (auto const& call : m_ui->calls())
            if (call.name == "notification_show")
                ids.push_back(call.args.at(0));
        return ids;
    }

    velmora::testing::TempDir m_dir { "notification-api" };
    std::shared_ptr<service::navigation::intent::FileIntentStore> m_store
        = std::make_shared<service::navigation::intent::FileIntentStore>();
    std::shared_ptr<platform::testing::RecordingUi> m_ui = std::make_shared<platform::testing::RecordingUi>();
    app_context::AppConfig m_config;
    bool m_open = true;
};

TEST_F(NotificationApi, OptionsAreCheckedBeforeAnythingIsStoredOrShown)
{
    install(NyAppSessionClass::ControlApp);
    auto const id65 = std::string(65, 'x');
    struct Case {
        std::string options;
        std::string detail;
    };
    // The applink case has no title either yet expects the applink message, so that check comes
    // ahead of the title check. A schedule with at and delayMs both 0 is still refused for having
    // both: the fields count by being present, not by being nonzero. NaN fails like a negative
    // number.
    Case const cases[] = {
        { "{ title: '' }", "ny.host.notification.show title is required" },
        { "{}", "ny.host.notification.show title is required" },
        { "{ applink: 'x' }", "ny.host.notification.show no longer takes applink; pass target: { kind: 'page', page } or { kind: 'appLink', url }" },
        { "{ title: 'Hi', id: '' }", "ny.host.notification.show id must be 1\u201364 characters" },
        { "{ title: 'Hi', id: '" + id65 + "' }", "ny.host.notification.show id must be 1\u201364 characters" },
        { "{ title: 'Hi', schedule: { at: 0, delayMs: 0 } }", "ny.host.notification.show schedule takes at or delayMs, not both" },
        { "{ title: 'Hi', schedule: { at: -1 } }", "ny.host.notification.show schedule.at must be >= 0" },
        { "{ title: 'Hi', schedule: { at: NaN } }", "ny.host.notification.show schedule.at must be >= 0" },
        { "{ title: 'Hi', schedule: { delayMs: -5 } }", "ny.host.notification.show schedule.delayMs must be >= 0" },
        { "{ title: 'Hi', target: { kind: 'banana' } }", "ny.host.notification.show target.kind must be activate, page, app, route, or appLink" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.options);
        auto settled = settle("ny.host.notification.show(" + c.options + ")");
        ASSERT_TRUE(settled.is_array()) << settled.dump();
        EXPECT_EQ(settled[0], "E_INVALID_ARG");
        EXPECT_EQ(settled[1], 1002);
        EXPECT_TRUE(settled[2].get<std::string>().starts_with(c.detail)) << settled.dump();
    }
    EXPECT_EQ(settle("ny.host.notification.show({ title: 'Hi', schedule: { at: 'soon' } })")[0], "E_INVALID_ARG");
    // Checked once after all the cases, so any one of them that got as far as the desktop or the
    // store would show up here.
    EXPECT_TRUE(shown_ids().empty());
    EXPECT_TRUE(m_store->records().empty());
}

TEST_F(NotificationApi, TheControlAppPostsAtOnceOrLaterAndItsTargetWaitsForTheTap)
{
    install(NyAppSessionClass::ControlApp);
    // Without an id in the options the call makes one and hands it back; the stored record must
    // carry the same one.
    auto posted = settle("ny.host.notification.show({ title: 'Hi' })");
    ASSERT_EQ(posted[0], "resolved") << posted.dump();
    auto id = posted[1]["id"].get<std::string>();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(posted[1]["status"], "posted");

    m_ui->texts["notification_show"] = "scheduled";
    EXPECT_EQ(settle("ny.host.notification.show({ id: 'later', title: 'Hi', body: 'b', silent: true, target: { kind: 'app', appId: 'x', page: 'p' }, schedule: { at: 5000 } })"),
        json::Value::parse(R"(["resolved", {"id": "later", "status": "scheduled"}])"));
    auto records = m_store->records();
    ASSERT_EQ(records.size(), 2u);
    // Records come back in posting order. The call without a target is stored as activate, the
    // other target is kept as given.
    EXPECT_EQ(records[0].id, id);
    EXPECT_EQ(records[0].target.get().dump(), R"({"kind":"activate"})");
    EXPECT_EQ(records[1].target.get().dump(), R"({"kind":"app","appId":"x","page":"p"})");
    // The record says Posted although the script was told scheduled, so the stored status does not
    // mirror the desktop's answer.
    EXPECT_EQ(records[1].status, IntentStatus::Posted);
    auto calls = m_ui->calls();
    // Two show calls are recorded by now; searching from the end finds the one for later.
    auto last = std::find_if(calls.rbegin(), calls.rend(), [](auto const& call) { return call.name == "notification_show"; });
    // The time and the silent flag reach the interface as text. The token is the stored record's
    // own, which ties the notification on screen to its target.
    EXPECT_EQ(last->args, (std::vector<std::string> { "later", "Hi", "b", records[1].token, "5000", "true" }));

    // Suppressed (the host was in front) leaves nothing to tap.
    m_ui->texts["notification_show"] = "suppressed";
    EXPECT_EQ(settle("ny.host.notification.show({ id: 'now', title: 'Hi' })"),
        json::Value::parse(R"(["resolved", {"id": "now", "status": "suppressed"}])"));
    EXPECT_EQ(m_store->records().size(), 2u);
    // A refusal rolls the intent back and names the desktop's reason.
    m_ui->texts["notification_show"] = "";
    m_ui->texts["notification_last_error"] = "notification center did not accept the request";
    EXPECT_EQ(settle("ny.host.notification.show({ id: 'no', title: 'Hi' })"),
        json::Value::parse(R"(["E_INTERNAL", 1005, "notification center did not accept the request"])"));
    EXPECT_EQ(m_store->records().size(), 2u);
}

TEST_F(NotificationApi, AGuestsNotificationsOpenOnlyItselfUnderIdsOfItsOwn)
{
    install(NyAppSessionClass::Standard);
    EXPECT_EQ(settle("ny.host.notification.show({ id: 'a', title: 'Hi' })")[0], "resolved");
    EXPECT_EQ(settle("ny.host.notification.show({ id: 'b', title: 'Hi', target: { kind: 'app', page: 'second', query: { k: 'v' } } })")[0], "resolved");
    auto records = m_store->records();
    ASSERT_EQ(records.size(), 2u);
    // Without a target a guest's record points at the guest itself, where the Control app's record
    // says activate.
    EXPECT_EQ(records[0].target.get().dump(), R"({"kind":"app","appId":"com.example.guest"})");
    EXPECT_EQ(records[1].target.get().dump(), R"({"kind":"app","appId":"com.example.guest","page":"second","query":{"k":"v"}})");
    EXPECT_EQ(records[0].owner, std::optional<std::string>("com.example.guest"));
    // The desktop and the store both use the prefixed id. That keeps a guest's a apart from an a
    // of the Control app, whose ids are stored as given.
    EXPECT_TRUE(records[0].id.starts_with("nyapp-")) << records[0].id;
    EXPECT_EQ(shown_ids(), (std::vector<std::string> { records[0].id, records[1].id }));

    EXPECT_EQ(settle("ny.host.notification.show({ title: 'Hi', target: { kind: 'page', page: 'index' } })"),
        json::Value({ "E_PERMISSION_DENIED", 3000,
            "ny.host.notification.show target { kind: 'page' } is only available in the Control app; a guest nyapp's notification opens only itself: { kind: 'app' }" }));
    // Naming another app is a permission error, while an appId of the wrong type is an argument
    // error.
    EXPECT_EQ(settle("ny.host.notification.show({ title: 'Hi', target: { kind: 'app', appId: 'other' } })")[1], 3000);
    EXPECT_EQ(settle("ny.host.notification.show({ title: 'Hi', target: { kind: 'app', appId: 5 } })"),
        json::Value({ "E_INVALID_ARG", 1002, "ny.host.notification.show target.appId must be a string" }));

    // Its cancellations reach only its own notifications.
    EXPECT_EQ(settle("ny.host.notification.cancel('a')"), json::Value::parse(R"(["resolved", "undefined"])"));
    EXPECT_EQ(m_store->records().size(), 1u);
    EXPECT_EQ(settle("ny.host.notification.cancel('')"),
        json::Value({ "E_INVALID_ARG", 1002, "ny.host.notification.cancel id must not be empty" }));
    EXPECT_EQ(settle("ny.host.notification.cancelAll()"), json::Value::parse(R"(["resolved", "undefined"])"));
    EXPECT_TRUE(m_store->records().empty());
    std::vector<std::string> cancelled;
    for (auto const& call : m_ui->calls())
        if (call.name == "notification_cancel")
            cancelled.push_back(call.args.at(0));
    // The copy in records was taken before the cancellations, so it still holds both ids. The
    // first is listed once, since cancelAll finds only the second one left.
    EXPECT_EQ(cancelled, (std::vector<std::string> { records[0].id, records[1].id }));
}

TEST_F(NotificationApi, AGuestMayPromptForPermissionOncePerSessionAndOnlyWhileOpen)
{
    // The permission keeps reading default even after the prompt answers granted, because the two
    // answers are separate texts. That is why the later show still needs a prompt.
    m_ui->texts["notification_permission"] = "default";
    m_open = false;
    // The prompts asked are remembered per app and session for the life of the process: a
    // session id of its own keeps a run of this test apart from earlier runs in the process.
    static std::atomic<std::uint64_t> next_session { 1 };
    // A run takes two numbers, one for each install below: the first run uses 1 and 2, the next 3
    // and 4.
    auto const session = next_session.fetch_add(2);
    install(NyAppSessionClass::Standard, "com.example.prompt", session);
    // This refusal must not use up the session's prompt, because the same request succeeds once
    // the app is open.
    EXPECT_EQ(settle("ny.host.notification.requestPermission()"),
        json::Value({ "E_PERMISSION_DENIED", 3000,
            "ny.host.notification.requestPermission: a guest nyapp may ask for notification permission only while it is open" }));
    m_open = true;
    EXPECT_EQ(settle("ny.host.notification.requestPermission()"), json::Value::parse(R"(["resolved", "granted"])"));
    EXPECT_EQ(settle("ny.host.notification.show({ title: 'Hi' })"),
        json::Value({ "E_PERMISSION_DENIED", 3000,
            "ny.host.notification.show: this nyapp already asked for notification permission in this launch" }));
    EXPECT_EQ(settle("ny.host.notification.getPermission()"), json::Value::parse(R"(["resolved", "default"])"));

    // A new session may ask again; a suppressed post gives its claim back.
    install(NyAppSessionClass::Standard, "com.example.prompt", session + 1);
    m_ui->texts["notification_show"] = "suppressed";
    // The request below would be denied with 3000 if this show had kept the claim.
    auto const suppressed = settle("ny.host.notification.show({ id: 's', title: 'Hi' })");
    ASSERT_EQ(suppressed[0], "resolved") << suppressed.dump();
    EXPECT_EQ(suppressed[1]["status"], "suppressed");
    EXPECT_EQ(settle("ny.host.notification.requestPermission()"), json::Value::parse(R"(["resolved", "granted"])"));
}

TEST_F(NotificationApi, TheBadgeGoesToTheIconAndTheStatusBarItemForTheControlAppOnly)
{
    install(NyAppSessionClass::Standard);
    EXPECT_EQ(settle("ny.host.setBadge(3)"),
        json::Value({ "E_PERMISSION_DENIED", 3000, "ny.host.setBadge is only available in the Control app" }));
    // Both contexts write to the same m_ui, so the list at the end would also reveal a badge set
    // by the refused guest.
    install(NyAppSessionClass::ControlApp);
    EXPECT_EQ(settle("ny.host.setBadge(3)"), json::Value::parse(R"(["resolved", true])"));
    EXPECT_EQ(settle("ny.host.setBadge(null, { surface: 'tray' })"), json::Value::parse(R"(["resolved", true])"));
    EXPECT_EQ(settle("ny.host.setBadge(1, { surface: 'dock' })"),
        json::Value::parse(R"x(["E_INVALID_ARG", null, "ny.host.setBadge surface must be auto, appIcon, or tray (received \"dock\")"])x"));
    EXPECT_EQ(settle("ny.host.setBadge(true)"),
        json::Value::parse(R"x(["E_INVALID_ARG", null, "ny.host.setBadge value must be a string, a number, or null (received boolean)"])x"));
    EXPECT_EQ(settle("ny.host.setBadge(1, null)")[0], "E_TYPE");
    // With permission denied the icon call is still made, as the last entry below shows, but the
    // script is told false.
    m_ui->texts["notification_permission"] = "denied";
    EXPECT_EQ(settle("ny.host.setBadge(2, { surface: 'appIcon' })"), json::Value::parse(R"(["resolved", false])"));
    std::vector<std::string> badges;
    for (auto const& call : m_ui->calls())
        if (call.name == "set_app_badge" || call.name == "set_tray_badge")
            badges.push_back(call.name + " " + call.args.at(0));
    EXPECT_EQ(badges, (std::vector<std::string> { "set_app_badge 3", "set_tray_badge 3", "set_tray_badge ", "set_app_badge 2" }));
}

}
}
