/*
 * Checks how a package page becomes the HTML that a web view loads: a policy, the bridge
 * configuration and the app's style sheet go in, and the page's own policy tags come out. The
 * tests write pages into the folder of a FolderPackageHost, hand the host and a path to
 * generate_page_html and compare the returned text; the smaller insertion functions are also
 * called directly on literal strings. The surface context source and the view context revision
 * outlive a single test, so revisions are compared with a value read in the same test.
 */
#include "package/folder_package_host.h"

#include <velmora/nyapp/package/page_document.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace velmora::nyapp;
using velmora::nyapp::testing::FolderPackageHost;

namespace {

// Both flags are false, which leaves the dev and runner entries out of the configuration; the
// bare-document test passes true for both and gets dev:true,runner:true.
PageEnvironment environment() { return { "en-US", HostClass::Desktop, false, false }; }

// Matches with exact letter case and moves on by one character after a hit, so overlapping hits
// count: "aa" is found twice in "aaa". An empty needle would match at every position and give the
// text's size plus one.
std::size_t count(std::string_view text, std::string_view needle)
{
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
        ++n;
    return n;
}

// The surface context source is process-wide and set once: it answers for one app id only.
void install_hostile_surface_context()
{
    // A static local is initialised on the first call, so whichever test runs first installs the
    // source and later calls do nothing. Tests that need it can therefore run alone or in any
    // order.
    static bool const installed = install_surface_context_snapshot([](std::string_view app_id) -> std::optional<std::string> {
        if (app_id != "app.surface")
            return std::nullopt;
        return R"({"title":"</script><script>alert(1)</script><!--","line":"a\u2028b"})";
    });
    (void)installed;
}

}

// The page has two policy tags in different letter case and three mentions of the runtime script:
// one in a comment, one inside a quoted string and the real one. Taking the first textual match
// would put the configuration in the wrong place.
TEST(PageDocument, InjectsPolicyAndConfigurationIntoAHostilePage)
{
    install_hostile_surface_context();
    FolderPackageHost app;
    // Has to equal the id the installed source answers for, or the page would carry no surface
    // context and the checks on it further down would fail.
    app.id = "app.surface";
    app.dir.write("nyapp/pages/evil.html", R"(<!DOCTYPE html>
<html><HEAD>
<meta http-equiv="Content-Security-Policy" content="default-src *">
<meta http-equiv="content-security-policy-report-only" content="script-src *">
<meta name="viewport" content="width=device-width">
</HEAD><body>
<!-- <script data-velmora-bridge-runtime="v3-bootstrap" src="ny://assets/bridge-runtime.js"> -->
<script>var s = '<script src="ny://assets/bridge-runtime.js">';</script>
<script data-velmora-bridge-runtime="v3-bootstrap" src="ny://assets/bridge-runtime.js"></script>
</body></html>)");

    // The nonce holds a quote and a closing script tag to test its escaping. The revision is read
    // between the two calls, so the second document has to carry that value plus one.
    auto const first = generate_page_html(app, "pages/evil.html", "n\"once</script>", environment());
    auto const revision = view_context_revision();
    auto const html = generate_page_html(app, "pages/evil.html", "n\"once</script>", environment());
    EXPECT_EQ(view_context_revision(), revision + 1);

    // Exactly our policy, first thing in the head; the page's own policies are gone.
    EXPECT_NE(html.find("<HEAD>\n<meta charset=\"utf-8\" />\n" + content_security_policy_meta() + "\n"), std::string::npos);
    // The inserted policy spells this name once, so a single hit means the page's first policy tag
    // is gone. The second tag is lower case and would not be counted here, hence the separate
    // search for report-only.
    EXPECT_EQ(count(html, "Content-Security-Policy"), 1u);
    EXPECT_EQ(html.find("report-only"), std::string::npos);
    EXPECT_NE(html.find(R"(<meta name="viewport")"), std::string::npos);

    // The configuration sits right before the real bootstrap tag, not the commented or quoted ones.
    auto const config = html.find("<script>(function(){var c=window.__NY_BRIDGE_CFG");
    // The commented tag has the same text earlier in the page, so the search runs from the end to
    // reach the real one.
    auto const real_tag = html.rfind(R"(<script data-velmora-bridge-runtime="v3-bootstrap")");
    ASSERT_NE(config, std::string::npos);
    // The comment stands before this script in the page, so a configuration behind "var s = " is
    // past both decoys.
    EXPECT_GT(config, html.find("var s = "));
    EXPECT_LT(config, real_tag);
    EXPECT_NE(html.find(R"({os:"macOS",displayLanguage:"en-US",hostClass:"desktop",nonce:"n\"once\u003c/script>",)"
                        R"(appleDownstreamURL:"ny-apple://bridge/downstream"});})();</script>)"),
        std::string::npos);

    // Hostile surface data stays data: nothing in it closes the script or opens a comment.
    EXPECT_NE(html.find("surfaceContextRevision:" + std::to_string(revision + 1)), std::string::npos);
    EXPECT_NE(html.find(R"("title":"\u003c/script>\u003cscript>alert(1)\u003c/script>\u003c!--")"), std::string::npos);
    // The separator is an escape again here, while surface_context_json yields its raw UTF-8 bytes
    // for the same source.
    EXPECT_NE(html.find(R"("line":"a\u2028b")"), std::string::npos);
    EXPECT_EQ(html.find("<script>alert(1)"), std::string::npos);
    EXPECT_EQ(count(html, "<!--"), 1u) << "only the page's own comment";
    EXPECT_NE(first, html) << "each document has its own revision";

    // The app style sheet lands before </head>.
    EXPECT_NE(html.find("<style>\nbody { color: red; }\n</style></HEAD>"), std::string::npos);
}

