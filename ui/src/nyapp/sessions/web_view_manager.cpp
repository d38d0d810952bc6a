/*
 * Finds the web view of a page or browser tab in two steps: the core port names the native view
 * and page, and the source turns that into a PageWebView. Each view found is then prepared with
 * its page's labels, and the lookups that know app and path add those and register it for
 * appearance. Waits for a page's view are kept by callback id, and page shows are recorded only
 * while such a wait is open. The colour methods read the core's colour texts and, for the page
 * background, fall back to constants.
 */
#include <velmora/ui/nyapp/sessions/appearance_registry.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>

#include <velmora/base/text/strings.h>

#include <atomic>
#include <charconv>

namespace velmora::ui::nyapp {

namespace {

std::string trimmed(std::string_view text) { return std::string(base::trim(text)); }

}

WebViewManager::WebViewManager(std::shared_ptr<NyAppCore> core, std::shared_ptr<PageWebViewSource> source,
    std::shared_ptr<NyAppAppearanceRegistry> appearance)
    : m_core(std::move(core))
    , m_source(std::move(source))
    , m_appearance(std::move(appearance))
{
}

NyAppCorePort& WebViewManager::port() { return m_core->port(); }

namespace {

// Shared by all managers; atomic, so it can be set on one thread and read on another.
std::atomic<bool> g_debugging_enabled { false };

}

void enable_web_view_debugging() { g_debugging_enabled = true; }

bool web_view_debugging_enabled() { return g_debugging_enabled; }

// Either switch is enough. The answer is read when a view is prepared, so a view found earlier
// becomes inspectable at its next lookup.
bool WebViewManager::debugging_enabled() const { return m_debugging_enabled || g_debugging_enabled; }

// The tag has to be bound first: bind_page_web_tag compares the new page id with the one that
// bind_native_component_page_instance stored last time. In the other order, a view reused for
// another page would look up to date and keep the old page's tag.
void WebViewManager::prepare(PageWebView& view, std::string const& page_instance_id)
{
    bind_page_web_tag(view, page_instance_id);
    bind_native_component_page_instance(view, page_instance_id);
    if (debugging_enabled())
        view.set_inspectable(true);
}

// Knows only the page id, so setup isn't run and the app and path labels keep what an earlier
// lookup gave them.
std::shared_ptr<PageWebView> WebViewManager::find_web_view(std::string const& page_instance_id)
{
    auto id = trimmed(page_instance_id);
    if (id.empty())
        return nullptr;
    auto native = port().find_webview_by_page_instance_id(id);
    auto view = native ? m_source->view_for(native, id) : nullptr;
    if (view)
        prepare(*view, id);
    return view;
}

// Passes an empty page id, which leaves the choice of page to the port, and returns the page the
// port names. Session 0 counts as no session.
std::optional<std::string> WebViewManager::current_page_instance_id(std::string const& app_id, std::uint64_t session_id)
{
    if (session_id == 0)
        return std::nullopt;
    auto binding = port().page_binding(app_id, session_id, "");
    if (binding.page_instance_id.empty())
        return std::nullopt;
    return binding.page_instance_id;
}

std::shared_ptr<PageWebView> WebViewManager::page_web_view(std::string const& app_id, std::uint64_t session_id,
    std::optional<std::string> const& page_instance_id)
{
    if (session_id == 0) {
        m_core->log_error("WebView", "pageWebView rejected invalid session for " + app_id);
        return nullptr;
    }
    auto binding = port().page_binding(app_id, session_id, page_instance_id.value_or(""));
    if (binding.webview == 0)
        return nullptr;
    auto view = m_source->view_for(binding.webview, binding.page_instance_id);
    if (!view)
        return nullptr;
    // The page id comes from the binding, not from the argument, which may be missing.
    prepare(*view, binding.page_instance_id);
    setup(view, app_id, binding.path);
    return view;
}

std::shared_ptr<PageWebView> WebViewManager::page_web_view(std::string const& app_id, std::optional<std::string> const& page_instance_id)
{
    auto session = m_core->session_id_for(app_id);
    // A missing session and session 0 are both logged and stopped here, so the overload below does
    // not log a second time.
    if (!session || *session == 0) {
        m_core->log_error("WebView", "pageWebView missing session for " + app_id);
        return nullptr;
    }
    return page_web_view(app_id, *session, page_instance_id);
}

std::shared_ptr<PageWebView> WebViewManager::browser_tab_web_view(std::string const& tab_id)
{
    auto binding = port().browser_tab_binding(tab_id);
    auto view = binding.webview ? m_source->view_for(binding.webview, binding.page_instance_id) : nullptr;
    if (!view)
        return nullptr;
    prepare(*view, binding.page_instance_id);
    // A browser tab is labelled with the built-in browser's app id, so appearance and page colour
    // are resolved for that app.
    setup(view, port().builtin_browser_app_id(), binding.path);
    return view;
}

// Answers from the binding alone and doesn't look for a web view, so a page can be found before it
// has one.
std::optional<WebViewManager::PageRef> WebViewManager::page(std::string const& app_id, std::string const& webtag)
{
    auto binding = port().page_binding_for_webtag(app_id, webtag);
    if (binding.page_instance_id.empty())
        return std::nullopt;
    return PageRef { binding.page_instance_id, binding.path };
}

void WebViewManager::request_page_web_view(std::string const& app_id, std::uint64_t session_id,
    std::string const& page_instance_id, std::move_only_function<void(bool)> completion)
{
    auto id = m_next_page_waiter_id++;
    // The entry has to exist before the port is called. An answer that came during the call would
    // otherwise find no waiter, and the completion would be lost. For the same reason the
    // completion can run before this method returns.
    m_page_waiters.emplace(id, std::move(completion));
    if (port().await_page_webview(app_id, session_id, page_instance_id, id)) {
        // NB: the core may also have answered through the callback meanwhile; whichever comes
        // first takes the entry.
        page_web_view_ready(id, true);
    }
}

void WebViewManager::page_web_view_ready(std::uint64_t callback_id, bool ready)
{
    // An id that is unknown or already answered is ignored, which lets the direct answer and the
    // callback both arrive.
    auto it = m_page_waiters.find(callback_id);
    if (it == m_page_waiters.end())
        return;
    // Moved out and erased before it runs, so a completion that starts another wait changes the
    // map without touching this entry.
    auto completion = std::move(it->second);
    m_page_waiters.erase(it);
    completion(ready);
}

void WebViewManager::setup(std::shared_ptr<PageWebView> const& view, std::string const& app_id, std::string const& path)
{
    view->labels.app_id = app_id;
    view->labels.current_path = path;
    if (m_appearance)
        m_appearance->register_web_view(view, app_id);
}

void WebViewManager::bind_page_web_tag(PageWebView& view, std::string const& page_instance_id)
{
    // Skips the port only when a tag is already held for the same page. A page whose tag came back
    // empty holds none, so it is asked for again at the next lookup.
    if (view.labels.page_web_tag && view.labels.native_component_page_instance.value_or("") == page_instance_id)
        return;
    auto tag = page_instance_id.empty() ? std::string() : port().page_webtag(page_instance_id);
    view.labels.page_web_tag = tag.empty() ? std::nullopt : std::optional(tag);
}

void WebViewManager::bind_native_component_page_instance(PageWebView& view, std::optional<std::string> const& page_instance_id)
{
    auto id = trimmed(page_instance_id.value_or(""));
    if (id == view.labels.native_component_page_instance.value_or(""))
        return;
    // Counts real changes of page: binding A again adds nothing, while A, then none, then A adds
    // two.
    view.labels.attachment_generation += 1;
    view.labels.native_component_page_instance = id.empty() ? std::nullopt : std::optional(id);
}

// Takes exactly six hex digits with at most one leading '#': " #1A2B3C " gives 0x1A2B3C, while
// "#fff" is refused for its length.
std::optional<std::uint32_t> WebViewManager::parse_color(std::string_view text)
{
    auto hex = base::trim(text);
    if (hex.starts_with('#'))
        hex.remove_prefix(1);
    if (hex.size() != 6)
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // from_chars stops at the first character it can't use, so "12345g" parses without an error;
    // comparing the end is what refuses it.
    if (error != std::errc() || end != hex.data() + hex.size())
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> WebViewManager::declared_page_color(bool dark) { return parse_color(port().page_background_color(dark)); }

std::optional<std::uint32_t> WebViewManager::declared_refresh_indicator_color(bool dark)
{
    return parse_color(port().refresh_indicator_color(dark));
}

// The app's own scheme wins, then the host's, and without a registry the answer is light. The
// inner test asks whether a scheme is present, so an app set to light stays light on a dark host.
bool WebViewManager::resolved_dark_appearance(std::optional<std::string> const& app_id)
{
    if (m_appearance) {
        if (app_id)
            if (auto scheme = m_appearance->scheme(*app_id))
                return *scheme;
        return m_appearance->host_is_dark();
    }
    return false;
}

std::uint32_t WebViewManager::opaque_page_color(std::optional<std::string> const& app_id)
{
    bool dark = resolved_dark_appearance(app_id);
    // The constants step in when the core's text is not a colour parse_color accepts.
    return declared_page_color(dark).value_or(dark ? DARK_PAGE_BACKGROUND : LIGHT_PAGE_BACKGROUND);
}

void WebViewManager::configure_transparency(PageWebView& view, bool transparent)
{
    view.labels.draws_transparent_canvas = transparent;
    // The colour depends on the app label, so that label should be set before this call; without
    // it the host's appearance decides.
    view.set_page_background(transparent ? std::nullopt : std::optional(opaque_page_color(view.labels.app_id)));
}

// Stores the ticket of the request when there is one, so a show asked for before a wait began
// doesn't count for it, even if it is reported later.
void WebViewManager::report_page_show(PageWebView const& view, std::optional<std::uint64_t> requested_at)
{
    // Only a wait under way asks about past shows, and only about shows after it began.
    auto const ticket = requested_at ? *requested_at : take_show_ticket();
    // Clearing here keeps the map from growing with views that nobody waits for.
    if (m_page_waiters.empty())
        m_last_show.clear();
    else
        m_last_show[view.native_id()] = ticket;
    // The port hears of the show whether or not anyone waits, but only once both labels are set.
    if (view.labels.app_id && view.labels.current_path)
        port().on_page_show(*view.labels.app_id, *view.labels.current_path);
}

bool WebViewManager::shown_since(PageWebView const& view, std::uint64_t ticket) const
{
    auto it = m_last_show.find(view.native_id());
    // Strictly later: against a wait's ticket 5, a show with ticket 5 doesn't count and one with 6
    // does.
    return it != m_last_show.end() && it->second > ticket;
}

}
