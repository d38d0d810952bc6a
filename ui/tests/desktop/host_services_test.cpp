#include <velmora/ui/desktop/host_services.h>

#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::ui {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("velmora-ui-autostart-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
    }
    void TearDown() override
    {
        ::chmod(m_dir.c_str(), 0700);
        fs::remove_all(m_dir);
    }
    fs::path m_dir;
};

TEST_F(AutostartTest, EnableWritesTheEntryAndDisableRemovesIt)
{
    Autostart autostart(m_dir / "autostart", "app.brevon", "/opt/brevon/brevon");
    EXPECT_FALSE(autostart.enabled());
    EXPECT_TRUE(autostart.set_enabled(false)); // nothing to remove
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_TRUE(autostart.enabled());
    std::ifstream in(m_dir / "autostart" / "app.brevon.desktop");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=/opt/brevon/brevon\n"), std::string::npos);
    EXPECT_TRUE(autostart.set_enabled(true));
    ASSERT_TRUE(autostart.set_enabled(false));
    EXPECT_FALSE(autostart.enabled());
    EXPECT_FALSE(fs::exists(m_dir / "autostart" / "app.brevon.desktop"));
}

// The entry starts the program its path names, whatever the path holds: the desktop's own
// reader (a key file value, then the argument quoting of the Exec key) gives the path back.
TEST_F(AutostartTest, TheEntryNamesAProgramWhosePathHasSpacesQuotesOrBackslashes)
{
    struct Case {
        std::string path;
        std::string exec;
    };
    for (auto const& [path, exec] : std::initializer_list<Case> {
             { "/opt/brevon/brevon", "/opt/brevon/brevon" },
             { "/opt/my apps/brevon", "\"/opt/my apps/brevon\"" },
             { "/home/a$b/it's/brevon", "\"/home/a\\\\$b/it's/brevon\"" },
             { "/x/back\\slash/brevon", "\"/x/back\\\\\\\\slash/brevon\"" },
             { "/x/100%/brevon", "/x/100%%/brevon" },
         }) {
        fs::remove_all(m_dir);
        Autostart autostart(m_dir, "app.brevon", path);
        ASSERT_TRUE(autostart.set_enabled(true)) << path;
        auto const file = (m_dir / "app.brevon.desktop").string();
        std::ifstream in(file);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find("\nExec=" + exec + "\n"), std::string::npos) << text;
        if (path.find('%') != std::string::npos)
            continue; // the reader leaves field codes to the launcher
        GKeyFile* keys = g_key_file_new();
        ASSERT_TRUE(g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) << path;
        gchar* value = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
        gchar** argv = nullptr;
        gint argc = 0;
        ASSERT_TRUE(value && g_shell_parse_argv(value, &argc, &argv, nullptr)) << path;
        ASSERT_EQ(argc, 1) << value;
        EXPECT_EQ(std::string(argv[0]), path);
        g_strfreev(argv);
        g_free(value);
        g_key_file_free(keys);
    }
}

TEST_F(AutostartTest, AnEntrySwitchedOffIsNotEnabledAndIsRewritten)
{
    fs::create_directories(m_dir);
    std::ofstream(m_dir / "app.brevon.desktop") << "[Desktop Entry]\nHidden=true\n";
    Autostart autostart(m_dir, "app.brevon", "brevon");
    EXPECT_FALSE(autostart.enabled());
    ASSERT_TRUE(autostart.set_enabled(true));
    EXPECT_TRUE(autostart.enabled());
}

TEST_F(AutostartTest, AnUnwritableFolderAnswersFalseWithAReason)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind the superuser";
    fs::create_directories(m_dir);
    ::chmod(m_dir.c_str(), 0500);
    Autostart autostart(m_dir, "app.brevon", "brevon");
    EXPECT_FALSE(autostart.set_enabled(true));
    EXPECT_FALSE(autostart.last_error().empty());
}

