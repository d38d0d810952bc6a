/*
 * Builds the bar from plain GTK 3 widgets in the constructor, then changes only their visibility,
 * sensitivity and text. State flows in through update(), which applies the mode, keeps the tab
 * list for the next opening of the sheet and refreshes the field, buttons and count. Clicks flow
 * out through the public callbacks, which are looked up at the moment of the click, so an owner
 * may set them after construction and leave out those it has no use for. The tab sheet is built
 * anew for each opening and destroyed on dismissal, with m_sheet telling whether one is open. Its
 * handlers hold the bar by raw pointer, so the sheet must go before the bar does.
 */
#include "compact_browser_bar.h"

#include "browser_buttons.h"
#include "browser_downloads_indicator.h"
#include "page_address_field.h"
#include "gtk/common/core/gobject_ptr.h"

#include <velmora/ui/desktop/l10n.h>

namespace velmora::ui::gtk {

namespace {

// Gives one widget its own CSS. In GTK 3 a provider added to a widget's style context does not
// reach its children, so each styled label, box or entry needs a call of its own.
void style(GtkWidget* widget, char const* css)
{
    // The style context takes its own reference to the provider, so this one may be dropped when
    // the function returns.
    auto const provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Makes a flat, square icon button. `size` is a minimum in pixels, while the icon stays at 20
// whatever the size, so a 38 button gets more room around its picture than a 28 one.
GtkWidget* bar_button(char const* name, char const* icon, char const* key, int size)
{
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_name(button, name);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    // A click leaves the keyboard where it was, for instance in the page or the address field.
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_widget_set_size_request(button, size, size);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_LARGE_TOOLBAR);
    gtk_widget_set_name(image, "velmora-compact-icon");
    gtk_image_set_pixel_size(GTK_IMAGE(image), 20);
    gtk_widget_set_opacity(image, 0.85);
    gtk_container_add(GTK_CONTAINER(button), image);
    // The button has no label, so the tooltip text also serves as its accessible name. When the
    // text is empty neither is set.
    auto const tip = l10n::text(key);
    if (!tip.empty()) {
        gtk_widget_set_tooltip_text(button, tip.c_str());
        atk_object_set_name(gtk_widget_get_accessible(button), tip.c_str());
    }
    return button;
}

using Action = std::function<void()> GtkCompactBrowserBar::*;

// Ties a button to one of the bar's callback members. The member pointer is stored rather than the
// function in it, so the function assigned last is the one that runs, and an empty one makes the
// click do nothing.
void connect_action(GtkWidget* button, GtkCompactBrowserBar* bar, Action action)
{
    // The member's offset rides along, so one handler serves every row button.
    auto* held = new Action(action);
    // The signal's data slot already carries the member pointer, so the bar travels as object data
    // on the button. It is a raw pointer: the button must not outlive the bar.
    g_object_set_data(G_OBJECT(button), "velmora-compact-bar", bar);
    g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton* self, gpointer data) {
        auto* owner = static_cast<GtkCompactBrowserBar*>(g_object_get_data(G_OBJECT(self), "velmora-compact-bar"));
        auto const& callback = owner->*(*static_cast<Action*>(data));
        if (callback)
            callback();
    }),
        held, [](gpointer data, GClosure*) { delete static_cast<Action*>(data); }, GConnectFlags(0));
}

}

