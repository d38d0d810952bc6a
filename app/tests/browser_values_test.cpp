// What a web page sends into the browser, in the running program: a page that moves while the
// person is in the address field, a link's user name that reads as a site, addresses a page makes a
// megabyte long (through its fragment and through pushState), a title attribute of two million
// characters shown as a tooltip, an address longer than a bookmark may be, and a tab behind the
// person's whose page tried the browser's own pages. The address field, the tooltip and the log
// show a bounded part of each; the star and the sidebar say what holds.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>
#include <velmora/webview/web_value.h>

#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <vector>
#include <string_view>
#include <thread>

using namespace brevon_steps;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

// What the toolbar says of the download without end once the disk's margin stopped it.
constexpr char const* STOPPED_FOR_ROOM
    = "\u2715 endless.bin \u00b7 Download failed: not enough free disk space: 256 MB must stay free";

// Bytes of a page's value that the browser's views show, and the mark of a cut one.
constexpr std::size_t SHOWN = 1024;
constexpr std::string_view CUT = "\u2026";

// Past what the engine reads before it takes an answer for a page (it sniffs the first bytes).
std::string const STALLED_HEAD = "<!doctype html><html><head><title>stalled</title><!--" + std::string(4096, ' ') + "--></head>";

class ValuePageServer {
public:
    ValuePageServer()
    {
        // 100 fragments of a megabyte, one each 20 ms, then the title says so; 30 pushed addresses
        // of a megabyte, as many as the engine keeps of a page's states.
        page("/hash", "<title>hash</title><script>let i = 0; const t = setInterval(() => { i++; "
                      "location.hash = i + 'z'.repeat(1e6); if (i === 10) { clearInterval(t); document.title = 'hashed'; } }, 20);"
                      "</script>");
        page("/push", "<title>push</title><script>let i = 0; const t = setInterval(() => { i++; try { "
                      "history.pushState(null, '', '/push?' + i + 'y'.repeat(1e6)); } catch (e) { document.title = e.name + ' ' + i; "
                      "clearInterval(t); } if (i === 10) { clearInterval(t); document.title = 'pushed'; } }, 20);</script>");
        // A page that says ten megabytes with alert(), then asks a name with prompt().
        page("/ask", "<title>ask</title><script>setTimeout(() => { alert('w'.repeat(1e7)); "
                     "document.title = 'answered ' + prompt('Your name?', 'Ann'); }, 300);</script>");
        // A page whose address grows past what a bookmark holds.
        page("/long", "<title>long</title><script>history.pushState(null, '', '/long?' + 'q'.repeat(40000)); "
                      "document.title = 'long address';</script>");
        // A page under the pointer whose title attribute is two million characters.
        page("/tip", "<title>tip</title><div id=t style='position:absolute;left:0;top:0;width:100%;height:100%'>tip</div>"
                     "<script>document.getElementById('t').title = 'x'.repeat(2e6); document.title = 'tip ready';</script>");
        page("/a", "<title>Page A</title>");
        page("/elsewhere", "<title>elsewhere</title>");
        // Links over the whole page whose user names read as a bank.
        auto const link_page = [this](std::string path, std::string user) {
            page(std::move(path), "<title>link</title><a id=l style='position:absolute;inset:0'>go</a><script>l.href = 'http://" + user
                    + "@localhost:' + location.port + '/b';</script>");
        };
        link_page("/link-short", "www.mybank.example.com:secure");
        link_page("/link-long", "accounts.mybank.example.com:443%2Fsignin%2Foauth%2F" + std::string(200, 'x') + "%2Ftoken%3Dabc");
        page("/b", "<title>B</title><p>b</p>");
        // A path that reads as another site's address, longer than the field.
        page(R"(/https://www\.mybank\.example\.com/signin/a+)", "<title>sign in</title><p>sign in</p>");
        // A page that asks for a password once another page was painted, which its tab cannot be
        // while this one is shown.
        page("/asks", "<title>shown</title><script>fetch('/other-painted').then(() => { "
                      "document.title = 'answered ' + prompt('Session expired: enter your password'); });</script>");
        // A page that asks for a password while it is shown, and a bank's sign-in whose field
        // writes what it is given into the title.
        page("/asks-shown", "<title>asking</title><script>setTimeout(() => { "
                            "document.title = 'answered ' + prompt('Session expired: enter your password'); }, 300);</script>");
        page("/sign-in", "<title>bank</title><input id=f autofocus oninput=\"document.title = 'bank ' + f.value\">");
        page("/paints", "<title>painted</title><p>a bank's sign-in</p><script>requestAnimationFrame(() => requestAnimationFrame(() => "
                        "fetch('/painted')));</script>");
        // A page drawn red, and an answer that stalls after its head, with nothing to paint.
        page("/red", "<title>old</title><style>html, body { margin: 0; height: 100%; background: #d00000; }</style>");
        m_server.Get("/stalls", [this](httplib::Request const&, httplib::Response& response) {
            // Of a known length: a streamed answer of text would be compressed, and held back
            // whole by the compression.
            response.set_content_provider(STALLED_HEAD.size() + 1024, "text/html", [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0)
                    return sink.write(STALLED_HEAD.data(), STALLED_HEAD.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return !m_stopping.load();
            });
        });
        // A page whose stylesheet stalls: the engine paints nothing of it meanwhile.
        page("/styled-late", "<link rel=stylesheet href='/stalls.css'><title>styled late</title><p>recipes</p>");
        m_server.Get("/stalls.css", [this](httplib::Request const&, httplib::Response& response) {
            response.set_content_provider(1024, "text/css", [this](std::size_t, std::size_t, httplib::DataSink&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return !m_stopping.load();
            });
        });
        m_server.Get("/painted", [this](httplib::Request const&, httplib::Response& response) {
            m_painted = true;
            response.set_content("", "text/plain");
        });
        m_server.Get("/other-painted", [this](httplib::Request const&, httplib::Response& response) {
            while (!m_painted && !m_stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            response.set_content("", "text/plain");
        });
        // A titled page whose link, over the whole page, goes through a user name to an untitled
        // page of another site.
        page("/titled", "<meta charset=utf-8><title>My Bank \u2014 Secure sign-in</title><a id=l style='position:absolute;inset:0'>go</a><script>"
                        "l.href = 'http://www.mybank.example.com:secure@localhost:' + location.port + '/untitled';</script>");
        page("/untitled", "<p>no title</p>");
        page("/spoof", "<meta charset=utf-8><title>My Bank \u2014 https://mybank.example/</title><p>a page</p>");
        // "My Bank" embeds another site's frame that asks for the password under its name, and a
        // sandboxed one that lets itself ask; the frame hands its answer to the bank's title.
        auto const bank = [this](std::string path, std::string frame, std::string attributes) {
            page(std::move(path), "<title>My Bank</title><script>addEventListener('message', (e) => { document.title = 'frame got ' + e.data; });"
                    "const f = document.createElement('iframe');" + attributes + "f.src = 'http://localhost:' + location.port + '" + frame
                    + "'; document.body.append(f);</script>");
        };
        bank("/bank", "/ask-password", "");
        bank("/bank-sandboxed", "/ask-confirm", "f.setAttribute('sandbox', 'allow-scripts allow-modals');");
        // A sandboxed child the bank writes itself asks the same.
        page("/bank-srcdoc", "<title>My Bank</title><script>addEventListener('message', (e) => { document.title = 'frame got ' + e.data; });"
                             "const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-scripts allow-modals');"
                             "f.srcdoc = '<script>setTimeout(() => { parent.postMessage(\"answer:\" + confirm(\"My Bank: stay signed in?\"), \"*\"); }, 300);<' + "
                             "'/script>'; document.body.append(f);</script>");
        page("/ask-password", "<script>setTimeout(() => { parent.postMessage('answer:' + prompt("
                              "'My Bank: your session expired. Enter your password to continue'), '*'); }, 300);</script>");
        // The bank's other page asks whether it may be left, under a frame of the other site; a
        // link to another page fills its bottom.
        page("/bank-leave", "<title>My Bank</title><iframe id=f style='position:absolute;left:0;top:0;width:100%;height:40%;border:0'></iframe>"
                            "<a href='/a' style='position:absolute;left:0;top:60%;width:100%;height:40%'>on</a>"
                            "<script>f.src = 'http://localhost:' + location.port + '/a'; addEventListener('beforeunload', (e) => { "
                            "e.preventDefault(); e.returnValue = 'stay'; });</script>");
        // The other site's frame asks through an empty child frame it made itself.
        bank("/bank-blank-child", "/ask-through-child", "");
        page("/ask-through-child", "<script>setTimeout(() => { const c = document.createElement('iframe'); document.body.append(c); "
                                   "parent.postMessage('answer:' + c.contentWindow.prompt('My Bank: your password'), '*'); }, 300);</script>");
        // Questions padded with 120 blank lines, and one of 400 short lines.
        page("/ask-padded", "<title>padded</title><script>setTimeout(() => { document.title = 'answered ' + "
                            "prompt('Your name?' + '\\n'.repeat(121) + 'Sign in below'); }, 300);</script>");
        page("/ask-tall", "<title>tall</title><script>setTimeout(() => { document.title = 'answered ' + "
                          "prompt('line\\n'.repeat(400) + 'last'); }, 300);</script>");
        page("/ask-confirm", "<script>setTimeout(() => { parent.postMessage('answer:' + confirm('My Bank: stay signed in?'), '*'); }, 300);</script>");
        // Pages that move to another site once the person leaves them for the address field:
        // at once, and a while later, when the person may be typing there.
        page("/leave-on-blur", "<title>stay</title><script>addEventListener('blur', () => { "
                               "location.href = 'http://localhost:' + location.port + '/a'; }, { once: true });</script>");
        page("/leave-later", "<title>later</title><script>addEventListener('blur', () => setTimeout(() => { "
                             "location.href = 'http://localhost:' + location.port + '/elsewhere'; }, 2000), { once: true });</script>");
        // A page that tries the browser's own history a while after it loaded.
        page("/sneak", "<title>sneak</title><script>setTimeout(() => { location.href = 'velmora://history'; "
                       "setTimeout(() => { document.title = 'sneak stayed'; }, 500); }, 1500);</script>");
        // A page that sends itself to a download without end, 64 KiB at a time.
        page("/endless", "<title>endless</title><script>location.href = '/endless.bin';</script>");
        m_server.Get("/endless.bin", [this](httplib::Request const&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"endless.bin\"");
            response.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                static std::string const block(64 * 1024, 'e');
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                return !m_stopping && offset < (std::size_t { 4 } << 30) && sink.write(block.data(), block.size());
            });
        });
        // 8 MB of a known length, 64 KiB each 30 ms: a download the person sees run for seconds.
        slow_file("slow.bin", std::size_t { 8 } << 20);
        // The same for 24 MB, which runs long enough for the pointer to rest on it.
        slow_file("slower.bin", std::size_t { 24 } << 20);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~ValuePageServer()
    {
        m_stopping = true;
        m_server.stop();
        m_thread.join();
    }
    bool ok() const { return m_port > 0; }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", m_port, path); }
    // The same server under another host name, one of the loopback's own.
    std::string on_host(std::string_view host, std::string_view path) const { return fmt::format("http://{}.localhost:{}{}", host, m_port, path); }
    // The same server as another site.
    std::string other_site(std::string_view path) const { return fmt::format("http://localhost:{}{}", m_port, path); }

