// The core of this build has no terminal runtime. Each of its fixed answers is the record's
// "none", and the front end that is handed it keeps what it shows without a runtime: the
// built-in settings and colours, no title, no pictures, no search results, and empty settings
// and palette for automation.

#include "main_queue.h"
#include "scripted_runtime.h"

#include <velmora/bridge/terminal_exports.h>
#include <velmora/ui/terminal/chrome.h>
#include <velmora/ui/terminal/session.h>
#include <velmora/ui/terminal/settings.h>
#include <velmora/ui/terminal/workspace_model.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace bridge = velmora::bridge;
using namespace velmora::ui::terminal;
using namespace std::chrono_literals;
using velmora::ui::terminal::testing::MainQueue;
using velmora::ui::terminal::testing::ScriptedFrame;
using velmora::ui::terminal::testing::ScriptedRuntime;

TEST(TerminalCoreAnswers, EachFixedAnswerIsNoneAndTheFrontEndKeepsItsDefaults)
{
    struct Case {
        char const* name;
        std::function<void()> check;
    };
    Case const cases[] = {
        { "settings",
            [] {
                EXPECT_EQ(bridge::terminal_load_config(true), std::nullopt);
                EXPECT_EQ(bridge::terminal_load_config(false), std::nullopt);
                EXPECT_EQ(bridge::terminal_current_config(), std::nullopt);
                // The expected values come from a default-built TerminalSettings, not from
                // literals, so the built-in defaults can change without touching this case.
                auto const settings = TerminalSettings::of(bridge::terminal_current_config(), std::nullopt);
                TerminalSettings const defaults;
                EXPECT_EQ(settings.family, defaults.family);
                EXPECT_EQ(settings.size, defaults.size);
                EXPECT_EQ(settings.lineHeight, defaults.lineHeight);
                EXPECT_EQ(settings.ligatures, defaults.ligatures);
            } },
        { "chrome",
            [] {
                EXPECT_EQ(bridge::terminal_surface_chrome(), std::nullopt);
                // The palette is shared by the whole process and another test may have changed it,
                // so it is compared with what it was, not with fixed colours.
                auto const before = chrome();
                EXPECT_FALSE(reload_chrome(bridge::terminal_surface_chrome()));
                EXPECT_EQ(chrome(), before);
            } },
        { "automation snapshot",
            [] {
                // Written as it always was for a runtime without settings or palette.
                TerminalWorkspaceHooks hooks;
                // One constant id for tab and pane keeps the expected JSON fixed.
                hooks.make_id = [] { return std::string("P"); };
                TerminalWorkspaceModel model("core-answers", Presentation::main, hooks, core_automation_port());
                model.ensure_open_tab();
                // The text is compared whole, so key order and number form count too. Missing
                // settings, palette and grid are written as empty objects, not left out.
                EXPECT_EQ(model.automation_snapshot_json(),
                    R"({"activeTabId":"P","chrome":{},"config":{},"configGeneration":0,"maximized":false,"paneCount":1,)"
                    R"("presentation":"main","surfaceId":"core-answers","tabCount":1,"tabs":[{"active":true,"activePaneId":"P",)"
                    R"("id":"P","paneCount":1,"tree":{"kind":"leaf","pane":{"active":true,"frame":{"height":0.0,"width":0.0,)"
                    R"("x":0.0,"y":0.0},"grid":{},"paneId":"P","visible":false}}}],"visible":false,"visualGeneration":0})");
            } },
        { "titles, pictures and searches",
            [] {
                // Declared first so that it is destroyed last, after the queue and the session
                // that use it.
                ScriptedRuntime runtime;
                // The core's real answers are put into the script before the session starts, since
                // its worker reads them from then on.
                runtime.title_state = bridge::terminal_session_title_state(1);
                runtime.image_snapshot = bridge::terminal_session_image_snapshot(1, 0);
                runtime.search_answer = bridge::terminal_session_search(1, "x", false, false);
                EXPECT_EQ(runtime.title_state, std::nullopt);
                EXPECT_EQ(runtime.image_snapshot, std::nullopt);
                EXPECT_EQ(runtime.search_answer, std::nullopt);
                auto frame = ScriptedFrame::of_lines({ { "a" } }, 1);
                // The frame names an image generation although no snapshot can be had; the update
                // must still arrive, with an empty optional.
                frame.image_generation = 1;
                runtime.frames.push_back(frame);

                // Callbacks posted to this queue run on the test's thread, inside run_until and
                // run_posted, so the counters need no lock.
                MainQueue main;
                auto session = TerminalSession::create(runtime.table(), main.poster(), std::nullopt);
                std::vector<bool> pictures;
                int titles = 0;
                int searches = 0;
                session->on_update = [&](auto const&, std::optional<TerminalImageSnapshot> const& snapshot) {
                    pictures.push_back(snapshot.has_value());
                };
                session->on_titles = [&](auto const&, auto const&) { ++titles; };
                session->start();
                ASSERT_TRUE(main.run_until([&] { return !pictures.empty(); }));
                EXPECT_EQ(pictures, std::vector<bool> { false });
                session->search("x", false, false, [&](auto const&, bool, bool, auto const&) { ++searches; });
                // The title poll comes at most every 250 ms; once it has run, and the worker has
                // answered after it and after the search, whatever they posted is queued.
                auto const deadline = std::chrono::steady_clock::now() + 5s;
                // The queue is not run in this loop, so it only waits; the deadline turns a poll
                // that never comes into a failure, not a hang.
                while (runtime.title_polls_seen() == 0 && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(5ms);
                // Without a poll seen, zero titles would prove nothing.
                ASSERT_GT(runtime.title_polls_seen(), 0);
                EXPECT_TRUE(session->running());
                // Anything the worker posted runs here; without this the counts would stay zero
                // even if a callback had been queued.
                main.run_posted();
                EXPECT_EQ(titles, 0);
                EXPECT_EQ(searches, 0);
                // The runtime got the search once, so the missing callback is due to its empty
                // answer and not to a lost request.
                EXPECT_EQ(std::ranges::count(runtime.calls_seen(), std::string("search x")), 1);
                session->stop();
                session.reset();
                // The worker closes the session after the stop: the runtime must outlive that.
                auto const closing = std::chrono::steady_clock::now() + 5s;
                while (std::ranges::count(runtime.calls_seen(), std::string("close 1")) == 0
                    && std::chrono::steady_clock::now() < closing)
                    std::this_thread::sleep_for(5ms);
                // This also catches the wait running out, when the count is still 0, and a second
                // close.
                EXPECT_EQ(std::ranges::count(runtime.calls_seen(), std::string("close 1")), 1);
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT that fails inside a check returns from that lambda only, so the cases after it
        // still run.
        c.check();
    }
}
