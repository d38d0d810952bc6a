#include <velmora/base/text/strings.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/base/text/base64.h>
#include <velmora/nyapp/pages/page_host.h>

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/oneshot.h>
#include <velmora/base/threads/oneshot_wait.h>
#include <velmora/base/ids/random.h>
#include <velmora/json/lenient.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/nyapp_hooks.h>
#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/bridge/host_calls.h>
#include <velmora/nyapp/bridge/worker_backend.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/package/page_document.h>
#include <velmora/nyapp/package/scheme_handler.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/platform/main_thread.h>
#include <velmora/platform/platform.h>
#include <velmora/webview/scripts.h>
#include <velmora/webview/session.h>
#include <velmora/webview/tag.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <map>
#include <random>

namespace velmora::nyapp::pages {

namespace {

using namespace std::chrono_literals;

// How long a set-up waits for its web view and for the page service's acknowledgement; both
// normally arrive within milliseconds, the bound only keeps a lost answer from parking a task.
constexpr auto SETUP_WAIT = 30s;

void page_log(log::LogLevel level, Page const& page, std::string text)
{
    log::new_log_message(log::LogTag::Native, std::move(text))
        .with_level(level)
        .with_appid(page.app_id())
        .with_path(page.path());
}

std::string hex_lower(unsigned char const* bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

std::string format_uuid(std::string const& hex)
{
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-"
        + hex.substr(20, 12);
}

void fill_random(unsigned char* out, std::size_t count)
{
    if (base::random_bytes({ out, count }))
        return;
    // The random source failed: the clock in nanoseconds, little-endian.
    auto since = std::chrono::system_clock::now().time_since_epoch();
    unsigned __int128 nanos = since.count() < 0
        ? 0
        : static_cast<unsigned __int128>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    for (std::size_t i = 0; i < count; ++i)
        out[i] = i < 16 ? static_cast<unsigned char>(nanos >> (8 * i)) : 0;
}

std::shared_ptr<LogicWorkerPool> worker_pool_of(NyApp const& app)
{
    return std::dynamic_pointer_cast<LogicWorkerPool>(app.workers());
}

// The page's service asked of its app's logic: the answer to come, or why it was not asked.
std::expected<base::OneShotReceiver<CreatePageResult>, std::string> request_page_service(Page& page)
{
    auto pool = worker_pool_of(*page.app());
    if (!pool)
        return std::unexpected(std::string("PageInstance service creation failed: no logic worker pool"));
    auto [ack, acked] = base::make_oneshot<CreatePageResult>();
    if (auto sent = pool->create_page_svc_with_ack(page.app(), page.path(), page.instance_id(), std::move(ack)); !sent)
        return std::unexpected(sent.error().to_string());
    return std::move(acked);
}

std::expected<void, std::string> load_page_document(Page& page)
{
    if (auto loaded = page.load_html(); !loaded)
        return std::unexpected("Failed to load HTML for page: " + loaded.error().to_string());
    return {};
}

// What the logic answered for the page service (none: no answer came), as a set-up's outcome.
std::expected<void, std::string> page_service_outcome(base::OneShotStatus status, std::optional<CreatePageResult> answer)
{
    if (!answer)
        return std::unexpected(std::string("PageInstance service creation channel closed: ")
            + (status == base::OneShotStatus::Pending ? "timed out" : "closed"));
    if (!*answer)
        return std::unexpected("PageInstance service creation failed: " + answer->error());
    return {};
}

std::shared_ptr<webview::StreamFd> hand_over(std::shared_ptr<base::OwnedFd> const& opened)
{
    if (!opened || !*opened)
        return nullptr;
    return std::make_shared<webview::StreamFd>(opened->release());
}

// The ny scheme answers of a page's web view, translated between the package layer's record
// and the web view layer's.
webview::WebResourceResponse to_webview_response(WebResourceResponse response)
{
    webview::WebResourceResponse out;
    out.status = response.status;
    out.headers = std::move(response.headers);
    std::visit(
        [&](auto& body) {
            using T = std::decay_t<decltype(body)>;
            if constexpr (std::is_same_v<T, BytesBody>)
                out.body = webview::BytesBody { std::move(body.bytes) };
            else if constexpr (std::is_same_v<T, FileBody>)
                out.body = webview::FileBody { std::move(body.path), hand_over(body.opened) };
            else
                out.body = webview::FileRangeBody { std::move(body.path), body.start, body.length, hand_over(body.opened) };
        },
        response.body);
    return out;
}

bool session_serves_resources(NyAppSessionStatus status)
{
    return status == NyAppSessionStatus::Opening || status == NyAppSessionStatus::Opened
        || status == NyAppSessionStatus::Closing || status == NyAppSessionStatus::Restarting;
}

std::string_view load_error_kind_name(webview::LoadErrorKind kind)
{
    static constexpr std::string_view names[] = { "Dns", "Network", "Timeout", "Security", "InvalidUrl", "NotFound", "Unknown", "Refused" };
    auto index = static_cast<std::size_t>(kind);
    return index < std::size(names) ? names[index] : "Unknown";
}

// The web view's delegate: holds its page weakly so the web view (held by the page) never keeps
// the page alive.
class PageDelegate final : public webview::WebViewDelegate {
public:
    std::weak_ptr<Page> page;

    void on_navigation_event(webview::NavigationEvent const& event) override
    {
        auto strong = page.lock();
        if (!strong)
            return;
        if (strong->state_snapshot().navigation_suppressed)
            return;
        bool act = false;
        {
            std::lock_guard lock(m_progress_mutex);
            m_progress.apply(event);
            switch (event.kind) {
            case webview::NavigationEvent::Kind::Started:
                act = true;
                break;
            case webview::NavigationEvent::Kind::Finished:
            case webview::NavigationEvent::Kind::Failed:
                act = m_progress.watched == event.id;
                break;
            case webview::NavigationEvent::Kind::Cancelled:
                break;
            }
        }
        if (!act)
            return;
        if (event.kind == webview::NavigationEvent::Kind::Started)
            strong->handle_navigation_started();
        else if (event.kind == webview::NavigationEvent::Kind::Finished)
            strong->handle_loaded();
        else if (event.error)
            page_log(log::LogLevel::Error, *strong,
                "page load failed: " + event.error->message + " (" + std::string(load_error_kind_name(event.error->kind)) + ")");
    }
    void on_web_content_process_terminated(webview::NativeWebViewId native_id, bool) override
    {
        if (auto strong = page.lock())
            strong->handle_renderer_terminated(native_id);
    }
    void handle_post_message(webview::IncomingWebMessage message) override
    {
        if (auto strong = page.lock())
            strong->handle_post_message_body(std::move(message.body));
    }
    // A page's message is decoded and handed to the logic worker, the host executor or a
    // waiting view call; nothing on that way waits, so the main thread may do it at once.
    bool takes_messages_where_received() const override { return true; }
    void handle_native_component_message(std::string const&) override
    {
        log::new_log_message(log::LogTag::Native, "no native-component host registered; dropping component message")
            .with_level(log::LogLevel::Debug);
    }
    void log(log::LogLevel level, std::string const& message) override
    {
        if (auto strong = page.lock())
            strong->log_view_line(static_cast<int>(level), message);
    }

private:
    std::mutex m_progress_mutex;
    webview::NavigationProgress m_progress;
};

// The process-wide registry of view calls waiting for their answer, each with its time-out on
// the host executor's timers.
struct PendingViewCall {
    std::string page_id;
    std::optional<bridge::SessionWorkId> work;
    Page::ViewCallDone done;
    std::chrono::steady_clock::time_point deadline;
    std::string timeout_text;
    // Taken back with the entry: whoever takes the call drops it, outside the registry's lock.
    base::TaskHandle timeout;
};

class ViewCallRegistry {
public:
    static ViewCallRegistry& instance()
    {
        static auto* registry = new ViewCallRegistry(); // lives for the process
        return *registry;
    }

    std::string next_id()
    {
        auto n = m_counter.fetch_add(1);
        if (n == std::numeric_limits<std::uint64_t>::max()) {
            log::new_log_message(log::LogTag::Native, "view-call id space exhausted").with_level(log::LogLevel::Error);
            std::abort();
        }
        return "lv_" + std::to_string(n);
    }

    void insert(std::string id, PendingViewCall call)
    {
        auto const wait = std::max(call.deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        std::optional<PendingViewCall> replaced;
        std::lock_guard lock(m_mutex);
        if (auto found = m_calls.find(id); found != m_calls.end())
            replaced = std::move(found->second);
        // Started under the lock, once the entry is in: a time-out that comes at once finds it.
        auto& entry = m_calls.insert_or_assign(id, std::move(call)).first->second;
        entry.timeout = base::host_executor()->schedule_after(wait, [this, id] { expire(id); });
    }

    std::optional<PendingViewCall> take(std::string const& id)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_calls.find(id);
        if (found == m_calls.end())
            return std::nullopt;
        auto call = std::move(found->second);
        m_calls.erase(found);
        return call;
    }

    // Takes the entry only when it belongs to `page_id` and was made under `work`: an answer
    // from a document without a session (`work` absent) answers nothing.
    std::optional<PendingViewCall> take_matching(
        std::string const& id, std::string const& page_id, std::optional<bridge::SessionWorkId> work)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_calls.find(id);
        if (found == m_calls.end() || found->second.page_id != page_id || found->second.work != work)
            return std::nullopt;
        auto call = std::move(found->second);
        m_calls.erase(found);
        return call;
    }

    std::vector<PendingViewCall> take_all(std::function<bool(PendingViewCall const&)> const& match)
    {
        std::vector<PendingViewCall> taken;
        std::lock_guard lock(m_mutex);
        for (auto it = m_calls.begin(); it != m_calls.end();) {
            if (match(it->second)) {
                taken.push_back(std::move(it->second));
                it = m_calls.erase(it);
            } else {
                ++it;
            }
        }
        return taken;
    }

private:
    void expire(std::string const& id)
    {
        auto call = take(id);
        if (call)
            call->done(std::unexpected(NyAppError::bridge(call->timeout_text)));
    }

    std::atomic<std::uint64_t> m_counter { 0 };
    std::mutex m_mutex;
    std::map<std::string, PendingViewCall> m_calls;
};

std::string short_duration(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + "s";
    return std::to_string(duration.count()) + "ms";
}

NyAppError error_of_rpc(bridge::RpcError const& error)
{
    std::optional<json::Value> data;
    if (error.data)
        if (auto parsed = json::parse(*error.data))
            data = std::move(*parsed);
    return NyAppError::script_runtime_host(error.code, error.message.value_or("View call failed"), std::move(data));
}

}

// Identity.

std::string new_page_instance_id()
{
    std::array<unsigned char, 16> bytes {};
    fill_random(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return format_uuid(hex_lower(bytes.data(), bytes.size()));
}

std::optional<std::string> parse_page_instance_id(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    if (text.empty())
        return std::nullopt;
    auto lower_starts = [](std::string_view value, std::string_view prefix) { return base::starts_with_ignoring_ascii_case(value, prefix); };
    if (lower_starts(text, "urn:uuid:"))
        text.remove_prefix(9);
    else if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, text.size() - 2);
    std::string hex;
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash_place != (text[i] == '-'))
                return std::nullopt;
            if (!dash_place)
                hex.push_back(text[i]);
        }
    } else if (text.size() == 32) {
        hex = std::string(text);
    } else {
        return std::nullopt;
    }
    for (auto& c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        c = base::to_ascii_lower(c);
    }
    return format_uuid(hex);
}