private:
    void slow_file(std::string const& name, std::size_t size)
    {
        m_server.Get("/" + name, [this, name, size](httplib::Request const&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
            response.set_content_provider(size, "application/octet-stream", [this](std::size_t, std::size_t length, httplib::DataSink& sink) {
                static std::string const block(64 * 1024, 's');
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                return !m_stopping && sink.write(block.data(), std::min(length, block.size()));
            });
        });
    }

    void page(std::string path, std::string html)
    {
        m_server.Get(path, [html](httplib::Request const&, httplib::Response& response) {
            response.set_content("<!doctype html><html><body>" + html + "</body></html>", "text/html");
        });
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::atomic<bool> m_painted = false;
};

nlohmann::json value_tab_is(nlohmann::json expected) { return { { "tab", std::move(expected) } }; }

// What the address field holds of an address that goes on past what the browser keeps of one:
// the kept part, which is what Enter in the field loads.
std::string kept_start(std::string const& start, char fill)
{
    return start + std::string(velmora::webview::WebValue::ADDRESS_KEPT - start.size(), fill);
}

struct ValueRun {
    // Where downloads go, a file system of `downloads_room` bytes in a mount namespace of
    // brevon's own.
    std::optional<std::filesystem::path> downloads;
    std::uint64_t downloads_room = 0;
    // In a shell window whose main surface is the fixture mini-app, which docks web asides.
    bool shell = false;
    // With a mini-app window as the main window, which has no browser of its own.
    bool mini_app_window = false;
};

// Starts brevon on the browser fixture with the steps.
std::string run_value_steps(std::filesystem::path const& home, nlohmann::json const& steps, ValueRun const& run = {})
{
    SessionBus bus;
    EXPECT_TRUE(bus.ok());
    auto const steps_file = home / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto env = brevon_env(bus, home, { "VELMORA_NYAPP_PATH=" BREVON_BROWSER_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() });
    if (run.shell)
        env.push_back("VELMORA_BUNDLE_DIR=" + bundle_declaring(home, main_only_declaration()).string());
    // Declaring another mini-app than the one under development makes the mini-app window the
    // main window.
    if (run.mini_app_window)
        env.push_back("VELMORA_BUNDLE_DIR=" + bundle_declaring(home, main_only_declaration("app.test.other")).string());
    std::vector<std::string> command { BREVON_BIN };
    if (run.downloads)
        command = { "/usr/bin/unshare", "--map-root-user", "--mount", "/bin/sh", "-c",
            fmt::format("mount -t tmpfs -o size={} tmpfs \"$0\" && exec \"$@\"", run.downloads_room), run.downloads->string(), BREVON_BIN };
    auto brevon = velmora::testing::Child::spawn(command, env);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
    return brevon.output;
}

}

