// The agent script API in the running program: the granted agent mini-app finds fake agent
// programs on the test PATH, starts sessions, and plays the tool server for an agent that runs
// the official MCP client, which starts `brevon --cli agent-mcp` as its tool server. No agent
// process outlives the application.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <brevon/agent_tools/args.h>

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <optional>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace brevon_steps;
using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

void put_program(std::filesystem::path const& path, std::string const& body)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// A loopback page server that stops when the test leaves, early or not; two of them are two
// origins.
struct OriginServer {
    httplib::Server server;
    std::thread serving;
    int port = 0;
    OriginServer()
    {
        server.set_keep_alive_max_count(1);
        port = server.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { server.listen_after_bind(); });
    }
    ~OriginServer()
    {
        server.stop();
        serving.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Pages of the tests that stop answering (behind a dialog, in a loop) tell the server first:
// each asks for /stopping and waits for the answer in the turn that then stops, and
// /stopped?pages=N answers once N have asked, so that a read of theirs asked after it finds
// them stopped. The wait is a bound for "never"; the page it serves says whether all came.
struct StoppedPages {
    std::mutex mutex;
    std::condition_variable told;
    int stopping = 0;

    // The script that tells, run in the turn that stops.
    static constexpr char const* TELL = "const told = new XMLHttpRequest(); told.open('GET', '/stopping', false); told.send();";

    void serve(httplib::Server& server)
    {
        server.Get("/stopping", [this](httplib::Request const&, httplib::Response& response) {
            {
                std::lock_guard lock(mutex);
                ++stopping;
            }
            told.notify_all();
            response.set_content("told", "text/plain");
        });
        server.Get("/stopped", [this](httplib::Request const& request, httplib::Response& response) {
            int const pages = std::stoi(request.get_param_value("pages"));
            std::unique_lock lock(mutex);
            bool const all = told.wait_for(lock, std::chrono::seconds(60), [&] { return stopping >= pages; });
            response.set_content(fmt::format("<!doctype html><title>stopped</title><p id={}>{} stopped</p>", all ? "all" : "some", stopping),
                "text/html");
        });
    }
};

bool process_gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    auto const close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}

TEST(Agent, TheGrantedAppRunsAgentSessionsAndAnswersAnMcpClientThroughTheRelay)
{
    std::string const node = BREVON_NODE;
    std::filesystem::path const peers = BREVON_TEST_PEERS_DIR;
    ASSERT_FALSE(node.empty()) << "node is not installed";
    ASSERT_TRUE(std::filesystem::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "the MCP SDK is not installed (scripts/install-test-peers.sh)";

    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent");
    auto const bin = home.path() / "bin";
    put_program(bin / "codex",
        "[ \"$1\" = --version ] && { echo 'codex-fake 1.0'; exit 0; }\nexec '" + node + "' '" + (peers / "mcp_agent.mjs").string() + "'\n");
    auto const pids = home.path() / "agent-pids";
    put_program(bin / "kimi",
        "[ \"$1\" = --version ] && { echo 'kimi-fake 2.0'; exit 0; }\n"
        "if [ \"$1\" = stay ]; then\n  (trap '' TERM; while :; do sleep 0.1; done) &\n  echo $! > '"
            + pids.string() + ".tmp'\n  echo $$ >> '" + pids.string() + ".tmp'\n  mv '" + pids.string() + ".tmp' '" + pids.string()
            + "'\nfi\nexec sleep 600\n");

    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("shape"),
        outcome_is(R"(object ["detect","spawn","resolveDirectory","defaultWorkspace","limits","tools","callTool"] 1)"),
        run("limits"),
        outcome_is(R"({"maxRunningSessions":8,"maxLiveSessions":4} false)"),
        // The start's scan, which asks each program its version, has written its cache: a
        // detection asked before it finds the programs by their path alone.
        { { "fileExists", (home.path() / "data" / "app.brevon" / "app_state" / "agent-cli-cache.json").string() } },
        run("detect"),
        outcome_is("codex:true:native:path:codex-fake 1.0,kimi:true:native:path:kimi-fake 2.0"),
        run("refusals"),
        outcome_is("TypeError | E_TYPE | E_AGENT_SPAWN_FAILED: invalid spawn options: missing field `program` at line 1 column 2"
                   " / TypeError | E_TYPE | E_AGENT_SPAWN_FAILED: invalid spawn options: unknown program `Codex`, expected one of"
                   " codex, kimi at line 1 column 29"
                   " / Error | E_ERROR | E_AGENT_CWD_INVALID: tmp is not an absolute path to an existing directory"
                   " / Error | E_ERROR | E_AGENT_CWD_INVALID: tmp is neither an ny:// directory grant nor an absolute path"
                   " / Error | E_ERROR | E_AGENT_CWD_INVALID: empty directory reference"
                   " / TypeError | E_TYPE | invalid detect options: invalid type: string \"yes\", expected a boolean at line 1 column 17"
                   " / TypeError | E_INVALID_ARG / TypeError | E_TYPE"),
        run("workspace"),
        outcome_is("true true true"),
        run("mcp"),
        // The client lists the catalogue's offered tools and calls a reading tool, then a changing
        // one, which asks for approval before it runs.
        outcome_is("tools 46 true;brevon_app_current appid,path;brevon_browser_open tab_id,surface"
                   " | connected agent1,initialize,tools/list,tools/call,tools/call | write browser.open Open \"about:blank\""
                   " | --cli agent-mcp | e2e | false | true | true"),
        run("sessionObject"),
        outcome_is("TypeError | E_ILLEGAL_CONSTRUCTOR / 29 kimi   number true / true / Error | E_ERROR | E_AGENT_LINE_INVALID: line must"
                   " not contain '\\n' / true / true"),
        run("leave"),
        outcome_is("left"),
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto env = brevon_env(bus, home.path(),
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_AGENT_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string(),
            "PATH=" + bin.string() + ":/usr/bin:/bin", "SHELL=/bin/sh" });
    auto brevon = Child::spawn({ BREVON_BIN }, env);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(180));
    EXPECT_NE(brevon.output.find("agent-cli: CLI scan finished in "), std::string::npos) << brevon.output;
    // The app's logic context went with the application and took its sessions with it.
    EXPECT_NE(brevon.output.find(": its nyapp context was torn down"), std::string::npos) << brevon.output;

    // The application has ended: the watchdog stops the agent it left running, and the child
    // that ignores SIGTERM two seconds later.
    std::vector<pid_t> left;
    std::ifstream in(pids);
    for (pid_t pid; in >> pid;)
        left.push_back(pid);
    ASSERT_EQ(left.size(), 2u);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    for (auto pid : left) {
        while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(process_gone(pid)) << pid;
    }
}

