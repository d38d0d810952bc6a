#include <velmora/base/try.h>
#include <velmora/browser/hooks.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/tab_webview.h>
#include <velmora/browser/webview.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/log/log_builder.h>
#include <velmora/log/plain.h>
#include <velmora/platform/i18n.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/options.h>
#include <velmora/webview/scripts.h>
#include <velmora/webview/session.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>

namespace velmora::browser {

namespace {

constexpr std::string_view WEBVIEW_LOG_TARGET = "velmora::browser";
// How long the ready task waits for the main thread to build a tab's web view.
constexpr auto WEBVIEW_READY_TIMEOUT = std::chrono::seconds(60);

struct HostSlot {
    std::mutex mutex;
    std::shared_ptr<BrowserTabHost> host;
};

HostSlot& host_slot()
{
    static HostSlot s_slot;
    return s_slot;
}

bool has_velmora_scheme(std::string_view url) { return extract_url_scheme(url) == VELMORA_SCHEME; }

// The generation token of a tab still names this incarnation of its web view.
bool token_matches(std::string const& id, std::uint64_t session, std::uint64_t generation)
{
    return browser_tab_generation_matches(id, session, generation);
}

std::shared_ptr<webview::WebView> webview_by_tag(std::string const& tab_path, std::uint64_t session)
{
    return webview::find_webview(browser_webtag(tab_path, session).text());
}

// Whether the address this incarnation of the tab was last sent to, asked or shown, is `url`.
bool last_sent_to(std::string const& id, std::uint64_t session, std::uint64_t generation, std::string const& url)
{
    auto held = lock_state();
    auto const& tabs = browser_state(held).tabs;
    auto found = tabs.find(id);
    if (found == tabs.end() || found->second.session_id != session || found->second.generation != generation)
        return false;
    auto const& latest = found->second.pending_url ? found->second.pending_url : found->second.current_url;
    return latest == url;
}

}

void install_browser_tab_host(std::shared_ptr<BrowserTabHost> host)
{
    std::lock_guard lock(host_slot().mutex);
    host_slot().host = std::move(host);
}

std::shared_ptr<BrowserTabHost> browser_tab_host()
{
    std::lock_guard lock(host_slot().mutex);
    return host_slot().host;
}

// The delegate.

BrowserTabDelegate::BrowserTabDelegate(std::string tab_id, UrlCallbackCell url_callback,
    std::shared_ptr<BrowserDocumentSessions> sessions, std::uint64_t session, std::uint64_t generation, bool ephemeral,
    std::chrono::steady_clock::time_point created)
    : m_tab_id(std::move(tab_id))
    , m_tab_path(browser_tab_path_for_runtime_id(m_tab_id))
    , m_url_callback(std::move(url_callback))
    , m_sessions(sessions)
    , m_session(session)
    , m_generation(generation)
    , m_ephemeral(ephemeral)
    , m_inbound(std::move(sessions),
          { [this] { return native_view(); },
              [this]() -> std::unique_ptr<InboundBridgePort> {
                  auto host = browser_tab_host();
                  return host ? host->bridge_port(m_tab_path, m_session) : nullptr;
              },
              [this](log::LogLevel level, std::string const& text) { log(level, text); } },
          created)
{
}

std::optional<webview::NativeWebViewId> BrowserTabDelegate::native_view() const
{
    std::lock_guard lock(m_view_mutex);
    return m_native_view;
}

void BrowserTabDelegate::set_native_view(webview::NativeWebViewId view)
{
    std::lock_guard lock(m_view_mutex);
    m_native_view = view;
}

bool BrowserTabDelegate::showing_load_error() const
{
    std::lock_guard lock(m_navigation_mutex);
    return m_navigation.load_error;
}

void BrowserTabDelegate::on_navigation_event(webview::NavigationEvent const& event)
{
    switch (event.kind) {
    case webview::NavigationEvent::Kind::Started:
        on_started(event);
        break;
    case webview::NavigationEvent::Kind::Finished:
        on_finished(event);
        break;
    case webview::NavigationEvent::Kind::Failed:
        on_failed(event);
        break;
    case webview::NavigationEvent::Kind::Cancelled:
        on_abandoned(event);
        break;
    }
}

void BrowserTabDelegate::on_started(webview::NavigationEvent const& event)
{
    bool bound = false;
    bool left_error = false;
    DocumentMaterial revoked;
    {
        std::lock_guard state(m_navigation_mutex);
        m_navigation.progress.apply(event);
        if (auto view = native_view(); view && m_sessions) {
            auto held = m_sessions->lock();
            auto [is_bound, material] = m_sessions->registry(held).bind_started(*view, event.id);
            bound = is_bound;
            revoked = std::move(material);
        }
        // The trusted document this start cuts off: the one whose load finished, or the one
        // still loading. A document shows and runs before its load has finished (its title told,
        // its scripts asking the host), and a tab sent on meanwhile is a person's quick choice,
        // more often on a loaded machine: the address is the trusted load's own.
        auto shown = std::exchange(m_navigation.trusted_shown, std::nullopt);
        if (!shown && m_navigation.trusted_navigation && !m_navigation.load_error && has_velmora_scheme(m_navigation.started_url))
            shown = m_navigation.started_url;
        m_navigation.trusted_navigation = bound;
        m_navigation.started_url = event.url;
        m_navigation.revoked_by.reset();
        if (!bound && revoked && shown)
            m_navigation.revoked_by.emplace(event.id, *shown);
        auto const error_document = std::exchange(m_navigation.error_document_for, std::nullopt);
        auto const error_at = std::exchange(m_navigation.error_document_at, std::nullopt);
        left_error = m_navigation.load_error;
        m_navigation.load_error = is_error_document_url(event.url) || (error_document && *error_document == event.url)
            || (error_at && *error_at == event.url);
        left_error = left_error && !m_navigation.load_error;
    }
    if (revoked)
        revoke_document_authority(revoked);
    // The engine moves its address before it starts a step through the history (Back from a
    // failed page), and the change came while the failure was shown: the tab takes the address
    // it goes to now, or it would go on naming the page that failed.
    if (left_error && !event.url.empty())
        browser_update_tab_info_if_token_matches(m_tab_id, m_session, m_generation, event.url, std::nullopt);
    if (bound && !is_error_document_url(event.url)) {
        if (auto host = browser_tab_host()) {
            if (auto started = host->notify_page_started(m_tab_path, m_session); !started)
                VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] Failed to resolve delegate page for tab {} on start: {}",
                    m_tab_id, started.error().to_string());
        }
    }
}

