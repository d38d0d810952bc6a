#include "nyapp_gtk.h"

#include "gtk/common/core/main_loop.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/gtk_backend.h>
#include <velmora/webview/gtk_values.h>
#include <velmora/webview/webview.h>

#include <algorithm>
#include <cstdint>
#include <map>

namespace velmora::ui::nyapp::gtk {

namespace {

class GlibScheduler final : public Scheduler {
public:
    Subscription after(std::chrono::milliseconds delay, Job job) override
    {
        // Dropping the subscription takes the job back; the job may drop it while it runs.
        auto timer = std::make_shared<ui::gtk::LaterRun>(ui::gtk::run_after(delay, [job = std::move(job)]() mutable {
            if (job)
                job();
        }));
        return Subscription([timer] { timer->cancel(); });
    }

    void post(Job job) override { platform::post_to_main(std::move(job)); }
    void post_when_idle(Job job) override { ui::gtk::run_later(std::move(job), G_PRIORITY_DEFAULT_IDLE); }
};

class GtkPageWebView final : public PageWebView {
public:
    GtkPageWebView(WebKitWebView* view, std::uintptr_t native_id)
        : m_view(ui::gtk::GObjectPtr<WebKitWebView>::ref(view))
        , m_native_id(native_id)
    {
        connect(G_OBJECT(m_view.get()), "notify::title", G_CALLBACK(on_title));
        connect(G_OBJECT(m_view.get()), "notify::is-loading", G_CALLBACK(on_loading));
        connect(G_OBJECT(webkit_web_view_get_back_forward_list(m_view.get())), "changed", G_CALLBACK(on_history));
        connect(G_OBJECT(m_view.get()), "load-changed", G_CALLBACK(on_load_changed));
        connect(G_OBJECT(m_view.get()), "load-failed", G_CALLBACK(on_load_failed));
        connect(G_OBJECT(m_view.get()), "context-menu", G_CALLBACK(on_context_menu));
        connect(G_OBJECT(m_view.get()), "focus", G_CALLBACK(on_focus));

    }

    ~GtkPageWebView() override
    {
        for (auto const& [object, handler] : m_handlers)
            if (g_signal_handler_is_connected(object, handler))
                g_signal_handler_disconnect(object, handler);
        if (m_scheme_sheet)
            webkit_user_style_sheet_unref(m_scheme_sheet);
        // The view goes with its handlers, before the subscribers below are dropped.
        m_view.reset();
    }

    WebKitWebView* view() const { return m_view.get(); }

