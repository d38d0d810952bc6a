// Browser tabs in real WebKit2GTK web views, browsing pages of a loopback HTTP server (run
// with xvfb-run).

#include "document_sessions.h"

#include <velmora/browser/hooks.h>
#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tab_webview.h>
#include <velmora/browser/trusted_load.h>
#include <velmora/browser/webview.h>

#include <velmora/base/threads/oneshot.h>
#include <velmora/nyapp/bridge/host_calls.h>
#include <velmora/nyapp/bridge/page_bridge.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>

#include <velmora/platform/main_thread.h>
#include <velmora/testing/recording_logger.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <gtk/gtk.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <fstream>
#include <iterator>
#include <thread>

using namespace velmora;
using namespace velmora::browser;
using namespace std::chrono_literals;

namespace {

// Runs the default GLib main context on the calling thread until done holds or the deadline
// passes. done is tested before the first iteration, so a condition that already holds returns
// true without dispatching anything. It runs between events on the same thread, which lets it look
// at tabs and web views directly.
bool pump_until(std::function<bool()> const& done, std::chrono::milliseconds deadline = 60s)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        // The clock is read only between iterations, so a callback that blocks can overrun the
        // deadline. With a condition that never holds and 100ms, the loop keeps dispatching and
        // returns false just after 100 ms; callers use that as a fixed-time pump.
        if (std::chrono::steady_clock::now() > until)
            return false;
        // The iteration does not block, so the deadline is still checked when no event arrives.
        // The sleep happens only when nothing was dispatched: a burst of events is drained at full
        // speed and an idle wait does not spin.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The browser mini-app and the platform as far as web pages in tabs reach them.
class RecordingHost final : public BrowserTabHost {
public:
    // The session is fixed at 1, and OpensNavigatesAndGoesBack builds a web tag with that same
    // number; the two must change together.
    std::expected<std::uint64_t, browser::BrowserError> browser_session() override { return 1; }
    std::optional<std::uint64_t> app_session(std::string const&) override { return std::nullopt; }
    void publish_app_event(std::string const&, std::string const&, std::string const&) override { }
    std::expected<void, browser::BrowserError> notify_page_started(std::string const& path, std::uint64_t) override
    {
        // The tests match these lines by prefix or as whole strings, so the wording of each
        // recorded line is part of what they check.
        record("page started " + path);
        return {};
    }
    std::expected<void, browser::BrowserError> notify_page_loaded(std::string const& path, std::uint64_t) override
    {
        record("page loaded " + path);
        return {};
    }
    void detach_internal_tab_page(std::string const&) override { }
    std::expected<void, browser::BrowserError> revoke_document(std::string const&, std::uint64_t, DocumentMaterial const&) override
    {
        return {};
    }
    void remove_tab_page(std::string const&) override { }
    std::expected<void, std::string> await_tab_page(std::string const& path) override
    {
        // Recorded before the refusal is looked at, so a wait that is refused leaves the same line
        // as one that succeeds.
        record("await " + path);
        if (page_service_refusal)
            return std::unexpected(*page_service_refusal);
        return {};
    }
    // Hands a fixed new tab page to load_trusted_internal_document, with callbacks that tie the
    // load to m_attached. The line is recorded before the refusal check, so "internal ..." in the
    // record means that a load was asked for, not that it succeeded.
    std::expected<void, browser::BrowserError> load_internal_document(std::shared_ptr<webview::WebView> const& webview,
        std::string const& path, std::uint64_t session, std::uint64_t generation, std::string const& url) override
    {
        record("internal " + url);
        auto sessions = browser_document_sessions();
        if (!trusted_pages || !sessions)
            return std::unexpected(browser::BrowserError::resource_not_found("browser internal page not bound"));
        auto& installed = **sessions;
        TrustedDocumentPage page;
        // The callbacks hold a plain this, so the host must outlive them; path is copied because
        // the argument is only a reference. They take the mutex that record takes too, and it is
        // not recursive: calling record from inside one would lock it twice.
        page.attach = [this, path](std::shared_ptr<webview::WebView> const& view) {
            std::lock_guard lock(m_mutex);
            m_attached[path] = view;
        };
        page.detach = [this, path] {
            std::lock_guard lock(m_mutex);
            m_attached.erase(path);
        };
        // Compares the web view itself, not just the path: if the path and session now lead to
        // another view, or to none, the document is no longer current.
        page.still_current = [path, session](std::shared_ptr<webview::WebView> const& view) {
            auto current = browser_find_webview(path, session);
            return current && *current == view;
        };
        // The runtime script stands in the head, ahead of any body content, and its address is the
        // one that serve_browser_resource answers. The title is what the test waits for.
        static constexpr std::string_view NEW_TAB = R"(<!doctype html><html><head><title>New Tab</title>
<script data-velmora-bridge-runtime="v3-bootstrap" src="ny://assets/bridge-runtime.js"></script></head><body>new tab</body></html>)";
        return load_trusted_internal_document(webview, installed, session, generation, url,
            { InternalPageTarget::Kind::StartPage, "index.html" }, std::string(NEW_TAB), page);
    }
    std::unique_ptr<InboundBridgePort> bridge_port(std::string const& path, std::uint64_t) override
    {
        record("bridge " + path);
        // No bridge means no port. Once page_bridge is set, bridge_page and platform are passed on
        // unchecked, so a test sets all three together before it opens the tab.
        if (!page_bridge)
            return nullptr;
        return make_page_bridge_port(*page_bridge, bridge_page, nyapp::NativeControlPlaneAuthority(platform));
    }
    // A page counts as bound only if attach has run for this path and the attached view is still
    // the one the browser finds for the path and session. A view left over from an earlier load
    // fails the comparison.
    std::expected<void, browser::BrowserError> bound_internal_tab_page(std::string const& path, std::uint64_t session) override
    {
        std::shared_ptr<webview::WebView> attached;
        {
            // The inner scope copies the pointer and releases the mutex before the browser lookup,
            // so the host's lock is not held while calling out.
            std::lock_guard lock(m_mutex);
            if (auto found = m_attached.find(path); found != m_attached.end())
                attached = found->second;
        }
        auto current = browser_find_webview(path, session);
        if (!attached || !current || *current != attached)
            return std::unexpected(browser::BrowserError::resource_not_found("browser internal page not bound: " + path));
        return {};
    }
    webview::SchemeOutcome serve_browser_resource(webview::SchemeRequest const& request) override
    {
        // Each request is recorded before it is judged, so the lack of any "resource " line shows
        // that the host was not even asked.
        record("resource " + request.uri);
        if (request.uri != "ny://assets/bridge-runtime.js")
            return std::nullopt;
        // Reads the runtime from the source tree at each request, so the test runs the script as
        // it stands there. If the file cannot be opened, the body is empty and the page would
        // never say hello.
        std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/resources/bridge-runtime.js", std::ios::binary);
        webview::WebResourceResponse response;
        response.headers = { { "Content-Type", "text/javascript" } };
        response.body = webview::BytesBody { std::string((std::istreambuf_iterator<char>(in)), {}) };
        return response;
    }
    std::expected<std::string, browser::BrowserError> internal_page_html(std::string const&, std::string const& route) override
    {
        record("html " + route);
        return std::string("<html></html>");
    }
    std::string initial_route() override { return "pages/newtab/index.html"; }
    std::optional<std::filesystem::path> cached_favicon(std::string const&) override { return std::nullopt; }
    void open_url(std::string const& url, OpenUrlTarget target) override
    {
        // The target is written as its number: the expected "open 2 ..." lines depend on the
        // numeric values of OpenUrlTarget.
        record(fmt::format("open {} {}", static_cast<int>(target), url));
    }
    void open_aside_surface(std::string const&, std::string const&) override { }
    void start_download(std::string const& tab_id, webview::DownloadRequest const& request, browser::DownloadEnded) override
    {
        // Only the request is noted. Nothing is fetched or saved, and the end callback is dropped
        // without being called.
        record("download " + tab_id + " " + request.url);
    }
    bool choose_files(webview::FileChooserRequest const&, std::function<void(webview::FileChooserResult)>) override
    {
        return false;
    }
    void store_favicon(std::string const&, std::string const&) override { }

