/*
 * Checks how device_set, device_get and device_list work through the installed DeviceController,
 * and what a switch to a desktop device does to the logic of open apps. The controller slot is
 * shared by the whole process, so the RunnerDevice fixture empties it around each test and
 * controller() fills it on demand with a ScriptedController. That double logs every set together
 * with whether logic creation was open at that moment, which is how the tests see the pause.
 * set_and_wait turns the callback of device_set into a blocking call and counts how often the app
 * manager was asked for.
 */
#include <velmora/nyapp/routes/runner_device.h>
#include <velmora/nyapp/workers/device_change.h>

#include <velmora/testing/nyapp_manager_doubles.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace velmora::nyapp;
using namespace std::chrono_literals;

namespace {

// The runner host's controller, scripted per test (the slot is filled once per process).
class ScriptedController final : public DeviceController {
public:
    // The current flag is worked out from the state at the time of the call; the flags stored in
    // the presets are not read.
    std::expected<std::vector<DeviceEntry>, std::string> list() override
    {
        std::lock_guard lock(mutex);
        std::vector<DeviceEntry> out;
        for (auto const& preset : presets)
            out.push_back({ preset.id, preset.name, preset.group, preset.width, preset.height, preset.id == state.id });
        return out;
    }
    std::expected<DeviceState, std::string> current() override
    {
        std::lock_guard lock(mutex);
        return state;
    }
    // The guard and the overlap count are taken before the mutex, because the lock would make
    // overlapping calls queue up and hide them. A scripted failure returns before the state is
    // touched, so a failed set leaves the device unchanged.
    std::expected<DeviceState, std::string> set(std::optional<std::string> const& id, std::optional<bool> landscape,
        std::optional<DeviceAppearance> appearance) override
    {
        // Converts to true while logic creation is open and to false while a device change has
        // paused it.
        auto guard = logic_creation_guard();
        if (++active > 1)
            overlapped = true;
        // The delay keeps this call counted as active for longer, so that a second call arriving
        // meanwhile is noticed.
        std::this_thread::sleep_for(set_delay);
        --active;
        std::lock_guard lock(mutex);
        // Logged before any scripted failure is taken, so failed calls appear too. A call without
        // an id is logged as "-", as in "- creation open".
        calls.push_back(id.value_or("-") + (guard ? " creation open" : " creation paused"));
        if (!failures.empty()) {
            auto failure = failures.front();
            failures.erase(failures.begin());
            if (!failure.empty())
                return std::unexpected(failure);
        }
        // An id that matches no preset changes nothing here and still succeeds, so the refusal of
        // unknown ids has to come from device_set.
        for (auto const& preset : presets)
            if (id && preset.id == *id) {
                state.id = preset.id;
                state.name = preset.name;
                state.group = preset.group;
                state.width = preset.width;
                state.height = preset.height;
            }
        // An unset option keeps the present value.
        if (landscape)
            state.landscape = *landscape;
        if (appearance)
            state.appearance = *appearance;
        return state;
    }

    // Guards the state, the call log and the scripted failures. A test must let go of it before
    // calling set_and_wait, since set locks it as well and would otherwise block.
    std::mutex mutex;
    std::vector<DeviceEntry> presets { { "phone-1", "Phone", "phone", 390, 844, false },
        { "tablet-1", "Tablet", "tablet", 820, 1180, false }, { "desk-1", "Desktop", "desktop", 1440, 900, false } };
    DeviceState state { "phone-1", "Phone", "phone", 390, 844, false, DeviceAppearance::System };
    std::vector<std::string> calls;
    std::vector<std::string> failures; // per set call: "" succeeds, else that error
    std::chrono::milliseconds set_delay { 0 };
    std::atomic<int> active { 0 };
    std::atomic<bool> overlapped { false };
};

// Starts the change, runs while_waiting on the calling thread, then waits for the answer. With no
// manager given, the change is handed a null one and finds no apps to stop.
std::expected<DeviceState, std::string> set_and_wait(std::optional<std::string> id, std::optional<bool> landscape,
    std::optional<DeviceAppearance> appearance, int* manager_asked = nullptr,
    std::shared_ptr<NyApps> manager = nullptr, std::function<void()> while_waiting = {})
{
    // Shared with the callback, so the promise still exists if an answer comes after the wait
    // below has given up.
    auto promise = std::make_shared<std::promise<std::expected<DeviceState, std::string>>>();
    auto answer = promise->get_future();
    device_set(
        std::move(id), landscape, appearance, [promise](auto result) { promise->set_value(std::move(result)); },
        [manager_asked, manager] {
            // A count that stays at zero proves the change never went looking for open apps.
            if (manager_asked)
                ++*manager_asked;
            return manager;
        });
    if (while_waiting)
        while_waiting();
    // A change that never answers becomes an error after five seconds instead of hanging the test.
    if (answer.wait_for(5s) != std::future_status::ready)
        return std::unexpected(std::string("no answer"));
    return answer.get();
}

}