    std::uintptr_t native_id() const override { return m_native_id; }
    bool is_loading() const override { return webkit_web_view_is_loading(here()); }
    bool has_url() const override
    {
        auto uri = webview::gtk::view_address(here());
        return uri && !uri->empty();
    }
    std::optional<std::string> title() const override
    {
        auto title = webview::gtk::view_title(here());
        return title ? std::optional<std::string>(std::move(*title).kept()) : std::nullopt;
    }
    bool can_go_back() const override { return webkit_web_view_can_go_back(here()); }
    void go_back() override { webkit_web_view_go_back(here()); }
    void reload() override { webkit_web_view_reload(here()); }
    void run_script(std::string const& script) override
    {
        webkit_web_view_evaluate_javascript(
            here(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void set_inspectable(bool inspectable) override
    {
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(here()), inspectable);
    }
    void set_page_background(std::optional<std::uint32_t> rgb) override
    {
        GdkRGBA colour { 0, 0, 0, 0 };
        if (rgb)
            colour = { ((*rgb >> 16) & 0xFF) / 255.0, ((*rgb >> 8) & 0xFF) / 255.0, (*rgb & 0xFF) / 255.0, 1.0 };
        webkit_web_view_set_background_color(here(), &colour);
    }
    // WebKitGTK has no per-view appearance: the page's prefers-color-scheme follows the
    // application's theme. A user style sheet of this view's own gives the page's root the
    // scheme, which draws its default colours, controls and scroll bars so; a page that states
    // a scheme of its own keeps it, as author styles come after the user's. The engine's own
    // focus ring read 2.6:1 on the light ground and 1.5:1 on the dark one: the sheet rings the
    // keyboard's control in the scheme's selection colour (4.8:1 on white, 7.2:1 on the dark
    // ground), unless the page rings it its own way.
    void set_dark_appearance(bool dark) override
    {
        auto* content = webkit_web_view_get_user_content_manager(here());
        if (m_scheme_sheet) {
            webkit_user_content_manager_remove_style_sheet(content, m_scheme_sheet);
            webkit_user_style_sheet_unref(m_scheme_sheet);
        }
        m_scheme_sheet = webkit_user_style_sheet_new(dark ? ":root { color-scheme: dark } :focus-visible { outline: 2px solid #78aeed; outline-offset: 1px }"
                                                          : ":root { color-scheme: light } :focus-visible { outline: 2px solid #1c71d8; outline-offset: 1px }",
            WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, m_scheme_sheet);
    }

    Subscription observe(std::function<void(Change)> handler) override { return m_changes.subscribe(std::move(handler)); }
    Subscription observe_failures(std::function<void(NyAppErrorPayload const&)> handler) override
    {
        return m_failures.subscribe(std::move(handler));
    }
    Subscription observe_navigation(std::function<void(bool)> handler) override { return m_navigation.subscribe(std::move(handler)); }

private:
    static void on_title(GObject*, GParamSpec*, gpointer self) { static_cast<GtkPageWebView*>(self)->m_changes.emit(Change::Title); }
    static void on_loading(GObject*, GParamSpec*, gpointer self) { static_cast<GtkPageWebView*>(self)->m_changes.emit(Change::Loading); }
    static void on_history(WebKitBackForwardList*, gpointer, gpointer, gpointer self)
    {
        static_cast<GtkPageWebView*>(self)->m_changes.emit(Change::CanGoBack);
    }
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
    {
        if (event == WEBKIT_LOAD_STARTED)
            static_cast<GtkPageWebView*>(self)->m_navigation.emit(true);
        else if (event == WEBKIT_LOAD_FINISHED)
            static_cast<GtkPageWebView*>(self)->m_navigation.emit(false);
    }
    static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer self)
    {
        rewrite_page_context_menu(view, menu, *static_cast<GtkPageWebView*>(self));
        return FALSE;
    }
    // The keyboard's Tab comes into the page from the window's controls around it: onto the
    // page's first control (its last, going backwards), rather than onto the page itself. The
    // engine takes the focus its own way first; the script comes after it, in order.
    static gboolean on_focus(GtkWidget* view, GtkDirectionType direction, gpointer)
    {
        if (gtk_widget_has_focus(view) || (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD))
            return FALSE;
        ui::gtk::run_later([watched = ui::gtk::GObjectWeak<GtkWidget>(view), forward = direction == GTK_DIR_TAB_FORWARD] {
            auto const live = watched.lock();
            if (!live || !gtk_widget_has_focus(live.get()))
                return;
            auto const script = page_focus_entry_script(forward);
            // In a world of its own, apart from the page's scripts; the document is the same.
            webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(live.get()), script.c_str(), gssize(script.size()), "velmora-focus",
                nullptr, nullptr, nullptr, nullptr);
        });
        return FALSE;
    }
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer self)
    {
        NyAppErrorPayload payload { error ? g_quark_to_string(error->domain) : "WebKitNetworkError",
            error && error->message ? error->message : "The page could not be loaded", std::nullopt };
        static_cast<GtkPageWebView*>(self)->m_failures.emit(payload);
        return FALSE;
    }

    // The view, for a call on the toolkit's thread only.
    WebKitWebView* here() const
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        return m_view.get();
    }

    void connect(GObject* object, char const* signal, GCallback callback)
    {
        m_handlers.emplace_back(object, g_signal_connect(object, signal, callback, this));
    }

    ui::gtk::GObjectPtr<WebKitWebView> m_view;
    std::uintptr_t m_native_id;
    WebKitUserStyleSheet* m_scheme_sheet = nullptr;
    std::vector<std::pair<GObject*, gulong>> m_handlers;
    SubscriberList<Change> m_changes;
    SubscriberList<NyAppErrorPayload> m_failures;
    SubscriberList<bool> m_navigation;
    base::ThreadChecker m_thread;
};

class CoreWebViewSource final : public PageWebViewSource {
public:
    std::shared_ptr<PageWebView> view_for(std::uintptr_t native_id, std::string const& page_instance_id) override
    {
        std::erase_if(m_views, [](auto const& entry) { return entry.second.expired(); });
        if (auto it = m_views.find(native_id); it != m_views.end())
            if (auto live = it->second.lock())
                return live;
        auto tag = bridge::page_webtag(page_instance_id);
        auto webview = tag.empty() ? nullptr : webview::find_webview(tag);
        if (!webview || static_cast<std::uintptr_t>(webview->native_id()) != native_id)
            return nullptr;
        auto* widget = static_cast<GtkWidget*>(webview::gtk::native_widget(webview->platform()));
        if (!widget || !WEBKIT_IS_WEB_VIEW(widget))
            return nullptr;
        auto view = wrap_web_view(WEBKIT_WEB_VIEW(widget), native_id);
        m_views[native_id] = view;
        return view;
    }

private:
    std::map<std::uintptr_t, std::weak_ptr<PageWebView>> m_views;
};

}

std::shared_ptr<Scheduler> make_glib_scheduler() { return std::make_shared<GlibScheduler>(); }

std::shared_ptr<PageWebView> wrap_web_view(WebKitWebView* view, std::uintptr_t native_id)
{
    return std::make_shared<GtkPageWebView>(view, native_id);
}

WebKitWebView* web_view_of(PageWebView& view)
{
    auto* gtk = dynamic_cast<GtkPageWebView*>(&view);
    return gtk ? gtk->view() : nullptr;
}

std::shared_ptr<PageWebViewSource> make_core_web_view_source() { return std::make_shared<CoreWebViewSource>(); }

}
