/*
 * Shows one browser tab in an aside beside the main area. make_docked_browser() takes the tab
 * named in the request or opens one, builds the widgets, applies the current compact projection
 * and then polls until the tab's web view can be placed. From then on changes of the web view
 * drive the title, icon and buttons, and the compact bar gets the same state as the toolbar.
 * Closing takes the web view out, destroys the widgets and closes the tab, unless promote() has
 * handed the tab to the main browser. Delayed work holds the aside weakly and checks m_torn,
 * because the aside can be closed while a timer, a fetch or a menu is still pending.
 */
#include "docked_browser.h"

#include "browser_buttons.h"
#include "browser_downloads_indicator.h"
#include "browser_tab_views.h"
#include "browser_toast.h"
#include "compact_browser_bar.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/common/widgets/menu_popup.h"
#include "gtk/common/pictures/picture_loader.h"
#include "gtk/nyapp/nyapp_gtk.h"

#include <velmora/base/threads/set_once.h>
#include <velmora/platform/person_launch.h>
#include <velmora/base/threads/thread_checker.h>
#include <velmora/base/text/strings.h>
#include <velmora/bridge/bookmark_exports.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/log/plain.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/shell/browser_tab_coordinator.h>
#include <velmora/ui/shell/sidebar_model.h>
#include <velmora/webview/web_value.h>


#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmora::ui::gtk {

namespace {

constexpr char const* LOG_TAG = "DockedBrowser";
constexpr guint ATTACH_RETRY_MS = 100;
constexpr BrowserToast MESSAGE { "velmora-docked-browser-toast", std::chrono::milliseconds(5000), true };
// Attempts count from 0, so attempt 30 is the last lookup. With 30 waits of 100 ms between them, a
// web view has about three seconds to appear.
constexpr int LAST_ATTACH_ATTEMPT = 30;

// The main browser is the application's: it installs how a promoted tab is shown there.
base::SetOnce<std::function<bool(std::string const&)>>& promoted_tab_presenter()
{
    static base::SetOnce<std::function<bool(std::string const&)>> presenter;
    return presenter;
}

// And how the downloads page is shown there.
base::SetOnce<std::function<bool()>>& downloads_page_presenter()
{
    static base::SetOnce<std::function<bool()>> presenter;
    return presenter;
}

// Does nothing when no presenter is installed. It needs no aside, so the toolbar button and the
// compact bar share it as a plain function.
void show_downloads_page()
{
    if (auto const* present = downloads_page_presenter().get())
        (void)(*present)();
}

constexpr int FAVICON_SIDE = 14;

// Writes to the local log and hands the same line to the host's log. The text is passed as an
// argument of "{}", so braces in a URL or id are not read as a format.
void log_error(std::string const& line)
{
    VELMORA_LOG_ERROR(LOG_TAG, "{}", line);
    (void)bridge::forward_host_log(4, LOG_TAG, "", "", line);
}

class GtkDockedBrowser;

// The window's compact projection, which every docked aside follows.
struct DockedProjection {
    // Remembered as well as passed on, so an aside made later starts in the projection the window
    // has by then.
    bool compact = false;
    // Weak, so the list keeps no aside alive. Expired entries are swept when an aside is made and
    // when the projection changes.
    std::vector<std::weak_ptr<GtkDockedBrowser>> browsers;
};

DockedProjection& docked_projection()
{
    static DockedProjection projection;
    return projection;
}

// The aside's close, once the click that asked for it is done: the close takes its button away.
template <typename Self>
void close_aside_soon(Self& self)
{
    // A template because GtkDockedBrowser is only declared at this point; the body is checked once
    // the class is complete. The weak pointer makes the delayed call do nothing if the aside has
    // gone in the meantime.
    run_later([weak = std::weak_ptr<Self>(self.weak_from_this())] {
        if (auto live = weak.lock())
            live->close_aside();
    });
}

// Must be owned by a shared_ptr, and is set up in steps: the constructor builds the widgets,
// build_chrome() adds what needs weak_from_this(), and attach_when_ready() brings in the page.
// After close() the object may live on as an empty shell, which is why the public methods test
// m_root or m_torn.
class GtkDockedBrowser final : public app_ui::DockedContent, public std::enable_shared_from_this<GtkDockedBrowser> {
public:
    // weak_from_this() gives nothing during construction, so the message callback handed to
    // m_views goes through m_told, a shared slot that build_chrome() fills later. A message that
    // comes before that, or after the aside is gone, is dropped. m_told has to be declared before
    // m_views, as members are initialised in that order.
    GtkDockedBrowser(std::string surface_id, std::string tab_id, bool promotable, std::function<void()> close_aside)
        : m_surface_id(std::move(surface_id))
        , m_tab_id(std::move(tab_id))
        , m_promotable(promotable)
        , m_close_aside(std::move(close_aside))
        , m_told(std::make_shared<std::function<void(std::string const&)>>())
        , m_views(make_browser_tab_web_views({}, [told = std::weak_ptr(m_told)](std::string const&, std::string const& message) {
            if (auto tell = told.lock(); tell && *tell)
                (*tell)(message);
        }))
    {
        build();
    }
    // close() returns early if it has already run, so an aside closed by its owner is not torn
    // down twice.
    ~GtkDockedBrowser() override { close(); }

