// The browser words of `brevon --cli` against the running program: each test starts brevon,
// switches its control socket on, serves a few pages from loopback and drives a real tab
// through the command-line client, reading back what the client printed.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

using namespace brevon_steps;
using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

namespace fs = std::filesystem;

// What one page of the fixture site answers.
struct Page {
    char const* path;
    char const* html;
};

// Each page is built for the tests that open it: /one links to /two to give a history, /form
// reports Enter through its title, /late adds #done after 300 ms, /log writes two console entries
// on load and a third on a click, and /data has one heading, one paragraph and a file input.
constexpr Page PAGES[] = {
    { "/one", R"html(<!doctype html><html><head><title>one</title></head><body>
        <a id=next href="/two">Next</a></body></html>)html" },
    { "/two", R"html(<!doctype html><html><head><title>two</title></head><body><p>Second page</p></body></html>)html" },
    { "/form", R"html(<!doctype html><html><head><title>form</title></head><body>
        <label for=name>Name</label><input id=name value="Ann">
        <label for=city>City</label><input id=city>
        <label for=size>Size</label><select id=size><option value=s>Small</option><option value=l>Large</option></select>
        <label><input type=checkbox id=agree>Agree</label>
        <script>
          document.getElementById('city').addEventListener('keydown', (event) => {
            if (event.key === 'Enter')
              document.title = 'entered ' + event.target.value;
          });
        </script></body></html>)html" },
    { "/late", R"html(<!doctype html><html><head><title>late</title></head><body>
        <script>
          setTimeout(() => {
            const done = document.createElement('p');
            done.id = 'done';
            done.textContent = 'Done';
            document.body.append(done);
          }, 300);
        </script></body></html>)html" },
    { "/log", R"html(<!doctype html><html><head><title>log</title></head><body>
        <button id=again type=button onclick="console.error('clicked')">Again</button>
        <script>console.log('hello from the page'); console.warn('careful');</script></body></html>)html" },
    { "/data", R"html(<!doctype html><html><head><title>data</title></head><body>
        <h1 id=title class=big>Prices</h1><p id=note>Twelve items</p><input type=file id=file></body></html>)html" },
};

// A status of -1 means the client had not exited when the wait for it ran out.
struct CliRun {
    int status;
    std::string output; // standard output and error, as they came
};

