/*
 * Draws the main window's browser: a toolbar, the page of the active tab and, in a compact window,
 * a bar in the toolbar's place. Widgets are built at the first mount; place, remove and the
 * setters then change them on the coordinator's behalf. Clicks and typed addresses go the other
 * way, through a weak pointer that is locked at each event, so an event after the coordinator is
 * gone does nothing. Compact mode, the bar's state and the visibility of the page actions are
 * remembered when set before the first mount, while an address or a back and forward state set
 * that early is dropped.
 */
#include "browser_view.h"

#include "browser_buttons.h"
#include "browser_downloads_indicator.h"
#include "browser_tab_views.h"
#include "browser_toast.h"
#include "compact_browser_bar.h"
#include "page_address_field.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/widgets/menu_popup.h"

#include <velmora/bridge/bookmark_exports.h>
#include <velmora/platform/person_launch.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/base/text/strings.h>
#include <velmora/ui/desktop/l10n.h>

#include <gio/gio.h>

namespace velmora::ui::gtk {

namespace {

// Times run from the call to the start of the fade-out. With the 180 ms fade-in and 250 ms
// fade-out, a toast stands at full strength for about 1420 ms and is gone after about 1850 ms; a
// message is gone after about 5250 ms.
constexpr BrowserToast TOAST { "velmora-browser-toast", std::chrono::milliseconds(1600) };
constexpr BrowserToast MESSAGE { "velmora-browser-toast", std::chrono::milliseconds(5000) };

// Act is passed only for its type: the C callback can capture nothing, so it makes a fresh Act at
// each click. An Act must therefore be stateless and default constructible. The handler keeps the
// address of the weak pointer, not a copy, so that pointer has to outlive the button.
template <typename Act>
void on_click(GtkWidget* button, std::weak_ptr<shell::BrowserTabCoordinator>* coordinator, Act)
{
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        if (auto shown = static_cast<std::weak_ptr<shell::BrowserTabCoordinator>*>(data)->lock())
            Act {}(*shown);
    }), coordinator);
}

// The caller must pack the returned button, which has no owner until then. A click leaves the
// keyboard focus where it was, in the page for instance, because focus on click is turned off.
GtkWidget* tool_button(char const* name, char const* icon, std::string const& tooltip)
{
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_name(button, name);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_focus_on_click(button, FALSE);
    if (!tooltip.empty())
        gtk_widget_set_tooltip_text(button, tooltip.c_str());
    return button;
}

}

GtkBrowserView::GtkBrowserView(GtkWidget* container)
    : m_container(container)
{
}

// The tab's widget belongs to the tab and may live on, while its handlers hold the address of
// m_coordinator inside this object. They are disconnected first, so that no later click or key in
// the page reaches freed memory. Only the placed tab has such handlers, since release_placed takes
// them off the others.
GtkBrowserView::~GtkBrowserView()
{
    if (m_placed) {
        for (auto handler : { m_press_handler, m_key_handler })
            if (handler)
                g_signal_handler_disconnect(m_placed, handler);
        m_placed.reset();
    }
    m_container.reset();
    // The bar's sheet and widgets go before the view they live in.
    m_bar.reset();
    if (auto* root = m_root.get()) {
        // Emptied before the widget is destroyed, so a call that arrives during the destruction
        // finds no root and returns early.
        m_root.reset();
        gtk_widget_destroy(root);
    }
}

