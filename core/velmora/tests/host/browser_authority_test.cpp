/*
 * Checks two browser helpers: the process-wide slot for the native control authority, which gives
 * an error until it is filled and then refuses a second filling, and the test that tells web
 * addresses from other text.
 */
#include <velmora/host/browser_authority.h>

#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(BrowserAuthority, IsUnsupportedUntilInstalledAndInstallsOnce)
{
    VELMORA_NEEDS_OWN_PROCESS("the authority is installed once per process and stays; this test "
                              "reads the slot before and after that one installation");
    auto missing = browser::native_control_authority();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Unsupported operation: native browser control authority is not initialized");

    ASSERT_TRUE(browser::install_native_control_authority(nyapp::NativeControlPlaneAuthority({})));
    EXPECT_TRUE(browser::native_control_authority());
    // The second authority is built just like the first and is refused all the same: what counts
    // is that the slot is filled.
    auto again = browser::install_native_control_authority(nyapp::NativeControlPlaneAuthority({}));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "internal error: native browser control authority was already installed");
}

TEST(BrowserMenu, TellsWebAddressesByTheirExactScheme)
{
    struct Case {
        std::string_view text;
        bool web;
    };
    // Blanks around the text are ignored, as the leading space and the trailing newline show, but
    // the scheme must be in lower case, so "Https" fails.
    for (auto const& c : {
             Case { " https://example.com", true },
             Case { "http://a\n", true },
             Case { "Https://example.com", false },
             Case { "ftp://example.com", false },
             Case { "velmora://settings", false },
             Case { "", false },
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(browser_menu::is_web_url(c.text), c.web);
    }
}

}
}