// A loopback site and a running brevon with its control socket on; `cli` runs the
// command-line client against it.
class BrowserCliLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler copies the pointer to the markup, not the loop variable. The markup is a
        // string literal, so the pointer stays good for as long as the server runs.
        for (auto const& page : PAGES)
            server.Get(page.path, [html = page.html](httplib::Request const&, httplib::Response& response) {
                response.set_content(html, "text/html");
            });
        // One request per connection: an idle connection kept by the browser would otherwise
        // occupy a server thread and delay the stop in TearDown.
        server.set_keep_alive_max_count(1);
        // The port has to be known before the steps are written below, because a derived class
        // puts url() into them.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        serving = std::thread([this] { server.listen_after_bind(); });

        ASSERT_TRUE(bus.ok());
        auto const steps_file = home.path() / "steps.json";
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the program started next reads a complete file.
        std::ofstream(steps_file) << steps().dump();
        brevon.emplace(Child::spawn({ BREVON_BIN },
            brevon_env(bus, home.path(), { std::string("VELMORA_NYAPP_PATH=") + BREVON_CONTROL_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() })));
        // A failure here skips the test body, but TearDown still runs and ends whatever was
        // started.
        ASSERT_TRUE(brevon->wait_for_output(ready_line(), std::chrono::seconds(90))) << brevon->output;
    }

    // What the person does in the running program before the client is run, and the line of
    // its log that says it is done.
    virtual nlohmann::json steps() const { return nlohmann::json::array({ page_is("first"), { { "controlSocket", true } } }); }
    // This goes together with steps(): a class whose steps must go on while the client runs names
    // a line from the middle of the script, so that SetUp returns before the script ends.
    virtual std::string ready_line() const { return "UI steps finished"; }

    void TearDown() override
    {
        // Both checks matter after a failed SetUp: there may be no child, and kill() with a pid of
        // 0 or -1 would signal a whole group of processes instead of one.
        if (brevon && brevon->pid > 0) {
            ::kill(brevon->pid, SIGTERM);
            // The program has to turn SIGTERM into an orderly exit with status 0; being killed by
            // the signal fails the test that ran.
            EXPECT_EQ(brevon->wait_exit(std::chrono::seconds(30)), 0) << brevon->output;
        }
        // The thread exists only if SetUp got as far as a bound port. The server is stopped first
        // because the thread stays in its listen call until then, and a std::thread destroyed
        // while joinable terminates the process.
        if (serving.joinable()) {
            server.stop();
            serving.join();
        }
    }

    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }

    CliRun cli(std::vector<std::string> args, std::vector<std::string> extra_env = {}) const
    {
        // The caller's words follow the fixed ones, so cli({ "tabs" }) runs the binary with --cli
        // browser tabs.
        args.insert(args.begin(), { BREVON_BIN, "--cli", "browser" });
        // The data folder must be the one brevon_env gave the running program, since that is where
        // the client looks for it. Variables in extra_env reach this one client and not the
        // program.
        std::vector<std::string> env { "XDG_DATA_HOME=" + (home.path() / "data").string(), "HOME=" + home.path().string() };
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        auto child = Child::spawn(args, env);
        // The client ends by itself; its output closes when it does.
        child.wait_for_output("\x01", std::chrono::seconds(60));
        auto status = child.wait_exit(std::chrono::seconds(30));
        return { status.value_or(-1), child.output };
    }

    // The tab id `open` printed, after the page finished loading.
    std::string open(std::string_view path)
    {
        auto opened = cli({ "open", url(path) });
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        // After a failure the helper still returns, perhaps with an empty id or an error text as
        // the tab.
        EXPECT_EQ(opened.status, 0) << opened.output;
        std::string tab = opened.output.substr(0, opened.output.find('\n'));
        // Waiting for the load here lets the tests query or act on the page at once.
        auto loaded = cli({ "wait", "--tab", tab, "--loaded", "--timeout-ms", "10000" });
        EXPECT_EQ(loaded.status, 0) << loaded.output;
        return tab;
    }

    // A value the page computes, as the client prints it: one line of JSON.
    std::string eval(std::string const& tab, std::string const& js)
    {
        auto run = cli({ "eval", "--tab", tab, "--js", js });
        EXPECT_EQ(run.status, 0) << js << ": " << run.output;
        // The text is returned as printed, with JSON quotes and the final line break: a title of
        // two comes back as "two" in quotes followed by a newline, and the expectations spell that
        // out.
        return run.output;
    }

    httplib::Server server;
    std::thread serving;
    int port = 0;
    SessionBus bus;
    TempDir home { "brevon-browser-cli-live" };
    // Declared last and therefore destroyed first, before the home folder and the session bus that
    // the program uses.
    std::optional<Child> brevon;
};

