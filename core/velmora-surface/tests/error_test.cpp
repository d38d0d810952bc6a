#include <velmora/surface/error.h>
#include <velmora/surface/nyapp_error.h>

#include <velmora/platform/error.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace velmora::surface {
namespace {

using NK = nyapp::NyAppError::Kind;

// A surface failure reaches the app as the runtime's error of the same kind and text, and its
// own display text is the one the runtime shows for that error.
TEST(SurfaceError, ReachesTheAppAsTheRuntimesErrorOfTheSameKindAndText)
{
    struct Case {
        SurfaceError error;
        NK kind;
        char const* display;
    };
    std::vector<Case> const cases {
        { SurfaceError::invalid_parameter("surface id must not be empty"), NK::InvalidParameter,
            "Invalid parameter: surface id must not be empty" },
        { SurfaceError::unsupported_operation("nyapp is closed; surface suppressed"), NK::UnsupportedOperation,
            "Unsupported operation: nyapp is closed; surface suppressed" },
        { SurfaceError::resource_not_found("unknown declared native surface: t1"), NK::ResourceNotFound,
            "unknown declared native surface: t1 not found" },
        { SurfaceError::resource_exhausted("too many"), NK::ResourceExhausted, "Resource exhausted: too many" },
        { SurfaceError::conflict("nyapp 'a' is being opened or moved"), NK::SurfaceConflict,
            "Surface conflict: nyapp 'a' is being opened or moved" },
        { SurfaceError::role_locked("the stable root main surface cannot be closed"), NK::SurfaceRoleLocked,
            "Surface role locked: the stable root main surface cannot be closed" },
        { SurfaceError::runtime("SDK has not been initialized"), NK::Runtime,
            "Runtime error: SDK has not been initialized" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.to_string(), c.display);
        auto const shown = to_nyapp_error(c.error);
        EXPECT_EQ(shown.kind(), c.kind);
        EXPECT_EQ(shown.text(), c.error.text());
        EXPECT_EQ(shown.to_string(), c.display);
    }
}

// The page layer's refusal goes back whole, a host error's code and detail included.
TEST(SurfaceError, APageLayerRefusalGoesBackWhole)
{
    auto const host = nyapp::NyAppError::script_runtime_host("E_INVALID_ARG", "bad page", json::Value { { "key", 1 } });
    auto const passed = SurfaceError::page_layer(host);
    EXPECT_EQ(passed.kind(), SurfaceError::Kind::PageLayer);
    EXPECT_EQ(passed.text(), "bad page");
    EXPECT_EQ(passed.to_string(), host.to_string());
    EXPECT_EQ(to_nyapp_error(passed), host);
    auto const gone = nyapp::NyAppError::web_view("gone");
    EXPECT_EQ(to_nyapp_error(SurfaceError::page_layer(gone)), gone);
    EXPECT_NE(passed, SurfaceError::page_layer(nyapp::NyAppError::requires_runtime_upgrade("bad page")));
}

// A host failure is shown as the runtime shows it: three kinds keep their text, the rest are
// Runtime errors carrying the platform's display text.
TEST(SurfaceError, AHostFailureIsShownAsTheRuntimeShowsIt)
{
    std::vector<platform::PlatformError> const failures {
        platform::PlatformError::not_supported("drag"),
        platform::PlatformError::asset_not_found("icon.png"),
        platform::PlatformError::invalid_parameter("width"),
        platform::PlatformError::platform("platform runtime is not initialized"),
        platform::PlatformError::callback_dropped(),
        platform::PlatformError::business(6001),
    };
    for (auto const& failure : failures) {
        SCOPED_TRACE(failure.to_string());
        auto const shown = to_nyapp_error(SurfaceError::from(failure));
        EXPECT_EQ(shown, nyapp::NyAppError::from(failure));
    }
}

}
}
