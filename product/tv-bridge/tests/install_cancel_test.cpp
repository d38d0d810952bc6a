// A cancelled install over the debug bridge, stopped at each stage of its flow against the fake
// daemon: what the device saw after the cancel, whether the flow let go of it, and the outcome.
// Then a cancelled authorization, and an install under way when the host quits.

#include "task.h"

#include <fake_adbd.h>

#include <pelidu/client.h>
#include <pelidu/crypto.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace brevon::tv_bridge {
namespace {

using namespace std::chrono_literals;
using testing_peers::FakeAdbd;
using Clock = std::chrono::steady_clock;

bool wait_until(std::function<bool()> const& done, std::chrono::milliseconds limit)
{
    auto const by = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= by)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Threads of this process whose name starts with `prefix`.
int threads_named(std::string_view prefix)
{
    int count = 0;
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name.starts_with(prefix);
    }
    return count;
}

// A task whose outcome a script context of its own reads as `result`.
struct ScriptedTask {
    std::unique_ptr<velmora::script::Runtime> runtime;
    std::shared_ptr<velmora::script::Context> context;
    std::shared_ptr<TaskState> task;

    explicit ScriptedTask(std::string const& name)
        : runtime(*velmora::script::Runtime::create())
        , context(*runtime->create_context({ .name = "tv-" + name }))
    {
        auto ctx = velmora::script::global_context(*context);
        auto made = velmora::script::Deferred::create(ctx);
        if (!made || !velmora::script::set_property(ctx, JSContextGetGlobalObject(ctx), "result", made->first))
            return;
        task = std::make_shared<TaskState>(name, std::move(made->second));
    }
};

enum class Stage {
    BeforeTheFlowReachesTheDevice,
    DeviceStopsAcknowledgingThePush,
    DeviceStoresThePushedFile,
    PackageManagerAtWork,
    PushedFileRemovedAfterSuccess,
};

struct Case {
    char const* name;
    Stage stage;
    // What the script is told.
    char const* outcome;
    // Whether the package manager was asked, before the cancel.
    bool package_manager;
};