    // Off by default, so internal documents are refused unless a test opts in.
    bool trusted_pages = false;
    std::optional<std::string> page_service_refusal;
    std::shared_ptr<platform::Platform> platform;
    // Not owned. It points to a local of the test, which must reset it before that local goes out
    // of scope.
    nyapp::bridge::PageBridge const* page_bridge = nullptr;
    std::shared_ptr<nyapp::bridge::BridgePage> bridge_page;

    void record(std::string line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    // Returns a copy taken under the lock, so a caller can search it while further lines are
    // recorded. Iterators from two calls belong to different vectors and must not be compared.
    std::vector<std::string> lines()
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    // Matches the start of a line only: "open 2 " finds every recorded open with that target,
    // whatever its address.
    bool saw(std::string_view prefix)
    {
        auto all = lines();
        return std::ranges::any_of(all, [&](std::string const& line) { return line.starts_with(prefix); });
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    // Keyed by tab path. The strong reference keeps an attached view alive until detach erases the
    // entry or the host is destroyed.
    std::map<std::string, std::shared_ptr<webview::WebView>> m_attached;
};

namespace bridge = nyapp::bridge;

// Reports success for each forwarded command and does nothing with it, which gives the page bridge
// a backend without any app service behind it.
class QuietBackend final : public bridge::AppServiceBackend {
public:
    std::expected<void, nyapp::NyAppError> forward(std::shared_ptr<nyapp::NyApp> const&, std::string,
        std::optional<std::string>, nyapp::AppServiceCommand) override
    {
        return {};
    }
};

// Accepts requests, notifies and channel opens and drops them. Channel data and closes return
// false, since no channel is ever held here, and list_routes leaves the ready message as it got
// it.
class NoHostRoutes final : public bridge::HostCallDispatch {
public:
    std::expected<void, nyapp::NyAppError> dispatch_host_req(bridge::PageBridge const&, bridge::BridgePage&,
        bridge::CapturedSessionWork, std::string, std::string, std::optional<std::string>) override
    {
        return {};
    }
    std::expected<void, nyapp::NyAppError> dispatch_host_notify(bridge::PageBridge const&, bridge::BridgePage&,
        bridge::CapturedSessionWork, std::string, std::optional<std::string>) override
    {
        return {};
    }
    std::expected<void, nyapp::NyAppError> dispatch_host_ch_open(bridge::PageBridge const&, bridge::BridgePage&,
        bridge::CapturedSessionWork, std::string, std::string, std::optional<std::string>) override
    {
        return {};
    }
    bool deliver_host_channel_data(bridge::SessionWorkId, std::string const&, std::string) override { return false; }
    bool close_host_channel(bridge::SessionWorkId, std::string const&, std::optional<std::string>,
        std::optional<std::string>) override
    {
        return false;
    }
    void cancel_notifies(bridge::SessionWorkId) override { }
    void cancel_channels(bridge::PageBridge const&, bridge::BridgePage&, bridge::SessionWorkId, std::string const&) override { }
    void list_routes(nyapp::AuthenticatedCaller const&, bridge::ReadyMsg&) const override { }
};

// The tab's page in the browser mini-app: what its bridge sends goes to the tab's document.
class TabPage final : public bridge::BridgePage {
public:
    std::string const& bridge_instance_id() const override { return m_id; }
    std::string const& bridge_path() const override { return m_path; }
    std::optional<std::string> bridge_nonce() const override { return std::nullopt; }
    std::expected<void, nyapp::NyAppError> post_message_to_document(
        std::uint64_t generation, std::shared_ptr<bridge::DocumentOutboundGate> const& gate, std::string text) override
    {
        // Kept before delivery is tried, so sent also holds messages produced while there is no
        // view to receive them. The result is success either way; a test that needs proof of
        // delivery must look at the document.
        sent.push_back(text);
        if (auto view = webview.lock())
            (void)view->post_message_to_document(generation, gate, text);
        return {};
    }
    std::expected<void, nyapp::NyAppError> post_message_to_view(std::string) override { return {}; }
    bool resolve_view_call(std::string const&, std::optional<bridge::SessionWorkId>,
        std::expected<std::string, bridge::RpcError>) override
    {
        return false;
    }
    void cancel_view_calls(bridge::SessionWorkId, bridge::RpcError const&) override { }
    // Weak, so that the bridge page does not keep a closed tab's view alive. The test can fill it
    // only once the tab exists; until then messages are just collected in sent.
    std::weak_ptr<webview::WebView> webview;
    std::vector<std::string> sent;

private:
    std::string m_id = "tab-page";
    // Must agree with the tab id the test opens: the tab "start" has the path "/tabs/start".
    std::string m_path = "/tabs/start";
};

// Gives each test its own loopback server, recording host and log. The server answers on m_thread
// while the test thread runs the GLib loop; a test that blocked its own thread instead of using
// pump_until would stall the web views.
class BrowserTabGui : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_test_document_sessions();
        // A failed ASSERT inside the helper returns only from the helper, so SetUp has to check
        // for it and stop here itself.
        if (HasFatalFailure())
            return;
        logger = velmora::testing::RecordingLogger::install();
        ASSERT_TRUE(logger);
        // All routes are registered before the server thread starts, so the route table is not
        // changed while requests are being matched.
        page("/a", "<title>Page A</title><a id=next href='/b'>next</a>");
        page("/b", "<title>Page B</title>");
        // Posts four frames to each of four handler names, 16 attempts in all. A missing handler
        // throws and is skipped by the catch, so one absent name does not stop the rest. The title
        // changes in finally, whether the fetch fails or succeeds, which makes "hostile done" a
        // dependable end mark for the script, though not for the iframes.
        page("/hostile", R"(<title>hostile</title><script>
            const forged = [
              {v:3, kind:'hello', sessionId:'guess', secret:'guess', nonce:'n'},
              {v:3, kind:'req', sessionId:'guess', secret:'guess', id:'1', route:'downloads.list'},
              {v:3, kind:'console', sessionId:'guess', secret:'guess', __velmora_console__:true, message:'forged'},
              {kind:'req', id:'2', method:'ny.app.navigateTo', params:{}}];
            const handlers = window.webkit && window.webkit.messageHandlers ? window.webkit.messageHandlers : {};
            for (const name of ['Velmora', 'VelmoraConsole', 'VelmoraLifecycle', 'VelmoraFileInput'])
              for (const frame of forged)
                try { handlers[name].postMessage(JSON.stringify(frame)); } catch (e) {}
            for (const src of ['ny://nyapp/app.velmora.browser/nyapp.json', 'ny://nyapp/app.other/index.html', 'velmora://newtab']) {
              const frame = document.createElement('iframe'); frame.src = src; document.body.appendChild(frame);
            }
            fetch('ny://nyapp/app.other/logic.js').catch(() => {}).finally(() => { document.title = 'hostile done'; });
          </script>)");
        page("/opener", "<title>opener</title><a id=pop target=_blank href='/b'>pop</a>");
        // The attachment disposition is what makes this reply a download instead of a page to
        // show.
        m_server.Get("/file.bin", [](httplib::Request const&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
            response.set_content(std::string(2048, 'f'), "application/octet-stream");
        });
        // Binding happens on this thread, so the port is known before any test calls url(). Only
        // the accept loop moves to the other thread; a connection made before it runs waits in the
        // socket's queue.
        port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        reset_browser_state();
        install_browser_tab_host(host);
        install_browser_tab_environment(std::make_shared<WebViewTabEnvironment>());
        // The handler captures the fixture, so TearDown has to take it out before the fixture is
        // destroyed.
        install_tabs_changed_handler([this] { ++tabs_changed; });
    }
    // Order matters: tabs are closed while the host and environment they use are still installed,
    // the loop then runs what closing left pending, and only after that are the hooks removed.
    void TearDown() override
    {
        for (auto const& tab : browser_tabs())
            (void)close(tab.tab_id);
        // The condition never holds, so this simply pumps for 100 ms; the false result is
        // expected.
        pump_until([] { return false; }, 100ms);
        install_tabs_changed_handler(nullptr);
        install_browser_tab_environment(nullptr);
        install_browser_tab_host(nullptr);
        reset_browser_state();
        // Stopping makes listen_after_bind return; without it the join would wait forever.
        m_server.stop();
        m_thread.join();
    }
    // The handler takes its own copy of the html because it runs later, on the server's side. The
    // title element ends up inside the body, where HTML parsing still makes it the document's
    // title.
    void page(std::string path, std::string html)
    {
        m_server.Get(path, [html](httplib::Request const&, httplib::Response& response) {
            response.set_content("<!doctype html><html><body>" + html + "</body></html>", "text/html");
        });
    }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port, path); }
    std::optional<BrowserTabInfo> info(std::string const& id) { return browser_tab_info(id); }
    // An unknown tab counts as not showing the title, so this can be polled before the tab is
    // listed or after it is gone.
    bool shows(std::string const& id, std::string const& title)
    {
        auto tab = info(id);
        return tab && tab->title == title;
    }
    // Goes from tab id to path and session, then to the view. Null means either that the tab is
    // gone or that no view is found for it.
    std::shared_ptr<webview::WebView> webview_of(std::string const& id)
    {
        auto tab = info(id);
        if (!tab)
            return nullptr;
        auto found = browser_find_webview(tab->path, tab->session_id);
        return found ? *found : nullptr;
    }
    // Finds the text anywhere in a message, unlike the host's saw, which looks only at the start.
    bool logged(std::string_view text)
    {
        auto messages = logger->messages();
        return std::ranges::any_of(messages, [&](std::string const& line) { return line.find(text) != std::string::npos; });
    }

    velmora::testing::RecordingLogger* logger = nullptr;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::atomic<int> tabs_changed { 0 };
    httplib::Server m_server;
    // Must be joined before the fixture is destroyed, since destroying a joinable std::thread ends
    // the process.
    std::thread m_thread;
    int port = 0;
};

}

