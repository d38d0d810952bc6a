// The Control app's caches, window pictures and host update, and every app's update manager.

#include "fs_fixture.h"

#include "host/host_members.h"

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/store/cache_cleanup.h>
#include <velmora/nyapp/workers/app_event_bus.h>
#include <velmora/platform/app_screenshot.h>
#include <velmora/service/host_app_update.h>
#include <velmora/service/host_app_update_service.h>

#include <fstream>

namespace velmora::logic::testing {
namespace {

namespace stdfs = std::filesystem;
using nyapp::NyAppSessionClass;
using update::AppUpdateEvent;

// Windows that answer every capture with the PNG bytes given, remembering the id asked for.
class FakeWindows final : public platform::AppScreenshot {
public:
    void list_app_windows(platform::WindowDone<std::vector<platform::WindowInfo>> done) override { done({}); }
    void take_app_screenshot(std::optional<std::string> window_id, platform::WindowDone<std::string> done) override
    {
        asked.push_back(window_id.value_or("<none>"));
        // A dot is enough to count as not a number here, which lets a test send 1.5 and see the
        // platform's refusal come back to the script.
        if (window_id && window_id->find('.') != std::string::npos)
            return done(std::unexpected(platform::PlatformError::invalid_parameter("window id is not a number: " + *window_id)));
        done(png);
    }
    void raise_window(std::int64_t, bool, platform::WindowDone<void> done) override { done({}); }

    std::string png;
    std::vector<std::string> asked;
};

// A PNG header declaring the size; the rest of the picture does not matter here.
std::string png_header(std::uint32_t width, std::uint32_t height)
{
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end. The 16 bytes are the 8-byte PNG signature, the chunk length 13 and the chunk name IHDR.
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // Width and then height, each as four bytes with the highest first: 640 becomes 00 00 02 80.
    // They fill offsets 16 to 23.
    for (auto value : { width, height })
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>((value >> shift) & 0xff));
    // Zero bytes bring the whole to 37, so it is longer than the 24 bytes that reach to the end of
    // the height.
    return bytes + std::string(13, '\0');
}

// The host update service of a test: its store-or-direct decision and validation are the real
// ones; apply hands the test the sending side of the update's events.
class FakeHostUpdate final : public service::HostAppUpdateService {
public:
    // Both answers come from from_store, so they cannot disagree.
    bool store_update_only() const override { return !self_update_supported(); }
    std::expected<std::string, update::UpdateError> current_app_version() const override { return "1.1.9"; }
    // Offers nothing by itself; the fixture's check_host_update callback supplies the candidate
    // instead.
    void check_app_update(std::string const&, update::AppUpdateCheckDone done) override { done(std::nullopt); }
    bool self_update_supported() const override { return !from_store; }
    std::expected<void, update::UpdateError> validate_host_update_package(
        update::UpdatePackageInfo const& package, bool direct) const override
    {
        return real.validate_host_update_package(package, direct);
    }
    platform::UpdateReadyInfo store_update_info(update::UpdatePackageInfo const&) const override { return {}; }
    update::AppUpdateApply apply(std::shared_ptr<platform::Platform>, update::UpdatePackageInfo const& package) override
    {
        applied.push_back(package.version);
        // The two halves belong together: the sender stays here for the test to use, and the
        // handle goes to the code under test. Another apply replaces the stored sender, so events
        // then go to the newest update only.
        auto [sender, handle] = update::make_app_update_apply();
        events.emplace(std::move(sender));
        return std::move(handle);
    }