TEST(TvBridgeInstallCancel, AtEachStageTheFlowStopsTowardTheDeviceClosesItsStreamsAndEnds)
{
    Case const cases[] = {
        { "the flow has not reached the device yet", Stage::BeforeTheFlowReachesTheDevice, "E_TV_CANCELLED: install cancelled", false },
        { "the device stops acknowledging the push", Stage::DeviceStopsAcknowledgingThePush, "E_TV_CANCELLED: install cancelled", false },
        { "the device is storing the pushed file", Stage::DeviceStoresThePushedFile, "E_TV_CANCELLED: install cancelled", false },
        { "the package manager is at work", Stage::PackageManagerAtWork, "E_TV_CANCELLED: install cancelled", true },
        // The install happened: a cancel while its file is removed cannot say otherwise.
        { "the pushed file is being removed after the install", Stage::PushedFileRemovedAfterSuccess, "installed", true },
    };
    velmora::testing::TempDir dir { "tv-cancel" };
    auto const apk = dir.path() / "hello.apk";
    std::ofstream(apk) << "PK\x03\x04" << std::string(1 << 20, 'z');
    auto key = *pelidu::crypto::KeyPair::load_or_create(dir.path() / "adbkey");

    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Before the fake, whose threads reach them through its hooks until it is gone.
        std::mutex hold_lock;
        std::condition_variable hold_changed;
        bool held = false;
        bool release = false;
        std::shared_ptr<TaskState> task;
        std::atomic<std::size_t> opened_at_cancel { SIZE_MAX };
        FakeAdbd adbd;
        // The client's own stall time is far above the bound the flow must end in.
        pelidu::client::ClientOptions options;
        options.stall_timeout = 20s;
        pelidu::client::Client client(key, options);
        auto device = client.device(adbd.addr());

        ScriptedTask scripted("install");
        ASSERT_TRUE(scripted.task);
        task = scripted.task;
        auto& context = scripted.context;

        // Whatever the device is asked for after this, the flow asked after the cancel.
        auto const cancel = [&] {
            task->cancel();
            opened_at_cancel = adbd.opened_services().size();
        };
        switch (c.stage) {
        case Stage::BeforeTheFlowReachesTheDevice:
            // As when the flow's thread is slow to start.
            cancel();
            break;
        case Stage::DeviceStopsAcknowledgingThePush:
            adbd.stop_acknowledging("sync:", 128 * 1024);
            break;
        case Stage::DeviceStoresThePushedFile:
            adbd.on_pushed([&](std::string const&) { cancel(); });
            break;
        case Stage::PackageManagerAtWork:
            adbd.on_command([&](std::string const& line) -> std::optional<std::string> {
                if (line.starts_with("pm install")) {
                    std::unique_lock lock(hold_lock);
                    held = true;
                    hold_changed.notify_all();
                    hold_changed.wait_for(lock, 20s, [&] { return release; });
                }
                return std::nullopt;
            });
            break;
        case Stage::PushedFileRemovedAfterSuccess:
            adbd.on_command([&](std::string const& line) -> std::optional<std::string> {
                if (line.starts_with("rm -f"))
                    cancel();
                return std::nullopt;
            });
            break;
        }

        int const tasks_before = threads_named("brevon-tv-task");
        auto authorized = std::make_shared<std::atomic<bool>>(true);
        start_task(task, install_flow(Target { device }, authorized, std::filesystem::path(apk)));

        if (c.stage == Stage::DeviceStopsAcknowledgingThePush) {
            ASSERT_TRUE(wait_until([&] { return adbd.withheld_acknowledgements() > 0; }, 20s));
            cancel();
        } else if (c.stage == Stage::PackageManagerAtWork) {
            std::unique_lock lock(hold_lock);
            ASSERT_TRUE(hold_changed.wait_for(lock, 20s, [&] { return held; }));
            lock.unlock();
            cancel();
        }

        std::optional<std::expected<velmora::json::Value, velmora::script::ScriptError>> said;
        context->evaluate_async("result.then(() => 'installed', (e) => e.message)", "tv-cancel.js", [&](auto r) { said = std::move(r); });
        ASSERT_TRUE(context->loop().run_for([&] { return said.has_value(); }, 20s)) << "the outcome never came";
        ASSERT_TRUE(*said) << said->error().text();
        EXPECT_EQ(**said, std::string(c.outcome));

        // The flow's thread ends soon after the cancel, far inside the device's stall time.
        EXPECT_TRUE(wait_until([&] { return threads_named("brevon-tv-task") == tasks_before; }, 5s)) << "the flow still runs";
        ASSERT_TRUE(wait_until([&] { return opened_at_cancel.load() != SIZE_MAX; }, 10s));
        // Its streams are closed while the package manager still holds the shell it was given,
        // and what it pushed is removed.
        EXPECT_TRUE(wait_until([&] { return adbd.open_streams() == 0; }, 10s)) << adbd.open_streams() << " streams left open";
        EXPECT_TRUE(wait_until([&] { return threads_named("pelidu-rm") == 0 && adbd.files().empty(); }, 10s)) << "the pushed file stays";
        auto const opened = adbd.opened_services();
        for (std::size_t i = opened_at_cancel; i < opened.size(); ++i)
            EXPECT_TRUE(opened[i].starts_with("shell:rm -f /data/local/tmp/pelidu_pkg_")) << "opened after the cancel: " << opened[i];
        auto const asked = std::ranges::count_if(opened, [](auto const& s) { return s.starts_with("shell:pm install"); });
        EXPECT_EQ(asked, c.package_manager ? 1 : 0);
        {
            std::lock_guard lock(hold_lock);
            release = true;
            hold_changed.notify_all();
        }
    }
}