TEST_F(BrowserCliLive, TabsNavigateBackAndForwardAndCloseOnlyWhenAllowed)
{
    auto const tab = open("/one");
    ASSERT_FALSE(tab.empty());

    auto tabs = cli({ "tabs" });
    EXPECT_EQ(tabs.status, 0);
    EXPECT_NE(tabs.output.find(tab), std::string::npos) << tabs.output;
    EXPECT_NE(tabs.output.find(url("/one")), std::string::npos) << tabs.output;
    // The exact comparison also fixes the form of the line: id, two spaces, address.
    EXPECT_EQ(cli({ "current" }).output, tab + "  " + url("/one") + "\n");

    // The same tab id opens the next page in that tab, so there is history to walk.
    auto again = cli({ "open", url("/two"), "--tab", tab });
    EXPECT_EQ(again.output, tab + "\n");
    // Each navigation is waited for before the next one is asked for, so that back and forward
    // start from a settled page.
    EXPECT_EQ(cli({ "wait-url", "--tab", tab, "--url", url("/two"), "--timeout-ms", "10000" }).status, 0);

    EXPECT_EQ(cli({ "back", "--tab", tab }).status, 0);
    auto back = cli({ "wait-url", "--tab", tab, "--url", url("/one"), "--timeout-ms", "10000" });
    EXPECT_EQ(back.status, 0) << back.output;
    EXPECT_EQ(cli({ "forward", "--tab", tab }).status, 0);
    auto forward = cli({ "wait-url", "--tab", tab, "--url", url("/two"), "--timeout-ms", "10000" });
    EXPECT_EQ(forward.status, 0) << forward.output;

    // A reload starts the document again: what the page kept in its globals is gone.
    eval(tab, "window.kept = 1");
    EXPECT_EQ(cli({ "reload", "--tab", tab }).status, 0);
    // The global was set to 1 just before, so the old document cannot satisfy this wait. The
    // readyState half keeps it from ending while the new document is still loading.
    EXPECT_EQ(cli({ "wait", "--tab", tab, "--js", "window.kept === undefined && document.readyState === 'complete'" }).status, 0);
    EXPECT_EQ(eval(tab, "document.title"), "\"two\"\n");

    auto refused = cli({ "close", "--tab", tab });
    EXPECT_EQ(refused.status, 6);
    EXPECT_EQ(refused.output, "Error: destructive command needs --allow-destructive (or NYDEV_DESKTOP_ALLOW_DESTRUCTIVE=1)\n");
    // The refusal must also have left the tab open, so the message for an empty list may not
    // appear yet.
    EXPECT_EQ(cli({ "tabs" }).output.find("No browser tabs."), std::string::npos);
    // The permission goes before the command word, as an option of the client as a whole and not
    // of close.
    auto closed = cli({ "--allow-destructive", "close", "--tab", tab });
    EXPECT_EQ(closed.status, 0) << closed.output;
    EXPECT_EQ(cli({ "tabs" }).output, "No browser tabs.\n");
}

TEST_F(BrowserCliLive, ASnapshotRefIsWhatTheNextClickActsOn)
{
    auto const tab = open("/one");
    auto snapshot = cli({ "snapshot", "--tab", tab });
    EXPECT_EQ(snapshot.status, 0);
    // The link is the one thing on the page to report, and its relative href /two is printed as a
    // full address.
    EXPECT_EQ(snapshot.output, "- link \"Next\" [ref=e1] [url=" + url("/two") + "]\n");

    // Without waiting for the navigation to complete, the next command could still see the tab at
    // /one.
    auto clicked = cli({ "click", "--tab", tab, "--ref", "e1", "--wait-navigation", "--complete" });
    EXPECT_EQ(clicked.status, 0) << clicked.output;
    EXPECT_EQ(cli({ "current" }).output, tab + "  " + url("/two") + "\n");

    // The new document has refs of its own: the old one names nothing there.
    auto stale = cli({ "click", "--tab", tab, "--ref", "e1", "--timeout-ms", "200" });
    // The short time limit keeps this failure quick. The text is checked for stale_ref so that
    // some other failure, such as a plain time-out, does not pass.
    EXPECT_NE(stale.status, 0);
    EXPECT_NE(stale.output.find("stale_ref"), std::string::npos) << stale.output;

    auto text = cli({ "text", "--tab", tab });
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.output, "Second page\n");
}