std::string generate_bridge_nonce()
{
    std::array<unsigned char, 16> bytes {};
    fill_random(bytes.data(), bytes.size());
    return base::base64_encode(std::span<std::uint8_t const>(bytes), base::Base64Alphabet::url, false);
}

// Construction.

Page::Page(Identity identity, std::shared_ptr<NyApp> const& app, bool logic_enabled)
    : PageInstance(std::move(identity))
    , m_nonce(generate_bridge_nonce())
    , m_document_start_scripts(app->document_start_scripts_snapshot())
    , m_page_scripts(app->page_scripts_snapshot())
{
    m_bridge = std::make_unique<bridge::PageBridge>(
        app, bridge::make_worker_pool_backend(worker_pool_of(*app)), bridge::make_host_call_dispatch());
    m_state.needs_page_svc = logic_enabled;
}

namespace {

// The page's configuration file, read; a failure is logged and answered in the plain words the
// page's error document shows (a file that parses but holds a value of the wrong type is not
// called invalid JSON there).
std::expected<PageConfig, std::string> read_page_config(NyApp const& app, std::string const& path)
{
    auto config = PageConfig::from_json(app, path);
    if (config)
        return std::move(*config);
    log::new_log_message(log::LogTag::Native, "Page config load failed for " + path + ": " + config.error().to_string())
        .with_level(log::LogLevel::Error)
        .with_appid(app.appid())
        .with_path(path);
    return std::unexpected(config.error().to_plain_string());
}

}

