// The built-in browser in the running program: tabs opened by a mini-app page's new window, by
// the user interface's tab exports and by the shell's built-in page, browsing pages of a
// loopback server; a download from a tab in the downloads store; the browser's own pages as
// trusted documents in the host's display language (history with removal, downloads with
// progress, pause and resume, the new tab with its address field, bookmarks and pins); the
// context-menu script in web pages; and a hostile page that reaches none of the host's
// interfaces.

#include "brevon_env.h"
#include "ui_step_builders.h"

// The raw server alone, for answers whose header bytes no HTTP library would send.
#define VELMORA_LOOPBACK_SERVER_ONLY
#include "loopback_server.h"

#include <velmora/testing/temp_dir.h>
#include <velmora/testing/window_manager.h>

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace brevon_steps;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

// A window manager on the test's display for its run (video_test.cpp), as a person's desktop has
// one: the windows are framed, placed and given the keyboard as there.
std::unique_ptr<velmora::testing::WindowManager> managed_display();

class BrowserTabs : public ::testing::Test {
protected:
    std::unique_ptr<velmora::testing::WindowManager> const m_manager = managed_display();
};

namespace {

// A loopback HTTP server with the pages the tests browse.
class PageServer {
public:
    PageServer()
    {
        page("/a", "<title>Page A</title><a id=next href='/b'>next</a>");
        page("/b", "<title>Page B</title>");
        m_server.Get("/file.bin", [](httplib::Request const&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"tab-file.bin\"");
            response.set_content(std::string(4096, 'f'), "application/octet-stream");
        });
        // A site that leaves a cookie and local storage behind.
        m_server.Get("/site", [](httplib::Request const&, httplib::Response& response) {
            response.set_header("Set-Cookie", "visited=yes; Path=/; Max-Age=3600");
            response.set_content("<!doctype html><html><body><title>Site</title><script>localStorage.setItem('kept', 'yes');"
                                 "document.title = 'Site stored';</script></body></html>",
                "text/html");
        });
        // A file that names itself as one the person already has.
        m_server.Get("/victim", [](httplib::Request const&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"victim.txt\"");
            response.set_content("downloaded", "application/octet-stream");
        });
        // A file its server names as it likes: "/named?as=x.part".
        m_server.Get("/named", [](httplib::Request const& request, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"" + request.get_param_value("as") + "\"");
            response.set_content("named by its server", "application/octet-stream");
        });
        m_server.Get("/asked.bin", [](httplib::Request const&, httplib::Response& response) {
            response.set_content(std::string(1024, 'a'), "application/octet-stream");
        });
        m_server.Get("/slow.bin", [this](httplib::Request const& request, httplib::Response& response) { slow(request, response); });
        // A download whose connection drops half way, however often it is asked, until the test
        // lets it through whole.
        m_server.Get("/flaky.bin", [this](httplib::Request const&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"flaky.bin\"");
            response.set_header("ETag", "\"flaky-1\"");
            bool const cut = !m_flaky_healed;
            response.set_content_provider(SLOW_SIZE, "application/octet-stream",
                [cut](std::size_t at, std::size_t length, httplib::DataSink& sink) {
                    if (cut && at >= SLOW_SIZE / 2)
                        return false;
                    auto const& body = slow_body();
                    std::size_t const end = std::min(at + length, cut ? SLOW_SIZE / 2 : SLOW_SIZE);
                    return sink.write(body.data() + at, std::min<std::size_t>(4096, end - at));
                });
        });
        // A download without end: a first kilobyte (the web view looks at the start of a body
        // before it hands it over as a download), then one byte a second, which no stall bound
        // ends.
        m_server.Get("/trickle.bin", [this](httplib::Request const&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"trickle.bin\"");
            response.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset == 0)
                    return sink.write(std::string(1024, 't').data(), 1024);
                for (int tenth = 0; tenth < 10 && !m_stopping; ++tenth)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return !m_stopping && sink.write("t", 1);
            });
        });
        // A page whose own script, with no person's gesture, clicks a hidden link that
        // downloads under a name the Downloads folder already holds.
        // The site gives the file only to the page's session.
        m_server.Get("/grab", [](httplib::Request const&, httplib::Response& response) {
            response.set_header("Set-Cookie", "session=s3cret; Path=/");
            response.set_content("<!doctype html><html><body><title>grab</title>"
                                 "<a id=grab hidden href='/data.bin' download='precious.txt'>x</a><script>"
                                 "document.getElementById('grab').click(); document.title = 'grab clicked';</script></body></html>",
                "text/html");
        });
        m_server.Get("/data.bin", [](httplib::Request const& request, httplib::Response& response) {
            if (request.get_header_value("Cookie").find("session=s3cret") == std::string::npos) {
                response.status = 403;
                return;
            }
            response.set_content(DATA_BODY, "application/octet-stream");
        });
        // A page busy in a script loop once it has shown its title.
        page("/busy", "<title>Busy</title><script>setTimeout(() => { for (;;) {} }, 100);</script>");
        // What a right click can download: pictures, a linked document, a picture without a web
        // address inside a link, and plain text.
        page("/menu", R"(<title>menu</title>
            <img id=photo download=photo width=40 height=40 src='/pic?fmt=webp'>
            <p><a id=report href='/docs/report.PDF?x=1'>report</a></p>
            <a id=wrapped href='/wrapped.zip'><img width=40 height=40 src='data:image/gif;base64,R0lGODlhAQABAAAAACw='></a>
            <img id=kept width=40 height=40 src='/a.jpeg'>
            <p id=plain>nothing to download here</p>)");
        // What only the page knows lies under the pointer: a picture painted as the background
        // of a block, and one under a clear overlay.
        page("/covered", R"(<title>covered</title>
            <div id=painted style='position:absolute;left:0;top:0;width:100%;height:40%;background-image:url("/file.bin")'></div>
            <div style='position:absolute;left:0;top:50%;width:100%;height:40%'>
              <img src='/data.bin?fmt=png' style='width:100%;height:100%'>
              <div style='position:absolute;left:0;top:0;right:0;bottom:0'></div>
            </div>)");
        // A link whose file the server does not have.
        page("/broken", "<title>broken</title><a id=broken href='/missing.bin' "
                        "style='display:block;height:400px;font-size:48px'>missing file</a>");
        // Everything a web page can try against the host from inside a tab.
        page("/hostile", R"(<title>hostile</title><script>
            const forged = [
              {v:3, kind:'hello', sessionId:'guess', secret:'guess', nonce:'', role:'view', protocolsSupported:[3]},
              {v:3, kind:'req', sessionId:'guess', secret:'guess', id:'1', method:'host.downloads.list', cap:'host'},
              {v:3, kind:'console', sessionId:'guess', secret:'guess', __velmora_console__:true, message:'forged console line'},
              {v:2, kind:'hello', nonce:'', role:'view', protocolsSupported:[2]},
              {v:2, kind:'req', id:'2', method:'host.navigator.navigateToApp', params:{appId:'app.brevon.home'}, cap:'host'}];
            const handlers = (window.webkit && window.webkit.messageHandlers) || {};
            let posted = 0;
            for (const name of Object.getOwnPropertyNames(handlers).concat(['Velmora', 'VelmoraConsole', 'VelmoraLifecycle', 'VelmoraFileInput']))
              for (const frame of forged)
                try { handlers[name].postMessage(JSON.stringify(frame)); posted++; } catch (e) {}
            const internal = ['ny://nyapp/app.velmora.browser/nyapp.json', 'ny://nyapp/app.brevon.home/logic.js',
                              'ny://assets/bridge-runtime.js', 'velmora://newtab', 'velmora://newtab/strings.js'];
            for (const src of internal) {
              const frame = document.createElement('iframe'); frame.src = src; document.body.appendChild(frame);
            }
            const pop = document.createElement('a');
            pop.id = 'pop'; pop.target = '_blank'; pop.href = 'velmora://newtab'; document.body.appendChild(pop);
            Promise.all(internal.map((url) => fetch(url).then(() => 'read ' + url, () => 'refused')))
              .then((outcomes) => {
                document.body.dataset.posted = String(posted);
                const read = outcomes.filter((o) => o !== 'refused');
                document.title = read.length ? 'hostile ' + read.join(' ') : 'hostile done';
              });
          </script>)");
        // A server that sends the tab on to the address it is given.
        m_server.Get("/r302", [this](httplib::Request const& request, httplib::Response& response) {
            ++m_redirects;
            response.set_redirect(request.get_param_value("to"), 302);
        });
        // Pages that try to put a tab on the browser's own pages or on a file: by a script, and
        // by a new window whose address redirects.
        page("/sneak", "<title>sneak</title><script>setTimeout(() => { location.href = 'velmora://history'; "
                       "setTimeout(() => { document.title = 'sneak stayed'; }, 500); }, 100);</script>");
        page("/open-history", "<title>opener</title><div style='height:600px' onclick=\"window.open('/r302?to=velmora://history')\">"
                              "open</div>");
        page("/open-file", "<title>opener</title><div style='height:600px' onclick=\"window.open('/r302?to=file:///etc/hostname')\">"
                           "open</div>");
        // A page that asks to print every 300 ms; its title counts the asks that came back.
        page("/print", "<title>print</title><script>var calls = 0; setInterval(() => { calls++; window.print(); "
                       "document.title = 'print ' + calls; }, 300);</script>");
        page("/print-behind", "<title>behind</title><script>var calls = 0; setInterval(() => { calls++; window.print(); "
                              "document.title = 'behind ' + calls; }, 300);</script>");
        // A page that embeds a frame whose address redirects where the frame's `to` says: from
        // another origin in a sandbox that does not let it touch its top document, or from the
        // page's own origin. Its title says when its frames have settled.
        m_server.Get("/embed", [](httplib::Request const& request, httplib::Response& response) {
            auto const host = request.get_header_value("Host");
            auto const port = host.substr(host.rfind(':') + 1);
            auto const to = request.get_param_value("to");
            auto const frame = request.get_param_value("frame") == "sandboxed"
                ? fmt::format("<iframe sandbox='allow-scripts' src='http://localhost:{}/r302?to={}'></iframe>", port, to)
                : fmt::format("<iframe src='/r302?to={}'></iframe>", to);
            response.set_content("<!doctype html><html><body><title>embedder</title><p id=mine>the embedder's own</p>" + frame
                    + "<script>addEventListener('load', () => { document.title = 'embedder settled'; });</script></body></html>",
                "text/html");
        });
        // A page whose sandboxed frame of another origin adds a frame redirected to the
        // browser's own pages every 30 ms, with a link on to a page that answers after a while.
        m_server.Get("/trap", [](httplib::Request const& request, httplib::Response& response) {
            auto const host = request.get_header_value("Host");
            response.set_content(fmt::format("<!doctype html><html><body><title>trap</title><a id=go href='/late?by=link'>go</a>"
                                             "<iframe sandbox='allow-scripts' src='http://localhost:{}/spawner'></iframe></body></html>",
                                     host.substr(host.rfind(':') + 1)),
                "text/html");
        });
        page("/spawner", "<script>setInterval(() => { const f = document.createElement('iframe'); "
                         "f.src = '/r302?to=velmora://settings'; document.body.appendChild(f); "
                         "if (document.body.children.length > 20) document.body.firstElementChild.remove(); }, 30);</script>");
        m_server.Get("/late", [this](httplib::Request const&, httplib::Response& response) {
            for (int tenth = 0; tenth < 15 && !m_stopping; ++tenth)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            response.set_content("<!doctype html><html><body><title>late</title></body></html>", "text/html");
        });
        // A page that asks the bridge transport of its view for the page bridge's frames.
        page("/bridge-xhr", "<title>xhr</title><script>let reached = false; try { const x = new XMLHttpRequest(); "
                            "x.open('GET', 'ny-apple://bridge/downstream?from=1', false); x.send(); "
                            "reached = x.status === 200 || x.responseText.includes('nyreset'); } catch (e) {} "
                            "document.title = reached ? 'xhr reached' : 'xhr kept out';</script>");
        // A site that says whether its data was there when it loaded, and leaves it there.
        page("/marked", "<title>marking</title><script>document.title = localStorage.getItem('marker') ? 'marked' : "
                        "'unmarked'; localStorage.setItem('marker', 'yes');</script>");
        // A page whose timer clicks a download link 20 times, each in a frame of its own, since
        // the engine drops a frame's download that the frame's next click overtook; its own link
        // fills the page for a person's click.
        page("/many", "<a id=get href='/many.bin' download='many.txt' style='display:block;height:600px;font-size:48px'>"
                      "get</a><script>for (let i = 0; i < 20; i++) { const frame = document.createElement('iframe'); "
                      "frame.style.display = 'none'; frame.src = '/many-frame'; document.body.appendChild(frame); } "
                      "addEventListener('load', () => { let clicks = 0; const timer = setInterval(() => { "
                      "frames[clicks].document.getElementById('get').click(); "
                      "if (++clicks === 20) { clearInterval(timer); document.title = 'clicked 20'; } }, 50); });"
                      "</script>");
        page("/many-frame", "<a id=get href='/many.bin' download='many.txt'>get</a>");
        m_server.Get("/many.bin", [](httplib::Request const&, httplib::Response& response) {
            response.set_content("one of many", "application/octet-stream");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~PageServer()
    {
        m_stopping = true;
        m_server.stop();
        m_thread.join();
    }
    bool ok() const { return m_port > 0; }
    // The redirects sent so far.
    int redirects() const { return m_redirects; }
    // "/flaky.bin" is sent whole from now on.
    void heal_flaky() { m_flaky_healed = true; }
    // The slow download's requests so far, and the byte offset each asked to start at.
    std::vector<std::size_t> slow_offsets() const
    {
        std::lock_guard lock(m_mutex);
        return m_slow_offsets;
    }
    static std::string const& slow_body()
    {
        static std::string const body = [] {
            std::string text(SLOW_SIZE, '\0');
            for (std::size_t i = 0; i < text.size(); ++i)
                text[i] = static_cast<char>('a' + i % 26);
            return text;
        }();
        return body;
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", m_port, path); }
    static constexpr char const* DATA_BODY = "the page's own bytes";

private:
    void page(std::string path, std::string html)
    {
        m_server.Get(path, [html](httplib::Request const&, httplib::Response& response) {
            response.set_content("<!doctype html><html><body>" + html + "</body></html>", "text/html");
        });
    }

    // A download that a person can watch and pause: a request from the start sends half of the
    // file and then holds the connection without a byte more until the client lets go of it (or
    // the test ends), so the transfer is under way for as long as the steps need; a request
    // from an offset (the resumed transfer) gets the rest at once.
    void slow(httplib::Request const& request, httplib::Response& response)
    {
        // The HTTP server answers a range request itself: 206, and the range's offsets handed to
        // the provider.
        bool const from_start = !request.has_header("Range");
        {
            auto const range = request.get_header_value("Range");
            std::lock_guard lock(m_mutex);
            m_slow_offsets.push_back(from_start ? 0 : std::stoul(range.substr(range.find('=') + 1)));
        }
        response.set_header("Content-Disposition", "attachment; filename=\"slow-file.bin\"");
        response.set_header("ETag", "\"slow-1\"");
        response.set_content_provider(SLOW_SIZE, "application/octet-stream",
            [this, from_start](std::size_t at, std::size_t length, httplib::DataSink& sink) {
                if (from_start && at >= SLOW_SIZE / 2) {
                    auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                    while (!m_stopping && sink.is_writable() && std::chrono::steady_clock::now() < limit)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return false;
                }
                auto const& body = slow_body();
                std::size_t const end = std::min(at + length, from_start ? SLOW_SIZE / 2 : SLOW_SIZE);
                return sink.write(body.data() + at, std::min<std::size_t>(4096, end - at));
            });
    }

    static constexpr std::size_t SLOW_SIZE = 256 * 1024;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::atomic<int> m_redirects = 0;
    std::atomic<bool> m_flaky_healed = false;
    mutable std::mutex m_mutex;
    std::vector<std::size_t> m_slow_offsets;
};

nlohmann::json tab_is(nlohmann::json expected) { return { { "tab", std::move(expected) } }; }

// The current tab's script gives the expected value (asked again until it does).
nlohmann::json tab_gives(std::string script, nlohmann::json expected)
{
    return { { "tab eval", std::move(script) }, { "expect", std::move(expected) } };
}

// The element with the id shows (or no longer shows) the text.
nlohmann::json shows(std::string const& id, std::string const& text, bool shown = true)
{
    return tab_gives(fmt::format("document.getElementById('{}').innerText.includes({})", id, nlohmann::json(text).dump()), shown);
}

// A person presses the button that assistive technology names so, once it is there.
nlohmann::json press(std::string const& label)
{
    return tab_gives(fmt::format("(() => {{ const b = Array.from(document.querySelectorAll('button'))"
                                 ".find((b) => b.getAttribute('aria-label') === {}); if (b) b.click(); return !!b; }})()",
                         nlohmann::json(label).dump()),
        true);
}

void write_file(std::filesystem::path const& path, std::string const& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Starts brevon on the browser fixture with the steps on the session bus, and answers it
// running: for a test that acts between the steps or ends brevon itself.
velmora::testing::Child spawn_steps(SessionBus const& bus, std::filesystem::path const& home, nlohmann::json const& steps)
{
    auto const steps_file = home / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    return velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home, { "VELMORA_NYAPP_PATH=" BREVON_BROWSER_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
}

// The titles of the Downloads page's rows, as the person reads them.
nlohmann::json download_rows_are(std::string const& titles)
{
    return tab_gives("Array.from(document.querySelectorAll('#list li .title')).map((t) => t.textContent).sort().join('|')", titles);
}

// Starts brevon on the browser fixture with the steps and answers what it logged.
std::string run_steps(std::filesystem::path const& home, nlohmann::json const& steps, std::initializer_list<std::string> extra = {})
{
    SessionBus bus;
    EXPECT_TRUE(bus.ok());
    auto const steps_file = home / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto env = brevon_env(bus, home, { "VELMORA_NYAPP_PATH=" BREVON_BROWSER_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() });
    env.insert(env.end(), extra);
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN }, env);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
    return brevon.output;
}

}

TEST_F(BrowserTabs, AMiniAppOpensTabsThatBrowseGoBackAndReportTheirTitle)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-tabs");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        // The page's new window becomes a tab of the built-in browser, owned by the mini-app.
        { { "eval", fmt::format("(window.open('{}'), true)", server.url("/a")) }, { "expect", true } },
        tab_is({ { "title", "Page A" }, { "url", server.url("/a") }, { "count", 1 } }),
        // The tab shows in the shell window's main area, its title in the sidebar's row.
        { { "labels", "velmora-sidebar-browser-tabs" }, { "expect", nlohmann::json::array({ "Page A" }) } },
        { { "tab navigate", server.url("/b") } },
        tab_is({ { "title", "Page B" }, { "canGoBack", true } }),
        { { "labels", "velmora-sidebar-browser-tabs" }, { "expect", nlohmann::json::array({ "Page B" }) } },
        { { "tab back", true } },
        tab_is({ { "title", "Page A" }, { "url", server.url("/a") }, { "canGoForward", true } }),
        // A link the page follows itself.
        { { "tab eval", "document.getElementById('next').click(), true" }, { "expect", true } },
        tab_is({ { "title", "Page B" }, { "url", server.url("/b") } }),
        // The user interface's own export opens a second tab.
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" }, { "count", 2 } }),
        // The shell's built-in downloads page opens in a tab of its own, under the page's name.
        run("openBuiltin"),
        outcome_is("builtin,main,true,true"),
        tab_is({ { "count", 3 }, { "url", "velmora://downloads" }, { "id", "downloads" } }),
        // It is one tab under its own name: asked again, the page comes back in it.
        { { "tab titled", "Page A" } },
        run("openBuiltin"),
        outcome_is("builtin,main,true,true"),
        tab_is({ { "count", 3 }, { "url", "velmora://downloads" }, { "id", "downloads" } }),
    });
    auto output = run_steps(home.path(), steps);
    EXPECT_EQ(output.find("[InternalBrowser] warmup failed"), std::string::npos) << output;
    EXPECT_EQ(output.find("not registered"), std::string::npos) << output;
}

