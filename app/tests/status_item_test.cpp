// The application's status-bar item on a desktop with a StatusNotifier host: the item registers
// with the host's watcher, and closing the window then keeps the application running (the item
// can bring the window back or quit).

#include "brevon_env.h"
#include "status_watcher.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fstream>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;
using brevon_steps::FakeWatcher;
using brevon_steps::failed_step;

TEST(StatusItem, WithAStatusBarHostTheItemRegistersAndClosingTheWindowKeepsTheApplication)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    FakeWatcher watcher(bus.env().substr(std::string_view("DBUS_SESSION_BUS_ADDRESS=").size()));
    ASSERT_TRUE(watcher.owned());
    TempDir home("brevon-status-item");
    auto const steps_file = home.path() / "steps.json";
        // The window closes once the application sees its item on screen.
    std::ofstream(steps_file) << nlohmann::json::array({ { { "status_item", true } }, { { "close", "main" } } }).dump();

    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps_file.string() }));
    ASSERT_TRUE(brevon.wait_for_output("UI steps finished", std::chrono::seconds(60))) << brevon.output;
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;
    auto items = watcher.items();
    ASSERT_EQ(items.size(), 1u) << brevon.output;
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(2)), std::nullopt) << "the closed window left the application running";

    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}
