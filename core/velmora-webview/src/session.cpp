#include <velmora/webview/session.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/log/plain.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/bridge_transport.h>
#include <velmora/webview/normalizer.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace velmora::webview {

namespace detail {
void deliver_to_delegate(EventNormalizer const& source, NormalizerOutput const& output);
}

namespace {

constexpr char const* TARGET = "velmora_webview::webview";
constexpr char const* APPLE_TARGET = "velmora_webview::apple::webview";

}

struct WebViewSession::Signals {
    std::mutex mutex;
    // Any: a wait also ends when the process quits (see wait_ready).
    std::condition_variable_any settled;
    std::optional<SessionResult> result;
    bool destroyed = false;
    // Told the result once it is settled (see when_ready); under `mutex`.
    std::vector<std::function<void(SessionResult const&)>> listeners;

    // The first result wins; later ones are dropped.
    void publish(SessionResult value)
    {
        std::vector<std::function<void(SessionResult const&)>> told;
        {
            std::lock_guard lock(mutex);
            if (destroyed || result)
                return;
            result = std::move(value);
            told.swap(listeners);
        }
        settled.notify_all();
        for (auto& listener : told)
            listener(*result);
    }

    void publish_destroyed()
    {
        std::vector<std::function<void(SessionResult const&)>> told;
        std::optional<SessionResult> settled_now;
        {
            std::lock_guard lock(mutex);
            if (destroyed)
                return;
            destroyed = true;
            if (!result) {
                result = std::unexpected(WebViewError::generic("webview destroyed before ready"));
                settled_now = result;
                told.swap(listeners);
            }
        }
        settled.notify_all();
        for (auto& listener : told)
            listener(*settled_now);
    }

    bool is_destroyed()
    {
        std::lock_guard lock(mutex);
        return destroyed;
    }
};

namespace {

using Signals = WebViewSession::Signals;

struct Tables {
    std::mutex sessions_mutex;
    std::map<std::string, std::shared_ptr<Signals>> sessions;
    std::mutex pending_mutex;
    std::map<std::string, PendingCallbacks> pending;
};

Tables& tables()
{
    static auto* t = new Tables();
    return *t;
}

void install_delivery_once()
{
    static std::once_flag once;
    std::call_once(once, [] { normalizer::set_default_delivery(detail::deliver_to_delegate); });
}

// Owned by whoever finishes a creation.
struct CreateSender {
    std::string tag;
    std::shared_ptr<Signals> signals;
    NativeWebViewId native_id = 0;

    void succeed(std::shared_ptr<WebView> webview) { signals->publish(std::move(webview)); }

    void fail(WebViewError error)
    {
        bool removed = false;
        {
            auto& t = tables();
            std::lock_guard lock(t.sessions_mutex);
            auto it = t.sessions.find(tag);
            if (it != t.sessions.end() && it->second == signals) {
                t.sessions.erase(it);
                removed = true;
            }
        }
        // Only this creation's own normaliser goes: a refused request must not take the
        // lifecycle of a live web view registered under the same tag with it.
        if (removed)
            if (auto normalizer = normalizer::remove_if_native(tag, native_id))
                normalizer->submit(NativeSignal::destroyed());
        signals->publish(std::unexpected(std::move(error)));
    }
};

std::vector<std::string> served_schemes(EffectiveWebViewCreateOptions const& summary)
{
    std::vector<std::string> schemes { std::string(DOWNSTREAM_SCHEME) };
    for (auto const& scheme : summary.registered_schemes)
        if (scheme != "http" && scheme != "https" && scheme != DOWNSTREAM_SCHEME)
            schemes.push_back(scheme);
    if (summary.registered_schemes.empty())
        schemes.emplace_back("ny");
    std::sort(schemes.begin(), schemes.end());
    schemes.erase(std::unique(schemes.begin(), schemes.end()), schemes.end());
    return schemes;
}

// Builds the platform web view and registers the handle (main thread).
void create_and_register(TagParts const& parts, EffectiveWebViewCreateOptions const& summary, CreateSender sender)
{
    auto const tag = WebTag::make(parts.owner, parts.instance, parts.session).text();
    auto fail = [&](WebViewError error) {
        VELMORA_LOG_ERROR(APPLE_TARGET, "Failed to create WebView for {}-{}: {}", parts.owner, parts.instance,
            error.display());
        sender.fail(std::move(error));
    };
    auto backend = installed_backend();
    if (!backend)
        return fail(WebViewError::generic("no web view backend is installed"));
    PlatformViewRequest request;
    request.tag = tag;
    request.native_id = sender.native_id;
    request.profile = summary.profile;
    request.data_mode = summary.data_mode;
    request.app_run = parts.session ? fmt::format("{}#{}", parts.owner, *parts.session) : parts.owner;
    request.schemes = served_schemes(summary);
    request.has_new_window_handler = summary.has_new_window_handler;
    request.user_agent = user_agent_for_new_webviews();
    auto inner = backend->create(request);
    if (!inner)
        return fail(inner.error());
    auto transport = BridgeTransport::create(tag);
    if (!transport)
        return fail(transport.error());
    auto webview = std::make_shared<WebView>(tag, sender.native_id, summary, std::move(*inner), std::move(*transport));
    normalizer::begin(tag, sender.native_id);

    std::optional<PendingCallbacks> callbacks;
    {
        auto& t = tables();
        std::lock_guard lock(t.pending_mutex);
        if (auto it = t.pending.find(tag); it != t.pending.end()) {
            callbacks = std::move(it->second);
            t.pending.erase(it);
        }
    }
    if (callbacks) {
        VELMORA_LOG_INFO(TARGET,
            "Installing callbacks for {} (schemes={}, nav={}, new_window={}, download={}, file_chooser={}, delegate={})",
            tag, callbacks->scheme_handlers.size(), static_cast<bool>(callbacks->navigation_handler),
            static_cast<bool>(callbacks->new_window_handler), static_cast<bool>(callbacks->download_handler),
            static_cast<bool>(callbacks->file_chooser_handler), static_cast<bool>(callbacks->delegate));
        webview->install_callbacks(std::move(*callbacks));
    }
    register_webview(webview);
    VELMORA_LOG_INFO(TARGET, "WebView created and stored: {}", tag);
    if (sender.signals->is_destroyed()) {
        VELMORA_LOG_INFO(APPLE_TARGET, "WebView for {}-{} was destroyed during creation; discarding", parts.owner,
            parts.instance);
        destroy_webview_if_matches(tag, webview);
        return;
    }
    sender.succeed(webview);
    VELMORA_LOG_INFO(APPLE_TARGET, "WebView created successfully for {}-{}", parts.owner, parts.instance);
}

}