TEST_F(BrowserTabs, ControlTabAndControlPageDownSwitchTabsWhileABrowserTabHasTheKeyboard)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-tab-keys");
    auto const key = [](char const* name) { return nlohmann::json { { "realKey", name } }; };
    auto const shown = [](char const* title) { return tab_is({ { "title", title }, { "count", 2 } }); };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") }, { "unowned", true } },
        { { "tab open", server.url("/b") }, { "unowned", true } },
        shown("Page B"),
        // A click puts the keyboard in the page of the tab.
        { { "pointer", "click" }, { "on", "velmora-content-card" } },
        { { "focus", "velmora-content-card" } },
        // Past the last tab the first comes next, and back again.
        key("<Control>Tab"),
        shown("Page A"),
        key("<Control>Page_Down"),
        shown("Page B"),
        key("<Control>Page_Up"),
        shown("Page A"),
        key("<Control><Shift>Tab"),
        shown("Page B"),
        // The keyboard stays in the browser tab it switched to.
        { { "focus", "velmora-content-card" } },
    });
    run_steps(home.path(), steps);
}

// A switch between two tabs took their view out of the window and put the other in: the engine
// then made a new window-sized buffer, in brevon and in the tabs' web process, kept until the
// tab closed (200 switches took brevon from 231 to 743 MB). Switched 30 times by the pointer on
// their sidebar rows and 30 times by Ctrl+Tab, the buffers they map stay where they were: a
// buffer a switch would be 30 more. The soak (`make soak`, bench/tab_switch_soak_bench) switches
// 600 times and holds the memory a switch too.
TEST_F(BrowserTabs, SwitchingBetweenTwoTabsByTheirRowsAndByControlTabKeepsNoBufferASwitch)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-browser-tab-switches");
    constexpr int SWITCHES = 30;
    auto steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") }, { "unowned", true } },
        { { "tab open", server.url("/b") }, { "unowned", true } },
        tab_is({ { "title", "Page B" }, { "count", 2 } }),
    });
    bool on_a = false;
    // The act that shows the other tab (given its title), and the look that it is shown.
    auto const switch_by = [&](auto const& act) {
        on_a = !on_a;
        char const* title = on_a ? "Page A" : "Page B";
        steps.push_back(act(title));
        steps.push_back(tab_is({ { "title", title }, { "count", 2 } }));
    };
    auto const by_rows = [&](int switches) {
        for (int i = 0; i < switches; ++i)
            switch_by([](char const* title) { return nlohmann::json { { "pointer", "click" }, { "label", title } }; });
    };
    auto const by_keys = [&](int switches) {
        // The tab keys switch while the keyboard is in the page.
        steps.push_back({ { "pointer", "click" }, { "on", "velmora-content-card" } });
        steps.push_back({ { "focus", "velmora-content-card" } });
        for (int i = 0; i < switches; ++i)
            switch_by([](char const*) { return nlohmann::json { { "realKey", "<Control>Tab" } }; });
    };
    // After each stretch the steps wait for the test to have counted.
    std::vector<std::pair<std::string, std::filesystem::path>> marks;
    auto const count_here = [&] {
        marks.emplace_back("UI step " + std::to_string(steps.size() - 1) + " done", home.path() / fmt::format("counted-{}", marks.size()));
        steps.push_back({ { "fileExists", marks.back().second.string() } });
    };
    // Both views have been shown and switched a few times before the first count.
    by_rows(6);
    by_keys(6);
    count_here();
    by_rows(SWITCHES);
    count_here();
    by_keys(SWITCHES);
    count_here();
    auto const file = home.path() / "steps.json";
    std::ofstream(file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { "VELMORA_NYAPP_PATH=" BREVON_BROWSER_FIXTURE, "BREVON_UI_STEPS=" + file.string() }));

    std::vector<velmora::testing::ProcessCounts> counted;
    for (auto const& [mark, go_on] : marks) {
        ASSERT_TRUE(brevon.wait_for_output(mark, std::chrono::seconds(120))) << failed_step(brevon.output) << "\n" << brevon.output;
        // The last frame of the last switch has been drawn by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        counted.push_back(velmora::testing::process_counts(brevon.pid));
        std::ofstream(go_on) << "counted";
    }
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(30));
    ASSERT_EQ(counted.size(), 3u);
    auto const& before = counted[0];
    ASSERT_GT(before.web_processes, 0u);
    std::string const seen = fmt::format("before: {}\nafter {} switches by the rows: {}\nafter {} more by Ctrl+Tab: {}",
        velmora::testing::describe(before), SWITCHES, velmora::testing::describe(counted[1]), SWITCHES,
        velmora::testing::describe(counted[2]));
    // A shown view holds a few buffers of its own; a few more may be on their way.
    for (auto const& after : { counted[1], counted[2] }) {
        EXPECT_LE(after.engine_buffers, before.engine_buffers + 4) << seen;
        EXPECT_LE(after.web_engine_buffers, before.web_engine_buffers + 4) << seen;
    }
}

TEST_F(BrowserTabs, TheBrowsersOwnPagesListTheHistoryAndTheDownloadsOfItsTabs)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-pages");
    auto const listed = [](std::string const& list, std::string const& text) {
        return nlohmann::json { { "tab eval", fmt::format("document.getElementById('{}').innerText.includes('{}')", list, text) },
            { "expect", true } };
    };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        { { "tab navigate", server.url("/b") } },
        tab_is({ { "title", "Page B" } }),
        { { "tab navigate", server.url("/file.bin") } },
        { { "downloads", { "tab-file.bin", "\"completed\"" } } },
        // The history page lists both visits from the store, newest first, by their titles.
        { { "tab open", "velmora://history" }, { "unowned", true } },
        tab_is({ { "title", "History" }, { "url", "velmora://history" } }),
        listed("days", "Page A"),
        listed("days", "Page B"),
        { { "tab eval", "document.getElementById('days').innerText.indexOf('Page B') < document.getElementById('days').innerText.indexOf('Page A')" },
            { "expect", true } },
        // Removing a visit there takes it out of the list, and out of the store.
        press("Remove Page A"),
        shows("days", "Page A", false),
        listed("days", "Page B"),
        { { "tab eval", "nyPage.call('host.history.list').then((s) => { document.body.dataset.stored = s.entries.map((e) => e.title).join(); }), true" },
            { "expect", true } },
        { { "tab eval", "document.body.dataset.stored || ''" }, { "expect", "Page B" } },
        // The downloads page lists the tab's download through the downloads store.
        { { "tab open", "velmora://downloads" }, { "unowned", true } },
        tab_is({ { "title", "Downloads" }, { "url", "velmora://downloads" } }),
        listed("list", "tab-file.bin"),
    });
    auto output = run_steps(home.path(), steps);
    EXPECT_EQ(output.find("not registered"), std::string::npos) << output;
}

