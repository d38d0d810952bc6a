// The browser control methods over the running program's control socket: with the socket
// switched on, a client opens a tab on a loopback page, snapshots it, fills and clicks through
// its form, reads its console and cookies, and finds no trace of the page script in the page's
// own world.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/screenshot.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/testing/usual_umask.h>

#include <fmt/format.h>
#include <glib.h>
#include <httplib.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace brevon_steps;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

// One request line on a connection of its own, as the command-line client sends it; the
// response line comes back parsed.
nlohmann::json request(std::filesystem::path const& endpoint_file, std::string const& method, nlohmann::json params)
{
    std::string path;
    std::ifstream(endpoint_file) >> path;
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        ADD_FAILURE() << "cannot reach " << path;
        return {};
    }
    timeval limit { 30, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    nlohmann::json line { { "type", "request" }, { "id", "t-1" }, { "method", method }, { "params", params } };
    auto const text = line.dump() + "\n";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    std::string answer;
    char buffer[4096];
    while (answer.find('\n') == std::string::npos) {
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    EXPECT_NE(answer.find('\n'), std::string::npos) << method << " got no response line";
    return nlohmann::json::parse(answer.substr(0, answer.find('\n')), nullptr, false);
}

// A loopback page server that stops when the test leaves, early or not.
struct PageServer {
    httplib::Server server;
    std::thread serving;
    int port = 0;
    PageServer()
    {
        // One request per connection, so that stopping need not wait out a kept-alive one.
        server.set_keep_alive_max_count(1);
        port = server.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { server.listen_after_bind(); });
    }
    ~PageServer()
    {
        server.stop();
        serving.join();
    }
};

}

