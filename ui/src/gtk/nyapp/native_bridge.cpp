// The page end of the native components in GTK: a script message handler on the page web
// view, the scroll tracker in its main frame, a layer over it in its container's overlay, and
// the bridge of its current page binding, which admits the messages and makes the components.
// WebKitGTK names neither the posting frame nor its origin of a script message, and every frame
// reaches the handler. So the main frame's own handler is wrapped, before any page script runs,
// to send each message inside an envelope carrying a mark that only this view's main frame
// knows: a message without it came from a frame (or a path round the wrapper) and is refused.

#include "native_bridge.h"
#include "nyapp_gtk.h"
#include "swiper_component.h"
#include "video_component.h"

#include <velmora/bridge/callbacks.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/json/lenient.h>
#include <velmora/ui/nyapp/components/native_bridge.h>
#include <velmora/webview/gtk_values.h>

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <glib.h>

#include <utility>

namespace velmora::ui::nyapp::gtk {

namespace {

using nlohmann::json;

constexpr char const* HOST_KEY = "velmora-native-components";

std::function<void(PageWebView&, bool)>& at_top_handler()
{
    static std::function<void(PageWebView&, bool)> handler;
    return handler;
}

// What one web view carries: the layer the components draw into, the handler and script
// installed once in its content manager, and the bridge of its current binding, if proven.
struct NativeHost {
    WebKitWebView* view = nullptr; // weak: the host lives as the view's data
    ui::gtk::GObjectPtr<GtkWidget> layer;
    ui::gtk::GObjectPtr<WebKitUserContentManager> content;
    gulong message_handler = 0;
    gulong terminated_handler = 0;
    bool configured = false;
    bool tracker_added = false;
    std::string frame_mark;
    std::shared_ptr<NativeComponentBridge> bridge;

    ~NativeHost()
    {
        if (bridge)
            bridge->invalidate();
        // The content manager goes once its handler is off it, then the layer once it is out of
        // its overlay, before the other members.
        if (content) {
            g_signal_handler_disconnect(content.get(), message_handler);
            webkit_user_content_manager_unregister_script_message_handler(content.get(), "NativeComponent");
            content.reset();
        }
        if (layer) {
            if (auto* parent = gtk_widget_get_parent(layer.get()))
                gtk_container_remove(GTK_CONTAINER(parent), layer.get());
            layer.reset();
        }
    }
};

constexpr char const* FRAME_MARK_KEY = "__velmoraFrame";

// Runs at the start of every main-frame document, before the page's scripts. WebKit makes the
// handler objects afresh whenever the set of handlers changes, so the wrapper sits on their
// prototype in this frame's realm: a frame has a realm, and so a prototype, of its own. The
// functions it calls are taken now, so a page that replaces them later learns nothing of the mark.
std::string frame_mark_script(std::string const& mark)
{
    return "(function (mark) {\n"
           "  var handlers = window.webkit && window.webkit.messageHandlers;\n"
           "  var handler = handlers && handlers.NativeComponent;\n"
           "  if (!handler) return;\n"
           "  var proto = Object.getPrototypeOf(handler);\n"
           "  if (proto.postMessage.__velmoraMarked) return;\n"
           "  var post = proto.postMessage, apply = Reflect.apply;\n"
           "  var marked = function postMessage(message) {\n"
           "    if (this !== handlers.NativeComponent) return apply(post, this, [message]);\n"
           "    return apply(post, this, [{ "
        + std::string(FRAME_MARK_KEY) + ": mark, message: message }]);\n"
           "  };\n"
           "  Object.defineProperty(marked, '__velmoraMarked', { value: true });\n"
           "  Object.defineProperty(proto, 'postMessage', { value: marked, writable: false, configurable: false });\n"
           "})("
        + json(mark).dump() + ");";
}

// The message as the bridge reads it: a text stays a text, an object is read as JSON, anything
// else is nothing.
json message_body(json const& message)
{
    if (message.is_string() || message.is_object())
        return message;
    return json();
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* host = static_cast<NativeHost*>(data);
    if (!host->bridge)
        return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    json envelope;
    if (jsc_value_is_object(value) && !jsc_value_is_array(value)) {
        envelope = velmora::json::parse_lenient<json>(webview::gtk::script_json(value).value_or(""));
    }
    bool const main_frame = envelope.is_object() && envelope.value(FRAME_MARK_KEY, json()) == host->frame_mark;
    json const body = main_frame && envelope.contains("message") ? message_body(envelope["message"]) : json();
    // The bridge may be replaced by what the message causes; it stays alive for the call.
    auto bridge = host->bridge;
    bridge->receive(body, main_frame);
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data)
{
    auto* host = static_cast<NativeHost*>(data);
    if (host->bridge)
        host->bridge->renderer_terminated();
}

NativeHost* host_of(WebKitWebView* view) { return static_cast<NativeHost*>(g_object_get_data(G_OBJECT(view), HOST_KEY)); }

NativeHost* make_host(WebKitWebView* view)
{
    auto* host = new NativeHost();
    host->view = view;
    gchar* mark = g_uuid_string_random();
    host->frame_mark = mark;
    g_free(mark);
    host->layer = ui::gtk::GObjectPtr<GtkWidget>::sink(gtk_fixed_new());
    gtk_widget_set_halign(host->layer.get(), GTK_ALIGN_FILL);
    gtk_widget_set_valign(host->layer.get(), GTK_ALIGN_FILL);
    host->content = ui::gtk::GObjectPtr<WebKitUserContentManager>::ref(webkit_web_view_get_user_content_manager(view));
    webkit_user_content_manager_register_script_message_handler(host->content.get(), "NativeComponent");
    host->message_handler = g_signal_connect(
        host->content.get(), "script-message-received::NativeComponent", G_CALLBACK(on_message), host);
    host->terminated_handler = g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), host);
    g_object_set_data_full(G_OBJECT(view), HOST_KEY, host, [](gpointer data) { delete static_cast<NativeHost*>(data); });
    return host;
}

