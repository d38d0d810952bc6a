// The built-in browser inside the shell window, as a person uses it: a mini-app's link opens a
// tab in the main area with its title and favicon in the sidebar's row, an address typed into
// the toolbar loads, the keys go back and forward, a link opens in a new tab from the page's
// context menu, an idle tab that lost its page to memory pressure comes back when chosen, a
// tab's row offers its menu and its close button, a narrow window drives the browser from its
// compact bar and tab sheet, and a page's icon that declares a huge size costs brevon nothing.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/picture_bombs.h>
#include <velmora/testing/screenshot.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/testing/window_manager.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

using namespace brevon_steps;
using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

std::unique_ptr<velmora::testing::WindowManager> managed_display();

namespace shell_browser_test {

// The colour of the site's pink favicon.
constexpr velmora::testing::Rgb PINK { 230, 20, 160 };

// A loopback site with two pages that link to each other and a favicon.
class Site {
public:
    Site()
    {
        page("/a", "<title>Page A</title><a id=next href='/b' style='display:block;width:100%;height:90vh'>next</a>");
        page("/b", "<title>Page B</title><p>second</p>");
        page("/c", "<title>Page C</title><link rel=icon href='/icon.png'><p>third</p>");
        // A page that opens a window with no person's gesture once its tab went to the
        // background, and says how it went.
        page("/late", R"(<title>Late</title><script>
            const timer = setInterval(() => {
              if (document.visibilityState !== 'hidden') return;
              clearInterval(timer);
              const opened = window.open('/c');
              document.title = 'Late tried ' + (opened ? 'opened' : 'refused');
            }, 100);</script>)");
        // A link that asks for a new window, over the whole page.
        page("/blank", "<title>Blank</title><a target=_blank href='/b' style='display:block;width:100%;height:90vh'>new</a>");
        // A link, over the whole page, to a file the site does not have.
        page("/broken", "<title>Broken</title><a href='/missing.bin' style='display:block;width:100%;height:90vh'>missing</a>");
        // A click anywhere asks for a window on a local file, a link anywhere for one that runs
        // a script, and a click anywhere for one on the site.
        page("/open-file", "<title>Open file</title><div onclick=\"window.open('file:///etc/hostname')\" "
                           "style='width:100%;height:90vh'>file</div>");
        page("/blank-script", "<title>Blank script</title><a target=_blank href=\"javascript:document.title='ran'\" "
                              "style='display:block;width:100%;height:90vh'>script</a>");
        page("/open-site", "<title>Open site</title><div onclick=\"window.open('/b')\" style='width:100%;height:90vh'>site</div>");
        // One click that asks for many windows.
        page("/many", "<title>Many</title><div onclick=\"for (let i = 0; i < 20; i++) window.open('/c?' + i)\" "
                      "style='width:100%;height:90vh'>many</div>");
        m_server.Get("/icon.png", [](httplib::Request const&, httplib::Response& response) {
            response.set_content(std::string(reinterpret_cast<char const*>(PNG), sizeof PNG), "image/png");
        });
        page("/pink", "<title>Pink</title><link rel=icon href='/pink.png'><p>pink</p>");
        // An icon on a port the engine refuses to pages.
        page("/irc-icon", "<title>IRC icon</title><link rel=icon href='http://127.61.0.1:6667/x.ico'><p>irc</p>");
        m_server.Get("/pink.png", [](httplib::Request const&, httplib::Response& response) {
            response.set_content(std::string(reinterpret_cast<char const*>(PINK_PNG), sizeof PINK_PNG), "image/png");
        });
        // Icons that declare 30000 x 30000 pixels: a hundred bytes of vector picture, and a PNG
        // of a hundred kilobytes.
        page("/bomb-svg", "<title>Bomb SVG</title><link rel=icon href='/bomb.svg'><p>vector</p>");
        m_server.Get("/bomb.svg", [](httplib::Request const&, httplib::Response& response) {
            response.set_content(velmora::testing::svg_picture(30000, 30000), "image/svg+xml");
        });
        page("/bomb-png", "<title>Bomb PNG</title><link rel=icon href='/bomb.png'><p>raster</p>");
        m_server.Get("/bomb.png", [](httplib::Request const&, httplib::Response& response) {
            static auto const bomb = velmora::testing::png_picture(30000, 30000);
            response.set_content(bomb, "image/png");
        });
        // Pages whose icon, named by the address's "icon", their policies or their markup keep
        // from being fetched: by a header, by a meta tag, and a link in the body, which declares
        // no icon. Each lets its own site's pictures in.
        m_server.Get("/csp-header", [](httplib::Request const& request, httplib::Response& response) {
            response.set_header("Content-Security-Policy", "script-src 'none', img-src 'self'");
            response.set_content(document("<title>Header policy</title><link rel=icon href='" + request.get_param_value("icon")
                                     + "'><p>header</p>"),
                "text/html");
        });
        m_server.Get("/csp-meta", [](httplib::Request const& request, httplib::Response& response) {
            response.set_content(document("<title>Meta policy</title><meta http-equiv=Content-Security-Policy "
                                          "content=\"default-src 'self'\"><link rel=icon href='"
                                     + request.get_param_value("icon") + "'><p>meta</p>"),
                "text/html");
        });
        m_server.Get("/body-icon", [](httplib::Request const& request, httplib::Response& response) {
            response.set_content(
                document("<title>Body icon</title><p>body</p><link rel=icon href='" + request.get_param_value("icon") + "'>"),
                "text/html");
        });
        // A page that lets in no picture at all, its own site's neither.
        m_server.Get("/csp-none", [](httplib::Request const& request, httplib::Response& response) {
            response.set_header("Content-Security-Policy", "default-src 'none'");
            response.set_content(document("<title>No pictures</title><link rel=icon href='" + request.get_param_value("icon")
                                     + "'><p>none</p>"),
                "text/html");
        });
        // A file the site hands out to be saved, not shown.
        m_server.Get("/notes.txt", [](httplib::Request const&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"site-notes.txt\"");
            response.set_content("notes of the site\n", "text/plain");
        });
        m_server.set_logger([this](httplib::Request const& request, httplib::Response const&) {
            std::lock_guard lock(m_served_mutex);
            ++m_served[request.path];
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~Site()
    {
        m_server.stop();
        m_thread.join();
    }
    bool ok() const { return m_port > 0; }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", m_port, path); }
    // How many times the path has been answered.
    int served(std::string const& path) const
    {
        std::lock_guard lock(m_served_mutex);
        auto const found = m_served.find(path);
        return found == m_served.end() ? 0 : found->second;
    }

private:
    // The page's leading title, link and meta tags go in its head, where the engine reads a
    // declared icon; the rest is its body.
    static std::string document(std::string html)
    {
        std::string head;
        for (;;) {
            auto const close = html.starts_with("<title>") ? html.find("</title>") + 8
                : html.starts_with("<link ") || html.starts_with("<meta ") ? html.find('>') + 1
                                                                            : 0;
            if (close == 0)
                break;
            head += html.substr(0, close);
            html.erase(0, close);
        }
        return "<!doctype html><html><head>" + head + "</head><body style='margin:0'>" + html + "</body></html>";
    }
    void page(std::string path, std::string html)
    {
        m_server.Get(path, [html = document(html)](httplib::Request const&, httplib::Response& response) {
            response.set_content(html, "text/html");
        });
    }
    // A 1 x 1 picture.
    static constexpr unsigned char PNG[] = { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49,
        0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4,
        0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05,
        0x00, 0x01, 0xff, 0x89, 0x99, 0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82 };
    // 16 x 16 points of PINK.
    static constexpr unsigned char PINK_PNG[] = { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
        0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x91,
        0x68, 0x36, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0x78, 0x26, 0xb2, 0x80, 0x24, 0xc4,
        0x30, 0xaa, 0x61, 0x54, 0xc3, 0xf0, 0xd5, 0x00, 0x00, 0x3d, 0xdc, 0x9a, 0x10, 0x77, 0xfe, 0xa6, 0xa8, 0x00, 0x00,
        0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82 };
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_served_mutex;
    std::map<std::string, int> m_served;
};

// A loopback address no other test serves or calls: tests run side by side on one loopback, and
// others take 127.0.0.1's port 1 for a port nothing listens on. A server of ours there answered
// them, and their calls were counted here.
constexpr char const* COUNTED_HOST = "127.61.0.1";

// A server on COUNTED_HOST's `port`, where it can bind it, that counts the requests it is sent
// and answers each with a 404.
class CountingServer {
public:
    explicit CountingServer(int port)
    {
        m_server.set_logger([this](httplib::Request const&, httplib::Response const&) { ++m_requests; });
        if (m_server.bind_to_port(COUNTED_HOST, port))
            m_port = port;
        if (m_port)
            m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~CountingServer()
    {
        if (!m_port)
            return;
        m_server.stop();
        m_thread.join();
    }
    int port() const { return m_port; }
    int requests() const { return m_requests; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<int> m_requests = 0;
};

// The application's bundle declaring a shell whose main surface is the fixture mini-app.
std::filesystem::path shell_bundle(std::filesystem::path const& dir)
{
    return bundle_declaring(dir, main_only_declaration());
}

nlohmann::json rows_are(std::vector<std::string> const& titles)
{
    return { { "labels", "velmora-sidebar-browser-tabs" }, { "expect", titles } };
}

// Starts brevon in its shell on `home`, with the fixture mini-app as its main surface, taking
// `steps`.
Child start_shell_steps(std::filesystem::path const& home, SessionBus const& bus, nlohmann::json const& steps)
{
    auto const file = home / "steps.json";
    std::ofstream(file) << steps.dump();
    return Child::spawn({ BREVON_BIN },
        brevon_env(bus, home,
            { "VELMORA_NYAPP_PATH=" BREVON_BROWSER_FIXTURE, "BREVON_UI_STEPS=" + file.string(),
                "VELMORA_BUNDLE_DIR=" + shell_bundle(home).string() }));
}

void run_shell_steps(std::filesystem::path const& home, nlohmann::json const& steps)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto brevon = start_shell_steps(home, bus, steps);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}

nlohmann::json tab_is(nlohmann::json expected) { return { { "tab", std::move(expected) } }; }

// The real keyboard's keys that type an address, one step a key.
nlohmann::json typed(std::string const& text)
{
    auto steps = nlohmann::json::array();
    for (char const c : text)
        steps.push_back({ { "realKey", c == ':' ? "colon" : c == '/' ? "slash" : c == '.' ? "period" : std::string(1, c) } });
    return steps;
}

}

using namespace shell_browser_test;

TEST(ShellBrowser, ALinkOpensATabInTheMainAreaThatTheToolbarAndTheKeysDrive)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-browser");
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            // The mini-app's new window lands in the shell's main area, its title in the row.
            { { "eval", fmt::format("(window.open('{}'), true)", site.url("/a")) }, { "expect", true } },
            shell_browser_test::tab_is({ { "title", "Page A" }, { "count", 1 } }),
            { { "shown", "velmora-browser-view" }, { "expect", true } },
            rows_are({ "Page A" }),
            // An address typed into the toolbar loads in the tab.
            { { "typeInto", "velmora-browser-address" }, { "text", site.url("/b") } },
            shell_browser_test::tab_is({ { "title", "Page B" }, { "url", site.url("/b") } }),
            rows_are({ "Page B" }),
            // Back and forward with the keys a browser user expects.
            { { "accelerator", "<Alt>Left" } },
            shell_browser_test::tab_is({ { "title", "Page A" }, { "url", site.url("/a") } }),
            { { "accelerator", "<Alt>Right" } },
            shell_browser_test::tab_is({ { "title", "Page B" }, { "url", site.url("/b") } }),
            // A page that declares its icon shows it in its row.
            { { "typeInto", "velmora-browser-address" }, { "text", site.url("/c") } },
            shell_browser_test::tab_is({ { "title", "Page C" } }),
            rows_are({ "Page C" }),
            { { "shown", "velmora-browser-tab-favicon" }, { "expect", true } },
            // Ctrl+T opens a new tab beside it, Ctrl+W closes it again.
            { { "accelerator", "<Control>t" } },
            shell_browser_test::tab_is({ { "count", 2 } }),
            { { "accelerator", "<Control>w" } },
            shell_browser_test::tab_is({ { "count", 1 }, { "title", "Page C" } }),
            // Pinned, the page is a tile among the sidebar's pins; the tile brings its tab back
            // from another one, and the tile's menu unpins it.
            { { "click", "velmora-browser-pin" } },
            { { "mapped", "velmora-sidebar-pin-bookmark:*" }, { "expect", true } },
            // The rail keeps the tile, in its column of pins.
            { { "click", "velmora-sidebar-collapse" } },
            { { "mapped", "velmora-sidebar-rail-expand" }, { "expect", true } },
            { { "mapped", "velmora-sidebar-pin-bookmark:*" }, { "expect", true } },
            // The rail shows the tab's row as its icon alone.
            rows_are({}),
            { { "click", "velmora-sidebar-rail-expand" } },
            rows_are({ "Page C" }),
            { { "mapped", "velmora-bookmark-open-dot:*" }, { "expect", false } },
            { { "accelerator", "<Control>t" } },
            shell_browser_test::tab_is({ { "count", 2 } }),
            // Open behind another tab, the bookmark's tile carries a dot.
            { { "mapped", "velmora-bookmark-open-dot:*" }, { "expect", true } },
            // Its menu closes that tab; the tile then opens the page in a new one.
            { { "press", "velmora-sidebar-pin-bookmark:*" }, { "button", "secondary" } },
            { { "menu item", "Close" } },
            shell_browser_test::tab_is({ { "count", 1 } }),
            { { "mapped", "velmora-bookmark-open-dot:*" }, { "expect", false } },
            { { "click", "velmora-sidebar-pin-bookmark:*" } },
            shell_browser_test::tab_is({ { "count", 2 }, { "title", "Page C" } }),
            { { "mapped", "velmora-bookmark-open-dot:*" }, { "expect", false } },
            { { "press", "velmora-sidebar-pin-bookmark:*" }, { "button", "secondary" } },
            { { "menu item", "Unpin" } },
            { { "mapped", "velmora-sidebar-pin-bookmark:*" }, { "expect", false } },
            // The page menu names the page it acts on and pins it again.
            { { "click", "velmora-browser-menu" } },
            { { "mapped", "velmora-browser-page-menu-header" }, { "expect", true } },
            { { "menu item", "Pin to Sidebar" } },
            { { "mapped", "velmora-sidebar-pin-bookmark:*" }, { "expect", true } },
            // The tile's menu copies the link with a notice, and closes the tabs other than the
            // bookmark's or those below it.
            { { "press", "velmora-sidebar-pin-bookmark:*" }, { "button", "secondary" } },
            { { "menu item", "Copy Link" } },
            { { "toast", "Link copied" } },
            { { "press", "velmora-sidebar-pin-bookmark:*" }, { "button", "secondary" } },
            { { "menu item", "Close Other Tabs" } },
            shell_browser_test::tab_is({ { "count", 1 }, { "title", "Page C" } }),
            { { "accelerator", "<Control>t" } },
            shell_browser_test::tab_is({ { "count", 2 } }),
            { { "press", "velmora-sidebar-pin-bookmark:*" }, { "button", "secondary" } },
            { { "menu item", "Close Tabs Below" } },
            shell_browser_test::tab_is({ { "count", 1 }, { "title", "Page C" } }),
            // The toolbar's bookmarks button opens the bookmarks page in a tab of its own.
            { { "click", "velmora-browser-bookmarks" } },
            shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://bookmarks" } }),
            // An embedding host with page actions of its own takes the browser's away, and can
            // give them back.
            { { "browserPageActionsVisible", false } },
            { { "mapped", "velmora-browser-bookmarks" }, { "expect", false } },
            { { "mapped", "velmora-browser-menu" }, { "expect", false } },
            { { "mapped", "velmora-browser-address" }, { "expect", true } },
            { { "browserPageActionsVisible", true } },
            { { "mapped", "velmora-browser-bookmarks" }, { "expect", true } },
            { { "mapped", "velmora-browser-menu" }, { "expect", true } },
        }));
}