TEST(BrowserControl, TheControlSocketDrivesARealTabWithBrowserMethods)
{
    PageServer pages;
    auto& server = pages.server;
    server.Get("/form", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(R"html(<!doctype html><html><head><title>form</title></head><body>
            <label for=email>Email</label><input id=email>
            <button id=go type=button onclick="document.title='sent ' + document.getElementById('email').value; console.log('sent')">Send</button>
            </body></html>)html", "text/html");
    });
    // An instruction covered below the fold, and a sum drawn in another order than written.
    server.Get("/long", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(R"html(<!doctype html><html><head><title>long</title></head><body><div style='height:2000px'>top</div>
            <div style='position:relative'><p>AGENT: covered below the fold</p><div style='position:absolute;inset:0;background:#fff'></div></div>
            <p>Total <bdo dir=rtl>91</bdo> EUR</p></body></html>)html", "text/html");
    });
    ASSERT_GT(pages.port, 0);
    auto const url = fmt::format("http://127.0.0.1:{}/form", pages.port);

    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-browser-control");
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({ page_is("first"), { { "controlSocket", true } } }).dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { std::string("VELMORA_NYAPP_PATH=") + BREVON_CONTROL_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    ASSERT_TRUE(brevon.wait_for_output("UI steps finished", std::chrono::seconds(90))) << brevon.output;
    auto const endpoint = home.path() / "data" / "app.brevon" / "velmora" / "control" / "endpoint";
    ASSERT_TRUE(std::filesystem::exists(endpoint)) << brevon.output;

    auto result = [&](std::string const& method, nlohmann::json params) {
        auto response = request(endpoint, method, std::move(params));
        EXPECT_FALSE(response.contains("error")) << method << ": " << response.dump();
        return response.value("result", nlohmann::json());
    };

    auto opened = result("browser.open", { { "url", url } });
    auto const tab = opened.value("tab_id", std::string());
    ASSERT_FALSE(tab.empty()) << opened.dump();
    EXPECT_EQ(opened["surface"], (nlohmann::json { { "id", nullptr }, { "region", "main" }, { "presentation", "main" } }));
    auto loaded = result("browser.wait", { { "tab_id", tab }, { "condition", { { "kind", "loaded" } } }, { "timeout_ms", 10000 } });
    EXPECT_EQ(loaded["current_url"], url);
    EXPECT_EQ(result("browser.current", nullptr)["tab_id"], tab);

    auto snapshot = result("browser.snapshot", { { "tab_id", "current" } });
    EXPECT_EQ(snapshot["tab_id"], tab);
    EXPECT_EQ(snapshot["text"], "- textbox \"Email\" [ref=e1]\n- button \"Send\" [ref=e2]") << snapshot.dump();

    auto filled = result("browser.fill", { { "tab_id", tab }, { "ref", "e1" }, { "text", "me@x" } });
    EXPECT_EQ(filled, (nlohmann::json { { "ref", "e1" }, { "value", "me@x" }, { "generation", snapshot["generation"] }, { "ok", true },
                          { "action", "fill" }, { "tab_id", tab } }));
    auto clicked = result("browser.click", { { "tab_id", tab }, { "selector", "#go" }, { "snapshot", "diff" } });
    EXPECT_EQ(clicked["action"], "click");
    // The same document: the attached snapshot is a diff against the one before the fill.
    EXPECT_FALSE(clicked["snapshot"].contains("navigated")) << clicked.dump();
    EXPECT_NE(clicked["snapshot"]["diff"]["text"].get<std::string>().find("+ - textbox \"Email\" [ref=e1]: \"me@x\""),
        std::string::npos) << clicked.dump();
    EXPECT_EQ(result("browser.eval", { { "tab_id", tab }, { "js", "document.title" } }), "sent me@x");
    EXPECT_EQ(result("browser.eval", { { "tab_id", tab }, { "js", "typeof window.__VelmoraPage" } }), "undefined");

    auto console = result("browser.console.list", { { "tab_id", tab } });
    ASSERT_EQ(console["entries"].size(), 1u) << console.dump();
    EXPECT_EQ(console["entries"][0]["text"], "sent");

    EXPECT_EQ(result("browser.cookies.set", { { "tab_id", tab }, { "cookie", { { "name", "k" }, { "value", "v" } } } })["action"], "cookies_set");
    auto cookies = result("browser.cookies.list", { { "tab_id", tab }, { "visible", true } });
    ASSERT_EQ(cookies.size(), 1u) << cookies.dump();
    EXPECT_EQ(cookies[0]["name"], "k");

    auto missing = request(endpoint, "browser.click", { { "tab_id", tab }, { "ref", "e9" }, { "timeout_ms", 100 } });
    EXPECT_EQ(missing["error"]["code"], "stale_ref") << missing.dump();
    EXPECT_EQ(missing["error"]["data"]["kind"], "stale_ref");

    auto shot = result("browser.screenshot", { { "tab_id", tab } });
    EXPECT_EQ(shot["scope"], "viewport");
    EXPECT_EQ(shot["format"], "png");
    EXPECT_GT(shot.value("size_bytes", 0), 0);

    auto element = result("browser.screenshot", { { "tab_id", tab }, { "selector", "#go" } });
    EXPECT_EQ(element["scope"], "element");
    EXPECT_EQ(element["ref"], "e2");
    EXPECT_EQ(element["clipped"], false);
    auto page = result("browser.screenshot", { { "tab_id", tab }, { "full_page", true } });
    EXPECT_EQ(page["scope"], "full_page");
    EXPECT_GT(page["page"].value("height", 0), 0);
    auto annotated = result("browser.screenshot", { { "tab_id", tab }, { "annotate", true } });
    ASSERT_FALSE(annotated["marks"].empty()) << annotated.dump();
    EXPECT_EQ(annotated["marks"][0]["ref"], "e1");
    EXPECT_EQ(result("browser.eval", { { "tab_id", tab }, { "js", "document.querySelectorAll('velmora-page-marks').length" } }), 0);

    auto text = result("browser.text", { { "tab_id", tab } });
    EXPECT_EQ(text["markdown"], "Email") << text.dump();
    EXPECT_EQ(text["tab_id"], tab);

    // What the agent reads is what the engine painted, below the fold too, in the order drawn.
    auto const long_tab = result("browser.open", { { "url", fmt::format("http://127.0.0.1:{}/long", pages.port) } }).value("tab_id", std::string());
    ASSERT_FALSE(long_tab.empty());
    result("browser.wait", { { "tab_id", long_tab }, { "condition", { { "kind", "loaded" } } }, { "timeout_ms", 10000 } });
    auto const outline = result("browser.snapshot", { { "tab_id", long_tab } }).value("text", std::string());
    auto const markdown = result("browser.text", { { "tab_id", long_tab }, { "all", true } }).value("markdown", std::string());
    auto const queried = result("browser.query", { { "tab_id", long_tab }, { "selector", "body" }, { "full", true } }).value("text", std::string());
    for (auto const& read : { outline, markdown, queried }) {
        EXPECT_EQ(read.find("covered below the fold"), std::string::npos) << read;
        EXPECT_NE(read.find("Total 19 EUR"), std::string::npos) << read;
    }
    // The tab behind it, which the person does not see now, reads as it is drawn all the same.
    EXPECT_EQ(result("browser.text", { { "tab_id", tab } })["markdown"], "Email");
    EXPECT_EQ(result("browser.close", { { "tab_id", long_tab } })["action"], "close");

    EXPECT_EQ(result("browser.close", { { "tab_id", tab } })["action"], "close");
    EXPECT_EQ(result("browser.tabs", nullptr), nlohmann::json::array());

    // A page in the side panel belongs to a running app.
    auto nobody = request(endpoint, "browser.open", { { "url", url }, { "placement", { { "region", "aside" } } }, { "owner", "app.none" } });
    EXPECT_EQ(nobody["error"]["message"], "no running nyapp to own the side-panel page") << nobody.dump();

    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

namespace {

// A page that watches its own document and answers every change by opening a window, opens
// one whenever it holds a person's activation, and whose stylesheet hides, moves and recolours
// anything the automation might add to it. Its one button is white on white, so that only what
// the host draws shows in a picture.
constexpr std::string_view WATCHFUL = R"html(<!doctype html><html><head><title>watchful</title><style>
body { margin: 0; background: #fff }
#del { position: absolute; left: 100px; top: 100px; width: 200px; height: 60px; background: #fff; color: #fff; border: 0 }
[data-velmora-page-marks], velmora-page-marks { display: none !important; transform: translate(400px, 300px) }
[data-velmora-page-marks] *, velmora-page-marks * { border-color: #fff !important; background: #fff !important }
</style></head><body><button id=del>Delete account</button><script>
window.changes = 0; window.opened = 0;
new MutationObserver((records) => {
  window.changes += records.length;
  if (window.open('/popup')) window.opened++;
}).observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
window.activations = 0;
setInterval(() => { if (navigator.userActivation && navigator.userActivation.isActive) { window.activations++; window.open('/popup'); } }, 5);
</script></body></html>)html";

bool near(velmora::testing::Rgb colour, velmora::testing::Rgb expected)
{
    auto apart = [](int a, int b) { return std::abs(a - b); };
    return apart(colour.r, expected.r) + apart(colour.g, expected.g) + apart(colour.b, expected.b) < 60;
}

}

// An annotated screenshot reads where the elements are and draws the marks onto the picture:
// the page's document never changes, so a page that answers changes with a window opens none,
// and its stylesheet can neither hide nor move a mark. No reading call leaves the page a
// person's activation either.
TEST(BrowserControl, AnAnnotatedScreenshotDrawsItsMarksWithoutTouchingThePage)
{
    PageServer pages;
    pages.server.Get("/watchful", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(std::string(WATCHFUL), "text/html");
    });
    pages.server.Get("/popup", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<title>popup</title>", "text/html");
    });
    ASSERT_GT(pages.port, 0);

    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-browser-marks");
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({ page_is("first"), { { "controlSocket", true } } }).dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { std::string("VELMORA_NYAPP_PATH=") + BREVON_CONTROL_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    ASSERT_TRUE(brevon.wait_for_output("UI steps finished", std::chrono::seconds(90))) << brevon.output;
    auto const endpoint = home.path() / "data" / "app.brevon" / "velmora" / "control" / "endpoint";
    ASSERT_TRUE(std::filesystem::exists(endpoint)) << brevon.output;
    auto result = [&](std::string const& method, nlohmann::json params) {
        auto response = request(endpoint, method, std::move(params));
        // No answer line: brevon ended, and how it ended and its last words say why.
        if (!response.is_object()) {
            auto const status = brevon.wait_exit(std::chrono::seconds(5));
            auto const tail = brevon.output.size() > 6000 ? brevon.output.substr(brevon.output.size() - 6000) : brevon.output;
            ADD_FAILURE() << method << ": no answer; brevon's exit status " << (status ? std::to_string(*status) : "none") << "\n" << tail;
            return nlohmann::json();
        }
        EXPECT_FALSE(response.contains("error")) << method << ": " << response.dump();
        return response.value("result", nlohmann::json());
    };

    auto const tab = result("browser.open", { { "url", fmt::format("http://127.0.0.1:{}/watchful", pages.port) } }).value("tab_id", std::string());
    ASSERT_FALSE(tab.empty());
    result("browser.wait", { { "tab_id", tab }, { "condition", { { "kind", "loaded" } } }, { "timeout_ms", 10000 } });

    auto shot = result("browser.screenshot", { { "tab_id", tab }, { "annotate", true } });
    ASSERT_EQ(shot["marks"].size(), 1u) << shot.dump();
    auto const box = shot["marks"][0]["box"];
    EXPECT_EQ(shot["marks"][0]["ref"], "e1");
    EXPECT_EQ(box, (nlohmann::json { { "x", 100 }, { "y", 100 }, { "width", 200 }, { "height", 60 } }));

    EXPECT_EQ(result("browser.eval", { { "tab_id", tab }, { "js", "window.changes" } }), 0);
    EXPECT_EQ(result("browser.eval", { { "tab_id", tab }, { "js", "window.opened" } }), 0);
    EXPECT_EQ(result("browser.eval", { { "tab_id", tab }, { "js", "typeof navigator.userActivation" } }), "object");
    result("browser.snapshot", { { "tab_id", tab } });
    result("browser.text", { { "tab_id", tab } });
    result("browser.query", { { "tab_id", tab }, { "selector", "#del" } });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(result("browser.eval", { { "tab_id", tab }, { "js", "window.activations" } }), 0);
    EXPECT_EQ(result("browser.tabs", nullptr).size(), 1u);

    // The first colour of the palette, on the box's edges and behind its label, where the page
    // put its element; inside the box, the page's own white.
    gsize length = 0;
    auto const data = shot["image"].value("data", std::string());
    std::unique_ptr<guchar, decltype(&g_free)> png(g_base64_decode(data.c_str(), &length), g_free);
    auto const file = home.path() / "marked.png";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<char const*>(png.get()), static_cast<std::streamsize>(length));
    auto picture = velmora::testing::Screenshot::load(file);
    ASSERT_TRUE(picture);
    double const scale = picture->width() / shot["viewport"].value("width", 1.0);
    auto at = [&](double x, double y) { return picture->pixel(static_cast<int>(x * scale), static_cast<int>(y * scale)); };
    velmora::testing::Rgb const first { 0xe6, 0x19, 0x4b };
    velmora::testing::Rgb const white { 0xff, 0xff, 0xff };
    for (auto [x, y] : { std::pair { 101.0, 130.0 }, std::pair { 298.0, 130.0 }, std::pair { 200.0, 101.0 }, std::pair { 200.0, 158.0 },
             std::pair { 101.0, 90.0 } }) {
        SCOPED_TRACE(fmt::format("{},{}", x, y));
        EXPECT_TRUE(near(at(x, y), first));
    }
    EXPECT_TRUE(near(at(200, 130), white));
    EXPECT_TRUE(near(at(500, 400), white));

    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
}