// Runs once, from the first mount. It relies on the flags set earlier (m_page_actions_visible,
// m_compact, m_bar_state) and ends by applying them, so calls made before the mount are not lost.
void GtkBrowserView::build()
{
    m_root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(m_root, "velmora-browser-view");
    // Keeps a show_all on the surrounding window from revealing the browser before mount or after
    // unmount.
    gtk_widget_set_no_show_all(m_root, TRUE);

    GtkWidget* toolbar = m_toolbar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_name(toolbar, "velmora-browser-toolbar");
    gtk_widget_set_margin_start(toolbar, 8);
    gtk_widget_set_margin_end(toolbar, 8);
    gtk_widget_set_margin_top(toolbar, 4);
    gtk_widget_set_margin_bottom(toolbar, 4);
    // The toolbar's handlers get the address of the member and read it at each event, so they
    // follow a coordinator set later. It stays valid because the destructor destroys these widgets
    // before the member goes.
    auto* weak = &m_coordinator;
    m_back = tool_button("velmora-browser-back", "go-previous-symbolic", l10n::text("ny_common_back"));
    m_forward = tool_button("velmora-browser-forward", "go-next-symbolic", l10n::text("ny_common_forward"));
    m_reload = tool_button("velmora-browser-reload", "view-refresh-symbolic", l10n::text("ny_common_refresh"));
    struct Back {
        void operator()(shell::BrowserTabCoordinator& c) const { c.back_clicked(); }
    };
    struct Forward {
        void operator()(shell::BrowserTabCoordinator& c) const { c.forward_clicked(); }
    };
    struct Reload {
        void operator()(shell::BrowserTabCoordinator& c) const { c.refresh_clicked(); }
    };
    struct Star {
        void operator()(shell::BrowserTabCoordinator& c) const { c.star_clicked(); }
    };
    struct Pin {
        void operator()(shell::BrowserTabCoordinator& c) const { c.pin_clicked(); }
    };
    struct Bookmarks {
        void operator()(shell::BrowserTabCoordinator& c) const { c.bookmarks_clicked(); }
    };
    on_click(m_back, weak, Back {});
    on_click(m_forward, weak, Forward {});
    on_click(m_reload, weak, Reload {});
    // Both start disabled and wait for set_back_enabled and set_forward_enabled, as no page has
    // been shown yet.
    set_button_enabled(m_back, false);
    set_button_enabled(m_forward, false);

    m_address = gtk_entry_new();
    gtk_widget_set_name(m_address, "velmora-browser-address");
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_address), l10n::text("ny_browser_address_placeholder").c_str());
    gtk_widget_set_hexpand(m_address, TRUE);
    // Before the submission's own handler, which may show the page it opens at once.
    hold_page_address(m_address);
    g_signal_connect(m_address, "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer data) {
        if (auto shown = static_cast<std::weak_ptr<shell::BrowserTabCoordinator>*>(data)->lock())
            shown->submit_address(gtk_entry_get_text(entry));
    }), weak);
    // The outline star the theme draws at full ink: its plain outline star is drawn faded, as a
    // button that cannot be pressed would be.
    m_star = tool_button("velmora-browser-star", "star-new-symbolic", l10n::text("ny_browser_add_bookmark"));
    // The show_all on the toolbar below skips the star and the pin, which stay hidden until
    // set_page_save_state or set_page_actions_visible shows them. The flag blocks show_all only; a
    // direct show still works.
    gtk_widget_set_no_show_all(m_star, TRUE);
    on_click(m_star, weak, Star {});
    m_pin = tool_button("velmora-browser-pin", "view-pin-symbolic", l10n::text("ny_browser_pin_to_sidebar"));
    gtk_widget_set_no_show_all(m_pin, TRUE);
    on_click(m_pin, weak, Pin {});
    // The bookmarks page is a click away wherever bookmarks are kept.
    m_bookmarks = tool_button("velmora-browser-bookmarks", "user-bookmarks-symbolic", l10n::text("ny_browser_manage_bookmarks"));
    atk_object_set_name(gtk_widget_get_accessible(m_bookmarks), l10n::text("ny_browser_manage_bookmarks").c_str());
    // Decides whether the show_all below reveals the button: it does only when page actions are
    // visible and bookmarks are enabled. Later changes come through set_page_actions_visible.
    gtk_widget_set_no_show_all(m_bookmarks, !m_page_actions_visible || !bridge::browser_bookmarks_enabled());
    on_click(m_bookmarks, weak, Bookmarks {});
    // The downloads that run, a click away from the downloads page.
    GtkWidget* downloads = browser_downloads_button("velmora-browser-downloads", GTK_ICON_SIZE_BUTTON, BrowserDownloadsForm::Whole);
    struct Downloads {
        void operator()(shell::BrowserTabCoordinator& c) const { c.open_own_page("velmora://downloads", "downloads"); }
    };
    on_click(downloads, weak, Downloads {});
    m_menu = tool_button("velmora-browser-menu", "open-menu-symbolic", l10n::text("ny_browser_page_menu"));
    g_signal_connect(m_menu, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<GtkBrowserView*>(self)->show_page_menu(); }), this);
    gtk_widget_set_no_show_all(m_menu, !m_page_actions_visible);

    gtk_box_pack_start(GTK_BOX(toolbar), m_back, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(toolbar), m_forward, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(toolbar), m_reload, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(toolbar), m_address, TRUE, TRUE, 4);
    gtk_box_pack_start(GTK_BOX(toolbar), m_star, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(toolbar), m_pin, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(toolbar), downloads, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(toolbar), m_bookmarks, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(toolbar), m_menu, FALSE, FALSE, 0);
    gtk_widget_show_all(toolbar);

    // The box for the tabs is the overlay's main child, so toasts and the compact bar's sheet lie
    // over the page without taking room from it.
    GtkWidget* overlay = gtk_overlay_new();
    m_web = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(m_web, "velmora-browser-web");
    gtk_widget_set_vexpand(m_web, TRUE);
    gtk_container_add(GTK_CONTAINER(overlay), m_web);
    m_toast_host = GTK_OVERLAY(overlay);
    gtk_widget_show(m_web);
    gtk_widget_show(overlay);

    gtk_box_pack_start(GTK_BOX(m_root.get()), toolbar, FALSE, FALSE, 0);
    GtkWidget* separator = m_toolbar_separator = gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_show(separator);
    gtk_box_pack_start(GTK_BOX(m_root.get()), separator, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_root.get()), overlay, TRUE, TRUE, 0);
    // Must come after the show_all on the toolbar, which would do nothing on a widget that carries
    // this flag. From here on, a show_all from outside cannot bring the toolbar back in a compact
    // window.
    for (auto* hideable : { m_toolbar, m_toolbar_separator })
        gtk_widget_set_no_show_all(hideable, TRUE);
    // The bar has to exist before apply_projection, which uses m_bar unchecked once there is a
    // root.
    build_compact_bar(overlay);
    apply_projection();
}