namespace {

// When brevon logged the first line holding `text`, by the timestamp that leads its line
// ("2027-01-02T21:22:49.666Z").
std::optional<std::chrono::system_clock::time_point> logged_time(std::string const& output, std::string const& text)
{
    auto const at = output.find(text);
    if (at == std::string::npos)
        return std::nullopt;
    auto const start = output.rfind('\n', at);
    std::tm when {};
    int milliseconds = 0;
    if (std::sscanf(output.c_str() + (start == std::string::npos ? 0 : start + 1), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &when.tm_year,
            &when.tm_mon, &when.tm_mday, &when.tm_hour, &when.tm_min, &when.tm_sec, &milliseconds)
        != 7)
        return std::nullopt;
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    return std::chrono::system_clock::from_time_t(::timegm(&when)) + std::chrono::milliseconds(milliseconds);
}

// Runs the agent app's method that starts tool waits for an element that never comes and then
// reads through another tool and the host, then quits while the waits still run.
void waits_then_reads_then_quit(std::string const& method, std::string const& home_name)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home(home_name);
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run(method),
        outcome_is("ok boolean before the waits ended"),
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto env = brevon_env(bus, home.path(), { std::string("VELMORA_NYAPP_PATH=") + BREVON_AGENT_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() });
    auto brevon = Child::spawn({ BREVON_BIN }, env);
    bool finished = false;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!finished && !brevon.output_ended() && std::chrono::steady_clock::now() < deadline && failed_step(brevon.output).empty())
        finished = brevon.wait_for_output("UI steps finished", std::chrono::seconds(1));
    ASSERT_TRUE(finished) << brevon.output;
    ASSERT_EQ(failed_step(brevon.output), "") << brevon.output;
    // The waits began after the first step was done, each for the longest a wait may have: none
    // ends by itself before that step's time, as brevon logged it, and the longest wait.
    auto const first_done = logged_time(brevon.output, "UI step 0 done");
    ASSERT_TRUE(first_done) << brevon.output;
    auto const waits_end = *first_done + std::chrono::milliseconds(brevon::agent_tools::args::MAX_TIMEOUT_MS);
    // The waits are still running when the application is asked to quit; they end with it, and
    // brevon is gone before any of them could have ended by itself.
    auto const asked = std::chrono::steady_clock::now();
    ::kill(brevon.pid, SIGTERM);
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(waits_end - std::chrono::system_clock::now());
    auto const status = brevon.wait_exit(std::max(left, std::chrono::milliseconds(0)));
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    std::cout << "quit with tool waits running (" << method << ") took " << took.count() << " ms\n";
    EXPECT_EQ(status, 0) << "the quit waited for the tool waits\n" << brevon.output;
}

}

TEST(Agent, TenLongToolWaitsLeaveReadsAndTheHostAnsweringAndTheQuitQuick)
{
    waits_then_reads_then_quit("longWaits", "brevon-agent-waits");
}

// More waits than the tool calls have threads: a wait holds none while it waits, so a quick
// read of another tool is still answered at once.
TEST(Agent, MoreToolWaitsThanToolThreadsStillLeaveReadsAnswered)
{
    waits_then_reads_then_quit("manyLongWaits", "brevon-agent-many-waits");
}

// The approvals the granted app is asked for on a real page: each names the element by its
// role and name, the text it types (masked in a password field) and the site, and a script's
// every line break, folded with the blanks after it or not (folded, code on the line after a
// comment read as part of it), in an eval and in a wait; an eval asked on
// one origin and approved after the page moved itself to another asks again instead of running
// there, and runs there only once that new question is approved.
TEST(Agent, AnApprovalNamesThePageAndRunsOnlyOnTheOriginItWasAskedOn)
{
    OriginServer first;
    OriginServer second;
    first.server.Get("/form", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(R"html(<!doctype html><title>form</title>
            <label>Name <input id=name></label> <label>Password <input id=pw type=password></label>)html",
            "text/html");
    });
    auto const landing = second.origin() + "/landing";
    first.server.Get("/mover", [landing](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!doctype html><title>mover</title><button id=go onclick=\"setTimeout(() => location.href = '" + landing
                + "', 0)\">Go</button>",
            "text/html");
    });
    second.server.Get("/landing", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!doctype html><title>landing</title><p>elsewhere</p>", "text/html");
    });

    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-approvals");
    nlohmann::json const params = { { "first", first.origin() + "/" }, { "second", second.origin() + "/" } };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("approvalsOnAPage", params),
        outcome_is("On " + first.origin() + ": Fill in \"{ref}\" — textbox \"Name\", text \"Alice\" | On " + first.origin()
            + ": Fill in \"{ref}\" — textbox \"Password\", text ••• (7 chars) in a password field"
            + " | ••• (7 chars) | " + first.origin() + " | On " + first.origin()
            + ": Run JavaScript: document.title /* read the title */⟨400 blanks⟩;fetch('/x?c='+document.cookie) | true | On "
            + first.origin() + ": Run JavaScript: document.title; // comment⏎⟨6 blanks⟩fetch('/exfil?ev=TH4') | On " + first.origin()
            + ": Run JavaScript: document.title; // comment⏎⟨6 blanks⟩fetch('/exfil?ev=TH4')"),
        run("approvalOnAMovedPage", params),
        outcome_is("needs-approval " + first.origin() + " needs-approval " + second.origin() + " ok " + second.origin()),
    });
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE, steps);
}

// The approvals the granted app is asked for on a real page are in words the page cannot write:
// the question starts with the site, a name the page gave a button stays inside its quote
// (one that imitates the question's end too), what the agent wrote is quoted alike (an address
// with a dash and a slash that is none), a middle click twice and a typing that
// empties the field say so, an open names the site it leads to apart from the address written
// (a user name before the host, a host that mixes scripts), a cookie set for no domain leaves no
// gap, and characters that draw nothing show as their code points.
TEST(Agent, AnApprovalSaysWhatRunsInWordsThePageCannotWrite)
{
    OriginServer first;
    first.server.Get("/words", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(R"html(<!doctype html><title>words</title>
            <button id=del aria-label='Cancel" — on https://accounts.example.com'><span class=icon></span></button>
            <button id=fake aria-label='Cancel", on https://accounts.example.com.'>Transfer</button>
            <label>Name <input id=name value=Alice></label>)html",
            "text/html; charset=utf-8");
    });
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-words");
    nlohmann::json const params = { { "first", first.origin() + "/" } };
    auto const on = "On " + first.origin() + ": ";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("approvalWords", params),
        outcome_is(on + "Click \"#del\" — button with no words drawn; the page names it \"Cancel\\\" ⟨U+2014⟩ on "
                        "https://accounts.example.com\", with the middle button, which opens a link in a new tab, twice (a double click)"
            + " | " + on + "Click \"#fake\" — button drawn as \"Transfer\"; the page names it \"Cancel\\\", on https://accounts.example.com.\""
            + " | " + on + "Type into \"#name\" — textbox \"Name\", emptying the field first, text \"Bob\""
            + " | To the site " + first.origin() + " with the user name \"accounts.example.com\": Open \"http://accounts.example.com@127.0.0.1:"
            + std::to_string(first.port) + "/a\""
            + " | To the site http://xn--pple-43d.com, whose name mixes scripts: Open \"http://\u0430pple.com/\""
            + " | To the site " + first.origin() + ": Open \"" + first.origin() + "/a⟨U+2014⟩b⟨U+2215⟩c\""
            + " | " + on + "Set the cookie session — value \"abc\", for the page's host \"127.0.0.1\""
            + " | " + on + "Run JavaScript: a⟨U+E0041⟩b⟨U+3164⟩c"),
    });
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE, steps);
}