// Compares the whole text, so order and line breaks count: charset, policy, configuration, style
// sheet, then the author's content. With no nonce given, the configuration has no nonce entry at
// all.
TEST(PageDocument, GivesABareDocumentAHeadInOrder)
{
    FolderPackageHost app;
    app.dir.write("nyapp/bare.html", "<p>hi</p>");
    auto const html = generate_page_html(app, "bare.html", std::nullopt, { "zh-Hans", HostClass::Mobile, true, true });
    auto const expected_start = "<head>\n<meta charset=\"utf-8\" />\n" + content_security_policy_meta() + "\n"
        + R"(<script>(function(){var c=window.__NY_BRIDGE_CFG||{}; window.__NY_BRIDGE_CFG=Object.assign({},c,{os:"macOS",)"
        + R"(displayLanguage:"zh-Hans",hostClass:"mobile",appleDownstreamURL:"ny-apple://bridge/downstream",dev:true,runner:true});})();</script>)"
        + "\n<style>\nbody { color: red; }\n</style></head>\n<p>hi</p>";
    EXPECT_EQ(html, expected_start);
}

TEST(PageDocument, AnswersAMissingPageWithTheNotFoundDocument)
{
    FolderPackageHost app;
    // No such file exists, and the name is built from the same kinds of characters as the nonce
    // above, because the answer repeats it inside a script.
    auto const page = "pages/</script><!--x\".html";
    auto const html = generate_page_html(app, page, "abc", environment());
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n<html>\n  <head>\n    <meta charset=\"UTF-8\" />\n    " + content_security_policy_meta()));
    EXPECT_NE(html.find(R"(error: { failedPath: "pages/\u003c/script>\u003c!--x\".html", reason: "not_found" })"), std::string::npos);
    EXPECT_NE(html.find(R"(nonce:"abc")"), std::string::npos);
    // A path written out unescaped would bring a fourth closing tag.
    EXPECT_EQ(count(html, "</script>"), 3u) << "the configuration, the error and the runtime script, nothing more";
    EXPECT_EQ(html.find("color: red"), std::string::npos) << "no style sheet on the 404 document";
    EXPECT_TRUE(html.ends_with("</html>"));
}

TEST(PageDocument, BustsTheDevelopmentViewScriptCacheByAccessTime)
{
    FolderPackageHost app;
    // Making the package folder the development root is what turns on the nydev suffix checked
    // below.
    app.dev_root = app.nyapp();
    app.dir.write("nyapp/pages/index/index.html", R"(<script src="./view.js"></script><script src='./view.js'></script><script src="./view.js"></script>)");
    auto const view = app.nyapp() / "pages/index/view.js";
    // utimensat takes the access time first and the modification time second. 1700000000 s and
    // 123456789 ns make 1700000000123 ms, with the rest cut off; had the modification time been
    // used, the suffix would be 5000.
    struct timespec const times[2] = { { 1700000000, 123456789 }, { 5, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, view.c_str(), times, 0), 0);

    auto const html = generate_page_html(app, "pages/index/index.html", std::nullopt, environment());
    // The first and third tags are rewritten. The one with single quotes stays as it was, since
    // the match is on the double-quoted spelling.
    EXPECT_EQ(count(html, R"(src="./view.js?nydev=1700000000123")"), 2u);
    EXPECT_EQ(count(html, R"(src='./view.js')"), 1u);
}