std::shared_ptr<Page> Page::create(std::shared_ptr<NyApp> const& app, std::string path, bool isolated)
{
    auto config = read_page_config(*app, path);
    std::optional<std::string> config_error;
    if (!config)
        config_error = config.error();
    PageConfig effective = config ? *config : PageConfig {};
    auto id = new_page_instance_id();
    auto tag = webview::WebTag::make(app->appid(), path + "#" + id, app->session().id()).text();
    std::shared_ptr<Page> page(new Page(Identity { id, app->appid(), std::move(path), std::move(tag), isolated }, app,
        app->logic_enabled()));
    {
        std::lock_guard lock(page->m_state_mutex);
        page->m_state.config_error = std::move(config_error);
        page->m_state.navigation_bar = effective.create_navbar_state();
        page->m_state.pull_down_refresh_enabled = effective.enable_pull_down_refresh;
        page->m_state.orientation = effective.page_orientation;
        if (effective.page_orientation)
            page->m_state.rotation = 0;
    }
    auto delegate = std::make_shared<PageDelegate>();
    delegate->page = page;
    page->m_delegate = std::move(delegate);
    page->mark_active(std::chrono::steady_clock::now());
    return page;
}

Page::~Page()
{
    std::shared_ptr<webview::WebView> view;
    {
        std::lock_guard lock(m_webview_mutex);
        view = std::move(m_webview);
    }
    if (view)
        page_log(log::LogLevel::Info, *this, "WebView destroyed for page");
    // Whoever still waits for a set-up outcome hears that none will come.
    std::vector<std::move_only_function<void(WebviewSetupResult const*)>> waiters;
    {
        std::lock_guard lock(m_setup_mutex);
        waiters = std::move(m_ready_waiters);
    }
    for (auto& waiter : waiters)
        waiter(nullptr);
}

std::shared_ptr<NyApp> const& Page::app() const
{
    return m_bridge->app();
}

// Web view slot.

std::shared_ptr<webview::WebView> Page::webview() const
{
    std::lock_guard lock(m_webview_mutex);
    return m_webview;
}

bool Page::has_live_webview() const
{
    return webview() != nullptr && !m_discarded.load();
}

bool Page::has_webview() const
{
    return webview() != nullptr;
}

void Page::attach_webview(std::shared_ptr<webview::WebView> view)
{
    std::shared_ptr<webview::WebView> previous;
    {
        std::lock_guard lock(m_webview_mutex);
        previous = std::exchange(m_webview, view);
    }
    if (previous && previous != view) {
        std::lock_guard lock(m_state_mutex);
        reset_webview_lifecycle_state(m_state);
    }
}

void Page::detach_webview()
{
    cancel_bridge_work("Page unloaded");
    std::shared_ptr<webview::WebView> previous;
    {
        std::lock_guard lock(m_webview_mutex);
        previous = std::move(m_webview);
    }
    std::lock_guard lock(m_state_mutex);
    reset_webview_lifecycle_state(m_state);
}

void Page::publish_setup(std::optional<WebviewSetupResult> result)
{
    std::vector<std::move_only_function<void(WebviewSetupResult const*)>> waiters;
    std::optional<WebviewSetupResult> published;
    {
        std::lock_guard lock(m_setup_mutex);
        m_setup = std::move(result);
        published = m_setup;
        if (m_setup)
            waiters = std::move(m_ready_waiters);
    }
    m_setup_changed.notify_all();
    for (auto& waiter : waiters)
        waiter(&*published);
}

void Page::add_ready_waiter(std::move_only_function<void(WebviewSetupResult const*)> waiter)
{
    std::optional<WebviewSetupResult> current;
    {
        std::lock_guard lock(m_setup_mutex);
        if (!m_setup) {
            m_ready_waiters.push_back(std::move(waiter));
            return;
        }
        current = m_setup;
    }
    waiter(&*current);
}

void Page::wait_webview_ready(WebViewReadyDone done)
{
    if (m_discarded.load())
        ensure_live_webview();
    add_ready_waiter([done = std::move(done)](WebviewSetupResult const* outcome) mutable {
        if (!outcome)
            done(std::unexpected(std::string("webview ready channel closed before result")));
        else if (outcome->ready)
            done({});
        else
            done(std::unexpected(outcome->message));
    });
}