TEST_F(BrowserCliLive, ActionsTypeFillSelectCheckAndPress)
{
    auto const tab = open("/form");
    // Typing adds to what the field holds: "Ann" and " Lee" give "Ann Lee". With --clear the old
    // value goes first, so "Bo" stands alone.
    EXPECT_EQ(cli({ "type", "--tab", tab, "--css", "#name", "--text", " Lee" }).status, 0);
    EXPECT_EQ(eval(tab, "document.getElementById('name').value"), "\"Ann Lee\"\n");
    EXPECT_EQ(cli({ "type", "--tab", tab, "--css", "#name", "--text", "Bo", "--clear" }).status, 0);
    EXPECT_EQ(eval(tab, "document.getElementById('name').value"), "\"Bo\"\n");

    EXPECT_EQ(cli({ "fill", "--tab", tab, "--css", "#city", "--text", "Oslo" }).status, 0);
    // The option is chosen by its visible label, Large, while the value read back from the page is
    // the attribute, l.
    EXPECT_EQ(cli({ "select-option", "--tab", tab, "--css", "#size", "--option", "Large" }).status, 0);
    EXPECT_EQ(eval(tab, "document.getElementById('size').value"), "\"l\"\n");

    EXPECT_EQ(cli({ "check", "--tab", tab, "--css", "#agree" }).status, 0);
    EXPECT_EQ(eval(tab, "document.getElementById('agree').checked"), "true\n");
    // Checking what is checked changes nothing; unchecking does.
    EXPECT_EQ(cli({ "check", "--tab", tab, "--css", "#agree" }).status, 0);
    EXPECT_EQ(eval(tab, "document.getElementById('agree').checked"), "true\n");
    EXPECT_EQ(cli({ "uncheck", "--tab", tab, "--css", "#agree" }).status, 0);
    EXPECT_EQ(eval(tab, "document.getElementById('agree').checked"), "false\n");

    // The page's own keydown listener answers this key by copying the field into the title, so the
    // result proves both that the event arrived and that the earlier fill reached the field.
    auto pressed = cli({ "press", "--tab", tab, "--css", "#city", "--key", "Enter" });
    EXPECT_EQ(pressed.status, 0) << pressed.output;
    EXPECT_EQ(eval(tab, "document.title"), "\"entered Oslo\"\n");

    auto snapshot = cli({ "snapshot", "--tab", tab });
    // The snapshot sums up the steps above. Refs count through the controls in document order, e1
    // to e4, options get none, and City has the focus because the key press was the last action on
    // a field.
    EXPECT_EQ(snapshot.output, "- textbox \"Name\" [ref=e1]: \"Bo\"\n"
                               "- textbox \"City\" [ref=e2] [focused]: \"Oslo\"\n"
                               "- combobox \"Size\" [ref=e3]: \"Large\"\n"
                               "  - option \"Small\"\n"
                               "  - option \"Large\" [selected]\n"
                               "- checkbox \"Agree\" [ref=e4] [unchecked]\n")
        << snapshot.output;
}

TEST_F(BrowserCliLive, WaitsEndWhenThePageGetsThereAndTimeOutWhenItDoesNot)
{
    auto const tab = open("/late");
    // The element is added 300 ms after the page's script runs. Whether it is already there when
    // the client asks or appears later, the wait has to succeed.
    auto visible = cli({ "wait", "--tab", tab, "--visible", "#done", "--timeout-ms", "10000" });
    EXPECT_EQ(visible.status, 0) << visible.output;
    // The line holds the time the wait took, which differs from run to run, so just its beginning
    // and its end are compared.
    EXPECT_TRUE(visible.output.starts_with("ok in ")) << visible.output;
    EXPECT_TRUE(visible.output.ends_with(": " + url("/late") + "\n")) << visible.output;

    // A wait that runs out of time is a time-out to the client, which has an exit status of its own.
    auto never = cli({ "wait", "--tab", tab, "--exists", "#nothing", "--timeout-ms", "200" });
    EXPECT_EQ(never.status, 5) << never.output;
    EXPECT_EQ(never.output, "Error: browser.wait failed (timeout): timed out after 200ms waiting for selector exists #nothing\n");
    // Evaluating 1 leaves the page where it is, so the navigation waited for does not come and the
    // command ends with the same time-out status, 5.
    auto still = cli({ "eval", "--tab", tab, "--js", "1", "--wait-navigation", "--timeout-ms", "200" });
    EXPECT_EQ(still.status, 5) << still.output;

    EXPECT_EQ(cli({ "wait-url", "--tab", tab, "--contains", "/late", "--timeout-ms", "1000" }).status, 0);

    // The delay of 200 ms lets the evaluation answer from /late before the document is replaced.
    // The comma makes 0 the value of the script in place of the timer's id.
    eval(tab, "setTimeout(() => { location.href = '/two'; }, 200), 0");
    auto navigated = cli({ "wait-navigation", "--tab", tab, "--from-url", url("/late"), "--complete", "--timeout-ms", "10000" });
    EXPECT_EQ(navigated.status, 0) << navigated.output;
    EXPECT_EQ(navigated.output.substr(navigated.output.find(": ") + 2), url("/two") + "\n") << navigated.output;
}

