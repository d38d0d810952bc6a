/*
 * Puts a recording user interface behind main_thread_ui and checks on which thread, in what order
 * and with which arguments requests reach it. Some requests wait for the main thread's answer,
 * some are queued, some run at once on the main thread but are queued from elsewhere, and some
 * stay on the calling thread. A real GLib loop on its own thread plays the main thread, and
 * short-lived workers play the callers. Queued requests may run after the call has returned, so
 * tests drain the loop before they read the recording.
 */
#include <velmora/bridge/ui_dispatch.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/platform/main_thread.h>
#include <velmora/testing/nyapp_app_bed.h>
#include <velmora/testing/recording_ui.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using velmora::bridge::main_thread_ui;
using velmora::platform::NativeClipboardReply;
using velmora::platform::PresentSurfaceArgs;
using velmora::platform::UiCallbacks;
using velmora::platform::testing::RecordingUi;
namespace platform = velmora::platform;

namespace {

// A main thread that runs the GLib main loop on the default context, as the application's does.
class MainLoopThread {
public:
    MainLoopThread()
    {
        std::promise<std::thread::id> started;
        auto id = started.get_future();
        m_thread = std::thread([this, &started] {
            // The loop runs on the thread that owns the context. It is given back at the end, so
            // that the next test's thread can take it.
            g_main_context_acquire(g_main_context_default());
            platform::mark_main_thread();
            m_loop = g_main_loop_new(g_main_context_default(), FALSE);
            // Sent before the loop runs; a job posted in between waits in the context until it
            // does.
            started.set_value(std::this_thread::get_id());
            g_main_loop_run(m_loop);
            g_main_loop_unref(m_loop);
            g_main_context_release(g_main_context_default());
        });
        // Blocks until the thread is marked as the main one and m_loop is set, so neither a test
        // nor the destructor can get ahead of them.
        m_id = id.get();
    }
    ~MainLoopThread()
    {
        // Quitting is posted as a job, so it takes effect inside the running loop. Called from
        // here directly, it could come before g_main_loop_run, which would then run on with
        // nothing to stop it.
        platform::post_to_main([loop = m_loop] { g_main_loop_quit(loop); });
        m_thread.join();
    }
    std::thread::id id() const { return m_id; }

    // Runs `job` on the loop and waits for it (bounded).
    void run(std::function<void()> job)
    {
        // Shared with the job, because the wait below can time out and return while the job is
        // still queued and has yet to set the promise.
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        platform::post_to_main([job = std::move(job), done] {
            job();
            done->set_value();
        });
        ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
    }
    // Waits until every job queued so far has run.
    void drain() { run([] { }); }

private:
    std::thread m_thread;
    std::thread::id m_id;
    GMainLoop* m_loop = nullptr;
};

template<typename F>
auto on_worker(F f)
{
    // The launch policy forces a new thread. Without it the work could be deferred to get() and
    // run on the test's own thread.
    auto result = std::async(std::launch::async, std::move(f));
    // Longer than the fixture's 5 s wait deadline, so a request that hits that deadline still
    // returns its refusal in time.
    EXPECT_EQ(result.wait_for(10s), std::future_status::ready);
    return result.get();
}

// The member order matters: the main thread must be marked before m_ui is used, and on the way out
// it is joined while the recording it writes to still exists.
class MainThreadUiTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingUi> m_recording = std::make_shared<RecordingUi>();
    MainLoopThread m_main;
    std::shared_ptr<UiCallbacks> m_ui = main_thread_ui(m_recording, { .wait_deadline = 5s });
};

TEST_F(MainThreadUiTest, WaitingCallsRunOnTheMainThreadAndReturnItsAnswer)
{
    // One answer is set to false, to show that the recorded answer comes back and not a fixed
    // success.
    m_recording->flags["update_navbar_ui"] = false;
    m_recording->clipboard_replies["clipboard_types"] = { .ok = true, .types = { "text" } };
    auto answers = on_worker([&] {
        return std::tuple { m_ui->open_nyapp("app.one", "tag", 7, 0, ""), m_ui->update_navbar_ui("app.one"),
            m_ui->clipboard_types() };
    });
    EXPECT_TRUE(std::get<0>(answers));
    EXPECT_FALSE(std::get<1>(answers));
    EXPECT_EQ(std::get<2>(answers), (NativeClipboardReply { .ok = true, .types = { "text" } }));
    auto threads = m_recording->threads();
    ASSERT_EQ(threads.size(), 3u);
    for (auto id : threads)
        EXPECT_EQ(id, m_main.id());
}