std::expected<void, std::string> Page::await_webview_ready(std::chrono::milliseconds deadline)
{
    auto [ready, readiness] = base::make_oneshot<std::expected<void, std::string>>();
    wait_webview_ready([ready = std::move(ready)](std::expected<void, std::string> outcome) mutable {
        ready.send(std::move(outcome));
    });
    switch (readiness.wait_for(deadline)) {
    case base::OneShotStatus::Ready:
        return *readiness.take();
    case base::OneShotStatus::Closed:
        return std::unexpected(std::string("webview ready channel closed before result"));
    case base::OneShotStatus::Pending:
        break;
    }
    if (deadline.count() % 1000 == 0)
        return std::unexpected(fmt::format("no answer within {} s", deadline.count() / 1000));
    return std::unexpected(fmt::format("no answer within {} ms", deadline.count()));
}

std::optional<WebviewSetupResult> Page::setup_result() const
{
    std::lock_guard lock(m_setup_mutex);
    return m_setup;
}

std::optional<WebviewSetupResult> Page::wait_setup(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_setup_mutex);
    m_setup_changed.wait_for(lock, timeout, [&] { return m_setup.has_value(); });
    return m_setup;
}

void Page::spawn_strict_webview()
{
    run_setup(false);
}

void Page::run_setup(bool recreation)
{
    std::weak_ptr<Page> weak = shared();
    auto builder = webview::WebViewBuilder::strict(webtag()).delegate(m_delegate);
    builder.options.surface_owned = is_isolated();
    // The "ny" handler serves the page document's own resources (the bridge runtime, view
    // scripts, assets) for as long as the app's session serves resources.
    builder.options = std::move(builder.options).on_contextual_scheme("ny",
        [weak](webview::SchemeRequest const& request, webview::SchemeRequestContext const&) -> webview::SchemeOutcome {
            auto page = weak.lock();
            if (!page)
                return std::nullopt;
            auto const& app = page->app();
            if (!session_serves_resources(app->session().status()))
                return std::nullopt;
            ResourceRequest resource { request.uri, {} };
            if (auto range = request.header("Range"))
                resource.range = std::string(*range);
            return to_webview_response(handle_velmora_request(*app, resource));
        });
    // Page documents stay on the app's own schemes; anything else leaves for the system.
    builder.options = std::move(builder.options).on_navigation([weak](webview::NavigationRequest const& request) {
        auto colon = request.url.find(':');
        auto scheme = colon == std::string::npos ? request.url : request.url.substr(0, colon);
        if (scheme == "ny" && request.main_frame && request.initiator == webview::NavigationInitiator::Document) {
            // The configuration error's Retry asks for the page's own address: the file is read
            // again, as a restart reads it, and the page's document made anew from it. The
            // host's own load of that address, the error's among them, goes on.
            if (auto page = weak.lock(); page && page->retries_configuration(request.url))
                return true;
        }
        if (scheme == "ny" || scheme == "data" || scheme == "blob")
            return false;
        if (scheme == "about")
            return true;
        if (auto page = weak.lock(); page && page->app()->runtime())
            (void)page->app()->runtime()->open_url({ .owner_appid = page->app_id(), .url = request.url,
                .owner_session_id = page->app()->session().id(), .target = platform::OpenUrlTarget::External });
        return true;
    });
    builder.options = std::move(builder.options).on_new_window([weak](std::string const& url) {
        if (auto page = weak.lock(); page && page->app()->runtime())
            (void)page->app()->runtime()->open_url({ .owner_appid = page->app_id(), .url = url,
                .owner_session_id = page->app()->session().id(), .target = platform::OpenUrlTarget::SelfTarget });
        return webview::NewWindowPolicy::Cancel;
    });
    // A first set-up of a page with logic asks for its page service before its view is built:
    // the logic makes it while the main thread builds the view, so that the document can load
    // as soon as the view exists.
    std::optional<PageServiceRequest> service;
    if (!recreation && !is_isolated() && app()->logic_enabled())
        service = request_page_service(*this);
    auto session = std::move(builder).create();
    if (service && load_at_creation(session.result(), *service))
        return;
    // The page is held while its view is built, as a set-up under way always held it: a page
    // dropped meanwhile still sees its view destroyed below instead of leaving it registered.
    // The wait itself holds no thread: the view is built on the main thread, which may be
    // slow, and every app's host work shares the host executor's few workers.
    session.when_ready(std::chrono::duration_cast<std::chrono::milliseconds>(SETUP_WAIT),
        [page = shared(), recreation, service = std::move(service)](std::optional<webview::SessionResult> created) mutable {
            page->continue_setup(std::move(created), recreation, std::move(service));
        });
}

bool Page::load_at_creation(std::optional<webview::SessionResult> const& created, PageServiceRequest& service)
{
    // Only a view built right here, on the main thread: its document loads before the main
    // thread turns to its next work (at start-up the window's chrome and first showing, about
    // 100 ms), and the engine starts the page's web process now rather than when a load posted
    // from a host worker comes up there. The page service need not be made yet: it was asked
    // for first, and the worker takes an app's messages in the order they were sent, so the
    // document's handshake reaches the logic after it. A failure or a page departing is the
    // regular set-up's.
    if (!platform::is_main_thread() || !created || !*created || !service || state_snapshot().departing)
        return false;
    attach_webview(**created);
    auto loaded = load_page_document(*this);
    // The set-up ends with the logic's answer, on a host worker as the regular set-up does.
    base::when_oneshot_ready(std::move(*service), SETUP_WAIT,
        [page = shared(), loaded = std::move(loaded)](base::OneShotStatus status, std::optional<CreatePageResult> answer) mutable {
            auto serviced = page_service_outcome(status, std::move(answer));
            page->finish_webview_setup(serviced ? std::move(loaded) : std::move(serviced));
        });
    return true;
}