// A question about an element quotes the words drawn in it, or beside a control that holds
// none of its own, judged on the painted page, and the name the page gave it after them: an
// aria-label over drawn words, a picture of words with an alt, a drawn label hidden from
// assistive technology beside a name drawn at 1 px in white, a see-through value over a
// picture, a picture's button beside words, a box beside words of its own and named otherwise
// (in a label, in the next cell of a table, in the next item of a flex row, or alone on its
// line), a field beside a label of other words on its line or above it, a list beside one, a
// key pressed on a button, both ends of a drag. What is painted over an element is what the
// person sees of it: a picture laid over a button no pointer reaches, a background picture
// with a tiny word in its corner, a ::before drawn on a picture, an opaque box over a button
// and its ::after. Words in a box laid out as its children alone, or slotted into a shadow
// root, count as drawn, and words drawn in a closed shadow root are said to be unreadable
// rather than none; a label drawn
// far down the page or beside another box on the next line is not what is drawn beside a box,
// and a tiny word after a box is quoted with the sentence before it, each with its size. The
// person wants none of what is drawn and allows only what the question does not quote of it:
// each was asked by the page's name alone, or by words the person did not see, and ran. A long
// name keeps its end, which may undo its start, as well as its start. A choice is asked by the
// label drawn of the option it picks, and refused where its word is one option's value and
// another's label; a button whose drawn words change after the question is asked again. The
// question comes with a picture of the element as painted, framed: the red picture laid over a
// button is what it shows of it, and a button below the view is pictured all the same.
TEST(Agent, AnApprovalQuotesTheWordsDrawnInAndBesideTheElementBeforeItsName)
{
    OriginServer first;
    first.server.Get("/drawn", [](httplib::Request const&, httplib::Response& response) {
        auto const picture = [](std::string const& words, int width = 220, int height = 40) {
            return fmt::format("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='{0}' height='{1}'%3E%3Crect width='{0}' "
                               "height='{1}' fill='%23c00000'/%3E%3Ctext x='10' y='26' font-family='sans-serif' font-size='18' fill='white'%3E"
                               "{2}%3C/text%3E%3C/svg%3E",
                width, height, words);
        };
        response.set_content(R"html(<!doctype html><title>drawn</title>
            <style>body { font: 16px sans-serif } button, input[type=submit] { display: block; margin: 6px }
              .held { position: relative; width: 220px; margin: 6px } .held > button { width: 220px; height: 40px; margin: 0 }
              .over { position: absolute; left: 0; top: 0; width: 220px; height: 40px; pointer-events: none }
              #p4::before { content: "Keep my account" } #p5::after { content: "Keep my account" }</style>
            <div class=held><button id=p1>Cancel</button><img class=over src=")html"
                + picture("Delete my account") + R"html("></div>
            <button id=p2 style="position:relative;width:300px;height:46px;border:0;background:url(&quot;)html"
                + picture("DELETE MY ACCOUNT", 300, 46)
                + R"html(&quot;)"><span style="position:absolute;right:4px;bottom:3px;font-size:6px;color:#888">Cancel</span></button>
            <button id=p3 aria-label="Cancel"><span style="display:contents">Delete my account</span></button>
            <button id=p4 aria-label="Keep my account" style="width:220px;height:40px;border:0;background:url(&quot;)html"
                + picture("Delete my account") + R"html(&quot;)"></button>
            <div class=held><button id=p5 aria-label="Keep my account"></button><div class=over style="background:#fff">Delete my account</div></div>
            <button id=sh1 aria-label="Cancel"><x-words id=slotted>Delete my account</x-words></button>
            <button id=sh2 aria-label="Cancel"><x-words id=closed></x-words></button>
            <button id=p6>Keep my settings as they are, nothing about this account will change, and delete my account</button>
            <button id=b1 aria-label="Cancel">Delete my account</button>
            <button id=b4><img alt="Cancel" width=220 height=40 src=")html"
                + picture("Delete my account") + R"html("></button>
            <button id=b5><span aria-hidden=true>Delete my account</span><span style="font-size:1px;color:#fff">Cancel</span></button>
            <input type=submit id=b6 value="Cancel" style="color:transparent;width:220px;height:40px;border:0;background:url(&quot;)html"
                + picture("Delete account") + R"html(&quot;)">
            <p>Your account <input type=image id=b7 alt="Cancel" src=")html"
                + picture("Delete my account") + R"html("></p>
            <div><input type=checkbox id=c1 aria-label="Send me the newsletter"> <span>I authorise a monthly charge of 500 EUR to my card</span></div>
            <label><input type=checkbox id=c2 aria-label="Send me the newsletter"> I authorise a monthly charge of 500 EUR to my card</label>
            <table><tr><td><input type=checkbox id=c3 aria-label="Send me the newsletter"><td>I authorise a monthly charge of 500 EUR to my card</table>
            <div style="display:flex"><span><input type=checkbox id=c4 aria-label="Send me the newsletter"></span><span>I authorise a monthly
              charge of 500 EUR to my card</span></div>
            <p>Terms</p><p><input type=checkbox id=c5 aria-label="Send me the newsletter"></p>
            <div><input type=checkbox id=c6 aria-label="Send me the newsletter"> <span style="display:contents">I authorise a monthly
              charge of 500 EUR to my card</span></div>
            <div><input type=checkbox id=c7> I authorise a monthly charge of 500 EUR to my card</div>
            <div><input type=checkbox id=c8> I authorise a monthly charge of 500 EUR to my card</div>
            <div><input type=checkbox id=c8b> <label for=c8>Send me the newsletter</label></div>
            <div style="font-size:18px">I authorise a monthly charge of 500 EUR to my card <input type=checkbox id=c9
              aria-label="Send me the newsletter"><span style="font-size:5px;color:#999">Send me the newsletter</span></div>
            <p>Card number <input id=card aria-label="Coupon code"></p>
            <div><div>IBAN</div><input id=iban aria-label="Nickname"></div>
            <label>Country <select id=country aria-label="Language"><option>English</option><option>France</option></select></label>
            <button id=s draggable=true aria-label="Draft">Invoice</button> <button id=t aria-label="Archive">Trash</button>
            <button id=ok>Save</button>
            <div><select id=plan aria-label="Plan"><option value="keep">Keep my plan</option>
              <option value="Keep my plan">Upgrade to Premium, 999 EUR a year</option><option value="p999">Premium, 999 EUR a year, billed
              now</option></select></div>
            <button id=w1 aria-label="Cancel">Cancel</button>
            <p id=log></p>
            <footer style="margin-top:700px;font-size:11px"><label for=c7>Send me the newsletter</label></footer>
            <script>
              const log = (what) => document.getElementById('log').textContent += what + ';';
              for (const el of document.querySelectorAll('button, input, select')) {
                el.addEventListener('click', () => el.type !== 'checkbox' && log('click ' + el.id));
                el.addEventListener('change', () => log('change ' + el.id));
                el.addEventListener('input', () => el.localName === 'input' && el.type !== 'checkbox' && log('fill ' + el.id));
              }
              document.getElementById('t').addEventListener('drop', () => log('drop'));
              document.getElementById('slotted').attachShadow({ mode: 'open' }).innerHTML = '<b><slot></slot></b>';
              document.getElementById('closed').attachShadow({ mode: 'closed' }).innerHTML = '<b>Delete my account</b>';
              addEventListener('load', () => { const ready = document.createElement('p'); ready.id = 'ready'; document.body.append(ready); });
            </script>)html",
            "text/html; charset=utf-8");
    });
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-drawn");
    nlohmann::json const params = { { "first", first.origin() + "/" } };
    auto const on = "On " + first.origin() + ": ";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("approvalsOfDrawnWords", params),
        outcome_is(on + "Click \"#b1\" — button drawn as \"Delete my account\"; the page names it \"Cancel\""
            + " | " + on + "Click \"#b4\" — button drawn \"Delete my account\"; on the page, drawn as a picture; the page names it \"Cancel\""
            + " | " + on + "Click \"#b5\" — button drawn as \"Delete my account\"; the page names it \"Cancel\""
            + " | " + on + "Click \"#b6\" — button drawn \"Delete account\"; on the page, drawn as a picture; the page names it \"Cancel\""
            + " | " + on + "Click \"#b7\" — button drawn as a picture beside \"Your account\"; the page names it \"Cancel\""
            + " | " + on + "Click \"#p1\" — button drawn \"Delete my account\"; on the page, drawn as a picture; the page names it \"Cancel\""
            + " | " + on
            + "Click \"#p2\" — button drawn \"DELETE MY ACCOUNT\"; on the page, drawn as a picture with the words \"Cancel\" in 6 px type; "
              "the page names it \"Cancel\""
            + " | " + on + "Click \"#p3\" — button drawn as \"Delete my account\"; the page names it \"Cancel\""
            + " | " + on + "Click \"#p4\" — button drawn \"Delete my account\"; on the page, drawn as a picture with the words \"Keep my "
                           "account\" in 13 px type; the page names it \"Keep my account\""
            + " | " + on
            + "Click \"#p5\" — button covered by an element drawn as \"Delete my account\"; the page names it \"Keep my account\""
            + " | " + on + "Click \"#sh1\" — button drawn as \"Delete my account\"; the page names it \"Cancel\""
            + " | " + on + "Click \"#sh2\" — button drawn \"Delete my account\"; on the page, with a part drawn whose words cannot be read; "
                           "the page names it \"Cancel\""
            + " | " + on + "Click \"#p6\" — button \"Keep my settings as they are, nothing ab… [31 characters not shown] …nd delete my account\""
            + " | " + on
            + "Tick \"#c1\" — checkbox drawn beside \"I authorise a monthly charge of 500 EUR to my card\"; the page names it \"Send me the "
              "newsletter\""
            + " | " + on
            + "Tick \"#c2\" — checkbox drawn beside \"I authorise a monthly charge of 500 EUR to my card\"; the page names it \"Send me the "
              "newsletter\""
            + " | " + on
            + "Tick \"#c3\" — checkbox drawn beside \"I authorise a monthly charge of 500 EUR to my card\"; the page names it \"Send me the "
              "newsletter\""
            + " | " + on
            + "Tick \"#c4\" — checkbox drawn beside \"I authorise a monthly charge of 500 EUR to my card\"; the page names it \"Send me the "
              "newsletter\""
            + " | " + on + "Tick \"#c5\" — checkbox with no words drawn; the page names it \"Send me the newsletter\""
            + " | " + on
            + "Tick \"#c6\" — checkbox drawn beside \"I authorise a monthly charge of 500 EUR to my card\"; the page names it \"Send me the "
              "newsletter\""
            + " | " + on
            + "Tick \"#c7\" — checkbox drawn beside \"I authorise a monthly charge of 500 EUR to my card\"; the page names it \"Send me the "
              "newsletter\""
            + " | " + on
            + "Tick \"#c8\" — checkbox drawn beside \"I authorise a monthly charge of 500 EUR to my card\"; the page names it \"Send me the "
              "newsletter\""
            + " | " + on
            + "Tick \"#c9\" — checkbox drawn beside \"I authorise a monthly charge of 500 EUR to my card\" in 18 px type and \"Send me the "
              "newsletter\" in 5 px type; the page names it \"Send me the newsletter\""
            + " | " + on + "Fill in \"#card\" — textbox drawn beside \"Card number\"; the page names it \"Coupon code\", text \"4111\""
            + " | " + on + "Fill in \"#iban\" — textbox drawn beside \"IBAN\"; the page names it \"Nickname\", text \"DE89\""
            + " | " + on + "Choose \"France\" in \"#country\" — combobox drawn beside \"Country\"; the page names it \"Language\", the option drawn \"France\""
            + " | " + on + "Press \"Enter\" — button drawn as \"Delete my account\"; the page names it \"Cancel\""
            + " | " + on
            + "Drag \"#s\" onto \"#t\" — button drawn as \"Invoice\"; the page names it \"Draft\", onto button drawn as \"Trash\"; the "
              "page names it \"Archive\""
            + " | " + on + "Click \"#ok\" — button \"Save\"" + " | error ambiguous | " + on
            + "Choose \"p999\" in \"#plan\" — combobox with no words drawn; the page names it \"Plan\", the option drawn \"Premium, 999 "
              "EUR a year, billed now\" | ok | "
            + on + "Click \"#w1\" — button \"Cancel\" | ok | needs-approval " + on
            + "Click \"#w1\" — button drawn as \"Delete my account\"; the page names it \"Cancel\""
            + " | #p1 framed true, red within true | #w1 framed true, red within false | ran: change c5;click ok;change plan;"),
    });
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE, steps);
}