    // Null once the aside is closed.
    void* native_view() const override { return m_root.get(); }

    // Reports what is on show: the label's text and the bytes of the last icon that could be
    // decoded, null until there is one. After close() there is no label to read, hence the empty
    // result.
    std::optional<app_ui::DockedTabInfo> tab_info() const override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!m_root)
            return std::nullopt;
        return app_ui::DockedTabInfo { gtk_label_get_text(GTK_LABEL(m_title)), m_favicon_bytes };
    }

    void set_on_tab_changed(std::function<void()> changed) override { m_tab_changed = std::move(changed); }

    void set_maximize(std::function<void()> toggle, bool maximized) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!m_root)
            return;
        // The callback is replaced on each call, but the button is redrawn only when the state
        // differs.
        m_toggle_maximize = std::move(toggle);
        if (maximized != m_maximized) {
            m_maximized = maximized;
            apply_maximize_state();
        }
    }

    // The compact bar's callbacks hold the aside weakly, so they are made once it is shared.
    void build_chrome()
    {
        // The test of m_bar keeps a second call from building a second bar.
        if (m_root && !m_bar)
            build_compact_bar(m_web_layer);
        *m_told = [weak = weak_from_this()](std::string const& message) {
            if (auto live = weak.lock())
                live->show_message(message);
        };
    }

    // A short text over the page (a download of its menu that failed), long enough to read.
    void show_message(std::string const& text)
    {
        // m_web_layer is not cleared by close(), so m_torn is what tells that the overlay is gone.
        if (m_web_layer && !m_torn)
            show_browser_toast(GTK_OVERLAY(m_web_layer), MESSAGE, text);
    }

    // Only asks the owner to close the aside; the teardown itself is in close().
    void close_aside()
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (m_close_aside)
            m_close_aside();
    }

    // Swaps the toolbar and its separator for the compact bar, or back.
    void set_compact_projection(bool compact)
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        // Stored before the check below, so a projection set while there is no bar is still
        // applied when build_compact_bar() calls this method with m_compact.
        m_compact = compact;
        if (!m_root || !m_bar)
            return;
        gtk_widget_set_visible(m_toolbar, !compact);
        gtk_widget_set_visible(m_separator, !compact);
        gtk_widget_set_visible(m_bar->widget(), compact);
        // The button that toggles the sheet goes away with the bar, so an open sheet is closed
        // with it.
        if (!compact)
            m_bar->dismiss_tab_switcher();
        refresh_compact_bar();
    }

    // Tears the aside down in a fixed order: first what could call back into it, then the web
    // view, the bar and the widgets, and the tab last. An empty m_root marks an aside already
    // closed, so further calls do nothing.
    void close() override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        if (!m_root)
            return;
        // Set first, so callbacks that arrive while the steps below run see a closed aside and
        // leave it alone.
        m_torn = true;
        m_observation.reset();
        m_attach_timer.cancel();
        // The web view belongs to the tab, not to the aside. Left in the box it would be destroyed
        // with the root, even when the main browser is about to show it.
        if (auto* widget = placed()) {
            // The press and key handlers carry a raw pointer to this aside, and the widget can
            // outlive it.
            g_signal_handlers_disconnect_by_data(widget, this);
            // A promoted tab goes on loading in the main browser, so loading is stopped only for a
            // tab that ends here.
            if (!m_released && WEBKIT_IS_WEB_VIEW(widget))
                webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(widget));
            gtk_container_remove(GTK_CONTAINER(m_web), widget);
        }
        m_view.reset();
        // The bar goes while the root still stands, so it can dismiss its sheet from the overlay
        // and destroy its own widgets.
        m_bar.reset();
        m_tab_changed = {};
        m_toggle_maximize = {};
        {
            // Taken out, destroyed and let go before the tab is closed.
            auto const root = std::move(m_root);
            if (auto* parent = gtk_widget_get_parent(root.get()))
                gtk_container_remove(GTK_CONTAINER(parent), root.get());
            gtk_widget_destroy(root.get());
        }
        // A tab handed to the main browser lives on there.
        if (!m_released)
            (void)bridge::browser_tab_close(m_tab_id);
    }

    // Looks for the tab's web view and tries again on a timer while there is none, since the view
    // may appear some time after the tab is opened. Giving up logs the tab and asks the owner to
    // close the aside rather than leave it blank.
    void attach_when_ready(int attempt)
    {
        // Ends the polling for an aside closed between two attempts.
        if (m_torn)
            return;
        if (auto view = m_views->find(m_tab_id)) {
            attach(std::move(view));
            return;
        }
        if (attempt >= LAST_ATTACH_ATTEMPT) {
            log_error("docked tab webview never ready tab=" + m_tab_id);
            if (m_close_aside)
                m_close_aside();
            return;
        }
        // Keeping the timer in a member lets close() cancel it. The weak pointer covers an aside
        // that is gone when the timer fires.
        m_attach_timer = run_after(std::chrono::milliseconds(ATTACH_RETRY_MS), [self = weak_from_this(), attempt] {
            if (auto live = self.lock())
                live->attach_when_ready(attempt + 1);
        });
    }