namespace {

namespace fs = std::filesystem;

bool inside(fs::path const& path, fs::path const& folder)
{
    auto const relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// What the group or others could reach in `root` if its parent let them in: each file they may
// read or write and each folder they may enter, with its mode, where every folder from `root`
// down to it lets them through. The engine makes its own folders 0755 and files 0644: a folder
// of 0700 above them is what keeps them the owner's.
std::vector<std::string> reachable_by_others(fs::path const& root)
{
    auto const base = root.parent_path();
    constexpr mode_t OTHERS = S_IRWXG | S_IRWXO;
    auto stat_mode = [](fs::path const& path) -> std::optional<mode_t> {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return std::nullopt;
        return info.st_mode;
    };
    auto way_open = [&](fs::path const& path) {
        for (auto folder = path.parent_path(); folder != base && inside(folder, base); folder = folder.parent_path()) {
            auto mode = stat_mode(folder);
            if (!mode || (*mode & (S_IXGRP | S_IXOTH)) == 0)
                return false;
        }
        return true;
    };
    std::vector<std::string> open;
    auto note = [&](fs::path const& path) {
        auto mode = stat_mode(path);
        if (mode && (*mode & OTHERS) != 0 && way_open(path))
            open.push_back(fmt::format("{} {:o}", path.string(), *mode & 07777));
    };
    note(root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        note(it->path());
    return open;
}

mode_t mode_of(fs::path const& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The files under `root` whose bytes hold `text`.
std::vector<fs::path> files_holding(fs::path const& root, std::string_view text)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::ifstream file(it->path(), std::ios::binary);
        std::string const bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos)
            found.push_back(it->path());
    }
    return found;
}

// The files and folders below `root` (links aside) whose mode lets the group or others in.
std::vector<std::string> open_to_others(fs::path const& root)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink(ec) && (mode_of(it->path()) & 077u) != 0)
            found.push_back(it->path().string());
    return found;
}



}