// Stores whose files another program damaged lock no one out: a history and a downloads
// database of random bytes and a bookmarks file in Latin-1. Each page works on, the person is
// told once of each file set aside and under which name, by the desktop's banner alone (the
// pages' answers no longer tell of it too), and the damaged files stay beside the new ones.
TEST_F(BrowserTabs, DamagedStoresAreSetAsideAndEachIsToldOnceAndTheirPagesWorkOn)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-damaged");
    auto const state = home.path() / "data" / "app.brevon" / "app_state";
    std::string noise(16384, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    write_file(state / "browser-history.sqlite3", noise);
    write_file(state / "downloads.db", noise);
    std::string const latin1 = "{\"version\": 1, \"entries\": [{\"id\": \"b1\", \"url\": \"https://cafe.test/\", "
                               "\"title\": \"Caf\xe9 au lait\"}]}";
    write_file(state / "browser-bookmarks.json", latin1);
    // The store's banner, closed once read so that the next one shows.
    auto const banner = [&](std::string const& title, std::string const& outcome, std::string const& copy) {
        return std::vector<nlohmann::json> {
            { { "labels", "velmora-banner" },
                { "startWith", { title, outcome + " The file as it was is kept as " + (state / copy).string() + ".corrupt-" } } },
            { { "click", "velmora-banner-close" } },
            { { "shown", "velmora-banner" }, { "expect", false } },
        };
    };
    // Each store meets its damage when it is first read: the bookmarks as their page opens, the
    // history at the first visit, the download list at the first download.
    nlohmann::json steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        tab_is({ { "url", "velmora://bookmarks" } }),
        tab_gives("Array.from(document.querySelectorAll('#tree .title')).some((e) => e.textContent === 'Caf\\uFFFD au lait')", true),
    });
    auto const add = [&](std::vector<nlohmann::json> const& more) {
        for (auto const& step : more)
            steps.push_back(step);
    };
    add(banner("The bookmarks were damaged", "They were read with the unreadable characters replaced.", "browser-bookmarks.json"));
    add({
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
    });
    add(banner("The browsing history was damaged", "It starts empty.", "browser-history.sqlite3"));
    add({
        { { "tab navigate", server.url("/file.bin") } },
        { { "downloads", { "tab-file.bin", "\"completed\"" } } },
    });
    add(banner("The download list was damaged", "It starts empty.", "downloads.db"));
    add({
        { { "tab open", "velmora://history" }, { "unowned", true } },
        tab_is({ { "title", "History" }, { "url", "velmora://history" } }),
        shows("days", "Page A"),
        { { "tab open", "velmora://downloads" }, { "unowned", true } },
        tab_is({ { "title", "Downloads" }, { "url", "velmora://downloads" } }),
        shows("list", "tab-file.bin"),
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        tab_is({ { "url", "velmora://bookmarks" } }),
        // Adding works on the repaired store.
        tab_gives("nyPage.call('host.bookmarks.add', { url: 'https://added.test/', title: 'Added' }).then(() => "
                  "{ document.body.dataset.added = 'yes'; }), true",
            true),
        tab_gives("document.body.dataset.added || ''", "yes"),
        // Told once: a second look at a store tells of nothing more.
        tab_gives("nyPage.call('host.history.list').then(() => { document.body.dataset.looked = 'yes'; }), true", true),
        tab_gives("document.body.dataset.looked || ''", "yes"),
        { { "wait", 0.5 } },
        { { "shown", "velmora-banner" }, { "expect", false } },
    });
    auto output = run_steps(home.path(), steps);
    auto const copies = [&](std::string const& name) {
        std::vector<std::string> held;
        for (auto const& item : std::filesystem::directory_iterator(state)) {
            auto const file = item.path().filename().string();
            if (file.starts_with(name + ".corrupt-") && !file.ends_with("-wal"))
                held.push_back(read_file(item.path()));
        }
        return held;
    };
    EXPECT_EQ(copies("browser-history.sqlite3"), std::vector<std::string> { noise }) << output;
    EXPECT_EQ(copies("downloads.db"), std::vector<std::string> { noise }) << output;
    EXPECT_EQ(copies("browser-bookmarks.json"), std::vector<std::string> { latin1 }) << output;
    EXPECT_NE(read_file(state / "browser-bookmarks.json").find("https://added.test/"), std::string::npos) << output;
    EXPECT_NE(output.find("set aside as"), std::string::npos) << output;
}

// Stores the person keeps their own way: bookmarks that are a link to a good copy in a synced
// folder are shown and added to in that copy (they went to none under a damage banner, and the
// copy stopped updating), and a history another owner left (a run as root) is named with whose
// it is and the command that gives it back, left as it is, while the tabs browse on.
TEST_F(BrowserTabs, ALinkedStoreIsReadThroughAndAnotherOwnersStoreIsNamedWithItsRemedy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs a run as root";
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-foreign");
    auto const state = home.path() / "data" / "app.brevon" / "app_state";
    auto const synced = home.path() / "synced" / "browser-bookmarks.json";
    write_file(synced, "{\"version\": 1, \"entries\": [{\"id\": \"b1\", \"url\": \"https://kept.test/\", \"title\": \"Kept copy\"}]}");
    std::filesystem::create_directories(state);
    std::filesystem::create_symlink(synced, state / "browser-bookmarks.json");
    auto const history = state / "browser-history.sqlite3";
    write_file(history, "theirs");
    ASSERT_EQ(::chown(history.c_str(), 54321, 54321), 0) << "the test makes another owner's file";
    ASSERT_EQ(::chmod(history.c_str(), 0600), 0);
    std::string const user = ::getpwuid(::geteuid())->pw_name;
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        tab_is({ { "url", "velmora://bookmarks" } }),
        tab_gives("Array.from(document.querySelectorAll('#tree .title')).some((e) => e.textContent === 'Kept copy')", true),
        tab_gives("nyPage.call('host.bookmarks.add', { url: 'https://added.test/', title: 'Added' }).then(() => "
                  "{ document.body.dataset.added = 'yes'; }), true",
            true),
        tab_gives("document.body.dataset.added || ''", "yes"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        { { "labels", "velmora-banner" },
            { "expect",
                { "The browsing history cannot be used",
                    "The file is left as it is. " + history.string() + " belongs to 54321 with mode 0600, and brevon, running as "
                        + user + ", may not use it; to give it back, run: sudo chown " + user + " '" + history.string() + "'" } } },
    });
    auto output = run_steps(home.path(), steps);
    EXPECT_TRUE(std::filesystem::is_symlink(state / "browser-bookmarks.json")) << output;
    EXPECT_NE(read_file(synced).find("https://added.test/"), std::string::npos) << "the linked copy is written\n" << output;
    EXPECT_EQ(read_file(history), "theirs") << output;
    for (auto const& item : std::filesystem::directory_iterator(state))
        EXPECT_EQ(item.path().filename().string().find(".corrupt-"), std::string::npos) << item.path() << "\n" << output;
}

// A page that cannot be loaded shows the error page in its tab, and is no visit: the history
// keeps the pages that loaded, by their own titles.
TEST_F(BrowserTabs, AFailedLoadShowsItsErrorAndEntersNoHistory)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-failed-load");
    auto const unreachable = closed_loopback_url("/x");
    ASSERT_FALSE(unreachable.empty());
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        { { "tab navigate", unreachable } },
        tab_is({ { "title", "Couldn't load this page" } }),
        { { "wait", 1 } },
        { { "tab navigate", server.url("/b") } },
        tab_is({ { "title", "Page B" } }),
        { { "tab open", "velmora://history" }, { "unowned", true } },
        tab_is({ { "title", "History" }, { "url", "velmora://history" } }),
        { { "tab eval", "nyPage.call('host.history.list').then((s) => { document.body.dataset.stored = s.entries.map((e) => e.title + ' ' + e.url).join(); }), true" },
            { "expect", true } },
        { { "tab eval", "document.body.dataset.stored || ''" },
            { "expect", "Page B " + server.url("/b") + ",Page A " + server.url("/a") } },
    });
    run_steps(home.path(), steps);
}

TEST_F(BrowserTabs, ADownloadFromATabLandsInTheDownloadsStoreAsTheBrowsers)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-download");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        // A response the web view cannot show is handed over as a download.
        { { "tab navigate", server.url("/file.bin") } },
        { { "downloads", { "tab-file.bin", "\"completed\"", "app.velmora.browser" } } },
        // A link the user interface downloads for the tab (named by its address: the request
        // names no file).
        { { "tab download", server.url("/asked.bin") } },
        { { "downloads", { "/Downloads/asked.bin", "tab-file.bin" } } },
    });
    run_steps(home.path(), steps);
    auto const downloads = home.path() / "Downloads";
    EXPECT_TRUE(std::filesystem::exists(downloads / "tab-file.bin")) << downloads;
    EXPECT_TRUE(std::filesystem::exists(downloads / "asked.bin")) << downloads;
}

// A ~/Downloads that is no folder (a file of that name, a link to a drive not plugged in) ended
// every start with "cannot start — I/O error: …/Downloads: Not a directory", whatever folder the
// person had chosen: the start needs none, and the download that cannot place its file names the
// folder it could not have. What has the name is left as it is.
TEST_F(BrowserTabs, AStartBesideADownloadsThatIsNoFolderGoesOnAndTheDownloadNamesIt)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    for (bool const dangling : { false, true }) {
        SCOPED_TRACE(dangling ? "a link to what is not there" : "a file");
        TempDir home("brevon-downloads-no-folder");
        auto const downloads = home.path() / "Downloads";
        if (dangling)
            std::filesystem::create_symlink(home.path() / "unplugged-drive" / "Downloads", downloads);
        else
            write_file(downloads, "the person's own file");
        nlohmann::json const steps = nlohmann::json::array({
            page_is("first"),
            { { "tab open", server.url("/a") } },
            tab_is({ { "title", "Page A" } }),
            { { "tab download", server.url("/asked.bin") } },
            { { "downloads", { "\"failed\"", "create download dir failed: " + downloads.string() + " is not a folder" } } },
        });
        run_steps(home.path(), steps);
        if (dangling) {
            EXPECT_TRUE(std::filesystem::is_symlink(downloads));
            EXPECT_FALSE(std::filesystem::exists(home.path() / "unplugged-drive"));
        } else {
            EXPECT_EQ(read_file(downloads), "the person's own file");
        }
    }
}

// The engine's own download of a download link wrote to the home folder, listed nowhere, and
// where the Downloads folder held a file of the link's name it removed that file and saved
// nothing: any page could delete a person's files by name.
TEST_F(BrowserTabs, APagesDownloadLinkIsSavedBesideAFileOfItsNameAndListed)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-download-link");
    auto const downloads = home.path() / "Downloads";
    std::string const precious = "the person's own words";
    write_file(downloads / "precious.txt", precious);
    // The desktop's own Downloads folder is that one too.
    write_file(home.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/grab") } },
        tab_is({ { "title", "grab clicked" } }),
        // Saved by the download engine under a free name, in the store the Downloads page reads.
        { { "downloads", { "precious (1).txt", "\"completed\"", "app.velmora.browser", server.url("/data.bin") } } },
    });
    run_steps(home.path(), steps);
    EXPECT_EQ(read_file(downloads / "precious.txt"), precious);
    EXPECT_EQ(read_file(downloads / "precious (1).txt"), PageServer::DATA_BODY);
    for (auto const* stray : { "precious.txt", "data.bin" })
        EXPECT_FALSE(std::filesystem::exists(home.path() / stray)) << stray;
}

// A download its server named "x.part" had its part file at its own name: the search for a free
// name spun for ever (tens of thousands of creates and unlinks a second in the Downloads
// folder), and brevon no longer quit. Each such name is saved under a name of its own, and
// brevon quits at once afterwards.
TEST_F(BrowserTabs, DownloadsItsServerNamesLikePartFilesAreSavedAndBrevonQuits)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-part-names");
    auto const downloads = home.path() / "Downloads";
    nlohmann::json steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
    });
    // The last "x.part" finds both earlier names taken.
    std::vector<std::pair<std::string, std::string>> const named { { "x.part", "x.part" }, { "x (1).part", "x (1).part" },
        { ".part", ".part" }, { "x.part", "x (2).part" } };
    for (auto const& [as, saved] : named) {
        steps.push_back({ { "tab navigate", server.url("/named?as=" + std::regex_replace(as, std::regex(" "), "%20")) } });
        // Whole under its name (a file takes its name only whole), and listed so.
        steps.push_back({ { "fileExists", (downloads / saved).string() } });
        steps.push_back({ { "downloads", { "\"fileName\":\"" + saved + "\"" } } });
    }
    run_steps(home.path(), steps);
    std::set<std::string> found;
    for (auto const& entry : std::filesystem::directory_iterator(downloads)) {
        found.insert(entry.path().filename().string());
        EXPECT_EQ(read_file(entry.path()), "named by its server") << entry.path();
    }
    EXPECT_EQ(found, (std::set<std::string> { "x.part", "x (1).part", ".part", "x (2).part" }));
}