TEST(OpenUrl, RoutesByTargetAndBrowserAvailability)
{
    struct Case {
        std::uint32_t caps;
        OpenUrlRequest request;
        bool expected;
        bool reaches_system;
    };
    Case const cases[] = {
        { 0, { "a", 1, "https://x.test/", 0 }, true, true },
        { 0, { "a", 1, "https://x.test/", 2 }, true, true }, // no browser: the desktop opens it
        { 0, { "a", 1, "mailto:someone@x.test", 9 }, true, true }, // unknown target: external
        { 0, { "a", 1, "HTTP://x.test/", 1 }, true, true }, // a new window: the desktop's browser
        { 0, { "a", 1, "mailto:someone@x.test", 1 }, false, false }, // never another handler
        { 0, { "a", 1, "file:///etc/passwd", 2 }, false, false },
        { 0, { "a", 1, "x-custom:run", 3 }, false, false },
        { 0, { "a", 1, "mailto:someone@x.test", 0 }, true, true }, // a page's own external link
        { 1, { "a", 1, "https://x.test/", 0 }, true, true },
        { 1, { "a", 1, "https://x.test/", 2 }, false, false }, // no tab opener given
        { 1, { "a", 0, "https://x.test/", 3 }, false, false }, // no owner session
        { 1, { "", 1, "https://x.test/", 1 }, false, false },
        { 0, { "a", 1, "not a url", 0 }, false, false },
        { 0, { "a", 1, "", 0 }, false, false },
        { 0, { "a", 1, "https://x.test/a b", 0 }, false, false },
    };
    for (auto const& c : cases) {
        std::vector<std::string> opened;
        OpenUrlRouter router { [&] { return c.caps; }, [&](std::string const& url) {
                                  opened.push_back(url);
                                  return true;
                              } };
        EXPECT_EQ(router.open(c.request), c.expected) << c.request.url << " target " << c.request.target;
        EXPECT_EQ(opened.size(), c.reaches_system ? 1u : 0u) << c.request.url;
    }
}

TEST(OpenUrl, WithTheBuiltInBrowserTabTargetsOpenTabsForTheirOwner)
{
    struct Case {
        OpenUrlRequest request;
        std::string opened;    // "tab" or "aside" opened, "active" loaded in the active tab, "system", or ""
        bool expected;
        std::string tab;       // what take_opened_url_tab_id answers afterwards
    };
    Case const cases[] = {
        { { "app.a", 4, "https://x.test/", 2 }, "tab", true, "tab-1" },
        { { "app.a", 4, "https://x.test/", 1 }, "tab", true, "tab-1" }, // another app's self target: a new tab
        { { "app.a", 4, "https://x.test/", 3 }, "aside", true, "tab-1" },
        { { "app.a", 4, "https://x.test/", 0 }, "system", true, "" },
        { { "app.a", 0, "https://x.test/", 2 }, "", false, "" },   // no owner session
        { { "app.velmora.browser", 2, "https://x.test/", 1 }, "active", true, "" },
        { { "app.velmora.browser", 2, "mailto:a@x.test", 1 }, "system", true, "" },
        { { "app.velmora.browser", 2, "x.test/page", 1 }, "active", true, "" },
        { { "app.a", 4, "https://refused.test/", 2 }, "tab", false, "" }, // the core opened no tab
        { { "app.a", 4, "https://hidden.test/", 2 }, "tab", false, "tab-2" }, // opened, not shown
    };
    for (auto const& c : cases) {
        std::string opened;
        OpenUrlRouter router;
        router.capabilities = [] { return 1u; };
        router.open_with_system = [&](std::string const&) {
            opened = "system";
            return true;
        };
        router.tabs.builtin_browser_app_id = [] { return std::string("app.velmora.browser"); };
        router.tabs.open_tab = [&](OpenUrlRequest const& request, bool aside) -> std::optional<std::string> {
            opened = aside ? "aside" : "tab";
            if (request.url.find("refused") != std::string::npos)
                return std::nullopt;
            return request.url.find("hidden") != std::string::npos ? "tab-2" : "tab-1";
        };
        router.tabs.load_in_active_tab = [&](std::string const&) {
            opened = "active";
            return true;
        };
        router.tabs.present_tab = [](std::string const& id) { return id == "tab-1"; };
        EXPECT_EQ(router.open(c.request), c.expected) << c.request.url << " target " << c.request.target;
        EXPECT_EQ(opened, c.opened) << c.request.url << " target " << c.request.target;
        EXPECT_EQ(take_opened_url_tab_id(), c.tab) << c.request.url;
        EXPECT_EQ(take_opened_url_tab_id(), "") << "the slot answers once";
    }
}

TEST(OpenUrl, TargetCodesAndNames)
{
    EXPECT_EQ(resolve_open_url_target(-1), OpenUrlTarget::External);
    EXPECT_EQ(resolve_open_url_target(4), OpenUrlTarget::External);
    EXPECT_EQ(resolve_open_url_target(3), OpenUrlTarget::AsideBrowser);
    EXPECT_EQ(open_url_target_name(OpenUrlTarget::Self), "selfTarget");
}

}
}

#include <velmora/ui/desktop/scan_reply.h>

#include <nlohmann/json.hpp>

namespace velmora::ui {
namespace {

TEST(ScanReply, AnyDecodedTextSurvivesTheReply)
{
    std::string text = "a\"b\\c\nd\re\tf\x1dg";
    auto reply = nlohmann::json::parse(scan_reply_json(text, "QR_CODE"));
    EXPECT_EQ(reply.at("scanResult"), text);
    EXPECT_EQ(reply.at("scanType"), "QR_CODE");
    EXPECT_EQ(scan_reply_json("x", "EAN_13"), R"({"scanResult":"x","scanType":"EAN_13"})");
}

}
}