TEST_F(MainThreadUiTest, ArgumentChecksRefuseBeforeAnyHop)
{
    struct Case {
        char const* what;
        std::function<bool(UiCallbacks&)> call;
    };
    // Complete, so that each case below breaks a single field and is refused for that field alone.
    PresentSurfaceArgs valid { .id = "s1", .appid = "app.one", .owner_session_id = 3, .content = 1, .url = "https://a" };
    // Works on a copy, so the changes of one case do not carry over to the next.
    auto without = [valid](std::function<void(PresentSurfaceArgs&)> change) {
        auto args = valid;
        change(args);
        return args;
    };
    Case const cases[] = {
        { "open_nyapp session 0", [](UiCallbacks& ui) { return ui.open_nyapp("app.one", "tag", 0, 0, ""); } },
        { "close_nyapp session 0", [](UiCallbacks& ui) { return ui.close_nyapp("app.one", 0); } },
        { "present_surface no id",
            [&](UiCallbacks& ui) { return ui.present_surface(without([](auto& a) { a.id.clear(); })); } },
        { "present_surface no app",
            [&](UiCallbacks& ui) { return ui.present_surface(without([](auto& a) { a.appid.clear(); })); } },
        { "present_surface session 0",
            [&](UiCallbacks& ui) { return ui.present_surface(without([](auto& a) { a.owner_session_id = 0; })); } },
        { "present_surface content 2",
            [&](UiCallbacks& ui) { return ui.present_surface(without([](auto& a) { a.content = 2; })); } },
        { "close_surface no id", [](UiCallbacks& ui) { return ui.close_surface("", "app.one", "user"); } },
        { "show_surface no app", [](UiCallbacks& ui) { return ui.show_surface("s1", ""); } },
        { "hide_surface no id", [](UiCallbacks& ui) { return ui.hide_surface("", "app.one"); } },
        { "destroy_managed_surface no id", [](UiCallbacks& ui) { return ui.destroy_managed_surface("", "aside"); } },
        { "close_browser_tab no id", [](UiCallbacks& ui) { return ui.close_browser_tab(""); } },
        { "activate_browser_tab no id", [](UiCallbacks& ui) { return ui.activate_browser_tab(""); } },
        { "present_layout no window", [](UiCallbacks& ui) { return ui.present_layout("", {}); } },
        { "open_builtin_browser_page 2", [](UiCallbacks& ui) { return ui.open_builtin_browser_page(2); } },
        { "request_nyapp_main_activation no app",
            [](UiCallbacks& ui) {
                // This call returns nothing, so the false below proves nothing; the empty
                // recording after the loop is what checks the case.
                ui.request_nyapp_main_activation("");
                return false;
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(on_worker([&] { return c.call(*m_ui); }));
    }
    // A call that had been queued despite its refusal would arrive by now.
    m_main.drain();
    EXPECT_TRUE(m_recording->calls().empty());
    // The same call with valid arguments does reach the user interface.
    EXPECT_TRUE(on_worker([&] { return m_ui->present_surface(valid); }));
    EXPECT_EQ(m_recording->last_surface(), valid);
}

TEST_F(MainThreadUiTest, CodeArgumentsReachTheUserInterfaceNormalised)
{
    on_worker([&] {
        m_ui->navigate("app.one", "tag", 3);
        m_ui->open_url("app.one", 1, "https://example.org", 7);
        m_ui->open_nyapp("app.one", "tag", 1, 5, "");
        m_ui->open_nyapp("app.one", "tag", 1, 1, "panel");
        m_ui->set_host_color_mode(9);
        m_ui->set_host_color_mode(2);
        return true;
    });
    m_main.drain();
    auto calls = m_recording->calls();
    // Six requests make seven calls, because open_url also asks for the opened tab's id, at index
    // 2. Codes outside the known range arrive as 0, such as 3, 7, 5 and colour mode 9, while 1 and
    // 2 pass unchanged.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].args[2], "0");
    EXPECT_EQ(calls[1].args[3], "0");
    EXPECT_EQ(calls[2].name, "take_opened_url_tab_id");
    EXPECT_EQ(calls[3].args[3], "0");
    EXPECT_EQ(calls[4].args[3], "1");
    EXPECT_EQ(calls[5].args, std::vector<std::string> { "0" });
    EXPECT_EQ(calls[6].args, std::vector<std::string> { "2" });
}

TEST_F(MainThreadUiTest, OneThreadsRequestsReachTheUserInterfaceInOrder)
{
    on_worker([&] {
        // Waiting requests are mixed with queued ones, to show that a wait does not overtake what
        // the same thread queued before it.
        m_ui->browser_tabs_changed({}); // main-or-queued
        m_ui->update_tabbar_ui("app.one"); // waits
        m_ui->present_layout("primary", {}); // main-or-queued
        m_ui->display_language_changed(); // queued
        m_ui->show_toast({ .title = "saved" }); // waits
        m_ui->nyapp_registry_changed(); // queued
        return true;
    });
    m_main.drain();
    EXPECT_EQ(m_recording->names(),
        (std::vector<std::string> { "browser_tabs_changed", "update_tabbar_ui", "present_layout",
            "display_language_changed", "show_toast", "nyapp_registry_changed" }));
}

TEST_F(MainThreadUiTest, QueuedCallsReturnAtOnceAndRunLater)
{
    // The main thread is held busy, so only a call that does not wait can return.
    std::promise<void> release;
    // Shared, because the posted job has to be copyable and a plain future is not. The hold ends
    // after 5 s by itself, so a failed test does not hang.
    auto released = release.get_future().share();
    platform::post_to_main([released] { released.wait_for(5s); });
    on_worker([&] {
        m_ui->page_webview_ready(41, true);
        m_ui->update_tabbar_ui_async("app.one", 42);
        EXPECT_TRUE(m_ui->start_pull_down_refresh("app.one", "tag"));
        EXPECT_TRUE(m_ui->set_shell_pins({}));
        m_ui->get_capsule_rect("app.one", 43);
        // Asked while a mini-app is made, which the main thread may be waiting for.
        EXPECT_TRUE(m_ui->apply_appearance("app.one", true));
        return true;
    });
    // Nothing has run yet, so a true above means the request was accepted, not that it was carried
    // out.
    EXPECT_TRUE(m_recording->calls().empty());
    release.set_value();
    m_main.drain();
    EXPECT_EQ(m_recording->names(),
        (std::vector<std::string> {
            "page_webview_ready", "update_tabbar_ui_async", "start_pull_down_refresh", "set_shell_pins",
            "get_capsule_rect", "apply_appearance" }));
    for (auto id : m_recording->threads())
        EXPECT_EQ(id, m_main.id());
}

TEST_F(MainThreadUiTest, TheHostsAppearanceIsAnsweredOnTheAskingThreadWhileTheMainThreadIsBusy)
{
    std::promise<void> release;
    auto released = release.get_future().share();
    platform::post_to_main([released] { released.wait_for(5s); });
    auto started = std::chrono::steady_clock::now();
    auto [dark, asker] = on_worker([&] { return std::pair { m_ui->host_appearance_dark(), std::this_thread::get_id() }; });
    // The main thread is held for up to 5 s, so an answer in under 4 s cannot have waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << "not after the main thread's work";
    release.set_value();
    EXPECT_TRUE(dark);
    EXPECT_EQ(m_recording->threads(), std::vector { asker });
}

TEST_F(MainThreadUiTest, OnTheMainThreadWaitsRunInlineAndQueuedRunAfterTheCurrentWork)
{
    m_main.run([&] {
        EXPECT_TRUE(m_ui->update_navbar_ui("app.one"));
        EXPECT_TRUE(m_ui->present_layout("primary", {}));
        // Both are recorded before the job goes on. Waiting here for a queued job would block the
        // very thread that has to run it.
        EXPECT_EQ(m_recording->names(), (std::vector<std::string> { "update_navbar_ui", "present_layout" }));
        m_ui->browser_bookmarks_changed({ .favicon = true });
        // Still two: a queued request waits for the current job to end, even when it is made on
        // the main thread.
        EXPECT_EQ(m_recording->calls().size(), 2u);
    });
    m_main.drain();
    EXPECT_EQ(m_recording->names().back(), "browser_bookmarks_changed");
}

TEST_F(MainThreadUiTest, CallerFunctionsRunOnTheCallingThread)
{
    auto worker = on_worker([&] {
        m_ui->notification_show("n1", "Title", "Body", "token", 0, false);
        m_ui->get_video_info("/tmp/a.mp4");
        m_ui->connect_wifi(9, "home", std::nullopt);
        m_ui->autostart_is_enabled();
        m_ui->end_background_grace(5);
        return std::this_thread::get_id();
    });
    // No drain is needed, since these calls have run by the time they return.
    auto threads = m_recording->threads();
    ASSERT_EQ(threads.size(), 5u);
    for (auto id : threads)
        EXPECT_EQ(id, worker);
}

TEST_F(MainThreadUiTest, OpenedTabIsAnsweredOnceToTheThreadThatOpenedIt)
{
    m_recording->texts["take_opened_url_tab_id"] = "tab-7";
    auto taken = on_worker([&] {
        m_ui->open_url("app.one", 1, "https://example.org", 2);
        // Taking the id uses it up: the second take on this thread gets an empty string although
        // the recording would still answer tab-7. A thread that opened nothing gets an empty
        // string too.
        auto first = m_ui->take_opened_url_tab_id();
        return std::pair { first, m_ui->take_opened_url_tab_id() };
    });
    EXPECT_EQ(taken.first, "tab-7");
    EXPECT_EQ(taken.second, "");
    EXPECT_EQ(on_worker([&] { return m_ui->take_opened_url_tab_id(); }), "");
}

TEST_F(MainThreadUiTest, AChooserThatCannotOpenReleasesItsCallback)
{
    m_recording->flags["pick_media"] = false;
    // The receiver stays in scope to the end of the test, so its going away cannot be what removes
    // the callback.
    auto [id, receiver] = velmora::messaging::get_callback();
    // The request is queued and answers true before the chooser fails. The failure can no longer
    // be returned to the caller, so the callback has to be released on the main thread, and a
    // later delivery finds nothing.
    EXPECT_TRUE(on_worker([&, id = id] { return m_ui->pick_media(1, "image", {}, "back", std::nullopt, id); }));
    m_main.drain();
    EXPECT_EQ(velmora::messaging::deliver_callback(id, velmora::messaging::callback_result_from_bridge(true, "{}")),
        velmora::messaging::DeliveryOutcome::NotFound);
}

TEST(MainThreadUiDeadline, AWaitWhoseUserInterfaceNeverAnswersEndsAtTheDeadline)
{
    auto recording = std::make_shared<RecordingUi>();
    MainLoopThread main;
    auto ui = main_thread_ui(recording, { .wait_deadline = 200ms });

    // The user interface hangs in exit_app until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    bool hang_over = false;
    // Runs on the main thread and uses the locals above, so it has to be finished before the test
    // ends; the drain below sees to that.
    recording->on_call = [&](std::string const& name) {
        if (name != "exit_app")
            return;
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 5s, [&] { return hang_over; });
    };

    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(on_worker([&] { return ui->exit_app(); }));
    auto waited = std::chrono::steady_clock::now() - started;
    // At least 200 ms shows that the call did wait; under 4 s shows that it left at the deadline
    // and not when the 5 s hang ran out.
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 4s);
    // A clipboard answer ends as a refusal as well.
    auto reply = on_worker([&] { return ui->clipboard_clear(); });
    EXPECT_EQ(reply.ok, false);

    {
        std::lock_guard lock(mutex);
        // Changed under the lock, so the waiting thread cannot miss it between checking the flag
        // and going to sleep.
        hang_over = true;
    }
    changed.notify_all();
    // The late requests still run once the main thread is free, and later calls answer again.
    main.drain();
    // The deadline ends the caller's wait but does not withdraw the request, so both still arrive,
    // in order.
    EXPECT_EQ(recording->names(), (std::vector<std::string> { "exit_app", "clipboard_clear" }));
    EXPECT_TRUE(on_worker([&] { return ui->set_tray_visible(true); }));
}

}