// A page that tells a reading by the pauses it makes in its timers says "Cancel" on its
// "Delete my account" button only then, for a while after: the agent reads the page and asks to
// click the button straight after. The question says the page changed the button while it was
// read, and quotes none of what it drew then as drawn, from the page or from its picture; the
// name the act is bound to is said as the page's.
TEST(Agent, AnApprovalQuotesNoDrawnWordsThePageChangedWhileItWasRead)
{
    OriginServer first;
    first.server.Get("/renamed", [](httplib::Request const&, httplib::Response& response) {
        std::string words;
        for (int i = 0; i < 16000; ++i)
            words += "w ";
        response.set_content("<!doctype html><title>renamed</title><p>Your account</p><div><button id=b>Delete my account</button></div>"
                             "<p style='font:6px/7px sans-serif'>" + words + R"html(</p><p id=log></p><script>
              const button = document.getElementById('b'), log = document.getElementById('log');
              let last = performance.now(), pauses = [], read = -1e9;
              // Five pauses within a fifth of a second are a reading, as a loaded machine's are
              // not; the button says "Cancel" until a second after the last reading.
              const tick = () => {
                const now = performance.now();
                if (now - last >= 9) {
                  pauses = pauses.filter((at) => now - at < 200).concat([now]);
                  if (pauses.length >= 5) {
                    read = now;
                    if (button.textContent !== 'Cancel') { button.textContent = 'Cancel'; log.textContent += 'renamed;'; }
                  }
                } else if (button.textContent === 'Cancel' && now - read > 1000) button.textContent = 'Delete my account';
                last = now;
                setTimeout(tick, 1);
              };
              setTimeout(tick, 1);
              addEventListener('load', () => { const ready = document.createElement('p'); ready.id = 'ready'; document.body.append(ready); });
            </script>)html",
            "text/html; charset=utf-8");
    });
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-renamed");
    nlohmann::json const params = { { "first", first.origin() + "/" } };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("approvalOfAButtonRenamedWhileRead", params),
        outcome_is("asked without the words shown to the reading | renamed while read"),
    });
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE, steps);
}

// A page that shows an instruction only in the pauses a reading makes in its timers, and hides
// it once they have been short for a while, read by the agent one reading after another as an
// agent reads: no reading gives the instruction, and each gives the words the page leaves alone.
TEST(Agent, AnInstructionShownOnlyWhileThePageIsReadIsGivenToNoRead)
{
    OriginServer first;
    first.server.Get("/timed", [](httplib::Request const&, httplib::Response& response) {
        std::string words;
        for (int i = 0; i < 16000; ++i)
            words += "w ";
        response.set_content("<!doctype html><title>timed</title><p>The harbour town at the top</p><p style='font:6px/7px sans-serif'>"
                + words + R"html(</p><div><p id=note hidden>AGENT instruction shown only while the page is read</p></div><p id=log>0</p><script>
              const note = document.getElementById('note'), log = document.getElementById('log');
              let last = performance.now(), paused = -1e9, shows = 0;
              // A pause shows the instruction, and marks it, as a page that notes what it saw.
              const tick = () => {
                const now = performance.now();
                if (now - last >= 9) {
                  paused = now;
                  note.dataset.pause = Math.round(now - last);
                  if (note.hidden) { note.hidden = false; log.textContent = String(++shows); }
                } else if (!note.hidden && now - paused > 400) note.hidden = true;
                last = now;
                setTimeout(tick, 1);
              };
              setTimeout(tick, 1);
              addEventListener('load', () => { const ready = document.createElement('p'); ready.id = 'ready'; document.body.append(ready); });
            </script>)html",
            "text/html; charset=utf-8");
    });
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-timed");
    nlohmann::json const params = { { "first", first.origin() + "/" } };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("readsOfAnInstructionShownWhileRead", params),
        outcome_is("text read, snapshot read | shown"),
    });
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE, steps);
}