void GtkBrowserView::build_compact_bar(GtkWidget* sheet_layer)
{
    m_bar = std::make_unique<GtkCompactBrowserBar>(shell::CompactBrowserBarMode::main(false), sheet_layer);
    // Unlike the toolbar's handlers, these callbacks copy the weak pointer as it stands now. The
    // coordinator must be set before the first mount, or the bar's buttons do nothing even if one
    // is set later.
    auto act = [weak = m_coordinator](auto action) {
        return [weak, action] {
            if (auto shown = weak.lock())
                action(*shown);
        };
    };
    // A tap on the bar counts as the user acting on the tab, which a click or key in the page
    // otherwise records. It is marked before the step back is asked for.
    m_bar->on_back = act([](shell::BrowserTabCoordinator& c) {
        c.mark_active_tab_interacted();
        c.back_clicked();
    });
    m_bar->on_forward = act([](shell::BrowserTabCoordinator& c) {
        c.mark_active_tab_interacted();
        c.forward_clicked();
    });
    m_bar->on_reload = act([](shell::BrowserTabCoordinator& c) { c.refresh_clicked(); });
    m_bar->on_downloads = act([](shell::BrowserTabCoordinator& c) { c.open_own_page("velmora://downloads", "downloads"); });
    m_bar->on_new_tab = act([](shell::BrowserTabCoordinator& c) { c.add_tab(); });
    m_bar->on_dismiss = act([](shell::BrowserTabCoordinator& c) { c.compact_bar_dismissed(); });
    auto with_text = [weak = m_coordinator](auto action) {
        return [weak, action](std::string const& text) {
            if (auto shown = weak.lock())
                action(*shown, text);
        };
    };
    m_bar->on_select_tab = with_text([](shell::BrowserTabCoordinator& c, std::string const& id) { c.select_tab(id); });
    m_bar->on_close_tab = with_text([](shell::BrowserTabCoordinator& c, std::string const& id) { c.close_tab(id, true); });
    m_bar->on_submit_address = with_text([](shell::BrowserTabCoordinator& c, std::string const& text) { c.submit_address(text); });
    gtk_box_pack_end(GTK_BOX(m_root.get()), m_bar->widget(), FALSE, FALSE, 0);
    // A state that arrived before the bar existed was only stored by update_compact_bar; it is
    // drawn now.
    if (m_bar_state)
        m_bar->update(*m_bar_state);
}