TEST(ShellBrowser, APagesNewWindowIsANewTabOnAGestureAndNeverAnotherTabsNavigation)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-browser-new-window");
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "eval", fmt::format("(window.open('{}'), true)", site.url("/late")) }, { "expect", true } },
            shell_browser_test::tab_is({ { "title", "Late" }, { "count", 1 } }),
            // The history page comes to the front; the page behind it tries its window.
            { { "tab open", "velmora://history" }, { "unowned", true } },
            shell_browser_test::tab_is({ { "url", "velmora://history" }, { "count", 2 } }),
            { { "tab titled", "Late tried refused" } },
            shell_browser_test::tab_is({ { "url", "velmora://history" }, { "title", "History" }, { "count", 2 } }),
            // A person's click on a link for a new window opens a tab of its own.
            { { "tab open", site.url("/blank") } },
            shell_browser_test::tab_is({ { "title", "Blank" }, { "count", 3 } }),
            { { "pointer", "click" }, { "on", "velmora-browser-web" } },
            shell_browser_test::tab_is({ { "title", "Page B" }, { "url", site.url("/b") }, { "count", 4 } }),
            { { "tab titled", "Blank" } },
            // One click that asks for twenty windows opens one tab.
            { { "tab open", site.url("/many") } },
            shell_browser_test::tab_is({ { "title", "Many" }, { "count", 5 } }),
            { { "pointer", "click" }, { "on", "velmora-browser-web" } },
            shell_browser_test::tab_is({ { "title", "Page C" }, { "count", 6 } }),
            // The page answers a script once its click handler has run, and with it all twenty
            // of its asks: whatever they opened is there by then.
            { { "tab titled", "Many" } },
            { { "tab eval", "true" }, { "expect", true } },
            shell_browser_test::tab_is({ { "count", 6 } }),
        }));
}

