/*
 * Checks when a development session counts as active, given the variable's text and an optional
 * loaded configuration. Either source can switch it on, and a blank value in one does not hide a
 * usable address in the other.
 */
#include <velmora/nyapp/package/dev_session.h>

#include <velmora/app_context/app_config.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velmora::nyapp {
namespace {

TEST(DevSession, FollowsTheVariableThenTheConfiguration)
{
    auto with_url = [](std::optional<std::string> url) {
        app_context::AppConfig config;
        config.dev_ws_url = std::move(url);
        return config;
    };
    // These objects are named locals because the table below stores pointers to them.
    auto const configured = with_url("ws://127.0.0.1:9000");
    auto const blank = with_url(" \t ");
    auto const none = with_url(std::nullopt);
    struct Case {
        char const* variable;
        app_context::AppConfig const* config;
        bool active;
    };
    // A null variable means unset and a null configuration means not loaded yet. The bytes FF FE
    // are not valid UTF-8 and count like a blank value.
    Case const cases[] = {
        { nullptr, nullptr, false },
        { "ws://127.0.0.1:9000", nullptr, true },
        { "  \t ", nullptr, false },
        // Before the configuration is loaded only the variable counts; once it is, its
        // development server does, whatever blank value the variable has.
        { nullptr, &configured, true },
        { "   ", &configured, true },
        { "\xff\xfe", &configured, true },
        { "\xff\xfe", &none, false },
        { nullptr, &blank, false },
        { nullptr, &none, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.variable ? c.variable : "(unset)") + (c.config ? " with config" : ""));
        EXPECT_EQ(dev_session_active(c.variable, c.config), c.active);
    }
}

}
}