void BrowserTabDelegate::on_finished(webview::NavigationEvent const& event)
{
    bool tracked = false;
    bool restored_internal = false;
    bool failed = false;
    {
        std::lock_guard state(m_navigation_mutex);
        m_navigation.progress.apply(event);
        if (is_error_document_url(event.url))
            return;
        // The engine also reports a load that failed as finished: it is no visit.
        failed = m_navigation.load_error;
        tracked = m_navigation.progress.watched == event.id;
        restored_internal = tracked && !m_navigation.trusted_navigation && has_velmora_scheme(event.url);
        if (tracked) {
            m_navigation.revoked_by.reset();
            if (m_navigation.trusted_navigation && !failed && has_velmora_scheme(event.url))
                m_navigation.trusted_shown = event.url;
        }
    }
    auto host = browser_tab_host();
    if (restored_internal) {
        if (host)
            host->detach_internal_tab_page(m_tab_path);
        schedule_trusted_internal_reload(event.url, "restored internal");
        return;
    }
    inject_document_scripts();
    if (!has_velmora_scheme(event.url) && host)
        host->detach_internal_tab_page(m_tab_path);
    if (!failed && !m_ephemeral && !m_url_callback->load()) {
        std::optional<std::string> title;
        {
            auto held = lock_state();
            auto& tabs = browser_state(held).tabs;
            if (auto found = tabs.find(m_tab_id); found != tabs.end()) {
                auto const& tab = found->second;
                // WebKit reports a page's title after its load finished: a visit whose title is
                // not known yet is recorded untitled, and the title change that follows names it.
                if (tab.session_id == m_session && tab.generation == m_generation && records_browser_history(tab))
                    title = tab.title_url == event.url ? tab.title.value_or("") : std::string();
            }
        }
        // A title given for another address is the page before's: the page loaded has told of
        // none yet, and may never.
        browser_forget_other_title_if_token_matches(m_tab_id, m_session, m_generation, event.url);
        if (title)
            notify_navigation_finished(event.url, *title);
    }
    if (tracked && has_velmora_scheme(event.url) && host) {
        if (auto loaded = host->notify_page_loaded(m_tab_path, m_session); !loaded)
            VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] Failed to resolve delegate page for tab {} on finish: {}",
                m_tab_id, loaded.error().to_string());
    }
}