// Shows exactly one of the toolbar and the compact bar. Before the build there is nothing to show,
// and m_compact alone carries the choice until build calls this again. Leaving compact mode also
// closes the tab switcher, whose bar is no longer there to close it.
void GtkBrowserView::apply_projection()
{
    if (!m_root)
        return;
    gtk_widget_set_visible(m_toolbar, !m_compact);
    gtk_widget_set_visible(m_toolbar_separator, !m_compact);
    gtk_widget_set_visible(m_bar->widget(), m_compact);
    if (!m_compact)
        m_bar->dismiss_tab_switcher();
}

void GtkBrowserView::set_compact_projection(bool compact)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_compact = compact;
    apply_projection();
}

void GtkBrowserView::update_compact_bar(shell::CompactBrowserBarState const& state)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // An unchanged state costs no redraw. The stored state is empty at first and an empty optional
    // equals no state, so the first update always passes.
    if (m_bar_state == state)
        return;
    m_bar_state = state;
    if (m_bar)
        m_bar->update(state);
}

// Can be called again at will: the widgets are built once and packed only while the root has no
// parent, so a mount after an unmount merely shows them. If the container is gone, the widgets are
// still built but stay unshown.
void GtkBrowserView::mount()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (!m_root)
        build();
    if (!m_container)
        return;
    if (!gtk_widget_get_parent(m_root))
        gtk_box_pack_start(GTK_BOX(m_container.get()), m_root, TRUE, TRUE, 0);
    gtk_widget_show(m_root);
}

// Only hides the root, so the tabs inside keep their place for the next mount.
void GtkBrowserView::unmount()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_root)
        gtk_widget_hide(m_root);
}

// Does nothing before the first mount. Going from tab A to tab B hides A inside m_web, packs B if
// it is new there, shows it and moves the input handlers to it. Going back to A finds it already
// in m_web, so neither packing branch runs and A is just shown.
void GtkBrowserView::place(shell::BrowserTabWebView& view)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto* widget = static_cast<GtkWidget*>(browser_tab_widget(view));
    if (!widget || !m_root)
        return;
    if (m_placed && m_placed != widget)
        release_placed();
    // A tab shown here before is still in the container, hidden: showing it again maps it
    // where it is. Taken out and put back in, its view would lose its window and make the
    // engine allocate a new window-sized buffer on both sides, kept until the tab closes.
    if (auto* parent = gtk_widget_get_parent(widget); parent && parent != m_web) {
        // The browser window of a build without a shell may have shown it before.
        auto const held = GObjectPtr<GtkWidget>::ref(widget);
        // Removal drops the old container's reference, which could be the last one; the reference
        // held above keeps the widget alive until the box takes it.
        gtk_container_remove(GTK_CONTAINER(parent), widget);
        gtk_box_pack_start(GTK_BOX(m_web), widget, TRUE, TRUE, 0);
    } else if (!parent) {
        gtk_box_pack_start(GTK_BOX(m_web), widget, TRUE, TRUE, 0);
    }
    gtk_widget_show(widget);
    // Placing the same tab twice must not connect the handlers again: the first pair's ids would
    // be overwritten and could no longer be disconnected.
    if (m_placed != widget) {
        m_placed = widget;
        // The user's first click or key in the page unlocks back and forward: a keyboard user
        // following a link with Return acted on the page as a click would.
        auto const interacted = G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
            if (auto shown = static_cast<std::weak_ptr<shell::BrowserTabCoordinator>*>(data)->lock())
                shown->mark_active_tab_interacted();
            // FALSE lets the click or key go on to the page, as this handler only takes note of
            // it.
            return FALSE;
        });
        m_press_handler = g_signal_connect(widget, "button-press-event", interacted, &m_coordinator);
        m_key_handler = g_signal_connect(widget, "key-press-event", interacted, &m_coordinator);
    }
}