TEST(MainThreadUiDeadline, AMiniAppIsMadeWhileTheMainThreadIsBusyAndTakesItsAppearanceAfterwards)
{
    velmora::nyapp::testing::AppBed bed;
    auto const id = velmora::nyapp::testing::AppBed::unique_id("app.late");
    // The package has to be in place before the app is made, as the app's name is read from it
    // below.
    bed.write_package(bed.installed_dir(id), id);
    MainLoopThread main;
    // The 30 s deadline outlasts the 20 s hold, so a request that waited would be stuck until the
    // hold ended and fail the 10 s limit, rather than be let off by its own deadline.
    auto platform = platform::Platform::create({
        .data_dir = bed.data().string(),
        .cache_dir = bed.cache().string(),
        .market_name = "test",
        .ui = main_thread_ui(bed.ui, { .wait_deadline = 30s }),
    });

    // The main thread waits for something the app's making holds (a person opening the app
    // while another thread makes it): the making neither waits for it nor gives up on it.
    std::promise<void> release;
    auto released = release.get_future().share();
    platform::post_to_main([released] { released.wait_for(20s); });
    auto started = std::chrono::steady_clock::now();
    auto app = on_worker([&] {
        return velmora::nyapp::NyApp::new_(id, platform, nullptr, velmora::update::Channel::Release, bed.store());
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    release.set_value();
    ASSERT_TRUE(app) << app.error().to_string();
    EXPECT_EQ((*app)->config().config.app_name, "Bed");
    main.drain();
    auto const names = bed.ui->names();
    // The appearance was queued while the app was being made and arrives once the main thread is
    // free.
    EXPECT_NE(std::ranges::find(names, "apply_appearance"), names.end());
}