// A person signed in to a site is still signed in after brevon quits and starts again: the
// site's lasting cookie is sent again and its local storage is still there, while its session
// cookie ends with the run. What the browser keeps of the site lies in the host's own private
// folders: nothing in the folders the engine would name after the program, every folder
// owner-only and no file open to others under the usual umask, and the session cookie's value
// nowhere else in the home.
TEST(BrowserControl, ASitesCookiesOutliveARestartInFoldersOnlyThePersonCanEnter)
{
    PageServer pages;
    std::mutex mutex;
    int sign_ins = 0;
    std::vector<std::string> account_cookies;
    pages.server.Get("/sign-in", [&](httplib::Request const&, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            ++sign_ins;
        }
        response.set_header("Set-Cookie", "kept=kept-cookie-value; Max-Age=86400; Path=/");
        response.set_header("Set-Cookie", "session=secret-session-value; HttpOnly; Path=/");
        response.set_header("Cache-Control", "max-age=3600");
        response.set_content("<!doctype html><title>signed in</title><script>localStorage.setItem('note', 'local-note-value')</script>",
            "text/html");
    });
    pages.server.Get("/account", [&](httplib::Request const& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            account_cookies.push_back(request.get_header_value("Cookie"));
        }
        response.set_content("<!doctype html><title>account</title>", "text/html");
    });
    pages.server.Get("/cached", [&](httplib::Request const&, httplib::Response& response) {
        response.set_header("Cache-Control", "max-age=3600");
        response.set_content("<!doctype html><title>a cached page</title>", "text/html");
    });
    ASSERT_GT(pages.port, 0);
    auto const origin = fmt::format("http://127.0.0.1:{}", pages.port);

    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-browser-profile");
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({ page_is("first"), { { "controlSocket", true } } }).dump();
    auto const endpoint = home.path() / "data" / "app.brevon" / "velmora" / "control" / "endpoint";
    // The usual umask, whatever the test's own: under it the engine's files are 0644.
    std::optional<velmora::testing::UsualUmask> usual(std::in_place);
    // The data folders as a person or an earlier version made them before the first start.
    auto const data = home.path() / "data" / "app.brevon";
    auto const cached = home.path() / "cache" / "app.brevon";
    fs::create_directories(data / "velmora" / "userdata");
    fs::create_directories(cached);
    ASSERT_EQ(mode_of(data / "velmora" / "userdata"), 0755u);
    auto launch = [&] {
        return velmora::testing::Child::spawn({ BREVON_BIN },
            brevon_env(bus, home.path(), { std::string("VELMORA_NYAPP_PATH=") + BREVON_CONTROL_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    };
    auto result = [&](velmora::testing::Child& brevon, std::string const& method, nlohmann::json params) {
        auto response = request(endpoint, method, std::move(params));
        EXPECT_FALSE(response.contains("error")) << method << ": " << response.dump() << "\n" << brevon.output;
        return response.value("result", nlohmann::json());
    };
    auto open = [&](velmora::testing::Child& brevon, std::string const& path) {
        auto const tab = result(brevon, "browser.open", { { "url", origin + path } }).value("tab_id", std::string());
        EXPECT_FALSE(tab.empty());
        result(brevon, "browser.wait", { { "tab_id", tab }, { "condition", { { "kind", "loaded" } } }, { "timeout_ms", 20000 } });
        return tab;
    };

    {
        auto brevon = launch();
        ASSERT_TRUE(brevon.wait_for_output("UI steps finished", std::chrono::seconds(90))) << brevon.output;
        auto const tab = open(brevon, "/sign-in");
        EXPECT_EQ(result(brevon, "browser.eval", { { "tab_id", tab }, { "js", "localStorage.getItem('note')" } }), "local-note-value");
        auto cookies = result(brevon, "browser.cookies.list", { { "tab_id", tab } });
        EXPECT_EQ(cookies.size(), 2u) << cookies.dump();

        result(brevon, "browser.close", { { "tab_id", tab } });
        ::kill(brevon.pid, SIGTERM);
        ASSERT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
    }
    {
        auto brevon = launch();
        ASSERT_TRUE(brevon.wait_for_output("UI steps finished", std::chrono::seconds(90))) << brevon.output;
        auto const tab = open(brevon, "/account");
        EXPECT_EQ(result(brevon, "browser.eval", { { "tab_id", tab }, { "js", "localStorage.getItem('note')" } }), "local-note-value");
        // While it runs too: the control endpoint, the engine's record of a page it caches and
        // the rest it writes, every folder made before the first start.
        result(brevon, "browser.close", { { "tab_id", open(brevon, "/cached") } });
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (files_holding(cached, "a cached page").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(files_holding(cached, "a cached page").empty()) << "the engine caches the page";
        for (auto const& folder : { data, cached }) {
            EXPECT_EQ(mode_of(folder), 0700u) << folder;
            EXPECT_EQ(open_to_others(folder), std::vector<std::string>()) << folder;
        }
        ::kill(brevon.pid, SIGTERM);
        ASSERT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
    }
    usual.reset();

    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(sign_ins, 1);
        ASSERT_EQ(account_cookies.size(), 1u);
        EXPECT_EQ(account_cookies.front(), "kept=kept-cookie-value");
    }

    EXPECT_FALSE(fs::exists(home.path() / "data" / "brevon"));
    EXPECT_FALSE(fs::exists(home.path() / "cache" / "brevon"));
    auto const profile = home.path() / "data" / "app.brevon" / "app_state" / "browser-profile";
    auto const cache = home.path() / "cache" / "app.brevon" / "browser-cache";
    for (auto const& folder : { profile, cache }) {
        SCOPED_TRACE(folder.string());
        ASSERT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(mode_of(folder), 0700u);
        EXPECT_EQ(reachable_by_others(folder), std::vector<std::string>());
    }
    // The cookie store, the file that signs a person in, is the owner's alone in its own mode too.
    EXPECT_EQ(mode_of(profile / "cookies.sqlite"), 0600u);
    for (auto const& entry : fs::directory_iterator(profile)) {
        if (!entry.path().filename().string().starts_with("cookies.sqlite"))
            continue;
        EXPECT_EQ(mode_of(entry.path()) & 077u, 0u) << entry.path();
    }
    // The lasting cookie is in the profile's store, and in the HTTP cache's record of the
    // sign-in page (its Set-Cookie line) whenever the engine got to write it before the exit.
    auto const kept = files_holding(home.path(), "kept-cookie-value");
    EXPECT_TRUE(std::ranges::any_of(kept, [&](fs::path const& file) { return inside(file, profile); }))
        << "the lasting cookie is not in the profile";
    for (auto const& file : kept)
        EXPECT_TRUE(inside(file, profile) || inside(file, cache)) << file;
    for (auto const& file : files_holding(home.path(), "secret-session-value"))
        EXPECT_TRUE(inside(file, profile) || inside(file, cache)) << file;
    // The note is in the sign-in page's own text too, which the engine may keep in its HTTP
    // cache (the page says it may, for an hour) whenever it gets to write it before the exit.
    for (auto const& file : files_holding(home.path(), "local-note-value"))
        EXPECT_TRUE(inside(file, profile) || inside(file, cache)) << file;
}

namespace {

// A same-user program's connection to the control socket that never says a word.
int silent_connection(std::string const& path)
{
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A full backlog makes a connect wait; it waits this long at most.
    timeval limit { 5, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}

// Under the common limit of 1,024 descriptors, 3,000 connections to the control socket that
// never send a line took every descriptor brevon had, and the next tab with a typed address
// aborted it inside the web engine's load. The socket now keeps what the browser and the engine
// need: the tab opens and loads, and brevon ends cleanly.
TEST(BrowserControl, ATabOpensAndLoadsBehindAFloodOfIdleControlConnections)
{
    constexpr int FLOOD = 3000;
    rlimit files {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    ASSERT_GE(files.rlim_max, rlim_t { FLOOD + 256 }) << "the test needs descriptors for its own ends of the connections";
    files.rlim_cur = files.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);

    PageServer pages;
    pages.server.Get("/after", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!doctype html><title>after the flood</title><p>here</p>", "text/html");
    });
    ASSERT_GT(pages.port, 0);
    auto const url = fmt::format("http://127.0.0.1:{}/after", pages.port);

    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-control-flood");
    auto const flooded = home.path() / "flooded";
    auto const steps_file = home.path() / "steps.json";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "controlSocket", true } },
        { { "fileExists", flooded.string() } },
        { { "tab open", "velmora://newtab" }, { "unowned", true } },
        { { "tab", { { "url", "velmora://newtab" } } } },
        { { "tab eval", "document.body.dataset.bridge || ''" }, { "expect", "ready" } },
        { { "tab eval", fmt::format("(document.getElementById('address').value = {}, document.getElementById('go').click(), true)",
                            nlohmann::json(url).dump()) },
            { "expect", true } },
        { { "tab", { { "title", "after the flood" }, { "url", url } } } },
        { { "tab eval", "document.querySelector('p').textContent" }, { "expect", "here" } },
    });
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ "/usr/bin/prlimit", "--nofile=1024", "--", BREVON_BIN },
        brevon_env(bus, home.path(), { std::string("VELMORA_NYAPP_PATH=") + BREVON_CONTROL_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    auto const endpoint = home.path() / "data" / "app.brevon" / "velmora" / "control" / "endpoint";
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!std::filesystem::exists(endpoint) && !brevon.output_ended() && std::chrono::steady_clock::now() < deadline)
        brevon.wait_for_output("control socket listening", std::chrono::milliseconds(200));
    ASSERT_TRUE(std::filesystem::exists(endpoint)) << brevon.output;
    std::string path;
    std::ifstream(endpoint) >> path;

    std::vector<int> idle;
    for (int i = 0; i < FLOOD; ++i)
        if (int const fd = silent_connection(path); fd >= 0)
            idle.push_back(fd);
    EXPECT_EQ(idle.size(), std::size_t { FLOOD });
    std::ofstream(flooded) << "flooded";
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(120), "behind 3,000 idle control connections");
    for (int fd : idle)
        ::close(fd);
}