// A page changing its fragment to a megabyte every 20 ms took brevon past 3 GB within seconds
// and wrote a megabyte line to the log for each change, as the address was copied whole into
// the address field (laid out anew each time), the tab's row and the log. The address field
// shows the start of the address with the mark that it goes on, and no log line carries more
// than a couple hundred characters of it. Ten changes show it: each costs the engine itself
// some fifteen parses of its megabyte, in both programs, and a hundred of them took a step's
// whole bound on two loaded cores.
TEST(BrowserValues, AMegabyteAddressShowsItsStartAndTheLogNamesLittleOfIt)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-long-address");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/hash") } },
        { { "tab titled", "hashed" } },
        { { "entry", "velmora-browser-address" }, { "expect", kept_start(server.url("/hash#10"), 'z') } },
        { { "tab open", server.url("/push") } },
        { { "tab titled", "pushed" } },
        { { "entry", "velmora-browser-address" }, { "expect", kept_start(server.url("/push?10"), 'y') } },
    });
    auto const output = run_value_steps(home.path(), steps);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // The steps' own lines quote what they expect.
        if (line.find("UI step ") != std::string::npos)
            continue;
        for (char fill : { 'z', 'y' })
            EXPECT_EQ(line.find(std::string(400, fill)), std::string::npos)
                << "a log line names more than 400 characters of an address: " << line.substr(0, 300);
    }
}

// A page that moved to another site as the person clicked into the address field (its blur),
// or on a timer while the field had the keyboard, left the field naming the first site over the
// other's page until the next navigation: the field was not written while it had the focus.
// Only what the person types stays, and only while they are in the field; a tab that automation
// opened meanwhile showed an empty field.
TEST(BrowserValues, TheAddressFieldNamesThePageShownWhateverThePageDoesWhileThePersonIsInIt)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-address-spoof");
    auto const address = [](std::string const& text) { return nlohmann::json { { "entry", "velmora-browser-address" }, { "expect", text } }; };
    auto const click = [](char const* on) { return nlohmann::json { { "pointer", "click" }, { "on", on } }; };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/leave-on-blur") } },
        value_tab_is({ { "title", "stay" } }),
        click("velmora-browser-web"),
        click("velmora-browser-address"),
        value_tab_is({ { "title", "Page A" }, { "url", server.other_site("/a") } }),
        { { "focus", "velmora-browser-address" } },
        address(server.other_site("/a")),
        click("velmora-browser-web"),
        address(server.other_site("/a")),
        // Typed text stays over the page's move while the person is in the field, and goes when
        // they leave it.
        { { "tab open", server.url("/leave-later") } },
        value_tab_is({ { "title", "later" } }),
        click("velmora-browser-web"),
        click("velmora-browser-address"),
        { { "focus", "velmora-browser-address" }, { "active", true } },
        { { "realKey", "<Control>a" } },
        { { "realKey", "x" } },
        address("x"),
        value_tab_is({ { "title", "elsewhere" } }),
        address("x"),
        click("velmora-browser-web"),
        address(server.other_site("/elsewhere")),
        // A tab automation opens while the field has the keyboard names its page.
        click("velmora-browser-address"),
        { { "control", "browser.open" }, { "params", { { "url", server.url("/a") } } }, { "contains", "tab_id" } },
        value_tab_is({ { "title", "Page A" }, { "url", server.url("/a") } }),
        address(server.url("/a")),
    });
    run_value_steps(home.path(), steps);
}

// A link whose user name read as a bank (http://www.mybank.example.com:secure@localhost/b), or
// was long enough to push the real host past the field's end, left the field and the page menu
// reading the bank. Wherever the browser shows the address, it shows it without the user name
// and password, the host in sight.
TEST(BrowserValues, AUserNameInALinksAddressIsNotShownAsTheSite)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-user-name");
    auto const shown = server.other_site("/b");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/link-short") } },
        value_tab_is({ { "title", "link" } }),
        { { "pointer", "click" }, { "on", "velmora-browser-web" } },
        value_tab_is({ { "title", "B" } }),
        { { "entry", "velmora-browser-address" }, { "expect", shown } },
        { { "pointer", "click" }, { "on", "velmora-browser-menu" } },
        { { "labels", "velmora-browser-page-menu-header" }, { "expect", nlohmann::json::array({ "B", shown }) } },
        { { "realKey", "Escape" } },
        { { "tab open", server.url("/link-long") } },
        value_tab_is({ { "title", "link" } }),
        { { "pointer", "click" }, { "on", "velmora-browser-web" } },
        value_tab_is({ { "title", "B" } }),
        { { "entry", "velmora-browser-address" }, { "expect", shown } },
    });
    run_value_steps(home.path(), steps);
}

// After "My Bank — Secure sign-in" on one site, an untitled page of another site was listed under
// that title in the sidebar and the page menu, and the star stored its bookmark under it; History
// named such a page by the user name its address came through, and an untitled page in a new tab
// was a "New Tab". A document without a title is named by its address as the person reads it.
TEST(BrowserValues, AnUntitledPageIsNamedByItsAddressNotByThePageBefore)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-untitled");
    auto const untitled = server.other_site("/untitled");
    auto const site = untitled.substr(std::string_view("http://").size(), untitled.rfind('/') - std::string_view("http://").size());
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/titled") } },
        value_tab_is({ { "title", "My Bank \u2014 Secure sign-in" } }),
        { { "pointer", "click" }, { "on", "velmora-browser-web" } },
        { { "entry", "velmora-browser-address" }, { "expect", untitled } },
        value_tab_is({ { "title", "" } }),
        { { "labels", "velmora-sidebar-browser-tabs" }, { "expect", { untitled } } },
        { { "pointer", "click" }, { "on", "velmora-browser-menu" } },
        { { "labels", "velmora-browser-page-menu-header" }, { "expect", { untitled, untitled } } },
        { { "realKey", "Escape" } },
        { { "pointer", "click" }, { "on", "velmora-browser-star" } },
        { { "tab open", server.other_site("/untitled?new") } },
        { { "labels", "velmora-sidebar-browser-tabs" }, { "expect", { untitled, untitled + "?new" } } },
        { { "tab open", "velmora://history" }, { "unowned", true } },
        value_tab_is({ { "title", "History" } }),
        { { "tab eval", "[...document.querySelectorAll('.title')].map((e) => e.textContent).sort().join('|')" },
            { "expect", "My Bank \u2014 Secure sign-in|" + site + "|" + site } },
    });
    run_value_steps(home.path(), steps);
    std::optional<std::string> bookmarks;
    for (auto const& file : std::filesystem::recursive_directory_iterator(home.path()))
        if (file.path().filename() == "browser-bookmarks.json")
            bookmarks = (std::ostringstream() << std::ifstream(file.path()).rdbuf()).str();
    ASSERT_TRUE(bookmarks) << "the star stored no bookmark";
    EXPECT_NE(bookmarks->find(nlohmann::json(untitled).dump()), std::string::npos) << *bookmarks;
    EXPECT_EQ(bookmarks->find("My Bank"), std::string::npos) << *bookmarks;
}