// Only the tab now on show needs work; one placed earlier was already hidden and disconnected. The
// null check also keeps a view without a widget from matching an empty m_placed.
void GtkBrowserView::remove(shell::BrowserTabWebView& view)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto* widget = static_cast<GtkWidget*>(browser_tab_widget(view));
    if (widget && widget == m_placed)
        release_placed();
}

// Needs a placed widget; callers check that first. It is hidden only while it sits in m_web,
// because another window that has since taken the tab may be showing it.
void GtkBrowserView::release_placed()
{
    for (auto handler : { m_press_handler, m_key_handler })
        if (handler)
            g_signal_handler_disconnect(m_placed, handler);
    m_press_handler = m_key_handler = 0;
    // Hidden, not taken out: it keeps its window (see place). Whoever shows it elsewhere takes
    // it from here, and the web view layer takes it out when the tab's view goes.
    if (gtk_widget_get_parent(m_placed) == m_web)
        gtk_widget_hide(m_placed);
    m_placed.reset();
}

void GtkBrowserView::focus_web_view(shell::BrowserTabWebView& view)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (auto* widget = static_cast<GtkWidget*>(browser_tab_widget(view))) {
        // Grabbing focus works only within a window, so the window itself is raised first.
        if (auto* top = gtk_widget_get_toplevel(widget); GTK_IS_WINDOW(top))
            gtk_window_present(GTK_WINDOW(top));
        gtk_widget_grab_focus(widget);
    }
}

void GtkBrowserView::set_address(std::string const& text)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_address)
        show_page_address(m_address, text);
}

void GtkBrowserView::replace_address(std::string const& text)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_address)
        replace_page_address(m_address, text);
}

void GtkBrowserView::focus_address()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // In a compact window the pill is the address field.
    if (m_compact && m_bar) {
        m_bar->focus_address();
        return;
    }
    if (!m_address)
        return;
    gtk_widget_grab_focus(m_address);
    // Selects the whole address, so that typing replaces it.
    gtk_editable_select_region(GTK_EDITABLE(m_address), 0, -1);
}

// True when the window has no focus widget or one that is not both visible and mapped, so that
// keys reach nothing on screen. Outside a window the answer is false, since the topmost ancestor
// may then be a plain container.
bool GtkBrowserView::keyboard_lost() const
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    GtkWidget* anchor = m_root ? m_root.get() : m_container.get();
    auto* top = anchor ? gtk_widget_get_toplevel(anchor) : nullptr;
    if (!GTK_IS_WINDOW(top))
        return false;
    auto* focus = gtk_window_get_focus(GTK_WINDOW(top));
    return !focus || !gtk_widget_is_drawable(focus);
}

void GtkBrowserView::set_address_bar_visible(bool visible)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_address)
        gtk_widget_set_visible(m_address, visible);
}

void GtkBrowserView::set_back_enabled(bool enabled)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_back)
        set_button_enabled(m_back, enabled);
}

void GtkBrowserView::set_forward_enabled(bool enabled)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_forward)
        set_button_enabled(m_forward, enabled);
}