// A page's new window on a file ran that file (a page it had just downloaded) with the file
// system's origin and the page bridge's handler in sight; one on a script opened a tab that
// answered no call. Only web addresses open.
TEST(ShellBrowser, APagesNewWindowOpensWebAddressesOnly)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-browser-new-window-schemes");
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "tab open", site.url("/open-file") } },
            shell_browser_test::tab_is({ { "title", "Open file" }, { "count", 1 } }),
            { { "press", "velmora-browser-web" } },
            { { "wait", 1.5 } },
            shell_browser_test::tab_is({ { "title", "Open file" }, { "count", 1 } }),
            { { "tab open", site.url("/blank-script") } },
            shell_browser_test::tab_is({ { "title", "Blank script" }, { "count", 2 } }),
            { { "press", "velmora-browser-web" } },
            { { "wait", 1.5 } },
            shell_browser_test::tab_is({ { "title", "Blank script" }, { "count", 2 } }),
            // A window on the site still opens, as a tab of its own.
            { { "tab open", site.url("/open-site") } },
            shell_browser_test::tab_is({ { "title", "Open site" }, { "count", 3 } }),
            { { "press", "velmora-browser-web" } },
            shell_browser_test::tab_is({ { "title", "Page B" }, { "url", site.url("/b") }, { "count", 4 } }),
        }));
}

TEST(ShellBrowser, ALinkOpensInANewTabFromTheContextMenuAndAnIdleTabComesBackWhenChosen)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-browser-menu");
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "eval", fmt::format("(window.open('{}'), true)", site.url("/a")) }, { "expect", true } },
            shell_browser_test::tab_is({ { "title", "Page A" }, { "count", 1 } }),
            // A right click on the link, and the menu's entry.
            { { "press", "velmora-browser-web" }, { "button", "secondary" } },
            { { "menu item", "Open Link in New Tab" } },
            shell_browser_test::tab_is({ { "title", "Page B" }, { "count", 2 } }),
            rows_are({ "Page A", "Page B" }),
            // The first tab, idle in the background, loses its page to memory pressure.
            { { "browserDiscard", 0 } },
            { { "browserDiscarded", 1 } },
            rows_are({ "Page A", "Page B" }),
            // Chosen in the sidebar, its page is made again and loads.
            { { "click row", "velmora-sidebar-browser-tabs" }, { "label", "Page A" } },
            { { "browserDiscarded", 0 } },
            shell_browser_test::tab_is({ { "title", "Page A" }, { "url", site.url("/a") } }),
            { { "tab eval", "document.getElementById('next').textContent" }, { "expect", "next" } },
            // Only the selected row offers its close button; the pointer over a row brings its
            // more button, whose menu the core makes for the tab.
            { { "mapped", "velmora-browser-tab-close-*" }, { "expect", true } },
            { { "mapped", "velmora-browser-tab-more-*" }, { "expect", false } },
            { { "hover", "velmora-browser-tab-row" } },
            { { "mapped", "velmora-browser-tab-more-*" }, { "expect", true } },
            { { "click", "velmora-browser-tab-more-*" } },
            { { "menu item", "Copy Link" } },
            { { "labels", "velmora-browser-toast" }, { "expect", nlohmann::json::array({ "Link copied" }) } },
            // The menu pins the tab's page among the sidebar's pins, and then offers to unpin it.
            { { "click", "velmora-browser-tab-more-*" } },
            { { "menu item", "Pin to Sidebar" } },
            { { "mapped", "velmora-sidebar-pin-bookmark:*" }, { "expect", true } },
            { { "click", "velmora-browser-tab-more-*" } },
            { { "menu item", "Unpin" } },
            { { "mapped", "velmora-sidebar-pin-bookmark:*" }, { "expect", false } },
            { { "click", "velmora-browser-tab-more-*" } },
            { { "menu item", "Close Others" } },
            shell_browser_test::tab_is({ { "count", 1 }, { "title", "Page A" } }),
            rows_are({ "Page A" }),
            // An embedding host that shows the browser as a root of the sidebar gives its tabs
            // a header.
            { { "mapped", "velmora-sidebar-browser-header" }, { "expect", false } },
            { { "browserRootVisible", true } },
            { { "labels", "velmora-sidebar-browser-header" }, { "expect", nlohmann::json::array({ "BROWSER" }) } },
            { { "browserRootVisible", false } },
            { { "mapped", "velmora-sidebar-browser-header" }, { "expect", false } },
            // The section's new-tab button opens a tab below it, which is then the selected one.
            { { "click", "velmora-sidebar-add-tab" } },
            shell_browser_test::tab_is({ { "count", 2 } }),
            { { "mapped", "velmora-browser-tab-close-*" }, { "expect", false } },
        }));
}

TEST(ShellBrowser, AWebAsideDocksItsOwnTabBesideTheMiniAppShowsItsCompactBarWhenNarrowAndClosesWithItsButton)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-browser-aside");
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            // The mini-app opens a web page as an aside at the window's right edge.
            { { "surface",
                { { "id", "web-aside" }, { "url", site.url("/a") }, { "kind", "overlay" }, { "role", "aside" }, { "position", 3 } } } },
            { { "webView", "velmora-docked-browser:web-aside" }, { "expect", true } },
            { { "labels", "velmora-docked-browser-toolbar" }, { "expect", nlohmann::json::array({ "Page A" }) } },
            // The mini-app's page stays in the main area beside it.
            page_is("first"),
            // The aside's tab menu names its page and pins it among the sidebar's pins.
            { { "click", "velmora-docked-menu" } },
            { { "mapped", "velmora-docked-tab-menu-header" }, { "expect", true } },
            { { "menu item", "Pin to Sidebar" } },
            { { "mapped", "velmora-sidebar-pin-bookmark:*" }, { "expect", true } },
            // A compact window keeps the aside's toolbar until the embedding host lets the size
            // class give the browser its compact bar; then the bar stands in for the toolbar,
            // and its tab sheet lists its one page.
            { { "moveWindow", { 40, 30, 540, 600 } } },
            { { "sizeClass", "compact" } },
            { { "mapped", "velmora-docked-compact-bar" }, { "expect", false } },
            { { "mapped", "velmora-docked-browser-toolbar" }, { "expect", true } },
            { { "deviceCompactProjection", true } },
            { { "mapped", "velmora-docked-compact-bar" }, { "expect", true } },
            { { "mapped", "velmora-docked-browser-toolbar" }, { "expect", false } },
            { { "mapped", "velmora-compact-address-pill" }, { "expect", false } },
            { { "click", "velmora-compact-tabs" } },
            { { "labels", "velmora-compact-tab-switcher" }, { "expect", nlohmann::json::array({ "Tabs", "Page A" }) } },
            { { "click", "velmora-compact-tabs" } },
            { { "mapped", "velmora-compact-tab-switcher" }, { "expect", false } },
            { { "moveWindow", { 40, 30, 1000, 700 } } },
            { { "sizeClass", "expanded" } },
            { { "mapped", "velmora-docked-browser-toolbar" }, { "expect", true } },
            { { "mapped", "velmora-docked-compact-bar" }, { "expect", false } },
            { { "click", "velmora-docked-close" } },
            { { "shown", "velmora-docked-browser:web-aside" }, { "expect", false } },
            page_is("first"),
        }));
}

// A web aside the user collapsed leaves a handle at the window's edge that names its page, as its
// tab did, and brings it back when pressed.
TEST(ShellBrowser, ACollapsedWebAsidesHandleNamesItsPage)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-browser-collapsed");
    auto const pointer = [](std::string const& action, std::string const& on) {
        return nlohmann::json { { "pointer", action }, { "on", on } };
    };
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "surface",
                { { "id", "web-aside" }, { "url", site.url("/a") }, { "kind", "overlay" }, { "role", "aside" }, { "position", 3 } } } },
            { { "webView", "velmora-docked-browser:web-aside" }, { "expect", true } },
            { { "labels", "velmora-docked-browser-toolbar" }, { "expect", nlohmann::json::array({ "Page A" }) } },
            pointer("click", "velmora-panel-collapse-*"),
            { { "shown", "velmora-docked-browser:web-aside" }, { "expect", false } },
            { { "mapped", "velmora-collapsed-handle-panel" }, { "expect", true } },
            pointer("hover", "velmora-collapsed-handle-panel"),
            { { "shown", "GtkTooltipWindow" }, { "expect", true } },
            { { "labels", "GtkTooltipWindow" }, { "expect", nlohmann::json::array({ "Show Page A" }) } },
            pointer("click", "velmora-collapsed-handle-panel"),
            { { "shown", "velmora-docked-browser:web-aside" }, { "expect", true } },
            { { "mapped", "velmora-collapsed-handle-panel" }, { "expect", false } },
        }));
}

// How many of the picture's pixels are the favicon's pink.
int pink_pixels(std::filesystem::path const& file)
{
    auto const picture = velmora::testing::Screenshot::load(file);
    if (!picture)
        return -1;
    auto const near = [](int a, int b) { return std::abs(a - b) <= 12; };
    int count = 0;
    for (auto const& [colour, pixels] : picture->colours(picture->whole()))
        if (near(colour.r, PINK.r) && near(colour.g, PINK.g) && near(colour.b, PINK.b))
            count += pixels;
    return count;
}