TEST(PageDocument, InsertsTheBridgeConfigurationWhereTheDocumentAllows)
{
    auto const env = environment();
    // Takes the same nonce and environment as the calls below, so the expected strings hold
    // whatever the configuration contains and the test is about its place alone.
    auto const config = build_bridge_config_script(std::nullopt, env);
    struct Case { std::string_view html; std::string expected; };
    // The configuration goes right behind an opening head tag, else behind the body tag, else to
    // the very front. A runtime script in the text draws it directly in front of itself, with a
    // line break on both sides.
    for (auto const& c : {
             Case { "<html><head></head></html>", "<html><head>" + config + "\n</head></html>" },
             Case { "<body class=x>hi", "<body class=x>" + config + "\nhi" },
             Case { "hi", config + "\nhi" },
             Case { "<script src=\"ny://assets/bridge-runtime.js\"></script>", "\n" + config + "\n<script src=\"ny://assets/bridge-runtime.js\"></script>" },
         }) {
        SCOPED_TRACE(c.html);
        // Comparing the result with a plain string also fails when it holds an error, so no
        // separate check for success is needed.
        EXPECT_EQ(inject_bridge_config_with_bootstrap(c.html, std::nullopt, std::nullopt, std::nullopt, env), c.expected);
    }

    ControlBinding const binding { "pub\"1", "se</script>cret" };
    // The same script tag was enough without a control binding. With one, a tag lacking the
    // data-velmora-bridge-runtime mark is an error and no document comes back.
    auto const missing = inject_bridge_config_with_bootstrap("<script src=\"ny://assets/bridge-runtime.js\"></script>",
        std::nullopt, binding, std::nullopt, env);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "WebView error: trusted control document is missing the bridge runtime script");

    // The script with the secret comes first, then the configuration, then the runtime. Such
    // scripts run in document order, so both have run by the time the runtime starts.
    auto const trusted = inject_bridge_config_with_bootstrap(
        R"(<head><script data-velmora-bridge-runtime="v3-bootstrap" src="ny://assets/bridge-runtime.js"></script>)",
        std::nullopt, binding, std::nullopt, env);
    ASSERT_TRUE(trusted);
    EXPECT_TRUE(trusted->starts_with(R"(<head><script>(function(){let secret="se\u003c/script>cret";)"));
    EXPECT_NE(trusted->find(R"(publicSessionId:"pub\"1")"), std::string::npos);
    EXPECT_NE(trusted->find("</script>\n" + config + "\n<script data-velmora"), std::string::npos);
}

TEST(PageDocument, InjectsStyleSheetsAndPolicyByPlainSearch)
{
    FolderPackageHost app;
    EXPECT_EQ(inject_css(app, "<body", "x", "p"), "<body") << "a cut-off body tag is left alone";
    // With no </head> to go before, the sheet goes behind the body tag; with neither, as in the
    // next line, it goes to the front.
    EXPECT_EQ(inject_css(app, "<BODY id=1>t", "x", "p"), "<BODY id=1><style>\nx\n</style>t");
    EXPECT_EQ(inject_css(app, "t", "x", "p"), "<style>\nx\n</style>t");

    auto const meta = content_security_policy_meta();
    // The other tests take the policy from content_security_policy_meta() and would accept a
    // changed one. This is the place that pins its wording, so a change of policy has to be made
    // here too.
    EXPECT_EQ(meta, "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self' ny: velmora:; "
                    "img-src 'self' ny: velmora: data: blob: https:; media-src 'self' ny: velmora: data: blob: https:; "
                    "connect-src ny-apple:; script-src 'self' ny: velmora: 'unsafe-inline'; "
                    "style-src 'self' ny: velmora: 'unsafe-inline'; font-src 'self' ny: velmora: data:; worker-src 'none'; "
                    "child-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'\">");
    // Without a head, one is made behind the html tag, whose attributes stay; the two later cases
    // with no html tag get theirs at the front.
    EXPECT_EQ(inject_content_security_policy("<html lang=en><p>"), "<html lang=en>\n<head>\n<meta charset=\"utf-8\" />\n" + meta + "\n</head>\n<p>");
    EXPECT_EQ(inject_content_security_policy("<header>x"), "<header>\n<meta charset=\"utf-8\" />\n" + meta + "\nx");
    EXPECT_EQ(inject_content_security_policy("<meta http-equiv=x"), "<head>\n<meta charset=\"utf-8\" />\n" + meta + "\n</head>\n<meta http-equiv=x");
    // The byte FF cannot occur in UTF-8 and comes out as U+FFFD, which is three bytes, so the
    // author's text may grow even where nothing was inserted.
    EXPECT_EQ(inject_content_security_policy("\xff"), "<head>\n<meta charset=\"utf-8\" />\n" + meta + "\n</head>\n\xEF\xBF\xBD");

    EXPECT_EQ(find_ascii_case_insensitive("abc<HeAd>", "<head"), 3u);
    EXPECT_EQ(find_ascii_case_insensitive("ab", "abc"), std::nullopt);
    EXPECT_EQ(escape_js_string("a\\b\"c\nd\re\tf"), "a\\\\b\\\"c\\nd\\re\\tf");
}