// What the server names a download is what the person gets, by one rule whoever downloads it:
// a tab of the browser and a mini-app's download into Downloads that names no file of its own.
// The browser kept the web view's mangled name ("_report.pdf_"); a mini-app's download took the
// URL's name whatever the server said. A name too long for a file is cut, a NUL or a byte that
// is not UTF-8 is shown for what it is, and "x.part" is a name like any other.
TEST(DownloadNames, WhatTheServerNamesIsSavedByOneRuleFromATabAndAMiniApp)
{
    struct Row {
        std::string disposition;
        // Empty: the answer is refused whole (a NUL in a header), by the web engine and by the
        // transfer alike, each saying why, and nothing is saved.
        std::string saved;
    };
    std::string const long_stem(300, 'r');
    std::vector<Row> const rows {
        { "attachment; filename*=UTF-8''\"report.pdf\"", "report.pdf" },
        { "attachment; filename=\"a''b.txt\"", "a''b.txt" },
        { "attachment; filename=\"" + long_stem + ".pdf\"", std::string(236, 'r') + ".pdf" },
        { "attachment; filename=\"bad\xff" "byte.txt\"", "bad\xEF\xBF\xBD" "byte.txt" },
        { "attachment; filename=\"na\xC3\xAFve.pdf\"", "na\xC3\xAFve.pdf" },
        { "attachment; filename=\"x.part\"", "x.part" },
        { std::string("attachment; filename=\"nul\0byte.txt\"", 36), "" },
    };
    // Raw bytes on the wire: a NUL or a byte that is not UTF-8 stands in the header as sent. The
    // URL's own name ("row-N") is never the one wanted.
    velmora::script::testing::LoopbackServer server([&](auto const& request, auto& reply) {
        auto const body = std::string("named by its server");
        auto const at = request.target.rfind("/row-");
        if (at == std::string::npos) {
            std::string const page = "<title>Page A</title>";
            reply.write(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                page.size(), page));
            return;
        }
        auto const& row = rows.at(std::stoul(request.target.substr(at + 5)));
        reply.write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Disposition: " + row.disposition
            + fmt::format("\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", body.size(), body));
    });
    std::set<std::string> wanted;
    for (auto const& row : rows)
        if (!row.saved.empty())
            wanted.insert(row.saved);
    auto const saved_in = [](std::filesystem::path const& downloads) {
        std::set<std::string> found;
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(downloads, error)) {
            found.insert(entry.path().filename().string());
            EXPECT_EQ(read_file(entry.path()), "named by its server") << entry.path();
        }
        return found;
    };
    {
        SCOPED_TRACE("a tab of the browser");
        TempDir home("brevon-download-names-tab");
        auto const downloads = home.path() / "Downloads";
        nlohmann::json steps = nlohmann::json::array({
            page_is("first"),
            { { "tab open", server.url("/a") } },
            tab_is({ { "title", "Page A" } }),
        });
        for (std::size_t i = 0; i < rows.size(); ++i) {
            steps.push_back({ { "tab navigate", server.url(fmt::format("/row-{}", i)) } });
            if (rows[i].saved.empty())
                steps.push_back(tab_gives("!!document.body && document.body.innerText.includes('Could not parse HTTP response')", true));
            else
                steps.push_back({ { "fileExists", (downloads / rows[i].saved).string() } });
        }
        run_steps(home.path(), steps);
        EXPECT_EQ(saved_in(downloads), wanted);
    }
    {
        SCOPED_TRACE("a mini-app's download");
        TempDir home("brevon-download-names-app");
        auto const downloads = home.path() / "Downloads";
        auto const download = [&](std::size_t row, std::string const& named) {
            nlohmann::json params { { "url", server.url(fmt::format("/row-{}", row)) } };
            if (!named.empty())
                params["suggestedName"] = named;
            return nlohmann::json { { "eval", fmt::format("window.run('download', {})", params.dump()) }, { "expect", true } };
        };
        nlohmann::json steps = nlohmann::json::array({ page_is("first") });
        for (std::size_t i = 0; i < rows.size(); ++i) {
            steps.push_back(download(i, {}));
            if (rows[i].saved.empty())
                steps.push_back({ { "eval", "document.getElementById('outcome').textContent.startsWith('refused: download failed: request failed: ')" },
                    { "expect", true } });
            else
                steps.push_back(outcome_is(rows[i].saved));
        }
        // A name the app gives is its own choice, and wins over the server's.
        steps.push_back(download(0, "mine.pdf"));
        steps.push_back(outcome_is("mine.pdf"));
        // Loopback is the app's to reach in a development session, as its author runs it.
        run_steps(home.path(), steps, { "VELMORA_DEV_WS_URL=ws://127.0.0.1:9/" });
        wanted.insert("mine.pdf");
        EXPECT_EQ(saved_in(downloads), wanted);
    }
}

// Two downloads that both suggest the name of the person's own file are saved beside it as
// "victim (1).txt" and "victim (2).txt", and the Downloads page lists them so: it listed both
// as "victim.txt", which is the person's file and no download.
TEST_F(BrowserTabs, TheDownloadsPageListsTheNamesTheFilesWereSavedUnder)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-saved-names");
    auto const downloads = home.path() / "Downloads";
    write_file(downloads / "victim.txt", "the person's own");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        { { "tab navigate", server.url("/victim") } },
        { { "downloads", { "victim (1).txt", "\"completed\"" } } },
        { { "tab navigate", server.url("/victim") } },
        { { "downloads", { "victim (2).txt", "\"completed\"" } } },
        { { "tab open", "velmora://downloads" }, { "unowned", true } },
        tab_is({ { "title", "Downloads" }, { "url", "velmora://downloads" } }),
        tab_gives("Array.from(document.querySelectorAll('#list li .title')).map((t) => t.textContent).sort().join('|')",
            "victim (1).txt|victim (2).txt"),
        // The row's buttons name the same file.
        tab_gives("Array.from(document.querySelectorAll('#list button')).some((b) => / victim\\.txt$/.test(b.getAttribute('aria-label')))",
            false),
    });
    run_steps(home.path(), steps);
    EXPECT_EQ(read_file(downloads / "victim.txt"), "the person's own");
    EXPECT_EQ(read_file(downloads / "victim (1).txt"), "downloaded");
    EXPECT_EQ(read_file(downloads / "victim (2).txt"), "downloaded");
}

// The privacy page shows what is stored, and its Clear clears all of it, while another tab's
// page is busy in a script loop: the engine answered a count or a clear that took in the memory
// cache only once every web process had answered, so the busy one held the usage call until
// it ran out of time, "Stored now" stayed empty and Clear said that it did not work.
TEST_F(BrowserTabs, ThePrivacyPageShowsWhatIsStoredAndClearsIt)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-privacy");
    auto const usage = [](std::string const& pattern) {
        return tab_gives(fmt::format("/^{}$/.test(document.getElementById('usage').textContent)", pattern), true);
    };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/busy") } },
        tab_is({ { "title", "Busy" } }),
        { { "tab open", server.url("/site") } },
        tab_is({ { "title", "Site stored" } }),
        { { "tab open", "velmora://privacy" }, { "unowned", true } },
        tab_is({ { "title", "Privacy" }, { "url", "velmora://privacy" } }),
        { { "tab eval", "document.getElementById('usage').textContent.length > 0" }, { "expect", true } },
        usage("2 history entries · \\d+ sites with cache · 1 sites with data · 1 cookies"),
        { { "tab eval", "document.getElementById('status').textContent" }, { "expect", "" } },
        // Everything the form offers, for all time.
        { { "tab eval", "(document.getElementById('site-data').checked = true, "
                        "document.querySelector('#clear-form button[type=submit]').click(), true)" },
            { "expect", true } },
        shows("status", "Cleared"),
        usage("0 history entries · 0 sites with cache · 0 sites with data · 0 cookies"),
    });
    run_steps(home.path(), steps);
}

// "Clear history" asks through the browser's own dialog, whose default and focused button is
// Cancel: Return there and Escape keep the history, Tab goes round its two buttons and never
// into the page, and only the other button clears. The engine's dialog inside the page showed
// no focus, let Tab walk out of it and Escape do nothing, and a later Return cleared.
TEST_F(BrowserTabs, ClearingTheHistoryAsksWithCancelAsTheDefaultAndEscapeCancels)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-clear-history");
    // Clicked from a timer, once the script step has had its answer: the page waits for the
    // person's answer from then on.
    auto const ask = tab_gives("setTimeout(() => document.getElementById('clear').click(), 500), true", true);
    auto const focus = [](char const* name) { return nlohmann::json { { "focus", name }, { "active", true }, { "ringed", true } }; };
    auto const key = [](char const* name) { return nlohmann::json { { "realKey", name } }; };
    nlohmann::json const closed = { { "shown", "velmora-own-page-dialog" }, { "expect", false } };
    auto const stored = [](std::string const& titles) {
        return nlohmann::json::array({
            { { "tab eval", "nyPage.call('host.history.list').then((s) => { document.body.dataset.stored = "
                            "s.entries.map((e) => e.title).join(); }), true" },
                { "expect", true } },
            { { "tab eval", "document.body.dataset.stored === undefined ? 'not yet' : document.body.dataset.stored" },
                { "expect", titles } },
            { { "tab eval", "delete document.body.dataset.stored, true" }, { "expect", true } },
        });
    };
    nlohmann::json steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        { { "tab open", "velmora://history" }, { "unowned", true } },
        tab_is({ { "title", "History" }, { "url", "velmora://history" } }),
        shows("days", "Page A"),
        ask,
        focus("velmora-own-page-dialog-cancel"),
        key("Tab"),
        focus("velmora-own-page-dialog-confirm"),
        key("Tab"),
        focus("velmora-own-page-dialog-cancel"),
        key("Return"),
        closed,
    });
    for (auto const& step : stored("Page A"))
        steps.push_back(step);
    for (auto const& step : { ask, focus("velmora-own-page-dialog-cancel"), key("Escape"), closed })
        steps.push_back(step);
    for (auto const& step : stored("Page A"))
        steps.push_back(step);
    for (auto const& step : { ask, focus("velmora-own-page-dialog-cancel"), key("Tab"), focus("velmora-own-page-dialog-confirm"),
             key("Return"), closed, shows("days", "Page A", false) })
        steps.push_back(step);
    for (auto const& step : stored(""))
        steps.push_back(step);
    run_steps(home.path(), steps);
}

TEST_F(BrowserTabs, TheNewTabPageLoadsAsATrustedDocumentInTheDisplayLanguage)
{
    struct Case {
        std::string lang;
        std::string title;
        std::string window;
        std::string placeholder;
        nlohmann::json menus;
    };
    for (auto const& c : { Case { "en_US.UTF-8", "New Tab", "Browser", "Enter a web address", { "Brevon", "Edit", "Window" } },
             Case { "zh_CN.UTF-8", "新标签页", "浏览器", "输入网址", { "Brevon", "编辑", "窗口" } } }) {
        TempDir home("brevon-browser-newtab");
        nlohmann::json const steps = nlohmann::json::array({
            page_is("first"),
            { { "tab open", "velmora://newtab" }, { "unowned", true } },
            tab_is({ { "title", c.title }, { "url", "velmora://newtab" } }),
            // The document's own bridge session came up on its binding: the core answered its hello.
            { { "tab eval", "document.body.dataset.bridge || ''" }, { "expect", "ready" } },
            // The page script never sees the binding: the runtime took it before any other script.
            { { "tab eval", "typeof window.__VelmoraTakeControlBootstrap" }, { "expect", "undefined" } },
            // The window's own parts speak the language the pages speak.
            { { "title", c.window } },
            { { "labels", "velmora-sidebar-add-tab" }, { "expect", { c.title } } },
            { { "placeholder", "velmora-browser-address" }, { "expect", c.placeholder } },
            { { "menuBar", c.menus } },
        });
        auto output = run_steps(home.path(), steps, { "LANG=" + c.lang, "LC_ALL=" + c.lang });
        EXPECT_EQ(output.find("[BrowserInbound] rejected"), std::string::npos) << c.lang << "\n" << output;
    }
}

TEST_F(BrowserTabs, AHostilePageReachesNoBridgeRouteFileOrInternalPage)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-hostile");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/hostile") } },
        // Every fetch of an internal address was refused; the page posted to every handler it saw.
        tab_is({ { "title", "hostile done" }, { "count", 1 } }),
        { { "tab eval", "Number(document.body.dataset.posted) > 0" }, { "expect", true } },
        // Its link to an internal page in a new window.
        { { "tab eval", "document.getElementById('pop').click(), true" }, { "expect", true } },
        { { "wait", 1 } },
        tab_is({ { "count", 1 } }),
    });
    auto output = run_steps(home.path(), steps, { "VELMORA_LOG_LEVEL=debug" });
    // Its frames were refused: no trusted document was ever loaded in this tab.
    EXPECT_NE(output.find("[BrowserInbound] rejected reason=unsupported_version count=1"), std::string::npos) << output;
    EXPECT_NE(output.find("[BrowserInbound] rejected reason=session_not_ready count=1"), std::string::npos) << output;
    EXPECT_EQ(output.find("forged console line"), std::string::npos) << output;
    // The schemes answer nothing to a tab whose internal page is not attached.
    EXPECT_NE(output.find("[InternalBrowser] Failed to resolve ny:// owner for tab"), std::string::npos) << output;
    EXPECT_NE(output.find("[InternalBrowser] No bound internal page for tab"), std::string::npos) << output;
    // Its new window to an internal page opened no tab: a page's new windows open web addresses only.
    EXPECT_NE(output.find("[InternalBrowser] Denied navigation url=velmora://newtab reason=non_web_new_window"), std::string::npos)
        << output;
}

// A web page put its tab on the person's history or settings: by its script, by a redirect of
// an address the person opened, and by a redirecting new window, which also left a tab with no
// document at all when the redirect went to a file. Only the person and the browser's own
// pages open those pages; a refused redirect shows why, in a tab that answers as any other.
TEST_F(BrowserTabs, AWebPageNeitherNavigatesNorRedirectsItsTabToTheBrowsersOwnPagesOrAFile)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-internal-reach");
    std::string const refused = "This page was not opened";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/sneak") } },
        tab_is({ { "title", "sneak stayed" }, { "url", server.url("/sneak") } }),
        // The person opens an address that redirects to the settings.
        { { "tab navigate", server.url("/r302?to=velmora://settings") } },
        tab_is({ { "title", refused } }),
        tab_gives("document.body.innerText.includes('velmora://settings')", true),
        // New windows whose addresses redirect: the new tab shows the refusal and answers.
        { { "tab open", server.url("/open-history") } },
        tab_is({ { "title", "opener" } }),
        { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.3 } } },
        tab_is({ { "title", refused } }),
        tab_gives("document.body.innerText.includes('velmora://history')", true),
        { { "tab open", server.url("/open-file") } },
        tab_is({ { "title", "opener" } }),
        { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.3 } } },
        // The engine itself drops a redirect to a file: the tab shows that it was refused.
        tab_is({ { "title", refused } }),
        tab_gives("!!document.getElementById('retry')", true),
        // The person still opens the browser's own pages.
        { { "tab open", "velmora://history" }, { "unowned", true } },
        tab_is({ { "title", "History" }, { "url", "velmora://history" } }),
    });
    auto const output = run_steps(home.path(), steps, { "VELMORA_LOG_LEVEL=debug" });
    for (auto const* line : { "Denied navigation url=velmora://history reason=web_page_internal",
             "Denied navigation url=velmora://settings reason=non_web_redirect",
             "Denied navigation url=velmora://history reason=non_web_redirect" })
        EXPECT_NE(output.find(std::string("[InternalBrowser] ") + line), std::string::npos) << line << "\n" << output;
    EXPECT_NE(output.find("Apple navigation dropped by the engine webtag=app.velmora.browser:/tabs/"), std::string::npos) << output;
}