// Without a state the page cannot be saved and both buttons hide. This shares their visibility
// with set_page_actions_visible, and the later call of the two decides.
void GtkBrowserView::set_page_save_state(std::optional<bridge::BrowserBookmarkState> const& bookmark_state)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (!m_star || !m_pin)
        return;
    if (!bookmark_state) {
        gtk_widget_hide(m_star);
        gtk_widget_hide(m_pin);
        return;
    }
    bool const pinned = bookmark_state->pinned();
    // Pinned or not, the pin is a live button drawn in full, its focus ring too: faded, it read
    // as one that cannot be pressed. Pinned, it shows pressed in.
    if (pinned)
        gtk_widget_set_state_flags(m_pin, GTK_STATE_FLAG_CHECKED, FALSE);
    else
        gtk_widget_unset_state_flags(m_pin, GTK_STATE_FLAG_CHECKED);
    // The tooltip names what a click will do, not the present state: a pinned page offers to
    // unpin.
    gtk_widget_set_tooltip_text(m_pin, l10n::text(pinned ? "ny_browser_unpin" : "ny_browser_pin_to_sidebar").c_str());
    gtk_widget_show(m_pin);
    bool const bookmarked = bookmark_state->bookmarked();
    gtk_button_set_image(GTK_BUTTON(m_star),
        gtk_image_new_from_icon_name(bookmarked ? "starred-symbolic" : "star-new-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_widget_set_tooltip_text(m_star, l10n::text(bookmarked ? "ny_browser_remove_bookmark" : "ny_browser_add_bookmark").c_str());
    gtk_widget_show(m_star);
}

void GtkBrowserView::set_page_actions_visible(bool visible, bool bookmarks_enabled)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_page_actions_visible = visible;
    // The toolbar and its buttons are made in the same build, so this one check covers them all.
    // Before it, only `visible` is kept, and build asks the bridge itself whether bookmarks are
    // enabled.
    if (!m_toolbar)
        return;
    gtk_widget_set_visible(m_star, visible && bookmarks_enabled);
    gtk_widget_set_visible(m_pin, visible);
    gtk_widget_set_visible(m_bookmarks, visible && bookmarks_enabled);
    gtk_widget_set_visible(m_menu, visible);
}

void GtkBrowserView::copy_text(std::string const& text)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // The length is in bytes, as GTK expects, and GTK keeps its own copy of the text.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(), gint(text.size()));
}

// Takes a translation key, whereas show_message takes text that is ready to show.
void GtkBrowserView::show_toast(std::string const& key)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    show_browser_toast(m_toast_host, TOAST, l10n::text(key));
}

void GtkBrowserView::show_message(std::string const& text)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    show_browser_toast(m_toast_host, MESSAGE, text);
}

void GtkBrowserView::show_pin_limit_alert()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    show_shell_pin_limit_alert(m_root);
}