WebViewSession::WebViewSession(std::string tag, std::shared_ptr<Signals> signals)
    : m_tag(std::move(tag))
    , m_signals(std::move(signals))
{
}

std::optional<SessionResult> WebViewSession::wait_ready(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_signals->mutex);
    // Once the application's main loop has ended the construction never runs; the exit joins
    // the host thread that waits here, so the wait ends when the host executor shuts down.
    m_signals->settled.wait_for(lock, base::host_shutdown_token(), timeout, [&] { return m_signals->result.has_value(); });
    return m_signals->result;
}

void WebViewSession::when_ready(std::chrono::milliseconds timeout, ReadyContinuation then) const
{
    // The first of the result and the deadline ends the wait and takes the continuation; the
    // other finds it gone. The continuation runs on a host worker either way: the result is
    // published on the main thread, which must not run a page's set-up.
    struct Wait {
        std::mutex mutex;
        ReadyContinuation then;
    };
    auto wait = std::make_shared<Wait>();
    wait->then = std::move(then);
    auto end = [](std::shared_ptr<Wait> const& wait, std::optional<SessionResult> outcome) {
        ReadyContinuation taken;
        {
            std::lock_guard lock(wait->mutex);
            taken = std::move(wait->then);
            wait->then = nullptr;
        }
        if (taken)
            base::host_executor()->spawn(
                [taken = std::move(taken), outcome = std::move(outcome)]() mutable { taken(std::move(outcome)); });
    };
    std::optional<SessionResult> settled_already;
    {
        std::lock_guard lock(m_signals->mutex);
        if (m_signals->result)
            settled_already = m_signals->result;
        else
            m_signals->listeners.emplace_back([wait, end](SessionResult const& result) { end(wait, result); });
    }
    if (settled_already)
        return end(wait, std::move(settled_already));
    // Once the result came, the timer holds only the emptied wait.
    base::host_executor()->spawn_after(timeout, [wait, end] { end(wait, std::nullopt); });
}

std::optional<SessionResult> WebViewSession::result() const
{
    std::lock_guard lock(m_signals->mutex);
    return m_signals->result;
}