TEST_F(BrowserTabGui, OpensNavigatesAndGoesBack)
{
    // With no tab id a new tab is made. Passing an id, as the second open does, navigates that tab
    // and returns the same id.
    auto id = open(url("/a"), std::nullopt);
    ASSERT_TRUE(id) << id.error().to_string();
    ASSERT_TRUE(pump_until([&] { return shows(*id, "Page A"); }));
    EXPECT_EQ(info(*id)->current_url, url("/a"));
    EXPECT_GT(tabs_changed.load(), 0);
    EXPECT_EQ(active_tab_id(), *id);

    ASSERT_EQ(open(url("/b"), *id), *id);
    // Title and history are waited for together, because one may be updated in an earlier event
    // than the other.
    ASSERT_TRUE(pump_until([&] { return shows(*id, "Page B") && info(*id)->can_go_back; }));
    EXPECT_EQ(info(*id)->current_url, url("/b"));

    auto webview = webview_of(*id);
    ASSERT_TRUE(webview);
    ASSERT_TRUE(webview->go_back());
    ASSERT_TRUE(pump_until([&] { return shows(*id, "Page A") && info(*id)->can_go_forward; }));
    EXPECT_EQ(info(*id)->current_url, url("/a"));

    ASSERT_TRUE(close(*id));
    // Checked from both sides: the tab no longer leads to a view, and the web view layer has none
    // under the tag built from the tab's path and session 1.
    EXPECT_FALSE(webview_of(*id));
    EXPECT_FALSE(webview::find_webview(browser_webtag("/tabs/" + *id, 1).text()));
}