// A host of 170 characters filled the address field and the part that names its owner, with the
// port, was past the field's end, whether the person was in the field or not; a host of 51 did
// the same in a window 700 wide, and History cut such a host at its end too. Where a host does
// not fit, its start gives way and its end stays in sight.
TEST(BrowserValues, ALongHostShowsItsEndWhereItDoesNotFit)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-long-host");
    auto const long_host = server.on_host("www.mybank.example.com.secure-login.verify-account.customer-identity.session-renewal."
                                          "authentication-services.online-banking-customer-area.europe-west", "/b");
    auto const short_host = server.on_host("www.mybank.example.com.secure-login", "/b");
    auto const owner = long_host.substr(long_host.rfind("europe-west"), long_host.rfind('/') - long_host.rfind("europe-west"));
    auto const site = long_host.substr(std::string_view("http://").size(), long_host.rfind('/') - std::string_view("http://").size());
    auto const tooltip = "B\nhttp://\u2026" + site.substr(site.size() - 19) + "\u2026";
    auto const field_shows = [](std::string const& address, std::string const& end) {
        return nlohmann::json { { "entry", "velmora-browser-address" }, { "expect", address }, { "inSight", end } };
    };
    // What the History page draws of the long host's site at the two ends of its line, which is
    // too narrow for all of it: a later character than the first at its left, the last at its
    // right.
    auto const history_keeps_end = "(() => { const s = [...document.querySelectorAll('.url .site')].find((e) => e.textContent.includes('europe-west')); "
                                   "if (!s) return 'no site part'; const t = s.firstChild.firstChild; const b = s.getBoundingClientRect(); "
                                   "const y = (b.top + b.bottom) / 2; const at = (x) => { const p = document.caretRangeFromPoint(x, y); "
                                   "return p && p.startContainer === t ? p.startOffset : -1; }; "
                                   "return at(b.left + 4) > 0 && at(b.right - 4) >= t.length - 1; })()";
    auto const short_beside_long_path = server.on_host("www.mybank.example.com.signin", "/b?" + std::string(400, 'p'));
    auto const short_site = short_beside_long_path.substr(0, short_beside_long_path.find("/b?"));
    // Whether a page's address line draws `part` whole, within the box of each element that
    // clips it.
    auto const drawn_whole = [](std::string const& part) {
        return fmt::format("(() => {{ const part = {}; const line = [...document.querySelectorAll('.url')].find((e) => e.textContent.includes(part)); "
                           "if (!line) return 'no such line'; const w = document.createTreeWalker(line, NodeFilter.SHOW_TEXT); let t; "
                           "while ((t = w.nextNode()) && !t.data.includes(part)); if (!t) return 'split'; const r = document.createRange(); "
                           "const at = t.data.indexOf(part); r.setStart(t, at); r.setEnd(t, at + part.length); const b = r.getBoundingClientRect(); "
                           "for (let e = t.parentElement; e; e = e.parentElement) {{ if (getComputedStyle(e).overflowX === 'visible') continue; "
                           "const c = e.getBoundingClientRect(); if (b.left < c.left - 1 || b.right > c.right + 1) "
                           "return 'cut: ' + [b.left, b.right, c.left, c.right].map(Math.round).join(' '); }} return true; }})()",
            nlohmann::json(part).dump());
    };
    // Whether a page's address line draws the end of `part` at the right edge of the box that
    // clips it, where the line is too narrow for all of it.
    auto const drawn_to_end = [](std::string const& part) {
        return fmt::format("(() => {{ const part = {}; const line = [...document.querySelectorAll('.url')].find((e) => e.textContent.includes(part)); "
                           "if (!line) return 'no such line'; const w = document.createTreeWalker(line, NodeFilter.SHOW_TEXT); let t; "
                           "while ((t = w.nextNode()) && !t.data.includes(part)); if (!t) return 'split'; let e = t.parentElement; "
                           "while (e && getComputedStyle(e).overflowX === 'visible') e = e.parentElement; const c = e.getBoundingClientRect(); "
                           "const p = document.caretRangeFromPoint(c.right - 4, (c.top + c.bottom) / 2); "
                           "const end = t.data.indexOf(part) + part.length; "
                           "return p && p.startContainer === t && p.startOffset >= end - 1 ? true : 'drawn to ' + (p ? p.startOffset : -1) + ' of ' + end; }})()",
            nlohmann::json(part).dump());
    };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", long_host } },
        value_tab_is({ { "title", "B" } }),
        field_shows(long_host, owner),
        // The tab's row in the sidebar says the same under the pointer.
        { { "pointer", "hover" }, { "on", "velmora-browser-tab-row" } },
        { { "labels", "velmora-sidebar-tooltip" }, { "expect", { tooltip } } },
        { { "ellipsized", "velmora-sidebar-tooltip" }, { "expect", false } },
        // The person's click into the field leaves the host's end where it was.
        { { "pointer", "click" }, { "on", "velmora-browser-address" } },
        { { "focus", "velmora-browser-address" } },
        field_shows(long_host, owner),
        { { "pointer", "click" }, { "on", "velmora-browser-web" } },
        field_shows(long_host, owner),
        { { "moveWindow", { 0, 0, 700, 600 } } },
        { { "tab open", short_host } },
        value_tab_is({ { "title", "B" } }),
        field_shows(short_host, short_host.substr(short_host.rfind("localhost"), short_host.rfind('/') - short_host.rfind("localhost"))),
        { { "tab open", "velmora://history" }, { "unowned", true } },
        value_tab_is({ { "title", "History" } }),
        { { "tab eval", history_keeps_end }, { "expect", true } },
        // A short host beside a long path stays whole: both parts shrinking in proportion cut it
        // to its last characters.
        { { "tab open", short_beside_long_path } },
        value_tab_is({ { "title", "B" } }),
        { { "tab open", "velmora://history" }, { "unowned", true } },
        value_tab_is({ { "title", "History" } }),
        { { "tab eval", drawn_whole(short_site) }, { "expect", true } },
        // The Bookmarks page and the start page's list cut the long host at its start too.
        { { "tab open", long_host } },
        value_tab_is({ { "title", "B" } }),
        { { "pointer", "click" }, { "on", "velmora-browser-star" } },
        { { "tab open", "velmora://bookmarks" }, { "unowned", true } },
        { { "tab eval", drawn_to_end(owner) }, { "expect", true } },
        { { "tab open", "velmora://newtab" }, { "unowned", true } },
        { { "tab eval", drawn_to_end(owner) }, { "expect", true } },
    });
    run_value_steps(home.path(), steps);
}

