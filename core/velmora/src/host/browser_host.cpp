/*
 * Connects browser tabs to the mini-app runtime and the platform. install_browser_tabs registers
 * one CoreBrowserTabHost, through which tabs get their pages, documents, resources, downloads and
 * favicons. A tab's page is a headless page service of the built-in browser app, found by tab
 * path; its web view is attached later and may be replaced, so work that concerns a particular
 * view first goes through bound_page. Some calls start the browser app when it is not running,
 * while others act only on a running one.
 */
#include <velmora/host/browser_host.h>

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/browser/chooser.h>
#include <velmora/browser/document_sessions.h>
#include <velmora/browser/downloads.h>
#include <velmora/browser/inbound.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/policy.h>
#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tab_webview.h>
#include <velmora/browser/tabs.h>
#include <velmora/browser/trusted_load.h>
#include <velmora/browser/webview.h>
#include <velmora/host/display_language.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/nyapp_hooks.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/host_class.h>
#include <velmora/nyapp/package/page_document.h>
#include <velmora/nyapp/package/scheme_handler.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/nyapp/workers/app_events.h>
#include <velmora/platform/desktop_services.h>
#include <velmora/platform/platform.h>
#include <velmora/service/favicon.h>
#include <velmora/transfer/download_manager.h>
#include <velmora/webview/web_value.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>

#include <expected>
#include <mutex>
#include <type_traits>

