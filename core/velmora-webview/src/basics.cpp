#include <velmora/base/text/strings.h>
#include <velmora/webview/error.h>
#include <velmora/webview/events.h>
#include <velmora/webview/platform.h>
#include <velmora/webview/scheme.h>
#include <velmora/webview/tag.h>
#include <velmora/webview/traits.h>

#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <limits>
#include <mutex>
#include <unistd.h>

namespace velmora::webview {

std::string_view WebViewError::debug_name() const
{
    switch (m_kind) {
    case Kind::WebView:
        return "WebView";
    case Kind::InvalidCreateOptions:
        return "InvalidCreateOptions";
    case Kind::Unsupported:
        return "Unsupported";
    }
    return "WebView";
}

std::string WebViewError::display() const
{
    switch (m_kind) {
    case Kind::WebView:
        return "WebView error: " + m_message;
    case Kind::InvalidCreateOptions:
        return "Invalid WebView create options: " + m_message;
    case Kind::Unsupported:
        return m_message + " is not supported on this platform";
    }
    return m_message;
}

std::string WebViewScriptError::display() const
{
    switch (m_kind) {
    case Kind::JavaScript:
        return "JavaScript error: " + m_message;
    case Kind::Timeout:
        return "JavaScript evaluation timed out";
    case Kind::Unsupported:
        return "JavaScript evaluation unsupported: " + m_message;
    case Kind::WebViewDestroyed:
        return "WebView destroyed during JavaScript evaluation";
    case Kind::NavigationChanged:
        return "Navigation changed during JavaScript evaluation";
    case Kind::Platform:
        return "Platform JavaScript evaluation error: " + m_message;
    }
    return m_message;
}

std::string WebViewInputError::display() const
{
    switch (m_kind) {
    case Kind::Script:
        return m_script ? m_script->display() : std::string();
    case Kind::ElementNotFound:
        return "Element not found: " + m_message;
    case Kind::ElementNotInteractable:
        return "Element not interactable: " + m_message;
    case Kind::InputUnsupported:
        return "Input unsupported: " + m_message;
    case Kind::WebViewDestroyed:
        return "WebView destroyed during input handling";
    case Kind::NavigationChanged:
        return "Navigation changed during input handling";
    case Kind::Platform:
        return "Platform input error: " + m_message;
    }
    return m_message;
}

WebTag WebTag::make(std::string_view owner, std::string_view instance, std::optional<std::uint64_t> session)
{
    std::string text;
    text.reserve(owner.size() + instance.size() + 22);
    text.append(owner).append(":").append(instance);
    if (session)
        text += fmt::format("#{}", *session);
    return WebTag(std::move(text));
}

namespace {
std::optional<std::uint64_t> parse_session(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}
}

std::optional<std::uint64_t> WebTag::session_id() const
{
    std::string_view text = m_text;
    auto hash = text.rfind('#');
    return parse_session(hash == std::string_view::npos ? text : text.substr(hash + 1));
}

TagParts split_tag(std::string_view tag)
{
    TagParts parts;
    parts.session = WebTag(std::string(tag)).session_id();
    auto colon = tag.find(':');
    if (colon == std::string_view::npos) {
        parts.valid = false;
        parts.instance = std::string(tag);
        return parts;
    }
    parts.owner = std::string(tag.substr(0, colon));
    std::string_view instance = tag.substr(colon + 1);
    if (parts.session) {
        auto hash = instance.rfind('#');
        if (hash != std::string_view::npos)
            instance = instance.substr(0, hash);
    }
    parts.instance = std::string(instance);
    return parts;
}

namespace {
std::atomic<std::uint64_t> s_next_native_id { 1 };
}

std::expected<NativeWebViewId, WebViewError> next_native_webview_id()
{
    auto current = s_next_native_id.load(std::memory_order_relaxed);
    while (true) {
        if (current == std::numeric_limits<std::uint64_t>::max())
            return std::unexpected(WebViewError::generic("native WebView identity space exhausted"));
        if (s_next_native_id.compare_exchange_weak(current, current + 1, std::memory_order_relaxed))
            return current;
    }
}

std::expected<void, WebViewError> UserAgentOverride::validate() const
{
    if (!custom)
        return {};
    if (base::trim(*custom).empty())
        return std::unexpected(WebViewError::generic("custom user-agent override must not be empty"));
    if (custom->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return std::unexpected(WebViewError::generic("custom user-agent override must not contain CR, LF, or NUL"));
    return {};
}

std::string format_navigation_id(NavigationId id) { return fmt::format("nav#{}", id); }

NativeSignal NativeSignal::started(std::optional<NativeNavigationKey> key, std::string url)
{
    NativeSignal s;
    s.kind = Kind::Started;
    s.key = key;
    s.url = std::move(url);
    return s;
}
NativeSignal NativeSignal::committed(std::optional<NativeNavigationKey> key)
{
    NativeSignal s;
    s.kind = Kind::Committed;
    s.key = key;
    return s;
}
NativeSignal NativeSignal::completed(std::optional<NativeNavigationKey> key, NativeNavigationResult result)
{
    NativeSignal s;
    s.kind = Kind::Completed;
    s.key = key;
    s.result = std::move(result);
    return s;
}
NativeSignal NativeSignal::url_changed(std::string url)
{
    NativeSignal s;
    s.kind = Kind::UrlChanged;
    s.url = std::move(url);
    return s;
}
NativeSignal NativeSignal::title_changed(std::optional<std::string> title)
{
    NativeSignal s;
    s.kind = Kind::TitleChanged;
    if (title && !title->empty())
        s.title = std::move(title);
    return s;
}
NativeSignal NativeSignal::history_changed(bool back, bool forward)
{
    NativeSignal s;
    s.kind = Kind::HistoryChanged;
    s.can_go_back = back;
    s.can_go_forward = forward;
    return s;
}
NativeSignal NativeSignal::reset() { return NativeSignal {}; }
NativeSignal NativeSignal::destroyed()
{
    NativeSignal s;
    s.kind = Kind::Destroyed;
    return s;
}

void NavigationProgress::apply(NavigationEvent const& event)
{
    if (event.kind == NavigationEvent::Kind::Started) {
        watched = event.id;
        finished = false;
    } else if (watched == event.id) {
        finished = true;
    }
}

std::string_view profile_name(SecurityProfile profile)
{
    return profile == SecurityProfile::StrictDefault ? "StrictDefault" : "BrowserRelaxed";
}

std::string_view data_mode_name(WebViewDataMode mode)
{
    return mode == WebViewDataMode::ProfileDefault ? "ProfileDefault" : "Ephemeral";
}

std::optional<std::string_view> SchemeRequest::header(std::string_view name) const
{
    for (auto const& [key, value] : headers)
        if (base::equals_ignoring_ascii_case(key, name))
            return value;
    return std::nullopt;
}

std::optional<std::string_view> WebResourceResponse::header(std::string_view name) const
{
    for (auto const& [key, value] : headers)
        if (base::equals_ignoring_ascii_case(key, name))
            return value;
    return std::nullopt;
}

StreamFd& StreamFd::operator=(StreamFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

StreamFd::~StreamFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {
std::mutex s_backend_mutex;
std::shared_ptr<WebViewBackend> s_backend;
}

void install_backend(std::shared_ptr<WebViewBackend> backend)
{
    std::lock_guard lock(s_backend_mutex);
    s_backend = std::move(backend);
}

std::shared_ptr<WebViewBackend> installed_backend()
{
    std::lock_guard lock(s_backend_mutex);
    return s_backend;
}

}