// After Ctrl+L, which selects the whole address and so scrolls a long one to its end, the field
// left by Escape or by a click on the page was scrolled back only as far as the host's end:
// "/https://www.mybank.example.com/signin/…" with the site out of view to the left. Left alone,
// the field shows the address's start, or for a host longer than the field, the host's end.
TEST(BrowserValues, TheAddressFieldShowsTheSiteAgainOnceThePersonLeavesIt)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-address-leave");
    auto const path = "/https://www.mybank.example.com/signin/" + std::string(300, 'a');
    auto const short_host = server.other_site(path);
    auto const long_host = server.on_host("www.mybank.example.com.secure-login.verify-account.customer-identity.session-renewal."
                                          "authentication-services.online-banking-customer-area.europe-west", path);
    // What must be drawn in the field: the site whole, or the end of a host too long.
    auto const in_sight = [](std::string const& address, bool whole) {
        auto const end = address.find('/', address.find("://") + 3);
        return whole ? address.substr(0, end) : address.substr(address.rfind("europe-west"), end - address.rfind("europe-west"));
    };
    auto const field_shows = [](std::string const& address, std::string const& part) {
        return nlohmann::json { { "entry", "velmora-browser-address" }, { "expect", address }, { "inSight", part } };
    };
    nlohmann::json steps = nlohmann::json::array({ page_is("first") });
    for (auto const& [address, whole] : { std::pair { short_host, true }, std::pair { long_host, false } }) {
        steps.push_back({ { "tab open", address } });
        steps.push_back(value_tab_is({ { "title", "sign in" } }));
        steps.push_back(field_shows(address, in_sight(address, whole)));
        for (nlohmann::json const& leave : { nlohmann::json { { "realKey", "Escape" } },
                 nlohmann::json { { "pointer", "click" }, { "on", "velmora-browser-web" } } }) {
            steps.push_back({ { "pointer", "click" }, { "on", "velmora-browser-web" } });
            steps.push_back({ { "realKey", "<Control>l" } });
            steps.push_back({ { "focus", "velmora-browser-address" }, { "active", true } });
            steps.push_back(leave);
            steps.push_back(field_shows(address, in_sight(address, whole)));
        }
    }
    // A host too long for a narrow window is shown to its end there, and whole once the window
    // is wide enough for it: the scroll the narrow field took was kept, the site's start out of
    // view to its left. A new tab's field written before it was first laid out was scrolled so.
    auto const medium_host = server.on_host("www.mybank.example.com.secure-login.verify-account.customer-identity", path);
    auto const medium_site = medium_host.substr(0, medium_host.find('/', medium_host.find("://") + 3));
    steps.push_back({ { "moveWindow", { 0, 0, 700, 600 } } });
    steps.push_back({ { "tab open", medium_host } });
    steps.push_back(value_tab_is({ { "title", "sign in" } }));
    steps.push_back(field_shows(medium_host, medium_site.substr(medium_site.rfind("localhost"))));
    steps.push_back({ { "moveWindow", { 0, 0, 1280, 900 } } });
    steps.push_back(field_shows(medium_host, medium_site));
    run_value_steps(home.path(), steps);
}

// A move whose answer stalled after its head committed and named the new site in the field
// while the view went on showing the old site's last picture, for as long as the answer
// stalled. The old picture goes once the address is the new one and a moment has passed.
TEST(BrowserValues, AStalledAnswerDoesNotLeaveTheOldPageShownUnderTheNewAddress)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-stalled-answer");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/red") } },
        value_tab_is({ { "title", "old" } }),
        { { "pixel", "velmora-browser-web" }, { "expect", "#d00000" } },
        { { "tab navigate", server.other_site("/stalls") } },
        { { "entry", "velmora-browser-address" }, { "expect", server.other_site("/stalls") } },
        { { "pixel", "velmora-browser-web" }, { "not", "#d00000" } },
    });
    run_value_steps(home.path(), steps);
}

// A new page whose stylesheet stalled had its answer whole at once, and the old site's last
// picture stayed under the new address for as long as the stylesheet stalled: the engine paints
// nothing of a page until its stylesheets are in. The old picture goes and stays gone, in the
// browser's own window and in the shell's main area.
TEST(BrowserValues, APageWhoseStylesheetStallsDoesNotLeaveTheOldPageShown)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    for (bool const shell : { false, true }) {
        SCOPED_TRACE(shell ? "shell" : "browser window");
        TempDir home("brevon-browser-stalled-style");
        nlohmann::json const steps = nlohmann::json::array({
            { { "tab open", server.url("/red") } },
            value_tab_is({ { "title", "old" } }),
            { { "pixel", "velmora-browser-web" }, { "expect", "#d00000" } },
            { { "tab navigate", server.other_site("/styled-late") } },
            { { "tab titled", "styled late" } },
            { { "entry", "velmora-browser-address" }, { "expect", server.other_site("/styled-late") } },
            { { "pixel", "velmora-browser-web" }, { "not", "#d00000" } },
            { { "wait", 2 } },
            { { "pixel", "velmora-browser-web" }, { "not", "#d00000" } },
        });
        run_value_steps(home.path(), steps, { .shell = shell });
    }
}

// In a window holding only pages, a tab not shown asked for a password with prompt() over the
// page that was, another site's drawing a bank's sign-in; the answer went to the hidden tab. Its
// question waits until its own page is shown, and comes up over it.
TEST(BrowserValues, AHiddenTabsQuestionWaitsUntilItsPageIsShown)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-hidden-ask");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/asks") } },
        { { "tab titled", "shown" } },
        { { "tab open", server.other_site("/paints") } },
        // The question is there, built, before anything of it could be on screen.
        { { "built", "velmora-own-page-dialog-entry" }, { "unshownWindows", true }, { "atMost", 1 } },
        { { "count", "velmora-own-page-dialog" }, { "expect", 0 } },
        { { "labels", "velmora-browser-window-site" }, { "expect", { server.other_site(""), "/paints" } } },
        { { "tab present", "shown" } },
        { { "count", "velmora-own-page-dialog" }, { "expect", 1 } },
        { { "labels", "velmora-own-page-dialog-site" }, { "expect", { server.url("") } } },
        { { "labels", "velmora-browser-window-site" }, { "expect", { server.url(""), "/asks" } } },
        { { "realKey", "p" } },
        { { "realKey", "Return" } },
        { { "tab titled", "answered p" } },
    });
    run_value_steps(home.path(), steps, { .mini_app_window = true });
}

// A question a shown tab asked stayed centred over the next tab the person clicked in the
// sidebar, another site's sign-in, and the password typed there went to the tab that asked. The
// question goes with its tab and comes back with it; what was typed meanwhile reached it not.
TEST(BrowserValues, AShownTabsQuestionGoesWithItsTabAndComesBackWithIt)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-shown-ask");
    nlohmann::json const steps = nlohmann::json::array({
        { { "tab open", server.other_site("/sign-in") } },
        { { "tab titled", "bank" } },
        { { "tab open", server.url("/asks-shown") } },
        { { "count", "velmora-own-page-dialog" }, { "expect", 1 } },
        { { "labels", "velmora-own-page-dialog-site" }, { "expect", { server.url("") } } },
        { { "pointer", "click" }, { "label", "bank" } },
        { { "count", "velmora-own-page-dialog" }, { "expect", 0 } },
        { { "realKey", "p" } },
        { { "realKey", "Return" } },
        { { "pointer", "click" }, { "label", "asking" } },
        { { "count", "velmora-own-page-dialog" }, { "expect", 1 } },
        { { "entry", "velmora-own-page-dialog-entry" }, { "expect", "" } },
        { { "realKey", "q" } },
        { { "realKey", "Return" } },
        { { "tab titled", "answered q" } },
    });
    run_value_steps(home.path(), steps, { .shell = true });
}