void BrowserTabDelegate::on_failed(webview::NavigationEvent const& event)
{
    auto url = event.error && event.error->url ? *event.error->url : std::string();
    DocumentMaterial revoked;
    bool show_error = false;
    {
        std::lock_guard state(m_navigation_mutex);
        m_navigation.progress.apply(event);
        if (auto view = native_view(); view && m_sessions) {
            auto held = m_sessions->lock();
            revoked = m_sessions->registry(held).revoke_navigation_if_matches(*view, event.id);
        }
        if (is_error_document_url(url) || m_navigation.load_error) {
            m_navigation.load_error = false;
        } else if (m_navigation.progress.watched == event.id) {
            m_navigation.load_error = true;
            show_error = true;
        }
    }
    if (revoked)
        revoke_document_authority(revoked);
    if (!show_error)
        return;
    // A redirect the engine would not follow is a refusal, not a failed connection: it says so,
    // under the address the person opened; the address it went to is named when known.
    if (event.error && event.error->kind == webview::LoadErrorKind::Refused) {
        bool const web = extract_url_scheme(url) == "http" || extract_url_scheme(url) == "https";
        show_refused_navigation(web ? std::string() : url);
        return;
    }
    webview::LoadErrorPage page;
    page.title = platform::i18n::text("webview.load_error_title", "Couldn't load this page");
    page.message = platform::i18n::text("webview.load_error_message", "Check your connection and try again.");
    // The engine's words say why this load failed (a refused connection, a name not found, a
    // port it keeps away from); the advice follows them.
    if (event.error && !event.error->message.empty())
        page.message = fmt::format("{}. {}", base::excerpt(base::trim(event.error->message), 300), page.message);
    page.button = platform::i18n::text("webview.retry", "Retry");
    page.retry_url = url;
    show_error_document(url, page);
}

void BrowserTabDelegate::show_refused_navigation(std::string const& url)
{
    // A tab whose first address redirected is left with no document at all: it shows why
    // instead, and answers as every tab does. Its address is the one the load started at (the
    // engine had moved it on to the refused one), and its retry asks for nothing.
    std::string opened;
    {
        std::lock_guard state(m_navigation_mutex);
        m_navigation.load_error = true;
        opened = m_navigation.started_url;
        if (!url.empty())
            m_navigation.error_document_at = url;
    }
    webview::LoadErrorPage page;
    page.title = platform::i18n::text("webview.navigation_refused_title", "This page was not opened");
    if (has_velmora_scheme(url))
        page.message = platform::i18n::text("webview.navigation_refused_message",
                           "The site sent this tab on to an address that only you can open:")
            + " " + url;
    else
        page.message = platform::i18n::text("webview.navigation_refused_web_message",
                           "The site sent this tab on to an address a web page may not open.")
            + (url.empty() ? std::string() : " " + url);
    page.button = platform::i18n::text("webview.retry", "Retry");
    show_error_document(opened, page);
}

void BrowserTabDelegate::show_error_document(std::string const& url, webview::LoadErrorPage const& page)
{
    if (auto host = browser_tab_host())
        host->detach_internal_tab_page(m_tab_path);
    browser_show_load_error_if_token_matches(m_tab_id, m_session, m_generation,
        url.empty() ? std::nullopt : std::optional<std::string_view>(url), page.title);
    auto webview = browser_find_webview(m_tab_path, m_session);
    if (!webview)
        return;
    {
        std::lock_guard state(m_navigation_mutex);
        m_navigation.error_document_for = url;
    }
    if (auto loaded = (*webview)->load_data(webview::render_load_error_page(page), std::string(LOAD_ERROR_URL)); !loaded) {
        {
            std::lock_guard state(m_navigation_mutex);
            m_navigation.load_error = false;
            m_navigation.error_document_for.reset();
        }
        VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] Failed to render load error for tab {}: {}", m_tab_id,
            loaded.error().display());
    }
}