GtkCompactBrowserBar::GtkCompactBrowserBar(shell::CompactBrowserBarMode mode, GtkWidget* sheet_layer)
    : m_mode(mode)
    , m_sheet_layer(sheet_layer)
{
    // Kept out of an ancestor's show_all, since the owner decides with set_visible whether the bar
    // or the toolbar is seen.
    m_root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_name(m_root, "velmora-compact-browser-bar");
    gtk_widget_set_no_show_all(m_root, TRUE);
    style(m_root, "box { background-color: alpha(@theme_bg_color, 0.96); border-top: 1px solid alpha(@borders, 0.7); }");

    m_pill = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_name(m_pill, "velmora-compact-address-pill");
    gtk_widget_set_margin_start(m_pill, 10);
    gtk_widget_set_margin_end(m_pill, 10);
    gtk_widget_set_margin_top(m_pill, 8);
    gtk_widget_set_size_request(m_pill, -1, 34);
    style(m_pill, "box { background-color: alpha(@theme_fg_color, 0.07); border: 1px solid alpha(@borders, 0.7); border-radius: 16px; }");
    m_address = gtk_entry_new();
    gtk_widget_set_name(m_address, "velmora-compact-address");
    gtk_entry_set_has_frame(GTK_ENTRY(m_address), FALSE);
    gtk_entry_set_placeholder_text(GTK_ENTRY(m_address), l10n::text("ny_browser_address_placeholder").c_str());
    gtk_widget_set_margin_start(m_address, 12);
    gtk_widget_set_valign(m_address, GTK_ALIGN_CENTER);
    style(m_address, "entry { background: none; border: none; box-shadow: none; font-size: 13px; }");
    // The field is prepared here and later written through show_page_address() in update(), not
    // with gtk_entry_set_text, so that a push of state does not wipe a half-typed address.
    hold_page_address(m_address);
    g_signal_connect(m_address, "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer self) {
        auto* bar = static_cast<GtkCompactBrowserBar*>(self);
        if (bar->on_submit_address)
            bar->on_submit_address(gtk_entry_get_text(entry));
    }),
        this);
    m_address_reload = bar_button("velmora-compact-address-reload", "view-refresh-symbolic", "ny_common_refresh", 30);
    gtk_widget_set_margin_end(m_address_reload, 2);
    connect_action(m_address_reload, this, &GtkCompactBrowserBar::on_reload);
    gtk_box_pack_start(GTK_BOX(m_pill), m_address, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(m_pill), m_address_reload, FALSE, FALSE, 0);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_name(row, "velmora-compact-action-row");
    gtk_widget_set_margin_start(row, 6);
    gtk_widget_set_margin_end(row, 6);
    m_back = bar_button("velmora-compact-back", "go-previous-symbolic", "ny_common_back", 38);
    m_forward = bar_button("velmora-compact-forward", "go-next-symbolic", "ny_common_forward", 38);
    m_row_reload = bar_button("velmora-compact-reload", "view-refresh-symbolic", "ny_common_refresh", 38);
    m_new_tab = bar_button("velmora-compact-new-tab", "list-add-symbolic", "ny_browser_new_tab", 38);
    m_tabs_button = bar_button("velmora-compact-tabs", "view-paged-symbolic", "ny_browser_tabs", 38);
    m_dismiss = bar_button("velmora-compact-dismiss", "window-close-symbolic", "ny_common_close", 38);
    connect_action(m_back, this, &GtkCompactBrowserBar::on_back);
    connect_action(m_forward, this, &GtkCompactBrowserBar::on_forward);
    connect_action(m_row_reload, this, &GtkCompactBrowserBar::on_reload);
    connect_action(m_new_tab, this, &GtkCompactBrowserBar::on_new_tab);
    connect_action(m_dismiss, this, &GtkCompactBrowserBar::on_dismiss);
    g_signal_connect(m_tabs_button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
        static_cast<GtkCompactBrowserBar*>(self)->toggle_tab_switcher();
    }),
        this);
    // The count sits over the tabs icon.
    GtkWidget* face = gtk_overlay_new();
    {
        // Kept alive between leaving the button and joining the overlay.
        auto const icon = GObjectPtr<GtkWidget>::ref(gtk_bin_get_child(GTK_BIN(m_tabs_button)));
        // A button holds a single child, so the icon has to leave before the overlay with icon and
        // count can take its place.
        gtk_container_remove(GTK_CONTAINER(m_tabs_button), icon.get());
        gtk_container_add(GTK_CONTAINER(face), icon.get());
    }
    m_badge = gtk_label_new("0");
    gtk_widget_set_name(m_badge, "velmora-compact-tabs-badge");
    style(m_badge, "label { font-size: 9px; font-weight: 600; }");
    gtk_widget_set_halign(m_badge, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(m_badge, GTK_ALIGN_CENTER);
    gtk_overlay_add_overlay(GTK_OVERLAY(face), m_badge);
    // Lets the pointer through the count, so a press on the number still counts as a press on the
    // tabs button.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(face), m_badge, TRUE);
    gtk_container_add(GTK_CONTAINER(m_tabs_button), face);
    // There is no history to go to until the first update() says otherwise.
    set_button_enabled(m_back, false);
    set_button_enabled(m_forward, false);
    // The downloads that run: the bar is too narrow for the toolbar's name and sizes, so the
    // icon carries the percent (or the bytes) over a thin bar, and the tooltip the whole text.
    m_downloads = bar_button("velmora-compact-downloads", "folder-download-symbolic", "ny_browser_downloads", 38);
    connect_action(m_downloads, this, &GtkCompactBrowserBar::on_downloads);
    {
        // Kept alive between leaving the button and joining the indicator's face.
        auto const icon = GObjectPtr<GtkWidget>::ref(gtk_bin_get_child(GTK_BIN(m_downloads)));
        gtk_container_remove(GTK_CONTAINER(m_downloads), icon.get());
        follow_browser_downloads(m_downloads, icon.get(), BrowserDownloadsForm::Brief);
    }

    // The empty box takes the spare width, which keeps back, forward and reload at the left and
    // the other buttons at the right.
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(row), m_back, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_forward, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_row_reload, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), spacer, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_downloads, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_new_tab, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_tabs_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), m_dismiss, FALSE, FALSE, 0);
    gtk_widget_set_margin_bottom(row, 10);

    gtk_box_pack_start(GTK_BOX(m_root.get()), m_pill, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m_root.get()), row, FALSE, FALSE, 0);
    // The root is excluded from show_all, so its two children are shown one by one. This must come
    // before the loop below: show_all skips a widget marked no_show_all along with its children,
    // which would leave the pill's field and button hidden.
    gtk_widget_show_all(m_pill);
    gtk_widget_show_all(row);
    for (auto* hideable : { m_pill, m_row_reload, m_new_tab, m_dismiss })
        gtk_widget_set_no_show_all(hideable, TRUE);
    // Comes last because it reaches the row as the parent of m_back, which exists once the buttons
    // are packed.
    apply_mode();
}