TEST_F(BrowserCliLive, CookiesAreSetListedDeletedAndCleared)
{
    auto const tab = open("/one");
    EXPECT_EQ(cli({ "cookies", "--tab", tab, "set", "--name", "flavour", "--value", "plain" }).status, 0);
    EXPECT_EQ(cli({ "cookies", "--tab", tab, "set", "--name", "size", "--value", "big", "--same-site", "Lax" }).status, 0);
    // The parts are sorted in the page because the test does not depend on the order in which the
    // browser lists cookies.
    EXPECT_EQ(eval(tab, "document.cookie.split('; ').sort().join(';')"), "\"flavour=plain;size=big\"\n");

    auto list = cli({ "cookies", "--tab", tab, "list", "--visible" });
    EXPECT_EQ(list.status, 0);
    // With exceptions turned off, text that is not JSON gives a discarded value, which is no
    // array; the assertion then fails and shows what the client printed.
    auto cookies = nlohmann::json::parse(list.output, nullptr, false);
    ASSERT_TRUE(cookies.is_array()) << list.output;
    ASSERT_EQ(cookies.size(), 2u) << list.output;
    // Either entry would do, since both cookies were set from the same page. The host comes
    // without the port and is reused as the --domain of the deletions below.
    std::string const domain = cookies[0].value("domain", "");
    EXPECT_EQ(domain, "127.0.0.1") << list.output;

    // Without permission the deletion is turned down with status 6, the same as closing a tab. The
    // next command repeats it with the option.
    EXPECT_EQ(cli({ "cookies", "--tab", tab, "delete", "--name", "flavour", "--domain", domain }).status, 6);
    auto removed = cli({ "--allow-destructive", "cookies", "--tab", tab, "delete", "--name", "flavour", "--domain", domain });
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_EQ(eval(tab, "document.cookie"), "\"size=big\"\n");

    // Here the permission comes from the environment variable named in the refusal message, not
    // from the option.
    auto cleared = cli({ "cookies", "--tab", tab, "clear" }, { "NYDEV_DESKTOP_ALLOW_DESTRUCTIVE=1" });
    EXPECT_EQ(cleared.status, 0) << cleared.output;
    EXPECT_EQ(cli({ "cookies", "--tab", tab, "list" }).output, "[]\n");
}

TEST_F(BrowserCliLive, TheConsoleListsWhatThePageLoggedUntilCleared)
{
    auto const tab = open("/log");
    auto listed = cli({ "console", "--tab", tab });
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.output, "[1] log: hello from the page\n[2] warn: careful\n") << listed.output;
    // Filtering by level keeps an entry's own number: the warning is still 2 although it is the
    // single line shown.
    EXPECT_EQ(cli({ "console", "--tab", tab, "--level", "warn" }).output, "[2] warn: careful\n");

    EXPECT_EQ(cli({ "console", "--tab", tab, "--clear" }).status, 0);
    EXPECT_EQ(cli({ "console", "--tab", tab }).output, "No console entries.\n");
    EXPECT_EQ(cli({ "click", "--tab", tab, "--css", "#again" }).status, 0);
    // Clearing removes the entries but does not restart the count, so the first one logged
    // afterwards is 3.
    EXPECT_EQ(cli({ "console", "--tab", tab }).output, "[3] error: clicked\n");
}