void BrowserTabDelegate::on_abandoned(webview::NavigationEvent const& event)
{
    std::optional<std::string> kept;
    {
        std::lock_guard state(m_navigation_mutex);
        m_navigation.progress.apply(event);
        if (m_navigation.revoked_by && m_navigation.revoked_by->first == event.id) {
            // The engine let the navigation go before it replaced the trusted document: a
            // response handed over as a download, or a load stopped. Another navigation that
            // took its place, or a reset of the view, leaves nothing to bring back.
            if (event.reason == webview::CancelReason::CancelledByEngine)
                kept = m_navigation.revoked_by->second;
            m_navigation.revoked_by.reset();
        }
    }
    DocumentMaterial revoked;
    if (auto view = native_view(); view && m_sessions) {
        auto held = m_sessions->lock();
        revoked = m_sessions->registry(held).revoke_navigation_if_matches(*view, event.id);
    }
    if (revoked)
        revoke_document_authority(revoked);
    // Its authority went with the navigation's start, and it stays shown: loaded anew, it is
    // the host's again, and follows what it follows from where it stands.
    if (kept)
        schedule_trusted_internal_reload(*kept, "kept document");
}

void BrowserTabDelegate::inject_document_scripts()
{
    auto scripts = internal_pages().document_scripts();
    if (scripts.empty())
        return;
    auto webview = browser_find_webview(m_tab_path, m_session);
    if (!webview)
        return;
    for (auto const& script : scripts) {
        if (auto ran = (*webview)->exec_js(*script); !ran)
            VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] document script injection failed for tab {}: {}",
                m_tab_id, ran.error().display());
    }
}

void BrowserTabDelegate::on_webview_state_change(webview::WebViewStateChange const& change)
{
    using Kind = webview::WebViewStateChange::Kind;
    bool load_error = showing_load_error();
    switch (change.kind) {
    case Kind::UrlChanged:
        if (!load_error && change.text)
            browser_update_tab_info_if_token_matches(m_tab_id, m_session, m_generation, *change.text, std::nullopt);
        break;
    case Kind::TitleChanged:
        // No text: the document shown has no title, or none yet.
        if (!load_error)
            browser_update_tab_info_if_token_matches(m_tab_id, m_session, m_generation, std::nullopt, change.text.value_or(""));
        break;
    case Kind::FaviconChanged: {
        if (!token_matches(m_tab_id, m_session, m_generation))
            break;
        auto favicon = change.text && !change.text->empty() ? change.text : std::nullopt;
        std::optional<std::string> page_url;
        {
            auto held = lock_state();
            auto& tabs = browser_state(held).tabs;
            auto found = tabs.find(m_tab_id);
            if (found == tabs.end() || found->second.favicon == favicon)
                break;
            found->second.favicon = favicon;
            if (!found->second.ephemeral)
                page_url = found->second.current_url;
        }
        if (favicon && page_url) {
            if (auto host = browser_tab_host())
                host->store_favicon(*page_url, *favicon);
        }
        notify_tabs_changed();
        break;
    }
    case Kind::NavigationStateChanged:
        browser_update_history_state(m_tab_id, change.can_go_back, change.can_go_forward);
        break;
    }
}

void BrowserTabDelegate::on_trusted_document_admitted(webview::TrustedDocumentAdmitted const& admission)
{
    if (native_view() != admission.native_id || !m_sessions)
        return;
    auto held = m_sessions->lock();
    m_sessions->registry(held).admit(admission.native_id, admission.generation, admission.navigation, admission.intent,
        m_session, m_generation);
}

void BrowserTabDelegate::on_web_content_process_terminated(webview::NativeWebViewId native_id, bool document_shown)
{
    if (native_view() != native_id)
        return;
    if (m_sessions) {
        DocumentMaterial removed;
        {
            auto held = m_sessions->lock();
            removed = m_sessions->registry(held).destroy_native_view(native_id);
        }
        if (removed)
            revoke_document_authority(removed);
    }
    std::optional<std::string> url;
    {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        if (auto found = tabs.find(m_tab_id);
            found != tabs.end() && found->second.session_id == m_session && found->second.generation == m_generation)
            url = found->second.pending_url ? found->second.pending_url : found->second.current_url;
    }
    if (url && has_velmora_scheme(*url)) {
        schedule_trusted_internal_reload(*url, "terminated renderer");
        return;
    }
    // A web page whose process ended under it (a frame of it went where the engine would not
    // follow, and took the process down) left the tab with no document at all: blank, answering
    // no call. The tab shows that its page stopped, under the page's address, and retries it.
    // A load that had not committed yet ends as a failed load of its own.
    if (document_shown && url && !url->empty())
        base::host_executor()->spawn([shown = weak_from_this(), url = *url] {
            if (auto delegate = shown.lock())
                delegate->show_stopped_page(url);
        });
}