// A frame's navigation was judged as its tab's: a sandboxed frame of another origin, or a
// frame of the page's own, that redirected to the browser's own pages replaced the whole tab
// with the refusal (Back did not bring the page back), and one that redirected to a file left
// the tab with no document, answering nothing. A frame's refused navigation ends in the frame.
TEST_F(BrowserTabs, AFramesRefusedRedirectEndsInTheFrameAndLeavesItsPageShown)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-frames");
    nlohmann::json steps = nlohmann::json::array({ page_is("first") });
    for (auto const* frame : { "sandboxed", "same" }) {
        auto const url = server.url(fmt::format("/embed?frame={}&to=velmora://settings", frame));
        steps.push_back({ { "tab open", url } });
        steps.push_back(tab_is({ { "title", "embedder settled" }, { "url", url } }));
        steps.push_back({ { "wait", 1 } });
        steps.push_back(tab_gives("document.getElementById('mine').innerText", "the embedder's own"));
        steps.push_back(tab_is({ { "title", "embedder settled" }, { "url", url } }));
    }
    // The engine's web process does not outlive a frame's redirect to a file: the tab says that
    // its page stopped, under the page's address, and answers as every tab does.
    for (auto const* frame : { "sandboxed", "same" }) {
        auto const url = server.url(fmt::format("/embed?frame={}&to=file:///etc/hostname", frame));
        steps.push_back({ { "tab open", url } });
        steps.push_back(tab_is({ { "title", "This page stopped" }, { "url", url } }));
        steps.push_back(tab_gives("!!document.getElementById('retry')", true));
    }
    auto const output = run_steps(home.path(), steps, { "VELMORA_LOG_LEVEL=debug" });
    EXPECT_NE(output.find("[InternalBrowser] Denied frame navigation url=velmora://settings reason=non_web_redirect"),
        std::string::npos)
        << output;
}

// A frame that kept redirecting frames of its own to the browser's own pages while its tab
// loaded the next page ended that load, a link's or the host's, in "This page was not opened",
// blaming the page opened: the frame's redirect was judged as the tab's while the tab's load
// was provisional. The tab's load goes on to its page.
TEST_F(BrowserTabs, AFramesRedirectsWhileItsTabLoadsTheNextPageLeaveThatLoadAlone)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-frame-trap");
    nlohmann::json steps = nlohmann::json::array({ page_is("first") });
    for (auto const& [leave, to] : { std::pair { "navigate", "/late" }, std::pair { "link", "/late?by=link" } }) {
        steps.push_back({ { "tab open", server.url("/trap") } });
        steps.push_back(tab_is({ { "title", "trap" } }));
        steps.push_back({ { "wait", 1 } });
        if (std::string_view(leave) == "navigate")
            steps.push_back({ { "tab navigate", server.url(to) } });
        else
            steps.push_back(tab_gives("document.getElementById('go').click(), true", true));
        steps.push_back(tab_is({ { "title", "late" }, { "url", server.url(to) } }));
    }
    run_steps(home.path(), steps);
}

// A frame that kept redirecting to the browser's own pages wrote lines to the log for each refusal,
// some ten a second: near a gigabyte a day for one tab. Refusals of one kind from one tab are
// told of once in ten seconds, the next one with how many went untold. The frames it made for
// them were let go as often, each told of as the tab's own load ("main_frame=true"): those are
// told of once a while too, and as what the engine lets the browser know of them.
TEST_F(BrowserTabs, AFramesLoadsAndRefusalsOverAndOverAreLoggedOnceAWhileWithTheirCount)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-refusal-log");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/trap") } },
        tab_is({ { "title", "trap" } }),
        // Past the while, so that a refusal after it tells of those before.
        { { "wait", 12 } },
    });
    auto const output = run_steps(home.path(), steps);
    std::istringstream lines(output);
    int told = 0;
    int let_go = 0;
    bool counted = false;
    bool let_go_counted = false;
    std::string told_as_tab;
    std::optional<std::time_t> first, last;
    for (std::string line; std::getline(lines, line);) {
        // "2027-01-02T18:19:26.590Z ...": the run's span, by the log's own clock.
        std::tm parts {};
        std::istringstream stamp(line.substr(0, 19));
        if (stamp >> std::get_time(&parts, "%Y-%m-%dT%H:%M:%S")) {
            auto const at = ::timegm(&parts);
            first = first.value_or(at);
            last = at;
        }
        // The frames' own loads, let go: their address is the redirecting one.
        if (line.find("Apple decidePolicy webtag=app.velmora.browser:") != std::string::npos && line.find("/r302?") != std::string::npos) {
            ++let_go;
            let_go_counted = let_go_counted || line.find("more let go like it since the last logged") != std::string::npos;
            if (line.find("main_frame=true") != std::string::npos && told_as_tab.empty())
                told_as_tab = line;
        }
        if (line.find("canceled by navigation handler webtag=app.velmora.browser:") == std::string::npos)
            continue;
        ++told;
        counted = counted || line.find("more like it since the last logged") != std::string::npos;
    }
    ASSERT_TRUE(first && last);
    auto const span = *last - *first;
    std::cout << server.redirects() << " redirects, " << told << " refusals and " << let_go << " loads let go logged in " << span << " s\n";
    EXPECT_GT(server.redirects(), told);
    EXPECT_LE(told, 2 + span / 10);
    EXPECT_TRUE(counted) << "no line told how many refusals went untold";
    EXPECT_GT(server.redirects(), let_go);
    EXPECT_LE(let_go, 2 + span / 10);
    EXPECT_TRUE(let_go_counted) << "no line told how many loads let go went untold";
    EXPECT_EQ(told_as_tab, "") << "a frame's load told of as the tab's";
}

// A web page's synchronous request reached the page bridge's downstream stream of its view and
// read its answer: the stream answers only the browser's and the mini-apps' own documents.
TEST_F(BrowserTabs, AWebPageDoesNotReachThePageBridgesStream)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-bridge-xhr");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/bridge-xhr") } },
        tab_gives("document.title.startsWith('xhr ')", true),
        tab_is({ { "title", "xhr kept out" } }),
        // The browser's own pages still hear their bridge.
        { { "tab open", "velmora://history" }, { "unowned", true } },
        tab_is({ { "title", "History" }, { "url", "velmora://history" } }),
    });
    run_steps(home.path(), steps);
}

// The person's address field was judged as the page's own navigation: a browser's own page
// typed in a tab that showed a web page was refused as the page's reach, and the tab stayed.
TEST_F(BrowserTabs, TheBrowsersOwnPageTypedInTheAddressFieldOpensOverAWebPage)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-typed-internal");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" }, { "url", server.url("/a") } }),
        { { "enterText", "velmora-browser-address" }, { "text", "velmora://history" } },
        tab_is({ { "title", "History" }, { "url", "velmora://history" } }),
        // The page's own way there is still refused.
        { { "tab open", server.url("/sneak") } },
        tab_is({ { "title", "sneak stayed" }, { "url", server.url("/sneak") } }),
    });
    run_steps(home.path(), steps);
}

// "Clear Site Data" opened the settings, which have nothing to clear, and no menu reached the
// privacy page. It opens the privacy page on the tab's site, which clears that site's data,
// and the menu leads to the privacy page.
TEST_F(BrowserTabs, ThePageMenuClearsTheSitesDataOnThePrivacyPageAndLeadsThere)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-clear-site");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/marked") } },
        tab_is({ { "title", "unmarked" } }),
        { { "tab eval", "location.reload(), true" }, { "expect", true } },
        tab_is({ { "title", "marked" } }),
        { { "pointer", "click" }, { "on", "velmora-browser-menu" } },
        { { "menu offers", "Privacy" } },
        { { "menu item", "Clear Site Data" } },
        tab_is({ { "title", "Privacy" }, { "url", "velmora://privacy#site?tabId=tab-1" } }),
        shows("site-host", "127.0.0.1"),
        { { "tab eval", "document.getElementById('clear-site').click(), true" }, { "expect", true } },
        shows("status", "Cleared"),
        // The site's tab loads again without its data.
        { { "tab titled", "unmarked" } },
    });
    run_steps(home.path(), steps);
}

// A refused redirect gave the wrong reason: one to a file said to check the connection, one to
// a data: address named a restricted network port, and the tab list named the refused address
// as the tab's while its address field showed the address opened. Each says that the site sent
// the tab where a web page may not go, under the address the person opened.
TEST_F(BrowserTabs, ARefusedRedirectSaysWhyUnderTheAddressOpened)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-refusal-reasons");
    nlohmann::json steps = nlohmann::json::array({ page_is("first") });
    for (auto const* to : { "file:///etc/hostname", "data:text/html,hello", "velmora://settings" }) {
        auto const url = server.url(std::string("/r302?to=") + to);
        steps.push_back({ { "tab open", url } });
        steps.push_back(tab_is({ { "title", "This page was not opened" }, { "url", url } }));
        // The engine names no address it dropped a redirect to a file for.
        if (!std::string_view(to).starts_with("file:"))
            steps.push_back(tab_gives(fmt::format("document.body.innerText.includes({})", nlohmann::json(to).dump()), true));
        steps.push_back(tab_gives("/connection|port/.test(document.body.innerText)", false));
    }
    // The sidebar names each by why, where it said "New Tab".
    steps.push_back({ { "labels", "velmora-sidebar-browser-tabs" },
        { "expect", nlohmann::json::array({ "This page was not opened", "This page was not opened", "This page was not opened" }) } });
    run_steps(home.path(), steps);
}

// Automation's looks at a tab wrote the address the engine had into the tab list, past the rules
// the tab's own events follow: once a wait had looked at a tab showing why its page was not
// opened, or that its page stopped, the list named the browser's error document for it while
// its address field named the page's. The list goes on naming the page's address.
TEST_F(BrowserTabs, AnAutomationWaitLeavesTheTabListNamingThePageAFailedTabShows)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-looked-at-failures");
    nlohmann::json const look = { { "control", "browser.wait" },
        { "params",
            { { "tab_id", "current" }, { "condition", { { "kind", "js_true" }, { "js", "true" } } }, { "timeout_ms", 10000 } } },
        { "contains", "elapsed_ms" } };
    nlohmann::json steps = nlohmann::json::array({ page_is("first") });
    for (auto const& [path, title] : { std::pair { "/embed?frame=same&to=file:///etc/hostname", "This page stopped" },
             std::pair { "/r302?to=velmora://settings", "This page was not opened" } }) {
        auto const url = server.url(path);
        steps.push_back({ { "tab open", url } });
        steps.push_back(tab_is({ { "title", title }, { "url", url } }));
        steps.push_back(look);
        steps.push_back(tab_is({ { "title", title }, { "url", url } }));
    }
    run_steps(home.path(), steps);
}

// A page's timer calling print() brought the window-modal print dialog back after every
// Cancel, also from a tab behind the person's, and the window took no other click. A print
// needs the person's gesture in that page, which it uses up, one dialog at a time, and a tab
// that is not shown prints nothing.
TEST_F(BrowserTabs, APrintLoopShowsOneDialogOnlyAfterThePersonsClickAndNoneOnceCancelled)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-print-loop");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/print") } },
        // Without a gesture every ask comes back at once, and no dialog shows.
        tab_gives("calls >= 4", true),
        { { "count", "GtkPrintUnixDialog" }, { "expect", 0 } },
        { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.5 } } },
        { { "count", "GtkPrintUnixDialog" }, { "expect", 1 } },
        { { "dialog", "_Cancel" } },
        { { "count", "GtkPrintUnixDialog" }, { "expect", 0 } },
        // After the Cancel the page asks again and again, and no dialog comes back.
        tab_gives("window.mark = calls, true", true),
        tab_gives("calls >= window.mark + 4", true),
        { { "count", "GtkPrintUnixDialog" }, { "expect", 0 } },
        // A tab behind the person's asks to print: nothing shows over the person's tab.
        { { "tab open", server.url("/print-behind") }, { "present", false } },
        { { "tab titled", "behind 4" } },
        { { "count", "GtkPrintUnixDialog" }, { "expect", 0 } },
    });
    auto const output = run_steps(home.path(), steps);
    auto const count = [&](std::string const& text) {
        std::size_t found = 0;
        for (auto at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++found;
        return found;
    };
    EXPECT_EQ(count("Browser print dialog shown"), 1u) << output;
    EXPECT_GE(count("Browser print refused"), 12u) << output;
}