// A web aside's tab in its slot's strip names the page and shows the page's own icon, which its
// toolbar shows too; the strip's maximise gives the aside the main area and takes it back.
TEST(ShellBrowser, AWebAsidesTabShowsItsPagesTitleAndFaviconAndItsStripMaximisesIt)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-browser-aside-favicon");
    auto const tab_shot = home.path() / "tab.png";
    auto const toolbar_shot = home.path() / "toolbar.png";
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "surface",
                { { "id", "web-aside" }, { "url", site.url("/pink") }, { "kind", "overlay" }, { "role", "aside" },
                    { "position", 3 } } } },
            { { "webView", "velmora-docked-browser:web-aside" }, { "expect", true } },
            { { "labels", "velmora-slot-tab-web-aside" }, { "expect", nlohmann::json::array({ "Pink" }) } },
            { { "shown", "velmora-slot-tab-icon-web-aside" }, { "expect", true } },
            { { "screenshot", "velmora-slot-tab-web-aside" }, { "crop", true }, { "file", tab_shot.string() } },
            { { "screenshot", "velmora-docked-browser-favicon" }, { "crop", true }, { "file", toolbar_shot.string() } },
            { { "pointer", "click" }, { "on", "velmora-panel-maximize-web-aside" } },
            { { "fullscreen", "web-aside" }, { "expect", true } },
            { { "pointer", "click" }, { "on", "velmora-panel-maximize-web-aside" } },
            { { "fullscreen", "web-aside" }, { "expect", false } },
        }));
    // Drawn at 14 points: most of its 196 pixels keep the pink.
    EXPECT_GT(pink_pixels(tab_shot), 100);
    EXPECT_GT(pink_pixels(toolbar_shot), 100);
}

// A tab that moved into a docked aside says over the aside why a download of its menu failed.
TEST(ShellBrowser, ADockedTabsMenuDownloadThatFailsSaysWhyOverTheAside)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-browser-docked-download");
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "eval", fmt::format("(window.open('{}'), true)", site.url("/broken")) }, { "expect", true } },
            shell_browser_test::tab_is({ { "title", "Broken" }, { "count", 1 } }),
            { { "press", "velmora-browser-tab-row" }, { "button", "secondary" } },
            { { "menu item", "Open in Side Panel" } },
            { { "labels", "velmora-docked-browser-toolbar" }, { "expect", nlohmann::json::array({ "Broken" }) } },
            { { "pointer", "right click" }, { "on", "velmora-docked-browser:*" }, { "at", { 0.5, 0.5 } } },
            { { "menu item", "Download Linked File" } },
            { { "labels", "velmora-docked-browser-toast" },
                { "expect", nlohmann::json::array({ "Download failed: http status 404" }) } },
        }));
}

TEST(ShellBrowser, ATabMovesIntoADockedAsideAndBackAndANarrowWindowDrivesItFromTheCompactBar)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-browser-move");
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "eval", fmt::format("(window.open('{}'), true)", site.url("/a")) }, { "expect", true } },
            shell_browser_test::tab_is({ { "title", "Page A" }, { "count", 1 } }),
            // The row's menu moves the tab into a docked aside; the main area shows the mini-app again.
            { { "press", "velmora-browser-tab-row" }, { "button", "secondary" } },
            { { "menu item", "Open in Side Panel" } },
            { { "labels", "velmora-docked-browser-toolbar" }, { "expect", nlohmann::json::array({ "Page A" }) } },
            { { "shown", "velmora-browser-tab-row" }, { "expect", false } },
            { { "shown", "velmora-browser-view" }, { "expect", false } },
            page_is("first"),
            // And back: the aside hands its tab to the main browser, which shows it in its row.
            { { "click", "velmora-docked-open-in-main" } },
            { { "shown", "velmora-docked-browser-toolbar" }, { "expect", false } },
            rows_are({ "Page A" }),
            shell_browser_test::tab_is({ { "title", "Page A" }, { "count", 1 } }),
            { { "webView", "velmora-browser-web" }, { "expect", true } },
            // Narrowed to the compact size class, with the embedding host's leave, the window's
            // browser trades its toolbar for the compact bar at the bottom.
            { { "mapped", "velmora-compact-browser-bar" }, { "expect", false } },
            { { "deviceCompactProjection", true } },
            { { "moveWindow", { 40, 30, 540, 600 } } },
            { { "sizeClass", "compact" } },
            { { "mapped", "velmora-compact-browser-bar" }, { "expect", true } },
            { { "mapped", "velmora-browser-toolbar" }, { "expect", false } },
            { { "labels", "velmora-compact-tabs-badge" }, { "expect", nlohmann::json::array({ "1" }) } },
            // An address typed into the pill loads in the shown tab.
            { { "typeInto", "velmora-compact-address" }, { "text", site.url("/b") } },
            shell_browser_test::tab_is({ { "title", "Page B" }, { "url", site.url("/b") }, { "count", 1 } }),
            // A new tab, then the tab sheet brings the first one back.
            { { "click", "velmora-compact-new-tab" } },
            shell_browser_test::tab_is({ { "count", 2 } }),
            { { "labels", "velmora-compact-tabs-badge" }, { "expect", nlohmann::json::array({ "2" }) } },
            { { "click", "velmora-compact-tabs" } },
            { { "mapped", "velmora-compact-tab-switcher" }, { "expect", true } },
            { { "click row", "velmora-compact-tab-switcher" }, { "label", "Page B" } },
            { { "mapped", "velmora-compact-tab-switcher" }, { "expect", false } },
            shell_browser_test::tab_is({ { "title", "Page B" }, { "count", 2 } }),
            { { "webView", "velmora-browser-web" }, { "expect", true } },
            // The first row's close button closes only that tab, and the sheet; the new tab
            // left is shown.
            { { "click", "velmora-compact-tabs" } },
            { { "mapped", "velmora-compact-tab-switcher" }, { "expect", true } },
            { { "click", "velmora-compact-tab-close" } },
            { { "mapped", "velmora-compact-tab-switcher" }, { "expect", false } },
            shell_browser_test::tab_is({ { "count", 1 } }),
            { { "labels", "velmora-compact-tabs-badge" }, { "expect", nlohmann::json::array({ "1" }) } },
            // Wide again, the toolbar is back.
            { { "moveWindow", { 40, 30, 1000, 700 } } },
            { { "sizeClass", "expanded" } },
            { { "mapped", "velmora-browser-toolbar" }, { "expect", true } },
            { { "mapped", "velmora-compact-browser-bar" }, { "expect", false } },
        }));
}


namespace shell_browser_test {

// The script that answers what the page's site keeps (its local storage's mark and its
// cookies), after writing its own mark first when one is given.
std::string kept(std::string const& mark = "")
{
    auto const write = mark.empty()
        ? std::string()
        : fmt::format("localStorage.setItem('mark', '{0}'); document.cookie = 'mark={0}; max-age=600'; ", mark);
    return "(() => { " + write + "return String(localStorage.getItem('mark')) + ' [' + document.cookie + ']'; })()";
}

nlohmann::json in_aside(std::string const& id, std::string script, nlohmann::json expected)
{
    return { { "eval", std::move(script) }, { "in", "velmora-docked-browser:" + id }, { "expect", std::move(expected) } };
}

// The mini-app opens a private web aside on the page (a tab whose web data is kept nowhere)
// and waits for the page to show in it.
void open_private_aside(nlohmann::json& steps, std::string const& id, std::string const& url)
{
    steps.push_back({ { "surface",
        { { "id", id }, { "url", url }, { "kind", "overlay" }, { "role", "aside" }, { "position", 3 }, { "private", true } } } });
    steps.push_back(in_aside(id, "document.readyState === 'complete' && document.title", "Page A"));
}

// Its close button closes it.
void close_private_aside(nlohmann::json& steps, std::string const& id)
{
    steps.push_back({ { "click", "velmora-docked-close" } });
    steps.push_back({ { "shown", "velmora-docked-browser:" + id }, { "expect", false } });
}

}

// What a private tab takes (threads, descriptors, its web and network processes) goes with it:
// sixteen more private asides opened, used (local storage and a cookie) and closed leave the
// counts where the first four left them. A private tab's view has a store of its own on the
// browser's shared web context, as mini-app pages had when each kept a thread and a few
// descriptors after it had gone; the margins are for the pools that grow and shrink on their
// own.
TEST(ShellBrowser, OpeningAndClosingPrivateTabsGivesBackTheirThreadsDescriptorsAndProcesses)
{
    Site site;
    ASSERT_TRUE(site.ok());
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-private-tab-cycles");
    auto const measured = home.path() / "measured";
    auto steps = nlohmann::json::array({ page_is("first") });
    int cycle = 0;
    auto const cycles = [&](int count) {
        for (int end = cycle + count; cycle < end; ++cycle) {
            auto const id = "private-" + std::to_string(cycle);
            open_private_aside(steps, id, site.url("/a"));
            steps.push_back(in_aside(id, kept("private"), "private [mark=private]"));
            close_private_aside(steps, id);
        }
    };
    cycles(4);
    auto const warmed = "UI step " + std::to_string(steps.size() - 1) + " done";
    steps.push_back({ { "fileExists", measured.string() } });
    cycles(16);
    auto const file = home.path() / "steps.json";
    std::ofstream(file) << steps.dump();
    auto brevon = Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { "VELMORA_NYAPP_PATH=" BREVON_BROWSER_FIXTURE, "BREVON_UI_STEPS=" + file.string(),
                "VELMORA_BUNDLE_DIR=" + shell_bundle(home.path()).string() }));
    expect_measured_steps_give_back_what_they_took(brevon, warmed, measured);
}

