// brevon started as the command-line client of the browser, against a control server this test
// scripts: a Unix socket at the application's default control path that speaks the control
// protocol, records each request and answers it from a table.

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using velmora::testing::Child;
using velmora::testing::TempDir;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Plays the application's side of the control socket on a thread of its own, one connection at a
// time. Each connection carries one request line: it is recorded as text, looked up by method in
// the table of answers, and answered with one line. A test fills the table first, runs the client
// to its end, then compares the recorded requests with the ones it expects. The table and the
// record are shared between the test's thread and the serving one, so both are touched only under
// the lock.
class ScriptedControlServer {
public:
    explicit ScriptedControlServer(fs::path const& socket_path)
    {
        // Binding a Unix socket creates the socket file but not the folders above it.
        fs::create_directories(socket_path.parent_path());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::string const path = socket_path.string();
        // The path must leave room for its closing zero, which the zeroed address supplies. With
        // the 108 bytes Linux gives sun_path, 107 characters fit and 108 abort.
        if (path.size() >= sizeof address.sun_path)
            std::abort();
        std::copy(path.begin(), path.end(), address.sun_path);
        // Listening before the constructor returns lets a client connect at once: it waits in the
        // backlog until the thread accepts it. A failed socket call ends here too, as bind refuses
        // descriptor -1.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_fd, 8) != 0)
            std::abort();
        // Started last, when the socket listens and the members declared after the thread are
        // already built.
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedControlServer()
    {
        // The flag has to be set before the join, or serve() would loop forever. The descriptor is
        // closed only after the join, so the thread never polls a closed one.
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }

    // The answer of a method: a "result" value, or an "error" object with "code" and "message".
    void answer(std::string const& method, Json reply)
    {
        // An answer stays in force for every later request of its method until another replaces
        // it; taking the requests does not clear it.
        std::lock_guard guard(m_lock);
        m_answers[method] = std::move(reply);
    }

    // The requests since the last call, each as "method params".
    std::vector<std::string> take_requests()
    {
        std::lock_guard guard(m_lock);
        // Leaves an empty list behind, so a request is reported once.
        return std::exchange(m_requests, {});
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd ready { m_fd, POLLIN, 0 };
            // The 50 ms limit is what lets an idle server notice the stop flag; without it the
            // destructor could wait for a connection that never comes.
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            int const client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            handle(client);
            ::close(client);
        }
    }

    // Serves one request. A client that closes before its newline is neither recorded nor
    // answered.
    void handle(int client)
    {
        std::string line;
        char buffer[4096];
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A stream may deliver the line in pieces, so reading goes on until the newline. The short
        // polls keep a silent client from holding the loop past the deadline.
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready { client, POLLIN, 0 };
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            auto const got = ::read(client, buffer, sizeof buffer);
            if (got <= 0)
                return;
            line.append(buffer, static_cast<std::size_t>(got));
        }
        auto const request = Json::parse(line.substr(0, line.find('\n')));
        // The request's id goes back unchanged, so that the client can match the answer to it.
        Json response = { { "type", "response" }, { "id", request["id"] } };
        {
            std::lock_guard guard(m_lock);
            std::string const method = request["method"];
            // Recorded before the answer is written, so a client that has had its answer is
            // already in the list. The ordered JSON type keeps the keys as the client sent them,
            // which lets tests compare plain text; null params give "browser.tabs null".
            m_requests.push_back(method + " " + request["params"].dump());
            // The stored "result" or "error" is merged in beside type and id. A method without an
            // answer succeeds with a null result, which the tests use for commands such as
            // browser.close and browser.press.
            if (auto found = m_answers.find(method); found != m_answers.end())
                response.update(found->second);
            else
                response["result"] = nullptr;
        }
        std::string const text = response.dump() + "\n";
        [[maybe_unused]] auto written = ::write(client, text.data(), text.size());
    }

    int m_fd = -1;
    // Atomic because the destructor sets it while the serving thread reads it.
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    std::mutex m_lock;
    std::map<std::string, Json> m_answers;
    std::vector<std::string> m_requests;
};