    bool from_store = false;
    // Used for its package validation alone. Its store answer is fixed, as whether the update is
    // direct arrives as an argument.
    service::host_update::DefaultHostAppUpdateService real { { .installed_from_store = [] { return false; } } };
    std::vector<std::string> applied;
    std::optional<update::AppUpdateEventSender> events;
};

// Has two contexts side by side: the inherited m_context is a Standard guest, reached by run, and
// m_control is the Control app, reached by control. A test can so make the same call from both and
// compare.
class ControlHostTest : public MiniAppFilesTest {
protected:
    void SetUp() override
    {
        MiniAppFilesTest::SetUp();
        // The claim of the host update stays for the life of a process, which the tests before
        // this one may have shared.
        service::CUSTOM_HOST_UPDATE().store(false);
        // Takes away the lines logged so far, so a test that counts warnings starts from none.
        CapturingLogger::installed().take();
        // Opens the same package a second time, now as the Control app; m_app stays as the
        // ordinary one.
        m_home = make_app(true);
        ASSERT_TRUE(m_home);
        m_control = new_context();
        ASSERT_TRUE(m_control);
        ASSERT_TRUE(bind_as(*m_control, NyAppSessionClass::ControlApp));
    }
    void TearDown() override
    {
        // The context goes before the app it is bound to, and both go before the base fixture is
        // torn down.
        m_control.reset();
        m_home.reset();
        // The claim is process-wide, so it is reset here as well as in SetUp and does not leak
        // into a later test.
        service::CUSTOM_HOST_UPDATE().store(false);
        MiniAppFilesTest::TearDown();
    }

    // Like bind, but for m_home and with the host services that this file's tests control. The
    // lambdas read the members at call time, so a test can swap an answer between two calls.
    bool bind_as(script::Context& context, NyAppSessionClass session_class)
    {
        std::weak_ptr<nyapp::NyApp> weak = m_home;
        auto info = app_info(session_class, nullptr, m_home->appid());
        info.current_app = [weak](script::Context&) -> std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> {
            if (auto live = weak.lock())
                return live;
            return std::unexpected(script::ScriptError::error("NyApp has been released"));
        };
        info.host_services.cache_usage_bytes = [this] { return m_usage; };
        info.host_services.cache_clear = [this] { return m_clear; };
        info.host_services.app_windows = [this] { return m_windows; };
        info.host_services.host_update = [this] { return m_update; };
        // Answers at once, before the call returns, with whatever m_candidate holds then.
        info.host_services.check_host_update = [this](update::AppUpdateHost&, update::AppUpdateCheckDone done) {
            done(m_candidate);
        };
        // Two levels of answer: no value means that no such app is running, while a value carries
        // the restart's own success or error. The id is noted in both cases.
        info.host_services.restart_app = [this](std::string const& app_id) -> std::optional<std::expected<void, nyapp::NyAppError>> {
            m_restarts.push_back(app_id);
            if (!m_running)
                return std::nullopt;
            return std::expected<void, nyapp::NyAppError> {};
        };
        return install_ny_api(context, std::move(info)).has_value();
    }

    json::Value control(std::string_view body) { return run_in(*m_control, body); }

    // For a Failed event this overload is preferred to the template, which does the same for the
    // other events. Either needs an earlier apply, because `events` is empty until then.
    void send(AppUpdateEvent::Failed event) { m_update->events->send({ std::move(event) }); }
    template<typename E>
    void send(E event)
    {
        m_update->events->send({ std::move(event) });
    }