TEST(PageDocument, ViewsGetTheSurfaceContextAsDataUnderANewRevision)
{
    install_hostile_surface_context();
    auto const before = view_context_revision();
    EXPECT_EQ(advance_view_context_revision(), before + 1);
    EXPECT_EQ(view_context_revision(), before + 1);
    // Re-written from its parsed value: the same data, in compact JSON.
    EXPECT_EQ(surface_context_json("app.surface"),
        R"({"title":"</script><script>alert(1)</script><!--","line":"a)" "\xE2\x80\xA8" R"(b"})");
    EXPECT_EQ(surface_context_json("app.other"), std::nullopt);
}

// An error the engine reports at a line of the served document is told at the author's line:
// every line the host put in (its policy, the bridge configuration, the app's style sheet) and
// every line of the author's policy it took out is accounted for.
TEST(PageDocument, ServedLinesMapBackToTheAuthorsLines)
{
    FolderPackageHost app;
    app.id = "app.lines";
    // Three lines put in at one place, so that several served lines belong to one line of the
    // author's.
    app.dir.write("nyapp/nyapp.css", "body {\n  margin: 0;\n}\n");
    std::vector<std::string> const author = {
        "<!DOCTYPE html>",
        "<html><head><title>lines</title>",
        "<meta http-equiv=\"Content-Security-Policy\"",
        "  content=\"default-src *\">",
        "<!-- line 5 -->",
        "</head><body>",
        "<script>var seven = 7;</script>",
        "<script data-velmora-bridge-runtime=\"v3-bootstrap\" src=\"ny://assets/bridge-runtime.js\"></script>",
        "<script>var nine = 9;</script>",
        "</body></html>",
    };
    std::string text;
    for (auto const& line : author)
        text += line + "\n";
    app.dir.write("nyapp/pages/lines.html", text);

    auto const document = generate_page_document(app, "pages/lines.html", "nonce", environment());
    // Two generations can be equal because the surface source has nothing for app.lines; pages of
    // app.surface differ from call to call by their revision.
    EXPECT_EQ(document.html, generate_page_html(app, "pages/lines.html", "nonce", environment()));
    ASSERT_FALSE(document.lines.empty());
    std::vector<std::string> served;
    // Running up to and including the size also takes the piece behind the last line break, even
    // an empty one. There find gives npos, min turns it into the size, and at becomes size + 1,
    // which ends the loop.
    for (std::size_t at = 0; at <= document.html.size();) {
        auto const end = std::min(document.html.find('\n', at), document.html.size());
        served.push_back(document.html.substr(at, end - at));
        at = end + 1;
    }
    for (std::uint32_t line : { 5u, 7u, 9u, 10u }) {
        auto const& wanted = author[line - 1];
        auto const found = std::find(served.begin(), served.end(), wanted);
        ASSERT_NE(found, served.end()) << wanted << "\n" << document.html;
        // The iterator distance counts from 0, line numbers from 1.
        auto const served_line = static_cast<std::uint32_t>(found - served.begin() + 1);
        // Makes sure the line really moved; otherwise a map that returns its input would pass.
        EXPECT_GT(served_line, line) << wanted;
        EXPECT_EQ(document.lines.author_line(served_line), line) << wanted << " served at " << served_line;
    }
    // A line of the host's stands where it was put in: the style sheet before "</head>".
    auto const style = std::find(served.begin(), served.end(), "  margin: 0;");
    ASSERT_NE(style, served.end());
    EXPECT_EQ(document.lines.author_line(static_cast<std::uint32_t>(style - served.begin() + 1)), 6u);
}