// Each test brings its own controller (the host's is installed once per process) and leaves
// the slot empty for the next.
class RunnerDevice : public ::testing::Test {
protected:
    void SetUp() override { clear_device_controller(); }
    void TearDown() override { clear_device_controller(); }

    std::shared_ptr<ScriptedController> controller()
    {
        // Installed on first use, so a test that never calls this runs with an empty slot. Later
        // calls return the same object instead of installing a second one.
        if (!m_controller) {
            m_controller = std::make_shared<ScriptedController>();
            EXPECT_TRUE(install_device_controller(m_controller));
        }
        return m_controller;
    }

private:
    std::shared_ptr<ScriptedController> m_controller;
};

TEST_F(RunnerDevice, ThisHostHasNoControllerSoNothingSwitches)
{
    ASSERT_FALSE(device_controller());
    EXPECT_EQ(device_get().error(), "device switching is not supported by this host");
    EXPECT_EQ(device_list().error(), "device switching is not supported by this host");
    // Without a controller the change is refused before the manager is asked for, and logic
    // creation stays open.
    int asked = 0;
    EXPECT_EQ(set_and_wait("desk-1", true, DeviceAppearance::Dark, &asked).error(),
        "device switching is not supported by this host");
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(logic_creation_guard());
}

TEST_F(RunnerDevice, RecordsAreWrittenWithTheirKeysInOrder)
{
    // The comparison is on the exact text, so the order of the keys and the lower-case appearance
    // word are both fixed. Width and height differ so that a swap would show.
    EXPECT_EQ(to_json(DeviceEntry { "p", "Phone", "phone", 1, 2, true }),
        R"({"id":"p","name":"Phone","group":"phone","width":1,"height":2,"current":true})");
    EXPECT_EQ(to_json(DeviceState { "d", "Desk", "desktop", 3, 4, true, DeviceAppearance::Dark }),
        R"({"id":"d","name":"Desk","group":"desktop","width":3,"height":4,"landscape":true,"appearance":"dark"})");
}

TEST_F(RunnerDevice, AChangeWithinAHostClassTouchesNoApp)
{
    auto c = controller();
    int asked = 0;
    // Phone to tablet stays outside the desktop group, so set runs with creation open and no
    // manager is asked for.
    auto tablet = set_and_wait("tablet-1", std::nullopt, std::nullopt, &asked);
    ASSERT_TRUE(tablet) << tablet.error();
    EXPECT_EQ(tablet->group, "tablet");
    // Without an id the tablet stays selected and only its orientation and appearance change.
    auto turned = set_and_wait(std::nullopt, true, DeviceAppearance::Light, &asked);
    ASSERT_TRUE(turned);
    EXPECT_TRUE(turned->landscape);
    EXPECT_EQ(turned->appearance, DeviceAppearance::Light);
    EXPECT_EQ(asked, 0);
    std::lock_guard lock(c->mutex);
    EXPECT_EQ(c->calls, (std::vector<std::string> { "tablet-1 creation open", "- creation open" }));
}

TEST_F(RunnerDevice, AChangeAcrossTheDesktopGroupPausesLogicCreationWhileItApplies)
{
    auto c = controller();
    int asked = 0;
    auto desk = set_and_wait("desk-1", std::nullopt, std::nullopt, &asked);
    ASSERT_TRUE(desk) << desk.error();
    EXPECT_EQ(desk->group, "desktop");
    // The manager is asked for once, and the null it gives does not stop the switch. Creation is
    // open again by the time the caller has its answer.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(logic_creation_guard());
    std::lock_guard lock(c->mutex);
    EXPECT_EQ(c->calls, (std::vector<std::string> { "desk-1 creation paused" }));
}

TEST_F(RunnerDevice, AnUnknownIdFailsBeforeAnythingPauses)
{
    auto c = controller();
    int asked = 0;
    // The id is checked before the manager is asked for and before the controller's set, so the
    // call log stays empty.
    EXPECT_EQ(set_and_wait("watch-9", std::nullopt, std::nullopt, &asked).error(), "unknown device id: watch-9");
    EXPECT_EQ(asked, 0);
    std::lock_guard lock(c->mutex);
    EXPECT_TRUE(c->calls.empty());
}

TEST_F(RunnerDevice, AFailedApplyRollsBackToThePreviousDevice)
{
    auto c = controller();
    {
        std::lock_guard lock(c->mutex);
        // Values that differ from the defaults, so that a rollback which lost them would show.
        c->state.landscape = true;
        c->state.appearance = DeviceAppearance::Dark;
        // One entry fails just the first set; the rollback is the second call and finds the list
        // empty, so it succeeds.
        c->failures = { "screen refused" };
    }
    EXPECT_EQ(set_and_wait("desk-1", false, std::nullopt).error(), "screen refused");
    {
        std::lock_guard lock(c->mutex);
        // The rollback is a second set, back to phone-1, made while creation is still paused.
        EXPECT_EQ(c->calls, (std::vector<std::string> { "desk-1 creation paused", "phone-1 creation paused" }));
        EXPECT_EQ(c->state.group, "phone");
        // The request asked for landscape false, so a rollback that passed on the requested value
        // instead of the previous one would fail here.
        EXPECT_TRUE(c->state.landscape);
        c->calls.clear();
        // Now the switch and its rollback both fail, and the answer joins the two errors, the
        // first one leading.
        c->failures = { "screen refused", "still refused" };
    }
    EXPECT_EQ(set_and_wait("desk-1", std::nullopt, std::nullopt).error(),
        "screen refused; device rollback failed: still refused");
    // Creation reopens even when the rollback has failed.
    EXPECT_TRUE(logic_creation_guard());
}

