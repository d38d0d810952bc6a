#include <velmora/browser/document_sessions.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/scheme.h>

#include <velmora/testing/recording_logger.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace velmora::browser {
namespace {

// Its fields are public so that a test can set the answers beforehand and read the record
// afterwards.
class FakeSource final : public BrowserSchemeSource {
public:
    // The path and number are not compared with anything, so these tests show that a refusal is
    // respected, not which values the handler passes.
    std::expected<void, browser::BrowserError> bound_internal_tab_page(std::string const& path, std::uint64_t) override
    {
        if (!bound)
            return std::unexpected(browser::BrowserError::resource_not_found("browser internal page not bound: " + path));
        return {};
    }
    webview::SchemeOutcome serve_browser_resource(webview::SchemeRequest const& request) override
    {
        // The address is stored as it arrives here, after any rewriting by the handler.
        served.push_back(request.uri);
        return webview::WebResourceResponse {};
    }
    std::expected<std::string, browser::BrowserError> internal_page_html(std::string const&, std::string const& route) override
    {
        // Echoing the route in the body shows a test which route the handler resolved.
        return "<html>" + route + "</html>";
    }
    std::string initial_route() override { return "pages/newtab/index.html"; }
    std::optional<std::filesystem::path> cached_favicon(std::string const& url) override
    {
        auto found = favicons.find(url);
        // The path is wrapped in an optional because the two branches of the conditional need a
        // common type.
        return found == favicons.end() ? std::nullopt : std::optional(found->second);
    }