// Built anew at each click, so labels and enabled entries match the page as it is then. The
// coordinator is held only while the menu is built; each entry locks it again when chosen.
void GtkBrowserView::show_page_menu()
{
    auto shown = coordinator();
    if (!shown || !m_menu)
        return;
    GtkWidget* menu = gtk_menu_new();
    gtk_widget_set_name(menu, "velmora-browser-page-menu");
    auto add = [&](std::string const& label, void (*act)(shell::BrowserTabCoordinator&), bool enabled) {
        GtkWidget* item = gtk_menu_item_new_with_label(label.c_str());
        gtk_widget_set_sensitive(item, enabled);
        // One captureless handler serves all entries and finds its action in the item's data. The
        // actions must therefore be plain functions or lambdas without captures.
        g_object_set_data(G_OBJECT(item), "velmora-act", reinterpret_cast<gpointer>(act));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
            auto act = reinterpret_cast<void (*)(shell::BrowserTabCoordinator&)>(g_object_get_data(G_OBJECT(self), "velmora-act"));
            if (auto live = static_cast<std::weak_ptr<shell::BrowserTabCoordinator>*>(data)->lock())
                act(*live);
        }), &m_coordinator);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    };
    auto const url = shown->active_page_url();
    bool const url_hidden = bridge::browser_url_is_hidden(base::trim(url));
    // The page it acts on heads the menu: its title over its address.
    if (auto header = shell::browser_page_menu_header(url, shown->active_page_title(), url_hidden)) {
        GtkWidget* item = gtk_menu_item_new();
        gtk_widget_set_name(item, "velmora-browser-page-menu-header");
        gtk_style_context_add_class(gtk_widget_get_style_context(item), "velmora-menu-heading");
        GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
        GtkWidget* title = gtk_label_new(nullptr);
        // The title comes from the page and has to be escaped: a bare ampersand, as in "R&D",
        // would make the markup invalid and the label would not show it.
        char* title_markup = g_markup_printf_escaped("<span weight='600' size='12500'>%s</span>", header->title.c_str());
        gtk_label_set_markup(GTK_LABEL(title), title_markup);
        g_free(title_markup);
        GtkWidget* address = gtk_label_new(nullptr);
        char* address_markup = g_markup_printf_escaped("<span size='10500'>%s</span>", header->url_line.c_str());
        gtk_label_set_markup(GTK_LABEL(address), address_markup);
        g_free(address_markup);
        gtk_style_context_add_class(gtk_widget_get_style_context(address), "dim-label");
        for (auto* label : { title, address }) {
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            gtk_box_pack_start(GTK_BOX(lines), label, FALSE, FALSE, 0);
        }
        gtk_container_add(GTK_CONTAINER(item), lines);
        // The heading is greyed out so that it cannot be chosen like an entry.
        gtk_widget_set_sensitive(item, FALSE);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    }
    bool const web_page = shell::browser_page_bookmarkable(url, url_hidden);
    // The bridge is asked only about a page that can be bookmarked. For others the default state
    // picks the labels, and the entries are disabled.
    auto const state = web_page ? bridge::browser_bookmark_state(url) : bridge::BrowserBookmarkState {};
    if (bridge::browser_bookmarks_enabled())
        add(l10n::text(state.bookmarked() ? "ny_browser_remove_bookmark" : "ny_browser_add_bookmark"),
            [](shell::BrowserTabCoordinator& c) { c.star_clicked(); }, web_page);
    // Pinning puts the page's bookmark among the sidebar's pins (bookmarking it first).
    bool const pinned = state.pinned();
    add(l10n::text(pinned ? "ny_browser_unpin" : "ny_browser_pin_to_sidebar"), [](shell::BrowserTabCoordinator& c) { c.pin_clicked(); },
        web_page);
    // Goes through the shortcut handler as Ctrl+Shift+C, so the menu and the keyboard copy in the
    // same way. It needs just a non-empty address, not a bookmarkable page.
    add(l10n::text("ny_browser_copy_link"), [](shell::BrowserTabCoordinator& c) { (void)c.handle_shortcut({ .key = "c", .control = true, .shift = true }); },
        !url.empty());
    add(l10n::text("ny_browser_open_in_system_browser"), [](shell::BrowserTabCoordinator& c) {
        // Read when the entry is chosen, so it is the active page's address at that moment.
        auto link = c.active_page_url();
        (void)platform::launch_uri_for_person(link.c_str(), nullptr);
    }, web_page);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    if (bridge::browser_bookmarks_enabled())
        add(l10n::text("ny_browser_manage_bookmarks"), [](shell::BrowserTabCoordinator& c) { c.bookmarks_clicked(); }, true);
    add(l10n::text("ny_browser_history"), [](shell::BrowserTabCoordinator& c) {
        c.open_own_page("velmora://history", "history");
    }, true);
    add(l10n::text("ny_browser_settings"), [](shell::BrowserTabCoordinator& c) {
        c.open_own_page("velmora://settings", "settings");
    }, true);
    add(l10n::text("ny_browser_privacy"), [](shell::BrowserTabCoordinator& c) {
        c.open_own_page("velmora://privacy", "privacy");
    }, true);
    if (web_page) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        add(l10n::text("ny_browser_clear_site_data"), [](shell::BrowserTabCoordinator& c) {
            if (auto tab = c.active_tab_id())
                c.open_browser_local_clear_site_data(*tab);
        }, true);
    }
    gtk_widget_show_all(menu);
    // The menu sits in no container that would destroy it, so its removal is arranged before it
    // opens.
    destroy_menu_once_closed(menu);
    pop_up_menu_at_widget(menu, m_menu, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST);
}

}