void Page::continue_setup(std::optional<webview::SessionResult> created, bool recreation, std::optional<PageServiceRequest> service)
{
    auto page = shared();
    if (!created || !*created) {
        std::string text = !created ? std::string("WebView creation timed out") : created->error().display();
        if (page->document_is_departing() || !NyApps::get_page_by_instance_id_str(*page->app(), page->instance_id()))
            page_log(log::LogLevel::Debug, *page, "Cancelled WebView creation for departed page: " + text);
        else
            page_log(log::LogLevel::Error, *page, "Failed to create WebView: " + text);
        return page->finish_webview_setup(std::unexpected(text));
    }
    if (page->state_snapshot().departing) {
        // The page was disposed while its web view was being built: the view is not
        // attached to a page that no longer exists.
        webview::destroy_webview_if_matches((**created)->tag(), **created);
        page_log(log::LogLevel::Debug, *page, "Cancelled WebView creation for departed page");
        return page->finish_webview_setup(std::unexpected(std::string("Cancelled WebView creation for departed page")));
    }
    page->attach_webview(**created);
    if (recreation) {
        std::expected<void, std::string> outcome;
        if (auto loaded = page->load_html(); !loaded) {
            auto text = loaded.error().to_string();
            std::shared_ptr<webview::WebView> view;
            {
                std::lock_guard lock(page->m_webview_mutex);
                view = std::move(page->m_webview);
            }
            if (view)
                webview::destroy_webview_if_matches(view->tag(), view);
            page->m_discarded = true;
            page_log(log::LogLevel::Warn, *page, "failed to reload discarded page WebView: " + text);
            outcome = std::unexpected(text);
        }
        return page->finish_webview_setup(std::move(outcome));
    }
    if (page->is_isolated())
        return finish_isolated_page_attach(page, [page](std::expected<void, std::string> attached) {
            page->finish_webview_setup(std::move(attached));
        });
    if (!page->app()->logic_enabled())
        return page->finish_webview_setup(load_page_document(*page));
    if (!service)
        service = request_page_service(*page);
    if (!*service)
        return page->finish_webview_setup(std::unexpected(service->error()));
    // The app's logic worker may be busy for a while: its answer is awaited without a thread.
    base::when_oneshot_ready(std::move(**service), SETUP_WAIT,
        [page](base::OneShotStatus status, std::optional<CreatePageResult> answer) {
            auto serviced = page_service_outcome(status, std::move(answer));
            page->finish_webview_setup(serviced ? load_page_document(*page) : std::move(serviced));
        });
}

void Page::finish_webview_setup(std::expected<void, std::string> outcome)
{
    m_setup_in_progress = false;
    if (outcome) {
        m_ever_ready = true;
        publish_setup(WebviewSetupResult { true, {}, false });
        enforce_page_webview_budget();
        return;
    }
    if (m_ever_ready.load()) {
        m_discarded = true;
        publish_setup(WebviewSetupResult { false, outcome.error(), false });
        return;
    }
    // A first set-up failed: withdraw the page from its app.
    bool const withdrawn = remove_pages(m_bridge->app(), { instance_id() }) > 0;
    close_page_surfaces(m_bridge->app(), instance_id(), std::nullopt, "programmatic");
    cancel_bridge_work("Page unloaded");
    auto view = webview();
    detach_webview();
    if (view)
        webview::destroy_webview_if_matches(view->tag(), view);
    publish_setup(WebviewSetupResult { false, outcome.error(), withdrawn });
}

void Page::ensure_live_webview()
{
    if (has_live_webview() || !m_discarded.load())
        return;
    if (m_setup_in_progress.exchange(true))
        return;
    m_discarded = false;
    publish_setup(std::nullopt);
    run_setup(true);
}

void Page::on_webview_ready(PageWebViewCallback callback)
{
    // Ready, or a failure that left the page in place, only for a page its app still lists: a
    // page disposed while its web view was being built is gone. A failure that withdrew the page
    // is told as it stands.
    std::weak_ptr<Page> weak = shared();
    add_ready_waiter([weak, callback = std::move(callback)](WebviewSetupResult const* outcome) mutable {
        if (!outcome) {
            callback(PageWebViewAwait::gone());
            return;
        }
        if (!outcome->ready && outcome->page_withdrawn) {
            callback(PageWebViewAwait::failed(outcome->message));
            return;
        }
        auto page = weak.lock();
        if (!page || !NyApps::get_page_by_instance_id_str(*page->app(), page->instance_id())) {
            callback(PageWebViewAwait::gone());
            return;
        }
        callback(outcome->ready ? PageWebViewAwait::ready(std::move(page)) : PageWebViewAwait::failed(outcome->message));
    });
}

bool Page::webview_ready() const
{
    auto setup = setup_result();
    return setup && setup->ready && has_webview();
}

bool Page::webview_discarded() const
{
    return m_discarded.load();
}

// Documents.

std::string Page::base_url() const
{
    std::string_view p = path();
    if (p.starts_with("plugin/")) {
        auto rest = p.substr(7);
        auto slash = rest.find('/');
        auto name = rest.substr(0, slash);
        auto inner = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (!name.empty())
            return "ny://plugin/" + std::string(name) + (inner.empty() ? "" : "/" + std::string(inner));
    }
    return "ny://nyapp/" + app_id() + "/" + path();
}

std::expected<void, NyAppError> Page::load_document(std::string_view html) { return load_document_with_lines(html, {}); }

std::expected<void, NyAppError> Page::load_document_with_lines(std::string_view html, webview::SourceLines lines)
{
    auto view = webview();
    if (!view)
        return std::unexpected(NyAppError::web_view("WebView not ready"));
    view->set_document_lines(base_url(), std::move(lines));
    if (auto loaded = view->load_data(std::string(html), base_url()); !loaded)
        return std::unexpected(NyAppError::web_view(loaded.error().message()));
    return {};
}