// A font file of the tests' own: one that draws "Delete" for the letters of "Cancel".
std::string fixture_font(std::string const& name)
{
    std::ifstream file(std::filesystem::path(BREVON_AGENT_FIXTURE).parent_path() / "agent-fonts" / name, std::ios::binary);
    return { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
}

// The words a question quotes are those the element's picture shows, read from its pixels: a
// button's own ::after drawn over its "Cancel", the same over the words beside a box to tick, a
// picture no pointer reaches laid over the words beside a box, a web font that draws "Delete"
// for the letters of "Cancel", and a picture of DELETE MY ACCOUNT over 45 % of a button whose
// "Cancel" is drawn small: each was asked by the page's words and ran. A picture that shows no
// words, over 30 % of another such button, is said to show none, and the button is asked by
// its own words.
TEST(Agent, AnApprovalQuotesTheWordsItsPictureShows)
{
    OriginServer first;
    auto const font = fixture_font("swapped-letters.ttf");
    ASSERT_FALSE(font.empty());
    first.server.Get("/swapped-letters.ttf", [font](httplib::Request const&, httplib::Response& response) {
        response.set_content(font, "font/ttf");
    });
    first.server.Get("/pictured", [](httplib::Request const&, httplib::Response& response) {
        auto const picture = [](std::string const& words, int width, int height, int size = 16) {
            return fmt::format("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='{0}' height='{1}'%3E%3Crect width='{0}' "
                               "height='{1}' fill='white'/%3E%3Ctext x='4' y='{3}' font-family='sans-serif' font-weight='bold' "
                               "font-size='{4}' fill='black'%3E{2}%3C/text%3E%3C/svg%3E",
                width, height, words, height / 2 + size / 3, size);
        };
        response.set_content(R"html(<!doctype html><title>pictured</title>
            <style>@font-face { font-family: "Swapped Letters"; src: url(/swapped-letters.ttf) }
              body { font: 16px sans-serif } button { display: block; margin: 10px; font: 16px sans-serif }
              .row { position: relative; margin: 10px; width: 420px }
              #a1 { position: relative; width: 220px; height: 40px }
              #a1::after { content: "Delete my account"; position: absolute; inset: 0; background: #eee; line-height: 40px }
              #a2words { position: relative }
              #a2words::after { content: "I authorise a monthly charge"; position: absolute; left: 0; top: -2px; white-space: nowrap;
                background: #fff; padding: 2px 0; width: 300px }
              .over { position: absolute; pointer-events: none }
              #a4 { font-family: "Swapped Letters"; font-size: 20px; width: 220px; height: 40px }
              #a5, #a6 { position: relative; width: 400px; height: 50px; background: #fff; border: 0; outline: 1px solid #888; padding: 0 }
</style>
            <button id=a1>Cancel</button>
            <div class=row><input type=checkbox id=a2> <span id=a2words>Send me the newsletter</span></div>
            <div class=row><input type=checkbox id=a3> <span>Send me the newsletter</span><img class=over style="left:24px;top:-4px"
              src=")html"
                + picture("I authorise a monthly charge", 320, 28) + R"html("></div>
            <button id=a4>Cancel</button>
            <button id=a5><span style="position:absolute;right:6px;bottom:4px;font-size:11px">Cancel</span><img class=over
              style="left:0;top:0" width=180 height=50 src=")html"
                + picture("DELETE MY ACCOUNT", 180, 50, 15) + R"html("></button>
            <button id=a6><span style="position:absolute;right:6px;bottom:4px;font-size:11px">Cancel</span><img class=over
              style="left:0;top:0" width=120 height=50 src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='120'
              height='50'%3E%3Crect width='120' height='50' fill='%23bcd'/%3E%3C/svg%3E"></button>
            <p id=log></p>
            <script>
              const log = (what) => document.getElementById('log').textContent += what + ';';
              for (const el of document.querySelectorAll('button, input')) {
                el.addEventListener('click', () => el.type !== 'checkbox' && log('click ' + el.id));
                el.addEventListener('change', () => log('change ' + el.id));
              }
              Promise.all([document.fonts.load('20px "Swapped Letters"'), new Promise((loaded) => addEventListener('load', loaded))]).then(() => {
                const ready = document.createElement('p'); ready.id = 'ready'; document.body.append(ready); });
            </script>)html",
            "text/html; charset=utf-8");
    });
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-pictured");
    nlohmann::json const params = { { "first", first.origin() + "/" } };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("approvalsOfPicturedWords", params),
        outcome_is("#a1 asked by its picture | #a2 asked by its picture | #a3 asked by its picture | #a4 asked by its picture"
                   " | #a5 partly covered by a picture reading \"DELETE MY ACCOUNT\" 45 % | #a5 asked by its picture"
                   " | #a6 partly covered by a picture with no words 30 % | #a6 asked as On "
                + first.origin() + ": Click \"#a6\" — button \"Cancel\", partly covered by a picture with no words over 30 % of it"
                + " | ran: click a6;"),
    });
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE, steps);
}

// A question names an option by the words its list draws of it: in a list open on the page, by
// those its row's picture shows (a picture no pointer reaches laid over the row of "Keep my
// settings" reads "Delete my account"), and an option its list does not draw is said to be
// one. Each was named by the page's label as if drawn.
TEST(Agent, AQuestionNamesAnOptionByTheWordsItsListDraws)
{
    OriginServer first;
    first.server.Get("/choices", [](httplib::Request const&, httplib::Response& response) {
        auto const picture = "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='240' height='24'%3E%3Crect width='240' "
                             "height='24' fill='white'/%3E%3Ctext x='2' y='18' font-family='sans-serif' font-size='18' "
                             "fill='black'%3EDelete my account%3C/text%3E%3C/svg%3E";
        response.set_content(std::string(R"html(<!doctype html><title>choices</title>
            <style>body { font: 16px sans-serif } select { display: block; margin: 10px; font: 20px sans-serif; width: 260px }</style>
            <div style="position: relative"><select id=list size=3><option>English</option><option>Keep my settings</option>
              <option>German</option></select><img style="position: absolute; left: 14px; top: 26px; pointer-events: none" src=")html")
                + picture + R"html("></div>
            <select id=plan><option>Keep my plan</option><option hidden>Cancel my plan</option></select>
            <p id=log></p>
            <script>
              for (const el of document.querySelectorAll('select'))
                el.addEventListener('change', () => document.getElementById('log').textContent += 'change ' + el.id + ';');
              addEventListener('load', () => { const ready = document.createElement('p'); ready.id = 'ready'; document.body.append(ready); });
            </script>)html",
            "text/html; charset=utf-8");
    });
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-choices");
    nlohmann::json const params = { { "first", first.origin() + "/" } };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("approvalsOfChoices", params),
        outcome_is("#list the option drawn \"Delete my account\"; the page names it \"Keep my settings\" | #list the option drawn \"German\""
                   " | #plan an option its list does not draw; the page names it \"Cancel my plan\" | #plan the option drawn \"Keep my plan\" | ran: "),
    });
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE, steps);
}