// 200 timer clicks on a page's download link saved 193 files in a few seconds without a
// question. The page's first download needs no gesture; each further one needs the person's:
// of the timer's 20, 19 are refused, and the person's click after them saves one more.
TEST_F(BrowserTabs, ATimerClickingADownloadLinkSavesOneFileAndThePersonsClickOneMore)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-download-loop");
    auto const downloads = home.path() / "Downloads";
    write_file(home.path() / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/many") } },
        tab_is({ { "title", "clicked 20" } }),
        { { "fileExists", (downloads / "many.txt").string() } },
        { { "logged", "reason=gesture_required refused=19" } },
        { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.3 } } },
        { { "fileExists", (downloads / "many (1).txt").string() } },
        { { "downloads", { "many (1).txt", "\"completed\"" } } },
    });
    auto const output = run_steps(home.path(), steps);
    std::vector<std::string> saved;
    for (auto const& entry : std::filesystem::directory_iterator(downloads))
        saved.push_back(entry.path().filename().string());
    std::ranges::sort(saved);
    EXPECT_EQ(saved, (std::vector<std::string> { "many (1).txt", "many.txt" })) << output;
    EXPECT_EQ(output.find("refused=20"), std::string::npos) << output;
}

TEST_F(BrowserTabs, AFailedBookmarkImportSaysWhyOnTheBookmarksPage)
{
    TempDir home("brevon-browser-import");
    write_file(home.path() / "plain.html", "<html><body><a href='https://x.test'>x</a></body></html>");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        tab_is({ { "url", "velmora://bookmarks" } }),
        { { "tab eval", "document.getElementById('import').click(), true" }, { "expect", true } },
        { { "choose file", (home.path() / "plain.html").string() } },
        tab_gives("document.getElementById('status').textContent",
            "That did not work: Invalid parameter: select a Netscape-format bookmark HTML file"),
    });
    run_steps(home.path(), steps);
}

// The browser's own pages settle every call they make. A bookmark whose title was cut inside an
// emoji is saved and listed with U+FFFD for the half, and one with a 10 MiB title is refused at
// once, with the bridge's limit in its reason, while the add beside it is saved.
TEST_F(BrowserTabs, TheBookmarksPagesCallsSettleWhateverTextTheyCarry)
{
    TempDir home("brevon-browser-bookmark-text");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        tab_is({ { "url", "velmora://bookmarks" } }),
        tab_gives(R"JS(nyPage.ready.then(() => {
            const settled = window.__settled = [];
            const add = (name, url, title) => nyPage.call("host.bookmarks.add", { url, title }).then(
                (r) => settled.push(name + ": " + (r.entry.title === "\u{1F600}\uFFFD")),
                (e) => settled.push(name + ": " + e.code + " " + /limit of 65536 bytes/.test(e.message)));
            add("cut", "https://cut.test/", "\u{1F600}\u{1F600}".slice(0, 3));
            add("huge", "https://huge.test/", "x".repeat(10 * 1024 * 1024));
        }), true)JS",
            true),
        // The refusal came first: nothing was sent for it.
        tab_gives("window.__settled.length === 2 ? window.__settled : null",
            nlohmann::json::array({ "huge: BRIDGE_MALFORMED_MESSAGE true", "cut: true" })),
        tab_gives("nyPage.call('host.bookmarks.list').then((s) => { document.body.dataset.stored = s.entries.map((e) => e.url).join(); }), true", true),
        tab_gives("document.body.dataset.stored || ''", "https://cut.test/"),
        shows("tree", "\U0001F600\uFFFD"),
    });
    run_steps(home.path(), steps);
}

// A bookmark added with a title of blanks is stored untitled, and the Bookmarks and start pages
// name it by its host.
TEST_F(BrowserTabs, ABookmarkAddedWithABlankTitleIsStoredUntitledAndShownByItsHost)
{
    TempDir home("brevon-browser-bookmark-untitled");
    auto const titles = [](std::string const& list, std::string const& expected) {
        return tab_gives(fmt::format("Array.from(document.querySelectorAll('#{} .title')).map((e) => e.textContent).join() || null", list),
            expected);
    };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        tab_is({ { "url", "velmora://bookmarks" } }),
        tab_gives("nyPage.ready.then(() => nyPage.call('host.bookmarks.add', { url: 'https://untitled.test/a?b=1', title: '   ' }))"
                  ".then((r) => { document.body.dataset.added = JSON.stringify(r.entry.title); }), true",
            true),
        tab_gives("document.body.dataset.added || null", "\"\""),
        titles("tree", "untitled.test"),
        { { "tab open", "velmora://newtab" }, { "unowned", true } },
        tab_is({ { "url", "velmora://newtab" } }),
        titles("bookmarks", "untitled.test"),
    });
    run_steps(home.path(), steps);
}

// The person who asked the tab's context menu for a download hears over the tab why it did
// not come about.
TEST_F(BrowserTabs, AContextMenuDownloadThatFailsSaysWhyOverItsTab)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-menu-download");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/broken") } },
        tab_is({ { "title", "broken" } }),
        { { "pointer", "right click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.15 } } },
        { { "menu item", "Download Linked File" } },
        { { "labels", "velmora-browser-toast" }, { "expect", { "Download failed: http status 404" } } },
    });
    auto output = run_steps(home.path(), steps);
    EXPECT_NE(output.find("download task failed"), std::string::npos) << output;
}

// A right click on a picture the page paints as a background, or one under a clear overlay,
// offers its download: the page is asked what lies under the pointer before the menu opens.
TEST_F(BrowserTabs, ARightClickOffersWhatThePageShowsUnderThePointerEvenWhereTheHitTestSeesNoPicture)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-menu-covered");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/covered") } },
        tab_is({ { "title", "covered" } }),
        { { "pointer", "right click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.2 } } },
        { { "menu item", "Download Image" } },
        { { "pointer", "right click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.7 } } },
        { { "menu item", "Download Image" } },
    });
    auto const output = run_steps(home.path(), steps, { "VELMORA_LOG_LEVEL=debug" });
    // Whether a line of the output holds both texts.
    auto const line_with = [&](std::string const& first, std::string const& second) {
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            if (line.find(first) != std::string::npos && line.find(second) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_EQ(output.find("Tab PageSvc not ready"), std::string::npos) << output;
    for (auto const* path : { "/file.bin", "/data.bin?fmt=png" }) {
        SCOPED_TRACE(path);
        auto const url = server.url(path);
        EXPECT_TRUE(line_with("Resolved download candidate path=/tabs/", "title=Download Image url=" + url)) << output;
        EXPECT_TRUE(line_with("Presenting custom browser download menu path=/tabs/", "url=" + url)) << output;
        EXPECT_TRUE(line_with("Browser download bridge accepted tab=", "url=" + url)) << output;
    }
}

// The import's dialog goes when its call ends: the page that asked went away.
TEST_F(BrowserTabs, TheBookmarkImportDialogClosesWithItsCall)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-import-dialog");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        tab_is({ { "url", "velmora://bookmarks" } }),
        { { "tab eval", "document.getElementById('import').click(), true" }, { "expect", true } },
        { { "shown", "GtkFileChooserDialog" }, { "expect", true } },
        { { "tab navigate", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        { { "shown", "GtkFileChooserDialog" }, { "expect", false } },
    });
    run_steps(home.path(), steps);
}

// "Show in folder" where no file manager can show the folder says what failed and what to do:
// the folder the file is in, to open by hand. It said only "That did not work".
TEST_F(BrowserTabs, ShowInFolderWithoutAFileManagerNamesTheFolderToOpen)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-reveal");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        { { "tab navigate", server.url("/file.bin") } },
        { { "downloads", { "tab-file.bin", "\"completed\"" } } },
        { { "tab open", "velmora://downloads" }, { "unowned", true } },
        tab_is({ { "title", "Downloads" }, { "url", "velmora://downloads" } }),
        press("Show in folder tab-file.bin"),
        shows("status", "The folder could not be shown"),
        shows("status", "Open this folder in your file manager: " + (home.path() / "Downloads").string()),
    });
    run_steps(home.path(), steps);
}

TEST_F(BrowserTabs, ASlowDownloadShowsItsProgressOnTheDownloadsPageAndPausesAndResumesThere)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-slow-download");
    // The download's row on the downloads page, by its file name.
    auto const row = [](std::string const& test) {
        return tab_gives(fmt::format("(() => {{ const li = Array.from(document.querySelectorAll('#list li'))"
                                     ".find((l) => l.innerText.includes('slow-file.bin')); return !!li && ({}); }})()",
                             test),
            true);
    };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        { { "tab navigate", server.url("/slow.bin") } },
        { { "downloads", { "slow-file.bin", "\"downloading\"" } } },
        { { "tab open", "velmora://downloads" }, { "unowned", true } },
        tab_is({ { "title", "Downloads" }, { "url", "velmora://downloads" } }),
        // The transfer is under way: the row says so, with a progress bar of the whole size.
        row("li.innerText.includes('Downloading') && li.querySelector('progress').max === 262144 && "
            "li.querySelector('progress').value > 0"),
        press("Pause slow-file.bin"),
        { { "downloads", { "slow-file.bin", "\"paused\"" } } },
        row("li.innerText.includes('Paused') && !!li.querySelector('progress') && "
            "Array.from(li.querySelectorAll('button')).some((b) => b.textContent === 'Resume')"),
        press("Resume slow-file.bin"),
        { { "downloads", { "slow-file.bin", "\"completed\"" } } },
        row("li.innerText.includes('Completed') && !li.querySelector('progress') && "
            "Array.from(li.querySelectorAll('button')).some((b) => b.textContent === 'Open')"),
    });
    auto output = run_steps(home.path(), steps);
    // The resumed transfer went on from where the paused one stopped, and the file is whole.
    auto const offsets = server.slow_offsets();
    ASSERT_FALSE(offsets.empty()) << output;
    EXPECT_EQ(offsets.back(), 262144u / 2) << output;
    auto const saved = read_file(home.path() / "Downloads" / "slow-file.bin");
    ASSERT_EQ(saved.size(), PageServer::slow_body().size()) << output;
    EXPECT_TRUE(saved == PageServer::slow_body());
}

// Quitting while a tab's download keeps trickling in ends brevon at once (the exit no longer
// waits for the transfer), and the download is kept to be resumed: its part file stays.
TEST_F(BrowserTabs, QuittingDuringADownloadThatNeverEndsEndsAtOnceAndKeepsWhatCameIn)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-trickle");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        { { "tab navigate", server.url("/trickle.bin") } },
        { { "downloads", { "trickle.bin", "\"downloading\"" } } },
    });
    // expect_steps_ran_then_quit gives the exit 30 seconds.
    auto output = run_steps(home.path(), steps);
    bool kept = false;
    for (auto const& entry : std::filesystem::directory_iterator(home.path() / "Downloads"))
        kept |= entry.path().filename().string().starts_with(".trickle.bin.") && entry.path().extension() == ".part";
    EXPECT_TRUE(kept) << output;
}

// A person pauses a download, saves a file of their own under its name meanwhile (a copy,
// another program's file), and resumes the download, or lets one that failed be retried, on
// the Downloads page: both files are kept, the download as "name (1).bin", listed and recorded
// so. The resumed or retried download wrote over the person's file.
TEST_F(BrowserTabs, AResumedOrRetriedDownloadIsSavedBesideThePersonsFileThatTookItsName)
{
    struct Case {
        char const* what;
        char const* path;
        char const* name;
        char const* stopped; // the record's state once stopped
        char const* press;   // the button that goes on with it
    };
    for (auto const& c : { Case { "paused, then resumed", "/slow.bin", "slow-file", "\"paused\"", "Resume" },
             Case { "failed, then retried", "/flaky.bin", "flaky", "\"failed\"", "Retry" } }) {
        SCOPED_TRACE(c.what);
        PageServer server;
        ASSERT_TRUE(server.ok());
        TempDir home("brevon-browser-beside");
        auto const downloads = home.path() / "Downloads";
        auto const file = std::string(c.name) + ".bin";
        auto const beside = std::string(c.name) + " (1).bin";
        auto const saved_by_person = home.path() / "person-saved";
        nlohmann::json steps = nlohmann::json::array({
            page_is("first"),
            { { "tab open", server.url("/a") } },
            tab_is({ { "title", "Page A" } }),
            { { "tab navigate", server.url(c.path) } },
            { { "tab open", "velmora://downloads" }, { "unowned", true } },
            tab_is({ { "title", "Downloads" }, { "url", "velmora://downloads" } }),
        });
        bool const paused = std::string_view(c.press) == "Resume";
        if (paused) {
            steps.push_back({ { "downloads", { file, "\"downloading\"" } } });
            steps.push_back(press("Pause " + file));
        }
        steps.push_back({ { "downloads", { file, c.stopped } } });
        auto const stopped = "UI step " + std::to_string(steps.size() - 1) + " done";
        steps.push_back({ { "fileExists", saved_by_person.string() } });
        steps.push_back(press(std::string(c.press) + " " + file));
        steps.push_back({ { "downloads", { beside, "\"completed\"" } } });
        steps.push_back(download_rows_are(beside));
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        auto brevon = spawn_steps(bus, home.path(), steps);
        ASSERT_TRUE(brevon.wait_for_output(stopped, std::chrono::seconds(120))) << failed_step(brevon.output) << "\n" << brevon.output;
        // Meanwhile the person saves a file of that name, and the server answers whole again.
        write_file(downloads / file, "the person's own");
        server.heal_flaky();
        std::ofstream(saved_by_person) << "saved";
        expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
        EXPECT_EQ(read_file(downloads / file), "the person's own");
        auto const got = read_file(downloads / beside);
        EXPECT_TRUE(got == PageServer::slow_body()) << got.size() << " bytes in " << beside;
        EXPECT_FALSE(std::filesystem::exists(downloads / (std::string(c.name) + ".part")));
    }
}