struct BrowserRun {
    // The exit status, or -1 when none came within the time finish() allows.
    int status;
    std::string output; // standard output and error, as they came
};

// Puts the client's data folder under the test's home, where the fixture has its socket: for home
// H, that is H/data/app.brevon/velmora/control/control.sock.
std::vector<std::string> environment(fs::path const& home, std::vector<std::string> extra = {})
{
    std::vector<std::string> env { "XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.string() };
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

BrowserRun finish(Child& child)
{
    // No output expected here holds this marker, so the wait does not end on a match partway
    // through the output. The exit status is asked for afterwards.
    child.wait_for_output("\x01never", std::chrono::seconds(20));
    auto status = child.wait_exit(std::chrono::seconds(10));
    return { status.value_or(-1), child.output };
}

BrowserRun brevon_browser(fs::path const& home, std::vector<std::string> args, std::vector<std::string> env = {})
{
    // The fixed words go in front, so { "tabs" } runs as "brevon --cli browser tabs".
    args.insert(args.begin(), { BREVON_BIN, "--cli", "browser" });
    auto child = Child::spawn(args, environment(home, std::move(env)));
    return finish(child);
}

// Members are built in the order declared and destroyed in reverse: the socket path needs the
// home, and the server's thread has ended before the home goes. GoogleTest builds a new fixture
// for each test, so no answers or requests carry over.
class BrowserCli : public ::testing::Test {
protected:
    TempDir home { "brevon-browser-cli" };
    fs::path data_dir = home.path() / "data" / "app.brevon";
    ScriptedControlServer server { data_dir / "velmora" / "control" / "control.sock" };
};

TEST_F(BrowserCli, TabCommandsSendTheirRequestsAndGuardWhatLosesState)
{
    // The id differs from the "docs" asked for, which shows that the client prints the answer's id
    // and not its own argument.
    server.answer("browser.open", { { "result", { { "tab_id", "t7" }, { "surface", { { "id", nullptr } } } } } });
    auto open = brevon_browser(home.path(), { "open", "localhost:8080/app", "--tab", "docs" });
    EXPECT_EQ(open.status, 0);
    EXPECT_EQ(open.output, "t7\n");

    // The path is in the answer but has no column in the table.
    server.answer("browser.tabs",
        { { "result", Json::parse(R"([{"tab_id":"t7","path":"/","session_id":3,"title":"Docs","current_url":"http://localhost:8080/app"}])") } });
    auto tabs = brevon_browser(home.path(), { "tabs" });
    EXPECT_EQ(tabs.status, 0);
    EXPECT_EQ(tabs.output, "TAB ID                                SESSION   TITLE                         URL\n"
                           "t7                                    3         Docs                          http://localhost:8080/app\n");

    // The refusal is the client's own: exit status 6, and no request sent.
    auto refused = brevon_browser(home.path(), { "close", "--tab", "t7" });
    EXPECT_EQ(refused.status, 6);
    EXPECT_EQ(refused.output, "Error: destructive command needs --allow-destructive (or NYDEV_DESKTOP_ALLOW_DESTRUCTIVE=1)\n");
    auto closed = brevon_browser(home.path(), { "close", "--tab", "t7" }, { "NYDEV_DESKTOP_ALLOW_DESTRUCTIVE=1" });
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(closed.output, "");

    // The error's code picks the exit status: not_found gives 3, timeout gives 5 and covered gives
    // 10 in these tests.
    server.answer("browser.back", { { "error", { { "code", "not_found" }, { "message", "browser tab not found: t9" } } } });
    auto back = brevon_browser(home.path(), { "back", "--tab", "t9" });
    EXPECT_EQ(back.status, 3);
    EXPECT_EQ(back.output, "Error: browser.back failed (not_found): browser tab not found: t9\n");

    // Five runs, four requests: the refused close is missing. Comparing the whole list checks the
    // order as well, and that nothing else was sent.
    EXPECT_EQ(server.take_requests(), (std::vector<std::string> {
                                          R"(browser.open {"url":"http://localhost:8080/app","tab_id":"docs"})",
                                          "browser.tabs null",
                                          R"(browser.close {"tab_id":"t7"})",
                                          R"(browser.back {"tab_id":"t9"})",
                                      }));
}

TEST_F(BrowserCli, EvaluationAndWaitsPassTheirTimeLimitsToTheApplication)
{
    server.answer("browser.eval", { { "result", 2 } });
    auto eval = brevon_browser(home.path(), { "eval", "--js", "1 + 1" });
    EXPECT_EQ(eval.status, 0);
    EXPECT_EQ(eval.output, "2\n");

    server.answer("browser.wait", { { "result", { { "elapsed_ms", 120 }, { "current_url", "about:blank" } } } });
    auto wait = brevon_browser(home.path(), { "wait", "--visible", "#main", "--timeout-ms", "250" });
    EXPECT_EQ(wait.status, 0);
    EXPECT_EQ(wait.output, "ok in 120ms: about:blank\n");

    server.answer("browser.wait_url", { { "error", { { "code", "timeout" }, { "message", "timed out after 10ms" } } } });
    auto late = brevon_browser(home.path(), { "wait-url", "--url", "https://x.test/", "--timeout-ms", "10" });
    EXPECT_EQ(late.status, 5);

    // A wait without a condition fails in the client, so the list below has three requests for
    // four runs.
    auto none = brevon_browser(home.path(), { "wait" });
    EXPECT_EQ(none.status, 10);

    // Values not given on the command line are sent explicitly: the tab is "current" and the
    // evaluation gets 5000 ms, while 250 and 10 pass through as given.
    EXPECT_EQ(server.take_requests(),
        (std::vector<std::string> {
            R"(browser.eval {"tab_id":"current","js":"1 + 1","wait_navigation":false,"complete":false,"timeout_ms":5000})",
            R"(browser.wait {"tab_id":"current","condition":{"kind":"selector_visible","selector":"#main"},"timeout_ms":250})",
            R"(browser.wait_url {"tab_id":"current","url":"https://x.test/","contains":null,"timeout_ms":10})",
        }));
}

TEST_F(BrowserCli, UserAgentCookiesAndNetworkCommands)
{
    // A null effective agent must come out as words, not as "null".
    server.answer("browser.ua.show", { { "result", { { "configured", "TestAgent/1.0" }, { "effective", nullptr } } } });
    auto ua = brevon_browser(home.path(), { "ua", "show" });
    EXPECT_EQ(ua.status, 0);
    EXPECT_EQ(ua.output, "configured: TestAgent/1.0\neffective: unavailable (no open browser tab)\n");

    server.answer("browser.cookies.list", { { "result", Json::parse(R"([{"name":"a","value":"b"}])") } });
    auto list = brevon_browser(home.path(), { "cookies", "list", "--tab", "t1", "--visible" });
    EXPECT_EQ(list.output, "[{\"name\":\"a\",\"value\":\"b\"}]\n");

    // "Lax" is sent in lower case, and the cookie's remaining fields are filled with defaults.
    auto set = brevon_browser(home.path(), { "cookies", "set", "--name", "a", "--value", "b", "--same-site", "Lax" });
    EXPECT_EQ(set.status, 0);
    auto clear = brevon_browser(home.path(), { "cookies", "clear" });
    EXPECT_EQ(clear.status, 6);
    // The permission also works as a flag ahead of the subcommand, and --tab may stand between
    // "cookies" and "clear". No answer is scripted, so --json turns a null result into {}.
    auto cleared = brevon_browser(home.path(), { "--allow-destructive", "cookies", "--tab", "t1", "clear", "--json" });
    EXPECT_EQ(cleared.output, "{}\n");

    // Refused without asking the application: the list below holds no network request.
    auto network = brevon_browser(home.path(), { "network", "enable" });
    EXPECT_EQ(network.status, 10);
    EXPECT_EQ(network.output, "Error: browser network capture needs a web engine that reports its network traffic, which this session lacks (this session is 'linux')\n");

    EXPECT_EQ(server.take_requests(),
        (std::vector<std::string> {
            "browser.ua.show {}",
            R"(browser.cookies.list {"tab_id":"t1","visible":true})",
            R"(browser.cookies.set {"tab_id":"current","cookie":{"name":"a","value":"b","url":"","domain":null,"path":"/","secure":false,"http_only":false,"expires_unix_ms":null,"same_site":"lax"}})",
            R"(browser.cookies.clear {"tab_id":"t1"})",
        }));
}

TEST_F(BrowserCli, PageTextReachesTheTerminalWithoutItsControlSequences)
{
    // The escape and bell characters would set the terminal's title, and the bytes E2 80 AE are
    // U+202E, which reverses the text after it. Only those characters are dropped; the printable
    // "]0;owned" stays as harmless text.
    server.answer("browser.snapshot",
        { { "result", { { "tab_id", "t1" }, { "text", "- heading \"Shop\x1b]0;owned\x07\" [ref=e1]\n- button \"\xE2\x80\xAEyaP\" [ref=e2]" } } } });
    auto snapshot = brevon_browser(home.path(), { "snapshot", "--max-nodes", "50" });
    EXPECT_EQ(snapshot.status, 0);
    EXPECT_EQ(snapshot.output, "- heading \"Shop]0;owned\" [ref=e1]\n- button \"yaP\" [ref=e2]\n");

    // With their escape characters, these sequences would clear the screen and move the cursor
    // home, letting a page draw a false prompt.
    server.answer("browser.console.list",
        { { "result", Json::parse(R"({"entries":[{"seq":1,"level":"error","text":"\u001b[2J\u001b[Hfake prompt $"}],"dropped":0,"next_seq":2})") } });
    auto console = brevon_browser(home.path(), { "console", "--level", "error" });
    EXPECT_EQ(console.output, "[1] error: [2J[Hfake prompt $\n");

    // The carriage return goes but the line break stays, and the output gains a final newline. The
    // sequence before "hidden" would make the text invisible.
    server.answer("browser.text", { { "result", { { "markdown", "# Title\r\n\x1b[8mhidden" } } } });
    auto text = brevon_browser(home.path(), { "text", "--css", "main" });
    EXPECT_EQ(text.output, "# Title\n[8mhidden\n");

    EXPECT_EQ(server.take_requests(), (std::vector<std::string> {
                                          R"(browser.snapshot {"tab_id":"current","max_nodes":50})",
                                          R"(browser.console.list {"tab_id":"current","since":null,"levels":["error"]})",
                                          R"(browser.text {"selector":"main","tab_id":"current","all":false})",
                                      }));
}

TEST_F(BrowserCli, ActionsSendTheirTargetsAndPrintTheOutlineAfterwards)
{
    // Of the whole answer only the diff's text is printed.
    server.answer("browser.click", { { "result", Json::parse(R"({"ok":true,"action":"click","tab_id":"t1","snapshot":{"diff":{"text":"~ e3 checked"}}})") } });
    auto click = brevon_browser(home.path(), { "click", "--css", "input", "--index", "1", "--snapshot", "diff" });
    EXPECT_EQ(click.status, 0);
    EXPECT_EQ(click.output, "~ e3 checked\n");

    server.answer("browser.fill",
        { { "error", { { "code", "covered" }, { "message", "another element would receive the click (div.overlay, ref e9)" } } } });
    // A value that begins with a dash must be taken as the text, not as an option.
    auto fill = brevon_browser(home.path(), { "fill", "--ref", "e4", "--text", "-42" });
    EXPECT_EQ(fill.status, 10);
    EXPECT_EQ(fill.output, "Error: browser.fill failed (covered): another element would receive the click (div.overlay, ref e9)\n");

    // A drag without a destination stops in the client, so no browser.drag is in the list below.
    auto drag = brevon_browser(home.path(), { "drag", "--ref", "e1" });
    EXPECT_EQ(drag.output, "Error: pass exactly one of --to-ref or --to-css\n");

    auto press = brevon_browser(home.path(), { "press", "--key", "Enter", "--wait-navigation" });
    EXPECT_EQ(press.status, 0);

    EXPECT_EQ(server.take_requests(),
        (std::vector<std::string> {
            R"(browser.click {"selector":"input","index":1,"tab_id":"current","timeout_ms":5000,"snapshot":"diff","button":"left","click_count":1,"wait_navigation":false,"complete":false})",
            R"(browser.fill {"ref":"e4","tab_id":"current","timeout_ms":5000,"text":"-42"})",
            R"(browser.press {"tab_id":"current","timeout_ms":5000,"key":"Enter","wait_navigation":true,"complete":false})",
        }));
}

TEST_F(BrowserCli, ScreenshotWritesItsFileOrItsBytesAlone)
{
    // A 2x1 PNG header is enough: the client does not read the image.
    std::string const png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x01", 24);
    // The image data is 32 base64 characters, which decode to the 24 bytes of the header above;
    // size_bytes agrees with them.
    Json envelope = { { "tab_id", "tab-3" }, { "scope", "viewport" },
        { "marks", Json::parse(R"([{"ref":"e1","role":"link","name":"Home","box":{"x":1,"y":2,"width":30,"height":10}}])") },
        { "target", "browser" }, { "kind", "screenshot" }, { "format", "png" }, { "size_bytes", 24 },
        { "image", { { "mime", "image/png" }, { "encoding", "base64" }, { "data", "iVBORw0KGgoAAAANSUhEUgAAAAIAAAAB" } } } };
    server.answer("browser.screenshot", { { "result", envelope } });

    auto work = home.path() / "work";
    fs::create_directories(work);
    // The picture lands under the working folder, so a shell changes to it first. "sh" fills $0
    // and the folder $1; after the shift, "$@" is the client's command, and exec makes its exit
    // status the child's.
    auto child = Child::spawn({ "/bin/sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh", work.string(), BREVON_BIN, "--cli", "browser",
                                  "screenshot", "--annotate" },
        environment(home.path()));
    auto shot = finish(child);
    ASSERT_EQ(shot.status, 0) << shot.output;
    auto const folder = work / ".velmora" / "screenshots";
    ASSERT_TRUE(fs::is_directory(folder));
    // The working folder was made for this run, so the first entry is the picture just written.
    auto const file = fs::directory_iterator(folder)->path();
    EXPECT_TRUE(file.filename().string().starts_with("tab-3-")) << file;
    // The mark's line gives its box as x,y and then width by height.
    EXPECT_EQ(shot.output, file.string() + "  (24 bytes)\ne1 link \"Home\" @ 1,2 30x10\n");
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), png);

    // To standard output: the bytes alone there, the marks on standard error.
    auto const out = home.path() / "out.png";
    auto const err = home.path() / "err.txt";
    // Here $0 carries the output file, so "$@" starts at the program, and the error file comes
    // through the environment. Two files are needed because a child's captured output mixes both
    // streams.
    auto piped = Child::spawn({ "/bin/sh", "-c", "exec \"$@\" >\"$0\" 2>\"$OUT_ERR\"", out.string(), BREVON_BIN, "--cli", "browser", "screenshot",
                                  "--annotate", "-o", "-" },
        environment(home.path(), { "OUT_ERR=" + err.string() }));
    EXPECT_EQ(finish(piped).status, 0);
    std::ifstream bytes(out, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(bytes), {}), png);
    std::ifstream notes(err);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "e1 link \"Home\" @ 1,2 30x10\n");

    // Both runs send the same request, since the choice of file or standard output stays with the
    // client. The parentheses select the constructor that repeats one string twice.
    EXPECT_EQ(server.take_requests(), (std::vector<std::string>(2, R"(browser.screenshot {"tab_id":"current","full_page":false,"annotate":true})")));
}

}