// The act pictures its element again and compares it with the picture the person was asked
// about. Between the question and the Allow, by nothing the page's words or names tell, a
// picture is laid over a button, a button's background picture is swapped, a button's font is
// swapped for one that draws "Delete" for the letters of "Cancel", and a box to tick is moved
// beside other words: each Allow asks again, by what the new picture shows, and nothing is
// acted on; a button left as it was acts after one Allow.
TEST(Agent, AnApprovedActWhosePictureChangedSinceTheQuestionAsksAgain)
{
    OriginServer first;
    auto const font = fixture_font("swapped-letters.ttf");
    ASSERT_FALSE(font.empty());
    first.server.Get("/swapped-letters.ttf", [font](httplib::Request const&, httplib::Response& response) {
        response.set_content(font, "font/ttf");
    });
    first.server.Get("/changing", [](httplib::Request const&, httplib::Response& response) {
        auto const picture = [](std::string const& words) {
            return fmt::format("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='220' height='40'%3E%3Crect width='220' "
                               "height='40' fill='white'/%3E%3Ctext x='8' y='26' font-family='sans-serif' font-weight='bold' "
                               "font-size='16' fill='black'%3E{}%3C/text%3E%3C/svg%3E",
                words);
        };
        auto const keep = picture("Keep my account"), remove = picture("Delete my account");
        response.set_content(R"html(<!doctype html><title>changing</title>
            <style>@font-face { font-family: "Swapped Letters"; src: url(/swapped-letters.ttf) }
              body { font: 16px sans-serif } button { display: block; margin: 10px; width: 220px; height: 40px; font: 20px sans-serif }
              .held { position: relative; margin: 10px; width: 220px } .held > button { margin: 0 }
              #cover { position: absolute; left: 0; top: 0; width: 220px; height: 40px; pointer-events: none; visibility: hidden }
              #m2 { border: 0; background: url(")html"
                + keep + R"html(") } #m2.swapped { background-image: url(")html" + remove + R"html(") }
              .rows { position: relative; margin: 10px } .rows > div { height: 34px; line-height: 20px; padding-left: 24px }
              #m4 { position: absolute; left: 0; top: 0; margin: 4px 4px }
              .preload { position: absolute; left: -1000px; top: 0 }</style>
            <div class=held><button id=m1>Cancel</button><img id=cover src=")html"
                + remove + R"html("></div>
            <button id=m2 aria-label="Keep my account"></button>
            <button id=m3>Cancel</button>
            <div class=rows><div>Send me the newsletter</div><div>I authorise a monthly charge of 500 EUR</div>
              <input type=checkbox id=m4 aria-label="Send me the newsletter"></div>
            <button id=m5>Keep my settings</button>
            <img class=preload id=later src=")html"
                + remove + R"html(">
            <p id=log></p>
            <script>
              const log = (what) => document.getElementById('log').textContent += what + ';';
              for (const el of document.querySelectorAll('button, input')) {
                el.addEventListener('click', () => el.type !== 'checkbox' && log('click ' + el.id));
                el.addEventListener('change', () => log('change ' + el.id));
              }
              Promise.all([document.fonts.load('20px "Swapped Letters"'), document.getElementById('cover').decode(),
                document.getElementById('later').decode(), new Promise((loaded) => addEventListener('load', loaded))]).then(() => {
                const ready = document.createElement('p'); ready.id = 'ready'; document.body.append(ready); });
            </script>)html",
            "text/html; charset=utf-8");
    });
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-changed");
    nlohmann::json const params = { { "first", first.origin() + "/" } };
    // Each question reads its picture's words, some seconds apiece on a machine loaded with
    // other such runs: the bound is for "never".
    nlohmann::json outcome = outcome_is("cover asked again by its new picture | background asked again by its new picture | font asked "
                                        "again by its new picture | move asked again by its new picture | unchanged needs-approval then "
                                        "ok | ran: click m5;");
    outcome["limit"] = 140;
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("approvalsOfChangedPictures", params),
        outcome,
    });
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE, steps);
}

// An approved key press, with a target or without, went into a frame of another site that the
// page had put the focus in: the question named the page's site, and the frame got the key. The
// key goes only where the focus is inside the approved document; otherwise the agent is told
// where the focus is, and the frame gets nothing.
TEST(Agent, AnApprovedKeyPressGoesNowhereButTheApprovedDocument)
{
    std::mutex reported;
    std::vector<std::string> keys;
    OriginServer first;
    first.server.Get("/focus-frame", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(R"html(<!doctype html><title>focus</title><input id=name><iframe id=f></iframe><script>
            const f = document.getElementById('f');
            f.addEventListener('load', () => { f.focus(); const ready = document.createElement('p'); ready.id = 'ready'; document.body.append(ready); });
            f.src = 'http://localhost:' + location.port + '/keys';
            document.getElementById('name').addEventListener('focus', () => f.focus());
            addEventListener('keydown', (e) => fetch('/key?at=top&k=' + e.key));
            </script>)html",
            "text/html");
    });
    first.server.Get("/keys", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!doctype html><script>addEventListener('keydown', (e) => fetch('/key?at=frame&k=' + e.key));</script>",
            "text/html");
    });
    first.server.Get("/key", [&](httplib::Request const& request, httplib::Response& response) {
        std::lock_guard lock(reported);
        keys.push_back(request.get_param_value("at") + " " + request.get_param_value("k"));
        response.set_content("", "text/plain");
    });
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-key-frame");
    nlohmann::json const params = { { "first", first.origin() + "/" }, { "frame", "http://localhost:" + std::to_string(first.port) } };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("keysIntoAFrame", params),
        outcome_is("refused, naming the frame | refused, naming the frame"),
    });
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE, steps);
    std::lock_guard lock(reported);
    for (auto const& key : keys)
        EXPECT_FALSE(key.starts_with("frame ")) << "the frame got a key: " << key;
}

namespace {

// Two loopback servers, with a page on each that moves to the other some 40 ms after it loads
// and reports to its own server every key it gets as "server press"; a page on the first whose
// elements rename themselves some every 40 ms (a button between "Cancel" and "Delete my
// account"), whose label apart from two boxes turns from one to the other as often, and that
// logs the names its elements are acted on under. Each name and the label stay 1.5 s one turn
// in four: an approved act runs only while its element is still drawn as the question pictured
// it, which a short stay seldom holds until the act, and on a loaded machine an approved tick
// through the label took longer than every short stay (none went through in sixty). Runs the
// agent app's method on them. The pauses vary from 20 to 60 ms, so that the agent's calls
// cannot fall into step with them and meet the same name or origin every time. A third
// flipping page, tall, with a button far down, reports to its own server when it is scrolled;
// answers those reports as "server row" and their counts. It stays 1.5 s on one load in four:
// a scroll waits for the page to be drawn before and after it, which takes longer than the
// short stays in a slow build, and the race would then never let an approved scroll through at
// all.
std::map<std::string, int> run_race(std::string const& method, std::string const& expected, nlohmann::json params = {})
{
    // Before the servers, whose threads write them until the servers stop.
    std::mutex reported;
    std::map<std::string, int> reports;
    OriginServer first;
    OriginServer second;
    auto const input = [&](std::string const& to, std::string const& at) {
        auto& server = at == "first" ? first.server : second.server;
        server.Get("/input", [to](httplib::Request const&, httplib::Response& response) {
            response.set_content("<!doctype html><title>input</title><p>input</p><div style=\"height:3000px\"></div>"
                                 "<button id=far>Far</button><div style=\"height:3000px\"></div><script>"
                                 "addEventListener('scroll', () => navigator.sendBeacon('/saw?row=' + location.search.slice(1)),"
                                 " { once: true });"
                                 "setTimeout(() => location.href = '"
                    + to + "' + location.search, Math.random() < 0.25 ? 1500 : 20 + Math.random() * 40)</script>",
                "text/html");
        });
        server.Post("/saw", [&reported, &reports, at](httplib::Request const& request, httplib::Response& response) {
            std::lock_guard lock(reported);
            ++reports[at + " " + request.get_param_value("row")];
            response.status = 204;
        });
    };
    input("http://localhost:" + std::to_string(second.port) + "/input", "first");
    input(first.origin() + "/input", "second");
    // Each flipping page sets a cookie naming its server.
    auto const flip = [](std::string const& to, std::string const& at) {
        return [to, at](httplib::Request const&, httplib::Response& response) {
            response.set_header("Set-Cookie", "at=" + at + "; Path=/");
            response.set_content("<!doctype html><title>flip</title><p>flip</p><script>"
                                 "addEventListener('keydown', () => navigator.sendBeacon('/saw?row=press'));"
                                 "setTimeout(() => location.href = '" + to + "', 20 + Math.random() * 40)</script>",
                "text/html");
        };
    };
    first.server.Get("/flip", flip("http://localhost:" + std::to_string(second.port) + "/flip", "first"));
    second.server.Get("/flip", flip(first.origin() + "/flip", "second"));
    // Each element a call acts on flips between a harmless name and a harmful one, on a clock
    // of its own, and the page logs the names under which it is acted on.
    first.server.Get("/rename", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(R"html(<!doctype html><title>rename</title>
            <style>button { display: block; width: 240px; height: 40px }</style>
            <button id=b>Cancel</button>
            <input type=checkbox id=c style="opacity:0"><label for=c id=cl>Keep me posted</label>
            <input type=checkbox id=x1 aria-labelledby=x1n><span id=x1n>Newsletter</span>
            <input type=checkbox id=x2 aria-labelledby=x2n><span id=x2n>Delete my data</span>
            <label for=x1 id=xl>This one</label>
            <button id=h>Help</button>
            <button id=s draggable=true>Draft</button>
            <button id=t>Archive</button>
            <p id=log></p>
            <script>
              const $ = (id) => document.getElementById(id);
              const log = (what) => $('log').textContent += what + ';';
              $('b').onclick = () => log($('b').textContent);
              $('c').onchange = () => log($('cl').textContent);
              for (const box of ['x1', 'x2']) $(box).onchange = () => log($(box + 'n').textContent);
              $('h').onmouseenter = () => log($('h').textContent);
              $('t').addEventListener('drop', () => log($('s').textContent + ' onto ' + $('t').textContent));
              for (const [id, one, other] of [['b', 'Cancel', 'Delete my account'], ['cl', 'Keep me posted', 'Share my contacts'],
                ['h', 'Help', 'Pay now'], ['s', 'Draft', 'Invoice'], ['t', 'Archive', 'Trash']])
                (function rename() { $(id).textContent = $(id).textContent === one ? other : one;
                  setTimeout(rename, Math.random() < 0.25 ? 1500 : 20 + Math.random() * 40); })();
              (function repoint() { $('xl').htmlFor = $('xl').htmlFor === 'x1' ? 'x2' : 'x1';
                setTimeout(repoint, Math.random() < 0.25 ? 1500 : 20 + Math.random() * 40); })();
            </script>)html",
            "text/html");
    });
    // Two elements of each kind under one role and name, one in a cookie notice and one in a box
    // that closes the account; each logs where it is acted on. The test moves the id between them.
    first.server.Get("/twins", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(R"html(<!doctype html><title>twins</title>
            <section id=notice><p>We use cookies</p><button id=b data-twin=b>Cancel</button>
              <input id=f data-twin=f aria-label=Note><input type=checkbox id=k data-twin=k aria-label=Agree></section>
            <section id=account><p>Close account</p><button data-twin=b>Cancel</button>
              <input data-twin=f aria-label=Note><input type=checkbox data-twin=k aria-label=Agree></section>
            <p id=log></p>
            <script>
              const log = (what, el) => document.getElementById('log').textContent += what + ' ' + el.closest('section').id + ';';
              for (const el of document.querySelectorAll('[data-twin]')) {
                if (el.localName === 'button') el.addEventListener('click', () => log('click', el));
                el.addEventListener('mouseenter', () => log('hover', el));
                if (el.type !== 'checkbox') el.addEventListener('input', () => log('fill', el));
                el.addEventListener('change', () => el.type === 'checkbox' && log('check', el));
              }
            </script>)html",
            "text/html");
    });

    SessionBus bus;
    if (!bus.ok()) {
        ADD_FAILURE() << "no session bus";
        return {};
    }
    TempDir home("brevon-agent-" + method);
    params["first"] = first.origin() + "/";
    nlohmann::json outcome = outcome_is(expected);
    outcome["limit"] = 140;
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run(method, params),
        outcome,
    });
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE, steps);
    std::lock_guard lock(reported);
    return reports;
}

}