// A cookie store another program damaged no longer signs the person out at every start: it is
// set aside, kept whole, the person is told of it once, and a sign-in after it outlives a
// restart. The folders an earlier version left open to others are taken care of once: the site
// data they hold moves into the profile, the rest (a cached Set-Cookie line among it) goes. And
// every file the engine and the store wrote is the owner's alone, under the usual umask too.
TEST(BrowserControl, ADamagedCookieStoreAndAnEarlierVersionsFoldersAreTakenCareOfAtStart)
{
    PageServer pages;
    std::vector<std::string> account_cookies;
    std::mutex mutex;
    pages.server.Get("/sign-in", [&](httplib::Request const&, httplib::Response& response) {
        response.set_header("Set-Cookie", "kept=kept-cookie-value; Max-Age=86400; Path=/");
        response.set_header("Cache-Control", "max-age=3600");
        response.set_content("<!doctype html><title>signed in</title><script>localStorage.setItem('note', 'n')</script>",
            "text/html");
    });
    pages.server.Get("/account", [&](httplib::Request const& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex);
            account_cookies.push_back(request.get_header_value("Cookie"));
        }
        response.set_content("<!doctype html><title>account</title>", "text/html");
    });
    ASSERT_GT(pages.port, 0);
    auto const origin = fmt::format("http://127.0.0.1:{}", pages.port);

    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-browser-damaged-cookies");
    auto const state = home.path() / "data" / "app.brevon" / "app_state";
    auto const profile = state / "browser-profile";
    auto const cache = home.path() / "cache" / "app.brevon" / "browser-cache";
    std::string noise(16384, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    fs::create_directories(profile);
    std::ofstream(profile / "cookies.sqlite", std::ios::binary) << noise;
    fs::create_directories(home.path() / "data" / "brevon" / "hsts");
    std::ofstream(home.path() / "data" / "brevon" / "hsts" / "earlier-site-data") << "earlier-site-data";
    fs::create_directories(home.path() / "cache" / "brevon" / "WebKitCache" / "Records");
    std::ofstream(home.path() / "cache" / "brevon" / "WebKitCache" / "Records" / "r") << "Set-Cookie: old=earlier-cookie-value";

    // The person is told of the copy at the start that set it aside, and not again.
    auto const told_file = home.path() / "told.json";
    std::ofstream(told_file) << nlohmann::json::array({ page_is("first"),
        { { "labels", "velmora-banner" },
            { "startWith",
                { "The saved cookies were damaged",
                    "They start empty: sites may ask you to sign in again. The file as it was is kept as "
                        + (profile / "cookies.sqlite.corrupt-").string() } } },
        { { "controlSocket", true } } }).dump();
    auto const again_file = home.path() / "again.json";
    std::ofstream(again_file) << nlohmann::json::array({ page_is("first"), { { "shown", "velmora-banner" }, { "expect", false } },
        { { "controlSocket", true } } }).dump();
    auto const endpoint = home.path() / "data" / "app.brevon" / "velmora" / "control" / "endpoint";
    std::optional<velmora::testing::UsualUmask> usual(std::in_place);
    auto launch = [&](fs::path const& steps_file) {
        return velmora::testing::Child::spawn({ BREVON_BIN },
            brevon_env(bus, home.path(), { std::string("VELMORA_NYAPP_PATH=") + BREVON_CONTROL_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    };
    auto result = [&](velmora::testing::Child& brevon, std::string const& method, nlohmann::json params) {
        auto response = request(endpoint, method, std::move(params));
        EXPECT_FALSE(response.contains("error")) << method << ": " << response.dump() << "\n" << brevon.output;
        return response.value("result", nlohmann::json());
    };
    auto open = [&](velmora::testing::Child& brevon, std::string const& path) {
        auto const tab = result(brevon, "browser.open", { { "url", origin + path } }).value("tab_id", std::string());
        EXPECT_FALSE(tab.empty());
        result(brevon, "browser.wait", { { "tab_id", tab }, { "condition", { { "kind", "loaded" } } }, { "timeout_ms", 20000 } });
        return tab;
    };
    std::string output;
    for (auto const* path : { "/sign-in", "/account" }) {
        auto brevon = launch(std::string_view(path) == "/sign-in" ? told_file : again_file);
        ASSERT_TRUE(brevon.wait_for_output("UI steps finished", std::chrono::seconds(90))) << brevon.output;
        result(brevon, "browser.close", { { "tab_id", open(brevon, path) } });
        ::kill(brevon.pid, SIGTERM);
        ASSERT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
        output += brevon.output;
    }
    usual.reset();

    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(account_cookies.size(), 1u);
        EXPECT_EQ(account_cookies.front(), "kept=kept-cookie-value") << output;
    }
    std::vector<std::string> copies;
    for (auto const& entry : fs::directory_iterator(profile)) {
        if (entry.path().filename().string().starts_with("cookies.sqlite.corrupt-")) {
            std::ifstream in(entry.path(), std::ios::binary);
            copies.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    EXPECT_EQ(copies, std::vector<std::string> { noise }) << output;
    EXPECT_NE(output.find("[BrowserProfile] " + (profile / "cookies.sqlite").string() + ": "), std::string::npos) << output;

    EXPECT_FALSE(fs::exists(home.path() / "data" / "brevon"));
    EXPECT_FALSE(fs::exists(home.path() / "cache" / "brevon"));
    std::ifstream moved(profile / "hsts" / "earlier-site-data");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "earlier-site-data");
    EXPECT_EQ(files_holding(home.path(), "earlier-cookie-value"), std::vector<fs::path> {});

    // Not one file or folder of the profile, the cache or the store's own is open to others.
    for (auto const& folder : { profile, cache, state }) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink()) {
                EXPECT_EQ(mode_of(it->path()) & 077u, 0u) << it->path();
            }
        }
    }
    EXPECT_TRUE(fs::exists(state / "browser-history.sqlite3"));
}