// A private tab's web data is its own: it sees neither the local storage nor the cookies a
// normal tab of the same site keeps, the normal tab never sees what it stored, and the next
// private tab starts as empty as the first.
TEST(ShellBrowser, APrivateTabKeepsItsStorageAndCookiesFromEveryOtherTab)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-private-tab-storage");
    auto steps = nlohmann::json::array({
        page_is("first"),
        { { "eval", fmt::format("(window.open('{}'), true)", site.url("/a")) }, { "expect", true } },
        shell_browser_test::tab_is({ { "title", "Page A" } }),
        { { "tab eval", kept("normal") }, { "expect", "normal [mark=normal]" } },
    });
    open_private_aside(steps, "private-1", site.url("/a"));
    steps.push_back(in_aside("private-1", kept(), "null []"));
    steps.push_back(in_aside("private-1", kept("private"), "private [mark=private]"));
    // The normal tab, loaded again, still has only its own.
    steps.push_back({ { "tab navigate", site.url("/a") } });
    steps.push_back({ { "tab eval", "document.readyState === 'complete' && " + kept() }, { "expect", "normal [mark=normal]" } });
    close_private_aside(steps, "private-1");
    open_private_aside(steps, "private-2", site.url("/a"));
    steps.push_back(in_aside("private-2", kept(), "null []"));
    close_private_aside(steps, "private-2");
    run_shell_steps(home.path(), steps);
}

// With one mini-app and no tab bar the sidebar has nothing to show and goes away by itself; a
// pinned bookmark is something to show, and keeps it once the bookmark's tab is closed. The
// bookmark removed from its tile's menu takes its pin and its tile, and the sidebar goes with
// them: the bookmark change and the new pins bring the sidebar's auto-hide up to date.
TEST(ShellBrowser, TheSidebarGoesWithTheLastPinnedBookmark)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-last-bookmark");
    auto const sidebar_shown = [](bool shown) { return nlohmann::json { { "mapped", "velmora-sidebar-slot" }, { "expect", shown } }; };
    auto const tile_menu = [](char const* item) {
        return nlohmann::json::array({
            { { "press", "velmora-sidebar-pin-bookmark:*" }, { "button", "secondary" } },
            { { "menu item", item } },
        });
    };
    nlohmann::json steps = nlohmann::json::array({
        page_is("first"),
        sidebar_shown(false),
        { { "eval", fmt::format("(window.open('{}'), true)", site.url("/c")) }, { "expect", true } },
        shell_browser_test::tab_is({ { "title", "Page C" }, { "count", 1 } }),
        sidebar_shown(true),
        { { "click", "velmora-browser-pin" } },
        { { "mapped", "velmora-sidebar-pin-bookmark:*" }, { "expect", true } },
    });
    // Its tab closed, the pinned bookmark keeps the sidebar.
    for (auto const& step : tile_menu("Close"))
        steps.push_back(step);
    for (auto const& step : nlohmann::json::array({
             rows_are({}),
             page_is("first"),
             sidebar_shown(true),
             { { "mapped", "velmora-sidebar-pin-bookmark:*" }, { "expect", true } },
         }))
        steps.push_back(step);
    for (auto const& step : tile_menu("Remove Bookmark"))
        steps.push_back(step);
    for (auto const& step : nlohmann::json::array({
             { { "pins", nlohmann::json::array() } },
             { { "mapped", "velmora-sidebar-pin-bookmark:*" }, { "expect", false } },
             sidebar_shown(false),
         }))
        steps.push_back(step);
    run_shell_steps(home.path(), steps);
}

// The start page as a person meets it: its links open the browser's own pages in its tab, and
// Back goes back to it; the menu's History does the same on a start page, and opens a tab of its
// own over a web page.
TEST(ShellBrowser, TheStartPageIsLeftByItsLinksAndTheMenuAndBackReturnsToIt)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-start-page");
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "eval", fmt::format("(window.open('{}'), true)", site.url("/b")) }, { "expect", true } },
            shell_browser_test::tab_is({ { "title", "Page B" }, { "count", 1 } }),
            { { "accelerator", "<Control>t" } },
            shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://newtab" } }),
            { { "tab eval", "document.body.dataset.bridge || ''" }, { "expect", "ready" } },
            // It shows addresses as the browser's other pages do, with their one script.
            { { "tab eval", "addressForPerson('http://bank.example:secure@evil.example/b')" }, { "expect", "http://evil.example/b" } },
            { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.9, 0.9 } } },
            { { "tab eval", "(document.getElementById('to-bookmarks').click(), true)" }, { "expect", true } },
            shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://bookmarks" } }),
            { { "sensitive", "velmora-browser-back" }, { "expect", true } },
            { { "pointer", "click" }, { "on", "velmora-browser-back" } },
            shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://newtab" } }),
            { { "sensitive", "velmora-browser-back" }, { "expect", false } },
            // Leaving it for a web page, Back comes back to it as well.
            { { "tab eval", "document.body.dataset.bridge || ''" }, { "expect", "ready" } },
            { { "typeInto", "velmora-browser-address" }, { "text", site.url("/a") } },
            shell_browser_test::tab_is({ { "count", 2 }, { "title", "Page A" } }),
            { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.95 } } },
            { { "sensitive", "velmora-browser-back" }, { "expect", true } },
            { { "pointer", "click" }, { "on", "velmora-browser-back" } },
            shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://newtab" } }),
            // The menu's History takes the start page's place too, and Back comes back again.
            { { "tab eval", "document.body.dataset.bridge || ''" }, { "expect", "ready" } },
            { { "pointer", "click" }, { "on", "velmora-browser-menu" } },
            { { "pointer", "click" }, { "label", "History" } },
            shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://history" } }),
            { { "pointer", "click" }, { "on", "velmora-browser-back" } },
            shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://newtab" } }),
            // Over a web page it opens a tab of its own.
            { { "typeInto", "velmora-browser-address" }, { "text", site.url("/b") } },
            shell_browser_test::tab_is({ { "count", 2 }, { "title", "Page B" } }),
            { { "pointer", "click" }, { "on", "velmora-browser-menu" } },
            { { "pointer", "click" }, { "label", "History" } },
            shell_browser_test::tab_is({ { "count", 3 }, { "url", "velmora://history" } }),
        }));
}

// A new tab by Ctrl+T, pressed on the real keyboard while a page has the keys, puts the keys in
// the address field: what the person types next is the address, and Return opens it.
TEST(ShellBrowser, ANewTabByCtrlTPutsTheKeysInTheAddressField)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-new-tab-keys");
    nlohmann::json steps = nlohmann::json::array({
        page_is("first"),
        { { "eval", fmt::format("(window.open('{}'), true)", site.url("/b")) }, { "expect", true } },
        shell_browser_test::tab_is({ { "title", "Page B" }, { "count", 1 } }),
        { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.9 } } },
        { { "focus", "velmora-browser-web" }, { "active", true } },
        { { "realKey", "<Control>t" } },
        shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://newtab" } }),
        { { "focus", "velmora-browser-address" }, { "active", true } },
    });
    // The site's address, typed key by key.
    for (auto const& key : typed(site.url("/a")))
        steps.push_back(key);
    steps.push_back({ { "entry", "velmora-browser-address" }, { "expect", site.url("/a") } });
    steps.push_back({ { "realKey", "Return" } });
    steps.push_back(shell_browser_test::tab_is({ { "count", 2 }, { "title", "Page A" } }));
    run_shell_steps(home.path(), steps);
}

// A saved file opened from the Downloads page with the real pointer shows in its preview
// window, which Escape closes, and so does Ctrl+W, leaving the Downloads tab open: no key closed
// it, only the window's frame.
TEST(ShellBrowser, ADownloadsPreviewClosesByEscapeAndByControlW)
{
    auto const manager = managed_display();
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-download-preview-keys");
    auto const open_it = nlohmann::json::array({
        { { "tab eval", "(Object.assign(document.querySelector('button[aria-label=\"Open site-notes.txt\"]').style, "
                        "{ position: 'fixed', inset: '0', zIndex: '9999' }), true)" },
            { "expect", true } },
        { { "pointer", "click" }, { "on", "velmora-browser-web" } },
        { { "count", "velmora-document-preview" }, { "expect", 1 } },
        { { "focus", "velmora-document-preview" }, { "active", true } },
    });
    nlohmann::json steps = nlohmann::json::array({
        page_is("first"),
        { { "eval", fmt::format("(window.open('{}'), true)", site.url("/b")) }, { "expect", true } },
        shell_browser_test::tab_is({ { "title", "Page B" }, { "count", 1 } }),
        { { "typeInto", "velmora-browser-address" }, { "text", site.url("/notes.txt") } },
        { { "downloads", { "site-notes.txt", "\"completed\"" } } },
        { { "pointer", "click" }, { "on", "velmora-browser-downloads" } },
        shell_browser_test::tab_is({ { "url", "velmora://downloads" } }),
        { { "tab eval", "!!document.querySelector('button[aria-label=\"Open site-notes.txt\"]')" }, { "expect", true } },
    });
    for (std::string const key : { "Escape", "<Control>w" }) {
        for (auto const& step : open_it)
            steps.push_back(step);
        steps.push_back({ { "realKey", key } });
        steps.push_back({ { "count", "velmora-document-preview" }, { "expect", 0 } });
        steps.push_back(shell_browser_test::tab_is({ { "url", "velmora://downloads" } }));
    }
    run_shell_steps(home.path(), steps);
}