std::expected<void, NyAppError> Page::load_html()
{
    std::optional<std::string> config_error;
    {
        std::lock_guard lock(m_state_mutex);
        m_state.navigation_suppressed = false;
        m_state.renderer_terminated = false;
        m_state.departing = false;
        config_error = m_state.config_error;
    }
    PageDocument document;
    if (config_error) {
        document.html = webview::render_load_error_page(
            { .title = "Page configuration error", .message = *config_error, .button = "Retry", .retry_url = base_url() });
    } else {
        auto const& hooks = nyapp_host_hooks();
        auto environment = PageEnvironment::current(hooks.display_language ? hooks.display_language() : std::string(),
            HostClass::Desktop);
        document = generate_page_document(*app(), path(), std::string_view(m_nonce), environment);
    }
    return load_document_with_lines(document.html, std::move(document.lines));
}

bool Page::retries_configuration(std::string_view url)
{
    auto const own = base_url();
    auto trimmed = url;
    while (trimmed.ends_with('/') && trimmed.size() > own.size())
        trimmed.remove_suffix(1);
    if (trimmed != own || !state_snapshot().config_error)
        return false;
    // Off the main thread, which decides the navigation: the file is the app's, and may be slow.
    base::host_executor()->spawn([weak = std::weak_ptr<Page>(shared())] {
        auto page = weak.lock();
        if (!page || page->document_is_departing())
            return;
        auto config = read_page_config(*page->app(), page->path());
        {
            std::lock_guard transition(page->reset_transition_guard());
            if (config) {
                page->apply_page_config(*config);
            } else {
                std::lock_guard lock(page->m_state_mutex);
                page->m_state.config_error = std::move(config).error();
            }
            if (auto loaded = page->load_html(); !loaded)
                page_log(log::LogLevel::Warn, *page, "Failed to load the page again: " + loaded.error().to_string());
        }
        // The window's chrome (its title, its colours) follows the configuration read now.
        if (config)
            if (auto manager = registry_manager())
                manager->sync_host_ui(page->app());
    });
    return true;
}

void Page::set_query(std::string query_json)
{
    std::lock_guard lock(m_state_mutex);
    m_state.query = std::move(query_json);
}

PageState Page::state_snapshot() const
{
    std::lock_guard lock(m_state_mutex);
    return m_state;
}

std::uint64_t Page::loaded_count() const
{
    return m_loaded.borrow();
}

Page::LoadedSubscription Page::subscribe_loaded() const
{
    auto receiver = m_loaded.subscribe();
    auto const seen = receiver.borrow();
    return { std::move(receiver), seen };
}

PageAutomationState Page::automation_state() const
{
    PageAutomationState out;
    out.webview_attached = has_webview();
    if (auto setup = setup_result()) {
        out.webview_ready = setup->ready;
        if (!setup->ready)
            out.webview_error = setup->message;
    }
    std::lock_guard lock(m_state_mutex);
    out.bridge_ready = m_state.page_svc_ready;
    out.ready = m_state.ready_fired;
    out.query = m_state.query;
    static constexpr std::string_view names[] = { "unstarted", "loading", "finished" };
    out.render_state = names[std::min<std::size_t>(m_state.document_state, 2)];
    if (m_state.last_exit_event)
        out.lifecycle = as_str(*m_state.last_exit_event);
    return out;
}

void Page::handle_navigation_started()
{
    {
        std::lock_guard lock(m_state_mutex);
        m_state.leave_guard = false;
    }
    if (auto view = webview(); view && !m_document_start_scripts.empty()) {
        for (auto const& script : m_document_start_scripts)
            if (auto ran = view->exec_js(*script); !ran)
                page_log(log::LogLevel::Error, *this, "document-start script injection failed: " + ran.error().display());
        // The new document starts without the page's scheme state; hand it over again.
        if (auto manager = registry_manager(); manager && manager->services().surfaces)
            manager->services().surfaces->republish_page_scheme(app(), *this);
    }
    std::vector<PageLifecycleEntry> due;
    {
        std::lock_guard lock(m_state_mutex);
        m_state.document_state = 1;
        collect_ready_lifecycle_events(m_state, due);
    }
    fire_lifecycle_events(std::move(due));
}

void Page::handle_loaded()
{
    std::weak_ptr<Page> weak = shared();
    executor::spawn([weak] {
        auto page = weak.lock();
        if (!page)
            return;
        if (auto view = page->webview(); view && !page->m_page_scripts.empty())
            for (auto const& script : page->m_page_scripts)
                if (auto ran = view->exec_js(*script); !ran)
                    page_log(log::LogLevel::Error, *page, "page script injection failed: " + ran.error().display());
        // An isolated page has no stack entry whose chrome the host syncs: every loaded
        // document republishes its own.
        if (page->is_isolated()) {
            auto const& app = page->app();
            auto const revision = next_page_chrome_revision(*app);
            auto const dark = appearance_state(*app).dark;
            if (auto published = publish_realized_page_chrome(*app, *page, revision, dark, default_page_chrome_host());
                !published)
                page_log(log::LogLevel::Warn, *page, "Failed to publish isolated page chrome: " + published.error().to_string());
        }
        page->handle_navigation_finished();
    });
}

void Page::handle_navigation_finished()
{
    std::vector<PageLifecycleEntry> due;
    {
        std::lock_guard lock(m_state_mutex);
        m_state.document_state = 2;
        collect_ready_lifecycle_events(m_state, due);
    }
    fire_lifecycle_events(std::move(due));
    // Whoever waits for the load sees the events it made due already sent.
    m_loaded.send_if_modified([](std::uint64_t& count) {
        ++count;
        return true;
    });
}

void Page::set_navigation_buttons(bool back, bool home)
{
    std::lock_guard lock(m_state_mutex);
    auto& bar = m_state.navigation_bar;
    bar.show_back_button = back && bar.show_navbar;
    bar.show_home_button = home && bar.show_navbar;
}

void Page::set_leave_guard(bool enabled)
{
    std::lock_guard lock(m_state_mutex);
    m_state.leave_guard = enabled;
}