GtkCompactBrowserBar::~GtkCompactBrowserBar()
{
    // The sheet lives in the owner's overlay, not under m_root, so destroying the root would not
    // take it along, and its handlers still point at this bar.
    dismiss_tab_switcher();
    m_sheet_layer.reset();
    if (auto* root = m_root.get()) {
        // The watch is let go before the destroy, so nothing that runs during it finds a dying
        // root in m_root.
        m_root.reset();
        gtk_widget_destroy(root);
    }
}

void GtkCompactBrowserBar::set_mode(shell::CompactBrowserBarMode mode)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // update() passes the mode on each call; without this return every push of state would close a
    // tab sheet the person has open.
    if (mode == m_mode)
        return;
    m_mode = mode;
    dismiss_tab_switcher();
    apply_mode();
}

// Shows the controls the mode calls for. Back, forward, downloads and the tabs button are not
// touched here, so they stay in the row in each mode.
void GtkCompactBrowserBar::apply_mode()
{
    auto const controls = shell::compact_browser_bar_controls(m_mode);
    gtk_widget_set_visible(m_pill, controls.address_pill);
    gtk_widget_set_visible(m_row_reload, controls.row_reload);
    gtk_widget_set_visible(m_new_tab, controls.new_tab);
    gtk_widget_set_visible(m_dismiss, controls.dismiss);
    // The row needs its own top margin only when it is the topmost part. With the pill shown the
    // row gets 0, as the pill brings a margin of 8; with the pill hidden the row gets the 8.
    gtk_widget_set_margin_top(gtk_widget_get_parent(m_back), controls.address_pill ? 0 : 8);
    gtk_widget_set_size_request(m_root, -1, controls.height);
}

// Takes a whole state, not a change to the last one. The mode goes first, so a mode change closes
// the sheet before the tab list is replaced.
void GtkCompactBrowserBar::update(shell::CompactBrowserBarState const& state)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    set_mode(state.mode);
    m_tabs = state.tabs;
    // What the person is typing stays until they submit it or leave the field.
    show_page_address(m_address, state.address);
    set_button_enabled(m_back, state.can_go_back);
    set_button_enabled(m_forward, state.can_go_forward);
    set_button_enabled(m_address_reload, state.can_reload);
    set_button_enabled(m_row_reload, state.can_reload);
    gtk_label_set_text(GTK_LABEL(m_badge), shell::compact_browser_tab_badge(state.tabs.size()).c_str());
}

void GtkCompactBrowserBar::focus_address()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // Looks at the ancestors too, so nothing happens when the mode hides the pill or the owner
    // hides the bar.
    if (!gtk_widget_is_visible(m_address))
        return;
    gtk_widget_grab_focus(m_address);
    gtk_editable_select_region(GTK_EDITABLE(m_address), 0, -1);
}

void GtkCompactBrowserBar::toggle_tab_switcher()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_sheet) {
        dismiss_tab_switcher();
        return;
    }
    // Opening needs a layer to put the sheet in and a bar that has been placed in a parent;
    // otherwise the click is ignored.
    if (m_sheet_layer && m_root && gtk_widget_get_parent(m_root))
        present_tab_switcher();
}

void GtkCompactBrowserBar::dismiss_tab_switcher()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (!m_sheet)
        return;
    // m_sheet is emptied before the destroy, so a second call that comes while the sheet is being
    // torn down returns at once instead of destroying it twice.
    GtkWidget* sheet = m_sheet;
    m_sheet.reset();
    gtk_widget_destroy(sheet);
}