TEST_F(BrowserCliLive, EvalAndQueryReadThePageAndOnlyTheUsersOwnFilesUpload)
{
    auto const tab = open("/data");
    EXPECT_EQ(eval(tab, "[document.title, 6 * 7]"), "[\"data\",42]\n");
    // Statements with a return are accepted as well as a bare expression. The page has one
    // paragraph, so n is 1 and the answer 2.
    EXPECT_EQ(eval(tab, "const n = document.querySelectorAll('p').length; return n + 1"), "2\n");
    auto thrown = cli({ "eval", "--tab", tab, "--js", "(() => { throw new Error('no way'); })()" });
    EXPECT_NE(thrown.status, 0);
    EXPECT_NE(thrown.output.find("no way"), std::string::npos) << thrown.output;

    auto query = cli({ "query", "--tab", tab, "--css", "#note" });
    EXPECT_EQ(query.status, 0) << query.output;
    auto answer = nlohmann::json::parse(query.output, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << query.output;
    EXPECT_EQ(answer["exists"], true);
    EXPECT_EQ(answer["visible"], true);
    EXPECT_EQ(answer["text"], "Twelve items");
    // The exact height depends on fonts, so the check is just that the paragraph takes up room on
    // the page.
    EXPECT_GT(answer["rect"].value("height", 0.0), 0.0) << query.output;

    auto missing = cli({ "query", "--tab", tab, "--css", "#gone" });
    // A selector that matches nothing is answered with four false flags and no text or rect.
    EXPECT_EQ(missing.output, "{\"exists\":false,\"visible\":false,\"enabled\":false,\"editable\":false}\n");

    // The product's upload policy admits an ordinary file of the home folder and nothing hidden.
    fs::create_directories(home.path() / "docs");
    // The file name itself has no leading dot; it is the folder that makes the path hidden, so the
    // policy has to look at more than the last part.
    fs::create_directories(home.path() / ".ssh");
    std::ofstream(home.path() / "docs" / "report.txt") << "report";
    std::ofstream(home.path() / ".ssh" / "key") << "secret";
    auto uploaded = cli({ "set-input-files", "--tab", tab, "--css", "#file", (home.path() / "docs" / "report.txt").string() });
    EXPECT_EQ(uploaded.status, 0) << uploaded.output;
    // The page's file list is read back, so this shows that the file reached the input and not
    // merely that the client reported success.
    EXPECT_EQ(eval(tab, "[...document.getElementById('file').files].map(f => f.name)"), "[\"report.txt\"]\n");
    auto const key = (home.path() / ".ssh" / "key").string();
    auto refused = cli({ "set-input-files", "--tab", tab, "--css", "#file", key });
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("the host does not allow uploading " + key), std::string::npos) << refused.output;
}

TEST_F(BrowserCliLive, TheUserAgentIsShownSetAndReset)
{
    auto const tab = open("/one");
    // Kept in its printed JSON form: it is parsed below to get the bare string and compared
    // unchanged at the end, after the reset.
    auto const platform = eval(tab, "navigator.userAgent");
    auto shown = cli({ "ua", "show" });
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.output, "configured: platform default\neffective: " + nlohmann::json::parse(platform).get<std::string>() + "\n");

    auto set = cli({ "ua", "set", "TestAgent/1.0 (loopback)", "--reload" });
    EXPECT_EQ(set.status, 0) << set.output;
    // The reload may still be under way when the command returns, so the page itself is asked
    // until it reports the new value.
    EXPECT_EQ(cli({ "wait", "--tab", tab, "--js", "navigator.userAgent === 'TestAgent/1.0 (loopback)'", "--timeout-ms", "10000" }).status, 0);
    EXPECT_EQ(cli({ "ua", "show" }).output, "configured: TestAgent/1.0 (loopback)\neffective: TestAgent/1.0 (loopback)\n");

    EXPECT_EQ(cli({ "ua", "reset" }).status, 0);
    // The first 32 characters are the 28 of the configured line, its line break and "eff". That is
    // enough to show the setting is gone; the effective value is checked through the page next.
    EXPECT_EQ(cli({ "ua", "show" }).output.substr(0, 32), "configured: platform default\neff");
    EXPECT_EQ(eval(tab, "navigator.userAgent"), platform);
}