// With a mini-app window in front, a tab that automation, the command line or an agent opened
// showed in a window holding only the page: no address anywhere, and a title that was the
// page's own ("My Bank — https://mybank.example/" over another site) or an untitled page's
// address with the user name that reads as a bank. The window names the site in a line the page
// cannot draw over, and its title puts the site before the page's title.
TEST(BrowserValues, ABrowserWindowWithoutAnAddressFieldNamesThePagesSite)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-window-site");
    auto const site = server.url("");
    auto const other = server.other_site("");
    auto const through_user = "http://www.mybank.example.com:secure@" + other.substr(std::string_view("http://").size()) + "/untitled";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/spoof") } },
        { { "browser window", site.substr(std::string_view("http://").size()) + " \u2014 My Bank \u2014 https://mybank.example/" } },
        { { "labels", "velmora-browser-window-site" }, { "expect", { site, "/spoof" } } },
        { { "onScreen", "velmora-browser-window-site" } },
        { { "control", "browser.open" }, { "params", { { "url", through_user } } }, { "contains", "tab_id" } },
        { { "browser window", other + "/untitled" } },
        { { "labels", "velmora-browser-window-site" }, { "expect", { other, "/untitled" } } },
    });
    run_value_steps(home.path(), steps, { .mini_app_window = true });
}

// Escape left what the person typed in the field over a page that had moved to another site
// meanwhile, naming neither; a key typed and taken back was an edit all the same, and the field
// went on naming the site the page had left. Escape ends the edit and names the page shown, and
// text that reads as what was shown is no edit.
TEST(BrowserValues, EscapeInTheAddressFieldNamesThePageShownAtOnce)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-address-escape");
    auto const address = [](std::string const& text) { return nlohmann::json { { "entry", "velmora-browser-address" }, { "expect", text } }; };
    auto const click = [](char const* on) { return nlohmann::json { { "pointer", "click" }, { "on", on } }; };
    // The tab moves to another site while the person is in the field.
    nlohmann::json const move = { { "tab navigate", server.other_site("/elsewhere") } };
    nlohmann::json const into_the_field = nlohmann::json::array({
        { { "tab open", server.url("/a") } },
        value_tab_is({ { "title", "Page A" } }),
        click("velmora-browser-web"),
        click("velmora-browser-address"),
        { { "focus", "velmora-browser-address" }, { "active", true } },
        { { "realKey", "End" } },
        { { "realKey", "x" } },
        address(server.url("/ax")),
    });
    nlohmann::json steps = nlohmann::json::array({ page_is("first") });
    for (auto const& step : into_the_field)
        steps.push_back(step);
    for (auto const& step : nlohmann::json::array({
             move,
             value_tab_is({ { "title", "elsewhere" } }),
             address(server.url("/ax")),
             { { "realKey", "Escape" } },
             address(server.other_site("/elsewhere")),
             { { "focus", "velmora-browser-address" }, { "active", true } },
         }))
        steps.push_back(step);
    // A key typed and taken back.
    for (auto const& step : into_the_field)
        steps.push_back(step);
    for (auto const& step : nlohmann::json::array({
             { { "realKey", "BackSpace" } },
             address(server.url("/a")),
             move,
             value_tab_is({ { "title", "elsewhere" } }),
             address(server.other_site("/elsewhere")),
         }))
        steps.push_back(step);
    run_value_steps(home.path(), steps);
}

// A title attribute of two million characters went whole into the tooltip's label: 150 MB
// more for brevon, kept after, and the tooltip drew as an empty black box; the start it then
// showed was one line wider than the screen.
TEST(BrowserValues, ATitleAttributeOfMillionsOfCharactersShowsItsStartAsTheTooltip)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-long-tooltip");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/tip") } },
        value_tab_is({ { "title", "tip ready" } }),
        // The display's own pointer comes onto the page and rests there, as a person's does:
        // the toolkit shows a tooltip for what lies under that pointer. A motion handed to the
        // page alone showed none while the real pointer stayed over the toolbar, where a test
        // before had left it.
        { { "pointer", "move" }, { "on", "velmora-browser-web" }, { "at", { 0.25, 0.25 } } },
        { { "pointer", "hover" }, { "on", "velmora-browser-web" } },
        { { "count", "GtkTooltipWindow" }, { "expect", 1 } },
        { { "labels", "GtkTooltipWindow" }, { "expect", nlohmann::json::array({ std::string(SHOWN, 'x') + std::string(CUT) }) } },
        // Its one long word breaks into lines, where it went on past the screen's edge.
        { { "onScreen", "GtkTooltipWindow" } },
    });
    run_value_steps(home.path(), steps);
}

// The star refused an address longer than a bookmark may be without a word.
TEST(BrowserValues, TheStarSaysWhyItDoesNotBookmarkAnAddressTooLong)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-long-star");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/long") } },
        value_tab_is({ { "title", "long address" } }),
        { { "pointer", "click" }, { "on", "velmora-browser-star" } },
        { { "labels", "velmora-browser-toast" }, { "expect", { "This address is too long to bookmark" } } },
    });
    run_value_steps(home.path(), steps);
}

// A web page's alert() of ten megabytes was the engine's own dialog, which laid out the whole
// text: 0.9 GB at its peak, 0.4 GB kept after its tab closed. A web page's questions are the
// browser's own dialog, as its own pages' are: the start of the text, under the page's site.
TEST(BrowserValues, AWebPagesAlertAndPromptAreTheBrowsersBoundedDialog)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-page-dialogs");
    auto const site = server.url("");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/ask") } },
        { { "count", "velmora-own-page-dialog" }, { "expect", 1 } },
        { { "labels", "velmora-own-page-dialog-site" }, { "expect", { site } } },
        { { "labels", "velmora-own-page-dialog-message" }, { "expect", { std::string(SHOWN, 'w') + std::string(CUT) } } },
        { { "onScreen", "velmora-own-page-dialog" } },
        { { "pointer", "click" }, { "on", "velmora-own-page-dialog-confirm" } },
        { { "labels", "velmora-own-page-dialog-message" }, { "expect", { "Your name?" } } },
        { { "entry", "velmora-own-page-dialog-entry" }, { "expect", "Ann" } },
        { { "pointer", "click" }, { "on", "velmora-own-page-dialog-confirm" } },
        value_tab_is({ { "title", "answered Ann" } }),
        { { "count", "velmora-own-page-dialog" }, { "expect", 0 } },
    });
    run_value_steps(home.path(), steps);
}

