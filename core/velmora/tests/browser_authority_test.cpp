/*
 * Covers the browser parts that are set once for a whole process, the control authority and the
 * page script, along with the web address check and the script's version hash. Reading either slot
 * before it is filled gives a failure, and a second installation is turned down. The two slot
 * tests therefore depend on the order read, install, install again. Both ask for a process of
 * their own, since another test that filled the slot first would break their opening check.
 */
#include <velmora/browser_authority.h>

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

TEST(PageScript, VersionIsTheFnv1a64OfTheWholeText)
{
    // Reference values of the 64-bit FNV-1a hash.
    EXPECT_EQ(browser::page::page_script_version(""), "cbf29ce484222325");
    EXPECT_EQ(browser::page::page_script_version("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(browser::page::page_script_version("foobar"), "85944171f73967e8");
}

TEST(PageScript, ReplacesEveryMarkerWithTheVersionOfTheUnreplacedText)
{
    VELMORA_NEEDS_OWN_PROCESS("the page script is installed once per process and stays; this test "
                              "reads the slot before and after that one installation");
    std::string text = "const VERSION = '__NY_PAGE_VERSION__'; // __NY_PAGE_VERSION__";
    auto page = browser::page::build_page_script(text);
    // The hash is taken over the text with its markers still in it; a version that covered the
    // finished script would have to contain its own hash.
    EXPECT_EQ(page.version, browser::page::page_script_version(text));
    EXPECT_EQ(page.script, "const VERSION = '" + page.version + "'; // " + page.version);

    EXPECT_FALSE(browser::page::page_script());
    ASSERT_TRUE(browser::page::install_page_script_source(text));
    EXPECT_FALSE(browser::page::install_page_script_source("other"));
    auto shared = browser::page::page_script();
    ASSERT_TRUE(shared);
    // The refused second text leaves no trace: the script is still the one built from the first.
    EXPECT_EQ(shared->script, page.script);
    EXPECT_EQ(browser::page::page_script(), shared);
}

}
}