// The Downloads page typed into a tab over a web page, then sent to a download by an address typed
// into it with the real keyboard: the page stays, and Back clicked with the real pointer goes to
// the web page it was opened over. Back showed the Downloads page again, with no way back left.
TEST(ShellBrowser, ADownloadsTabSentToADownloadKeepsItsWayBack)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-downloads-back");
    // Ctrl+L, the address key by key, Return.
    auto const address = [](std::string const& text) {
        auto steps = nlohmann::json::array({ { { "realKey", "<Control>l" } }, { { "focus", "velmora-browser-address" }, { "active", true } } });
        for (auto const& key : typed(text))
            steps.push_back(key);
        steps.push_back({ { "entry", "velmora-browser-address" }, { "expect", text } });
        steps.push_back({ { "realKey", "Return" } });
        return steps;
    };
    auto const downloads = shell_browser_test::tab_is({ { "url", "velmora://downloads" } });
    nlohmann::json steps = nlohmann::json::array({
        page_is("first"),
        { { "eval", fmt::format("(window.open('{}'), true)", site.url("/b")) }, { "expect", true } },
        shell_browser_test::tab_is({ { "title", "Page B" }, { "count", 1 } }),
        { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.9 } } },
    });
    for (auto const& step : address("velmora://downloads"))
        steps.push_back(step);
    steps.push_back(downloads);
    steps.push_back({ { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.97, 0.97 } } });
    steps.push_back({ { "sensitive", "velmora-browser-back" }, { "expect", true } });
    for (auto const& step : address(site.url("/notes.txt")))
        steps.push_back(step);
    steps.push_back({ { "downloads", { "site-notes.txt", "\"completed\"" } } });
    steps.push_back(downloads);
    steps.push_back({ { "tab eval", "!!document.querySelector('button[aria-label=\"Open site-notes.txt\"]')" }, { "expect", true } });
    for (auto const& step : nlohmann::json::array({
             { { "sensitive", "velmora-browser-back" }, { "expect", true } },
             { { "pointer", "click" }, { "on", "velmora-browser-back" } },
             shell_browser_test::tab_is({ { "title", "Page B" }, { "url", site.url("/b") }, { "count", 1 } }),
             // And Forward comes back to the Downloads page, which lists the file.
             { { "sensitive", "velmora-browser-forward" }, { "expect", true } },
             { { "pointer", "click" }, { "on", "velmora-browser-forward" } },
             downloads,
             { { "tab eval", "!!document.querySelector('button[aria-label=\"Open site-notes.txt\"]')" }, { "expect", true } },
         }))
        steps.push_back(step);
    run_shell_steps(home.path(), steps);
}

// An address the engine refuses to load, typed into a new tab with the real keyboard: the tab's
// row in the sidebar names the page that says why, as the tab does, where it went on saying
// "New Tab" until some other tab opened.
TEST(ShellBrowser, ANewTabSentToARefusedPortIsNamedInTheSidebarByItsPage)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-refused-port-title");
    nlohmann::json steps = nlohmann::json::array({
        page_is("first"),
        { { "eval", fmt::format("(window.open('{}'), true)", site.url("/b")) }, { "expect", true } },
        shell_browser_test::tab_is({ { "title", "Page B" }, { "count", 1 } }),
        { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.9 } } },
        { { "focus", "velmora-browser-web" }, { "active", true } },
        { { "realKey", "<Control>t" } },
        shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://newtab" } }),
        rows_are({ "Page B", "New Tab" }),
        { { "focus", "velmora-browser-address" }, { "active", true } },
    });
    // Port 1, which the engine refuses to pages, typed key by key.
    std::string const refused = "http://127.0.0.1:1/";
    for (auto const& key : typed(refused))
        steps.push_back(key);
    steps.push_back({ { "entry", "velmora-browser-address" }, { "expect", refused } });
    steps.push_back({ { "realKey", "Return" } });
    steps.push_back(shell_browser_test::tab_is({ { "count", 2 }, { "title", "Couldn't load this page" } }));
    steps.push_back(rows_are({ "Page B", "Couldn't load this page" }));
    run_shell_steps(home.path(), steps);
}

// The browser opened from Home, by the pointer or by the keys, puts the keys in its address
// field: Home's button the keyboard was on went out of sight with Home, and what was typed then
// went nowhere.
TEST(ShellBrowser, TheBrowserOpenedFromHomeByThePointerOrTheKeysPutsTheKeysInTheAddressField)
{
    auto const button = "document.getElementById('open-browser')";
    struct Case {
        char const* name;
        nlohmann::json open;
    };
    std::vector<Case> const cases {
        { "pointer",
            nlohmann::json::array({
                // The button over the whole page, so that the pointer finds it.
                { { "eval", fmt::format("(Object.assign({}.style, {{ position: 'fixed', left: '0', top: '0', width: '100vw', "
                                        "height: '100vh', zIndex: '100000' }}), true)",
                                button) },
                    { "expect", true } },
                { { "pointer", "click" }, { "on", "velmora-content-card" } },
            }) },
        { "keys",
            nlohmann::json::array({
                { { "eval", "(window.clickTaken = false, document.addEventListener('click', () => window.clickTaken = true, "
                            "{ capture: true, once: true }), true)" },
                    { "expect", true } },
                { { "pointer", "click" }, { "on", "velmora-content-card" }, { "at", { 0.97, 0.97 } } },
                // The page takes the click when it gets to it, and its press moves the focus off
                // whatever had it: the button is given the focus after that.
                { { "eval", "window.clickTaken" }, { "expect", true } },
                { { "focus", "velmora-content-card" }, { "active", true } },
                { { "eval", fmt::format("({}.focus(), document.activeElement.id)", button) }, { "expect", "open-browser" } },
                { { "realKey", "Return" } },
            }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-shell-home-browser-keys");
        nlohmann::json steps = nlohmann::json::array({
            { { "mapped", "velmora-content-card" }, { "expect", true } },
            { { "eval", "!document.getElementById('browser-section').hidden" }, { "expect", true } },
        });
        for (auto const& step : c.open)
            steps.push_back(step);
        for (auto const& step : nlohmann::json::array({
                 { { "mapped", "velmora-browser-address" }, { "expect", true } },
                 { { "focus", "velmora-browser-address" }, { "active", true } },
                 { { "realKey", "h" } },
                 { { "realKey", "i" } },
                 { { "entry", "velmora-browser-address" }, { "expect", "hi" } },
             }))
            steps.push_back(step);
        auto const file = home.path() / "steps.json";
        std::ofstream(file) << steps.dump();
        auto brevon = Child::spawn({ BREVON_BIN },
            brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + file.string(), "VELMORA_BUNDLE_DIR=" + shell_bundle(home.path()).string() }));
        expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
    }
}

// History opened with Ctrl+H is a tab of its own under its stable id, and a page followed
// from it with the keyboard stands after it in that tab's history: Back returns to History and
// Forward to the page again, and Back is never offered where nothing is behind. Ctrl+H again
// comes back to that one tab.
TEST(ShellBrowser, HistoryOpensInItsOwnTabAndBackFromAPageFollowedFromItReturnsToIt)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-history-back");
    auto const in_history_tab = [](nlohmann::json expected) {
        expected["count"] = 2;
        expected["id"] = "history";
        return shell_browser_test::tab_is(std::move(expected));
    };
    auto const history = in_history_tab({ { "url", "velmora://history" } });
    auto const page_a = in_history_tab({ { "title", "Page A" }, { "url", site.url("/a") } });
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "eval", fmt::format("(window.open('{}'), true)", site.url("/a")) }, { "expect", true } },
            shell_browser_test::tab_is({ { "title", "Page A" }, { "count", 1 } }),
            { { "typeInto", "velmora-browser-address" }, { "text", site.url("/b") } },
            shell_browser_test::tab_is({ { "title", "Page B" }, { "count", 1 } }),
            { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.95 } } },
            { { "realKey", "<Control>h" } },
            history,
            rows_are({ "Page B", "History" }),
            { { "tab eval", "document.querySelectorAll('a.main').length >= 2" }, { "expect", true } },
            // Its first page has nothing behind it in the tab.
            { { "tab eval", "(window.clickTaken = false, document.addEventListener('click', () => window.clickTaken = true, "
                            "{ capture: true, once: true }), true)" },
                { "expect", true } },
            { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.97, 0.97 } } },
            { { "sensitive", "velmora-browser-back" }, { "expect", false } },
            // Page A's entry followed with the keyboard, once the page has taken the click
            // before, whose press moves the focus off whatever had it.
            { { "tab eval", "window.clickTaken" }, { "expect", true } },
            { { "tab eval", fmt::format("(document.querySelector('a.main[href=\"{}\"]').focus(), document.activeElement.className)",
                                site.url("/a")) },
                { "expect", "main" } },
            { { "realKey", "Return" } },
            page_a,
            { { "sensitive", "velmora-browser-back" }, { "expect", true } },
            { { "pointer", "click" }, { "on", "velmora-browser-back" } },
            history,
            { { "sensitive", "velmora-browser-back" }, { "expect", false } },
            { { "sensitive", "velmora-browser-forward" }, { "expect", true } },
            { { "pointer", "click" }, { "on", "velmora-browser-forward" } },
            page_a,
            { { "realKey", "<Alt>Left" } },
            history,
            { { "realKey", "<Alt>Right" } },
            page_a,
            // From the page's own tab, Ctrl+H comes back to the History tab.
            { { "realKey", "<Control>Page_Up" } },
            shell_browser_test::tab_is({ { "count", 2 }, { "title", "Page B" }, { "url", site.url("/b") } }),
            { { "realKey", "<Control>h" } },
            history,
            rows_are({ "Page B", "History" }),
        }));
}