// Builds the sheet from m_tabs as it stands now. The rows copy what they need, so a later update()
// may replace m_tabs while the sheet is open.
void GtkCompactBrowserBar::present_tab_switcher()
{
    // The backdrop dims the page and closes the sheet when pressed; the panel keeps its presses.
    GtkWidget* backdrop = gtk_event_box_new();
    gtk_widget_set_name(backdrop, "velmora-compact-tab-switcher");
    style(backdrop, "eventbox { background-color: rgba(0, 0, 0, 0.35); }");
    g_signal_connect(backdrop, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer self) -> gboolean {
        static_cast<GtkCompactBrowserBar*>(self)->dismiss_tab_switcher();
        return TRUE;
    }),
        this);
    GtkWidget* panel = gtk_event_box_new();
    gtk_widget_set_name(panel, "velmora-compact-tab-switcher-panel");
    style(panel, "eventbox { background-color: @theme_bg_color; border-radius: 18px 18px 0 0; }");
    gtk_widget_set_valign(panel, GTK_ALIGN_END);
    // An unhandled press travels up from the panel to the backdrop. Returning TRUE stops it here,
    // so a press on the title or the empty space below the rows does not close the sheet.
    g_signal_connect(panel, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer) -> gboolean { return TRUE; }), nullptr);
    // The height is worked out once, from the layer's height and the number of tabs at this
    // moment.
    double const layer_height = gtk_widget_get_allocated_height(m_sheet_layer);
    gtk_widget_set_size_request(panel, -1, int(shell::compact_tab_switcher_height(layer_height, m_tabs.size())));
    gtk_container_add(GTK_CONTAINER(backdrop), panel);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_top(content, 14);
    gtk_widget_set_margin_bottom(content, 12);
    gtk_container_add(GTK_CONTAINER(panel), content);
    GtkWidget* title = gtk_label_new(l10n::text("ny_browser_tabs").c_str());
    style(title, "label { font-size: 15px; font-weight: 600; }");
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_widget_set_margin_start(title, 16);
    gtk_box_pack_start(GTK_BOX(content), title, FALSE, FALSE, 0);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    // The list scrolls up and down but not sideways, so a long title has to give way, which the
    // ellipsis on its label allows.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_margin_start(scroller, 8);
    gtk_widget_set_margin_end(scroller, 8);
    gtk_widget_set_vexpand(scroller, TRUE);
    gtk_box_pack_start(GTK_BOX(content), scroller, TRUE, TRUE, 0);
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_container_add(GTK_CONTAINER(scroller), list);

    for (auto const& item : m_tabs) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_widget_set_size_request(row, -1, 40);
        // The whole row but its close button chooses the tab.
        GtkWidget* choose = gtk_button_new();
        gtk_widget_set_name(choose, "velmora-compact-tab-row");
        gtk_button_set_relief(GTK_BUTTON(choose), GTK_RELIEF_NONE);
        gtk_widget_set_focus_on_click(choose, FALSE);
        auto const shown_title = item.title.empty() ? l10n::text("ny_browser_new_tab") : item.title;
        GtkWidget* label = gtk_label_new(shown_title.c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        style(label, item.active ? "label { font-size: 13px; font-weight: 600; }" : "label { font-size: 13px; opacity: 0.7; }");
        gtk_container_add(GTK_CONTAINER(choose), label);
        GtkWidget* close = bar_button("velmora-compact-tab-close", "window-close-symbolic", "ny_common_close", 28);
        for (auto* button : { choose, close }) {
            // Each button owns a copy of the id, freed with the button, so it does not depend on
            // m_tabs.
            g_object_set_data_full(G_OBJECT(button), "velmora-tab-id", g_strdup(item.id.c_str()), g_free);
            g_object_set_data(G_OBJECT(button), "velmora-compact-bar", this);
        }
        // One handler serves both buttons of a row: the signal data is null for choosing the tab
        // and 1 for closing it.
        auto on_press = +[](GtkButton* button, gpointer closing) {
            auto* bar = static_cast<GtkCompactBrowserBar*>(g_object_get_data(G_OBJECT(button), "velmora-compact-bar"));
            // The id is read before the sheet, and the button with it, goes away.
            std::string const id = static_cast<char const*>(g_object_get_data(G_OBJECT(button), "velmora-tab-id"));
            // Closing the sheet first means the owner's callback runs with m_sheet empty, and may
            // push a new state or mode without meeting the old rows.
            bar->dismiss_tab_switcher();
            auto const& callback = closing ? bar->on_close_tab : bar->on_select_tab;
            if (callback)
                callback(id);
        };
        g_signal_connect(choose, "clicked", G_CALLBACK(on_press), nullptr);
        g_signal_connect(close, "clicked", G_CALLBACK(on_press), GINT_TO_POINTER(1));
        gtk_box_pack_start(GTK_BOX(row), choose, TRUE, TRUE, 0);
        gtk_box_pack_end(GTK_BOX(row), close, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(list), row, FALSE, FALSE, 0);
    }

    // The backdrop stands for the whole sheet: the panel and rows are its descendants, so
    // destroying it removes them all.
    m_sheet = backdrop;
    gtk_overlay_add_overlay(GTK_OVERLAY(m_sheet_layer.get()), backdrop);
    gtk_widget_show_all(backdrop);
}

}