// brevon killed while a download runs, the person's own file of its name saved before the next
// start: the download is listed as interrupted, and retried it goes on from its part file and
// is saved beside the person's file. It was listed as completed, the person's 16-byte file taken
// for it, and nothing could resume it.
TEST_F(BrowserTabs, ADownloadCutOffByAKillResumesBesideThePersonsFileOfItsName)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-killed-download");
    auto const downloads = home.path() / "Downloads";
    {
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        auto brevon = spawn_steps(bus, home.path(),
            nlohmann::json::array({
                page_is("first"),
                { { "tab open", server.url("/a") } },
                tab_is({ { "title", "Page A" } }),
                { { "tab navigate", server.url("/slow.bin") } },
                { { "downloads", { "slow-file.bin", "\"downloading\"" } } },
            }));
        ASSERT_TRUE(brevon.wait_for_output("UI steps finished", std::chrono::seconds(120))) << brevon.output;
        // The first half has come in (the server holds the rest back) when brevon is killed.
        // Its part file: the hidden name of its own beside "slow-file.bin".
        auto const find_part = [&] {
            std::error_code ignored;
            for (auto const& entry : std::filesystem::directory_iterator(downloads, ignored))
                if (entry.path().filename().string().starts_with(".slow-file.bin.") && entry.path().extension() == ".part")
                    return entry.path();
            return std::filesystem::path();
        };
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::error_code error;
        std::filesystem::path part;
        while (std::chrono::steady_clock::now() < deadline
            && ((part = find_part()).empty() || std::filesystem::file_size(part, error) < PageServer::slow_body().size() / 2))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(std::filesystem::file_size(part, error), PageServer::slow_body().size() / 2) << brevon.output;
        ::kill(brevon.pid, SIGKILL);
        ASSERT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 128 + SIGKILL);
    }
    write_file(downloads / "slow-file.bin", "the person's own");
    auto output = run_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "tab open", "velmora://downloads" }, { "unowned", true } },
            tab_is({ { "title", "Downloads" }, { "url", "velmora://downloads" } }),
            { { "downloads", { "slow-file.bin", "\"failed\"", "Download interrupted" } } },
            press("Retry slow-file.bin"),
            { { "downloads", { "slow-file (1).bin", "\"completed\"" } } },
            download_rows_are("slow-file (1).bin"),
        }));
    EXPECT_EQ(read_file(downloads / "slow-file.bin"), "the person's own");
    auto const got = read_file(downloads / "slow-file (1).bin");
    EXPECT_TRUE(got == PageServer::slow_body()) << got.size() << " bytes\n" << output;
    auto const offsets = server.slow_offsets();
    ASSERT_FALSE(offsets.empty()) << output;
    EXPECT_EQ(offsets.back(), PageServer::slow_body().size() / 2) << "the retry did not go on from the part file\n" << output;
}

// The Downloads page whose own tab is sent to a download's address stays, and goes on following
// the downloads: the download it started shows there as it runs, and pauses, resumes and
// completes from there. Its watch ended with that navigation's start and its calls were refused,
// so it showed nothing more until it was reloaded.
TEST_F(BrowserTabs, TheDownloadsPageSentToADownloadsAddressGoesOnFollowingTheDownloads)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-downloads-page-follows");
    auto const row = [](std::string const& test) {
        return tab_gives(fmt::format("(() => {{ const li = Array.from(document.querySelectorAll('#list li'))"
                                     ".find((l) => l.innerText.includes('slow-file.bin')); return !!li && ({}); }})()",
                             test),
            true);
    };
    auto output = run_steps(home.path(),
        nlohmann::json::array({
            page_is("first"),
            { { "tab open", "velmora://downloads" }, { "unowned", true } },
            tab_is({ { "title", "Downloads" }, { "url", "velmora://downloads" } }),
            { { "tab navigate", server.url("/slow.bin") } },
            { { "downloads", { "slow-file.bin", "\"downloading\"" } } },
            tab_is({ { "title", "Downloads" }, { "url", "velmora://downloads" } }),
            row("li.innerText.includes('Downloading')"),
            press("Pause slow-file.bin"),
            row("li.innerText.includes('Paused')"),
            press("Resume slow-file.bin"),
            row("li.innerText.includes('Completed')"),
        }));
    EXPECT_TRUE(read_file(home.path() / "Downloads" / "slow-file.bin") == PageServer::slow_body()) << output;
}

TEST_F(BrowserTabs, TheNewTabPageOpensAnAddressAndItsBookmarksAndPinsThem)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-newtab-bookmarks");
    // The address field's rule, as the browser's address bar has it.
    struct Case {
        std::string typed;
        nlohmann::json opens;
    };
    std::vector<Case> const cases {
        { "  docs.example  ", "https://docs.example" },
        { "localhost:3000", "https://localhost:3000" },
        { "HTTPS://Docs.Local/Path", "https://Docs.Local/Path" },
        { "192.168.1.10:8080/status", "https://192.168.1.10:8080/status" },
        { "[::1]:8080", "https://[::1]:8080" },
        { "http://intranet", "http://intranet" },
        { "user@docs.example", "https://user@docs.example" },
        { "velmora://history", "velmora://history" },
        { "file:///tmp/notes.txt", "file:///tmp/notes.txt" },
        { "intranet", nullptr },
        { "two words", nullptr },
        { "[intranet]", nullptr },
        { "::1", nullptr },
        { "docs.example:", nullptr },
        { "ftp://docs.example", nullptr },
        { "https://", nullptr },
        { "docs.example/search?q=https://other.example", nullptr },
        { "\u3000", nullptr },
    };
    nlohmann::json typed = nlohmann::json::array(), opens = nlohmann::json::array();
    for (auto const& c : cases) {
        typed.push_back(c.typed);
        opens.push_back(c.opens);
    }
    auto const open_address = [](std::string const& text) {
        return tab_gives(fmt::format("(document.getElementById('address').value = {}, document.getElementById('go').click(), true)",
                             nlohmann::json(text).dump()),
            true);
    };
    // A mini-app pinned to the sidebar before the run.
    home.write("data/app.brevon/shell-pins-v1.json", R"({"version":1,"items":[{"kind":"nyapp","key":"app.test.second"}]})");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", "velmora://newtab" }, { "unowned", true } },
        tab_is({ { "title", "New Tab" }, { "url", "velmora://newtab" } }),
        tab_gives("document.body.dataset.bridge || ''", "ready"),
        tab_gives(fmt::format("{}.map((t) => velmoraAddress.resolve(t).url || null)", typed.dump()), opens),
        // A text that is no address stays on the page with a word why.
        open_address("two words"),
        tab_gives("document.getElementById('status').textContent.startsWith('That is not a web address')", true),
        tab_is({ { "url", "velmora://newtab" } }),
        shows("no-bookmarks", "No bookmarks yet."),
        // A bookmark added through the bookmark route shows up on the page by itself.
        tab_gives(fmt::format("(nyPage.call('host.bookmarks.add', {{ url: '{}', title: 'Page A' }})"
                              ".then((r) => {{ document.body.dataset.added = String(r.created); }}), true)",
                      server.url("/a")),
            true),
        tab_gives("document.body.dataset.added || ''", "true"),
        shows("bookmarks", "Page A"),
        // The sidebar's pinned mini-app is no box of this page, which could neither name nor open it.
        tab_gives("document.getElementById('no-pins').hidden", false),
        // Pinned from here, it is among the shell's pins and the page shows it there.
        press("Pin Page A"),
        tab_gives("Array.from(document.querySelectorAll('#pins a')).map((a) => a.href)", nlohmann::json::array({ server.url("/a") })),
        tab_gives("document.querySelector('#bookmarks button').getAttribute('aria-pressed')", "true"),
        tab_gives("nyPage.call('host.shell.pins').then((p) => { document.body.dataset.pins = JSON.stringify(p.items.map((i) => i.kind)); }), true", true),
        tab_gives("document.body.dataset.pins || ''", "[\"nyapp\",\"bookmark\"]"),
        tab_gives("document.getElementById('pins').children.length", 1),
        // The pin opens its page in this tab.
        tab_gives("(document.querySelector('#pins a').click(), true)", true),
        tab_is({ { "title", "Page A" }, { "url", server.url("/a") } }),
        // An address typed with spaces around it opens too.
        { { "tab open", "velmora://newtab" }, { "unowned", true } },
        tab_is({ { "title", "New Tab" }, { "url", "velmora://newtab" } }),
        shows("pins", "Page A"),
        open_address("  " + server.url("/b") + "  "),
        tab_is({ { "title", "Page B" }, { "url", server.url("/b") } }),
        // And so does a bookmark of the list.
        { { "tab open", "velmora://newtab" }, { "unowned", true } },
        shows("bookmarks", "Page A"),
        tab_gives("(document.querySelector('#bookmarks a').click(), true)", true),
        tab_is({ { "title", "Page A" }, { "url", server.url("/a") } }),
    });
    auto output = run_steps(home.path(), steps);
    EXPECT_EQ(output.find("[BrowserInbound] rejected"), std::string::npos) << output;
    // The store's last change reached its file by the time the program ended.
    std::string stored;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(home.path()))
        if (entry.path().filename() == "browser-bookmarks.json")
            stored = read_file(entry.path());
    EXPECT_NE(stored.find("\"Page A\""), std::string::npos) << stored;
}

// A store of thousands of bookmarks: the page holds the rows in view and a few more, whatever
// the scroll, and each of its functions works on them, from the keyboard too.
TEST_F(BrowserTabs, TheBookmarksPageDrawsOnlyTheRowsInViewOfAStoreOfThousands)
{
    TempDir home("brevon-browser-many-bookmarks");
    // 2,000 bookmarks without a group, then 2,000 in "Alpha" and 1,000 in "Beta": 5,003 rows
    // with the three headings.
    nlohmann::ordered_json store { { "version", 1 },
        { "groups", { { { "id", "g-alpha" }, { "name", "Alpha" } }, { { "id", "g-beta" }, { "name", "Beta" } } } },
        { "entries", nlohmann::ordered_json::array() } };
    for (int i = 0; i < 5000; ++i) {
        nlohmann::ordered_json entry { { "id", fmt::format("b{}", i) }, { "url", fmt::format("https://site{}.test/page", i) },
            { "title", fmt::format("Bookmark {:04}", i) } };
        if (i >= 2000)
            entry["groupId"] = i < 4000 ? "g-alpha" : "g-beta";
        entry["createdAtMs"] = 1000;
        store["entries"].push_back(std::move(entry));
    }
    auto const file = home.path() / "data" / "app.brevon" / "app_state" / "browser-bookmarks.json";
    write_file(file, store.dump());
    auto const shown = [](std::string const& title, bool present) {
        return tab_gives(fmt::format("Array.from(document.querySelectorAll('#tree .title')).some((e) => e.textContent === '{}')", title),
            present);
    };
    auto const few_rows = tab_gives("(() => { const rows = document.querySelectorAll('#tree > li').length;"
                                    " return rows > 0 && rows <= 80 && document.getElementsByTagName('*').length < 1000; })()",
        true);
    // A key pressed where the focus is; the title of the row that has the focus then.
    auto const key = [](std::string const& name, std::string const& title) {
        return tab_gives(fmt::format("(document.activeElement.dispatchEvent(new KeyboardEvent('keydown', {{ key: '{}', bubbles: true,"
                                     " cancelable: true }})), document.activeElement.closest('li').querySelector('.title').textContent)",
                             name),
            title);
    };
    auto const in_view = [](std::string const& title) {
        return tab_gives(fmt::format("(() => {{ const t = Array.from(document.querySelectorAll('#tree .title')).find((e) => e.textContent"
                                     " === '{}'); const r = t && t.getBoundingClientRect(); return !!r && r.top >= 0 && r.bottom <= innerHeight; }})()",
                             title),
            true);
    };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        tab_is({ { "url", "velmora://bookmarks" } }),
        shown("Bookmark 0000", true),
        few_rows,
        tab_gives("document.querySelectorAll('select').length", 0),
        tab_gives("document.getElementById('tree').style.height", fmt::format("{}px", 5003 * 52)),
        // Scrolled to its end, the page shows the last bookmarks, and no more rows than before.
        tab_gives("(window.scrollTo(0, document.body.scrollHeight), true)", true),
        shown("Bookmark 4999", true),
        in_view("Bookmark 4999"),
        shown("Bookmark 0000", false),
        few_rows,
        // A remove takes its row away and closes the gap.
        press("Remove Bookmark 4999"),
        shown("Bookmark 4999", false),
        in_view("Bookmark 4998"),
        tab_gives("document.getElementById('tree').style.height", fmt::format("{}px", 5002 * 52)),
        // The one menu of groups opens at the row's group and is walked with the keyboard.
        press("Move to group Bookmark 4998"),
        tab_gives("document.querySelectorAll('#group-menu button').length + ' ' + document.activeElement.textContent", "3 Beta"),
        tab_gives("(document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true })),"
                  " document.activeElement.getAttribute('role') + ' ' + document.activeElement.textContent)",
            "menuitemradio Alpha"),
        tab_gives("(document.activeElement.click(), document.getElementById('group-menu').hidden)", true),
        // The row went to its new group, far from view; it stays in the page while it has the focus.
        tab_gives("document.activeElement.getAttribute('aria-label') + ': ' + document.activeElement.textContent",
            "Move to group Bookmark 4998: Alpha"),
        // Home, Down and End reach the first, the next and the last bookmark, drawn where they are.
        tab_gives("(document.querySelector('#tree a.main').focus(), true)", true),
        key("Home", "Bookmark 0000"),
        key("ArrowDown", "Bookmark 0001"),
        key("End", "Bookmark 4997"),
        in_view("Bookmark 4997"),
        key("Home", "Bookmark 0000"),
        in_view("Bookmark 0000"),
        // Pin and rename work on a row; the renamed row keeps its place.
        press("Pin Bookmark 0001"),
        tab_gives("!!document.querySelector('#tree button[aria-label=\"Unpin Bookmark 0001\"]')", true),
        tab_gives("(window.prompt = () => 'Renamed one', true)", true),
        press("Rename Bookmark 0001"),
        shown("Renamed one", true),
        in_view("Renamed one"),
        // So do the group's own buttons, and its bookmarks' menus say its new name.
        tab_gives("(window.prompt = () => 'Alpha two', window.scrollTo(0, document.getElementById('tree').getBoundingClientRect().top"
                  " + scrollY + 2001 * 52), true)",
            true),
        press("Rename Alpha"),
        tab_gives("document.querySelector('#tree button[aria-label=\"Move to group Bookmark 2000\"]').textContent", "Alpha two"),
        few_rows,
    });
    auto output = run_steps(home.path(), steps);
    auto const saved = nlohmann::json::parse(read_file(file), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << output;
    ASSERT_EQ(saved["entries"].size(), 4999u);
    EXPECT_EQ(saved["groups"][0]["name"], "Alpha two");
    for (auto const& entry : saved["entries"]) {
        if (entry["id"] == "b4998") {
            EXPECT_EQ(entry["groupId"], "g-alpha");
        }
        if (entry["id"] == "b1") {
            EXPECT_EQ(entry["title"], "Renamed one");
        }
    }
}