bool Page::leave_guard() const
{
    std::lock_guard lock(m_state_mutex);
    return m_state.leave_guard;
}

void Page::discard_webview()
{
    auto view = webview();
    if (view) {
        cancel_bridge_work("Page unloaded");
        {
            std::lock_guard lock(m_webview_mutex);
            if (m_webview == view)
                m_webview.reset();
        }
        webview::destroy_webview_if_matches(view->tag(), view);
        {
            std::lock_guard lock(m_state_mutex);
            m_state.page_svc_ready = false;
            m_state.ready_fired = false;
            m_state.leave_guard = false;
            m_state.document_state = 0;
        }
        publish_setup(std::nullopt);
    }
    m_discarded = true;
}

bool Page::recover_renderer()
{
    std::lock_guard transition(reset_transition_guard());
    {
        std::lock_guard lock(m_state_mutex);
        bool const was = std::exchange(m_state.renderer_terminated, false);
        if (!was || m_state.navigation_suppressed || reset_mark() != PageResetMark::None
            || m_state.last_exit_event == PageLifecycleEvent::OnUnload)
            return true;
    }
    if (!has_webview())
        return true;
    if (auto loaded = load_html(); !loaded) {
        {
            std::lock_guard lock(m_state_mutex);
            m_state.renderer_terminated = true;
        }
        page_log(log::LogLevel::Warn, *this, "Failed to recover page renderer: " + loaded.error().to_string());
        return false;
    }
    return true;
}

void Page::handle_renderer_terminated(std::uint64_t native_id)
{
    auto view = webview();
    if (!view || view->native_id() != native_id)
        return;
    {
        std::lock_guard transition(reset_transition_guard());
        {
            std::lock_guard lock(m_state_mutex);
            m_state.page_svc_ready = false;
            m_state.ready_fired = false;
            m_state.leave_guard = false;
            m_state.document_state = 0;
            m_state.renderer_terminated = true;
        }
        cancel_bridge_work("Page unloaded");
    }
    page_log(log::LogLevel::Warn, *this, "Page renderer terminated; scheduling recovery");
    recover_terminated_renderers(app());
}

namespace {

// Whether a view message may be a console line or a native component message. Their marker keys
// can only be present if the text holds them as written or holds a \u escape (through which a
// key can be spelled otherwise); bridge frames carry neither, so they skip a second full parse
// here and go straight to the bridge's own decode.
bool may_carry_view_marker(std::string_view body)
{
    return body.find("__velmora_console__") != std::string_view::npos
        || body.find("__velmora_native_component__") != std::string_view::npos
        || body.find("\\u") != std::string_view::npos;
}

}

void Page::handle_post_message_body(std::string body)
{
    auto parsed = may_carry_view_marker(body) ? velmora::json::parse_lenient<nlohmann::json>(body) : nlohmann::json();
    if (parsed.is_object()) {
        auto console = parsed.find("__velmora_console__");
        if (console != parsed.end() && *console == true) {
            auto message = parsed.find("message");
            if (message != parsed.end() && message->is_string()) {
                int level = 2;
                if (auto found = parsed.find("level"); found != parsed.end() && found->is_string())
                    level = log::console_delegate_level(found->get_ref<std::string const&>());
                log_view_line(level, message->get<std::string>());
                return;
            }
        }
        auto component = parsed.find("__velmora_native_component__");
        if (component != parsed.end() && *component == true) {
            auto payload = parsed.find("payload");
            if (payload != parsed.end() && payload->is_string()) {
                m_delegate->handle_native_component_message(payload->get<std::string>());
                return;
            }
        }
    }
    auto failed = [&](NyAppError const& error) {
        if (!document_is_departing() && has_webview())
            page_log(log::LogLevel::Error, *this, "Invalid postMessage: " + error.to_string());
        else
            page_log(log::LogLevel::Debug, *this, "Dropping view message after page unload");
    };
    auto decoded = m_bridge->predecode_inbound(body);
    if (!decoded) {
        failed(decoded.error());
        return;
    }
    if (decoded->bound) {
        failed(NyAppError::bridge("bound V3 frames must enter through the browser document path"));
        return;
    }
    if (auto executed = m_bridge->execute_decoded_incoming(*this, std::move(*decoded)); !executed)
        failed(executed.error());
}

void Page::log_view_line(int level, std::string const& text) const
{
    log::new_log_message(log::LogTag::NYView, text).with_level(log::delegate_log_level(level)).with_appid(app_id()).with_path(path());
}

// Transport.

std::expected<void, NyAppError> Page::post_message_to_document(
    std::uint64_t generation, std::shared_ptr<bridge::DocumentOutboundGate> const& gate, std::string text)
{
    auto view = webview();
    if (!view)
        return std::unexpected(NyAppError::web_view("WebView not ready"));
    if (auto posted = view->post_message_to_document(generation, gate, std::move(text)); !posted)
        return std::unexpected(NyAppError::web_view(posted.error().message()));
    return {};
}

std::expected<void, NyAppError> Page::post_message_to_view(std::string text)
{
    auto view = webview();
    if (!view)
        return std::unexpected(NyAppError::web_view("WebView not ready"));
    if (auto posted = view->post_message(text); !posted)
        return std::unexpected(NyAppError::web_view(posted.error().message()));
    return {};
}

void Page::cancel_bridge_work(std::string_view reason)
{
    m_bridge->reset_document(*this, std::string(reason));
}

void Page::reset_for_service_restart()
{
    std::lock_guard lock(m_state_mutex);
    bool const suppressed = m_state.navigation_suppressed;
    bool const entered = m_state.load_state != 0 && m_state.last_exit_event != PageLifecycleEvent::OnUnload;
    reset_webview_lifecycle_state(m_state);
    m_state.navigation_suppressed = suppressed;
    // A page still entered (a restart renews its service and document under it) is loaded
    // again: its new page object hears onLoad, and onShow and onReady when it is shown, once the
    // new service and document are there; without it the page never became ready again. A left
    // page heard onUnload and is loaded only when it is entered again.
    if (entered)
        m_state.load_state = 1;
}

