/*
 * Adapts the bridge's free functions to the virtual NyAppCorePort interface, so UI code can hold a
 * shared pointer to the port and not call the bridge directly. A call enters through a virtual
 * method, goes straight to one free function, and comes back as a plain value or as a port struct
 * filled from the bridge's result. The adapter holds no state of its own: session, page and tab
 * data stay behind the functions it calls. It neither checks arguments nor caches answers, so
 * repeated queries reach the bridge again.
 */
#include <velmora/ui/nyapp/core/core_port.h>

#include <velmora/app_context/access.h>
#include <velmora/bridge/app_events.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/callbacks.h>
#include <velmora/bridge/chrome_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/surface_exports.h>

namespace velmora::ui::nyapp {

namespace {

// Shared by the three binding lookups, so they map the bridge result in one place. Values are
// matched by position: the order here must follow PageBinding, and swapping two members of the
// same type would still compile.
PageBinding binding_of(bridge::PageBindingResult const& result)
{
    return { result.page_instance_id, result.path, result.webview_ptr };
}

// It has no data members and takes no lock, so any threading rule of the called functions applies
// unchanged to callers of the port.
class BridgeCorePort final : public NyAppCorePort {
public:
    std::uint64_t get_nyapp_session_id(std::string_view app_id) override { return bridge::get_nyapp_session_id(app_id); }

    CreatedPageInstance create_page_instance_for_open(std::string_view app_id, std::string_view path,
        std::uint64_t session_id, std::int32_t open_kind, std::string_view page_instance_id) override
    {
        auto created = bridge::create_page_instance_for_open(app_id, path, session_id, open_kind, page_instance_id);
        // A failed creation is not thrown or logged here; ok and error travel together to the
        // caller, who has to look at ok before using the ids and paths. The fill is positional.
        return { created.ok, created.page_instance_id, created.appid, created.resolved_path, created.query, created.error };
    }

    bool on_nyapp_closed(std::string_view app_id, std::uint64_t session_id) override
    {
        return bridge::on_nyapp_closed(app_id, session_id);
    }

    CurrentNyApp get_current_nyapp() override
    {
        auto current = bridge::get_current_nyapp();
        // Also positional, with the session id last.
        return { current.appid, current.path, current.page_instance_id, current.session_id };
    }

    // The only method here answered by the app context and not by the bridge.
    std::optional<std::string> home_app_id() override { return app_context::home_app_id(); }

    PageBinding page_binding(std::string_view app_id, std::uint64_t session_id, std::string_view page_instance_id) override
    {
        return binding_of(bridge::page_binding(app_id, session_id, page_instance_id));
    }

    PageBinding page_binding_for_webtag(std::string_view app_id, std::string_view webtag) override
    {
        return binding_of(bridge::page_binding_for_webtag(app_id, webtag));
    }

    std::uintptr_t find_webview_by_page_instance_id(std::string_view page_instance_id) override
    {
        return bridge::find_webview_by_page_instance_id(page_instance_id);
    }

    std::string page_webtag(std::string_view page_instance_id) override { return bridge::page_webtag(page_instance_id); }

    bool await_page_webview(std::string_view app_id, std::uint64_t session_id, std::string_view page_instance_id,
        std::uint64_t callback_id) override
    {
        return bridge::await_page_webview(app_id, session_id, page_instance_id, callback_id);
    }

    bool notify_page_instance_mounted(std::string_view id) override { return bridge::notify_page_instance_mounted(id); }
    bool notify_page_instance_visible(std::string_view id) override { return bridge::notify_page_instance_visible(id); }
    bool notify_page_instance_hidden(std::string_view id, std::string_view reason) override
    {
        return bridge::notify_page_instance_hidden(id, reason);
    }

    bridge::NavigationBarState get_navigation_bar_state(std::string_view app_id, std::string_view path) override
    {
        return bridge::get_navigation_bar_state(app_id, path);
    }

    bool on_nyapp_event(std::string_view app_id, NyAppUiEvent kind, std::string_view payload) override
    {
        // The bridge takes a plain integer, so the numeric values of NyAppUiEvent are part of the
        // contract: renumbering the enumerators would change which event is reported.
        return bridge::on_nyapp_event(app_id, static_cast<std::int32_t>(kind), payload);
    }

    std::optional<bridge::TabBar> get_tab_bar(std::string_view app_id) override { return bridge::get_tab_bar(app_id); }
    std::optional<bridge::TabBarItem> get_tab_bar_item(std::string_view app_id, std::int32_t position) override
    {
        return bridge::get_tab_bar_item(app_id, position);
    }
    bool is_pull_down_refresh_enabled(std::string_view app_id, std::string_view path) override
    {
        return bridge::is_pull_down_refresh_enabled(app_id, path);
    }
    std::optional<std::string> resolve_ny_uri(std::string_view app_id, std::string_view uri) override
    {
        return bridge::resolve_ny_uri(app_id, uri);
    }

    bool on_page_show(std::string_view app_id, std::string_view path) override
    {
        // No result is taken from this call, so the true below says only that it returned, not
        // that a page was shown.
        bridge::on_page_show(app_id, path);
        return true;
    }

    bool set_surface_viewport(std::string_view app_id, double width, double height) override
    {
        return bridge::set_surface_viewport(app_id, width, height);
    }

    std::string page_background_color(bool dark) override { return bridge::page_background_color(dark); }
    std::string refresh_indicator_color(bool dark) override { return bridge::refresh_indicator_color(dark); }
    PageBinding browser_tab_binding(std::string_view tab_id) override { return binding_of(bridge::browser_tab_binding(tab_id)); }
    std::string builtin_browser_app_id() override { return bridge::get_builtin_browser_app_id(); }

    // The port method returns void, so the bridge's result is dropped and the caller cannot learn
    // from here whether the callback was accepted.
    void on_callback(std::uint64_t callback_id, bool ok, std::string_view text) override
    {
        (void)bridge::on_callback(callback_id, ok, text);
    }

    void on_host_appearance_changed() override { bridge::on_host_appearance_changed(); }
    void on_host_locale_changed(std::string_view locale) override { bridge::on_host_locale_changed(locale); }

    // The port carries level, tag and message only; the two bridge arguments between tag and
    // message are passed as empty strings.
    void forward_host_log(std::int32_t level, std::string_view tag, std::string_view message) override
    {
        (void)bridge::forward_host_log(level, tag, "", "", message);
    }
};

}

// Makes a new adapter on each call. As instances carry no state, two of them behave alike and
// either may be released at any time.
std::shared_ptr<NyAppCorePort> bridge_core_port() { return std::make_shared<BridgeCorePort>(); }

}