    // True by default, so a test acts only to take the page away from its tab.
    bool bound = true;
    std::vector<std::string> served;
    std::map<std::string, std::filesystem::path> favicons;
};

webview::SchemeRequest get(std::string uri) { return { "GET", std::move(uri), {}, {} }; }

TEST(BrowserVelmoraScheme, ServesFaviconsFromTheCacheOnly)
{
    velmora::testing::TempDir dir { "favicons" };
    // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
    // before a handler reads them. Neither file holds real image data, so the content type can't
    // come from the contents.
    std::ofstream(dir.path() / "a.png") << "png";
    std::ofstream(dir.path() / "b.bmp") << "bmp";
    FakeSource source;
    source.favicons = { { "https://a.test/", dir.path() / "a.png" }, { "https://b.test/", dir.path() / "b.bmp" } };
    TabSchemeContext tab { "tab-1", "/tabs/tab-1", 3 };

    // The map is keyed by the plain address, so this succeeds only if the handler decodes the
    // percent escapes before the lookup.
    auto found = handle_browser_velmora_scheme(source, tab, get("velmora://favicon?url=https%3A%2F%2Fa.test%2F"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200);
    EXPECT_EQ(found->header("Content-Type"), "image/png");
    EXPECT_EQ(std::get<webview::BytesBody>(found->body).bytes, "png");
    // No query, no url parameter, and a file that is cached but of a type not served: each is an
    // answer with status 404, not a failed call. The no-store header keeps the miss from being
    // remembered once an icon is there.
    for (auto uri : { "velmora://favicon", "velmora://favicon?x=1", "velmora://favicon?url=https%3A%2F%2Fb.test%2F" }) {
        auto missing = handle_browser_velmora_scheme(source, tab, get(uri));
        ASSERT_TRUE(missing) << uri;
        EXPECT_EQ(missing->status, 404) << uri;
        EXPECT_EQ(missing->header("Cache-Control"), "no-store");
    }
}

TEST(BrowserVelmoraScheme, ServesInternalPagesOnlyToTheirBoundTab)
{
    FakeSource source;
    TabSchemeContext tab { "tab-1", "/tabs/tab-1", 3 };
    // The host is matched without regard to case, and the body shows that the start page's route
    // came from initial_route.
    auto page = handle_browser_velmora_scheme(source, tab, get("velmora://NewTab/"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->header("X-Frame-Options"), "DENY");
    EXPECT_EQ(std::get<webview::BytesBody>(page->body).bytes, "<html>pages/newtab/index.html</html>");

    // Three ways to forward: a favicon in any case goes to the shared public file, a page's asset
    // is resolved beside that page with its query kept, and an address under the assets host
    // passes unchanged.
    ASSERT_TRUE(handle_browser_velmora_scheme(source, tab, get("velmora://newtab/FAVICON.ICO")));
    ASSERT_TRUE(handle_browser_velmora_scheme(source, tab, get("velmora://newtab/app.css?v=2")));
    ASSERT_TRUE(handle_browser_velmora_scheme(source, tab, get("velmora://assets/x.png")));
    EXPECT_EQ(source.served,
        (std::vector<std::string> { "ny://nyapp/app.velmora.browser/public/favicon.ico",
            "ny://nyapp/app.velmora.browser/pages/newtab/app.css?v=2", "velmora://assets/x.png" }));
    EXPECT_FALSE(handle_browser_velmora_scheme(source, tab, get("velmora://unknown/")));

    source.bound = false;
    // Emptied so that the final check covers just the three requests below, which try a page, a
    // file by velmora: and a file by ny:.
    source.served.clear();
    EXPECT_FALSE(handle_browser_velmora_scheme(source, tab, get("velmora://newtab/")));
    EXPECT_FALSE(handle_browser_velmora_scheme(source, tab, get("velmora://nyapp/app.velmora.browser/x.js")));
    EXPECT_FALSE(handle_browser_ny_scheme(source, tab, get("ny://nyapp/app.velmora.browser/nyapp.json")));
    EXPECT_TRUE(source.served.empty());
}

TEST(BrowserVelmoraScheme, AnAssetRequestThatRewritesToNoUriIsNotForwarded)
{
    FakeSource source;
    TabSchemeContext tab { "tab-1", "/tabs/tab-1", 3 };
    auto* logger = velmora::testing::RecordingLogger::install();
    ASSERT_NE(logger, nullptr);
    // A raw space, square brackets in a path and angle brackets in a query are not valid in a URI,
    // so the rewritten address fails to parse.
    for (auto uri : { "velmora://newtab/a b.css", "velmora://newtab/x[1].css", "velmora://newtab/app.css?q=<x>" }) {
        // Without this, a message left by the previous address could satisfy the check.
        logger->clear();
        EXPECT_FALSE(handle_browser_velmora_scheme(source, tab, get(uri))) << uri;
        auto const logged = logger->messages();
        // Only the start is compared, since the end of the message differs with the asset.
        EXPECT_TRUE(std::ranges::any_of(logged, [](auto const& text) {
            return text.starts_with("[InternalBrowser] Failed to rewrite internal asset request for host newtab: "
                                    "invalid internal asset uri: ny://nyapp/app.velmora.browser/pages/newtab/");
        })) << uri << " " << ::testing::PrintToString(logged);
    }
    EXPECT_TRUE(source.served.empty()) << ::testing::PrintToString(source.served);
}

TEST(BrowserNyScheme, ServesOnlyTheBrowsersOwnFiles)
{
    FakeSource source;
    TabSchemeContext tab { "tab-1", "/tabs/tab-1", 3 };
    EXPECT_TRUE(handle_browser_ny_scheme(source, tab, get("ny://nyapp/app.velmora.browser/pages/x.js")));
    EXPECT_FALSE(handle_browser_ny_scheme(source, tab, get("ny://nyapp/app.other/index.html")));
    // The capitals in the host must not get another app's file past the check.
    EXPECT_FALSE(handle_browser_ny_scheme(source, tab, get("ny://NYAPP/app.other/index.html")));
    EXPECT_EQ(source.served, std::vector<std::string> { "ny://nyapp/app.velmora.browser/pages/x.js" });
}

TEST(BrowserInternalAssets, ResolveBesideTheirPage)
{
    // The asset replaces the page's file name, and leading slashes are dropped. With nothing left
    // after them the page itself is the result, and a favicon goes to the public folder whichever
    // page asks.
    EXPECT_EQ(internal_asset_path("pages/history/index.html", "/app.js"), "pages/history/app.js");
    EXPECT_EQ(internal_asset_path("index.html", "//app.js"), "app.js");
    EXPECT_EQ(internal_asset_path("index.html", "/"), "index.html");
    EXPECT_EQ(internal_asset_path("pages/a/index.html", "/Favicon.ico"), "public/favicon.ico");
    // An empty host leads to the route given as the first argument.
    EXPECT_EQ(internal_page_target_for_url("start.html", "velmora://")->route, "start.html");
    EXPECT_EQ(internal_page_target_for_url("start.html", "velmora://NEWTAB")->kind, InternalPageTarget::Kind::StartPage);
    EXPECT_FALSE(internal_page_target_for_url("start.html", "https://newtab"));
}

}
}
