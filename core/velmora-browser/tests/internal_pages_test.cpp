/*
 * Checks how internal page addresses become page files, and who may set up or control that
 * mapping. Route keys are normalised first, then looked up in a registry that can be sealed; a
 * tab's path is resolved through the tab's URL, that registry and the app's configured pages. The
 * remaining tests cover the platform registration a control authority depends on and the single
 * slot for document sessions. Much of this state belongs to the process, so tests that touch it
 * clear it or ask for a process of their own.
 */
#include <velmora/browser/authority.h>
#include <velmora/browser/document_sessions.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/tabs.h>

#include <velmora/platform/platform.h>
#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>

namespace velmora::browser {
namespace {

TEST(InternalPages, NormalisesRouteKeys)
{
    // Surrounding spaces go and letters are lowered, while digits, underscore and hyphen are kept.
    EXPECT_EQ(normalize_internal_page_route_key("  Settings "), "settings");
    EXPECT_EQ(normalize_internal_page_route_key("new_tab-2"), "new_tab-2");
    auto empty = normalize_internal_page_route_key("   ");
    ASSERT_FALSE(empty);
    // to_string() puts the error kind in front of the message, whereas text() below gives the
    // message alone.
    EXPECT_EQ(empty.error().to_string(), "Invalid parameter: browser internal route must not be empty");
    auto slash = normalize_internal_page_route_key(" /settings ");
    ASSERT_FALSE(slash);
    // The message quotes the key after trimming, without the spaces that were passed in.
    EXPECT_EQ(slash.error().text(), "invalid browser internal route '/settings'");
}

TEST(InternalPages, ResolvesControlRoutesOfRegisteredVelmoraHostsOnly)
{
    InternalPages pages;
    ASSERT_TRUE(pages.register_page("settings", "old.html"));
    // Both spellings normalise to one key, so this replaces "old.html" instead of failing or
    // adding a second page. The file path is trimmed as well.
    ASSERT_TRUE(pages.register_page("SETTINGS", " settings/index.html "));
    EXPECT_EQ(pages.page_for_host("settings"), "settings/index.html");

    EXPECT_EQ(pages.registered_control_page_route("velmora://settings"), "settings");
    // Scheme and host match in any letter case, and the path, query and fragment don't affect the
    // route. An unregistered host, or a registered name under https, gives nothing.
    EXPECT_EQ(pages.registered_control_page_route("VELMORA://Settings/general?a=1#x"), "settings");
    EXPECT_FALSE(pages.registered_control_page_route("velmora://newtab"));
    EXPECT_FALSE(pages.registered_control_page_route("https://settings"));

    auto blank = pages.register_page("about", "  ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().kind(), BrowserError::Kind::InvalidParameter);
}

TEST(InternalPages, RefusesEveryRegistrationOnceSealed)
{
    InternalPages pages;
    ASSERT_TRUE(pages.add_document_script("menu()"));
    pages.seal();
    auto page = pages.register_page("settings", "index.html");
    ASSERT_FALSE(page);
    // Compares the error after conversion to the app-level type, so both the mapping of the kind
    // and the wording are fixed here.
    EXPECT_EQ(to_nyapp_error(page.error()),
        nyapp::NyAppError::unsupported_operation("browser control registration is sealed"));
    EXPECT_FALSE(pages.add_document_script("later()"));
    // Sealing stops additions but keeps what was registered earlier, and the refused script left
    // nothing behind.
    ASSERT_EQ(pages.document_scripts().size(), 1u);
    EXPECT_EQ(*pages.document_scripts().front(), "menu()");
}

TEST(InternalPages, ATabPathResolvesToTheConfiguredPageItsUrlShows)
{
    // Pages and tabs are reached through process-wide functions, so the state is reset before the
    // test and again at its end.
    reset_browser_state();
    ASSERT_TRUE(internal_pages().register_page("tabpage-history", "pages/history.html"));
    ASSERT_TRUE(internal_pages().register_page("tabpage-unlisted", "pages/unlisted.html"));
    nyapp::NyAppConfig config;
    // The history page has a leading slash here but not in its registration. The two still count
    // as the same file, and the configured spelling is the one returned.
    config.pages = { { "newtab", "pages/newtab/index.html" }, { "history", "/pages/history.html" } };
    {
        // The braces release the state lock before the lookups below begin.
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        tabs["t-new"].current_url = "velmora://newtab";
        tabs["t-hist"].current_url = "velmora://TabPage-History/?q=1";
        // A current URL wins over a pending one: this tab resolves to history although newtab is
        // pending. With no current URL, as in t-pending, the pending one is used.
        tabs["t-hist"].pending_url = "velmora://newtab";
        tabs["t-pending"].pending_url = "velmora://tabpage-history";
        tabs["t-unlisted"].current_url = "velmora://tabpage-unlisted";
        tabs["t-web"].current_url = "https://example.test/";
        tabs["t-unknown-host"].current_url = "velmora://nowhere";
        tabs["t-blank"];
    }
    struct Case {
        std::string_view tab_path;
        std::optional<std::string_view> page;
    };
    // A registered page missing from the config, as for t-unlisted, falls back to its registered
    // path. Web addresses, unknown hosts, tabs without a URL and unknown tabs give no page. The
    // path needs the exact "/tabs/" prefix and an id after it, so "tabs/t-new" fails on its
    // missing slash.
    for (auto const& [tab_path, page] : std::initializer_list<Case> {
             { "/tabs/t-new", "pages/newtab/index.html" },
             { "/tabs/t-hist", "/pages/history.html" },
             { "/tabs/t-pending", "/pages/history.html" },
             { "/tabs/t-unlisted", "pages/unlisted.html" },
             { "/tabs/t-web", std::nullopt },
             { "/tabs/t-unknown-host", std::nullopt },
             { "/tabs/t-blank", std::nullopt },
             { "/tabs/t-missing", std::nullopt },
             { "/tabs/", std::nullopt },
             { "tabs/t-new", std::nullopt },
             { "/pages/t-new", std::nullopt },
         }) {
        EXPECT_EQ(browser_logic_page_path_for_tab_path("pages/newtab/index.html", config, tab_path), page) << tab_path;
    }
    reset_browser_state();
}

TEST(BrowserAuthority, RequiresTheLiveRegisteredPlatform)
{
    // Never registered as the process's platform, so never live; another test's platform is
    // put aside first, and this one is taken away again at the end.
    nyapp::clear_platform();
    auto platform = platform::Platform::create({ .market_name = "test" });
    // Holding a platform object is not enough for authority. The same platform passes further
    // down, with its registration as the only change in between.
    auto refused = require_native_control_authority(nyapp::NativeControlPlaneAuthority(platform));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
        "Unsupported operation: trusted browser control operation requires live native host authority");

    ASSERT_TRUE(nyapp::register_platform(platform));
    EXPECT_TRUE(require_native_control_authority(nyapp::NativeControlPlaneAuthority(platform)));
    nyapp::clear_platform();
}

TEST(BrowserDocumentSessions, InstallsOnce)
{
    // The slot can't be emptied again, so an earlier test that installed sessions in this process
    // would break the first check.
    VELMORA_NEEDS_OWN_PROCESS("the browser's document sessions are installed once per process and stay; this test "
                              "checks the slot from empty");
    auto before = browser_document_sessions();
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error(), "browser native authority must be installed before runtime use");
    // The authority wraps no platform at all, which shows that installing doesn't itself demand a
    // live one.
    auto first = std::make_shared<BrowserDocumentSessions>(nyapp::NativeControlPlaneAuthority({}));
    ASSERT_TRUE(install_browser_document_sessions(first));
    auto second = install_browser_document_sessions(
        std::make_shared<BrowserDocumentSessions>(nyapp::NativeControlPlaneAuthority({})));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "browser native control authority was already installed");
    auto installed = browser_document_sessions();
    ASSERT_TRUE(installed);
    // Compares pointers: the refused second install must leave the very object from the first in
    // place.
    EXPECT_EQ(*installed, first);
}

}
}