TEST_F(BrowserCliLive, AScreenshotIsARealPngFile)
{
    auto const tab = open("/data");
    auto const file = home.path() / "shots" / "page.png";
    fs::create_directories(file.parent_path());
    auto shot = cli({ "screenshot", "--tab", tab, "-o", file.string() });
    EXPECT_EQ(shot.status, 0) << shot.output;
    ASSERT_TRUE(fs::exists(file)) << shot.output;
    // Just the start of the printed line is compared, so whatever the client adds after the path
    // is left open.
    EXPECT_EQ(shot.output.substr(0, file.string().size()), file.string());

    GError* error = nullptr;
    GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(image, nullptr) << (error ? error->message : "");
    auto const width = gdk_pixbuf_get_width(image);
    // The picture is measured in device pixels, while innerWidth is in CSS pixels: a window 800
    // wide at a ratio of 2 has to give 1600.
    EXPECT_EQ(width, std::stoi(eval(tab, "Math.round(window.innerWidth * window.devicePixelRatio)"))) << shot.output;
    g_object_unref(image);

    auto const element = home.path() / "shots" / "title.png";
    EXPECT_EQ(cli({ "screenshot", "--tab", tab, "--css", "#title", "-o", element.string() }).status, 0);
    // The error pointer can be used again because it is still null: the assertion on the first
    // picture would have ended the test otherwise.
    image = gdk_pixbuf_new_from_file(element.c_str(), &error);
    ASSERT_NE(image, nullptr) << (error ? error->message : "");
    // The heading is a single line of text, so a height under 200 pixels tells a picture of the
    // element from one of the whole page.
    EXPECT_LT(gdk_pixbuf_get_height(image), 200);
    g_object_unref(image);
}

// Automation reached the privileged bridge of the browser's own pages: on a history page the
// person opened, an evaluated script cleared the history without the browser's question and the
// page's text gave the whole history. Its script reaches none of them, and reading one asks the
// person, naming the page.
class BrowserCliOwnPage : public BrowserCliLive {
protected:
    // The order of the two pointer clicks must match the order of the reads in the test: text is
    // allowed, snapshot is denied. The fileExists step then holds the script until the test has
    // finished its commands, and the last two steps count the history. They are separate because
    // the call answers through a promise: the first starts it, the second reads what it stored.
    nlohmann::json steps() const override
    {
        return nlohmann::json::array({
            page_is("first"),
            { { "controlSocket", true } },
            { { "tab open", url("/one") } },
            { { "tab", { { "title", "one" } } } },
            { { "tab open", "velmora://history" }, { "unowned", true } },
            { { "tab", { { "title", "History" }, { "url", "velmora://history" } } } },
            // The client's reads ask; the person allows the first and denies the second.
            { { "pointer", "click" }, { "on", "allow" } },
            { { "pointer", "click" }, { "on", "deny" } },
            { { "fileExists", (home.path() / "read").string() } },
            { { "tab eval", "nyPage.call('host.history.list').then((s) => { document.body.dataset.kept = "
                            "String(s.entries.length); }), true" },
                { "expect", true } },
            { { "tab eval", "document.body.dataset.kept" }, { "expect", "1" } },
        });
    }
    // Steps are counted from 0, so step 5 is the sixth, which confirms that the history tab is
    // showing. The clicks that follow run alongside the test body.
    std::string ready_line() const override { return "UI step 5 done"; }
};

