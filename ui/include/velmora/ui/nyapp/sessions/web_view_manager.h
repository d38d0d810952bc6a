#pragma once

// The layer's one way to the page web views the core lends out: find the web view of a page
// (by page instance, by app and session), label it with what it shows, tell the core a page is
// shown, and wait for the core to create a web view that does not exist yet. Main thread only.

#include <velmora/ui/nyapp/core/core_port.h>
#include <velmora/ui/nyapp/core/page_web_view.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::nyapp {

class NyAppCore;
class NyAppAppearanceRegistry;

class WebViewManager {
public:
    WebViewManager(std::shared_ptr<NyAppCore> core, std::shared_ptr<PageWebViewSource> source,
        std::shared_ptr<NyAppAppearanceRegistry> appearance = nullptr);

    // Web views handed out while this is set are made inspectable; it only ever turns on.
    void enable_debugging() { m_debugging_enabled = true; }
    // This manager's switch, or the process-wide one the start-up facade sets.
    bool debugging_enabled() const;

    std::shared_ptr<PageWebView> find_web_view(std::string const& page_instance_id);
    std::optional<std::string> current_page_instance_id(std::string const& app_id, std::uint64_t session_id);
    std::shared_ptr<PageWebView> page_web_view(std::string const& app_id, std::uint64_t session_id,
        std::optional<std::string> const& page_instance_id);
    // The session the layer keeps for the app.
    std::shared_ptr<PageWebView> page_web_view(std::string const& app_id, std::optional<std::string> const& page_instance_id);
    // The web view of a browser tab, labelled as a page of the built-in browser mini-app.
    std::shared_ptr<PageWebView> browser_tab_web_view(std::string const& tab_id);
    // The page instance and path of the app's page with that web view tag.
    struct PageRef {
        std::string page_instance_id;
        std::string path;
        bool operator==(PageRef const&) const = default;
    };
    std::optional<PageRef> page(std::string const& app_id, std::string const& webtag);

    // Asks the core for the page's web view; the completion runs once, at once with true when it
    // is live already, else when the core answers through page_web_view_ready.
    void request_page_web_view(std::string const& app_id, std::uint64_t session_id, std::string const& page_instance_id,
        std::move_only_function<void(bool)> completion);
    void page_web_view_ready(std::uint64_t callback_id, bool ready);

    // Labels.
    void setup(std::shared_ptr<PageWebView> const& view, std::string const& app_id, std::string const& path);
    void bind_page_web_tag(PageWebView& view, std::string const& page_instance_id);
    static void bind_native_component_page_instance(PageWebView& view, std::optional<std::string> const& page_instance_id);
    // The opaque page colour for the view's app, or transparent.
    void configure_transparency(PageWebView& view, bool transparent);
    // Tells the core the page is shown when the view knows its app and path; the view's show is
    // noted with the ticket of the request that made it (`requested_at`, the wait's; a new one
    // for a show asked for now).
    void report_page_show(PageWebView const& view, std::optional<std::uint64_t> requested_at = std::nullopt);
    // A wait for a web view takes a ticket as it begins; the view was shown since when a request
    // with a later ticket showed it. The most recent request keeps the view: a wait comes too
    // late to take it from a surface asked for after the wait began, and takes it from one asked
    // for before.
    std::uint64_t take_show_ticket() { return ++m_tickets; }
    bool shown_since(PageWebView const& view, std::uint64_t ticket) const;

    // The core's configured page background for the mode as 0xRRGGBB; none when not configured
    // or not six hexadecimal digits (an optional "#" and blanks around are allowed).
    std::optional<std::uint32_t> declared_page_color(bool dark);
    // The core's configured colour of the pull-down refresh indicator, read as the page colour.
    std::optional<std::uint32_t> declared_refresh_indicator_color(bool dark);
    static std::optional<std::uint32_t> parse_color(std::string_view text);
    bool resolved_dark_appearance(std::optional<std::string> const& app_id);
    // The opaque page colour: the declared one, else the toolkit's default for the mode.
    std::uint32_t opaque_page_color(std::optional<std::string> const& app_id);

    NyAppCore& core() { return *m_core; }
    NyAppCorePort& port();

private:
    void prepare(PageWebView& view, std::string const& page_instance_id);

    std::shared_ptr<NyAppCore> m_core;
    std::shared_ptr<PageWebViewSource> m_source;
    std::shared_ptr<NyAppAppearanceRegistry> m_appearance;
    bool m_debugging_enabled = false;
    std::map<std::uint64_t, std::move_only_function<void(bool)>> m_page_waiters;
    std::uint64_t m_next_page_waiter_id = 1;
    std::uint64_t m_tickets = 0;
    // Per view (its native id), the ticket of the request of its latest show.
    std::map<std::uintptr_t, std::uint64_t> m_last_show;
};

// Makes every page web view handed out from now on inspectable, in every manager: the start-up
// facade's switch for a development run.
void enable_web_view_debugging();
// Whether that switch is on: the browser's tabs are inspectable only then, as the pages are.
bool web_view_debugging_enabled();

}