void BrowserTabDelegate::show_stopped_page(std::string const& url)
{
    webview::LoadErrorPage page;
    page.title = platform::i18n::text("webview.page_stopped_title", "This page stopped");
    page.message = platform::i18n::text(
        "webview.page_stopped_message", "The page ended before it could be shown. Retry to open it again.");
    page.button = platform::i18n::text("webview.retry", "Retry");
    page.retry_url = url;
    {
        std::lock_guard state(m_navigation_mutex);
        m_navigation.load_error = true;
    }
    show_error_document(url, page);
}

void BrowserTabDelegate::on_document_restored(webview::NativeWebViewId native_id, std::string const& url)
{
    if (native_view() != native_id)
        return;
    if (m_sessions) {
        DocumentMaterial removed;
        {
            auto held = m_sessions->lock();
            removed = m_sessions->registry(held).destroy_native_view(native_id);
        }
        if (removed)
            revoke_document_authority(removed);
    }
    if (auto host = browser_tab_host())
        host->detach_internal_tab_page(m_tab_path);
    if (has_velmora_scheme(url))
        schedule_trusted_internal_reload(url, "restored document");
}

void BrowserTabDelegate::handle_post_message(webview::IncomingWebMessage message)
{
    auto context = inbound_context_of(message.context);
    m_inbound.handle(std::move(message), context, std::chrono::steady_clock::now());
}

void BrowserTabDelegate::log(log::LogLevel level, std::string const& message)
{
    log::new_log_message(log::LogTag::Browser, message)
        .with_level(log::delegate_log_level(static_cast<int>(level)))
        .with_appid(BROWSER_APP_ID)
        .with_path(m_tab_path);
}

void BrowserTabDelegate::revoke_document_authority(DocumentMaterial const& authority)
{
    auto host = browser_tab_host();
    if (!host)
        return;
    if (auto revoked = host->revoke_document(m_tab_path, m_session, authority); !revoked)
        VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] Failed to cancel revoked bridge session for tab {}: {}",
            m_tab_id, revoked.error().to_string());
}

void BrowserTabDelegate::schedule_trusted_internal_reload(std::string url, std::string reason)
{
    // On a later turn of the main thread, where the person's own navigations of the tab are
    // asked too: whether the tab still stands at the address and the load that replaces its
    // document then happen in one turn. Run from another thread, the replacement came after an
    // address the person had typed meanwhile, and took the tab back to the page they had left.
    platform::post_to_main([tab_id = m_tab_id, tab_path = m_tab_path, session = m_session, generation = m_generation,
                               view = native_view(), url = std::move(url), reason = std::move(reason)] {
        if (!token_matches(tab_id, session, generation))
            return;
        auto webview = browser_find_webview(tab_path, session);
        if (!webview || !view || (*webview)->native_id() != *view)
            return;
        if (!last_sent_to(tab_id, session, generation, url)) {
            VELMORA_LOG_DEBUG(WEBVIEW_LOG_TARGET, "[InternalBrowser] Kept {} document of tab {}: the tab was sent on since",
                reason, tab_id);
            return;
        }
        auto host = browser_tab_host();
        if (!host)
            return;
        if (auto loaded = host->load_internal_document(*webview, tab_path, session, generation, url); !loaded)
            VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] Failed to replace {} document for tab {}: {}", reason,
                tab_id, loaded.error().to_string());
    });
}

// Creation.