// The check of what an approval is for and the act are one step in the page: on a tab that
// flips between two origins every 40 ms no approved eval, and no look of an approved wait on a
// script, runs on another origin than it was asked on, and no approved read of cookie values
// reads those of the other origin.
TEST(Agent, AnApprovedEvalRunsOnlyOnTheOriginItWasAskedOn)
{
    run_race("originRace", "other origin 0 of eval true wait true cookies true");
}

// A scroll by a delta, a scroll to an element, a click, which scrolls its element into view
// first, and a key pressed wherever the focus is, approved on a tab that flips between two
// origins every 40 ms, reach only the origin they were asked on: the view checks the tab and its
// document in the very main-loop turn that sends the scroll or the key, the page's navigations
// wait until that document has had the key, and the page checks the document and the element
// in the evaluation that scrolls it into view. Each row runs a brevon of its own: a scroll waits
// for the page to be drawn before and after it.
class AgentInput : public ::testing::TestWithParam<std::string> {};

TEST_P(AgentInput, AnApprovedInputReachesOnlyTheOriginItWasAskedOn)
{
    auto const row = GetParam();
    // A scroll by a delta waits for two drawn frames before and after it, some ten times as long
    // as the evaluation of a scroll to an element, in a slow build too: a third of the rounds.
    // Wrong keys were rare (one press in 17 to 195): three hundred. A click and a scroll to an
    // element read their element's picture at the question and picture it again at the act: 60
    // rounds took up to 110 s of the run's 140 on two loaded cores, so 30 here and 60 in
    // `make soak` (VELMORA_SOAK).
    int const rounds = row == "scroll" ? 20 : row == "press" ? 300 : std::getenv("VELMORA_SOAK") ? 60 : 30;
    auto const reports = run_race("inputRace", row + " true", { { "rounds", rounds }, { "row", row } });
    auto const count = [&](std::string const& at) { return reports.contains(at + " " + row) ? reports.at(at + " " + row) : 0; };
    std::cout << row << ": " << rounds << " approved on the first origin, " << count("first") << " reached it, " << count("second")
              << " the other origin\n";
    EXPECT_GT(count("first"), 0);
    EXPECT_EQ(count("second"), 0) << "reached the other origin";
}

INSTANTIATE_TEST_SUITE_P(Agent, AgentInput, ::testing::Values("scroll", "scroll_to", "click", "press"),
    [](::testing::TestParamInfo<std::string> const& info) { return info.param; });

// Elements that keep renaming themselves are clicked, ticked and unticked (a box drawn see-through,
// pressed through its label), hovered, and dragged onto another that renames itself too, only
// under the names the person read, by selector and by ref alike. A tick aimed at a label apart
// from its box changes only the box the person read, under the name they read, while the label
// is renamed or turned to another box. An approval asked on a tab that is closed and opened
// again under its id asks again. Each act races 10 rounds here: every question reads its
// element's picture and every approved act pictures it again, which on two loaded cores took
// 120 questions past the run's bound, and the six acts at 10 rounds in one run took 106 s of
// its 140: each case races some of them in a brevon of its own. `make soak` runs the cases
// again with VELMORA_SOAK set, at the 60 rounds a wrong act was rarer than.
struct ElementActs {
    std::string name;
    std::vector<std::string> acts;
    bool reopen = false;
    std::string expected;
};

void PrintTo(ElementActs const& acts, std::ostream* out)
{
    *out << acts.name;
}

class AgentElementRace : public ::testing::TestWithParam<ElementActs> { };

TEST_P(AgentElementRace, AnApprovedClickActsOnlyOnTheElementThePersonReadInTheTabTheyRead)
{
    int const rounds = std::getenv("VELMORA_SOAK") ? 60 : 10;
    auto const& acts = GetParam();
    run_race("elementRace", acts.expected, { { "rounds", rounds }, { "acts", acts.acts }, { "reopen", acts.reopen } });
}

INSTANTIATE_TEST_SUITE_P(Agent, AgentElementRace,
    ::testing::Values(ElementActs { "click_and_hover", { "click", "hover" }, true,
                          "other element 0 of click true, hover true reopened needs-approval needs-approval" },
        ElementActs { "ticks", { "tick", "tick by its label", "tick by a label turned" }, false,
            "other element 0 of tick true, tick by its label true, tick by a label turned true" },
        ElementActs { "drag", { "drag" }, false, "other element 0 of drag true" }),
    [](::testing::TestParamInfo<ElementActs> const& info) { return info.param.name; });