WebViewSession create_webview_session(std::string const& tag, WebViewCreateOptions options)
{
    install_delivery_once();
    auto signals = std::make_shared<Signals>();
    WebViewSession session(tag, signals);
    auto native_id = next_native_webview_id();
    if (!native_id) {
        signals->publish(std::unexpected(native_id.error()));
        return session;
    }
    CreateSender sender { tag, signals, *native_id };
    {
        auto& t = tables();
        std::lock_guard lock(t.sessions_mutex);
        t.sessions[tag] = signals;
    }
    auto parts = split_tag(tag);
    if (!parts.valid)
        VELMORA_LOG_ERROR(TARGET, "Invalid webtag format: {}", tag);

    if (options.callbacks.download_handler && options.profile != SecurityProfile::BrowserRelaxed) {
        sender.fail(WebViewError::invalid_options("download callback is only supported in browser profile; use "
                                                  "WebViewBuilder::browser(webtag).on_download(...).create()"));
        return session;
    }
    if (options.callbacks.scheme_handlers.contains(std::string(DOWNSTREAM_SCHEME))) {
        sender.fail(WebViewError::invalid_options(
            fmt::format("scheme '{}' is reserved for Velmora Apple bridge transport", DOWNSTREAM_SCHEME)));
        return session;
    }
    auto summary = EffectiveWebViewCreateOptions::of(options);
    {
        std::string schemes;
        for (auto const& s : summary.registered_schemes)
            schemes += (schemes.empty() ? "" : ", ") + s;
        VELMORA_LOG_INFO(TARGET, "Creating WebView for key={} profile={} data_mode={} schemes=[{}]", tag,
            profile_name(summary.profile), data_mode_name(summary.data_mode), schemes);
    }
    if (auto existing = find_webview(tag)) {
        if (!(existing->options() == summary)) {
            sender.fail(WebViewError::invalid_options(fmt::format("webview already exists with different options: key={} existing={} requested={}",
                tag, existing->options().debug(), summary.debug())));
        } else if (options.callbacks.has_any()) {
            VELMORA_LOG_WARN(TARGET, "Rejected recreate with callbacks for existing webview key={} options={}", tag, summary.debug());
            sender.fail(WebViewError::invalid_options(fmt::format(
                "webview already exists and callback registrations are immutable: key={} options={}", tag, summary.debug())));
        } else {
            VELMORA_LOG_INFO(TARGET, "WebView already exists, reusing: {}", tag);
            sender.succeed(existing);
        }
        return session;
    }
    // Begun only once no registered web view is reused: the reused one keeps its own.
    normalizer::begin(tag, *native_id);
    {
        auto& t = tables();
        std::lock_guard lock(t.pending_mutex);
        t.pending.erase(tag);
        if (options.callbacks.has_any())
            t.pending[tag] = std::move(options.callbacks);
    }
    platform::dispatch_on_main([parts = std::move(parts), summary = std::move(summary), sender = std::move(sender)]() mutable {
        create_and_register(parts, summary, std::move(sender));
    });
    return session;
}

WebViewBuilder WebViewBuilder::strict(std::string tag)
{
    WebViewBuilder builder;
    builder.tag = std::move(tag);
    return builder;
}

WebViewBuilder&& WebViewBuilder::delegate(std::shared_ptr<WebViewDelegate> d) &&
{
    options.callbacks.delegate = std::move(d);
    return std::move(*this);
}

WebViewSession WebViewBuilder::create() && { return create_webview_session(tag, std::move(options)); }

namespace session_detail {

void remove_ready_session_of(std::string const& tag, WebView const* webview)
{
    std::shared_ptr<Signals> removed;
    {
        auto& t = tables();
        std::lock_guard lock(t.sessions_mutex);
        auto it = t.sessions.find(tag);
        if (it == t.sessions.end())
            return;
        std::lock_guard state(it->second->mutex);
        auto const& result = it->second->result;
        if (result && result->has_value() && result->value().get() == webview) {
            removed = it->second;
        }
        if (removed)
            t.sessions.erase(it);
    }
    if (removed)
        removed->publish_destroyed();
}

}

TrustedDataLoadReservation::TrustedDataLoadReservation(TrustedLoadIntent intent, std::shared_ptr<WebView> webview)
    : m_intent(intent)
    , m_webview(std::move(webview))
{
}

TrustedDataLoadReservation::TrustedDataLoadReservation(TrustedDataLoadReservation&& other) noexcept
    : m_intent(std::exchange(other.m_intent, std::nullopt))
    , m_webview(std::move(other.m_webview))
{
}

TrustedDataLoadReservation::~TrustedDataLoadReservation()
{
    if (m_intent && m_webview)
        normalizer::revoke_trusted_load(m_webview->tag(), m_webview->native_id(), *m_intent);
}

std::expected<TrustedDataLoadReservation, WebViewError> TrustedDataLoadReservation::reserve(std::shared_ptr<WebView> webview)
{
    auto normalizer = webview ? normalizer::normalizer_for(webview->tag()) : nullptr;
    if (!normalizer || normalizer->native_id() != webview->native_id())
        return std::unexpected(WebViewError::generic("trusted data load requires a live matching WebView lifecycle"));
    auto intent = normalizer->reserve_trusted_load();
    return TrustedDataLoadReservation(*intent, std::move(webview));
}

std::expected<NativeNavigationKey, WebViewError> TrustedDataLoadReservation::load(std::string const& html,
    std::string const& base_url)
{
    if (!m_intent || !m_webview)
        return std::unexpected(WebViewError::generic("trusted data load reservation was already used"));
    auto const intent = *std::exchange(m_intent, std::nullopt);
    auto const& tag = m_webview->tag();
    auto const native_id = m_webview->native_id();
    auto key = m_webview->platform().load_trusted_data(html, base_url);
    if (!key) {
        normalizer::revoke_trusted_load(tag, native_id, intent);
        return key;
    }
    auto normalizer = normalizer::normalizer_for(tag);
    if (!normalizer || normalizer->native_id() != native_id || !normalizer->bind_trusted_load(intent, *key)) {
        normalizer::revoke_trusted_load(tag, native_id, intent);
        return std::unexpected(WebViewError::generic("trusted data load lost its WebView lifecycle binding"));
    }
    return key;
}

}