namespace {

// The tab once its view's creation settled (`ready`; none when it timed out).
void finish_tab(std::optional<webview::SessionResult> ready, std::shared_ptr<BrowserTabDelegate> delegate,
    std::string tab_path, std::string tab_id, std::uint64_t tab_session, std::uint64_t generation)
{
    std::optional<webview::SessionResult> result = std::move(ready);
    if (!result)
        result = webview::SessionResult(std::unexpected(webview::WebViewError::generic("webview ready channel unexpectedly closed")));
    if (!*result) {
        VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] Failed to create webview for tab {}: {}", tab_id,
            result->error().display());
        bool removed = false;
        {
            auto held = lock_state();
            auto& tabs = browser_state(held).tabs;
            if (auto found = tabs.find(tab_id); found != tabs.end() && found->second.session_id == tab_session
                && found->second.generation == generation) {
                tabs.erase(found);
                removed = true;
            }
        }
        if (removed)
            notify_tabs_changed();
        return;
    }
    auto webview = **result;
    delegate->set_native_view(webview->native_id());

    std::optional<std::string> user_agent;
    std::optional<std::string> pending;
    bool current = false;
    {
        auto held = lock_state();
        auto& state = browser_state(held);
        user_agent = state.user_agent_override;
        if (auto found = state.tabs.find(tab_id); found != state.tabs.end() && found->second.session_id == tab_session
            && found->second.generation == generation) {
            current = true;
            pending = found->second.pending_url;
        }
    }
    auto clear_pending_flag = [&] {
        auto held = lock_state();
        auto& tabs = browser_state(held).tabs;
        if (auto found = tabs.find(tab_id); found != tabs.end() && found->second.session_id == tab_session
            && found->second.generation == generation)
            found->second.webview_pending = false;
    };
    if (!current) {
        browser_destroy_webview_if_matches(tab_path, tab_session, webview);
        clear_pending_flag();
        return;
    }
    if (user_agent) {
        if (auto applied = webview->set_user_agent_override({ user_agent }); !applied)
            VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] Failed to restore user agent for tab {}: {}", tab_id,
                applied.error().display());
    }
    auto host = browser_tab_host();
    // The tab's page service first: the document's calls to the page's logic need it. A page
    // service that is not ready is logged, and the tab goes on with its document.
    if (host)
        if (auto ready = host->await_tab_page(tab_path); !ready)
            VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] Tab PageSvc not ready for tab {}: {}", tab_id, ready.error());
    auto load_internal = [&](std::string const& url) -> std::expected<void, BrowserError> {
        if (!host)
            return std::unexpected(BrowserError::runtime("the browser is not linked"));
        return host->load_internal_document(webview, tab_path, tab_session, generation, url);
    };

    std::optional<std::string> next = pending;
    if (!next) {
        if (auto shown = load_internal(std::string(START_PAGE_URL)); shown) {
            browser_commit_navigation_if_token_matches(tab_id, tab_session, generation, START_PAGE_URL);
            next = browser_pending_url_replaced(tab_id, tab_session, generation, START_PAGE_URL);
        } else {
            VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] Failed to load startup page for tab {}: {}", tab_id,
                shown.error().to_string());
            (void)webview->load_url("about:blank");
        }
    }
    while (next) {
        auto url = *next;
        next.reset();
        if (has_velmora_scheme(url)) {
            if (auto attached = load_internal(url); !attached) {
                VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] Failed to attach startup page for internal tab {}: {}",
                    tab_id, attached.error().to_string());
                browser_clear_pending_if_token_matches(tab_id, tab_session, generation);
                (void)webview->load_url("about:blank");
                break;
            }
        } else if (auto loaded = webview->load_url(url); !loaded) {
            VELMORA_LOG_WARN(WEBVIEW_LOG_TARGET, "[InternalBrowser] Failed to load URL for tab {}: {}", tab_id,
                loaded.error().display());
            browser_clear_pending_if_token_matches(tab_id, tab_session, generation);
            break;
        }
        browser_commit_navigation_if_token_matches(tab_id, tab_session, generation, url);
        next = browser_pending_url_replaced(tab_id, tab_session, generation, url);
    }
    clear_pending_flag();
}

}

