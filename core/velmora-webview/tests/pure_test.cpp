#include <velmora/webview/cookies.h>
#include <velmora/webview/engine_url.h>
#include <velmora/webview/policy.h>
#include <velmora/webview/scripts.h>
#include <velmora/webview/source_lines.h>
#include <velmora/webview/url_callback.h>
#include <velmora/webview/web_value.h>

#include <velmora/base/text/strings.h>

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace velmora::webview;
namespace uc = velmora::webview::url_callback;

TEST(UrlCallback, MatchKeys)
{
    struct Case {
        std::string url;
        std::optional<std::string> key;
    };
    for (auto const& c : { Case { " HTTPS://Example.COM/Back/?q=1#f ", "https://example.com/Back" },
             Case { "myapp:Opaque/Rest", "myapp:Opaque/Rest" }, Case { "https://Host.com///", "https://host.com" },
             Case { ":nothing", std::nullopt }, Case { "nocolon", std::nullopt }, Case { "my app://x", std::nullopt },
             Case { "my_app://x", std::nullopt } }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(uc::match_key(c.url), c.key);
    }
}

TEST(UrlCallback, DispatchGoesToTheNewestLiveWaiter)
{
    EXPECT_FALSE(uc::dispatch("https://cb.example/done"));
    auto older = uc::UrlCallbackChannel::register_url("https://cb.example/done");
    ASSERT_TRUE(older);
    {
        auto newer = uc::UrlCallbackChannel::register_url("HTTPS://CB.example/done/");
        ASSERT_TRUE(newer);
        EXPECT_TRUE(uc::dispatch("  https://cb.example/done?code=1 "));
        EXPECT_EQ(newer->receiver().try_recv().value, "https://cb.example/done?code=1");
        EXPECT_FALSE(older->receiver().try_recv().value);
        EXPECT_FALSE(uc::dispatch("https://cb.example/DONE"));
    }
    EXPECT_TRUE(uc::dispatch("https://cb.example/done"));
    EXPECT_TRUE(older->receiver().try_recv().value);
    EXPECT_EQ(uc::UrlCallbackChannel::register_url("nope").error(),
        "invalid callback URL nope: must be an absolute URL with a scheme");
}