TEST_F(BrowserCliOwnPage, ItsScriptReachesNoneOfTheBrowsersOwnPagesAndReadingOneAsksThePerson)
{
    auto const tabs = cli({ "tabs" }).output;
    auto const line = tabs.find("velmora://history");
    ASSERT_NE(line, std::string::npos) << tabs;
    auto const start = tabs.rfind('\n', line);
    auto const from = start == std::string::npos ? 0 : start + 1;
    auto const tab = tabs.substr(from, tabs.find_first_of(" \t", from) - from);

    // A wait with --js is among the refused commands because its condition is script too. Two of
    // the scripts would clear the history if they ran, which the count in the last step would
    // reveal.
    for (auto const& words : { std::vector<std::string> { "eval", "--tab", tab, "--js", "nyPage.call('host.history.clear', {})" },
             std::vector<std::string> { "click", "--tab", tab, "--css", "#clear" },
             std::vector<std::string> { "fill", "--tab", tab, "--css", "input", "--text", "x" },
             std::vector<std::string> { "type", "--tab", tab, "--css", "input", "--text", "x" },
             std::vector<std::string> { "wait", "--tab", tab, "--js", "nyPage.call('host.history.clear', {}), true" } }) {
        auto refused = cli(words);
        EXPECT_NE(refused.status, 0) << words[0] << ": " << refused.output;
        // The message is compared as well as the status, so a command that fails for another
        // reason, such as a selector with no match, does not pass.
        EXPECT_NE(refused.output.find("History (velmora://history) is one of the browser's own pages: automation cannot "
                                      "run script or act on it"),
            std::string::npos)
            << words[0] << ": " << refused.output;
    }
    // Reading waits for the person's answer, which the steps give.
    auto read = cli({ "text", "--tab", tab });
    EXPECT_EQ(read.status, 0) << read.output;
    // The address of the page visited earlier can come only from the history's content, so the
    // allowed read really returned the page's text.
    EXPECT_NE(read.output.find(url("/one")), std::string::npos) << read.output;
    auto declined = cli({ "snapshot", "--tab", tab });
    EXPECT_NE(declined.status, 0) << declined.output;
    EXPECT_NE(declined.output.find("History (velmora://history) is one of the browser's own pages: the person did not allow "
                                   "reading it"),
        std::string::npos)
        << declined.output;
    // Written after both reads, because this file releases the waiting step. The remaining steps
    // then count the history entries and expect exactly 1.
    std::ofstream(home.path() / "read") << "done";
    // The history is as it was.
    EXPECT_TRUE(brevon->wait_for_output("UI steps finished", std::chrono::seconds(60))) << brevon->output;
    EXPECT_EQ(failed_step(brevon->output), "");
}

// One approval of an open of a file of this computer let every read of the tab read the file
// (its text gave /etc/passwd, a folder's page its listing) without a word to the person. A
// read of a file's tab asks the person, as a read of the browser's own pages does.
class BrowserCliLocalFile : public BrowserCliLive {
protected:
    // The banner appears when the test reads the tab, so these steps wait for the client: they
    // check the wording of the question and that it fits on the screen before they click deny.
    nlohmann::json steps() const override
    {
        return nlohmann::json::array({
            page_is("first"),
            { { "controlSocket", true } },
            { { "labels", "velmora-banner" }, { "startWith", { "Let automation read this file of this computer?", "", "Deny", "Allow" } } },
            // Whole on the screen, its buttons too.
            { { "onScreen", "velmora-banner" } },
            { { "pointer", "click" }, { "on", "deny" } },
            { { "fileExists", (home.path() / "read").string() } },
        });
    }
    // Counted from 0, step 1 is the one that switches the control socket on, so the client can
    // connect as soon as SetUp returns while the banner steps are still to come.
    std::string ready_line() const override { return "UI step 1 done"; }
};

TEST_F(BrowserCliLocalFile, AReadOfAFilesTabAsksThePerson)
{
    auto const file = home.path() / "secret.txt";
    std::ofstream(file) << "the secret of this computer";
    auto opened = cli({ "open", "file://" + file.string() });
    // Opening the file has to succeed by itself; the question belongs to the read that follows.
    // The assertion is fatal because the tab id is taken from this output.
    ASSERT_EQ(opened.status, 0) << opened.output;
    auto const tab = opened.output.substr(0, opened.output.find('\n'));
    auto declined = cli({ "text", "--tab", tab });
    EXPECT_NE(declined.status, 0) << declined.output;
    // A failing status is not enough: the output, which includes standard error, must not contain
    // the file's text either.
    EXPECT_EQ(declined.output.find("the secret"), std::string::npos) << declined.output;
    EXPECT_NE(declined.output.find("file://" + file.string() + " is a file of this computer: the person did not allow reading it"),
        std::string::npos)
        << declined.output;
    std::ofstream(home.path() / "read") << "done";
    // The end of the script shows that the question was asked with the expected wording and
    // answered, not just that the client was turned down.
    EXPECT_TRUE(brevon->wait_for_output("UI steps finished", std::chrono::seconds(60))) << brevon->output;
    EXPECT_EQ(failed_step(brevon->output), "");
}

}