TEST_F(BrowserTabs, TheBrowsersPagesSpeakTheHostsDisplayLanguageNotTheWebViews)
{
    // The person chose Chinese in the host; the process (and so the web view) speaks English.
    TempDir home("brevon-browser-language");
    write_file(home.path() / "data" / "app.brevon" / "app_state" / "settings.json", R"({"displayLanguage": "zh-Hans"})");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", "velmora://history" }, { "unowned", true } },
        tab_is({ { "title", "历史记录" }, { "url", "velmora://history" } }),
        tab_gives("navigator.language.toLowerCase().startsWith('en')", true),
        tab_gives("document.documentElement.lang + ' ' + document.getElementById('search').placeholder", "zh-Hans 搜索历史记录"),
        { { "tab open", "velmora://downloads" }, { "unowned", true } },
        tab_is({ { "title", "下载" } }),
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        tab_is({ { "title", "书签" } }),
        { { "tab open", "velmora://newtab" }, { "unowned", true } },
        tab_is({ { "title", "新标签页" } }),
        tab_gives("document.getElementById('go').textContent", "前往"),
    });
    run_steps(home.path(), steps, { "LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8" });
}

TEST_F(BrowserTabs, AWebPageTellsTheContextMenuWhatARightClickCanDownload)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-context-menu");
    struct Case {
        std::string id;
        nlohmann::json candidate;
    };
    auto const offer = [&](std::string const& path, nlohmann::json name, std::string const& title) {
        return nlohmann::json { { "url", server.url(path) }, { "suggestedFilename", std::move(name) }, { "menuTitle", title } };
    };
    std::vector<Case> const cases {
        // Named by its download attribute, with the extension its format parameter gives.
        { "photo", offer("/pic?fmt=webp", "photo.webp", "Download Image") },
        { "report", offer("/docs/report.PDF?x=1", "report.PDF", "Download PDF") },
        // A picture without a web address of its own: the link around it is offered.
        { "wrapped", offer("/wrapped.zip", "wrapped.zip", "Download Linked File") },
        { "kept", offer("/a.jpeg", "a.jpeg", "Download Image") },
        { "plain", nullptr },
    };
    nlohmann::json ids = nlohmann::json::array(), expected = nlohmann::json::array();
    for (auto const& c : cases) {
        ids.push_back(c.id);
        expected.push_back(c.candidate);
    }
    // Each element's centre, as a right click there would give it; "wrapped" is the link's picture.
    auto const at_centre = fmt::format(
        "{}.map((id) => {{ const el = id === 'wrapped' ? document.querySelector('#wrapped img') : document.getElementById(id);"
        " const r = el.getBoundingClientRect();"
        " return JSON.parse(window.__velmoraBrowserContextMenu.downloadCandidate(r.left + r.width / 2, r.top + r.height / 2)); }})",
        ids.dump());
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/menu") } },
        tab_is({ { "title", "menu" } }),
        tab_gives("typeof window.__velmoraBrowserContextMenu", "object"),
        tab_gives(at_centre, expected),
        // A right click keeps its answer for a menu built after the event.
        tab_gives("(() => { const r = document.getElementById('photo').getBoundingClientRect();"
                  " document.getElementById('photo').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true,"
                  " clientX: r.left + 5, clientY: r.top + 5 }));"
                  " return JSON.parse(window.__velmoraBrowserContextMenu.lastCandidate()).suggestedFilename; })()",
            "photo.webp"),
        // The page cannot swap the script's answers for its own.
        tab_gives("(() => { try { window.__velmoraBrowserContextMenu = null; } catch (e) {} return typeof window.__velmoraBrowserContextMenu; })()",
            "object"),
    });
    auto output = run_steps(home.path(), steps);
    EXPECT_EQ(output.find("bundled browser context menu unavailable"), std::string::npos) << output;
    EXPECT_EQ(output.find("document script injection failed"), std::string::npos) << output;
}

namespace {

// Whether a process still runs as a web process: gone, a zombie (ended, not yet reaped) or a
// new process under a reused number does not.
bool runs_as_web_process(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    auto const open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size())
        return false;
    return stat.compare(open + 1, close - open - 1, "WebKitWebProces") == 0 && stat[close + 2] != 'Z';
}

// The processor time a process has used so far, in clock ticks.
long cpu_ticks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    auto const close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15)
            stime = std::atol(field.c_str());
    }
    return utime + stime;
}

}

// A page busy in a script loop never hears the engine's word to quit: its web process ran on at
// full speed minutes after brevon had ended.
TEST_F(BrowserTabs, QuittingEndsTheWebProcessOfAPageBusyInAScriptLoop)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-busy-quit");
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/busy") } },
        tab_is({ { "title", "Busy" } }),
    }).dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { "VELMORA_NYAPP_PATH=" BREVON_BROWSER_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    auto const steps_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    bool finished = false;
    while (!finished && !brevon.output_ended() && std::chrono::steady_clock::now() < steps_deadline
        && failed_step(brevon.output).empty())
        finished = brevon.wait_for_output("UI steps finished", std::chrono::seconds(1));
    ASSERT_TRUE(finished) << brevon.output;
    ASSERT_EQ(failed_step(brevon.output), "") << brevon.output;

    // brevon's web processes, one of them busy: it goes on using the processor, a whole second
    // of it since the page was shown, which an idle page's process does not. What it used is
    // counted, not how fast: on a loaded machine the loop gets what share of a core it can.
    std::vector<pid_t> web_processes;
    std::map<pid_t, long> shown;
    bool busy = false;
    auto const busy_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!busy && std::chrono::steady_clock::now() < busy_deadline) {
        for (auto const& [pid, name] : velmora::testing::descendants(brevon.pid))
            if (name.starts_with("WebKitWebProces") && shown.emplace(pid, cpu_ticks(pid)).second)
                web_processes.push_back(pid);
        for (auto const& [pid, ticks] : shown)
            busy = busy || cpu_ticks(pid) - ticks >= ::sysconf(_SC_CLK_TCK);
        if (!busy)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(busy) << "no web process of brevon is busy: " << web_processes.size() << " web processes";

    ::kill(brevon.pid, SIGTERM);
    auto const status = brevon.wait_exit(std::chrono::seconds(30));
    EXPECT_EQ(status, 0) << brevon.output;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (auto pid : web_processes) {
        EXPECT_FALSE(runs_as_web_process(pid)) << "web process " << pid << " outlived brevon";
        if (runs_as_web_process(pid))
            ::kill(pid, SIGKILL);
    }
}

// Bookmarks of 32,000-byte addresses keep the Bookmarks page answering: a run of 300 adds from
// the page is listed as it goes, each row showing the start of its address marked as cut while
// its link keeps the whole address. The page laid every address out whole and took the whole
// store again at each add, and answered nothing for minutes.
TEST_F(BrowserTabs, TheBookmarksPageKeepsAnsweringThroughAddsOfVeryLongAddresses)
{
    TempDir home("brevon-browser-long-bookmarks");
    auto const long_adds = "(async () => { for (let i = 0; i < 300; i++) await nyPage.call('host.bookmarks.add', "
                           "{ url: 'https://long' + i + '.test/' + 'u'.repeat(31980) }); document.body.dataset.added = 'yes'; })()"
                           ".catch((e) => { document.body.dataset.added = String(e && e.message); }), true";
    auto const first_row = "(() => { const li = document.querySelector('#tree li.entry'); if (!li) return 'none'; "
                           "const shown = li.querySelector('.url').textContent; "
                           "return [shown.length, shown.endsWith('\\u2026'), li.querySelector('a.main').href.endsWith('u'.repeat(31980))].join(); })()";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        tab_is({ { "url", "velmora://bookmarks" } }),
        // The page's own document, its empty list shown.
        tab_gives("!!document.getElementById('empty') && !document.getElementById('empty').hidden", true),
        tab_gives(long_adds, true),
        { { "limit", 120 }, { "tab eval", "document.body.dataset.added || ''" }, { "expect", "yes" } },
        // All 300 rows and the heading of those without a group, each 52 pixels high.
        tab_gives("document.querySelector('#tree').style.height", "15652px"),
        tab_gives(first_row, "301,true,true"),
    });
    run_steps(home.path(), steps);
}

// The Bookmarks page lists what the store holds after a run of changes made while it watches,
// most of them made elsewhere while another tab is in front: adds from the page, a page bookmarked
// and unbookmarked with the browser's star, a rename and a remove from the start page, and an
// import. The watch tells the page what changed rather than the whole store each time, and the
// page applies each change to its list; the start page follows the same watch.
TEST_F(BrowserTabs, TheBookmarksPageListsWhatTheStoreHoldsAfterChangesMadeWhileItWatches)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-bookmarks-watched");
    write_file(home.path() / "import.html",
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n<DT><A HREF=\"https://one.test/\">One again</A>\n"
        "<DT><H3>Imported</H3>\n<DL><p>\n<DT><A HREF=\"https://imported.test/\" ADD_DATE=\"1\">Imported one</A>\n</DL><p>\n</DL><p>\n");
    auto const adds = "nyPage.ready.then(async () => {"
                      " for (const [url, title] of [['https://one.test/', 'One'], ['https://two.test/', 'Two'],"
                      " ['https://three.test/', 'Three'], ['https://long.test/' + 'u'.repeat(31980), 'Long']])"
                      " await nyPage.call('host.bookmarks.add', { url, title }); document.body.dataset.added = 'yes'; })"
                      ".catch((e) => { document.body.dataset.added = String(e && e.message); }), true";
    auto const elsewhere = "nyPage.ready.then(async () => { const s = await nyPage.call('host.bookmarks.list');"
                           " const id = (title) => s.entries.find((e) => e.title === title).id;"
                           " await nyPage.call('host.bookmarks.rename', { id: id('Two'), title: 'Two renamed' });"
                           " await nyPage.call('host.bookmarks.remove', { id: id('Three') }); document.body.dataset.changed = 'yes'; })"
                           ".catch((e) => { document.body.dataset.changed = String(e && e.message); }), true";
    // The rows as the page draws them, in their order: a heading's name, or a bookmark's title
    // and the length of the address its link keeps.
    auto const rows = "Array.from(document.querySelectorAll('#tree > li')).sort((a, b) => a.dataset.index - b.dataset.index)"
                      ".map((li) => li.classList.contains('group') ? 'group ' + li.querySelector('h2').textContent"
                      " : li.querySelector('.title').textContent + ' ' + li.querySelector('a.main').href.length)";
    auto const rows_are = [&](nlohmann::json expected) { return tab_gives(rows, std::move(expected)); };
    auto const long_length = std::to_string(std::string("https://long.test/").size() + 31980);
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        tab_is({ { "url", "velmora://bookmarks" } }),
        tab_gives("!!document.getElementById('empty') && !document.getElementById('empty').hidden", true),
        tab_gives(adds, true),
        tab_gives("document.body.dataset.added || ''", "yes"),
        rows_are({ "group Other bookmarks", "One 17", "Two 17", "Three 19", "Long " + long_length }),
        // A web page, bookmarked with the browser's star and, later, unbookmarked with it.
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        { { "pointer", "click" }, { "on", "velmora-browser-star" } },
        // The start page renames one bookmark and removes another, and lists what the store holds.
        { { "tab open", "velmora://newtab" }, { "unowned", true } },
        tab_is({ { "url", "velmora://newtab" } }),
        shows("bookmarks", "Page A"),
        tab_gives(elsewhere, true),
        tab_gives("document.body.dataset.changed || ''", "yes"),
        shows("bookmarks", "Two renamed"),
        shows("bookmarks", "Three", false),
        { { "pointer", "click" }, { "label", "Page A" } },
        tab_is({ { "title", "Page A" } }),
        { { "pointer", "click" }, { "on", "velmora-browser-star" } },
        { { "pointer", "click" }, { "label", "Bookmarks" } },
        tab_is({ { "url", "velmora://bookmarks" } }),
        rows_are({ "group Other bookmarks", "One 17", "Two renamed 17", "Long " + long_length }),
        // An import adds a group and its bookmark, and skips what the store has.
        { { "tab eval", "document.getElementById('import').click(), true" }, { "expect", true } },
        { { "choose file", (home.path() / "import.html").string() } },
        shows("status", "Imported: 1"),
        rows_are({ "group Other bookmarks", "One 17", "Two renamed 17", "Long " + long_length, "group Imported", "Imported one 22" }),
        // And that is the store, read whole.
        tab_gives("nyPage.call('host.bookmarks.list').then((s) => { document.body.dataset.stored = s.entries.map((e) => e.title).join(); }), true",
            true),
        tab_gives("document.body.dataset.stored || ''", "One,Two renamed,Long,Imported one"),
    });
    run_steps(home.path(), steps);
}