std::expected<void, BrowserError> browser_create_webview(std::string const& tab_path, std::uint64_t session,
    std::string const& tab_id, std::uint64_t generation, bool ephemeral, UrlCallbackCell url_callback)
{
    auto tag = browser_webtag(tab_path, session);
    auto host = browser_tab_host();
    if (!host)
        return std::unexpected(BrowserError::runtime("the browser is not linked"));
    VELMORA_TRY_VOID(host->browser_session());
    auto sessions = browser_document_sessions();
    if (!sessions)
        return std::unexpected(BrowserError::runtime(sessions.error()));
    auto delegate = std::make_shared<BrowserTabDelegate>(tab_id, url_callback, *sessions, session, generation, ephemeral,
        std::chrono::steady_clock::now());
    auto policy = std::make_shared<std::pair<std::mutex, NavigationPolicySession>>();

    webview::WebViewCreateOptions options;
    options.profile = webview::SecurityProfile::BrowserRelaxed;
    options.data_mode = ephemeral ? webview::WebViewDataMode::Ephemeral : webview::WebViewDataMode::ProfileDefault;
    options = std::move(options).delegate(delegate);
    options = std::move(options).on_contextual_scheme("ny",
        [tab_id, tab_path, session](webview::SchemeRequest const& request, webview::SchemeRequestContext const&) {
            auto host = browser_tab_host();
            return host ? handle_browser_ny_scheme(*host, { tab_id, tab_path, session }, request) : std::nullopt;
        });
    options = std::move(options).on_contextual_scheme(std::string(VELMORA_SCHEME),
        [tab_id, tab_path, session](webview::SchemeRequest const& request, webview::SchemeRequestContext const&) {
            auto host = browser_tab_host();
            return host ? handle_browser_velmora_scheme(*host, { tab_id, tab_path, session }, request) : std::nullopt;
        });
    options = std::move(options).on_navigation([policy, url_callback](
                                                    webview::NavigationRequest const& request) {
        if (callback_policy_blocks_file_navigation(url_callback->load(), request.url))
            return true;
        if (auto refusal = page_navigation_refusal(request.url, request.initiator == webview::NavigationInitiator::Document,
                request.redirect, request.document_url)) {
            // A frame's refused navigation ends in the frame: its page stays as it is. A redirect
            // of the tab's own load ends that load, which then says why.
            VELMORA_LOG_DEBUG(WEBVIEW_LOG_TARGET, "[InternalBrowser] Denied {}navigation url={} reason={}",
                request.main_frame ? "" : "frame ", request.url, *refusal);
            return true;
        }
        NavigationPolicySession::Decision decision;
        {
            std::lock_guard lock(policy->first);
            decision = policy->second.decide(
                request.url, request.user_gesture, request.main_frame, std::chrono::steady_clock::now());
        }
        if (decision.inherited_activation)
            VELMORA_LOG_DEBUG(WEBVIEW_LOG_TARGET, "[InternalBrowser] Inherited transient user activation url={}", request.url);
        switch (decision.kind) {
        case NavigationPolicySession::Decision::Kind::Allow:
            return false;
        case NavigationPolicySession::Decision::Kind::OpenExternally:
            if (auto host = browser_tab_host())
                host->open_url(request.url, OpenUrlTarget::External);
            return true;
        case NavigationPolicySession::Decision::Kind::Refuse:
            VELMORA_LOG_DEBUG(WEBVIEW_LOG_TARGET, "[InternalBrowser] Denied navigation url={} reason={}", request.url,
                decision.reason);
            return true;
        }
        return true;
    });
    options = std::move(options).on_new_window([tab_id, url_callback](std::string const& url) {
        if (callback_policy_blocks_file_navigation(url_callback->load(), url))
            return webview::NewWindowPolicy::Cancel;
        if (auto refusal = new_window_refusal(url)) {
            VELMORA_LOG_DEBUG(WEBVIEW_LOG_TARGET, "[InternalBrowser] Denied navigation url={} reason={}", url, *refusal);
            return webview::NewWindowPolicy::Cancel;
        }
        auto target = normalize_browser_target_url(url);
        auto host = browser_tab_host();
        if (!host)
            return webview::NewWindowPolicy::Cancel;
        if (url_callback->load()) {
            host->open_url(target, OpenUrlTarget::External);
        } else if (is_standalone_tab(tab_id)) {
            if (auto owner = tab_owner_appid(tab_id))
                base::host_executor()->spawn([host, owner = *owner, target] { host->open_aside_surface(owner, target); });
        } else {
            host->open_url(target, is_aside_tab(tab_id) ? OpenUrlTarget::AsideBrowser : OpenUrlTarget::NewBrowserTab);
        }
        return webview::NewWindowPolicy::Cancel;
    });
    options = std::move(options).on_download([tab_id](webview::DownloadRequest const& request) {
        if (auto host = browser_tab_host())
            host->start_download(tab_id, request);
    });
    options = std::move(options).on_file_chooser(
        [](webview::FileChooserRequest const& request, std::function<void(webview::FileChooserResult)> done) {
            auto host = browser_tab_host();
            return host && host->choose_files(request, std::move(done));
        });

    auto creation = webview::create_webview_session(tag.text(), std::move(options));
    // No thread waits for the view: the tab's set-up goes on from the blocking pool, where its
    // loads may wait for the main thread, once the view is there or its time is up.
    creation.when_ready(WEBVIEW_READY_TIMEOUT,
        [delegate, tab_path, tab_id, session, generation](std::optional<webview::SessionResult> ready) mutable {
            base::host_executor()->spawn_blocking([ready = std::move(ready), delegate = std::move(delegate),
                                                      tab_path = std::move(tab_path), tab_id = std::move(tab_id), session,
                                                      generation]() mutable {
                finish_tab(std::move(ready), std::move(delegate), std::move(tab_path), std::move(tab_id), session, generation);
            });
        });
    return {};
}