private:
    // The first widget in the page's box, or null when nothing was attached. The list is freed but
    // the widget is borrowed, without a reference of its own. m_web keeps its value after close(),
    // so call this only while m_root stands.
    GtkWidget* placed() const
    {
        GList* children = m_web ? gtk_container_get_children(GTK_CONTAINER(m_web)) : nullptr;
        GtkWidget* first = children ? GTK_WIDGET(children->data) : nullptr;
        g_list_free(children);
        return first;
    }

    // Runs inside the constructor, so the handlers made here use a raw `this`. That holds because
    // close(), which the destructor also runs, destroys the buttons.
    void build()
    {
        // The aside holds a counted reference to its root, so the widgets last until close() even
        // if the host takes the root out of its container.
        m_root = GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        gtk_widget_set_name(m_root.get(), ("velmora-docked-browser:" + m_surface_id).c_str());
        GtkWidget* toolbar = m_toolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        gtk_widget_set_name(toolbar, "velmora-docked-browser-toolbar");
        gtk_widget_set_margin_start(toolbar, 8);
        gtk_widget_set_margin_end(toolbar, 8);
        // Makes a toolbar button whose action is a lambda without captures. That converts to a
        // plain function pointer, which is kept on the button and called by one shared handler. A
        // null `key` leaves the tooltip to the caller, as the maximise button does.
        auto button = [&](char const* name, char const* icon, char const* key, void (*act)(GtkDockedBrowser&)) {
            GtkWidget* made = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
            gtk_widget_set_name(made, name);
            gtk_button_set_relief(GTK_BUTTON(made), GTK_RELIEF_NONE);
            if (key)
                gtk_widget_set_tooltip_text(made, l10n::text(key).c_str());
            g_object_set_data(G_OBJECT(made), "velmora-act", reinterpret_cast<gpointer>(act));
            g_signal_connect(made, "clicked", G_CALLBACK(+[](GtkButton* self, gpointer data) {
                auto act = reinterpret_cast<void (*)(GtkDockedBrowser&)>(g_object_get_data(G_OBJECT(self), "velmora-act"));
                act(*static_cast<GtkDockedBrowser*>(data));
            }), this);
            return made;
        };
        // The history is asked again at the click, so the button's last drawn state is not relied
        // on.
        m_back = button("velmora-docked-back", "go-previous-symbolic", "ny_common_back", [](GtkDockedBrowser& d) {
            if (d.m_view && d.m_view->can_go_back())
                d.m_view->go_back();
        });
        m_forward = button("velmora-docked-forward", "go-next-symbolic", "ny_common_forward", [](GtkDockedBrowser& d) {
            if (d.m_view && d.m_view->can_go_forward())
                d.m_view->go_forward();
        });
        GtkWidget* reload = button("velmora-docked-reload", "view-refresh-symbolic", "ny_common_refresh", [](GtkDockedBrowser& d) {
            if (d.m_view)
                d.m_view->reload();
        });
        GtkWidget* close = button("velmora-docked-close", "window-close-symbolic", "ny_common_close", [](GtkDockedBrowser& d) {
            close_aside_soon(d);
        });
        // Into the main browser, for tabs that may live there (not ephemeral, not a URL callback).
        GtkWidget* promote = button("velmora-docked-open-in-main", "view-restore-symbolic", "ny_aside_open_in_main", [](GtkDockedBrowser& d) {
            d.promote();
        });
        // For a tab that may not be promoted the show_all below skips the button, so it stays
        // hidden.
        gtk_widget_set_no_show_all(promote, !m_promotable);
        // A download a page of the aside started runs in sight, as in the main browser: in brief,
        // as the aside is narrow.
        GtkWidget* downloads = browser_downloads_button("velmora-docked-downloads", GTK_ICON_SIZE_MENU, BrowserDownloadsForm::Brief);
        g_signal_connect(downloads, "clicked", G_CALLBACK(+[](GtkButton*, gpointer) { show_downloads_page(); }), nullptr);
        // The tab's menu: what the page menu offers for its page, moving it into the main
        // browser and closing it.
        GtkWidget* menu = button("velmora-docked-menu", "view-more-symbolic", "ny_aside_tab_menu", [](GtkDockedBrowser& d) {
            d.show_tab_menu();
        });
        m_menu_button = menu;
        // The slot's strip offers the maximise; this one stays hidden beside it.
        m_maximize = button("velmora-docked-maximize", "view-fullscreen-symbolic", nullptr, [](GtkDockedBrowser& d) {
            if (d.m_toggle_maximize)
                d.m_toggle_maximize();
        });
        gtk_widget_set_no_show_all(m_maximize, TRUE);
        apply_maximize_state();
        m_favicon = gtk_image_new_from_icon_name("web-browser-symbolic", GTK_ICON_SIZE_MENU);
        gtk_widget_set_name(m_favicon, "velmora-docked-browser-favicon");
        gtk_image_set_pixel_size(GTK_IMAGE(m_favicon), 14);
        m_title = gtk_label_new("");
        gtk_widget_set_name(m_title, "velmora-docked-browser-title");
        gtk_label_set_ellipsize(GTK_LABEL(m_title), PANGO_ELLIPSIZE_END);
        gtk_box_pack_start(GTK_BOX(toolbar), m_back, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(toolbar), m_forward, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(toolbar), reload, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(toolbar), m_favicon, FALSE, FALSE, 4);
        gtk_box_pack_start(GTK_BOX(toolbar), m_title, TRUE, TRUE, 0);
        // Widgets packed from the end line up from the right edge inwards, so the first one packed
        // is the outermost. From left to right the group reads downloads, open in main, menu,
        // maximise, close.
        gtk_box_pack_end(GTK_BOX(toolbar), close, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(toolbar), m_maximize, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(toolbar), menu, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(toolbar), promote, FALSE, FALSE, 0);
        gtk_box_pack_end(GTK_BOX(toolbar), downloads, FALSE, FALSE, 0);
        m_web = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_vexpand(m_web, TRUE);
        // The compact bar's tab sheet opens over the page.
        GtkWidget* web_layer = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(web_layer), m_web);
        m_separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
        gtk_box_pack_start(GTK_BOX(m_root.get()), toolbar, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(m_root.get()), m_separator, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(m_root.get()), web_layer, TRUE, TRUE, 0);
        // Everything is shown first and the toolbar and separator are excluded from show_all
        // afterwards. In the other order they would stay hidden, and without the exclusion a later
        // show_all by the host would bring them back in the compact projection.
        gtk_widget_show_all(m_root.get());
        for (auto* hideable : { m_toolbar, m_separator })
            gtk_widget_set_no_show_all(hideable, TRUE);
        m_web_layer = web_layer;
        update_back_forward();
    }

    // The bar's callbacks for choosing a tab, opening one and submitting an address are left
    // empty, and the bar skips an empty callback.
    void build_compact_bar(GtkWidget* sheet_layer)
    {
        m_bar = std::make_unique<GtkCompactBrowserBar>(shell::CompactBrowserBarMode::side(), sheet_layer);
        gtk_widget_set_name(m_bar->widget(), "velmora-docked-compact-bar");
        // Wraps an action so that it holds the aside weakly. The lock also keeps the aside alive
        // until the action returns.
        auto act = [this](void (*action)(GtkDockedBrowser&)) {
            return [weak = weak_from_this(), action] {
                if (auto self = weak.lock(); self && !self->m_torn)
                    action(*self);
            };
        };
        m_bar->on_back = act([](GtkDockedBrowser& d) {
            if (d.m_view && d.m_view->can_go_back())
                d.m_view->go_back();
        });
        m_bar->on_forward = act([](GtkDockedBrowser& d) {
            if (d.m_view && d.m_view->can_go_forward())
                d.m_view->go_forward();
        });
        m_bar->on_reload = act([](GtkDockedBrowser& d) {
            if (d.m_view)
                d.m_view->reload();
        });
        m_bar->on_downloads = show_downloads_page;
        m_bar->on_dismiss = act([](GtkDockedBrowser& d) { close_aside_soon(d); });
        // Its one tab is the one shown; closing it closes the aside.
        m_bar->on_close_tab = [weak = weak_from_this()](std::string const&) {
            if (auto self = weak.lock(); self && !self->m_torn)
                close_aside_soon(*self);
        };
        gtk_box_pack_end(GTK_BOX(m_root.get()), m_bar->widget(), FALSE, FALSE, 0);
        // Applies the projection stored so far, which decides whether toolbar or bar is visible
        // and pushes the first state to the bar.
        set_compact_projection(m_compact);
    }

    // Gives the bar a list of exactly one tab, marked active and identified by the surface's id.
    // Back and forward follow the same conditions as the toolbar's buttons in
    // update_back_forward().
    void refresh_compact_bar()
    {
        if (!m_bar)
            return;
        auto title = m_title ? std::string(gtk_label_get_text(GTK_LABEL(m_title))) : std::string();
        m_bar->update({
            .mode = shell::CompactBrowserBarMode::side(),
            .tabs = { { m_surface_id, title, true } },
            .address = {},
            .can_go_back = m_view && m_interacted && m_view->can_go_back(),
            .can_go_forward = m_view && m_interacted && m_view->can_go_forward(),
            .can_reload = m_view != nullptr,
        });
    }

    // The core moves the tab to the main browser; the aside then closes without closing the
    // tab, and the main browser shows it. A refusal leaves the aside as it was.
    void promote()
    {
        // A second request after a successful one is ignored, as the tab has already left the
        // aside.
        if (!m_promotable || m_released)
            return;
        // Set before the core is asked, so a close() that comes during the call does not close the
        // tab being moved. A refusal sets it back, and the aside owns the tab again.
        m_released = true;
        if (!bridge::promote_docked_browser_tab(m_tab_id)) {
            m_released = false;
            return;
        }
        // Copied because closing the aside may be the end of this object; nothing after that call
        // touches a member.
        auto const tab = m_tab_id;
        if (m_close_aside)
            m_close_aside();
        if (auto const* present = promoted_tab_presenter().get())
            (void)(*present)(tab);
    }

    // Moves the web view's widget into the aside and starts following the view. The widget can
    // still sit in another container, and a GTK widget has one parent at most.
    void attach(std::shared_ptr<shell::BrowserTabWebView> view)
    {
        auto* widget = static_cast<GtkWidget*>(browser_tab_widget(*view));
        if (!widget)
            return;
        if (auto* parent = gtk_widget_get_parent(widget)) {
            // Removing the widget drops the old parent's reference. This one keeps it alive until
            // the box has taken it.
            auto const held = GObjectPtr<GtkWidget>::ref(widget);
            gtk_container_remove(GTK_CONTAINER(parent), widget);
            gtk_box_pack_start(GTK_BOX(m_web), widget, TRUE, TRUE, 0);
        } else {
            gtk_box_pack_start(GTK_BOX(m_web), widget, TRUE, TRUE, 0);
        }
        gtk_widget_show(widget);
        // The first click or key in the page unlocks back and forward.
        for (auto const* signal : { "button-press-event", "key-press-event" })
            g_signal_connect(widget, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                static_cast<GtkDockedBrowser*>(self)->m_interacted = true;
                static_cast<GtkDockedBrowser*>(self)->update_back_forward();
                // Lets the event go on, so the page still receives the click or key that was
                // noticed here.
                return FALSE;
            }), this);
        m_view = std::move(view);
        std::weak_ptr<GtkDockedBrowser> weak = weak_from_this();
        // The subscription is kept in a member and reset by close(). Each change, of whatever
        // kind, refreshes both title and buttons.
        m_observation = m_view->observe([weak](shell::BrowserTabWebView::Change) {
            if (auto self = weak.lock(); self && !self->m_torn) {
                self->update_title();
                self->update_back_forward();
            }
        });
        // The view may have a title and a history before it is attached, so both are read once now
        // instead of waiting for the next change.
        update_title();
        update_back_forward();
    }

    // Brings the label, icon, compact bar and owner in line with the page. A title made of blanks
    // trims to nothing, and then a readable form of the address is shown in its place.
    void update_title()
    {
        if (!m_view || !m_title)
            return;
        auto title = std::string(base::trim(m_view->title().value_or("")));
        auto const shown = title.empty() ? webview::WebValue::address_for_person(m_view->url().value_or("")) : title;
        // Compared before the label is set, as afterwards the two would be equal. The owner is
        // thus told only of a real change of text.
        bool const renamed = shown != gtk_label_get_text(GTK_LABEL(m_title));
        gtk_label_set_text(GTK_LABEL(m_title), shown.c_str());
        // A change of title alone keeps the icon. It is looked up again when the address differs
        // from the one last asked for.
        if (auto url = m_view->url().value_or(""); url != m_favicon_page) {
            m_favicon_page = url;
            refresh_favicon();
        }
        refresh_compact_bar();
        if (renamed)
            tell_tab_changed();
    }

    void tell_tab_changed()
    {
        if (m_tab_changed)
            m_tab_changed();
    }

    // The page's icon: the one the core stored for it, else the one the page declares or the
    // site's, fetched. An icon that comes after the page moved on belongs to the old page and is
    // dropped; until a new one comes the last one stays.
    void refresh_favicon()
    {
        if (!m_view || m_favicon_page.empty())
            return;
        std::weak_ptr<GtkDockedBrowser> weak = weak_from_this();
        // The page is captured by value, to be compared with the address the view has when the
        // answer comes. No bytes means no icon was found, and the picture on show stays.
        m_favicons->resolve(m_view, [weak, page = m_favicon_page](std::shared_ptr<std::string const> bytes) {
            auto self = weak.lock();
            if (!self || self->m_torn || !bytes || self->page_url() != page)
                return;
            self->apply_favicon(std::move(bytes));
        });
    }

    // The page's icon, decoded off the main thread at the side shown.
    void apply_favicon(std::shared_ptr<std::string const> bytes);

    // Empty while no view is attached or the view has no address, which callers treat as no page.
    std::string page_url() const { return m_view ? m_view->url().value_or("") : std::string(); }

    // Builds a new menu for each opening. Address, title and pin are read now and captured by
    // value, so an entry acts on the page the menu was opened for even if the tab moves on while
    // it is open.
    void show_tab_menu()
    {
        auto const url = page_url();
        auto const title = m_view ? std::string(base::trim(m_view->title().value_or(""))) : std::string();
        bool const hidden = bridge::browser_url_is_hidden(base::trim(url));
        bool const web_page = shell::browser_page_bookmarkable(url, hidden);
        GtkWidget* menu = gtk_menu_new();
        gtk_widget_set_name(menu, "velmora-docked-tab-menu");
        std::weak_ptr<GtkDockedBrowser> weak = weak_from_this();
        // Adds one entry. The action lives on the heap and is deleted with the signal connection,
        // when the item goes. It checks the aside again because the menu can outlast it.
        auto add = [&](std::string const& key, bool enabled, std::function<void(GtkDockedBrowser&)> act) {
            GtkWidget* item = gtk_menu_item_new_with_label(l10n::text(key).c_str());
            gtk_widget_set_sensitive(item, enabled);
            auto* action = new std::function<void()>([weak, act = std::move(act)] {
                if (auto self = weak.lock(); self && !self->m_torn)
                    act(*self);
            });
            g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
            }),
                action, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        };
        // The heading is an insensitive item, so it shows the page's title and address but cannot
        // be chosen.
        if (auto header = shell::browser_page_menu_header(url, title, hidden)) {
            GtkWidget* item = gtk_menu_item_new_with_label((header->title + "\n" + header->url_line).c_str());
            gtk_widget_set_name(item, "velmora-docked-tab-menu-header");
            gtk_style_context_add_class(gtk_widget_get_style_context(item), "velmora-menu-heading");
            gtk_widget_set_sensitive(item, FALSE);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        }
        // One question of the core, whatever the size of the store: the page's bookmark and the
        // one of them that is pinned, if one is.
        auto const state = web_page ? bridge::browser_bookmark_state(url) : bridge::BrowserBookmarkState {};
        // With bookmarks switched off this entry is left out altogether, while the pin entry below
        // stays and is greyed for a page that cannot be bookmarked.
        if (bridge::browser_bookmarks_enabled())
            add(state.bookmarked() ? "ny_browser_remove_bookmark" : "ny_browser_add_bookmark", web_page,
                [url, title](GtkDockedBrowser&) { (void)bridge::browser_bookmark_toggle(url, title); });
        // Holds the pinned bookmark's id, or nothing. It picks both the label and the action: with
        // an id the entry unpins that bookmark, without one it pins the page, and a failed pin
        // brings up the alert about the limit.
        auto const pinned = state.pinned_id;
        add(pinned ? "ny_browser_unpin" : "ny_browser_pin_to_sidebar", web_page, [url, title, pinned](GtkDockedBrowser& d) {
            if (pinned)
                (void)bridge::browser_bookmarks_command(bridge::bookmark_command::SetPinned { *pinned, false });
            else if (!bridge::browser_bookmark_pin(url, title))
                show_shell_pin_limit_alert(d.m_root.get());
        });
        bool const actionable = !base::trim(url).empty() && !hidden;
        add("ny_browser_copy_link", actionable,
            [url](GtkDockedBrowser&) { gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), url.c_str(), -1); });
        add("ny_browser_open_in_system_browser", actionable && !url.starts_with("velmora://"),
            [url](GtkDockedBrowser&) { (void)platform::launch_uri_for_person(url.c_str(), nullptr); });
        if (m_promotable) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            add("ny_aside_open_in_main", true, [](GtkDockedBrowser& d) { d.promote(); });
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        // After the menu is done: the close takes its button away.
        add("ny_common_close", true, [](GtkDockedBrowser& d) { close_aside_soon(d); });
        gtk_widget_show_all(menu);
        // Attaching ties the menu to its button, so GTK knows which widget it belongs to.
        gtk_menu_attach_to_widget(GTK_MENU(menu), m_menu_button, nullptr);
        destroy_menu_once_closed(menu);
        // The menu's top left corner meets the button's bottom left one, so it drops down from the
        // button.
        gtk_menu_popup_at_widget(GTK_MENU(menu), m_menu_button, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    }

    // Icon and label name what a click will do, not the present state: a maximised panel shows the
    // restore icon. The label serves as both tooltip and accessible name.
    void apply_maximize_state()
    {
        char const* label = m_maximized ? "Restore panel" : "Maximize panel";
        gtk_button_set_image(GTK_BUTTON(m_maximize),
            gtk_image_new_from_icon_name(m_maximized ? "view-restore-symbolic" : "view-fullscreen-symbolic", GTK_ICON_SIZE_MENU));
        gtk_widget_set_tooltip_text(m_maximize, label);
        if (auto* accessible = gtk_widget_get_accessible(m_maximize))
            atk_object_set_name(accessible, label);
    }

    // Three things must hold: a view is attached, the person has clicked or typed in the page, and
    // there is history in that direction. A page that redirected itself twice on loading thus
    // leaves back disabled until the first click or key.
    void update_back_forward()
    {
        set_button_enabled(m_back, m_view && m_interacted && m_view->can_go_back());
        set_button_enabled(m_forward, m_view && m_interacted && m_view->can_go_forward());
        refresh_compact_bar();
    }

    // The aside's own id, used for the root's widget name and as the id of the compact bar's one
    // tab. Calls to the core use m_tab_id instead.
    std::string m_surface_id;
    std::string m_tab_id;
    bool m_promotable = false;
    std::function<void()> m_close_aside;
    // Where the tab's menu tells the person something; set once the aside is shared.
    std::shared_ptr<std::function<void(std::string const&)>> m_told;
    std::shared_ptr<shell::BrowserTabWebViews> m_views;
    // Null until attach() succeeds and again after close(), so each use tests it.
    std::shared_ptr<shell::BrowserTabWebView> m_view;
    nyapp::Subscription m_observation;
    GObjectPtr<GtkWidget> m_root;
    // These plain widget pointers are owned through m_root. They are not cleared on close, so
    // m_root or m_torn must be checked before they are used.
    GtkWidget* m_back = nullptr;
    GtkWidget* m_forward = nullptr;
    GtkWidget* m_title = nullptr;
    GtkWidget* m_favicon = nullptr;
    // The page the favicon was asked for, and the last icon that came (the picture's bytes).
    std::string m_favicon_page;
    // Set after a successful decode, so tab_info() hands out bytes that are known to make a
    // picture.
    std::shared_ptr<std::string const> m_favicon_bytes;
    std::shared_ptr<shell::BrowserFaviconLoader> m_favicons = make_browser_favicon_loader(nyapp::gtk::make_glib_scheduler());
    std::function<void()> m_tab_changed;
    GtkWidget* m_menu_button = nullptr;
    GtkWidget* m_maximize = nullptr;
    bool m_maximized = false;
    std::function<void()> m_toggle_maximize;
    GtkWidget* m_web = nullptr;
    GtkWidget* m_toolbar = nullptr;
    GtkWidget* m_separator = nullptr;
    GtkWidget* m_web_layer = nullptr;
    std::unique_ptr<GtkCompactBrowserBar> m_bar;
    bool m_compact = false;
    LaterRun m_attach_timer;
    // Goes from false to true at the first click or key and is not reset when the page changes.
    bool m_interacted = false;
    // The tab now belongs to the main browser: close() must neither stop its loading nor close it.
    bool m_released = false;
    bool m_torn = false;
    // The aside is its widgets': the main thread's.
    base::ThreadChecker m_thread;
};