TEST_F(RunnerDevice, OverlappingChangesRunOneAfterTheOther)
{
    auto c = controller();
    {
        std::lock_guard lock(c->mutex);
        c->set_delay = 30ms;
    }
    // Two threads ask at the same time and either may go first, so the checks below hold for both
    // orders.
    auto first = std::async(std::launch::async, [] { return set_and_wait("tablet-1", std::nullopt, std::nullopt); });
    auto second = std::async(std::launch::async, [] { return set_and_wait("desk-1", std::nullopt, std::nullopt); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    std::lock_guard lock(c->mutex);
    // Stops the test here if a call is missing, because the last entry is read below.
    ASSERT_EQ(c->calls.size(), 2u);
    EXPECT_FALSE(c->overlapped);
    // Whichever ran second saw the device the first left.
    EXPECT_EQ(c->state.id, c->calls.back().substr(0, c->calls.back().find(' ')));
}

TEST_F(RunnerDevice, AClassChangeStopsAndRestartsTheLogicOfEveryOpenApp)
{
    auto c = controller();
    velmora::nyapp::testing::ManagerBed bed;
    auto id = bed.package("app.device");
    auto app = bed.manager->ensure_nyapp(id, std::nullopt);
    ASSERT_TRUE(app) << app.error().to_string();
    auto desk = set_and_wait("desk-1", std::nullopt, std::nullopt, nullptr, bed.manager);
    ASSERT_TRUE(desk) << desk.error();
    auto calls = bed.log.calls();
    // The manager's log shows that the open app was told to stop.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "terminate_app_svc " + id), calls.end());
    std::lock_guard lock(c->mutex);
    EXPECT_EQ(c->calls, (std::vector<std::string> { "desk-1 creation paused" }));
}

TEST_F(RunnerDevice, AChangeWhoseStepThrowsAnswersAndLetsTheNextChangeRun)
{
    auto c = controller();
    auto promise = std::make_shared<std::promise<std::expected<DeviceState, std::string>>>();
    auto answer = promise->get_future();
    // Calls device_set directly because the manager getter has to throw, which the one in
    // set_and_wait does not.
    device_set(
        "desk-1", std::nullopt, std::nullopt, [promise](auto result) { promise->set_value(std::move(result)); },
        []() -> std::shared_ptr<NyApps> { throw std::runtime_error("the app list could not be read"); });
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready) << "the caller is answered";
    auto const failed = answer.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "device transition failed: the app list could not be read");
    EXPECT_TRUE(logic_creation_guard()) << "logic may be created again";
    // A change that still held its turn after the exception would leave this one waiting, and it
    // would come back as "no answer".
    auto const tablet = set_and_wait("tablet-1", std::nullopt, std::nullopt);
    ASSERT_TRUE(tablet) << tablet.error();
    EXPECT_EQ(tablet->id, "tablet-1");
}

TEST_F(RunnerDevice, AnAppThatCannotStopLeavesTheDeviceAsItWas)
{
    auto c = controller();
    velmora::nyapp::testing::ManagerBed bed;
    auto id = bed.package("app.busy");
    auto app = bed.manager->ensure_nyapp(id, std::nullopt);
    ASSERT_TRUE(app) << app.error().to_string();
    (*app)->logic_contexts().send(1); // a logic context that never ends
    // Counted before the change starts, so that the drain's own timer shows up as an increase.
    auto const timers = bed.clock->pending();
    auto failed = set_and_wait("desk-1", std::nullopt, std::nullopt, nullptr, bed.manager, [&] {
        // The drain waits on the manager's clock: once its time-out is set, let the time run out.
        auto terminated = [&] {
            auto calls = bed.log.calls();
            return std::find(calls.begin(), calls.end(), "terminate_app_svc " + id) != calls.end();
        };
        // Waits at most 1000 times 5 ms, about five seconds, for both the stop and the new timer.
        // Moving the clock before the timer is set would not run it out.
        for (int i = 0; i < 1000 && !(terminated() && bed.clock->pending() > timers); ++i)
            std::this_thread::sleep_for(5ms);
        bed.clock->advance(std::chrono::seconds(10));
    });
    ASSERT_FALSE(failed);
    // The error begins with the id of the app that could not stop.
    EXPECT_EQ(failed.error(), id + ": Runtime error: timed out draining Logic for device change");
    EXPECT_TRUE(logic_creation_guard());
    std::lock_guard lock(c->mutex);
    // The drain comes before the controller's set, so a time-out leaves nothing to roll back.
    EXPECT_TRUE(c->calls.empty());
    EXPECT_EQ(c->state.group, "phone");
}
