// The built-in browser in the running program: tabs opened by a mini-app page's new window, by
// the user interface's tab exports and by the shell's built-in page, browsing pages of a
// loopback server; a download from a tab in the downloads store; the browser's own new-tab page
// as a trusted document; and a hostile page that reaches none of the host's interfaces.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <httplib.h>

#include <string>
#include <thread>

using namespace brevon_steps;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

// A loopback HTTP server with the pages the tests browse.
class PageServer {
public:
    PageServer()
    {
        page("/a", "<title>Page A</title><a id=next href='/b'>next</a>");
        page("/b", "<title>Page B</title>");
        m_server.Get("/file.bin", [](httplib::Request const&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"tab-file.bin\"");
            response.set_content(std::string(4096, 'f'), "application/octet-stream");
        });
        m_server.Get("/asked.bin", [](httplib::Request const&, httplib::Response& response) {
            response.set_content(std::string(1024, 'a'), "application/octet-stream");
        });
        // Everything a web page can try against the host from inside a tab.
        page("/hostile", R"(<title>hostile</title><script>
            const forged = [
              {v:3, kind:'hello', sessionId:'guess', secret:'guess', nonce:'', role:'view', protocolsSupported:[3]},
              {v:3, kind:'req', sessionId:'guess', secret:'guess', id:'1', method:'host.downloads.list', cap:'host'},
              {v:3, kind:'console', sessionId:'guess', secret:'guess', __velmora_console__:true, message:'forged console line'},
              {v:2, kind:'hello', nonce:'', role:'view', protocolsSupported:[2]},
              {v:2, kind:'req', id:'2', method:'host.navigator.navigateToApp', params:{appId:'app.brevon.home'}, cap:'host'}];
            const handlers = (window.webkit && window.webkit.messageHandlers) || {};
            let posted = 0;
            for (const name of Object.getOwnPropertyNames(handlers).concat(['Velmora', 'VelmoraConsole', 'VelmoraLifecycle', 'VelmoraFileInput']))
              for (const frame of forged)
                try { handlers[name].postMessage(JSON.stringify(frame)); posted++; } catch (e) {}
            const internal = ['ny://nyapp/app.velmora.browser/nyapp.json', 'ny://nyapp/app.brevon.home/logic.js',
                              'ny://assets/bridge-runtime.js', 'velmora://newtab', 'velmora://newtab/strings.js'];
            for (const src of internal) {
              const frame = document.createElement('iframe'); frame.src = src; document.body.appendChild(frame);
            }
            const pop = document.createElement('a');
            pop.id = 'pop'; pop.target = '_blank'; pop.href = 'velmora://newtab'; document.body.appendChild(pop);
            Promise.all(internal.map((url) => fetch(url).then(() => 'read ' + url, () => 'refused')))
              .then((outcomes) => {
                document.body.dataset.posted = String(posted);
                const read = outcomes.filter((o) => o !== 'refused');
                document.title = read.length ? 'hostile ' + read.join(' ') : 'hostile done';
              });
          </script>)");
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~PageServer()
    {
        m_server.stop();
        m_thread.join();
    }
    bool ok() const { return m_port > 0; }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", m_port, path); }

private:
    void page(std::string path, std::string html)
    {
        m_server.Get(path, [html](httplib::Request const&, httplib::Response& response) {
            response.set_content("<!doctype html><html><body>" + html + "</body></html>", "text/html");
        });
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

nlohmann::json tab_is(nlohmann::json expected) { return { { "tab", std::move(expected) } }; }

// Starts brevon on the browser fixture with the steps and answers what it logged.
std::string run_steps(std::filesystem::path const& home, nlohmann::json const& steps, std::initializer_list<std::string> extra = {})
{
    SessionBus bus;
    EXPECT_TRUE(bus.ok());
    auto const steps_file = home / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto env = brevon_env(bus, home, { "VELMORA_NYAPP_PATH=" BREVON_BROWSER_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() });
    env.insert(env.end(), extra);
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN }, env);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
    return brevon.output;
}

}

TEST(BrowserTabs, AMiniAppOpensTabsThatBrowseGoBackAndReportTheirTitle)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-tabs");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        // The page's new window becomes a tab of the built-in browser, owned by the mini-app.
        { { "eval", fmt::format("(window.open('{}'), true)", server.url("/a")) }, { "expect", true } },
        tab_is({ { "title", "Page A" }, { "url", server.url("/a") }, { "count", 1 } }),
        // The tabs-changed listener brings the tab's title to the browser window.
        { { "browser window", "Page A" } },
        { { "tab navigate", server.url("/b") } },
        tab_is({ { "title", "Page B" }, { "canGoBack", true } }),
        { { "browser window", "Page B" } },
        { { "tab back", true } },
        tab_is({ { "title", "Page A" }, { "url", server.url("/a") }, { "canGoForward", true } }),
        // A link the page follows itself.
        { { "tab eval", "document.getElementById('next').click(), true" }, { "expect", true } },
        tab_is({ { "title", "Page B" }, { "url", server.url("/b") } }),
        // The user interface's own export opens a second tab.
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" }, { "count", 2 } }),
        // The shell's built-in downloads page opens in a tab of its own.
        run("openBuiltin"),
        outcome_is("builtin,main,true,true"),
        tab_is({ { "count", 3 } }),
    });
    auto output = run_steps(home.path(), steps);
    EXPECT_EQ(output.find("[InternalBrowser] warmup failed"), std::string::npos) << output;
    EXPECT_EQ(output.find("not registered"), std::string::npos) << output;
}

