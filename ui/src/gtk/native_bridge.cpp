// The page end of the native components: a script message handler on the page web view, a
// layer over it in its container's overlay, and the manager that makes and places the
// components. Messages from frames other than the main one and bodies that are no JSON object
// are dropped without a word, as are events once the web view is gone.

#include "native_bridge.h"
#include "video_component.h"

#include <velmora/bridge/callbacks.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/ui/nyapp/native_components.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace velmora::ui::nyapp::gtk {

namespace {

using nlohmann::json;

constexpr char const* BRIDGE_KEY = "velmora-native-bridge";

struct NativeBridge {
    WebKitWebView* view = nullptr; // weak: the bridge lives as the view's data
    GtkWidget* layer = nullptr;
    WebKitUserContentManager* content = nullptr;
    gulong handler = 0;
    std::shared_ptr<NativeComponentManager> manager;

    ~NativeBridge()
    {
        if (content) {
            g_signal_handler_disconnect(content, handler);
            g_object_unref(content);
        }
        if (manager)
            manager->teardown_all();
        if (layer) {
            if (auto* parent = gtk_widget_get_parent(layer))
                gtk_container_remove(GTK_CONTAINER(parent), layer);
            g_object_unref(layer);
        }
    }
};

void deliver(WebKitWebView* view, json const& payload)
{
    json const envelope { { "type", "event" }, { "name", "nativecomponent" }, { "payload", payload } };
    // The page function takes one string: the envelope's JSON text, quoted as a script literal.
    auto const literal = json(envelope.dump()).dump();
    auto const script = "(function(){\n  try { window.__VelmoraRecvMessage(" + literal + "); } catch (e) {}\n})();";
    webkit_web_view_evaluate_javascript(view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
}

// "{appId}:{path}" of the page the view shows.
std::string page_key()
{
    auto current = bridge::get_current_nyapp();
    return (current.appid.empty() ? std::string("app") : current.appid) + ":" + (current.path.empty() ? std::string("page") : current.path);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* bridge = static_cast<NativeBridge*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    std::string text;
    if (jsc_value_is_string(value)) {
        gchar* raw = jsc_value_to_string(value);
        text = raw ? raw : "";
        g_free(raw);
    } else if (jsc_value_is_object(value)) {
        gchar* raw = jsc_value_to_json(value, 0);
        text = raw ? raw : "";
        g_free(raw);
    }
    auto body = json::parse(text, nullptr, false);
    if (!body.is_object() || !bridge->manager)
        return;
    if (body.value("action", json()) == "scroll.update") {
        auto number = [&](char const* key) { return body.contains(key) && body[key].is_number() ? body[key].get<double>() : 0.0; };
        bridge->manager->update_scroll_offset(number("scrollX"), number("scrollY"));
        return;
    }
    body["pageId"] = page_key();
    bridge->manager->handle(body);
}

std::shared_ptr<NativeComponentManager> make_manager(NativeBridge* bridge)
{
    WebKitWebView* view = bridge->view;
    GtkWidget* layer = bridge->layer;
    return NativeComponentManager::create({
        .default_page_id = page_key(),
        .page_sink = [view](json const& payload) {
            if (WEBKIT_IS_WEB_VIEW(view))
                deliver(view, payload);
        },
        .core_sink = [](std::uint64_t id, std::string const& text) { bridge::on_callback(id, true, text); },
        .scheduler = nullptr,
        .factories = { { "video.native", make_video_component_factory(GTK_FIXED(layer)) } },
    });
}

}

void attach_native_components(WebKitWebView* view, GtkOverlay* overlay)
{
    auto* bridge = static_cast<NativeBridge*>(g_object_get_data(G_OBJECT(view), BRIDGE_KEY));
    if (!bridge) {
        bridge = new NativeBridge();
        bridge->view = view;
        bridge->layer = GTK_WIDGET(g_object_ref_sink(gtk_fixed_new()));
        gtk_widget_set_halign(bridge->layer, GTK_ALIGN_FILL);
        gtk_widget_set_valign(bridge->layer, GTK_ALIGN_FILL);
        bridge->manager = make_manager(bridge);
        bridge->content = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)));
        webkit_user_content_manager_register_script_message_handler(bridge->content, "NativeComponent");
        bridge->handler = g_signal_connect(bridge->content, "script-message-received::NativeComponent", G_CALLBACK(on_message), bridge);
        g_object_set_data_full(G_OBJECT(view), BRIDGE_KEY, bridge, [](gpointer data) {
            delete static_cast<NativeBridge*>(data);
        });
    }
    auto* parent = gtk_widget_get_parent(bridge->layer);
    if (parent == GTK_WIDGET(overlay))
        return;
    if (parent)
        gtk_container_remove(GTK_CONTAINER(parent), bridge->layer);
    gtk_overlay_add_overlay(overlay, bridge->layer);
    // Clicks reach the page where no component lies.
    gtk_overlay_set_overlay_pass_through(overlay, bridge->layer, TRUE);
    gtk_widget_show(bridge->layer);
}

}
