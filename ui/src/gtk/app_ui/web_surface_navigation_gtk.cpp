/*
 * Applies a URL surface's rules to its web view through three WebKit signals that share one heap
 * object owned by the view. A navigation is first matched against the error document being loaded,
 * then left to the shared navigation policy, which either lets the view load it or has it ignored.
 * A request for another view is answered with none, and its address may be handed on instead. A
 * failed load is replaced by an error document, whose own navigation comes back through the first
 * handler.
 */
#include "web_surface_navigation_gtk.h"

#include <velmora/bridge/webview_exports.h>
#include <velmora/platform/person_launch.h>
#include <velmora/log/plain.h>
#include <velmora/webview/gtk_values.h>

#include <gio/gio.h>

#include <optional>
#include <utility>

namespace velmora::ui::gtk {

namespace {

struct RuledSurfaceView {
    WebSurfaceRules rules;
    // The error document being loaded under this address: its own navigation passes once.
    std::optional<std::string> error_page_for;
};

gboolean rule_surface_navigation(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    // Other decisions, such as those on a response, are left to WebKit's default handling by
    // returning FALSE.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto& ruled = *static_cast<RuledSurfaceView*>(data);
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto uri = webview::gtk::action_address(action);
    std::string const url = uri ? std::move(*uri).kept() : "";
    // An unset error_page_for equals no address, not even the empty one. The mark is cleared on
    // use, so the next navigation to the same address is ruled like any other.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && ruled.error_page_for == url) {
        ruled.error_page_for.reset();
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    bool const new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (app_ui::allow_web_surface_navigation(url, ruled.rules.url_callback, new_window, ruled.rules.links))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A URL surface never opens a second web view.
GtkWidget* refuse_second_web_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto& ruled = *static_cast<RuledSurfaceView*>(data);
    if (ruled.rules.url_callback)
        if (auto uri = webview::gtk::action_address(action); uri && !uri->empty())
            app_ui::open_url_surface_new_window(uri->kept(), ruled.rules.links);
    return nullptr;
}

gboolean show_surface_load_error(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data)
{
    auto& ruled = *static_cast<RuledSurfaceView*>(data);
    // A load this view or the user stopped, and one a navigation decision ended, are no failure.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return TRUE;
    // WebKit may give no address or an empty one; the error document then names the surface's own.
    std::string const failing = failing_uri && *failing_uri ? failing_uri : ruled.rules.initial_url;
    // FALSE lets WebKit show its own error page.
    if (!ruled.rules.error_document)
        return FALSE;
    auto const document = ruled.rules.error_document(failing);
    // Set before the load begins, so that rule_surface_navigation already knows the address when
    // it is asked about it.
    ruled.error_page_for = failing;
    webkit_web_view_load_html(view, document.c_str(), failing.c_str());
    return TRUE;
}

}

void rule_web_surface(WebKitWebView* view, WebSurfaceRules rules)
{
    // The view owns this object and frees it with its data. The handlers below get the bare
    // pointer and must not delete it.
    auto* ruled = new RuledSurfaceView { std::move(rules), std::nullopt };
    g_object_set_data_full(G_OBJECT(view), "velmora-web-surface-rules", ruled, [](gpointer data) { delete static_cast<RuledSurfaceView*>(data); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(rule_surface_navigation), ruled);
    g_signal_connect(view, "create", G_CALLBACK(refuse_second_web_view), ruled);
    g_signal_connect(view, "load-failed", G_CALLBACK(show_surface_load_error), ruled);
}

WebSurfaceRules core_web_surface_rules(std::string initial_url, bool url_callback)
{
    return WebSurfaceRules {
        .initial_url = std::move(initial_url),
        .url_callback = url_callback,
        .links = {
            .offer_url_callback = [](std::string const& url) { return bridge::url_callback_dispatch(url); },
            .open_with_desktop = [](std::string const& url) {
                GError* error = nullptr;
                // A failed launch is only logged. The error may be unset even then, hence the
                // empty text in its place.
                if (!platform::launch_uri_for_person(url.c_str(), &error)) {
                    VELMORA_LOG_WARN("NyAppSurface", "no desktop handler opened {}: {}", url, error ? error->message : "");
                    g_clear_error(&error);
                }
            },
        },
        .error_document = [](std::string const& url) { return bridge::webview_load_error_document(url); },
    };
}

}