TEST_F(BrowserTabGui, AHostilePageReachesNoBridgeRouteOrInternalResource)
{
    auto id = open(url("/hostile"), std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(pump_until([&] { return shows(*id, "hostile done"); }));
    // Every frame the page posted is refused: no trusted document was ever loaded in this tab.
    ASSERT_TRUE(pump_until([&] { return logged("[BrowserInbound] rejected reason=session_not_ready count=1"); }));
    // The iframes and late messages may still be under way when the title changes. Without this
    // pause, the checks below for things that must not appear could pass merely by looking too
    // early.
    pump_until([] { return false; }, 300ms);
    // The word occurs only in the message of the page's console frame, so finding it would mean
    // that the frame's content was logged.
    EXPECT_FALSE(logged("forged")) << "a forged console frame reached the log";
    // The "ny" scheme answers nothing to a tab whose internal page is not attached; a web
    // page's frame of an internal page is not even asked for.
    EXPECT_TRUE(logged("[InternalBrowser] Failed to resolve ny:// owner for tab " + *id));
    EXPECT_TRUE(logged("[InternalBrowser] Denied navigation url=velmora://newtab reason=web_page_internal"));
    EXPECT_FALSE(logged("[InternalBrowser] No bound internal page for tab " + *id));
    EXPECT_FALSE(host->saw("resource "));
    EXPECT_FALSE(host->saw("html "));
    EXPECT_FALSE(host->saw("page started"));
    EXPECT_FALSE(host->saw("internal "));
}

TEST_F(BrowserTabGui, TheNewTabPageLoadsAsATrustedDocumentAndBindsItsBridge)
{
    // This is the platform the installed sessions check a hello against; registering another one
    // would leave the document's hello without a matching authority.
    auto platform = test_sessions_platform();
    nyapp::clear_platform();
    ASSERT_TRUE(nyapp::register_platform(platform));
    auto sessions = browser_document_sessions();
    ASSERT_TRUE(sessions);
    bridge::PageBridge page_bridge { nullptr, std::make_shared<QuietBackend>(), std::make_shared<NoHostRoutes>() };
    auto page = std::make_shared<TabPage>();
    // Everything the host needs is set before the tab opens, since opening it is what loads the
    // document and asks for the bridge port.
    host->trusted_pages = true;
    host->platform = platform;
    host->page_bridge = &page_bridge;
    host->bridge_page = page;

    auto id = open_internal_browser_tab("velmora://newtab", "start");
    ASSERT_TRUE(id) << id.error().to_string();
    ASSERT_TRUE(pump_until([&] { return shows(*id, "New Tab"); }));
    auto webview = webview_of(*id);
    ASSERT_TRUE(webview);
    page->webview = webview;
    // Reads the registry under the sessions' lock and copies the kind out before releasing it, so
    // the lock is not held while the loop is pumped. A view without an entry reads as Revoked.
    auto state = [&] {
        auto held = (*sessions)->lock();
        auto const* current = (*sessions)->registry(held).state(webview->native_id());
        return current ? current->kind : DocumentSessionState::Kind::Revoked;
    };
    // The web view admitted the document the core loaded (and its hello may already have
    // activated it).
    ASSERT_TRUE(pump_until([&] {
        return state() == DocumentSessionState::Kind::Admitted || state() == DocumentSessionState::Kind::Active;
    }, 10s)) << "state " << static_cast<int>(state());
    // The shipped page runtime takes the document's one-time binding before any other script
    // and says hello on protocol 3 with it: the document becomes the tab's active trusted
    // document, answered through the tab page's bridge.
    EXPECT_TRUE(pump_until([&] { return state() == DocumentSessionState::Kind::Active; }, 60s))
        << "state " << static_cast<int>(state());
    EXPECT_FALSE(logged("[BrowserInbound] rejected"));
    // No later script of the page can take the binding again.
    auto taken = webview->eval_js("typeof window.__VelmoraTakeControlBootstrap");
    // The script's answer arrives through the main loop, so the wait has to pump it; blocking here
    // would keep the answer from ever coming.
    ASSERT_TRUE(pump_until([&] { return taken.status() != base::OneShotStatus::Pending; }));
    auto answer = taken.take();
    // Two layers are checked: that the one-shot delivered something, and that the script itself
    // succeeded. The value is dumped as JSON, so the string from typeof carries its quotes; a
    // binding still in place as a function would give "\"function\"".
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->dump(), "\"undefined\"");
    EXPECT_TRUE(pump_until([&] {
        return std::ranges::any_of(page->sent, [](std::string const& text) { return text.find("helloAck") != std::string::npos; });
    }));
    EXPECT_EQ(info(*id)->current_url, "velmora://newtab");
    EXPECT_TRUE(host->saw("page started /tabs/start"));
    // The tab's page service was awaited before its first document.
    auto const lines = host->lines();
    // The search wants the whole line, and both positions come from the same copy, so the smaller
    // iterator is the earlier call.
    auto const awaited = std::ranges::find(lines, "await /tabs/start");
    auto const loaded = std::ranges::find(lines, "internal velmora://newtab");
    ASSERT_NE(awaited, lines.end());
    EXPECT_LT(awaited, loaded);

    // Navigating the tab to a web page revokes the document.
    ASSERT_TRUE(open_internal_browser_tab(url("/a"), "start"));
    ASSERT_TRUE(pump_until([&] { return shows(*id, "Page A"); }));
    // Passes for any kind but Active, including a view whose entry is gone, which state() reads as
    // Revoked.
    EXPECT_NE(state(), DocumentSessionState::Kind::Active);

    // page_bridge is a local of this test, so the host lets go of it before the tab is closed and
    // the local is destroyed.
    host->page_bridge = nullptr;
    host->bridge_page = nullptr;
    ASSERT_TRUE(close(*id));
    nyapp::clear_platform();
}