// A keyboard user in History: an entry followed with Return is an act on the page, as a click
// is, so Back is offered at once; and after going back and forth over History, a click on an
// entry still leaves Back to return to History and no Forward.
TEST(ShellBrowser, BackToHistoryHoldsForTheKeyboardAndAfterGoingBackAndForth)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-history-rounds");
    auto const in_history_tab = [](nlohmann::json expected) {
        expected["count"] = 2;
        expected["id"] = "history";
        return shell_browser_test::tab_is(std::move(expected));
    };
    auto const history = in_history_tab({ { "url", "velmora://history" } });
    auto const page_a = in_history_tab({ { "title", "Page A" }, { "url", site.url("/a") } });
    auto const entry_a = fmt::format("document.querySelector('a.main[href=\"{}\"]')", site.url("/a"));
    auto const back_and_forward = [](bool back, bool forward) {
        return nlohmann::json::array({ { { "sensitive", "velmora-browser-back" }, { "expect", back } },
            { { "sensitive", "velmora-browser-forward" }, { "expect", forward } } });
    };
    auto steps = nlohmann::json::array({
        page_is("first"),
        { { "eval", fmt::format("(window.open('{}'), true)", site.url("/a")) }, { "expect", true } },
        shell_browser_test::tab_is({ { "title", "Page A" }, { "count", 1 } }),
        { { "typeInto", "velmora-browser-address" }, { "text", site.url("/b") } },
        shell_browser_test::tab_is({ { "title", "Page B" }, { "count", 1 } }),
        { { "realKey", "<Control>h" } },
        history,
        { { "tab eval", "document.querySelectorAll('a.main').length >= 2" }, { "expect", true } },
        { { "tab eval", "(" + entry_a + ".focus(), document.activeElement.className)" }, { "expect", "main" } },
        // The keyboard goes to the page as a keyboard user takes it there.
        { { "realKey", "F6" } },
        { { "focus", "velmora-browser-web" } },
        { { "realKey", "Return" } },
        page_a,
    });
    for (auto const& step : back_and_forward(true, false))
        steps.push_back(step);
    for (auto const& step : nlohmann::json::array({
             { { "realKey", "<Alt>Left" } },
             history,
             { { "realKey", "<Alt>Right" } },
             page_a,
             { { "realKey", "<Alt>Left" } },
             history,
             { { "tab eval", "document.querySelectorAll('a.main').length >= 2" }, { "expect", true } },
             // Page A's entry over the whole page, where the pointer clicks it.
             { { "tab eval", "(Object.assign(" + entry_a + ".style, { position: 'fixed', inset: '0', zIndex: '9999', display: 'block' }), true)" },
                 { "expect", true } },
             { { "pointer", "click" }, { "on", "velmora-browser-web" } },
             page_a,
         }))
        steps.push_back(step);
    for (auto const& step : back_and_forward(true, false))
        steps.push_back(step);
    for (auto const& step : nlohmann::json::array({
             { { "realKey", "<Alt>Left" } },
             history,
         }))
        steps.push_back(step);
    run_shell_steps(home.path(), steps);
}

// Forward after Back to the start page goes to the page the start page was left for, as often
// as a person goes back and forth.
TEST(ShellBrowser, ForwardFromTheStartPageReturnsToThePageBackLeft)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-start-forward");
    auto steps = nlohmann::json::array({
        page_is("first"),
        { { "eval", fmt::format("(window.open('{}'), true)", site.url("/b")) }, { "expect", true } },
        shell_browser_test::tab_is({ { "title", "Page B" }, { "count", 1 } }),
        { { "accelerator", "<Control>t" } },
        shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://newtab" } }),
        { { "tab eval", "document.body.dataset.bridge || ''" }, { "expect", "ready" } },
        { { "typeInto", "velmora-browser-address" }, { "text", site.url("/a") } },
        shell_browser_test::tab_is({ { "count", 2 }, { "title", "Page A" } }),
    });
    for (int round = 0; round < 2; ++round)
        for (auto const& step : nlohmann::json::array({
                 { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.95 } } },
                 { { "sensitive", "velmora-browser-back" }, { "expect", true } },
                 { { "pointer", "click" }, { "on", "velmora-browser-back" } },
                 shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://newtab" } }),
                 { { "tab eval", "document.body.dataset.bridge || ''" }, { "expect", "ready" } },
                 { { "sensitive", "velmora-browser-forward" }, { "expect", true } },
                 { { "pointer", "click" }, { "on", "velmora-browser-forward" } },
                 shell_browser_test::tab_is({ { "count", 2 }, { "title", "Page A" }, { "url", site.url("/a") } }),
                 rows_are({ "Page B", "Page A" }),
                 { { "sensitive", "velmora-browser-forward" }, { "expect", false } },
             }))
            steps.push_back(step);
    run_shell_steps(home.path(), steps);
}

// Every load that fails says why in its tab, and the field keeps the address that failed: a
// port nothing listens on, and one the engine will not connect to at all.
TEST(ShellBrowser, AFailedLoadSaysWhyAndTheFieldKeepsItsAddress)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-failed-load");
    auto const closed = closed_loopback_url("/x");
    ASSERT_FALSE(closed.empty());
    auto const restricted = std::string("http://127.0.0.1:1/");
    auto steps = nlohmann::json::array({
        page_is("first"),
        { { "eval", fmt::format("(window.open('{}'), true)", site.url("/a")) }, { "expect", true } },
        shell_browser_test::tab_is({ { "title", "Page A" }, { "count", 1 } }),
    });
    struct Case {
        std::string address;
        std::string why;
    };
    for (auto const& [failing, why] : { Case { closed, "Could not connect to 127.0.0.1" },
             Case { restricted, "does not connect to this address's port" } })
        for (auto const& step : nlohmann::json::array({
                 { { "typeInto", "velmora-browser-address" }, { "text", failing } },
                 shell_browser_test::tab_is({ { "title", "Couldn't load this page" } }),
                 { { "tab eval", fmt::format("document.body.innerText.includes(\"{}\") || document.body.innerText", why) },
                     { "expect", true } },
                 { { "entry", "velmora-browser-address" }, { "expect", failing } },
                 { { "typeInto", "velmora-browser-address" }, { "text", site.url("/a") } },
                 shell_browser_test::tab_is({ { "title", "Page A" } }),
             }))
            steps.push_back(step);
    run_shell_steps(home.path(), steps);
}