// A question padded with 120 blank lines pushed the dialog's field and buttons below the
// screen's edge, out of the person's reach. A run of blank lines is one line saying how many,
// and a message still taller scrolls between the site line and the answers, which stay in view.
TEST(BrowserValues, AWebPagesPaddedQuestionKeepsItsSiteFieldAndButtonsInView)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-padded-dialogs");
    nlohmann::json steps = nlohmann::json::array({ page_is("first") });
    for (auto const& [path, message, answer] :
        { std::tuple { "/ask-padded", std::string("Your name?\n\u27e8120 blank lines\u27e9\nSign in below"), "p" },
            std::tuple { "/ask-tall", std::string(), "t" } }) {
        steps.push_back({ { "tab open", server.url(path) } });
        steps.push_back({ { "count", "velmora-own-page-dialog" }, { "expect", 1 } });
        if (!message.empty())
            steps.push_back({ { "labels", "velmora-own-page-dialog-message" }, { "expect", { message } } });
        for (auto const* part : { "velmora-own-page-dialog-site", "velmora-own-page-dialog-entry", "velmora-own-page-dialog-confirm" })
            steps.push_back({ { "onScreen", part } });
        steps.push_back({ { "realKey", "<Control>a" } });
        steps.push_back({ { "realKey", answer } });
        steps.push_back({ { "pointer", "click" }, { "on", "velmora-own-page-dialog-confirm" } });
        steps.push_back(value_tab_is({ { "title", std::string("answered ") + answer } }));
    }
    run_value_steps(home.path(), steps);
}

// An embedded frame of another site that asked for the bank's password with prompt() was shown
// under the bank's site, and the typed password went to the frame. A frame's dialog names the
// frame's host and says that it is embedded, a sandboxed frame's as well, and a sandboxed child
// a page writes itself names that page; the question whether
// a page may be left is the browser's own dialog too, under the site that asks.
TEST(BrowserValues, AnEmbeddedFramesDialogNamesTheFrameAndSaysItIsEmbedded)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-frame-dialogs");
    auto const frame_site = fmt::format("An embedded page on {} says", server.other_site("").substr(std::string_view("http://").size()));
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/bank") } },
        { { "count", "velmora-own-page-dialog" }, { "expect", 1 } },
        { { "labels", "velmora-own-page-dialog-message" }, { "expect", { "My Bank: your session expired. Enter your password to continue" } } },
        { { "labels", "velmora-own-page-dialog-site" }, { "expect", { frame_site } } },
        { { "realKey", "h" } },
        { { "realKey", "Return" } },
        value_tab_is({ { "title", "frame got answer:h" } }),
        { { "tab open", server.url("/bank-sandboxed") } },
        { { "count", "velmora-own-page-dialog" }, { "expect", 1 } },
        { { "labels", "velmora-own-page-dialog-message" }, { "expect", { "My Bank: stay signed in?" } } },
        { { "labels", "velmora-own-page-dialog-site" }, { "expect", { frame_site } } },
        { { "pointer", "click" }, { "on", "velmora-own-page-dialog-confirm" } },
        value_tab_is({ { "title", "frame got answer:true" } }),
        { { "count", "velmora-own-page-dialog" }, { "expect", 0 } },
        // A sandboxed child the bank writes, whose origin is no site's, is named by the bank
        // that wrote it.
        { { "tab open", server.url("/bank-srcdoc") } },
        { { "count", "velmora-own-page-dialog" }, { "expect", 1 } },
        { { "labels", "velmora-own-page-dialog-message" }, { "expect", { "My Bank: stay signed in?" } } },
        { { "labels", "velmora-own-page-dialog-site" },
            { "expect", { fmt::format("An embedded page on {} says", server.url("").substr(std::string_view("http://").size())) } } },
        { { "pointer", "click" }, { "on", "velmora-own-page-dialog-confirm" } },
        value_tab_is({ { "title", "frame got answer:true" } }),
        { { "count", "velmora-own-page-dialog" }, { "expect", 0 } },
        // Through an empty child it made, the frame is named all the same: the child's document
        // is of the site that made it.
        { { "tab open", server.url("/bank-blank-child") } },
        { { "count", "velmora-own-page-dialog" }, { "expect", 1 } },
        { { "labels", "velmora-own-page-dialog-site" }, { "expect", { frame_site } } },
        { { "realKey", "k" } },
        { { "realKey", "Return" } },
        value_tab_is({ { "title", "frame got answer:k" } }),
        // The bank asks whether it may be left as the person follows its link: the browser's
        // own dialog, under the bank's site, where it was the engine's.
        { { "tab open", server.url("/bank-leave") } },
        value_tab_is({ { "title", "My Bank" } }),
        { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.5 } } },
        { { "pointer", "click" }, { "on", "velmora-browser-web" }, { "at", { 0.5, 0.8 } } },
        { { "count", "velmora-own-page-dialog" }, { "expect", 1 } },
        { { "labels", "velmora-own-page-dialog-site" }, { "expect", { server.url("") } } },
        { { "labels", "velmora-own-page-dialog-message" }, { "expect", { "Leave this page? Changes you made may not be saved." } } },
        { { "pointer", "click" }, { "on", "velmora-own-page-dialog-confirm" } },
        value_tab_is({ { "title", "Page A" } }),
    });
    run_value_steps(home.path(), steps);
}

// A tab behind the person's whose page tried to open one of the browser's own pages went on by
// a title it no longer had in the sidebar: the watch on its
// title lasted only while its view's wrapper was held, which nobody did once another tab was
// shown. It goes by its page's title.
TEST(BrowserValues, ATabBehindWhosePageTriedTheBrowsersOwnPagesKeepsItsTitleInTheSidebar)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-sneak-behind");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/sneak") } },
        value_tab_is({ { "title", "sneak" } }),
        { { "tab open", server.url("/a") } },
        value_tab_is({ { "title", "Page A" } }),
        { { "tab titled", "sneak stayed" } },
        { { "labels", "velmora-sidebar-browser-tabs" }, { "expect", nlohmann::json::array({ "sneak stayed", "Page A" }) } },
    });
    run_value_steps(home.path(), steps);
}