// Shows the fetched icon once it is decoded. The lambda keeps the bytes, as they become
// m_favicon_bytes only if the decode works.
void GtkDockedBrowser::apply_favicon(std::shared_ptr<std::string const> bytes)
{
    std::weak_ptr<GtkDockedBrowser> weak = weak_from_this();
    load_picture_later(*bytes, { FAVICON_SIDE, FAVICON_SIDE }, m_favicon,
        [weak, bytes, page = m_favicon_page](GtkWidget* favicon, GObjectPtr<GdkPixbuf> icon) {
            auto self = weak.lock();
            // Checked a second time because the page can change during the decode too. A picture
            // that cannot be decoded leaves the last icon in place.
            if (!icon || !self || self->m_torn || self->page_url() != page)
                return;
            gtk_image_set_from_pixbuf(GTK_IMAGE(favicon), icon.get());
            self->m_favicon_bytes = bytes;
            // The owner may show the icon as well, so it is told to read tab_info() again.
            self->tell_tab_changed();
        },
        PictureAsker::browser());
}

}

// Returns null when no tab could be had; otherwise the aside comes back built and listed, though
// its page may still be on the way. `close_aside` is how the aside asks its owner to be closed.
std::shared_ptr<app_ui::DockedContent> make_docked_browser(app_ui::SurfaceRequest const& request, std::function<void()> close_aside)
{
    std::string tab_id = std::string(base::trim(request.browser_tab_id));
    // A request that names a tab, blanks aside, gets that tab. Otherwise a standalone one is
    // opened from the request's URL and web data settings.
    if (tab_id.empty()) {
        auto opened = bridge::open_standalone_browser_tab(request.app_id, request.session_id, request.url,
            request.ephemeral_web_data, request.url_callback);
        if (!opened) {
            log_error("openStandaloneBrowserTab failed url=" + request.url);
            return nullptr;
        }
        tab_id = std::string(base::trim(*opened));
        // An id of nothing but blanks names no tab, so it counts as a failure.
        if (tab_id.empty())
            return nullptr;
    }
    // The third argument allows promotion. It is true only for a tab with neither ephemeral web
    // data nor a URL callback; either one alone rules it out.
    auto browser = std::make_shared<GtkDockedBrowser>(request.id, tab_id, !request.ephemeral_web_data && !request.url_callback,
        std::move(close_aside));
    // Has to follow make_shared, as weak_from_this() works only once a shared_ptr owns the object,
    // and precede the projection, which needs the bar.
    browser->build_chrome();
    auto& projection = docked_projection();
    std::erase_if(projection.browsers, [](auto const& weak) { return weak.expired(); });
    projection.browsers.push_back(browser);
    browser->set_compact_projection(projection.compact);
    // A view that is ready is attached before this returns. Giving up takes 30 timed retries, so
    // `close_aside` is not called from here.
    browser->attach_when_ready(0);
    return browser;
}

// Stores the projection for asides made later, then applies it to those alive now. The sweep drops
// the ones that are gone.
void set_docked_browsers_compact_projection(bool compact)
{
    auto& projection = docked_projection();
    projection.compact = compact;
    std::erase_if(projection.browsers, [](auto const& weak) { return weak.expired(); });
    for (auto const& weak : projection.browsers)
        if (auto browser = weak.lock())
            browser->set_compact_projection(compact);
}

// The function is kept for the life of the process. promote() calls it with the tab's id after
// asking for the aside to be closed, and does not look at the result; without a presenter the tab
// is still moved but not brought into view here.
void install_promoted_tab_presenter(std::function<bool(std::string const& tab_id)> present)
{
    (void)promoted_tab_presenter().set(std::move(present));
}

// Called from each aside's downloads button, in the toolbar and in the compact bar. Until it is
// installed those clicks do nothing.
void install_downloads_page_presenter(std::function<bool()> present)
{
    (void)downloads_page_presenter().set(std::move(present));
}

}