    std::shared_ptr<nyapp::NyApp> m_home;
    std::shared_ptr<script::Context> m_control;
    std::uint64_t m_usage = 0;
    std::expected<nyapp::cache::ClearReport, nyapp::NyAppError> m_clear { nyapp::cache::ClearReport {} };
    // Set to null by a test to stand for a platform without windows.
    std::shared_ptr<FakeWindows> m_windows = std::make_shared<FakeWindows>();
    std::shared_ptr<FakeHostUpdate> m_update = std::make_shared<FakeHostUpdate>();
    // Three outcomes in one: an error, no update, or a package on offer.
    std::expected<std::optional<update::UpdatePackageInfo>, update::UpdateError> m_candidate { std::nullopt };
    std::vector<std::string> m_restarts;
    bool m_running = true;
};

// A complete direct package. Cases that need a faulty one copy it and blank a single field, so
// that only this field can cause the refusal.
update::UpdatePackageInfo package(std::string version)
{
    return { .version = std::move(version), .download_url = "https://updates.example/app.tar", .sha256 = "ab12",
        .package_size = 1234, .release_notes = std::vector<std::string> { "faster" } };
}

TEST_F(ControlHostTest, OnlyTheControlAppReachesTheCachesTheWindowsAndTheHostUpdate)
{
    // The cache object does not exist for a guest, unlike the functions below, which exist and
    // refuse.
    EXPECT_EQ(run("return typeof ny.host.cache"), "undefined");
    struct Case {
        std::string_view call;
        std::string_view route;
    };
    // The third case is refused under the name of checkUpdate, not its own, so the expected route
    // differs from the call.
    for (auto const& c : { Case { "await ny.host.screenshot()", "ny.host.screenshot" },
             Case { "await ny.host.checkUpdate()", "ny.host.checkUpdate" },
             Case { "ny.host.claimCustomUpdate()", "ny.host.checkUpdate" } })
        EXPECT_EQ(run(c.call), failure("E_PERMISSION_DENIED", 3000, fmt::format("{} is only available in the Control app", c.route)))
            << c.call;
    // The refused claim left the flag alone, and no capture was asked for.
    EXPECT_FALSE(service::CUSTOM_HOST_UPDATE().load());
    EXPECT_TRUE(m_windows->asked.empty());

    EXPECT_EQ(control("ny.host.claimCustomUpdate(); return 1"), 1);
    EXPECT_TRUE(service::CUSTOM_HOST_UPDATE().load());
}

TEST_F(ControlHostTest, CacheSizeAndClearReportWhatTheProductCachesHold)
{
    // Larger than 32 bits can hold (4,294,967,295), so a narrowed count would show up as a
    // different number.
    m_usage = 5'000'000'000ULL;
    EXPECT_EQ(control("return await ny.host.cache.size()"), json::Value(5'000'000'000ULL));

    // Single failures do not reject the call: it resolves, and the report lists them next to the
    // bytes freed.
    m_clear = nyapp::cache::ClearReport { .failures = { "/x: denied", "WebView cache: WebView error: clear cache timed out" },
        .webview = "failed", .freed_bytes = 42, .skipped_active_paths = 2 };
    EXPECT_EQ(control("return await ny.host.cache.clear()"), json::Value::parse(R"({"freedBytes": 42,
        "skippedActivePaths": 2, "webview": "failed",
        "failures": ["/x: denied", "WebView cache: WebView error: clear cache timed out"]})"));

    // When the clearing as a whole fails, the promise rejects. Only part of the text is looked
    // for, so wording around it may vary.
    m_clear = std::unexpected(nyapp::NyAppError::runtime("app runtime is not initialized"));
    auto refused = control("return await ny.host.cache.clear()");
    EXPECT_EQ(refused["error"][1], 1005);
    EXPECT_NE(refused["error"][2].get<std::string>().find("app runtime is not initialized"), std::string::npos) << refused;
}

TEST_F(ControlHostTest, AScreenshotIsStoredInTheAppsTempFolderWithTheSizeItsHeaderDeclares)
{
    m_windows->png = png_header(640, 480);
    auto shot = control("return await ny.host.screenshot({ windowId: null })");
    ASSERT_TRUE(shot.contains("uri")) << shot;
    EXPECT_TRUE(shot["uri"].get<std::string>().starts_with("ny://")) << shot;
    EXPECT_EQ(shot["width"], 640);
    EXPECT_EQ(shot["height"], 480);
    std::vector<stdfs::path> files;
    // Read before the next capture, so exactly one file is expected.
    for (auto const& entry : stdfs::directory_iterator(m_home->temp_dir() / "app-screenshot"))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("ny_"));
    EXPECT_EQ(files[0].extension(), ".png");
    // The stored bytes are as many as the fake gave, header and padding alike.
    EXPECT_EQ(stdfs::file_size(files[0]), m_windows->png.size());

    // A header without a size gives no size; the picture is still kept.
    m_windows->png = png_header(0, 480);
    shot = control("return await ny.host.screenshot()");
    EXPECT_TRUE(shot.contains("uri")) << shot;
    EXPECT_FALSE(shot.contains("width") || shot.contains("height")) << shot;

    // The window id reaches the platform as the script's text of it.
    EXPECT_EQ(control("return await ny.host.screenshot({ windowId: 1.5 })")["error"][0], "E_INVALID_ARG");
    // Three captures in order. The last was refused by the platform yet is listed, and the
    // fractional number arrived as the text 1.5.
    EXPECT_EQ(m_windows->asked, (std::vector<std::string> { "<none>", "<none>", "1.5" }));

    // The options have to be an object; a bare number fails before any capture.
    EXPECT_EQ(control("return await ny.host.screenshot(7)")["error"][0], "TypeError");
    // The windows are looked up at each call, so clearing the pointer now affects the next one.
    m_windows = nullptr;
    EXPECT_EQ(control("return await ny.host.screenshot()"), failure("E_INVALID_STATE", 4000, "platform is not initialized"));
}

TEST_F(ControlHostTest, PngSizesAreReadOnlyFromAWellFormedHeader)
{
    EXPECT_EQ(host::png_size(png_header(3, 2)), (std::pair<std::uint32_t, std::uint32_t> { 3, 2 }));
    auto wrong_chunk = png_header(3, 2);
    wrong_chunk[12] = 'X';
    // In turn: a zero height, a wrong chunk name, 23 bytes where the height ends with the 24th,
    // and a text that is long enough but has no PNG signature.
    for (auto const& bytes : { png_header(3, 0), wrong_chunk, png_header(3, 2).substr(0, 23), std::string(40, 'a') })
        EXPECT_FALSE(host::png_size(bytes));
}

TEST_F(ControlHostTest, ACheckOffersAVerifiedNewerVersionOrNothing)
{
    EXPECT_EQ(control("return await ny.host.checkUpdate()"), json::Value::parse(R"({"hasUpdate": false})"));

    m_candidate = package("1.2.0");
    // The keys are listed separately because `apply` is a function and disappears when the object
    // is turned into JSON.
    EXPECT_EQ(control("const r = await ny.host.checkUpdate(); return [r.hasUpdate, Object.keys(r.update), r.update]"),
        json::Value::parse(R"([true, ["version", "size", "releaseNotes", "channel", "apply"],
            {"version": "1.2.0", "size": 1234, "releaseNotes": ["faster"], "channel": "direct"}])"));

    // A store offer needs neither address nor digest, so a package with only a version passes, and
    // its unknown size and notes are null.
    m_update->from_store = true;
    m_candidate = update::UpdatePackageInfo { .version = "1.2.0" };
    EXPECT_EQ(control("return (await ny.host.checkUpdate()).update"),
        json::Value::parse(R"({"version": "1.2.0", "size": null, "releaseNotes": null, "channel": "store"})"));
    // Back to direct updates, since the missing fields below are refused only for those.
    m_update->from_store = false;

    struct Case {
        std::expected<std::optional<update::UpdatePackageInfo>, update::UpdateError> answer;
        json::Value outcome;
    };
    auto without_url = package("1.2.0");
    // A single space: an address of blanks only is treated as missing.
    without_url.download_url = " ";
    auto without_digest = package("1.2.0");
    without_digest.sha256.clear();
    // The first two packages fail validation; the others are errors of the check itself, each kind
    // with its own code. Unsupported and too-new share E_NOT_SUPPORTED and differ in the number,
    // 6000 against 6002. The runtime kind also gets a prefix to its message.
    Case const cases[] = {
        { without_url, failure("E_INVALID_ARG", 1002, "direct app update response requires downloadUrl") },
        { without_digest, failure("E_INVALID_ARG", 1002, "direct app update response requires sha256") },
        { std::unexpected(update::UpdateError::unsupported_operation("no store here")), failure("E_NOT_SUPPORTED", 6000, "no store here") },
        { std::unexpected(update::UpdateError::runtime_upgrade_required("too new")), failure("E_NOT_SUPPORTED", 6002, "too new") },
        { std::unexpected(update::UpdateError::resource_not_found("gone")), failure("E_NOT_FOUND", 1003, "gone") },
        { std::unexpected(update::UpdateError::runtime("app check-update requires productVersion, but app context is missing it")),
            failure("E_INTERNAL", 1005, "runtime error: app check-update requires productVersion, but app context is missing it") },
    };
    for (auto const& c : cases) {
        // Each row replaces the answer in the same context, so no earlier offer may influence a
        // later check.
        m_candidate = c.answer;
        EXPECT_EQ(control("return await ny.host.checkUpdate()"), c.outcome);
    }
}

TEST_F(ControlHostTest, AnOfferTheRuntimeCannotRunIsHiddenWithOneWarning)
{
    auto needs_newer = package("1.2.0");
    // Above the 0.30.0 that getBaseInfo reports as sdkVersion, so this runtime is too old for the
    // package.
    needs_newer.min_runtime = "0.31.0";
    m_candidate = needs_newer;
    EXPECT_EQ(control("return await ny.host.checkUpdate()"), json::Value::parse(R"({"hasUpdate": false})"));
    // SetUp emptied the log, so the lines counted here come from this test.
    auto lines = CapturingLogger::installed().take();
    auto hidden = std::ranges::count_if(lines, [](std::string const& line) {
        return line.starts_with("velmora_logic::app::update: Host app update is hidden from JS because runtime is incompatible: ");
    });
    EXPECT_EQ(hidden, 1) << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST_F(ControlHostTest, ApplyingRelaysTheUpdatesEventsToTheTaskAndTakesTheOfferOnce)
{
    m_candidate = package("1.2.0");
    // Handlers are attached to the result at once, so its outcome is kept whenever it settles. The
    // offer, task and reader are globals because later scripts in this test go on using them.
    ASSERT_EQ(control(R"(
        globalThis.offer = await ny.host.checkUpdate();
        globalThis.task = offer.update.apply();
        globalThis.seen = [];
        globalThis.outcome = undefined;
        task.result.then((r) => { outcome = r; }, (e) => { outcome = e.message; });
        globalThis.reader = task.progress[Symbol.asyncIterator]();
        return Object.keys(task).sort();)"),
        json::Value::parse(R"(["progress", "result"])"));
    EXPECT_EQ(m_update->applied, (std::vector<std::string> { "1.2.0" }));
    // Applying an offer claims the host update by itself: SetUp cleared the flag, and
    // claimCustomUpdate is not called here.
    EXPECT_TRUE(service::CUSTOM_HOST_UPDATE().load());

    // A reader that waits before each event sees every one of them.
    auto read_next = [&] { ASSERT_TRUE(m_control->evaluate("reader.next().then((s) => seen.push(s));")); };
    // Waits for a number of finished reads, since an event reaches the script only while the loop
    // runs.
    auto seen = [&](std::size_t count) {
        return m_runtime->loop().run_for([&] { return eval_in(*m_control, "seen.length") == json::Value(count); }, 5s);
    };
    read_next();
    // Two events but one read, which yields the downloading state.
    send(AppUpdateEvent::CandidateAvailable { package("1.2.0") });
    send(AppUpdateEvent::DownloadStarted { "1.2.0" });
    ASSERT_TRUE(seen(1));
    read_next();
    // The 48 is handed on as `progress` and not worked out by the script side; the total of 1234
    // does not appear in the value.
    send(AppUpdateEvent::DownloadProgress { "1.2.0", 600, 1234, 48 });
    ASSERT_TRUE(seen(2));
    // A reader slower than the events sees the newest.
    send(AppUpdateEvent::DownloadProgress { "1.2.0", 700, 1234, 56 });
    // Sent together with the one above before anyone reads, so the 700-byte step is missing from
    // the list and the read gives downloaded.
    send(AppUpdateEvent::Downloaded { "1.2.0" });
    read_next();
    ASSERT_TRUE(seen(3));
    send(AppUpdateEvent::InstallRequested { "1.2.0" });
    read_next();
    ASSERT_TRUE(seen(4));
    // No event is sent for this fifth read: the install request was the last one, so the stream
    // answers that it is done.
    read_next();
    ASSERT_TRUE(seen(5));
    EXPECT_EQ(eval_in(*m_control, "seen"), json::Value::parse(R"([
        {"done": false, "value": {"state": "downloading"}},
        {"done": false, "value": {"state": "downloading", "downloadedBytes": 600, "progress": 48}},
        {"done": false, "value": {"state": "downloaded"}},
        {"done": false, "value": {"state": "installRequested"}},
        {"done": true}])"));
    ASSERT_TRUE(m_runtime->loop().run_for([&] { return eval_in(*m_control, "outcome !== undefined") == json::Value(true); }, 5s));
    EXPECT_EQ(eval_in(*m_control, "outcome"), json::Value::parse(R"({"state": "installRequested"})"));

    // The offer is used up by the first apply. The second fails, and the host still has just one
    // applied version.
    EXPECT_EQ(control("offer.update.apply()"), failure("E_NOT_FOUND", 1003, "app update already applied"));
    EXPECT_EQ(m_update->applied.size(), 1u);
    // The progress can be iterated once only; asking for a second iterator is an error of state.
    EXPECT_EQ(control("task.progress[Symbol.asyncIterator]()")["error"][0], "E_INVALID_STATE");
}

TEST_F(ControlHostTest, AFailedOrAbandonedUpdateRejectsTheResultAndEndsTheStream)
{
    m_candidate = package("1.2.0");
    // Makes a new check and so a new offer each time, as an offer can be applied only once.
    // `outcome` is reset so that `settled` waits for the new task.
    auto start = [&] {
        return control(R"(
            const task = (await ny.host.checkUpdate()).update.apply();
            globalThis.outcome = undefined;
            task.result.then((r) => { outcome = r; }, (e) => { outcome = [e.code, e.message]; });
            globalThis.reader = task.progress[Symbol.asyncIterator]();
            return true;)");
    };
    auto settled = [&] {
        return m_runtime->loop().run_for([&] { return eval_in(*m_control, "outcome !== undefined") == json::Value(true); }, 5s);
    };

    ASSERT_EQ(start(), true);
    // Stage and reason are joined in the rejection's message, and appear as separate fields in the
    // progress value.
    send(AppUpdateEvent::Failed { "download", "checksum mismatch" });
    ASSERT_TRUE(settled());
    EXPECT_EQ(eval_in(*m_control, "outcome"), json::Value::parse(R"(["E_INTERNAL", "app update failed at download: checksum mismatch"])"));
    // The reader first asks after the result has been rejected and still gets the failed state;
    // only the read after it is done.
    EXPECT_EQ(control("return [await reader.next(), await reader.next()]"), json::Value::parse(R"([
        {"done": false, "value": {"state": "failed", "stage": "download", "error": "checksum mismatch"}}, {"done": true}])"));

    // The source going away ends a waiting reader and cancels the result.
    ASSERT_EQ(start(), true);
    // A read is left waiting on purpose, so that it can be seen to end when the sender goes.
    ASSERT_TRUE(m_control->evaluate("globalThis.waited = undefined; reader.next().then((s) => { waited = s; });"));
    // Destroys the sender with no closing event, which counts as a cancel and not as a failed
    // update.
    m_update->events.reset();
    ASSERT_TRUE(settled());
    EXPECT_EQ(eval_in(*m_control, "outcome"), json::Value::parse(R"(["E_INTERNAL", "app update canceled"])"));
    ASSERT_TRUE(m_runtime->loop().run_for([&] { return eval_in(*m_control, "waited !== undefined") == json::Value(true); }, 5s));
    EXPECT_EQ(eval_in(*m_control, "waited"), json::Value::parse(R"({"done": true})"));

    // `return` ends a waiting reader and every later one.
    ASSERT_EQ(start(), true);
    // The sender is still there, so it is `return` itself that ends the waiting read. Without
    // that, `await waiting` would hang until run_in gives up.
    EXPECT_EQ(control(R"(
        const waiting = reader.next();
        const returned = await reader.return();
        return [await waiting, returned, await reader.next()];)"),
        json::Value::parse(R"([{"done": true}, {"done": true}, {"done": true}])"));
}

class UpdateManagerTest : public ControlHostTest {
protected:
    // Delivers to m_context, the guest, so listeners have to be registered with run and not with
    // control. Delivery is asserted, so a lost event fails here and not in a later comparison.
    void publish(std::string_view event, json::Value const& data)
    {
        bool done = false;
        nyapp::emit_to_handlers(m_context, nyapp::AppBusScope::app(), std::string(event), data.dump(),
            [&](std::expected<void, script::ScriptError>) { done = true; });
        ASSERT_TRUE(m_runtime->loop().run_for([&] { return done; }, 5s));
    }
};

TEST_F(UpdateManagerTest, ListenersHearEachEventAndLateListenersTheLastOne)
{
    // An event before the first manager is forgotten by it.
    publish("UpdateReady", { { "version", "0.9.0" } });
    // Every call gives the same manager object, so listeners added through different calls share
    // one list.
    ASSERT_EQ(run("globalThis.heard = []; return ny.getUpdateManager() === ny.getUpdateManager();"), true);
    // The length is 0 although an event was published earlier: what came before the first manager
    // is not replayed. The throwing listener sits between the two recording ones to show that
    // those after it are still called.
    ASSERT_EQ(run(R"(
        globalThis.m = ny.getUpdateManager();
        m.onUpdateReady((e) => heard.push(["first", e.version]));
        m.onUpdateReady(() => { throw new Error("listener fails"); });
        globalThis.offFailed = m.onUpdateFailed((e) => heard.push(["failed", e.error]));
        globalThis.offSecond = m.onUpdateReady((e) => heard.push(["second", e.version]));
        return heard.length;)"), 0);
    // Each event adds two entries, in the order of registration, which makes four after both.
    publish("UpdateReady", { { "version", "1.0.0" } });
    publish("UpdateReady", { { "version", "1.1.0" } });
    // Unsubscribing twice does no harm. The late listener is called during its registration with
    // the newest event, 1.1.0, which makes the fifth entry.
    ASSERT_EQ(run(R"(
        offSecond(); offSecond();
        m.onUpdateReady((e) => heard.push(["late", e.version]));
        return heard.length;)"), 5);
    publish("UpdateFailed", { { "version", "1.2.0" }, { "error", "broken" } });
    // The ready listeners do not hear the failure; only the listener registered for failures adds
    // an entry.
    EXPECT_EQ(run("offFailed(); return heard"), json::Value::parse(R"([
        ["first", "1.0.0"], ["second", "1.0.0"], ["first", "1.1.0"], ["second", "1.1.0"], ["late", "1.1.0"],
        ["failed", "broken"]])"));
    auto lines = CapturingLogger::installed().take();
    // One throwing listener times two ready events.
    EXPECT_EQ(std::ranges::count(lines, std::string("velmora_logic::update: Update callback invocation failed; keeping the pending event")), 2);
}

TEST_F(UpdateManagerTest, ApplyRestartsTheBoundAppAndManagersAreNotMadeByScript)
{
    // The call takes no id: the one that reaches the host is that of the app bound to the context.
    EXPECT_EQ(control("ny.getUpdateManager().applyUpdate(); return null"), nullptr);
    EXPECT_EQ(m_restarts, (std::vector<std::string> { "com.example.files" }));
    // The host now answers that no such app is running, which becomes an error thrown to the
    // script with no business code.
    m_running = false;
    EXPECT_EQ(control("ny.getUpdateManager().applyUpdate()")["error"],
        json::Value::parse(R"(["E_INTERNAL", null, "NyApp 'com.example.files' not found for applyUpdate"])"));
    // Three ways around getUpdateManager, all refused: with `new`, as a plain call, and by
    // borrowing a method for an object that is not a manager. Only the first has an error code of
    // its own; the other two are TypeErrors.
    EXPECT_EQ(run("new JSUpdateManager()"), failure("E_ILLEGAL_CONSTRUCTOR", 1002, "UpdateManager cannot be directly constructed"));
    EXPECT_EQ(run("JSUpdateManager()")["error"][0], "TypeError");
    EXPECT_EQ(run("JSUpdateManager.prototype.onUpdateReady.call({}, () => {})")["error"][0], "TypeError");
}

}
}