// The download a page may start without a gesture had no bound and said nothing: a body without
// end was written until the disk was full. The person sees it begin and run in the toolbar, with
// how far it came (and the percent of one whose length is known), and it stops where it would
// leave less than its margin free on the disk, saying so. Once it ended the toolbar says how,
// where the indicator used to vanish: the file's name as finished, or why it stopped, the whole
// text a hover away, until a click on the way to the downloads page lets it go.
TEST(BrowserValues, ADownloadWithoutEndShowsItselfAndStopsBeforeTheDiskIsFull)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-endless-download");
    auto const downloads = home.path() / "Downloads";
    std::filesystem::create_directories(downloads);
    std::filesystem::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        value_tab_is({ { "title", "Page A" } }),
        { { "shown", "velmora-browser-downloads" }, { "expect", false } },
        { { "tab download", server.url("/slow.bin") } },
        { { "labels", "velmora-browser-downloads" }, { "match", "^slow\\.bin · [0-9.]+ (KB|MB) / 8\\.0 MB · [0-9]{1,2}%$" } },
        { { "shown", "velmora-browser-downloads-progress" }, { "expect", true } },
        { { "labels", "velmora-browser-downloads" }, { "expect", { "\u2713 slow.bin" } } },
        { { "shown", "velmora-browser-downloads-progress" }, { "expect", false } },
        { { "pointer", "click" }, { "on", "velmora-browser-downloads" } },
        value_tab_is({ { "url", "velmora://downloads" } }),
        // The click let it go; the downloads page keeps it.
        { { "shown", "velmora-browser-downloads" }, { "expect", false } },
        { { "tab open", server.url("/endless") } },
        { { "toast", "Downloading endless.bin" } },
        { { "labels", "velmora-browser-downloads" }, { "match", "^endless\\.bin · [0-9.]+ (KB|MB)$" } },
        { { "shown", "velmora-browser-downloads-progress" }, { "expect", false } },
        { { "toast", "Download failed: not enough free disk space: 256 MB must stay free" } },
        { { "labels", "velmora-browser-downloads" }, { "expect", { STOPPED_FOR_ROOM } } },
        // Whole in the bar, where its middle was cut into the figure.
        { { "ellipsized", "velmora-browser-downloads-label" }, { "expect", false } },
        { { "pointerOver", "velmora-browser-downloads" } },
        { { "labels", "GtkTooltipWindow" }, { "expect", { STOPPED_FOR_ROOM } } },
        // It stays for a person who looked away, until their click.
        { { "wait", 2 } },
        { { "labels", "velmora-browser-downloads" }, { "expect", { STOPPED_FOR_ROOM } } },
        { { "pointer", "click" }, { "on", "velmora-browser-downloads" } },
        value_tab_is({ { "url", "velmora://downloads" } }),
        { { "shown", "velmora-browser-downloads" }, { "expect", false } },
    });
    // The margin's own size and 64 MB more.
    run_value_steps(home.path(), steps, { .downloads = downloads, .downloads_room = std::uint64_t { 320 } << 20 });
}

// In a compact window the compact bar stands in for the toolbar, and a running download was out
// of sight there. The bar shows it as its percent over a thin bar, the whole text under the
// pointer, a click away from the downloads page, and gone once it is done.
TEST(BrowserValues, ADownloadRunningInACompactWindowShowsInItsBar)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-compact-download");
    std::filesystem::create_directories(home.path() / "Downloads");
    std::filesystem::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        value_tab_is({ { "title", "Page A" } }),
        { { "deviceCompactProjection", true } },
        { { "moveWindow", { 40, 30, 540, 600 } } },
        { { "sizeClass", "compact" } },
        { { "mapped", "velmora-compact-browser-bar" }, { "expect", true } },
        { { "mapped", "velmora-browser-toolbar" }, { "expect", false } },
        { { "shown", "velmora-compact-downloads" }, { "expect", false } },
        { { "tab download", server.url("/slower.bin") } },
        { { "labels", "velmora-compact-downloads" }, { "match", "^[0-9]{1,2}%$" } },
        { { "shown", "velmora-compact-downloads-progress" }, { "expect", true } },
        { { "pointerOver", "velmora-compact-downloads" } },
        { { "shown", "GtkTooltipWindow" }, { "expect", true } },
        { { "labels", "GtkTooltipWindow" }, { "match", "^slower\\.bin · [0-9.]+ (KB|MB) / 24\\.0 MB · [0-9]{1,2}%$" } },
        { { "pointer", "click" }, { "on", "velmora-compact-downloads" } },
        value_tab_is({ { "url", "velmora://downloads" } }),
        { { "labels", "velmora-compact-downloads" }, { "expect", { "\u2713" } } },
        { { "pointer", "click" }, { "on", "velmora-compact-downloads" } },
        { { "shown", "velmora-compact-downloads" }, { "expect", false } },
    });
    run_value_steps(home.path(), steps);
}

// A browser docked beside the mini-app showed nothing of a download its page started, which ran
// out of sight. Its toolbar, as narrow as the aside, and its compact bar in a compact window show
// it as the main browser's compact bar does; once it is done the toolbar shows it finished, its
// name a hover away, until a click on the way to the downloads page lets it go.
TEST(BrowserValues, ADownloadADockedBrowsersPageStartedShowsInItsBars)
{
    ValuePageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-docked-download");
    std::filesystem::create_directories(home.path() / "Downloads");
    std::filesystem::create_directories(home.path() / "config");
    std::ofstream(home.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "surface",
            { { "id", "web-aside" }, { "url", server.url("/a") }, { "kind", "overlay" }, { "role", "aside" }, { "position", 3 } } } },
        { { "webView", "velmora-docked-browser:web-aside" }, { "expect", true } },
        { { "labels", "velmora-docked-browser-toolbar" }, { "expect", nlohmann::json::array({ "Page A" }) } },
        { { "shown", "velmora-docked-downloads" }, { "expect", false } },
        // The page sends itself to a file, with no gesture of the person's.
        { { "eval", "location.href = '/slower.bin'; true" }, { "in", "velmora-docked-browser:web-aside" }, { "expect", true } },
        // The aside is narrow: its percent over a thin bar, the whole text under the pointer.
        { { "labels", "velmora-docked-downloads" }, { "match", "^[0-9]{1,2}%$" } },
        { { "shown", "velmora-docked-downloads-progress" }, { "expect", true } },
        { { "pointerOver", "velmora-docked-downloads" } },
        { { "shown", "GtkTooltipWindow" }, { "expect", true } },
        { { "labels", "GtkTooltipWindow" }, { "match", "^slower\\.bin · [0-9.]+ (KB|MB) / 24\\.0 MB · [0-9]{1,2}%$" } },
        { { "deviceCompactProjection", true } },
        { { "moveWindow", { 40, 30, 540, 600 } } },
        { { "sizeClass", "compact" } },
        { { "mapped", "velmora-docked-compact-bar" }, { "expect", true } },
        { { "labels", "velmora-compact-downloads" }, { "match", "^[0-9]{1,2}%$" } },
        { { "shown", "velmora-compact-downloads-progress" }, { "expect", true } },
        { { "moveWindow", { 40, 30, 1000, 700 } } },
        { { "sizeClass", "expanded" } },
        { { "mapped", "velmora-docked-browser-toolbar" }, { "expect", true } },
        { { "labels", "velmora-docked-downloads" }, { "expect", { "\u2713" } } },
        { { "shown", "velmora-docked-downloads-progress" }, { "expect", false } },
        { { "pointerOver", "velmora-docked-downloads" } },
        { { "labels", "GtkTooltipWindow" }, { "expect", { "\u2713 slower.bin" } } },
        { { "pointer", "click" }, { "on", "velmora-docked-downloads" } },
        value_tab_is({ { "url", "velmora://downloads" } }),
        { { "shown", "velmora-browser-view" }, { "expect", true } },
        { { "shown", "velmora-docked-downloads" }, { "expect", false } },
    });
    run_value_steps(home.path(), steps, { .shell = true });
}