// The settled outcome of the task's promise, as the script reads it.
std::optional<std::string> outcome_of(velmora::script::Context& context)
{
    std::optional<std::expected<velmora::json::Value, velmora::script::ScriptError>> said;
    context.evaluate_async("result.then(() => 'done', (e) => e.message)", "tv-outcome.js", [&](auto r) { said = std::move(r); });
    if (!context.loop().run_for([&] { return said.has_value(); }, 20s) || !*said || !(*said)->is_string())
        return std::nullopt;
    return (*said)->get<std::string>();
}

TEST(TvBridgeAuthorizeCancel, ACancelEndsTheWaitForThePersonAtTheDeviceAtOnceAndMarksNothing)
{
    velmora::testing::TempDir dir { "tv-authorize-cancel" };
    auto key = *pelidu::crypto::KeyPair::load_or_create(dir.path() / "adbkey");
    // The person at the device would accept long after the cancel, within the wait's bound.
    FakeAdbd::Options options;
    options.auth = FakeAdbd::Auth::KeysOrUser;
    options.user_delay = 30s;
    FakeAdbd adbd(options);
    pelidu::client::Client client(key);
    auto device = client.device(adbd.addr());

    ScriptedTask scripted("authorize");
    ASSERT_TRUE(scripted.task);
    auto& task = scripted.task;

    int const tasks_before = threads_named("brevon-tv-task");
    auto authorized = std::make_shared<std::atomic<bool>>(false);
    start_task(task, authorize_flow(Target { device }, authorized, 120s));
    ASSERT_TRUE(wait_until([&] { return adbd.offered_keys().size() == 1; }, 10s)) << "the key was never offered";
    task->cancel();
    EXPECT_EQ(outcome_of(*scripted.context), "E_TV_CANCELLED: authorize cancelled");
    bool const ended = wait_until([&] { return threads_named("brevon-tv-task") == tasks_before; }, 3s);
    EXPECT_TRUE(ended) << "the flow still waits for the device";
    EXPECT_FALSE(authorized->load());
    if (!ended) {
        // A flow that kept waiting is let go of before the fake goes.
        adbd.drop_connections();
        wait_until([&] { return threads_named("brevon-tv-task") == tasks_before; }, 20s);
    }
}

// The host quits while the device has stopped acknowledging a push: the install must end and
// let go of the device well inside the client's stall time, as a cancel does. The shutdown is
// the process's last, so it runs in a child of its own.
[[noreturn]] void quit_while_an_install_is_under_way()
{
    ::alarm(60);
    velmora::testing::TempDir dir { "tv-install-exit" };
    auto const apk = dir.path() / "hello.apk";
    std::ofstream(apk) << "PK\x03\x04" << std::string(1 << 20, 'z');
    auto key = *pelidu::crypto::KeyPair::load_or_create(dir.path() / "adbkey");
    FakeAdbd adbd;
    adbd.stop_acknowledging("sync:", 128 * 1024);
    pelidu::client::ClientOptions options;
    options.stall_timeout = 30s;
    pelidu::client::Client client(key, options);
    auto device = client.device(adbd.addr());
    ScriptedTask scripted("install");
    auto& task = scripted.task;
    if (!task)
        std::_Exit(2);
    int const tasks_before = threads_named("brevon-tv-task");
    start_task(task, install_flow(Target { device }, std::make_shared<std::atomic<bool>>(true), std::filesystem::path(apk)));
    if (!wait_until([&] { return adbd.withheld_acknowledgements() > 0; }, 20s))
        std::_Exit(3);
    velmora::base::shut_host_executor_down();
    if (!wait_until([&] { return threads_named("brevon-tv-task") == tasks_before; }, 5s))
        std::_Exit(4);
    if (!wait_until([&] { return adbd.open_streams() == 0; }, 5s))
        std::_Exit(5);
    std::_Exit(0);
}

TEST(TvBridgeInstallCancelDeathTest, TheHostQuittingEndsAnInstallUnderWayAndLetsGoOfTheDevice)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 4: the flow still ran; 5: its streams stayed open.
    EXPECT_EXIT(quit_while_an_install_is_under_way(), ::testing::ExitedWithCode(0), "");
}

}
}