TEST(Cookies, ValidationMessagesInOrder)
{
    struct Case {
        WebViewCookieSetRequest request;
        std::string message;
    };
    Case cases[] = {
        { { .url = " ", .name = " " }, "cookie url is required" },
        { { .url = "https://a", .name = "" }, "cookie name is required" },
        { { .url = "https://a", .name = "a b" }, "cookie name contains invalid characters" },
        { { .url = "https://a", .name = "a", .value = "x;y" }, "cookie value contains invalid characters" },
        { { .url = "https://a", .name = "a", .value = "x", .path = "/\x01" }, "cookie path contains invalid characters" },
        { { .url = "https://a", .name = "a", .domain = "a;b" }, "cookie domain contains invalid characters" },
        { { .url = "https://a", .name = "a", .value = "with spaces" }, "" },
        { { .url = "https://a", .name = "a", .value = std::string(100 * 1024, 'v') }, "cookie name and value exceed 4096 bytes" },
        { { .url = "https://a", .name = "ab", .value = std::string(4094, 'v') }, "" },
        { { .url = "https://a", .name = "ab", .value = std::string(4095, 'v') }, "cookie name and value exceed 4096 bytes" },
        { { .url = "https://a", .name = "a", .path = "/" + std::string(1024, 'p') }, "cookie path exceeds 1024 bytes" },
        { { .url = "https://a", .name = "a", .domain = std::string(1025, 'd') }, "cookie domain exceeds 1024 bytes" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        auto valid = validate_cookie_set_request(c.request);
        EXPECT_EQ(valid ? std::string() : valid.error().message(), c.message);
    }
}

TEST(Cookies, RecordsLeaveOutWhatTheCookieDoesNotHave)
{
    WebViewCookie plain { .name = "a", .value = "b", .domain = ".a.test", .path = "/", .session = true };
    EXPECT_EQ(to_json(plain).dump(),
        R"({"name":"a","value":"b","domain":".a.test","path":"/","secure":false,"http_only":false,"session":true})");
    WebViewCookie full { .name = "a", .value = "b", .domain = "a.test", .path = "/", .host_only = true, .secure = true,
        .expires_unix_ms = 5000, .same_site = WebViewCookieSameSite::Strict };
    EXPECT_EQ(to_json(full).dump(), R"({"name":"a","value":"b","domain":"a.test","path":"/","host_only":true,"secure":true,)"
                                    R"("http_only":false,"session":false,"expires_unix_ms":5000,"same_site":"strict"})");
}

TEST(Cookies, HeadersDomainsAndMaxAge)
{
    EXPECT_EQ(cookie_domain_attribute(" example.com "), ".example.com");
    EXPECT_EQ(normalize_cookie_domain("..EXAMPLE.com"), "example.com");
    EXPECT_EQ(cookie_max_age_seconds(1500, 1000), 0);
    EXPECT_EQ(cookie_max_age_seconds(91900, 1000), 90);
    EXPECT_EQ(cookie_max_age_seconds(0, 1000), 0);
    WebViewCookieSetRequest r { .url = "https://a", .name = "n", .value = "v", .domain = "a.com", .path = " ",
        .secure = true, .http_only = true, .expires_unix_ms = 11000, .same_site = WebViewCookieSameSite::Strict };
    EXPECT_EQ(http_only_cookie_header(r, 1000), "n=v; Domain=.a.com; Path=/; Secure; HttpOnly; SameSite=strict; Max-Age=10");
    auto parsed = parse_cookie_set_request(R"({"name":"n","value":"v","same_site":"lax","domain":null})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path, "/");
    EXPECT_EQ(parsed->same_site, WebViewCookieSameSite::Lax);
    EXPECT_FALSE(parse_cookie_set_request(R"({"name":"n","value":"v","same_site":"Lax"})"));
    EXPECT_EQ(parse_same_site(" STRICT "), WebViewCookieSameSite::Strict);
    EXPECT_EQ(parse_same_site("weird"), std::nullopt);
}

TEST(SiteData, HostChecksAndRecordMatching)
{
    EXPECT_EQ(*site_data_host("https://Sub.Example.com:8443/x", true, false), "sub.example.com");
    EXPECT_EQ(site_data_host("ftp://x", true, true).error().message(), "site data URL must use HTTP or HTTPS");
    EXPECT_EQ(site_data_host("https://x", false, false).error().message(), "select site data or cache to clear");
    EXPECT_EQ(site_data_host("https://", true, true).error().message(), "site data URL has no host");
    EXPECT_TRUE(site_record_matches(".example.com", "sub.example.com"));
    EXPECT_TRUE(site_record_matches("example.com", "example.com"));
    EXPECT_FALSE(site_record_matches("sub.example.com", "example.com"));
    EXPECT_FALSE(site_record_matches("ample.com", "example.com"));
}

TEST(InputScripts, ResultsKeysAndDeltas)
{
    using namespace input_scripts;
    EXPECT_TRUE(js_action_result(velmora::json::Value::parse(R"({"ok":true})")));
    EXPECT_EQ(js_action_result(velmora::json::Value::parse(R"({"ok":false,"error":"no match"})")).error().display(),
        "Element not found: no match");
    EXPECT_EQ(js_action_result(velmora::json::Value::parse(R"({"ok":false,"error":"not visible","interactable":false})"))
                  .error()
                  .display(),
        "Element not interactable: not visible");
    EXPECT_EQ(js_action_result(velmora::json::Value::parse("null")).error().display(), "Element not found: input action failed");
    EXPECT_EQ(script_key_value("ESC"), "Escape");
    EXPECT_EQ(script_key_value(" enter "), " enter ");
    EXPECT_EQ(script_key_value("F5"), "F5");
    EXPECT_EQ(scroll_delta(2000, 800), 900);
    EXPECT_EQ(scroll_delta(std::nan(""), 800), 0);
    EXPECT_EQ(scroll_delta(10, 0), 0);
    EXPECT_EQ(scroll_delta(100, 800), -300);
    auto helper = parse_helper_element(R"({"ok":true,"count":2,"centerX":1.5,"left":3})");
    ASSERT_TRUE(helper);
    EXPECT_EQ(helper->count, 2u);
    EXPECT_FALSE(parse_helper_element(R"({"ok":true,"count":-1})"));
    EXPECT_EQ(click_via_js("a\xff", 0, false).error().display(), "Platform input error: Invalid selector: invalid UTF-8");
    // Selectors stay data: quotes and script-looking text are JSON string literals.
    auto script = *click_via_js("a'\"); alert(1); //", 0, false);
    EXPECT_NE(script.find(R"(("a'\"); alert(1); //", 0, false))"), std::string::npos);
}

TEST(LoadErrorPage, EscapesOnceAndQuotesTheRetryUrl)
{
    auto html = render_load_error_page({ "<T>", "a & b", "Retry", "https://x/?a=1&b=\"'<" });
    EXPECT_NE(html.find("<h1>&lt;T&gt;</h1><p>a &amp; b</p>"), std::string::npos);
    EXPECT_NE(html.find("data-url=\"https://x/?a=1&amp;b=&quot;&#39;&lt;\""), std::string::npos);
    EXPECT_TRUE(html.starts_with("<!doctype html>"));
}

TEST(LoadErrors, MessagesAreClassified)
{
    struct Case {
        std::string message;
        std::optional<LoadErrorKind> kind;
        bool cancelled;
    };
    for (auto const& c : { Case { "Could not resolve host", LoadErrorKind::Dns, false },
             Case { "The request timed out", LoadErrorKind::Timeout, false },
             Case { "TLS handshake failed", LoadErrorKind::Security, false }, Case { "Load cancelled", std::nullopt, true },
             Case { "Unsupported scheme", LoadErrorKind::InvalidUrl, false },
             Case { "No such file", LoadErrorKind::NotFound, false }, Case { "offline", LoadErrorKind::Network, false },
             Case { "weird", LoadErrorKind::Unknown, false }, Case { "", LoadErrorKind::Unknown, false } }) {
        SCOPED_TRACE(c.message);
        bool cancelled;
        EXPECT_EQ(load_error_kind_from_message(c.message, cancelled), c.kind);
        EXPECT_EQ(cancelled, c.cancelled);
    }
}

TEST(SourceLines, ReportedLinesOfTheDocumentAreToldAsTheAuthors)
{
    // Served lines 1-2 are the author's 1-2, 3-5 the host's (standing at author line 2), 6 on
    // the author's 3 on.
    SourceLines lines;
    lines.add_run(3, 2, true);
    lines.add_run(6, 3, false);
    std::string const url = "ny://nyapp/app.x/pages/a.html";
    struct Case {
        std::string text, told;
    };
    for (auto const& c : {
             Case { "Uncaught Error: x (" + url + ":9:4)", "Uncaught Error: x (" + url + ":6:4)" },
             Case { "f@" + url + ":4:1\ng@" + url + ":2:7", "f@" + url + ":2:1\ng@" + url + ":2:7" },
             Case { "Error (" + url + "x:9:1)", "Error (" + url + "x:9:1)" },
             Case { "Error (ny://nyapp/app.x/pages/view.js:9:1)", "Error (ny://nyapp/app.x/pages/view.js:9:1)" },
             Case { "at " + url + ": nothing", "at " + url + ": nothing" },
             Case { url + ":99999999999999", url + ":99999999999999" },
         })
        EXPECT_EQ(rewrite_document_lines(c.text, url, lines), c.told) << c.text;
    EXPECT_EQ(rewrite_document_lines("a (" + url + ":9:1)", url, SourceLines {}), "a (" + url + ":9:1)");
}

// A page's prints and its downloads after the first each take a fresh gesture of the person,
// and use it up; one print dialog at a time, and none for a page that is not shown.
TEST(PageActivation, PrintsAndFurtherDownloadsEachTakeOneFreshGesture)
{
    using namespace std::chrono_literals;
    policy::PageActivation page;
    auto const t = policy::PageActivation::Clock::now();
    EXPECT_EQ(page.refuse_print(true, t), "gesture_required");
    page.note_input(t);
    EXPECT_EQ(page.refuse_print(false, t), "not_shown");
    EXPECT_EQ(page.refuse_print(true, t + 1s), std::nullopt);
    EXPECT_EQ(page.refuse_print(true, t + 1s), "dialog_open");
    page.print_closed();
    EXPECT_EQ(page.refuse_print(true, t + 2s), "gesture_required");
    page.note_input(t + 3s);
    EXPECT_EQ(page.refuse_print(true, t + 3s + policy::PageActivation::WINDOW + 1ms), "gesture_required");
    page.note_input(t + 10s);
    page.new_document();
    EXPECT_EQ(page.refuse_print(true, t + 10s), "gesture_required");

    EXPECT_EQ(page.refuse_download(t), std::nullopt);
    EXPECT_EQ(page.refuse_download(t), "gesture_required");
    EXPECT_EQ(page.refuse_download(t), "gesture_required");
    page.note_input(t + 1s);
    EXPECT_EQ(page.refuse_download(t + 1s), std::nullopt);
    EXPECT_EQ(page.refuse_download(t + 1s), "gesture_required");
    EXPECT_EQ(page.refused_downloads(), 3u);
}

// A browser tab's page opens one new window per gesture, however many it asks for and however
// late the engine's requests come; a new document starts with none.
TEST(PageActivation, EachGestureLetsOneNewWindowOpen)
{
    policy::PageActivation page;
    EXPECT_FALSE(page.take_new_window());
    page.note_gesture();
    EXPECT_TRUE(page.take_new_window());
    for (int i = 1; i < 20; ++i)
        EXPECT_FALSE(page.take_new_window()) << i;
    page.note_gesture();
    page.note_gesture();
    EXPECT_TRUE(page.take_new_window());
    EXPECT_FALSE(page.take_new_window()) << "two gestures before the window are one";
    page.note_gesture();
    page.new_document();
    EXPECT_FALSE(page.take_new_window());
}

// What a page reports is kept, shown and logged within its kind's bounds, cut where a character
// ends; bytes that are not UTF-8 are repaired without the repair passing the bound.
TEST(WebValue, KeepsShowsAndLogsWithinItsBoundsAtCharacterEnds)
{
    using Kind = WebValue::Kind;
    std::string const euros = [] {
        std::string text;
        for (int i = 0; i < 20000; ++i)
            text += "\u20ac"; // three bytes
        return text;
    }();
    struct Case {
        char const* what;
        Kind kind;
        std::string raw;
        std::size_t kept;
        bool cut;
    };
    for (auto const& c : {
             Case { "short address", Kind::Address, "https://a.test/#x", 17, false },
             Case { "megabyte fragment", Kind::Address, "https://a.test/#" + std::string(1000000, 'z'), WebValue::ADDRESS_KEPT, true },
             Case { "three-byte characters", Kind::Address, euros, WebValue::ADDRESS_KEPT - WebValue::ADDRESS_KEPT % 3, true },
             Case { "invalid bytes", Kind::Title, std::string(10000, '\xff'), WebValue::TITLE_KEPT - WebValue::TITLE_KEPT % 3, true },
             Case { "no value", Kind::Name, "", 0, false },
         }) {
        SCOPED_TRACE(c.what);
        auto const value = WebValue::from_engine(c.kind, c.raw);
        EXPECT_EQ(value.kept().size(), c.kept);
        EXPECT_EQ(value.cut(), c.cut);
        EXPECT_EQ(value.reported_size(), c.raw.size());
        EXPECT_TRUE(velmora::base::is_valid_utf8(value.kept()));
        auto const shown = value.shown();
        EXPECT_LE(shown.size(), WebValue::SHOWN + 3);
        EXPECT_TRUE(velmora::base::is_valid_utf8(shown));
        EXPECT_EQ(shown.ends_with("\u2026"), c.cut);
        EXPECT_LE(value.logged().size(), WebValue::LOGGED + 40);
    }
    EXPECT_EQ(WebValue::from_engine(Kind::Title, nullptr).kept(), "");
    EXPECT_EQ(WebValue::shown("plain"), "plain");
    EXPECT_EQ(WebValue::shown("plain", true), "plain\u2026");
}

// A page's megabyte address comes as the engine's C string at every event of every move: it is
// read only as far as it is kept. The string here runs on, unended, into a page no one may read,
// so that reading it to its end faults.
TEST(WebValue, ReadsTheEnginesStringNoFurtherThanItKeeps)
{
    using Kind = WebValue::Kind;
    auto const page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t const readable = (2 * WebValue::ADDRESS_KEPT + page - 1) / page * page;
    void* mapped = ::mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<char*>(mapped);
    ASSERT_EQ(::mprotect(bytes + readable, page, PROT_NONE), 0);
    std::memset(bytes, 'z', readable);
    std::memcpy(bytes, "https://a.test/#", 16);
    for (auto const& [kind, kept] : { std::pair { Kind::Address, WebValue::ADDRESS_KEPT }, std::pair { Kind::Title, WebValue::TITLE_KEPT } }) {
        auto const value = WebValue::from_engine(kind, static_cast<char const*>(bytes));
        EXPECT_EQ(value.kept().size(), kept);
        EXPECT_TRUE(value.cut());
    }
    // Ended right at the bound, it is whole.
    bytes[WebValue::ADDRESS_KEPT] = '\0';
    auto const whole = WebValue::from_engine(Kind::Address, static_cast<char const*>(bytes));
    EXPECT_EQ(whole.kept().size(), WebValue::ADDRESS_KEPT);
    EXPECT_FALSE(whole.cut());
    ::munmap(mapped, readable + page);
}

// The engine opens what an address names: a '%' that begins no escape is itself, written
// "%25"; escapes stay as they are; what is no address even then is refused with its reason.
TEST(EngineUrl, AStrayPercentIsItselfAndWhatIsNoAddressIsRefused)
{
    struct Case {
        std::string_view url;
        std::optional<std::string_view> engine;
    };
    for (auto const& c : { Case { "file:///tmp/100%.txt", "file:///tmp/100%25.txt" },
             Case { "file:///tmp/a%20b%2F", "file:///tmp/a%20b%2F" }, Case { "https://a.example/%4", "https://a.example/%254" },
             Case { "https://a.example/50%", "https://a.example/50%25" }, Case { "https://a.example/%zz?q=%41", "https://a.example/%25zz?q=%41" },
             Case { "about:blank", "about:blank" }, Case { "", std::nullopt }, Case { "no address", std::nullopt },
             Case { "https://a.example:99999/", std::nullopt } }) {
        SCOPED_TRACE(c.url);
        auto engine = engine_url(c.url);
        ASSERT_EQ(engine.has_value(), c.engine.has_value()) << (engine ? *engine : engine.error().message());
        if (engine)
            EXPECT_EQ(*engine, *c.engine);
        else
            EXPECT_EQ(engine.error().message(), "Invalid URL: " + std::string(c.url));
    }
}

namespace {

struct PersonAddress {
    std::string address;
    std::string shown;
};

// Addresses and how the person reads them, on the native side and on the browser's own pages.
std::vector<PersonAddress> const& person_addresses()
{
    static std::string const long_user = "http://accounts.mybank.example.com:443%2Fsignin%2Foauth%2F" + std::string(300, 'x') + "%2Ftoken%3Dabc@localhost:28602/b";
    static std::vector<PersonAddress> const cases {
        { "http://www.mybank.example.com:secure@localhost:28602/b", "http://localhost:28602/b" },
        { long_user, "http://localhost:28602/b" },
        { "https://user@h.example/p?q=a@b#c@d", "https://h.example/p?q=a@b#c@d" },
        { "https://h.example/path@x", "https://h.example/path@x" },
        { "ftp://a%40b@h.example", "ftp://h.example" },
        { "HTTP://u@h.example\\p@q", "HTTP://h.example\\p@q" },
        { "https://a@b@h.example:8443", "https://h.example:8443" },
        { "https://h.example", "https://h.example" },
        { "mailto:someone@h.example", "mailto:someone@h.example" },
        { "a b://u@h.example", "a b://u@h.example" },
        { "1x://u@h.example", "1x://u@h.example" },
        { "about:blank", "about:blank" },
        { "://x@y", "://x@y" },
        { "", "" },
    };
    return cases;
}

// The text a script of JavaScriptCore's gave back, or its exception's.
std::string evaluated(JSCContext* context, std::string const& script)
{
    JSCValue* value = jsc_context_evaluate(context, script.c_str(), static_cast<gssize>(script.size()));
    std::string text;
    if (auto* exception = jsc_context_get_exception(context)) {
        text = std::string("threw: ") + jsc_exception_get_message(exception);
        jsc_context_clear_exception(context);
    } else if (value) {
        char* chars = jsc_value_to_string(value);
        text = chars ? chars : "";
        g_free(chars);
    }
    if (value)
        g_object_unref(value);
    return text;
}

}

// A user name and password before the host read as the site ("http://bank.example:secure@
// evil.example/"); the person reads the address without them, and a cut one keeps its host, or
// of a host too long for the room its end.
TEST(WebValue, AnAddressForThePersonHasNoUserNameAndKeepsItsHostOrItsEnd)
{
    for (auto const& c : person_addresses())
        EXPECT_EQ(WebValue::address_for_person(c.address), c.shown) << c.address;
    // Cut: the scheme, host and port stay, the rest gives way in its middle.
    std::string const path = "/" + std::string(100, 'p') + "/end";
    EXPECT_EQ(WebValue::address_for_person("https://u:p@h.example:8443" + path, 40),
        "https://h.example:8443" + path.substr(0, 9) + "\u2026" + path.substr(path.size() - 8));
    // A host longer than the room keeps its end, the part that names its owner, and the port.
    EXPECT_EQ(WebValue::address_for_person("https://" + std::string(50, 'h') + ".example/a/b", 20), "https://\u2026hh.example\u2026");
    EXPECT_EQ(WebValue::address_for_person("http://u:p@" + std::string(50, 'h') + ".localhost:28602", 30), "http://\u2026hhhhhh.localhost:28602");
    EXPECT_EQ(WebValue::address_for_person("https://h.example/short", 40), "https://h.example/short");
    auto const euros = WebValue::address_for_person("https://h.example/" + std::string(30, 'e') + "\u20ac\u20ac\u20ac" + std::string(30, 'f'), 30);
    EXPECT_TRUE(velmora::base::is_valid_utf8(euros));
}

// The browser's own pages (the start page, History, Bookmarks, Downloads) show an address with
// their one script, which reads it as the native side does.
TEST(WebValue, TheBrowsersPagesShowAnAddressAsTheNativeSideDoes)
{
    std::ifstream in(std::string(VELMORA_TEST_DATA_DIR) + "/../../../resources/app.velmora.browser/pages/common/address.js");
    ASSERT_TRUE(in) << "the pages' address script";
    std::string const source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    JSCContext* context = jsc_context_new();
    EXPECT_EQ(evaluated(context, "var window = globalThis; " + source + "; typeof addressForPerson"), "function");
    for (auto const& c : person_addresses())
        EXPECT_EQ(evaluated(context, "addressForPerson(" + nlohmann::json(c.address).dump() + ")"), c.shown) << c.address;
    g_object_unref(context);
}

// A frame that kept redirecting was refused some ten times a second, each refusal told of in
// the log: one tab wrote near a gigabyte a day. A refusal is told of once a while per view and
// kind, the next one after the while with how many went untold.
TEST(RepeatedRefusals, TellsOfOneRefusalOfAKindOnceAWhileWithTheCountOfTheRest)
{
    using std::chrono::milliseconds;
    policy::RepeatedRefusals refusals;
    auto const start = std::chrono::steady_clock::time_point {} + std::chrono::hours(1);
    auto const note = [&](std::string const& kind, milliseconds after) {
        auto const told = refusals.note(kind, start + after);
        return std::pair { told.now, told.untold };
    };
    EXPECT_EQ(note("tab-1 redirect", milliseconds(0)), std::pair(true, std::uint64_t { 0 }));
    for (int i = 1; i <= 99; ++i)
        EXPECT_FALSE(note("tab-1 redirect", milliseconds(i * 100)).first) << i;
    // Another kind, and another view, are told of apart.
    EXPECT_EQ(note("tab-1 navigation", milliseconds(500)), std::pair(true, std::uint64_t { 0 }));
    EXPECT_EQ(note("tab-2 redirect", milliseconds(500)), std::pair(true, std::uint64_t { 0 }));
    EXPECT_EQ(note("tab-1 redirect", milliseconds(10000)), std::pair(true, std::uint64_t { 99 }));
    EXPECT_EQ(note("tab-1 redirect", milliseconds(10100)), std::pair(false, std::uint64_t { 1 }));
    // Many views that went quiet keep nothing once more come.
    for (int i = 0; i < 300; ++i)
        note("view-" + std::to_string(i), milliseconds(20000));
    EXPECT_EQ(note("tab-1 redirect", milliseconds(40000)), std::pair(true, std::uint64_t { 0 }));
}
