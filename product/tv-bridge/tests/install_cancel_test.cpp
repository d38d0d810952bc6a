// A cancelled install over the debug bridge, stopped at each stage of its flow against the fake
// daemon: what the device saw after the cancel, whether the flow let go of it, and the outcome.

#include "task.h"

#include <fake_adbd.h>

#include <pelidu/client.h>
#include <pelidu/crypto.h>

#include <velmora/script/context.h>
#include <velmora/script/engine.h>
#include <velmora/script/event_loop.h>
#include <velmora/script/runtime.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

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

        auto runtime = *velmora::script::Runtime::create();
        auto context = *runtime->create_context({ .name = "tv-cancel" });
        auto ctx = velmora::script::global_context(*context);
        auto made = velmora::script::Deferred::create(ctx);
        ASSERT_TRUE(made);
        ASSERT_TRUE(velmora::script::set_property(ctx, JSContextGetGlobalObject(ctx), "result", made->first));
        task = std::make_shared<TaskState>("install", std::move(made->second));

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

}
}
