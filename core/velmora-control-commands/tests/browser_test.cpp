/*
 * Runs browser command lines through the CLI entry point in process and compares the request sent,
 * the text on stdout and stderr, and the exit status with literal expectations. A line passes from
 * words() to run_cli(), which parses it and talks to a ScriptedTransport; that transport records
 * requests in sent and replies from answers, keyed by method name. The parser, the URL builder,
 * the terminal text filter and the screenshot label are also called directly. Some tests change
 * the working directory or environment variables, which belong to the whole process, so they put
 * them back or clear them before ending.
 */
#include <velmora/control_commands/browser.h>
#include <velmora/control_commands/command_line.h>
#include <velmora/control_commands/host_window.h>

#include "scripted_transport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <variant>
#include <unistd.h>

namespace velmora::control_commands {
namespace {

using json::Value;
namespace fs = std::filesystem;

using testing::answer;
using testing::Outcome;
using testing::run_cli;
using testing::ScriptedTransport;

// Splits on whitespace alone and puts "browser" in front, so "tabs --json" becomes {"browser",
// "tabs", "--json"}. There is no quoting: an argument that holds a space or is empty can't be
// written in a table row. An empty line yields just {"browser"}.
std::vector<std::string> words(std::string const& line)
{
    std::vector<std::string> out { "browser" };
    std::istringstream in(line);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// Runs the test body in a fresh working directory, removed afterwards.
class InTempDir {
public:
    // The process id keeps test binaries that run at the same time apart. Within one process the
    // name is the same each time, so two instances must not be alive together. The old working
    // directory is captured in the initialiser list, before the body moves away from it.
    InTempDir()
        : m_dir(fs::temp_directory_path() / ("browser-cli-" + std::to_string(::getpid())))
        , m_before(fs::current_path())
    {
        // Clears what an earlier process with the same id may have left behind; a stale file would
        // otherwise change tests that look at the directory's contents.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        fs::current_path(m_dir);
    }
    ~InTempDir()
    {
        // Steps out first, so that the process is not left standing in a directory that has just
        // been deleted.
        fs::current_path(m_before);
        fs::remove_all(m_dir);
    }
    // The path as it was built, with symbolic links unresolved. Tests that compare against an
    // absolute path made from the working directory read fs::current_path() instead.
    fs::path const& path() const { return m_dir; }

private:
    fs::path m_dir;
    // Where the process stood before the test; the destructor needs it to bring the process back.
    fs::path m_before;
};

// Accepted lines, checked for the exact request and for status 0. The transport has no answer
// scripted here, so commands that need a field of the reply to print their plain output, such as
// open, current, ua show and screenshot, are written with --json or --pretty; without it they
// would exit with 10.
TEST(BrowserGrammar, CommandLinesBecomeTheirRequests)
{
    struct Case {
        std::string line;
        // The method name, a space, then the parameters as compact JSON, compared as one string,
        // so key order counts. A request without parameters is recorded as "none", which differs
        // from the empty object: tabs sends "none" while ua show sends "{}".
        std::string sent;
    };
    // Rows worth knowing: "--max-text 007" is decimal 7, "--dx 1e2" is 100.0, and "--dy -inf"
    // turns into null because JSON has no infinity. --index counts only beside --css, so "hover
    // --ref e1 --index 2" sends no index. An unset locator or snapshot is left out of the object,
    // while an unset url, contains or from_url is sent as null. --same-site Strict is sent in
    // lower case.
    Case const cases[] = {
        { "activate", R"(browser.activate {"tab_id":"current"})" },
        { "reload --tab t1 --json", R"(browser.reload {"tab_id":"t1"})" },
        { "--allow-destructive close", R"(browser.close {"tab_id":"current"})" },
        { "close --tab t2 --allow-destructive", R"(browser.close {"tab_id":"t2"})" },
        { "open example.com --json", R"(browser.open {"url":"https://example.com","tab_id":null})" },
        { "open http://x.test/ --tab docs --json", R"(browser.open {"url":"http://x.test/","tab_id":"docs"})" },
        { "tabs", "browser.tabs none" },
        { "current --json", "browser.current none" },
        { "eval --js 1", R"(browser.eval {"tab_id":"current","js":"1","wait_navigation":false,"complete":false,"timeout_ms":5000})" },
        { "eval --js document.title --json --wait-navigation --complete --timeout-ms 200",
            R"(browser.eval {"tab_id":"current","js":"document.title","wait_navigation":true,"complete":true,"timeout_ms":200})" },
        { "query --css main", R"(browser.query {"tab_id":"current","selector":"main","full":false,"max_text":4096})" },
        { "query --css main --full --max-text 007", R"(browser.query {"tab_id":"current","selector":"main","full":true,"max_text":7})" },
        { "wait --loaded", R"(browser.wait {"tab_id":"current","condition":{"kind":"loaded"},"timeout_ms":5000})" },
        { "wait --exists #main --timeout-ms 10",
            R"(browser.wait {"tab_id":"current","condition":{"kind":"selector_exists","selector":"#main"},"timeout_ms":10})" },
        { "wait --js ready", R"(browser.wait {"tab_id":"current","condition":{"kind":"js_true","js":"ready"},"timeout_ms":5000})" },
        { "wait --editable input",
            R"(browser.wait {"tab_id":"current","condition":{"kind":"selector_editable","selector":"input"},"timeout_ms":5000})" },
        { "wait-url --contains /done", R"(browser.wait_url {"tab_id":"current","url":null,"contains":"/done","timeout_ms":5000})" },
        { "wait-navigation --from-url about:blank --complete",
            R"(browser.wait_navigation {"tab_id":"current","from_url":"about:blank","complete":true,"timeout_ms":5000})" },
        { "wait-navigation", R"(browser.wait_navigation {"tab_id":"current","from_url":null,"complete":false,"timeout_ms":5000})" },
        { "scroll --dy -300", R"(browser.scroll {"tab_id":"current","dx":0.0,"dy":-300.0})" },
        { "scroll --dx 1e2 --dy -inf", R"(browser.scroll {"tab_id":"current","dx":100.0,"dy":null})" },
        { "ua show --json", "browser.ua.show {}" },
        { "ua --pretty show", "browser.ua.show {}" },
        { "ua set -Agent/1.0", R"(browser.ua.set {"user_agent":"-Agent/1.0","reload":false})" },
        { "ua set TestAgent/1.0 --reload --json", R"(browser.ua.set {"user_agent":"TestAgent/1.0","reload":true})" },
        { "ua reset", R"(browser.ua.reset {"reload":false})" },
        { "snapshot", R"(browser.snapshot {"tab_id":"current"})" },
        { "snapshot --css form --format both --max-nodes 4294967295 --max-chars 0 --since-last",
            R"(browser.snapshot {"selector":"form","tab_id":"current","format":"both","max_nodes":4294967295,"max_chars":0,"since":"last"})" },
        { "text --ref e4 --max-chars 0", R"(browser.text {"ref":"e4","tab_id":"current","all":false,"max_chars":0})" },
        { "text --all", R"(browser.text {"tab_id":"current","all":true})" },
        { "console", R"(browser.console.list {"tab_id":"current","since":null,"levels":[]})" },
        { "console --since 3 --level error --level warn",
            R"(browser.console.list {"tab_id":"current","since":3,"levels":["error","warn"]})" },
        { "console --clear --tab t9", R"(browser.console.clear {"tab_id":"t9"})" },
        { "click --ref e12",
            R"(browser.click {"ref":"e12","tab_id":"current","timeout_ms":5000,"button":"left","click_count":1,"wait_navigation":false,"complete":false})" },
        { "click --css a --index 2 --button right --click-count 2 --snapshot diff --wait-navigation",
            R"(browser.click {"selector":"a","index":2,"tab_id":"current","timeout_ms":5000,"snapshot":"diff","button":"right","click_count":2,"wait_navigation":true,"complete":false})" },
        { "hover --ref e1 --index 2", R"(browser.hover {"ref":"e1","tab_id":"current","timeout_ms":5000})" },
        { "drag --ref e1 --to-css #bin", R"(browser.drag {"ref":"e1","tab_id":"current","timeout_ms":5000,"to":{"selector":"#bin"}})" },
        { "type --ref e3 --text -5", R"(browser.type {"ref":"e3","tab_id":"current","timeout_ms":5000,"text":"-5","clear":false})" },
        { "type --ref e3 --text -hello --clear",
            R"(browser.type {"ref":"e3","tab_id":"current","timeout_ms":5000,"text":"-hello","clear":true})" },
        { "fill --css input --text hi --timeout-ms 0", R"(browser.fill {"selector":"input","tab_id":"current","timeout_ms":0,"text":"hi"})" },
        { "select-option --css select --option a --option b --option-index 2",
            R"(browser.select_option {"selector":"select","tab_id":"current","timeout_ms":5000,"options":["a","b",{"index":2}]})" },
        { "select-option --css select --option-index 2",
            R"(browser.select_option {"selector":"select","tab_id":"current","timeout_ms":5000,"options":[{"index":2}]})" },
        { "check --ref e5", R"(browser.check {"ref":"e5","tab_id":"current","timeout_ms":5000})" },
        { "uncheck --ref e5 --snapshot full", R"(browser.uncheck {"ref":"e5","tab_id":"current","timeout_ms":5000,"snapshot":"full"})" },
        { "set-input-files --css input /etc/hosts", R"(browser.set_input_files {"selector":"input","tab_id":"current","timeout_ms":5000,"files":["/etc/hosts"]})" },
        { "set-input-files --css input", R"(browser.set_input_files {"selector":"input","tab_id":"current","timeout_ms":5000,"files":[]})" },
        { "press --key Enter --index 3",
            R"(browser.press {"tab_id":"current","timeout_ms":5000,"key":"Enter","wait_navigation":false,"complete":false})" },
        { "press --key=-5 --ref e2 --wait-navigation --complete",
            R"(browser.press {"ref":"e2","tab_id":"current","timeout_ms":5000,"key":"-5","wait_navigation":true,"complete":true})" },
        { "scroll-to --css footer", R"(browser.scroll_to {"selector":"footer","tab_id":"current","timeout_ms":5000})" },
        { "screenshot --json", R"(browser.screenshot {"tab_id":"current","full_page":false,"annotate":false})" },
        { "screenshot --ref e7 --json -o -", R"(browser.screenshot {"ref":"e7","tab_id":"current","full_page":false,"annotate":false})" },
        { "screenshot --annotate --json", R"(browser.screenshot {"tab_id":"current","full_page":false,"annotate":true})" },
        { "cookies list", R"(browser.cookies.list {"tab_id":"current","visible":false})" },
        { "cookies list --tab t1 --visible", R"(browser.cookies.list {"tab_id":"t1","visible":true})" },
        { "cookies --tab t1 list --pretty", R"(browser.cookies.list {"tab_id":"t1","visible":false})" },
        { "cookies set --name a --value b",
            R"(browser.cookies.set {"tab_id":"current","cookie":{"name":"a","value":"b","url":"","domain":null,"path":"/","secure":false,"http_only":false,"expires_unix_ms":null,"same_site":null}})" },
        { "cookies set --name a --value b --url https://x.test/ --domain x.test --path /p --secure --http-only --expires-unix-ms=-1 --same-site Strict",
            R"(browser.cookies.set {"tab_id":"current","cookie":{"name":"a","value":"b","url":"https://x.test/","domain":"x.test","path":"/p","secure":true,"http_only":true,"expires_unix_ms":-1,"same_site":"strict"}})" },
        { "--allow-destructive cookies delete --name a --domain x.test",
            R"(browser.cookies.delete {"tab_id":"current","name":"a","domain":"x.test","path":"/"})" },
        { "cookies clear --allow-destructive --tab t3", R"(browser.cookies.clear {"tab_id":"t3"})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh transport for each row, so that sent holds this row's requests and nothing from
        // the one before.
        ScriptedTransport transport;
        auto outcome = run_cli(transport, words(c.line));
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        // Comparing with a one-element vector also proves that the command sent a single request,
        // not merely that the expected one was among several.
        EXPECT_EQ(transport.sent, std::vector<std::string> { c.sent });
    }
}

// Every command, once with only what it needs and once with each option it takes set to
// something other than its default: the request it sends and what it prints for an empty
// answer. An option read into the wrong place, or a default lost, changes a row.
TEST(BrowserGrammar, EveryCommandSendsWhatEachOfItsOptionsSays)
{
    // The network commands parse normally and then fail with this text and status 10 before a
    // request goes out. The session name 'linux' is part of the expected text.
    constexpr std::string_view NO_WEBVIEW2 = "Error: browser network capture needs a web engine that reports its network traffic, which this session lacks (this session is 'linux')\n";
    struct Case {
        std::string line;
        std::string sent; // empty when nothing is sent
        std::string out;
        // Rows that succeed leave this and err out and get 0 and an empty stderr.
        int status = 0;
        std::string err = "";
    };
    // With nothing scripted, --json prints null for commands that show the reply itself, {} for
    // actions such as click or reload, and [] for tabs and cookies list. Plain open, current, ua
    // show and screenshot do send their request, then exit with 10 because the reply lacks what
    // they print. In select-option the texts go before the indexes whatever the typed order:
    // "--option-index 3 --option b --option-index 0" sends ["b",{"index":3},{"index":0}].
    Case const cases[] = {
        { "open example.com", R"(browser.open {"url":"https://example.com","tab_id":null})", "", 10, "Error: browser.open response did not include tab_id\n" },
        { "open localhost:8080/x --tab docs --json", R"(browser.open {"url":"http://localhost:8080/x","tab_id":"docs"})", "null\n" },
        { "tabs", R"(browser.tabs none)", "No browser tabs.\n" },
        { "tabs --json", R"(browser.tabs none)", "[]\n" },
        { "current", R"(browser.current none)", "", 10, "Error: no current browser tab\n" },
        { "current --json", R"(browser.current none)", "null\n" },
        { "activate", R"(browser.activate {"tab_id":"current"})", "" },
        { "activate --tab t1 --json", R"(browser.activate {"tab_id":"t1"})", "{}\n" },
        { "--allow-destructive close", R"(browser.close {"tab_id":"current"})", "" },
        { "close --tab t1 --json --allow-destructive", R"(browser.close {"tab_id":"t1"})", "{}\n" },
        { "reload", R"(browser.reload {"tab_id":"current"})", "" },
        { "reload --tab t1 --json", R"(browser.reload {"tab_id":"t1"})", "{}\n" },
        { "back", R"(browser.back {"tab_id":"current"})", "" },
        { "back --tab t1 --json", R"(browser.back {"tab_id":"t1"})", "{}\n" },
        { "forward", R"(browser.forward {"tab_id":"current"})", "" },
        { "forward --tab t1 --json", R"(browser.forward {"tab_id":"t1"})", "{}\n" },
        { "ua show", R"(browser.ua.show {})", "", 10, "Error: browser user-agent response had invalid configured state\n" },
        { "ua --json show", R"(browser.ua.show {})", "null\n" },
        { "ua set Agent/2", R"(browser.ua.set {"user_agent":"Agent/2","reload":false})", "" },
        { "ua --pretty set Agent/3 --reload", R"(browser.ua.set {"user_agent":"Agent/3","reload":true})", "null\n" },
        // A switch takes no value, so what follows it is read as the next word, a hyphen or not.
        { "ua set --reload -Agent/3", R"(browser.ua.set {"user_agent":"-Agent/3","reload":true})", "" },
        { "ua --pretty set -Agent/3", R"(browser.ua.set {"user_agent":"-Agent/3","reload":false})", "null\n" },
        { "ua reset", R"(browser.ua.reset {"reload":false})", "" },
        { "ua reset --reload --json", R"(browser.ua.reset {"reload":true})", "null\n" },
        { "eval --js 1", R"(browser.eval {"tab_id":"current","js":"1","wait_navigation":false,"complete":false,"timeout_ms":5000})", "null\n" },
        { "eval --tab t1 --js location.href --wait-navigation --complete --timeout-ms 250 --json",
            R"(browser.eval {"tab_id":"t1","js":"location.href","wait_navigation":true,"complete":true,"timeout_ms":250})", "null\n" },
        { "query --css main", R"(browser.query {"tab_id":"current","selector":"main","full":false,"max_text":4096})", "null\n" },
        { "query --tab t1 --css h1 --full --max-text 12 --json", R"(browser.query {"tab_id":"t1","selector":"h1","full":true,"max_text":12})", "null\n" },
        { "wait --loaded", R"(browser.wait {"tab_id":"current","condition":{"kind":"loaded"},"timeout_ms":5000})", "ok\n" },
        { "wait --exists a", R"(browser.wait {"tab_id":"current","condition":{"kind":"selector_exists","selector":"a"},"timeout_ms":5000})", "ok\n" },
        { "wait --tab t1 --visible .x --timeout-ms 9 --json",
            R"(browser.wait {"tab_id":"t1","condition":{"kind":"selector_visible","selector":".x"},"timeout_ms":9})", "null\n" },
        { "wait --hidden .y", R"(browser.wait {"tab_id":"current","condition":{"kind":"selector_hidden","selector":".y"},"timeout_ms":5000})", "ok\n" },
        { "wait --editable input",
            R"(browser.wait {"tab_id":"current","condition":{"kind":"selector_editable","selector":"input"},"timeout_ms":5000})", "ok\n" },
        { "wait --js ready", R"(browser.wait {"tab_id":"current","condition":{"kind":"js_true","js":"ready"},"timeout_ms":5000})", "ok\n" },
        { "wait-url --url https://a.test/", R"(browser.wait_url {"tab_id":"current","url":"https://a.test/","contains":null,"timeout_ms":5000})", "ok\n" },
        { "wait-url --tab t1 --contains done --timeout-ms 7 --json", R"(browser.wait_url {"tab_id":"t1","url":null,"contains":"done","timeout_ms":7})",
            "null\n" },
        { "wait-navigation", R"(browser.wait_navigation {"tab_id":"current","from_url":null,"complete":false,"timeout_ms":5000})", "ok\n" },
        { "wait-navigation --tab t1 --from-url https://a.test/ --complete --timeout-ms 8 --json",
            R"(browser.wait_navigation {"tab_id":"t1","from_url":"https://a.test/","complete":true,"timeout_ms":8})", "null\n" },
        { "snapshot", R"(browser.snapshot {"tab_id":"current"})", "" },
        { "snapshot --tab t1 --ref e2 --format json --max-nodes 10 --max-chars 20 --since-last --json",
            R"(browser.snapshot {"ref":"e2","tab_id":"t1","format":"json","max_nodes":10,"max_chars":20,"since":"last"})", "null\n" },
        { "click --ref e1",
            R"(browser.click {"ref":"e1","tab_id":"current","timeout_ms":5000,"button":"left","click_count":1,"wait_navigation":false,"complete":false})", "" },
        { "click --tab t1 --css a --index 1 --timeout-ms 30 --snapshot full --json --button middle --click-count 3 --wait-navigation --complete",
            R"(browser.click {"selector":"a","index":1,"tab_id":"t1","timeout_ms":30,"snapshot":"full","button":"middle","click_count":3,"wait_navigation":true,"complete":true})",
            "{}\n" },
        { "hover --css a", R"(browser.hover {"selector":"a","tab_id":"current","timeout_ms":5000})", "" },
        { "hover --tab t1 --css a --index 0 --timeout-ms 1 --snapshot diff --json",
            R"(browser.hover {"selector":"a","index":0,"tab_id":"t1","timeout_ms":1,"snapshot":"diff"})", "{}\n" },
        { "drag --ref e1 --to-ref e2", R"(browser.drag {"ref":"e1","tab_id":"current","timeout_ms":5000,"to":{"ref":"e2"}})", "" },
        { "drag --tab t1 --css a --index 4 --to-css b --timeout-ms 2 --snapshot full --json",
            R"(browser.drag {"selector":"a","index":4,"tab_id":"t1","timeout_ms":2,"snapshot":"full","to":{"selector":"b"}})", "{}\n" },
        { "type --ref e1 --text hi", R"(browser.type {"ref":"e1","tab_id":"current","timeout_ms":5000,"text":"hi","clear":false})", "" },
        { "type --tab t1 --css input --index 1 --text -x --clear --timeout-ms 3 --snapshot diff --json",
            R"(browser.type {"selector":"input","index":1,"tab_id":"t1","timeout_ms":3,"snapshot":"diff","text":"-x","clear":true})", "{}\n" },
        { "fill --ref e1 --text hi", R"(browser.fill {"ref":"e1","tab_id":"current","timeout_ms":5000,"text":"hi"})", "" },
        { "fill --tab t1 --css input --index 2 --text=-7 --timeout-ms 4 --snapshot full --json",
            R"(browser.fill {"selector":"input","index":2,"tab_id":"t1","timeout_ms":4,"snapshot":"full","text":"-7"})", "{}\n" },
        { "select-option --ref e1 --option a", R"(browser.select_option {"ref":"e1","tab_id":"current","timeout_ms":5000,"options":["a"]})", "" },
        { "select-option --tab t1 --css s --index 1 --option-index 3 --option b --option-index 0 --timeout-ms 5 --snapshot diff --json",
            R"(browser.select_option {"selector":"s","index":1,"tab_id":"t1","timeout_ms":5,"snapshot":"diff","options":["b",{"index":3},{"index":0}]})",
            "{}\n" },
        { "check --ref e1", R"(browser.check {"ref":"e1","tab_id":"current","timeout_ms":5000})", "" },
        { "check --tab t1 --css c --index 1 --timeout-ms 6 --snapshot full --json",
            R"(browser.check {"selector":"c","index":1,"tab_id":"t1","timeout_ms":6,"snapshot":"full"})", "{}\n" },
        { "uncheck --ref e1", R"(browser.uncheck {"ref":"e1","tab_id":"current","timeout_ms":5000})", "" },
        { "uncheck --tab t1 --css c --index 2 --timeout-ms 7 --snapshot diff --json",
            R"(browser.uncheck {"selector":"c","index":2,"tab_id":"t1","timeout_ms":7,"snapshot":"diff"})", "{}\n" },
        { "set-input-files --ref e1 /a /b", R"(browser.set_input_files {"ref":"e1","tab_id":"current","timeout_ms":5000,"files":["/a","/b"]})", "" },
        { "set-input-files --tab t1 --css f --index 1 --timeout-ms 7 --snapshot diff --json /x/y",
            R"(browser.set_input_files {"selector":"f","index":1,"tab_id":"t1","timeout_ms":7,"snapshot":"diff","files":["/x/y"]})", "{}\n" },
        { "press --key Enter", R"(browser.press {"tab_id":"current","timeout_ms":5000,"key":"Enter","wait_navigation":false,"complete":false})", "" },
        { "press --tab t1 --css k --index 2 --key a --timeout-ms 8 --snapshot full --json --wait-navigation --complete",
            R"(browser.press {"selector":"k","index":2,"tab_id":"t1","timeout_ms":8,"snapshot":"full","key":"a","wait_navigation":true,"complete":true})",
            "{}\n" },
        { "scroll", R"(browser.scroll {"tab_id":"current","dx":0.0,"dy":0.0})", "" },
        { "scroll --tab t1 --dx -1.5 --dy 2e1 --json", R"(browser.scroll {"tab_id":"t1","dx":-1.5,"dy":20.0})", "{}\n" },
        { "scroll-to --ref e1", R"(browser.scroll_to {"ref":"e1","tab_id":"current","timeout_ms":5000})", "" },
        { "scroll-to --tab t1 --css f --index 3 --timeout-ms 9 --snapshot diff --json",
            R"(browser.scroll_to {"selector":"f","index":3,"tab_id":"t1","timeout_ms":9,"snapshot":"diff"})", "{}\n" },
        { "text", R"(browser.text {"tab_id":"current","all":false})", "\n" },
        { "text --tab t1 --css main --max-chars 5 --all --json", R"(browser.text {"selector":"main","tab_id":"t1","all":true,"max_chars":5})", "null\n" },
        { "console", R"(browser.console.list {"tab_id":"current","since":null,"levels":[]})", "" },
        { "console --tab t1 --since 4 --level error --level info --json",
            R"(browser.console.list {"tab_id":"t1","since":4,"levels":["error","info"]})", "null\n" },
        { "console --clear --json --tab t2", R"(browser.console.clear {"tab_id":"t2"})", "{}\n" },
        { "cookies list", R"(browser.cookies.list {"tab_id":"current","visible":false})", "[]\n" },
        { "cookies --tab t1 list --visible --pretty", R"(browser.cookies.list {"tab_id":"t1","visible":true})", "[]\n" },
        { "cookies set --name n --value v",
            R"(browser.cookies.set {"tab_id":"current","cookie":{"name":"n","value":"v","url":"","domain":null,"path":"/","secure":false,"http_only":false,"expires_unix_ms":null,"same_site":null}})",
            "" },
        { "cookies set --tab t1 --url https://a.test/ --name n --value v --domain a.test --path /p --secure --http-only --expires-unix-ms 5 --same-site None --json",
            R"(browser.cookies.set {"tab_id":"t1","cookie":{"name":"n","value":"v","url":"https://a.test/","domain":"a.test","path":"/p","secure":true,"http_only":true,"expires_unix_ms":5,"same_site":"none"}})",
            "{}\n" },
        { "cookies delete --allow-destructive --name n --domain a.test", R"(browser.cookies.delete {"tab_id":"current","name":"n","domain":"a.test","path":"/"})", "" },
        { "cookies --tab t1 delete --name n --domain d --path /q --json --allow-destructive",
            R"(browser.cookies.delete {"tab_id":"t1","name":"n","domain":"d","path":"/q"})", "{}\n" },
        { "cookies clear --allow-destructive", R"(browser.cookies.clear {"tab_id":"current"})", "" },
        { "cookies --tab t1 clear --json --allow-destructive", R"(browser.cookies.clear {"tab_id":"t1"})", "{}\n" },
        { "network enable", "", "", 10, std::string(NO_WEBVIEW2) },
        { "network --tab t1 disable", "", "", 10, std::string(NO_WEBVIEW2) },
        { "network list", "", "", 10, std::string(NO_WEBVIEW2) },
        { "network --tab t1 list --url u --method GET --type xhr --status 200 --failed --limit 3 --json", "", "", 10, std::string(NO_WEBVIEW2) },
        { "network get --id 1 --json", "", "", 10, std::string(NO_WEBVIEW2) },
        { "network clear", "", "", 10, std::string(NO_WEBVIEW2) },
        { "screenshot", R"(browser.screenshot {"tab_id":"current","full_page":false,"annotate":false})", "", 10,
            "Error: browser.screenshot response missing image.data\n" },
        { "screenshot --json", R"(browser.screenshot {"tab_id":"current","full_page":false,"annotate":false})", "null\n" },
        { "screenshot --tab t1 --css main --full-page --json -o -", R"(browser.screenshot {"selector":"main","tab_id":"t1","full_page":true,"annotate":false})",
            "null\n" },
        { "screenshot --annotate --ref e1 --json --output x.png", R"(browser.screenshot {"ref":"e1","tab_id":"current","full_page":false,"annotate":true})",
            "null\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        ScriptedTransport transport;
        auto outcome = run_cli(transport, words(c.line));
        // An empty expectation has to become an empty vector; wrapped like the others it would
        // demand one request whose text is empty.
        EXPECT_EQ(transport.sent, c.sent.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.sent });
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        // Stderr is compared even for rows that succeed, so a stray warning fails the row too.
        EXPECT_EQ(outcome.err, c.err);
    }
}

// Lines that fail in the parser exit with 2, print nothing on stdout and never reach the
// transport. This is separate from lines that parse but are refused by the command, which exit
// with 10.
TEST(BrowserGrammar, CommandLinesTheGrammarRefusesSendNothing)
{
    // The rows cover missing, repeated, conflicting and out-of-range options. 4294967296 is one
    // more than an unsigned 32-bit number can hold, whereas 4294967295 is accepted elsewhere for
    // --max-nodes. Attaching a value gets its hyphen past the parser but not past the number
    // check, so "--timeout-ms=-1" still fails. Choices are case-sensitive for --button, so Left is
    // refused. "cookies list" takes --pretty but not --json.
    char const* const lines[] = {
        "",
        "bogus",
        "tabs --tab x",
        "open",
        "eval",
        "eval --js 1 --timeout-ms -1",
        "eval --js 1 --timeout-ms=-1",
        "eval --js 1 --timeout-ms=0x10",
        "eval --js 1 --timeout-ms 1.5",
        "query --css main --max-text -2",
        "activate --json --json",
        "activate --tab a --tab b",
        "click",
        "click --ref e1 --css main",
        "click --ref e1 --button Left",
        "click --ref e1 --click-count 4294967296",
        "click --ref e1 --snapshot partial",
        "press --ref e1",
        "press --key -5",
        "press --ref e1 --css a --key x",
        "type --ref e1",
        "type --text x",
        "fill --css a",
        "select-option --css main",
        "drag --ref e1 --to-ref e2 --to-css b",
        "snapshot --format xml",
        "snapshot --max-nodes 4294967296",
        "snapshot --ref e1 --css a",
        "text --ref e1 --css a",
        "console --clear --since 3",
        "console --clear --level error",
        "console --since -1",
        "screenshot --annotate --full-page",
        "screenshot --ref e1 --css a",
        "scroll --dx 0x10",
        "ua",
        "ua --json show --pretty",
        "ua set",
        "ua bogus",
        "cookies",
        "cookies list --json",
        "cookies set --name a",
        "cookies set --value b",
        "cookies set --name a --value b --expires-unix-ms -1",
        "cookies set --name a --value b --expires-unix-ms=1e3",
        "cookies delete --name a",
        "network",
        "network get",
        "network list --status 70000",
        "--allow-destructive --allow-destructive tabs",
    };
    for (auto const* line : lines) {
        SCOPED_TRACE(line);
        ScriptedTransport transport;
        auto outcome = run_cli(transport, words(line));
        // Only the status and the presence of a message are checked here; exact wording is pinned
        // for the smaller table below.
        EXPECT_EQ(outcome.status, 2);
        EXPECT_FALSE(outcome.err.empty());
        EXPECT_TRUE(outcome.out.empty()) << outcome.out;
        EXPECT_TRUE(transport.sent.empty());
    }

    // The refusals the grammar words itself.
    struct Worded {
        std::string line;
        std::string err;
    };
    // A separate word that begins with a hyphen is not taken as the value of --key or
    // --timeout-ms, so the message asks for the attached form. --text is different and accepts
    // "-5" as its own word. The "wait --timeout-ms -1" row also names no condition, yet it gets
    // the grammar's message: parsing fails before the command can check its conditions.
    Worded const worded[] = {
        { "hover --index 1", "error: the following required argument was not provided: --ref <REFERENCE> or --css <SELECTOR>\n" },
        { "select-option --css main",
            "error: the following required argument was not provided: --option <OPTIONS> (or --option-index <OPTION_INDEX>)\n" },
        { "press --key -5", "error: --key needs a value; write one that begins with \"-\" attached, as --key=-5\n" },
        { "wait --timeout-ms -1", "error: --timeout-ms needs a value; write one that begins with \"-\" attached, as --timeout-ms=-1\n" },
        { "eval --js 1 --complete --timeout-ms -1",
            "error: --timeout-ms needs a value; write one that begins with \"-\" attached, as --timeout-ms=-1\n" },
    };
    for (auto const& c : worded) {
        SCOPED_TRACE(c.line);
        ScriptedTransport transport;
        auto outcome = run_cli(transport, words(c.line));
        EXPECT_EQ(outcome.status, 2);
        // Grammar messages begin with a lower-case "error:", while messages from a command that
        // ran begin with "Error:".
        EXPECT_EQ(outcome.err, c.err);
    }

    // A group without its subcommand shows the group's help as the error.
    ScriptedTransport transport;
    // The arguments are passed as a list here, without words(), so the program word has to be
    // written out.
    auto bare = run_cli(transport, { "browser", "cookies" });
    EXPECT_NE(bare.err.find("Manage browser cookies"), std::string::npos) << bare.err;
    // Help that was asked for goes to stdout with status 0, unlike the help shown for a bare
    // group, which goes to stderr.
    auto help = run_cli(transport, { "browser", "click", "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--ref <REFERENCE>"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Click an element (waits until it is visible, enabled, stable, and not covered)"), std::string::npos);
    // The browser's help says what holds in these sessions: network capture is not to be had.
    auto browser = run_cli(transport, { "browser", "--help" });
    EXPECT_EQ(browser.status, 0);
    EXPECT_NE(browser.out.find("Not available here"), std::string::npos) << browser.out;
    // Finding npos means that the word is absent, so this line guards against help text meant for
    // another platform.
    EXPECT_EQ(browser.out.find("Windows"), std::string::npos) << browser.out;
}

// Calls the parser without running a command, to look at the decoded structures. These hold
// defaults and fields that a request can't show, such as the options of the network commands,
// which send nothing in these sessions.
TEST(BrowserGrammar, ParsingDecodesDefaultsAndKeepsListOrder)
{
    namespace cmd = browser_command;
    // The browser field is an optional that holds a variant, so it must be asserted before it is
    // dereferenced, and the alternative must be checked before its fields are read.
    auto parsed = parse_command_line(words("click --ref e12"));
    ASSERT_TRUE(parsed.browser);
    auto const* click = std::get_if<cmd::Click>(&*parsed.browser);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->button, "left");
    EXPECT_EQ(click->click_count, 1u);
    // An index that was not given stays unset and is not turned into 0, since 0 is a valid index:
    // "hover --css a --index 0" sends "index":0.
    EXPECT_FALSE(click->flags.index);
    EXPECT_EQ(click->flags.timeout_ms, 5000u);
    EXPECT_FALSE(parsed.allow_destructive);

    // The group is nested: NetworkOptions holds the tab and a second variant for the subcommand.
    // --tab is written after "list" here and still lands in the outer options, the same place it
    // reaches when written before the subcommand.
    auto network = parse_command_line(words("network list --status 404 --type xhr --limit 5 --tab t1"));
    ASSERT_TRUE(network.browser);
    auto const* options = std::get_if<cmd::NetworkOptions>(&*network.browser);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->tab, "t1");
    auto const* list = std::get_if<cmd::network::List>(&options->command);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 404);
    EXPECT_EQ(list->resource_type, "xhr");
    EXPECT_EQ(list->limit, 5u);

    auto files = parse_command_line(words("set-input-files --css main b.txt a.txt b.txt"));
    ASSERT_TRUE(files.browser);
    ASSERT_TRUE(std::holds_alternative<cmd::SetInputFiles>(*files.browser));
    // Order and duplicates are both kept: b.txt, a.txt, b.txt stays three entries, neither sorted
    // nor merged.
    EXPECT_EQ(std::get<cmd::SetInputFiles>(*files.browser).files, (std::vector<std::string> { "b.txt", "a.txt", "b.txt" }));
    auto open = parse_command_line(words("open x"));
    ASSERT_TRUE(open.browser);
    ASSERT_TRUE(std::holds_alternative<cmd::Open>(*open.browser));
    // For open, a missing --tab stays unset and is sent as null, whereas commands such as reload
    // fall back to "current".
    EXPECT_FALSE(std::get<cmd::Open>(*open.browser).tab);
}

// Tries the three destructive commands without the flag under different values of the environment
// variable, then shows that harmless commands need no permission. The variable is set for the
// whole process, so each round sets or removes it before running anything.
TEST(BrowserCommands, TheDestructiveGuardRefusesBeforeAnythingIsSent)
{
    struct Case {
        // nullopt stands for a variable that is not set, which is a different case from one set to
        // blanks.
        std::optional<std::string> variable;
        bool allowed;
    };
    // Surrounding blanks and letter case are ignored, so "  FALSE " refuses just as "0", a blank
    // value and an unset variable do. The other values tried permit the command, and that includes
    // "no".
    Case const cases[] = {
        { std::nullopt, false },
        { "0", false },
        { "  FALSE ", false },
        { "   ", false },
        { "1", true },
        { "no", true },
        { "yes", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.variable.value_or("(unset)"));
        if (c.variable)
            ::setenv("NYDEV_DESKTOP_ALLOW_DESTRUCTIVE", c.variable->c_str(), 1);
        else
            ::unsetenv("NYDEV_DESKTOP_ALLOW_DESTRUCTIVE");
        // None of these lines carries --allow-destructive, so the variable alone decides the
        // outcome.
        for (auto const* line : { "close", "cookies delete --name a --domain b", "cookies clear" }) {
            SCOPED_TRACE(line);
            ScriptedTransport transport;
            auto outcome = run_cli(transport, words(line));
            if (c.allowed) {
                EXPECT_EQ(outcome.status, 0);
                // Counts the requests without looking at their content, which the grammar tables
                // already pin.
                EXPECT_EQ(transport.sent.size(), 1u);
            } else {
                // Refusal has its own status, 6, so a script can tell it from a parse error (2) or
                // a failed command (10).
                EXPECT_EQ(outcome.status, 6);
                EXPECT_EQ(outcome.err, "Error: destructive command needs --allow-destructive (or NYDEV_DESKTOP_ALLOW_DESTRUCTIVE=1)\n");
                EXPECT_TRUE(transport.sent.empty());
            }
        }
    }
    ::unsetenv("NYDEV_DESKTOP_ALLOW_DESTRUCTIVE");
    // The variable has just been removed, so these two lines succeed without permission of either
    // kind. It also stays unset for the tests that follow.
    ScriptedTransport transport;
    EXPECT_EQ(run_cli(transport, words("cookies list")).status, 0);
    EXPECT_EQ(run_cli(transport, words("reload")).status, 0);
}

// These lines satisfy the parser, but the command rejects the combination with status 10 before
// sending. The last part covers errors that come back from the transport and the statuses they
// lead to.
TEST(BrowserCommands, ClientSideRefusalsHaveTheirTextsAndStatuses)
{
    struct Case {
        std::string line;
        std::string error;
    };
    // The line between parser and command is not the same for each pair of options. "drag --ref
    // e1" without a target parses and is refused here, while giving both --to-ref and --to-css is
    // a grammar error with status 2. For wait-url, giving neither and giving both are refused here
    // alike. The network rows need complete arguments to get this far: "network get" without --id
    // already fails in the parser.
    Case const cases[] = {
        { "wait", "pass exactly one wait condition: --loaded, --exists, --visible, --hidden, --editable, or --js" },
        { "wait --loaded --exists a", "pass exactly one wait condition: --loaded, --exists, --visible, --hidden, --editable, or --js" },
        { "wait-url", "pass exactly one of --url or --contains" },
        { "wait-url --url a --contains b", "pass exactly one of --url or --contains" },
        { "drag --ref e1", "pass exactly one of --to-ref or --to-css" },
        { "network enable", "browser network capture needs a web engine that reports its network traffic, which this session lacks (this session is 'linux')" },
        { "network list --status 404 --failed", "browser network capture needs a web engine that reports its network traffic, which this session lacks (this session is 'linux')" },
        { "network get --id 7", "browser network capture needs a web engine that reports its network traffic, which this session lacks (this session is 'linux')" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        ScriptedTransport transport;
        auto outcome = run_cli(transport, words(c.line));
        EXPECT_EQ(outcome.status, 10);
        EXPECT_EQ(outcome.err, "Error: " + c.error + "\n");
        EXPECT_TRUE(outcome.out.empty());
        // The refusal must come before the request; a check made after sending would print the
        // same error but still act on the browser.
        EXPECT_TRUE(transport.sent.empty());
    }

    // Both scripted failures have the same form and differ in the code in brackets: not_found ends
    // with status 3 and timeout with status 5, not the general 10.
    ScriptedTransport transport;
    transport.answers["browser.text"] = std::unexpected(CommandError { "browser.text failed (not_found): browser tab not found: t9", {} });
    transport.answers["browser.click"] = std::unexpected(CommandError { "browser.click failed (timeout): timed out after 5ms", {} });
    EXPECT_EQ(run_cli(transport, words("text --tab t9")).status, 3);
    EXPECT_EQ(run_cli(transport, words("click --ref e1")).status, 5);
}

// Checks the plain and JSON output of the tab commands, including what is shown in place of
// missing or blank fields.
TEST(BrowserCommands, TabsCurrentAndOpenPrintTheirLines)
{
    ScriptedTransport transport;
    // Nothing is scripted yet, so the tab list is taken as empty: a sentence for people, an empty
    // array for programs.
    EXPECT_EQ(run_cli(transport, words("tabs")).out, "No browser tabs.\n");
    EXPECT_EQ(run_cli(transport, words("tabs --json")).out, "[]\n");
    // The three tabs try the fallbacks. The second title is too long for its 28 columns, so 25
    // characters and "..." remain; its blank URL gives way to the path, /q. The third tab has no
    // id, URL or path, a negative session id and a blank title, and each of those columns shows
    // "-".
    transport.answers["browser.tabs"] = answer(R"([{"tab_id":"t1","path":"/p","session_id":7,"title":"A title of exactly 28 chars","current_url":"https://a.test/"},)"
                                               R"({"tab_id":"t2","path":"/q","title":"A title that runs on for forty characters","current_url":" "},)"
                                               R"({"session_id":-1,"title":" "}])");
    // Compared with its padding, so a changed column width fails here: the title column is 28 wide
    // with two spaces after it.
    EXPECT_EQ(run_cli(transport, words("tabs")).out,
        "TAB ID                                SESSION   TITLE                         URL\n"
        "t1                                    7         A title of exactly 28 chars   https://a.test/\n"
        "t2                                    -         A title that runs on for ...  /q\n"
        "-                                     -         -                             -\n");

    // Having no current tab is an error in plain mode, but with --json the null reply is passed on
    // and the command succeeds.
    auto none = run_cli(transport, words("current"));
    EXPECT_EQ(none.status, 10);
    EXPECT_EQ(none.err, "Error: no current browser tab\n");
    EXPECT_EQ(run_cli(transport, words("current --json")).out, "null\n");
    // An empty current_url counts as missing, so the path is printed after the id.
    transport.answers["browser.current"] = answer(R"({"tab_id":"t1","path":"/p","current_url":""})");
    EXPECT_EQ(run_cli(transport, words("current")).out, "t1  /p\n");

    // The output of open is the new tab's id, so a reply without one is an error rather than an
    // empty line.
    auto unnamed = run_cli(transport, words("open a.test"));
    EXPECT_EQ(unnamed.err, "Error: browser.open response did not include tab_id\n");
    // Other parts of the reply, such as surface, are ignored in plain mode.
    transport.answers["browser.open"] = answer(R"({"tab_id":"t5","surface":{"id":null}})");
    EXPECT_EQ(run_cli(transport, words("open a.test")).out, "t5\n");
    EXPECT_EQ(run_cli(transport, words("reload")).out, "");
    EXPECT_EQ(run_cli(transport, words("reload --json")).out, "{}\n");
}

// Uses one transport throughout; assigning to answers replaces the earlier reply for that method,
// so the order of the statements matters.
TEST(BrowserCommands, WaitsAndTheUserAgentPrintTheirLines)
{
    ScriptedTransport transport;
    struct Case {
        std::string_view result;
        std::string_view line;
    };
    // The two parts of the line are judged separately. 120 is printed as "in 120ms"; 1.5 is not a
    // whole number and -3 is negative, so the time is dropped without an error. The URL still
    // appears when the time is dropped, giving "ok: x". A null reply means plain "ok".
    Case const waits[] = {
        { R"({"elapsed_ms":120,"current_url":"about:blank"})", "ok in 120ms: about:blank\n" },
        { R"({"elapsed_ms":120})", "ok in 120ms\n" },
        { R"({"elapsed_ms":1.5,"current_url":"x"})", "ok: x\n" },
        { R"({"elapsed_ms":-3})", "ok\n" },
        { "null", "ok\n" },
    };
    for (auto const& c : waits) {
        transport.answers["browser.wait"] = answer(c.result);
        EXPECT_EQ(run_cli(transport, words("wait --loaded")).out, c.line) << c.result;
    }
    EXPECT_EQ(run_cli(transport, words("eval --js 1")).out, "null\n");

    // Null is a valid state for both fields and gets its own wording, one for a user agent that
    // was not configured and one for having no open tab to ask.
    transport.answers["browser.ua.show"] = answer(R"({"configured":null,"effective":null})");
    EXPECT_EQ(run_cli(transport, words("ua show")).out, "configured: platform default\neffective: unavailable (no open browser tab)\n");
    // JSON modes print the reply as it came, without checking its fields; --pretty indents by two
    // spaces.
    EXPECT_EQ(run_cli(transport, words("ua show --json")).out, "{\"configured\":null,\"effective\":null}\n");
    EXPECT_EQ(run_cli(transport, words("ua show --pretty")).out, "{\n  \"configured\": null,\n  \"effective\": null\n}\n");
    // A configured value must be a string or null, so 5 is refused. Stdout stays empty, which
    // shows that both fields are checked before a line is printed.
    transport.answers["browser.ua.show"] = answer(R"({"configured":5,"effective":"x"})");
    auto bad = run_cli(transport, words("ua show"));
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "Error: browser user-agent response had invalid configured state\n");
    // Here effective is absent, which is an error, although an explicit null would have been
    // accepted.
    transport.answers["browser.ua.show"] = answer(R"({"configured":"A"})");
    EXPECT_EQ(run_cli(transport, words("ua show")).err, "Error: browser user-agent response had invalid effective state\n");
    EXPECT_EQ(run_cli(transport, words("ua set X")).out, "");
    EXPECT_EQ(run_cli(transport, words("cookies list")).out, "[]\n");
}

// Tests open_url() directly. The result depends on the working directory, on HOME and on which
// files exist, so all three are fixed first.
TEST(BrowserCommands, OpenTurnsWhatWasTypedIntoAUrl)
{
    InTempDir dir;
    // Only the existence of the file matters. The temporary stream is destroyed at the end of the
    // statement, so the file is on disk before open_url() runs.
    std::ofstream(dir.path() / "page.html") << "<p>";
    char const* home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    std::optional<std::string> const saved_home = home ? std::optional<std::string>(home) : std::nullopt;
    ::setenv("HOME", "/home/u", 1);
    // Read after InTempDir has moved the process, so it is the directory that relative paths are
    // resolved against.
    auto const cwd = fs::current_path().string();
    struct Case {
        std::string typed;
        std::string url;
    };
    Case const cases[] = {
        { "   ", "" },
        { "example.com", "https://example.com" },
        { "localhost:8080/app", "http://localhost:8080/app" },
        { "api.localhost", "http://api.localhost" },
        { "192.168.1.10", "http://192.168.1.10" },
        { "user@127.0.0.1:9000/x", "http://user@127.0.0.1:9000/x" },
        { "172.32.0.1", "https://172.32.0.1" },
        { "172.16.5.5", "http://172.16.5.5" },
        { "10.1.2.3?q", "http://10.1.2.3?q" },
        { "0.0.0.0", "http://0.0.0.0" },
        { "[::1]:3000", "http://[::1]:3000" },
        { "[2001:db8::1]", "https://[2001:db8::1]" },
        { " HTTP://Example.com ", "HTTP://Example.com" },
        { "chrome-extension://id/x", "chrome-extension://id/x" },
        { "ABOUT:blank", "ABOUT:blank" },
        { "data:text/plain,hi", "data:text/plain,hi" },
        { "./docs/My Page.html", "file://" + cwd + "/docs/My%20Page.html" },
        { "/a/./b/../c", "file:///a/c" },
        { "/../x", "file:///../x" },
        { "/tmp/\xff\\a b", "file:///tmp/%EF%BF%BD/a%20b" },
        { "~/notes.txt", "file:///home/u/notes.txt" },
        { "~", "file:///home/u" },
        { "page.html", "file://" + cwd + "/page.html" },
        { "missing.html", "https://missing.html" },
    };
    // A failed EXPECT does not end the test, so the code below that restores HOME is still
    // reached.
    for (auto const& c : cases)
        EXPECT_EQ(open_url(c.typed), c.url) << c.typed;
    // A HOME that was unset before must be removed again; setting it to an empty string would
    // leave a different environment.
    if (saved_home)
        ::setenv("HOME", saved_home->c_str(), 1);
    else
        ::unsetenv("HOME");
}

// Tests the text filter alone. It removes control characters rather than whole escape sequences,
// so the printable rest of a sequence stays visible as harmless text.
TEST(TerminalText, ControlsEscapesAndBidiControlsNeverReachTheTerminal)
{
    struct Case {
        std::string text;
        std::string safe;
    };
    // Tab and newline survive; escape, bell, carriage return and delete are dropped, so "\x1b[31m"
    // leaves "[31m". U+009B, encoded as C2 9B, is a control character and vanishes, but a lone 9B
    // byte is invalid UTF-8 and becomes U+FFFD. Some literals are split because a hex escape takes
    // in as many hex digits as follow: "\x9B31" would be read as one escape, and so would "\xAE"
    // run together with the d of "desrever".
    Case const cases[] = {
        { "plain\ttab\nline", "plain\ttab\nline" },
        { "red \x1b[31mtext\x1b[0m", "red [31mtext[0m" },
        { "title \x1b]0;owned\x07 end", "title ]0;owned end" },
        { "over\rwrite", "overwrite" },
        { "del\x7f and nul", "del and nul" },
        { "c1 \xC2\x9B" "31m csi", "c1 31m csi" },
        { "bidi \xE2\x80\xAE" "desrever\xE2\x80\xAC", "bidi desrever" },
        { "isolate \xE2\x81\xA6x\xE2\x81\xA9 mark \xE2\x80\x8F", "isolate x mark " },
        { "raw \x9B byte", "raw \xEF\xBF\xBD byte" },
        { "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80" },
    };
    // PrintToString escapes the input, so a failing case does not send its raw control bytes to
    // the terminal of whoever runs the tests.
    for (auto const& c : cases)
        EXPECT_EQ(sanitize_terminal_text(c.text), c.safe) << ::testing::PrintToString(c.text);
}

// Feeds control characters through the commands that print page content and checks that the filter
// is applied on each of these routes, error messages included.
TEST(TerminalText, PageTextIsPrintedSafelyInEveryListing)
{
    ScriptedTransport transport;
    // The reply sets navigated, diff.unchanged and truncated at once to fix how they combine: two
    // "#" lines come before the outline, and the notice about truncation goes to stderr so that
    // stdout holds the snapshot alone.
    transport.answers["browser.snapshot"] = answer(
        R"({"navigated":true,"url":"https://x.test/\u001b[2J","diff":{"unchanged":true},"text":"- button \"Pay\u202e\" [ref=e1]\n- link \"\u001b]8;;evil\u0007go\" [ref=e2]","truncated":true})");
    auto snapshot = run_cli(transport, words("snapshot"));
    EXPECT_EQ(snapshot.status, 0);
    EXPECT_EQ(snapshot.out, "# navigated to https://x.test/[2J\n# no changes\n- button \"Pay\" [ref=e1]\n- link \"]8;;evilgo\" [ref=e2]\n");
    EXPECT_EQ(snapshot.err, "snapshot truncated; pass --ref/--css to snapshot a subtree or raise --max-nodes/--max-chars\n");

    // JSON output escapes the characters instead of removing them, so no raw escape byte is
    // printed and yet no data is lost: parsing the output gives back the original text. The
    // truncation notice is left out, since the reply already carries that field.
    auto json = run_cli(transport, words("snapshot --json"));
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
    EXPECT_NE(json.out.find("Pay\\u202e"), std::string::npos) << json.out;
    EXPECT_EQ(Value::parse(json.out)["text"], Value::parse(R"("- button \"Pay\u202e\" [ref=e1]\n- link \"\u001b]8;;evil\u0007go\" [ref=e2]")"));
    // Asking for the json format switches the printed output to JSON as well, without --json.
    EXPECT_EQ(run_cli(transport, words("snapshot --format json")).out, json.out);

    // When the reply has both a diff and a full text, the diff is printed first. The control
    // character U+009B is removed from the diff too.
    transport.answers["browser.snapshot"] = answer(R"({"diff":{"text":"+ new \u009b1m"},"text":"all"})");
    EXPECT_EQ(run_cli(transport, words("snapshot --since-last")).out, "+ new 1m\nall\n");

    // The carriage return is removed and the newline kept, so a CRLF line end turns into a plain
    // one, and the tab survives.
    transport.answers["browser.text"] = answer(R"({"markdown":"# Head\r\n\tbody \u001b[5m"})");
    EXPECT_EQ(run_cli(transport, words("text")).out, "# Head\n\tbody [5m\n");
    // A reply without text still prints a line end, so the output is one empty line.
    transport.answers["browser.text"] = answer(R"({})");
    EXPECT_EQ(run_cli(transport, words("text")).out, "\n");

    // The second entry lacks a seq and is shown as 0, and the escape character in its level is
    // removed as it would be in the text. The count of dropped entries follows on a line of its
    // own.
    transport.answers["browser.console.list"]
        = answer(R"({"entries":[{"seq":4,"level":"error","text":"boom \u001b[1A\u001b[2K"},{"level":"log\u001b","text":"x"}],"dropped":2,"next_seq":5})");
    EXPECT_EQ(run_cli(transport, words("console")).out, "[4] error: boom [1A[2K\n[0] log: x\n(2 older entries were dropped)\n");
    // An empty list and a missing one are different cases: the first prints a sentence and the
    // dropped count, the second prints nothing even though dropped is 3.
    transport.answers["browser.console.list"] = answer(R"({"entries":[],"dropped":3})");
    EXPECT_EQ(run_cli(transport, words("console")).out, "No console entries.\n(3 older entries were dropped)\n");
    transport.answers["browser.console.list"] = answer(R"({"dropped":3})");
    EXPECT_EQ(run_cli(transport, words("console")).out, "");
    EXPECT_EQ(run_cli(transport, words("console --clear")).out, "");
    EXPECT_EQ(run_cli(transport, words("console --clear --json")).out, "{}\n");

    // One field of a line stays on its line: a page cannot add rows of its own.
    transport.answers["browser.tabs"] = answer(R"([{"tab_id":"t1","title":"\u001b]0;pwned\u0007Shop\nt2\tfake","current_url":"https://s.test/"}])");
    // Within a table cell, newline and tab become spaces, unlike in page text, where they are
    // kept. The title therefore ends as "Shop t2 fake" on one row instead of starting a false
    // second row.
    EXPECT_EQ(run_cli(transport, words("tabs")).out,
        "TAB ID                                SESSION   TITLE                         URL\n"
        "t1                                    -         ]0;pwnedShop t2 fake          https://s.test/\n");
    // The same rule for the URL of a wait: its newline becomes a space, so the forged "ok in 0ms"
    // can't pass for a line of its own.
    transport.answers["browser.wait"] = answer(R"({"elapsed_ms":1,"current_url":"https://a.test/\nok in 0ms: https://bank.test/"})");
    EXPECT_EQ(run_cli(transport, words("wait --loaded")).out, "ok in 1ms: https://a.test/ ok in 0ms: https://bank.test/\n");

    // Error texts can quote what a page threw, so they go through the filter before they reach
    // stderr.
    transport.answers["browser.eval"] = std::unexpected(CommandError { "browser.eval failed (request_failed): Error: \x1b[2Jgone", {} });
    EXPECT_EQ(run_cli(transport, words("eval --js x")).err, "Error: browser.eval failed (request_failed): Error: [2Jgone\n");
}

// Actions are silent unless a snapshot was returned. The second half checks how file arguments are
// turned into absolute paths before they are sent.
TEST(BrowserCommands, ActionsPrintTheOutlineTheyReturn)
{
    ScriptedTransport transport;
    EXPECT_EQ(run_cli(transport, words("click --ref e1")).out, "");
    EXPECT_EQ(run_cli(transport, words("click --ref e1 --json")).out, "{}\n");
    // Plain mode prints just the outline inside snapshot and leaves ok and action out; --json
    // prints the whole reply.
    transport.answers["browser.click"] = answer(R"({"ok":true,"action":"click","snapshot":{"diff":{"text":"~ e1 pressed"}}})");
    EXPECT_EQ(run_cli(transport, words("click --ref e1 --snapshot diff")).out, "~ e1 pressed\n");
    EXPECT_EQ(run_cli(transport, words("click --ref e1 --snapshot diff --json")).out,
        "{\"ok\":true,\"action\":\"click\",\"snapshot\":{\"diff\":{\"text\":\"~ e1 pressed\"}}}\n");

    InTempDir dir;
    // A separate transport, so that its first recorded request is the upload and not one of the
    // clicks above.
    ScriptedTransport files;
    // Must be an ASSERT: if the command failed without sending, front() below would read from an
    // empty vector.
    ASSERT_EQ(run_cli(files, words("set-input-files --css input a.txt /etc/hosts ./b.png ~/c")).status, 0);
    auto const cwd = fs::current_path().string();
    // A relative path gets the working directory in front and is otherwise left as typed:
    // "./b.png" keeps its "./", and "~/c" is not expanded to HOME, unlike in open_url(). The
    // absolute /etc/hosts is unchanged. None of the relative files exist here, so the command does
    // not require them to.
    EXPECT_EQ(files.sent.front(),
        R"(browser.set_input_files {"selector":"input","tab_id":"current","timeout_ms":5000,"files":[")" + cwd + R"(/a.txt","/etc/hosts",")" + cwd
            + R"(/./b.png",")" + cwd + R"(/~/c"]})");
}

// Builds a screenshot reply with further fields in front of the image. The text in extra is pasted
// in directly after the opening brace, so it must be empty or end with a comma for the result to
// be valid JSON. Doubled braces are how fmt writes a literal brace.
std::string png_envelope(std::string_view extra)
{
    // "\x89PNG\r\n\x1a\n" and a little more, in standard base64.
    return fmt::format(R"({{{}"image":{{"mime":"image/png","encoding":"base64","data":"iVBORw0KGgpQTkc="}}}})", extra);
}

// Follows one image through the places it can go: the default folder, a named file, stdout, and
// nowhere at all with --json. Marks and notices move to stderr when stdout carries the image.
TEST(BrowserScreenshot, WritesThePngWhereAskedAndListsTheMarks)
{
    // The default folder is created under the working directory, so the test needs a directory of
    // its own that starts empty.
    InTempDir dir;
    ScriptedTransport transport;
    transport.answers["browser.screenshot"] = answer(png_envelope(R"("tab_id":"tab/3 \u00e9.x",)"));
    auto shot = run_cli(transport, words("screenshot"));
    ASSERT_EQ(shot.status, 0) << shot.err;
    EXPECT_EQ(transport.sent.front(), R"(browser.screenshot {"tab_id":"current","full_page":false,"annotate":false})");
    auto const folder = dir.path() / ".velmora" / "screenshots";
    ASSERT_TRUE(fs::is_directory(folder));
    // Taking the first entry is enough because a single screenshot has been saved so far; with
    // more files the order of the iterator would be unspecified.
    auto const file = fs::directory_iterator(folder)->path();
    // The label comes from the tab id, with unsuitable characters replaced by hyphens: in "tab/3
    // é.x" the slash gives one, and the space, é and dot give three, hence "tab-3---x". The é
    // counts once although it takes two bytes in UTF-8. The prefix alone is compared, since more
    // text follows it in the name.
    EXPECT_TRUE(file.filename().string().starts_with("tab-3---x-")) << file;
    EXPECT_EQ(file.extension(), ".png");
    // The encoded data has 16 characters with one padding sign, so it decodes to 16 / 4 * 3 - 1 =
    // 11 bytes: the 8-byte PNG signature and three more.
    EXPECT_EQ(fs::file_size(file), 11u);
    EXPECT_EQ(shot.out, file.string() + "  (11 bytes)\n");

    // The first mark tests rounding, where 10.4 becomes 10 and 20.6 becomes 21, and a name that
    // needs escaping. The second has no name and an empty box, which print as no name and as
    // zeros.
    transport.answers["browser.screenshot"] = answer(png_envelope(
        R"("tab_id":"t1","marks":[{"ref":"e1","role":"button","name":"Say \"hi\"\u202e","box":{"x":10.4,"y":20.6,"width":100,"height":50}},)"
        R"({"ref":"e2","role":"link","box":{}}],"clipped":true,)"));
    // The shots folder does not exist beforehand, so the command has to create it. The path is
    // printed as it was typed, not made absolute.
    auto annotated = run_cli(transport, words("screenshot --annotate -o shots/a.png"));
    ASSERT_EQ(annotated.status, 0) << annotated.err;
    // Names are printed as JSON strings, so the quotes and the U+202E inside them appear as
    // escapes rather than being removed.
    EXPECT_EQ(annotated.out, "shots/a.png  (11 bytes)\ne1 button \"Say \\\"hi\\\"\\u202e\" @ 10,21 100x50\ne2 link @ 0,0 0x0\n");
    EXPECT_EQ(annotated.err, "element is larger than the viewport; the capture is cut at its edges\n");
    EXPECT_EQ(fs::file_size(dir.path() / "shots" / "a.png"), 11u);

    // With "-" as the output, stdout must hold the image bytes and nothing else or the PNG would
    // be spoiled. The list of marks therefore goes to stderr, ahead of the notice about clipping,
    // and the line with the size is left out.
    auto to_stdout = run_cli(transport, words("screenshot --annotate --output -"));
    ASSERT_EQ(to_stdout.status, 0);
    EXPECT_EQ(to_stdout.out, std::string("\x89PNG\r\n\x1a\nPNG", 11));
    EXPECT_EQ(to_stdout.err, "e1 button \"Say \\\"hi\\\"\\u202e\" @ 10,21 100x50\ne2 link @ 0,0 0x0\n"
                             "element is larger than the viewport; the capture is cut at its edges\n");

    auto json = run_cli(transport, words("screenshot --json -o never.png"));
    EXPECT_EQ(Value::parse(json.out)["tab_id"], "t1");
    // --json prints the reply and writes no file, even when -o names one.
    EXPECT_FALSE(fs::exists(dir.path() / "never.png"));

    // A reply without an image is an error in plain mode. The assignment replaces the earlier
    // reply, so it has to come after the cases that need the image.
    transport.answers["browser.screenshot"] = answer(R"({"tab_id":"t1"})");
    auto missing = run_cli(transport, words("screenshot"));
    EXPECT_EQ(missing.status, 10);
    EXPECT_EQ(missing.err, "Error: browser.screenshot response missing image.data\n");
    // Letters, digits and hyphens pass through unchanged, so an ordinary tab id stays readable in
    // the file name.
    EXPECT_EQ(screenshot_file_label("tab-3"), "tab-3");
}

}
}