namespace velmora::browser_host {

namespace {

// The event a download from a tab publishes once its answer came, with its file's name.
constexpr std::string_view DOWNLOAD_STARTED_EVENT = "BrowserDownloadStarted";

struct ToastText {
    std::string_view en;
    std::string_view zh;
};
// The value is appended directly to these texts, so each carries its own closing space or colon.
constexpr ToastText DOWNLOADING_TEXT { "Downloading ", "正在下载 " };
constexpr ToastText DOWNLOAD_FAILED_TEXT { "Download failed: ", "下载失败：" };

// A short notice over the window in the display language, naming at most what a view shows of
// the page's value.
void show_download_toast(ToastText const& text, std::string_view value)
{
    // Without a platform the notice is dropped silently; the download itself does not depend on
    // it.
    auto platform = nyapp::runtime_registry::get_platform();
    if (!platform)
        return;
    bool const chinese = app::is_chinese(app::display_language());
    platform->ui().show_toast({ .title = std::string(chinese ? text.zh : text.en) + webview::WebValue::shown(value),
        .icon = platform::ToastIcon::None,
        .image = {},
        .duration = 2.5,
        .mask = false,
        .position = platform::ToastPosition::Bottom });
}

using browser::BROWSER_APP_ID;
using browser::BrowserError;
using nyapp::NyAppError;
using nyapp::pages::Page;

constexpr std::string_view BROWSER_HOST_TARGET = "velmora::browser";
// How long a tab's set-up waits for its page service before it goes on without.
constexpr std::chrono::milliseconds TAB_PAGE_READY_TIMEOUT { 30'000 };

std::shared_ptr<nyapp::NyApps> tabs_manager() { return nyapp::registry_manager(); }

// The browser hears a failure of the runtime as its own error, the runtime's error kept whole
// inside, so what it shows a page or the control socket is what the runtime said.
template <typename T>
std::expected<T, BrowserError> for_browser(std::expected<T, NyAppError> answer)
{
    // Only the error type changes here; a success passes through, and the void case has no value
    // to move.
    if (!answer)
        return std::unexpected(BrowserError::app(std::move(answer).error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*answer);
}

// Looks the app up without starting it, and gives null when it is not live or there is no manager.
// Clean-up and lookup paths use this, so that closing a tab does not start the browser app.
std::shared_ptr<nyapp::NyApp> running_browser_app()
{
    auto apps = tabs_manager();
    return apps ? apps->live(BROWSER_APP_ID) : nullptr;
}

// Null both when no page exists at the path and when the page there is not a Page.
std::shared_ptr<Page> tab_page_of(nyapp::NyApp& app, std::string const& path)
{
    return std::dynamic_pointer_cast<Page>(nyapp::NyApps::get_page(app, path));
}

// The platform's record of a page's resource answer, in the web view layer's form.
webview::WebResourceResponse tab_resource_response(nyapp::WebResourceResponse response)
{
    // Passes the open descriptor on by releasing it from the OwnedFd, so that the StreamFd becomes
    // its one owner. A missing or empty descriptor becomes null, leaving the body with its path
    // alone.
    auto hand_over = [](std::shared_ptr<base::OwnedFd> const& opened) -> std::shared_ptr<webview::StreamFd> {
        if (!opened || !*opened)
            return nullptr;
        return std::make_shared<webview::StreamFd>(opened->release());
    };
    webview::WebResourceResponse out;
    out.status = response.status;
    out.headers = std::move(response.headers);
    std::visit(
        [&](auto& body) {
            using T = std::decay_t<decltype(body)>;
            // The last branch takes whatever is neither bytes nor a whole file, and expects start
            // and length. A new body type in the variant needs its own branch before it.
            if constexpr (std::is_same_v<T, nyapp::BytesBody>)
                out.body = webview::BytesBody { std::move(body.bytes) };
            else if constexpr (std::is_same_v<T, nyapp::FileBody>)
                out.body = webview::FileBody { std::move(body.path), hand_over(body.opened) };
            else
                out.body = webview::FileRangeBody { std::move(body.path), body.start, body.length, hand_over(body.opened) };
        },
        response.body);
    return out;
}

// The language comes from the host hook when one is set, and is otherwise passed on empty.
nyapp::PageEnvironment tab_page_environment()
{
    auto const& hooks = nyapp::nyapp_host_hooks();
    return nyapp::PageEnvironment::current(hooks.display_language ? hooks.display_language() : std::string(),
        nyapp::HostClass::Desktop);
}

// Serves two interfaces with one object. Methods that go through browser_app, such as
// browser_session and prepare_internal_tab_page, may start the browser app; those that use
// running_browser_app or bound_page do not. Keep that split when adding a method, or a mere query
// could bring the app up.
class CoreBrowserTabHost final : public browser::BrowserTabHost, public browser::BrowserWarmup {
public:
    explicit CoreBrowserTabHost(std::shared_ptr<nyapp::AppEventBus> events)
        : m_events(std::move(events))
    {
    }

    // BrowserWarmup.

    std::expected<std::shared_ptr<nyapp::NyApp>, BrowserError> ensure_browser_nyapp() override
    {
        return for_browser(browser_app());
    }

    std::expected<std::shared_ptr<nyapp::PageInstance>, BrowserError> ensure_browser_startup_page(
        std::shared_ptr<nyapp::NyApp> app) override
    {
        return for_browser(startup_page(std::move(app)));
    }

    // BrowserTabHost.

    std::expected<std::uint64_t, BrowserError> browser_session() override
    {
        // Asking for the session starts the browser app when needed; open_url and download_context
        // count on this.
        auto app = VELMORA_TRY(ensure_browser_nyapp());
        return app->session().id();
    }

    // Answers only for an app that is live now, and starts nothing.
    std::optional<std::uint64_t> app_session(std::string const& app_id) override
    {
        auto apps = tabs_manager();
        auto app = apps ? apps->live(app_id) : nullptr;
        if (!app)
            return std::nullopt;
        return app->session().id();
    }

    // An empty payload publishes the event with no value. A payload that is not JSON drops the
    // whole event with a warning, and without a bus nothing happens.
    void publish_app_event(std::string const& app_id, std::string const& event, std::string const& payload) override
    {
        if (!m_events)
            return;
        std::optional<json::Value> value;
        if (!payload.empty()) {
            auto parsed = json::parse(payload);
            if (!parsed) {
                VELMORA_LOG_WARN(BROWSER_HOST_TARGET, "[InternalBrowser] dropped app event {} with a payload that is not JSON", event);
                return;
            }
            value = std::move(*parsed);
        }
        m_events->publish_app_event(app_id, event, std::move(value));
    }

    std::expected<void, BrowserError> notify_page_started(std::string const& tab_path, std::uint64_t session) override
    {
        // The page is told only while it is attached to the view that the tab and session
        // currently resolve to. Otherwise the caller gets bound_page's error and the page's state
        // stays as it was.
        auto page = VELMORA_TRY(for_browser(bound_page(tab_path, session)));
        page->handle_navigation_started();
        return {};
    }

    std::expected<void, BrowserError> notify_page_loaded(std::string const& tab_path, std::uint64_t session) override
    {
        auto page = VELMORA_TRY(for_browser(bound_page(tab_path, session)));
        page->handle_loaded();
        return {};
    }

    // Takes the web view off the page but keeps the page service, unlike remove_tab_page.
    void detach_internal_tab_page(std::string const& tab_path) override
    {
        auto app = running_browser_app();
        if (!app)
            return;
        if (auto page = tab_page_of(*app, tab_path))
            page->detach_webview();
    }

    // Finds the page by path alone, so a page whose web view is already gone can still have its
    // document revoked. The session number is not used. A null authority gives the same error as a
    // missing page.
    std::expected<void, BrowserError> revoke_document(std::string const& tab_path, std::uint64_t,
        browser::DocumentMaterial const& authority) override
    {
        auto sessions = browser::browser_document_sessions();
        if (!sessions)
            return std::unexpected(BrowserError::runtime(sessions.error()));
        auto app = running_browser_app();
        auto page = app ? tab_page_of(*app, tab_path) : nullptr;
        if (!page || !authority)
            return std::unexpected(BrowserError::resource_not_found(fmt::format("browser internal page not bound: {}", tab_path)));
        page->revoke_required_v3_document((*sessions)->host_authority(), authority->control());
        return {};
    }

    void remove_tab_page(std::string const& tab_path) override
    {
        auto app = running_browser_app();
        if (!app)
            return;
        auto page = tab_page_of(*app, tab_path);
        if (!page)
            return;
        // The view is detached while the page is still registered; after that the page is removed
        // by its instance id.
        page->detach_webview();
        nyapp::pages::remove_pages(app, { page->instance_id() });
    }

    // Creates the tab's page service if needed, then blocks the caller for up to 30 seconds until
    // the page's web view side is ready. A failure to prepare the page comes back at once as text.
    std::expected<void, std::string> await_tab_page(std::string const& tab_path) override
    {
        auto page = prepare_internal_tab_page(tab_path);
        if (!page)
            return std::unexpected(page.error().to_string());
        return (*page)->await_webview_ready(TAB_PAGE_READY_TIMEOUT);
    }

    // Builds a tab's internal document and hands it over for loading. The URL is resolved to a
    // route, the page service is prepared, the route's HTML is read and given its style sheet, and
    // a binding ties the result to the page. Any failing step returns before the web view is
    // touched.
    std::expected<void, BrowserError> load_internal_document(std::shared_ptr<webview::WebView> const& webview,
        std::string const& tab_path, std::uint64_t session, std::uint64_t generation, std::string const& url) override
    {
        auto app = VELMORA_TRY(ensure_browser_nyapp());
        // Done before the page is prepared, so a URL with no registered route does not create a
        // page service for the tab.
        auto target = browser::internal_page_target_for_url(nyapp::NyApps::initial_route(*app), url);
        if (!target)
            return std::unexpected(
                BrowserError::resource_not_found(fmt::format("browser internal route not registered for url: {}", url)));
        auto prepared = VELMORA_TRY(for_browser(prepare_internal_tab_page(tab_path)));
        auto page = prepared;
        auto found = browser::browser_document_sessions();
        if (!found)
            return std::unexpected(BrowserError::runtime(found.error()));
        auto sessions = *found;
        auto bytes = app->read_bytes(target->route);
        if (!bytes)
            return std::unexpected(
                BrowserError::resource_not_found(fmt::format("trusted control document root is unavailable: {}", target->route)));
        std::string html = base::utf8_lossy(*bytes);
        // The style sheet is optional: without a readable nyapp.css the HTML goes on unchanged.
        if (auto css = app->read_bytes("nyapp.css"))
            html = nyapp::inject_css(*app, html, *css, target->route);

        // The loader gets the page only through these callbacks. Each one that touches the page
        // captures its shared_ptr, which keeps the page alive as long as the binding or a copy of
        // it exists.
        browser::TrustedDocumentPage binding;
        binding.bridge_nonce = page->bridge_nonce();
        binding.attach = [page](std::shared_ptr<webview::WebView> const& view) { page->attach_webview(view); };
        binding.detach = [page] { page->detach_webview(); };
        binding.revoke = [page, sessions](browser::DocumentMaterial const& revoked) {
            if (revoked)
                page->revoke_required_v3_document(sessions->host_authority(), revoked->control());
        };
        // Looks the view up afresh at each call, since the tab may have been given another one in
        // the meantime. A failed lookup counts as no longer current.
        binding.still_current = [tab_path, session](std::shared_ptr<webview::WebView> const& view) {
            auto current = browser::browser_find_webview(tab_path, session);
            return current && *current == view;
        };
        return browser::load_trusted_internal_document(
            webview, *sessions, session, generation, url, *target, html, binding);
    }

    // Gives null when the page is not bound to the current view or the document sessions are
    // unavailable, so callers must check the port before using it.
    std::unique_ptr<browser::InboundBridgePort> bridge_port(std::string const& tab_path, std::uint64_t session) override
    {
        auto page = bound_page(tab_path, session);
        auto sessions = browser::browser_document_sessions();
        if (!page || !sessions)
            return nullptr;
        return browser::make_page_bridge_port((*page)->bridge(), *page, (*sessions)->host_authority());
    }

    // BrowserSchemeSource.

    std::expected<void, BrowserError> bound_internal_tab_page(std::string const& tab_path, std::uint64_t session) override
    {
        // Only the check matters here; the page that was found is dropped.
        VELMORA_TRY_VOID(for_browser(bound_page(tab_path, session)));
        return {};
    }

    // With the browser app not running there is no outcome at all, rather than an error response.
    // Of the request's headers only Range is passed on.
    webview::SchemeOutcome serve_browser_resource(webview::SchemeRequest const& request) override
    {
        auto app = running_browser_app();
        if (!app)
            return std::nullopt;
        nyapp::ResourceRequest resource { request.uri, {} };
        if (auto range = request.header("Range"))
            resource.range = std::string(*range);
        return tab_resource_response(nyapp::handle_velmora_request(*app, resource));
    }

    std::expected<std::string, BrowserError> internal_page_html(std::string const& tab_path, std::string const& route) override
    {
        auto app = running_browser_app();
        if (!app)
            return std::unexpected(BrowserError::resource_not_found(fmt::format("browser internal page not bound: {}", tab_path)));
        auto page = tab_page_of(*app, tab_path);
        // A missing page is not an error here: the HTML is then generated without a nonce. The
        // view passed below points into this local, which has to live until the call returns.
        std::optional<std::string> nonce = page ? page->bridge_nonce() : std::nullopt;
        return nyapp::generate_page_html(*app, route, nonce ? std::optional<std::string_view>(*nonce) : std::nullopt,
            tab_page_environment());
    }

    // A failure to start the app shows up as an empty route, because this signature has no room
    // for an error.
    std::string initial_route() override
    {
        auto app = ensure_browser_nyapp();
        return app ? nyapp::NyApps::initial_route(**app) : std::string();
    }

    // The cache key comes from the page's origin, so two pages of one site share an icon. A
    // missing cache root or an address without a usable origin means no icon.
    std::optional<std::filesystem::path> cached_favicon(std::string const& page_url) override
    {
        auto root = favicon_root();
        if (!root)
            return std::nullopt;
        auto origin = service::favicon::normalized_origin(page_url);
        if (!origin)
            return std::nullopt;
        return service::favicon::find_cached(*root, service::favicon::cache_key(*origin));
    }

    // The platform.

    void open_url(std::string const& url, browser::OpenUrlTarget target) override
    {
        auto platform = nyapp::runtime_registry::get_platform();
        // The platform wants the owner's session with the URL, so opening a link may first start
        // the browser app. If that fails, nothing opens.
        auto session = browser_session();
        if (!platform || !session)
            return;
        auto code = platform::OpenUrlTarget::External;
        switch (target) {
        case browser::OpenUrlTarget::External:
            break;
        case browser::OpenUrlTarget::AsideBrowser:
            code = platform::OpenUrlTarget::AsideBrowser;
            break;
        case browser::OpenUrlTarget::NewBrowserTab:
            code = platform::OpenUrlTarget::NewBrowserTab;
            break;
        }
        if (auto opened = platform->open_url(
                { .owner_appid = std::string(BROWSER_APP_ID), .url = url, .owner_session_id = *session, .target = code });
            !opened)
            VELMORA_LOG_WARN(BROWSER_HOST_TARGET, "[InternalBrowser] opening {} failed: {}", url, opened.error().to_string());
    }

    // Unlike open_url, this acts for another app and does not start it: an owner that is not live
    // is skipped silently.
    void open_aside_surface(std::string const& owner_appid, std::string const& url) override
    {
        auto platform = nyapp::runtime_registry::get_platform();
        auto session = app_session(owner_appid);
        if (!platform || !session)
            return;
        if (auto opened = platform->open_url({ .owner_appid = owner_appid, .url = url, .owner_session_id = *session,
                .target = platform::OpenUrlTarget::AsideBrowser });
            !opened)
            VELMORA_LOG_WARN(BROWSER_HOST_TARGET, "[InternalBrowser] opening {} beside {} failed: {}", url, owner_appid,
                opened.error().to_string());
    }

    // Sets the download up around a fresh context. When no context can be had, the refusal is
    // logged and passed to ended, if there is one, and nothing starts.
    void start_download(std::string const& tab_id, webview::DownloadRequest const& request, browser::DownloadEnded ended) override
    {
        auto context = download_context();
        if (!context) {
            VELMORA_LOG_WARN(BROWSER_HOST_TARGET, "[InternalBrowser] download from tab {} refused: {}", tab_id, context.error().to_string());
            if (ended)
                ended(context.error().to_string());
            return;
        }
        // The person sees each download from a tab begin, and hears why one a page started
        // stopped: no view of the tab reports that one.
        context->publish = [publish = std::move(context->publish)](std::string const& name, std::string const& payload) {
            // Looks at the start event only to show its toast, checking the payload's shape before
            // reading fileName. Every event is then passed on unchanged, whether or not a toast
            // was shown.
            if (name == DOWNLOAD_STARTED_EVENT)
                if (auto started = json::parse(payload); started && started->is_object() && started->contains("fileName")
                    && (*started)["fileName"].is_string())
                    show_download_toast(DOWNLOADING_TEXT, (*started)["fileName"].get<std::string>());
            if (publish)
                publish(name, payload);
        };
        // Only a caller without its own ended gets the failure toast; a caller that passed one is
        // left to report the failure itself.
        if (!ended)
            ended = [](std::optional<std::string> failure) {
                // No failure text means the download ended well, and a cancellation is not worth a
                // notice, so neither shows a toast.
                if (failure && *failure != transfer::download::CANCELED_TEXT)
                    show_download_toast(DOWNLOAD_FAILED_TEXT, *failure);
            };
        browser::start_native_browser_download(std::move(*context), tab_id, browser::download_request_of(request), std::move(ended));
    }

    // False means the platform has no file service; done is then dropped without being called, so
    // the caller must not wait for it.
    bool choose_files(webview::FileChooserRequest const& request,
        std::function<void(webview::FileChooserResult)> done) override
    {
        auto files = platform::desktop_services().files;
        if (!files)
            return false;
        browser::browser_choose_files(*files, request, std::move(done));
        return true;
    }

    void store_favicon(std::string const& page_url, std::string const& bytes) override
    {
        // Storing is best effort: without a cache root nothing is written, and a failed write is
        // ignored because the icon is only a cached copy.
        if (auto root = favicon_root())
            (void)service::favicon::store_for_url(*root, page_url, bytes);
    }

    // The running browser's context for its downloads, starting the browser mini-app when needed.
    std::expected<browser::BrowserDownloadContext, BrowserError> download_context()
    {
        auto platform = nyapp::runtime_registry::get_platform();
        if (!platform)
            return std::unexpected(BrowserError::runtime("the platform is not initialized"));
        // Called for its effect: it starts the browser app or returns the error. The session
        // number itself is not needed.
        VELMORA_TRY_VOID(browser_session());
        browser::BrowserDownloadContext context;
        context.data_dir = platform->data_dir();
        // A context may be kept by a running download, so it holds the bus weakly; events that
        // arrive after the bus is gone are dropped.
        std::weak_ptr<nyapp::AppEventBus> events = m_events;
        context.publish = [events](std::string const& name, std::string const& payload) {
            auto bus = events.lock();
            if (!bus)
                return;
            auto value = json::parse(payload);
            // Here a payload that does not parse still publishes the event, only without a value,
            // whereas publish_app_event drops such an event.
            bus->publish_app_event(std::string(BROWSER_APP_ID), name,
                value ? std::optional<json::Value>(std::move(*value)) : std::nullopt);
        };
        return context;
    }

private:
    // The browser mini-app, started when it is not running.
    std::expected<std::shared_ptr<nyapp::NyApp>, NyAppError> browser_app()
    {
        auto apps = tabs_manager();
        if (!apps)
            return std::unexpected(NyAppError::runtime("NyApps manager not initialized"));
        return apps->ensure_builtin_nyapp(std::string(BROWSER_APP_ID));
    }

    // The browser app's start page, its service started first.
    std::expected<std::shared_ptr<nyapp::PageInstance>, NyAppError> startup_page(std::shared_ptr<nyapp::NyApp> app)
    {
        auto route = nyapp::NyApps::initial_route(*app);
        // First look without the lock, for the usual case that the page already exists.
        if (auto found = nyapp::NyApps::get_page(*app, route))
            return found;
        std::lock_guard lock(m_startup_page_mutex);
        // Looked up again under the lock, because another thread may have created the page while
        // this one waited. The lock is then held until the page exists, so two callers do not both
        // create it.
        if (auto found = nyapp::NyApps::get_page(*app, route))
            return found;
        auto apps = tabs_manager();
        if (!apps)
            return std::unexpected(NyAppError::runtime("NyApps manager not initialized"));
        // A service that fails to start is only logged; the start page is still created.
        if (auto running = apps->ensure_app_service_running(app); !running)
            VELMORA_LOG_WARN(BROWSER_HOST_TARGET, "[InternalBrowser] Failed to start app service: {}", running.error().to_string());
        return apps->ensure_headless_page_service(app, route);
    }

    // The tab's page while it is attached to the tab's current web view.
    std::expected<std::shared_ptr<Page>, NyAppError> bound_page(std::string const& tab_path, std::uint64_t session)
    {
        auto app = running_browser_app();
        auto page = app ? tab_page_of(*app, tab_path) : nullptr;
        if (!page)
            return std::unexpected(NyAppError::resource_not_found(fmt::format("browser internal page not bound: {}", tab_path)));
        auto current = browser::browser_find_webview(tab_path, session);
        if (!current)
            return std::unexpected(browser::to_nyapp_error(current.error()));
        // Compares the very web view objects, not just the path: a page still attached to an
        // earlier view of the same tab is refused.
        if (page->webview() != *current)
            return std::unexpected(NyAppError::resource_not_found(
                fmt::format("browser internal page not bound to current webview: {}", tab_path)));
        return page;
    }

    // Brings things up in a fixed order: the browser app, its start page with the app service,
    // then the page service for this tab. An error in either of the first two ends the call before
    // a tab page is made.
    std::expected<std::shared_ptr<Page>, NyAppError> prepare_internal_tab_page(std::string const& tab_path)
    {
        auto app = VELMORA_TRY(browser_app());
        VELMORA_TRY_VOID(startup_page(app));
        auto apps = tabs_manager();
        if (!apps)
            return std::unexpected(NyAppError::runtime("NyApps manager not initialized"));
        auto page = VELMORA_TRY(apps->ensure_headless_page_service(app, tab_path));
        // The runtime answers with the general page type, while the tab code needs the bridge and
        // web view methods of Page.
        auto tab_page = std::dynamic_pointer_cast<Page>(page);
        if (!tab_page)
            return std::unexpected(NyAppError::runtime(fmt::format("browser tab page has no bridge: {}", tab_path)));
        return tab_page;
    }

    std::optional<std::filesystem::path> favicon_root() const
    {
        auto platform = nyapp::runtime_registry::get_platform();
        // An empty cache directory counts as none; used as a root it would make the favicon paths
        // relative to the working directory.
        if (!platform || platform->cache_dir().empty())
            return std::nullopt;
        return std::filesystem::path(platform->cache_dir());
    }

    // The host's owning reference to the bus. It may be null, which publish_app_event checks
    // before use.
    std::shared_ptr<nyapp::AppEventBus> m_events;
    // Held by startup_page from its second lookup until the start page has been created.
    std::mutex m_startup_page_mutex;
};

}

// Builds the host and registers it, the download context provider and the tab environment. The
// same object is returned as BrowserWarmup, so the caller can start the browser app and its start
// page ahead of the first tab.
std::shared_ptr<browser::BrowserWarmup> install_browser_tabs(std::shared_ptr<nyapp::AppEventBus> events)
{
    auto host = std::make_shared<CoreBrowserTabHost>(std::move(events));
    browser::install_browser_tab_host(host);
    // The provider holds the host weakly so that the registration does not keep it alive; once the
    // host is gone, a request for a context gets an error.
    browser::install_browser_download_context_provider(
        [weak = std::weak_ptr<CoreBrowserTabHost>(host)]() -> std::expected<browser::BrowserDownloadContext, BrowserError> {
            auto live = weak.lock();
            if (!live)
                return std::unexpected(BrowserError::runtime("the browser is not available"));
            return live->download_context();
        });
    browser::install_browser_tab_environment(std::make_shared<browser::WebViewTabEnvironment>());
    return host;
}

}