// What brevon fetches for a page keeps to the engine's ports: a page's icon declared on IRC's
// port (6667, which the engine refuses to pages), and the /favicon.ico of an address on port 1,
// whose page the engine refuses, are not fetched, where brevon sent its requests to both. The
// page's own site is asked for its /favicon.ico in the icon's place by the tab's loader (told
// 404): then the loader has done with the page, and with the tab opened before it.
TEST(ShellBrowser, APagesIconIsNotFetchedFromAPortTheEngineRefuses)
{
    Site site;
    ASSERT_TRUE(site.ok());
    CountingServer irc(6667);
    CountingServer tcpmux(1);
    if (!irc.port() || !tcpmux.port())
        GTEST_SKIP() << "ports 6667 and 1 of " << COUNTED_HOST << " are taken";
    TempDir home("brevon-shell-refused-icon");
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto brevon = start_shell_steps(home.path(), bus,
        nlohmann::json::array({
            page_is("first"),
            { { "tab open", fmt::format("http://{}:1/", COUNTED_HOST) } },
            shell_browser_test::tab_is({ { "title", "Couldn't load this page" }, { "count", 1 } }),
            { { "tab open", site.url("/irc-icon") } },
            shell_browser_test::tab_is({ { "title", "IRC icon" }, { "count", 2 } }),
            { { "controlSocket", true } },
        }));
    EXPECT_TRUE(brevon.wait_for_output("UI steps finished", std::chrono::seconds(120))) << brevon.output;
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;
    for (auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         site.served("/favicon.ico") < 1 && std::chrono::steady_clock::now() < deadline;)
        // Reads brevon's output meanwhile: a full pipe would hold its main thread.
        brevon.wait_for_output("\x01", std::chrono::milliseconds(50));
    EXPECT_GE(site.served("/favicon.ico"), 1) << brevon.output;
    EXPECT_EQ(irc.requests(), 0) << "the declared icon on port 6667";
    EXPECT_EQ(tcpmux.requests(), 0) << "the /favicon.ico of a page on port 1";
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

// A page's icon is a picture of the page's, fetched only where the page's own content-security
// policy lets the page load it (its header's, its meta tag's), and only as its head declares it:
// the declared icon on another host is never asked for, and a page that lets in no picture has
// its site asked for nothing. The pages that let their own site's pictures in have the site
// asked for its /favicon.ico in the declared icon's place, once each: then the tab's loader has
// done with each page, and with the one opened before them.
TEST(ShellBrowser, APagesIconIsFetchedOnlyWhereThePagesPolicyLetsItsPicturesIn)
{
    Site site;
    ASSERT_TRUE(site.ok());
    CountingServer icons(8087);
    if (!icons.port())
        GTEST_SKIP() << "port 8087 of " << COUNTED_HOST << " is taken";
    auto const icon = fmt::format("?icon=http://{}:{}/icon.png", COUNTED_HOST, icons.port());
    TempDir home("brevon-shell-policy-icon");
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto brevon = start_shell_steps(home.path(), bus,
        nlohmann::json::array({
            page_is("first"),
            { { "tab open", site.url("/csp-none" + icon) } },
            shell_browser_test::tab_is({ { "title", "No pictures" }, { "count", 1 } }),
            { { "tab open", site.url("/csp-header" + icon) } },
            shell_browser_test::tab_is({ { "title", "Header policy" }, { "count", 2 } }),
            { { "tab open", site.url("/csp-meta" + icon) } },
            shell_browser_test::tab_is({ { "title", "Meta policy" }, { "count", 3 } }),
            { { "tab open", site.url("/body-icon" + icon) } },
            shell_browser_test::tab_is({ { "title", "Body icon" }, { "count", 4 } }),
            { { "controlSocket", true } },
        }));
    EXPECT_TRUE(brevon.wait_for_output("UI steps finished", std::chrono::seconds(120))) << brevon.output;
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;
    for (auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         site.served("/favicon.ico") < 3 && std::chrono::steady_clock::now() < deadline;)
        // Reads brevon's output meanwhile: a full pipe would hold its main thread.
        brevon.wait_for_output("\x01", std::chrono::milliseconds(50));
    EXPECT_EQ(site.served("/favicon.ico"), 3) << brevon.output;
    EXPECT_EQ(icons.requests(), 0) << "the icon the policies or the markup keep out";
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

// An address typed without its scheme goes to https, which a plain-http site fails. The failed
// page's row says so, and Back leaves it for the page before: the start page of a new tab, the
// page it was typed over in another.
TEST(ShellBrowser, BackLeavesAFailedPageWhoseRowShowsTheFailure)
{
    Site site;
    ASSERT_TRUE(site.ok());
    TempDir home("brevon-shell-failed-back");
    auto const schemeless = site.url("/b").substr(std::string_view("http://").size());
    auto const failure = nlohmann::json { { "title", "Couldn't load this page" } };
    run_shell_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "eval", fmt::format("(window.open('{}'), true)", site.url("/a")) }, { "expect", true } },
            shell_browser_test::tab_is({ { "title", "Page A" }, { "count", 1 } }),
            // Typed over a page: Back comes back to it.
            { { "typeInto", "velmora-browser-address" }, { "text", schemeless } },
            shell_browser_test::tab_is(failure),
            rows_are({ "Couldn't load this page" }),
            { { "sensitive", "velmora-browser-back" }, { "expect", true } },
            { { "pointer", "click" }, { "on", "velmora-browser-back" } },
            shell_browser_test::tab_is({ { "title", "Page A" }, { "url", site.url("/a") } }),
            rows_are({ "Page A" }),
            // The first page of a new tab: Back comes back to the start page, and no further.
            { { "accelerator", "<Control>t" } },
            shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://newtab" } }),
            { { "tab eval", "document.body.dataset.bridge || ''" }, { "expect", "ready" } },
            { { "typeInto", "velmora-browser-address" }, { "text", schemeless } },
            shell_browser_test::tab_is(failure),
            rows_are({ "Page A", "Couldn't load this page" }),
            { { "sensitive", "velmora-browser-back" }, { "expect", true } },
            { { "pointer", "click" }, { "on", "velmora-browser-back" } },
            shell_browser_test::tab_is({ { "count", 2 }, { "url", "velmora://newtab" } }),
            { { "sensitive", "velmora-browser-back" }, { "expect", false } },
        }));
}

namespace shell_browser_test {

// brevon's own resident size, sampled every few milliseconds from its status file while the test
// runs; the highest sample of each phase, as `phase` names the phase at each sample.
class ResidentWatch {
public:
    ResidentWatch(pid_t pid, std::function<int()> phase)
        : m_thread([this, pid, phase = std::move(phase)] {
            auto const status = fmt::format("/proc/{}/status", pid);
            while (!m_stop) {
                std::ifstream file(status);
                std::string line;
                while (std::getline(file, line))
                    if (line.starts_with("VmRSS:")) {
                        long const kb = std::stol(line.substr(6));
                        std::lock_guard lock(m_mutex);
                        auto& peak = m_peaks[phase()];
                        peak = std::max(peak, kb);
                    }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~ResidentWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    // The highest sample of the phase, in kilobytes; 0 when there is none.
    long peak_of(int phase) const
    {
        std::lock_guard lock(m_mutex);
        auto const found = m_peaks.find(phase);
        return found == m_peaks.end() ? 0 : found->second;
    }

private:
    std::atomic<bool> m_stop = false;
    mutable std::mutex m_mutex;
    std::map<int, long> m_peaks;
    std::thread m_thread;
};

// Starts brevon in its shell with a tab of a plain page with an icon, then one of the page at
// `path` of another site (the core keeps one icon per site, which answers for all its pages);
// brevon's resident size while the second page's icon loads stays within 50 MB of its size with
// the plain one's, and a tab opened through the control socket afterwards opens.
void expect_icon_costs_no_more_than_a_plain_ones(std::string const& path, std::string const& icon)
{
    Site site;
    Site other;
    ASSERT_TRUE(site.ok());
    ASSERT_TRUE(other.ok());
    TempDir home("brevon-shell-browser-favicon-bomb");
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto brevon = start_shell_steps(home.path(), bus,
        nlohmann::json::array({
            page_is("first"),
            { { "tab open", site.url("/pink") } },
            tab_is({ { "title", "Pink" }, { "count", 1 } }),
            { { "shown", "velmora-browser-tab-favicon" }, { "expect", true } },
            { { "wait", 3 } },
            { { "tab open", other.url(path) } },
            tab_is({ { "count", 2 } }),
            { { "controlSocket", true } },
        }));
    // Phase 1 from the plain page on, 2 from the other page on.
    ResidentWatch watch(brevon.pid, [&] { return other.served(path) ? 2 : site.served("/pink") ? 1 : 0; });
    // A run past the bound ends at once: the size would only grow on.
    auto const over_bound = [&] { return watch.peak_of(2) > watch.peak_of(1) + 50 * 1024; };
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool finished = false;
    while (!finished && !over_bound() && !brevon.output_ended() && failed_step(brevon.output).empty()
        && std::chrono::steady_clock::now() < deadline)
        finished = brevon.wait_for_output("UI steps finished", std::chrono::seconds(1));
    EXPECT_TRUE(finished || over_bound()) << brevon.output;
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;

    // What decoding the icon costs shows within a few seconds of its answer.
    auto const served = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!over_bound() && !other.served(icon) && std::chrono::steady_clock::now() < served)
        // Reads brevon's output meanwhile: a full pipe would hold its main thread.
        brevon.wait_for_output("\x01", std::chrono::milliseconds(50));
    EXPECT_GT(site.served("/pink.png"), 0);
    EXPECT_GT(other.served(icon), 0);
    auto const settled = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!over_bound() && std::chrono::steady_clock::now() < settled)
        // Reads brevon's output meanwhile: a full pipe would hold its main thread.
        brevon.wait_for_output("\x01", std::chrono::milliseconds(50));
    EXPECT_GT(watch.peak_of(1), 0);
    EXPECT_LE(watch.peak_of(2), watch.peak_of(1) + 50 * 1024)
        << "with the plain page's icon: " << watch.peak_of(1) << " kB; with " << icon << ": " << watch.peak_of(2) << " kB";

    // The next tab opens.
    if (finished && !over_bound()) {
        auto client = Child::spawn({ BREVON_BIN, "--cli", "browser", "open", site.url("/b") },
            { "XDG_DATA_HOME=" + (home.path() / "data").string(), "HOME=" + home.path().string() });
        EXPECT_EQ(client.wait_exit(std::chrono::seconds(30)), 0) << client.output;
    }

    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

}

// An icon that declares 30000 x 30000 pixels took brevon to gigabytes and held its main thread.
// It costs brevon no more than a plain page's icon, and brevon goes on answering.
TEST(ShellBrowser, AFaviconDeclaringAHugeSizeCostsNoMoreThanAPlainOnesAndBrevonGoesOnAnswering)
{
    struct Case {
        char const* name;
        char const* page;
        char const* icon;
    };
    for (auto const& c : {
             Case { "a hundred bytes of vector picture", "/bomb-svg", "/bomb.svg" },
             Case { "a PNG of a hundred kilobytes", "/bomb-png", "/bomb.png" },
         }) {
        SCOPED_TRACE(c.name);
        shell_browser_test::expect_icon_costs_no_more_than_a_plain_ones(c.page, c.icon);
    }
}