TEST_F(BrowserTabGui, ATabWhosePageServiceIsNotReadySaysSoAndStillShowsItsPage)
{
    // Set before the open, because the wait for the page service is part of opening the tab. The
    // refusal text must turn up in the log, while the page still loads.
    host->page_service_refusal = "the page service did not start";
    auto id = open(url("/a"), std::nullopt);
    ASSERT_TRUE(id) << id.error().to_string();
    ASSERT_TRUE(pump_until([&] { return shows(*id, "Page A"); }));
    EXPECT_TRUE(logged(fmt::format("[InternalBrowser] Tab PageSvc not ready for tab {}: the page service did not start", *id)));
    ASSERT_TRUE(close(*id));
}

// A page's new window is a tab the host opens, one for each gesture: a script the host runs for
// its answer (automation's) is one, however many windows it asks for.
TEST_F(BrowserTabGui, NewWindowsOpenTabsAndDownloadsGoToTheEngine)
{
    auto id = open(url("/opener"), std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(pump_until([&] { return shows(*id, "opener"); }));
    auto webview = webview_of(*id);
    ASSERT_TRUE(webview);
    // Waits until the script has ended and reports only that: its value and any error are ignored.
    // Each call is a separate script run, which is what the counting of new windows below relies
    // on.
    auto const run = [&](std::string const& script) {
        auto ran = webview->eval_js(script);
        return pump_until([&] { return ran.status() != base::OneShotStatus::Pending; });
    };
    ASSERT_TRUE(run("document.getElementById('pop').click(), true"));
    EXPECT_TRUE(pump_until([&] { return host->saw("open 2 " + url("/b")); }));
    // The host only records the request, so the tab count stays at one.
    EXPECT_EQ(browser_tabs().size(), 1u) << "a new window never makes a second web view by itself";
    // Twenty windows in one run yield one open, "/many?0". The separate run for "/last" yields its
    // own, and waiting for that line gives the extra nineteen time to show up if they were let
    // through.
    ASSERT_TRUE(run("for (let i = 0; i < 20; i++) window.open('/many?' + i); true"));
    ASSERT_TRUE(run("window.open('/last'), true"));
    ASSERT_TRUE(pump_until([&] { return host->saw("open 2 " + url("/last")); }));
    auto const opened = [&] {
        std::vector<std::string> all;
        for (auto const& line : host->lines())
            if (line.starts_with("open "))
                all.push_back(line);
        return all;
    }();
    // Compares the full list in order, so an extra or repeated open fails as well as a missing
    // one: three runs, three lines.
    EXPECT_EQ(opened, (std::vector<std::string> { "open 2 " + url("/b"), "open 2 " + url("/many?0"), "open 2 " + url("/last") }));

    ASSERT_TRUE(open(url("/file.bin"), *id));
    EXPECT_TRUE(pump_until([&] { return host->saw("download " + *id + " " + url("/file.bin")); }));
}

int main(int argc, char** argv)
{
    // Only this test process runs WebKit without its sandbox (containers refuse it).
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display, so it finishes before GTK is started. The flags are
    // readable only after InitGoogleTest has parsed the arguments.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // A test named for twice the scale runs alone on a screen GTK scales by two, as a HiDPI
    // desktop's: the scale is read once, when GTK starts.
    if (std::string(::testing::GTEST_FLAG(filter)).find("AtTwiceTheScale") != std::string::npos)
        setenv("GDK_SCALE", "2", 1);
    // Unlike gtk_init, this returns false when there is no display, so the program can say why and
    // exit with a failure instead of being ended by GTK.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    // The thread that started GTK is marked as the main one, and the backend is installed, before
    // any test opens a tab.
    velmora::platform::mark_main_thread();
    velmora::webview::install_backend(velmora::webview::gtk::make_backend());
    return RUN_ALL_TESTS();
}