std::expected<void, BrowserError> browser_load_url(std::string const& tab_path, std::uint64_t session,
    std::uint64_t generation, std::string const& url)
{
    auto webview = VELMORA_TRY(browser_find_webview(tab_path, session));
    if (has_velmora_scheme(url)) {
        auto host = browser_tab_host();
        if (!host)
            return std::unexpected(BrowserError::runtime("the browser is not linked"));
        return host->load_internal_document(webview, tab_path, session, generation, url);
    }
    if (auto loaded = webview->load_url(url); !loaded)
        return std::unexpected(BrowserError::web_view(loaded.error()));
    return {};
}

void browser_destroy_webview_if_matches(std::string const& tab_path, std::uint64_t session,
    std::shared_ptr<webview::WebView> const& webview)
{
    if (!webview)
        return;
    auto tag = webview->tag();
    // No view was ever bound without the sessions (creation refuses), so without them there is
    // no document to revoke.
    if (auto sessions = browser_document_sessions()) {
        DocumentMaterial removed;
        {
            auto held = (*sessions)->lock();
            removed = (*sessions)->registry(held).destroy_native_view(webview->native_id());
        }
        if (auto host = browser_tab_host(); removed && host)
            (void)host->revoke_document(tab_path, session, removed);
    }
    webview::destroy_webview_if_matches(tag, webview);
}

// The environment of the tab operations.

std::expected<std::uint64_t, BrowserError> WebViewTabEnvironment::ensure_browser_session()
{
    auto host = browser_tab_host();
    if (!host)
        return std::unexpected(BrowserError::runtime("the browser is not linked"));
    return host->browser_session();
}

std::optional<std::uint64_t> WebViewTabEnvironment::running_app_session(std::string const& app_id)
{
    auto host = browser_tab_host();
    return host ? host->app_session(app_id) : std::nullopt;
}

std::expected<void, BrowserError> WebViewTabEnvironment::create_webview(std::string const& tab_path,
    std::uint64_t session, std::string const& tab_id, std::uint64_t generation, bool ephemeral,
    UrlCallbackCell url_callback)
{
    return browser_create_webview(tab_path, session, tab_id, generation, ephemeral, std::move(url_callback));
}

std::expected<void, BrowserError> WebViewTabEnvironment::load_url(std::string const& tab_path, std::uint64_t session,
    std::uint64_t generation, std::string const& url)
{
    return browser_load_url(tab_path, session, generation, url);
}

std::expected<void, BrowserError> WebViewTabEnvironment::reload_webview(
    std::string const& tab_path, std::uint64_t session)
{
    auto webview = VELMORA_TRY(browser_find_webview(tab_path, session));
    if (auto reloaded = webview->reload(); !reloaded)
        return std::unexpected(BrowserError::web_view(reloaded.error()));
    return {};
}

void WebViewTabEnvironment::release_tab(std::string const&, std::string const& tab_path, std::uint64_t session,
    std::uint64_t)
{
    // The tab has left the registry already: its web view is the one its tag names.
    auto webview = webview_by_tag(tab_path, session);
    if (auto host = browser_tab_host()) {
        host->detach_internal_tab_page(tab_path);
        host->remove_tab_page(tab_path);
    }
    browser_destroy_webview_if_matches(tab_path, session, webview);
}

void WebViewTabEnvironment::publish_app_event(std::string const& app_id, std::string const& event,
    std::string const& payload)
{
    if (auto host = browser_tab_host())
        host->publish_app_event(app_id, event, payload);
}

std::optional<std::expected<void, webview::WebViewError>> WebViewTabEnvironment::set_webview_user_agent(
    std::string const& tab_path, std::uint64_t session, std::optional<std::string> const& user_agent)
{
    // Called with the registry locked: the web view is found by its tag alone.
    auto webview = webview_by_tag(tab_path, session);
    if (!webview)
        return std::nullopt;
    return webview->set_user_agent_override({ user_agent });
}

}