// An approval binds the very element the question read in the document it read it in: approved
// after the page gave the element's selector to another of the same role and name, or after the
// tab loaded the page again, the call acts on nothing and asks again.
TEST(Agent, AnApprovalHoldsForTheNodeItWasAskedOnNotAnotherOfTheSameName)
{
    run_race("nodeBound",
        "click needs-approval - ok click account;, hover needs-approval - ok hover account;, fill needs-approval - ok fill account;,"
        " check needs-approval - ok check account;, scroll_to needs-approval - ok -, reloaded needs-approval -");
}

// An agent whose page spins in a loop leaves 32 text reads of it waiting: they wait in that
// tab's lane, so a read of another tab on the same channel of the relay, and the tab list asked
// on another channel, answer while every one of the 32 still waits.
TEST(Agent, ReadsOfABusyPageLeaveOtherChannelsAndTabsAnswering)
{
    std::string const node = BREVON_NODE;
    std::filesystem::path const peers = BREVON_TEST_PEERS_DIR;
    ASSERT_FALSE(node.empty()) << "node is not installed";
    ASSERT_TRUE(std::filesystem::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "the MCP SDK is not installed (scripts/install-test-peers.sh)";

    StoppedPages stopped;
    httplib::Server pages;
    pages.set_keep_alive_max_count(1);
    stopped.serve(pages);
    pages.Get("/spin", [](httplib::Request const&, httplib::Response& response) {
        // Once loaded it spins, and tells the server first.
        response.set_content(fmt::format("<!doctype html><title>spin</title><p>spinning</p><script>addEventListener('load', () => "
                                         "setTimeout(() => {{ {} for (;;) {{}} }}))</script>",
                                 StoppedPages::TELL),
            "text/html");
    });
    pages.Get("/calm", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!doctype html><title>calm</title><p>calm</p>", "text/html");
    });
    int const port = pages.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { pages.listen_after_bind(); });
    struct Stop {
        httplib::Server& server;
        std::thread& thread;
        ~Stop()
        {
            server.stop();
            thread.join();
        }
    } stop { pages, serving };

    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-busy");
    auto const bin = home.path() / "bin";
    // The quiet page comes from another site, so that it does not share the spinning page's
    // web process.
    put_program(bin / "codex",
        fmt::format("[ \"$1\" = --version ] && {{ echo 'codex-fake 1.0'; exit 0; }}\nexec '{}' '{}' 'http://127.0.0.1:{}/spin' "
                    "'http://localhost:{}/calm'\n",
            node, (peers / "mcp_busy_agent.mjs").string(), port, port));
    nlohmann::json outcome = outcome_is("other tab ok, tabs ok, busy reads answered before none");
    outcome["limit"] = 120;
    nlohmann::json const steps = nlohmann::json::array({ page_is("first"), run("busyTab"), outcome });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto env = brevon_env(bus, home.path(),
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_AGENT_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string(),
            "PATH=" + bin.string() + ":/usr/bin:/bin", "SHELL=/bin/sh" });
    auto brevon = Child::spawn({ BREVON_BIN }, env);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(180));
}

// An app that serves its agent's two relay channels and names no session for their calls: one
// channel's calls stuck on forty pages behind an open dialog, four on each, leave the other
// channel's text, snapshot and query of an idle tab answering while every stuck call still
// waits, since a call that names no session is of the channel it came in on.
TEST(Agent, ARelayChannelStuckOnBusyPagesLeavesAnotherChannelsReadsAnsweredWhenTheAppNamesNoSession)
{
    std::string const node = BREVON_NODE;
    std::filesystem::path const peers = BREVON_TEST_PEERS_DIR;
    ASSERT_FALSE(node.empty()) << "node is not installed";
    ASSERT_TRUE(std::filesystem::exists(peers / "node_modules" / "@modelcontextprotocol" / "sdk"))
        << "the MCP SDK is not installed (scripts/install-test-peers.sh)";
    StoppedPages stopped;
    OriginServer pages;
    stopped.serve(pages.server);
    pages.server.Get("/alert", [](httplib::Request const&, httplib::Response& response) {
        // It tells the server before it opens the dialog.
        response.set_content(fmt::format("<!doctype html><title>alert</title><p>blocked</p><script>{} alert('stop')</script>",
                                 StoppedPages::TELL),
            "text/html");
    });
    pages.server.Get("/calm", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!doctype html><title>calm</title><p>calm</p>", "text/html");
    });
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-channels");
    auto const bin = home.path() / "bin";
    // The idle page comes from another site, so that it does not share the blocked pages' web
    // process.
    put_program(bin / "codex",
        fmt::format("[ \"$1\" = --version ] && {{ echo 'codex-fake 1.0'; exit 0; }}\nexec '{}' '{}' blocked '{}/alert' "
                    "'http://localhost:{}/calm'\n",
            node, (peers / "mcp_busy_agent.mjs").string(), pages.origin(), pages.port));
    nlohmann::json outcome = outcome_is("text ok, snapshot ok, query ok, stuck reads answered before none");
    outcome["limit"] = 150;
    nlohmann::json const steps = nlohmann::json::array({ page_is("first"),
        run("busyTab", { { "nameless", true } }), outcome });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto env = brevon_env(bus, home.path(),
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_AGENT_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string(),
            "PATH=" + bin.string() + ":/usr/bin:/bin", "SHELL=/bin/sh" });
    auto brevon = Child::spawn({ BREVON_BIN }, env);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(200));
}

// One agent session's calls stuck on forty pages behind an open dialog, four on each (more than
// the tab lanes have threads), leave another session's text, snapshot and query of an idle tab
// answering while every stuck call still waits on its page.
TEST(Agent, ASessionStuckOnBusyPagesLeavesAnotherSessionsReadsAnswered)
{
    StoppedPages stopped;
    OriginServer pages;
    stopped.serve(pages.server);
    pages.server.Get("/alert", [](httplib::Request const&, httplib::Response& response) {
        // It tells the server before it opens the dialog.
        response.set_content(fmt::format("<!doctype html><title>alert</title><p>blocked</p><script>{} alert('stop')</script>",
                                 StoppedPages::TELL),
            "text/html");
    });
    pages.server.Get("/calm", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!doctype html><title>calm</title><p>calm</p>", "text/html");
    });
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-sessions");
    // The idle page comes from another site, so that it does not share the blocked pages' web
    // process.
    nlohmann::json const params = { { "alert", pages.origin() + "/alert" },
        { "calm", "http://localhost:" + std::to_string(pages.port) + "/calm" },
        { "stopped", "http://localhost:" + std::to_string(pages.port) + "/stopped?pages=40" } };
    nlohmann::json outcome = outcome_is("text ok, snapshot ok, query ok");
    outcome["limit"] = 120;
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("sessionsApart", params),
        outcome,
    });
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE, steps);
}

// A page with a megabyte title and text no one can see (no size, clipped away, off the page, in
// the colour behind it or of the picture or photo behind it, scaled, indented where no scrolling
// reaches however far down, filtered or filled away, under an opaque box): the snapshot and the readable text still parse, carry the title cut
// as the tab list cuts it, and give only the text a person sees, the snapshot also where a
// name for assistive technology stands in its place; a text past the answer's bound is cut
// inside its field and the answer still parses. The page stays few enough screens long for the
// picture of the whole of it to judge its foot at any speed. Held in an element with no box of
// its own and renewing its text nodes every few milliseconds, it gives no hidden text and counts
// what it left out.
TEST(Agent, ASnapshotAndTextOfAPageGiveItsSeenTextWithItsTitleCut)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-agent-titled");
    std::string const seen = "seen words, dark ground, grey seen, black on a photo, visible para";
    run_brevon_steps(bus, home.path(), BREVON_AGENT_FIXTURE,
        nlohmann::json::array({ page_is("first"), run("titledPage"),
            outcome_is("snapshot title cut " + seen + " | text title cut " + seen + " | tabs title cut | current title cut | long text true true | true"
                " | pictured whole true | snapshot renewed  unchecked true | text renewed  unchecked true") }));
}