TEST(BrowserTabs, TheBrowsersOwnPagesListTheHistoryAndTheDownloadsOfItsTabs)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-pages");
    auto const listed = [](std::string const& list, std::string const& text) {
        return nlohmann::json { { "tab eval", fmt::format("document.getElementById('{}').innerText.includes('{}')", list, text) },
            { "expect", true } };
    };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        { { "tab navigate", server.url("/b") } },
        tab_is({ { "title", "Page B" } }),
        { { "tab navigate", server.url("/file.bin") } },
        { { "downloads", { "tab-file.bin", "\"completed\"" } } },
        // The history page lists both visits from the store, newest first, by their titles.
        { { "tab open", "velmora://history" }, { "unowned", true } },
        tab_is({ { "title", "History" }, { "url", "velmora://history" } }),
        listed("days", "Page A"),
        listed("days", "Page B"),
        { { "tab eval", "document.getElementById('days').innerText.indexOf('Page B') < document.getElementById('days').innerText.indexOf('Page A')" },
            { "expect", true } },
        // The downloads page lists the tab's download through the downloads store.
        { { "tab open", "velmora://downloads" }, { "unowned", true } },
        tab_is({ { "title", "Downloads" }, { "url", "velmora://downloads" } }),
        listed("list", "tab-file.bin"),
    });
    auto output = run_steps(home.path(), steps);
    EXPECT_EQ(output.find("not registered"), std::string::npos) << output;
}

TEST(BrowserTabs, ADownloadFromATabLandsInTheDownloadsStoreAsTheBrowsers)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-download");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/a") } },
        tab_is({ { "title", "Page A" } }),
        // A response the web view cannot show is handed over as a download.
        { { "tab navigate", server.url("/file.bin") } },
        { { "downloads", { "tab-file.bin", "\"completed\"", "app.velmora.browser" } } },
        // A link the user interface downloads for the tab (named by its address: the request
        // names no file).
        { { "tab download", server.url("/asked.bin") } },
        { { "downloads", { "/Downloads/asked.bin", "tab-file.bin" } } },
    });
    run_steps(home.path(), steps);
    auto const downloads = home.path() / "Downloads";
    EXPECT_TRUE(std::filesystem::exists(downloads / "tab-file.bin")) << downloads;
    EXPECT_TRUE(std::filesystem::exists(downloads / "asked.bin")) << downloads;
}

TEST(BrowserTabs, TheNewTabPageLoadsAsATrustedDocumentInTheDisplayLanguage)
{
    struct Case {
        std::string lang;
        std::string title;
    };
    for (auto const& c : { Case { "en_US.UTF-8", "New Tab" }, Case { "zh_CN.UTF-8", "新标签页" } }) {
        TempDir home("brevon-browser-newtab");
        nlohmann::json const steps = nlohmann::json::array({
            page_is("first"),
            { { "tab open", "velmora://newtab" }, { "unowned", true } },
            tab_is({ { "title", c.title }, { "url", "velmora://newtab" } }),
            // The document's own bridge session came up on its binding: the core answered its hello.
            { { "tab eval", "document.body.dataset.bridge || ''" }, { "expect", "ready" } },
            // The page script never sees the binding: the runtime took it before any other script.
            { { "tab eval", "typeof window.__VelmoraTakeControlBootstrap" }, { "expect", "undefined" } },
        });
        auto output = run_steps(home.path(), steps, { "LANG=" + c.lang, "LC_ALL=" + c.lang });
        EXPECT_EQ(output.find("[BrowserInbound] rejected"), std::string::npos) << c.lang << "\n" << output;
    }
}

TEST(BrowserTabs, AHostilePageReachesNoBridgeRouteFileOrInternalPage)
{
    PageServer server;
    ASSERT_TRUE(server.ok());
    TempDir home("brevon-browser-hostile");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        { { "tab open", server.url("/hostile") } },
        // Every fetch of an internal address was refused; the page posted to every handler it saw.
        tab_is({ { "title", "hostile done" }, { "count", 1 } }),
        { { "tab eval", "Number(document.body.dataset.posted) > 0" }, { "expect", true } },
        // Its link to an internal page in a new window.
        { { "tab eval", "document.getElementById('pop').click(), true" }, { "expect", true } },
        { { "wait", 1 } },
        tab_is({ { "count", 1 } }),
    });
    auto output = run_steps(home.path(), steps);
    // Its frames were refused: no trusted document was ever loaded in this tab.
    EXPECT_NE(output.find("[BrowserInbound] rejected reason=unsupported_version count=1"), std::string::npos) << output;
    EXPECT_NE(output.find("[BrowserInbound] rejected reason=session_not_ready count=1"), std::string::npos) << output;
    EXPECT_EQ(output.find("forged console line"), std::string::npos) << output;
    // The schemes answer nothing to a tab whose internal page is not attached.
    EXPECT_NE(output.find("[InternalBrowser] Failed to resolve ny:// owner for tab"), std::string::npos) << output;
    EXPECT_NE(output.find("[InternalBrowser] No bound internal page for tab"), std::string::npos) << output;
    // Its new window to an internal page opened no tab.
    EXPECT_NE(output.find("velmora:// navigation requires sealed native browser authority"), std::string::npos) << output;
}