void install(NativeHost& host, std::shared_ptr<PageWebView> const& view)
{
    auto* fixed = GTK_FIXED(host.layer.get());
    host.bridge->install({
        .default_page_id = {},
        .page_sink = {},
        .core_sink = [](std::uint64_t id, std::string const& text) { bridge::on_callback(id, true, text); },
        .scheduler = make_glib_scheduler(),
        .factories = {
            { "video.native", make_video_component_factory(fixed, view->labels.app_id) },
            { "media-swiper.native", make_swiper_component_factory(fixed, view->labels.app_id) },
        },
    });
    // The tracker runs once per document: the user script covers the documents to come, and
    // the document already shown gets it now.
    auto const* tracker = native_component_scroll_tracker_script();
    auto const marker = frame_mark_script(host.frame_mark);
    if (!std::exchange(host.tracker_added, true)) {
        for (auto [source, when] : { std::pair { marker.c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START },
                 std::pair { tracker, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END } }) {
            auto* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
            webkit_user_content_manager_add_script(host.content.get(), script);
            webkit_user_script_unref(script);
        }
    }
    view->run_script(marker);
    view->run_script(tracker);
}

}

void set_native_components_at_top_handler(std::function<void(PageWebView&, bool)> handler) { at_top_handler() = std::move(handler); }

void attach_native_components(std::shared_ptr<PageWebView> const& view, GtkOverlay* overlay)
{
    auto* web_view = view ? web_view_of(*view) : nullptr;
    if (!web_view)
        return;
    auto* host = host_of(web_view);
    auto const binding = native_component_surface_binding(*view);
    if (!binding) {
        // No proven page: the web view hosts no components and its page goes unanswered.
        if (host) {
            if (host->bridge)
                host->bridge->invalidate();
            host->bridge.reset();
            host->configured = false;
        }
        return;
    }
    if (!host)
        host = make_host(web_view);
    if (host->configured && host->bridge && host->bridge->binding() != binding) {
        host->bridge->invalidate();
        host->bridge.reset();
    }
    host->configured = true;
    if (!host->bridge) {
        host->bridge = NativeComponentBridge::create({
            .view = view,
            .binding = binding,
            .core_web_view = [](std::string_view id) { return bridge::find_webview_by_page_instance_id(id); },
            .at_top = [](PageWebView& page, bool at_top) {
                if (at_top_handler())
                    at_top_handler()(page, at_top);
            },
        });
    }
    if (!host->bridge->installed())
        install(*host, view);
    auto* parent = gtk_widget_get_parent(host->layer.get());
    if (parent == GTK_WIDGET(overlay))
        return;
    if (parent)
        gtk_container_remove(GTK_CONTAINER(parent), host->layer.get());
    gtk_overlay_add_overlay(overlay, host->layer.get());
    // Clicks reach the page where no component lies.
    gtk_overlay_set_overlay_pass_through(overlay, host->layer.get(), TRUE);
    gtk_widget_show(host->layer.get());
}

void mark_native_components_page(PageWebView& view, NativePageMark mark)
{
    auto* web_view = web_view_of(view);
    auto* host = web_view ? host_of(web_view) : nullptr;
    if (!host || !host->bridge)
        return;
    switch (mark) {
    case NativePageMark::Active:
        host->bridge->mark_page_active();
        break;
    case NativePageMark::Inactive:
        host->bridge->mark_page_inactive();
        break;
    case NativePageMark::Destroyed:
        host->bridge->mark_page_destroyed();
        break;
    }
}

}
