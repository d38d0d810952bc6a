#pragma once

// The manager every test of this executable shares. The runtime registry takes its manager
// once per process, so the tests share one over recording doubles and give every test its own
// app ids.

#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/surface/controller.h>
#include <velmora/testing/nyapp_manager_doubles.h>

#include <gtest/gtest.h>

#include <string_view>

namespace velmora::bridge::testing {

inline nyapp::testing::ManagerBed& bed()
{
    static auto* shared = [] {
        auto* made = new nyapp::testing::ManagerBed();
        nyapp::runtime_registry::install_nyapps_manager(made->manager);
        return made;
    }();
    return *shared;
}

// The shell window is one per process: a test that reads its start state first makes it anew.
inline void fresh_shell_window()
{
    surface::forget_window_controllers_for_testing();
}

// A new app of its own, registered with the shared manager.
inline std::shared_ptr<nyapp::NyApp> start_app(std::string_view stem)
{
    auto id = bed().package(stem);
    auto app = bed().manager->ensure_nyapp(id, std::nullopt);
    EXPECT_TRUE(app) << app.error().to_string();
    EXPECT_EQ(nyapp::runtime_registry::try_get(id), app.value_or(nullptr)) << "the registry sees the shared manager";
    return app.value_or(nullptr);
}

}
