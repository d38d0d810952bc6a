/*
 * Checks the text that to_string gives: kinds with a message put a fixed prefix before it,
 * business errors print their code, and the two kinds without data print fixed text alone.
 */
#include <velmora/platform/error.h>

#include <gtest/gtest.h>

using velmora::platform::PlatformError;

TEST(PlatformError, DisplaysFixedTextPerKind)
{
    struct Case {
        PlatformError error;
        char const* text;
    };
    // 4294967295 is the largest unsigned 32-bit number, so the code must not print as -1.
    Case const cases[] = {
        { PlatformError::platform("Failed to open"), "Platform error: Failed to open" },
        { PlatformError::not_supported("x"), "Not supported: x" },
        { PlatformError::asset_not_found("app.json"), "Asset not found: app.json" },
        { PlatformError::invalid_parameter("id"), "Invalid parameter: id" },
        { PlatformError::business(0), "Business error: code 0" },
        { PlatformError::business(4294967295u), "Business error: code 4294967295" },
        { PlatformError::callback_dropped(), "Callback dropped" },
        { PlatformError::page_chrome_presenter_not_mounted(), "Page chrome presenter not mounted" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(c.error.to_string(), c.text);
}