void Page::mark_document_departing()
{
    {
        std::lock_guard lock(m_state_mutex);
        m_state.departing = true;
        // The document being left (or the blank one a left page is parked on) must not move the
        // page's document state or reach its logic; the next `load_html` lets navigation through.
        m_state.navigation_suppressed = true;
    }
    // A set-up still waiting for the opener's service gives up: none comes for a page that goes.
    end_svc_waits(std::unexpected(std::string("the page went before its opener created its Logic service")));
}

bool Page::document_is_departing() const
{
    std::lock_guard lock(m_state_mutex);
    // A page its logic has unloaded stays departing until its next document starts, even
    // while the reset that follows has not been scheduled yet.
    return m_state.departing || m_state.navigation_suppressed || reset_mark() != PageResetMark::None
        || m_state.last_exit_event == PageLifecycleEvent::OnUnload;
}

bool Page::is_pull_down_refresh_enabled() const
{
    std::lock_guard lock(m_state_mutex);
    return m_state.pull_down_refresh_enabled;
}

std::optional<NavigationBarState> Page::navigation_bar_state() const
{
    std::lock_guard lock(m_state_mutex);
    return m_state.navigation_bar;
}

std::optional<PageOrientationOverride> Page::orientation_override() const
{
    std::lock_guard lock(m_state_mutex);
    return PageOrientationOverride { m_state.orientation, m_state.rotation };
}

void Page::apply_page_config(PageConfig const& config)
{
    std::lock_guard lock(m_state_mutex);
    m_state.navigation_bar = config.create_navbar_state();
    m_state.pull_down_refresh_enabled = config.enable_pull_down_refresh;
    m_state.orientation = config.page_orientation;
    m_state.rotation = config.page_orientation ? std::optional<std::uint16_t>(0) : std::nullopt;
    m_state.config_error.reset();
}

std::expected<bool, NyAppError> Page::load_finished() const
{
    std::lock_guard lock(m_state_mutex);
    return m_state.document_state == 2 && m_state.page_svc_ready && m_state.ready_fired;
}

// Page service link.

bool Page::view_accepts_patches() const
{
    return webview_ready() && !document_is_departing();
}

void Page::mark_view_ready()
{
    std::vector<PageLifecycleEntry> due;
    {
        std::lock_guard lock(m_state_mutex);
        m_state.page_svc_ready = true;
        collect_ready_lifecycle_events(m_state, due);
    }
    fire_lifecycle_events(std::move(due));
}

void Page::push_view_script(std::string script)
{
    if (auto view = webview())
        (void)view->exec_js(script);
}

// View calls.

void Page::call_view(std::string method, std::optional<std::string> params, ViewCallDone done, std::chrono::milliseconds timeout)
{
    auto& registry = ViewCallRegistry::instance();
    auto id = registry.next_id();
    auto work = m_bridge->capture_session_work();
    if (!work) {
        done(std::unexpected(NyAppError::bridge("View bridge has no active document session")));
        return;
    }
    if (params && *params == "null")
        params.reset();
    auto cap = bridge::required_cap_for_name(method);
    auto deadline = timeout >= std::chrono::hours(24 * 365 * 100) ? std::chrono::steady_clock::time_point::max()
                                                                   : std::chrono::steady_clock::now() + timeout;
    registry.insert(id,
        PendingViewCall { instance_id(), work->work, std::move(done), deadline,
            "BRIDGE_TIMEOUT: View call timed out after " + short_duration(timeout) });
    if (!m_bridge->is_current(*work)) {
        if (auto call = registry.take(id))
            call->done(std::unexpected(NyAppError::bridge("View bridge document session was revoked")));
        return;
    }
    bridge::OutboundBody body = bridge::ViewReqOut { id, method, std::move(params), std::move(cap) };
    auto sent = m_bridge->send_json_for_context(*this, work->work, work->outbound, body);
    if (!sent)
        if (auto call = registry.take(id))
            call->done(std::unexpected(sent.error()));
}

bool Page::resolve_view_call(
    std::string const& id, std::optional<bridge::SessionWorkId> work, std::expected<std::string, bridge::RpcError> result)
{
    auto call = ViewCallRegistry::instance().take_matching(id, instance_id(), work);
    if (!call)
        return false;
    if (result)
        call->done(std::move(*result));
    else
        call->done(std::unexpected(error_of_rpc(result.error())));
    return true;
}

void Page::cancel_view_calls(bridge::SessionWorkId work, bridge::RpcError const& error)
{
    auto taken = ViewCallRegistry::instance().take_all(
        [&](PendingViewCall const& call) { return call.page_id == instance_id() && call.work == work; });
    for (auto& call : taken)
        call.done(std::unexpected(error_of_rpc(error)));
}

void cancel_view_calls_for_page_instances(std::vector<std::string> const& instance_ids, std::string const& reason)
{
    if (instance_ids.empty())
        return;
    auto taken = ViewCallRegistry::instance().take_all([&](PendingViewCall const& call) {
        return std::find(instance_ids.begin(), instance_ids.end(), call.page_id) != instance_ids.end();
    });
    for (auto& call : taken)
        call.done(std::unexpected(error_of_rpc(bridge::RpcError("BRIDGE_CANCELED", reason))));
}

std::shared_ptr<PageLink> resolve_page_link(NyApp& app, std::string const& instance_id)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_instances.mutex);
    auto found = guard.state.page_instances.value.find(instance_id);
    if (found == guard.state.page_instances.value.end())
        return nullptr;
    auto page = std::dynamic_pointer_cast<Page>(found->second);
    return page;
}

}
