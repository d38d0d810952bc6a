/*
 * Keeps two forms of one tab list in a vertical box, a scrolling row of buttons and a combo box,
 * and shows one of them by width. refresh() reads the model, rebuilds both forms when the model
 * asks for it, then applies colours and selection and shows or hides the box. A choice in either
 * form ends in clicked(), which calls the model on a later turn of the main loop. A change of form
 * is put off in the same way, and such deferred work checks m_alive before it touches the bar.
 */
#include "aside_tab_bar_view.h"
#include "gtk/common/pictures/picture_loader.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/desktop/services/desktop_settings.h"

#include <velmora/ui/app_ui/host_theme.h>
#include <velmora/ui/desktop/icons.h>
#include <velmora/ui/nyapp/chrome/tab_bar.h>

#include <fmt/format.h>

namespace velmora::ui::nyapp::gtk {

namespace {

// Alpha sits in the top byte, then red, green and blue: 0x80FF0000 gives rgba(255,0,0,0.502).
std::string css_argb(std::uint32_t argb)
{
    return fmt::format("rgba({},{},{},{:.3f})", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, ((argb >> 24) & 0xFF) / 255.0);
}

// The theme's role colour for the desktop's look, else the toolkit theme's `fallback`.
std::string role_css(app_ui::NyAppHostThemeRole role, char const* fallback)
{
    auto colour = app_ui::host_theme::resolve(role, app_ui::host_theme::config(), desktop::prefers_dark());
    if (!colour)
        return fallback;
    // The channels run from 0 to 1; adding 0.5 before the cut to int rounds them, so 0.5 becomes
    // 128 rather than 127.
    return fmt::format("rgba({},{},{},{:.3f})", int(colour->r * 255 + 0.5), int(colour->g * 255 + 0.5),
        int(colour->b * 255 + 0.5), colour->a);
}

// What one button's click needs. The signal connection owns it and deletes it when the button
// goes.
struct Click {
    GtkAsideTabBar* bar;
    std::int32_t index;
};

}

// The bar holds a reference to the root alone. The scroller, the row and the pop-up are plain
// pointers that live as long as the containers they are packed in.
GtkAsideTabBar::GtkAsideTabBar(std::shared_ptr<NyAppCorePort> core, std::string app_id)
    : m_model(std::move(core), std::move(app_id))
    , m_root(ui::gtk::GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))
    , m_scroller(gtk_scrolled_window_new(nullptr, nullptr))
    , m_row(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14))
    , m_popup(gtk_combo_box_text_new())
    , m_style(ui::gtk::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new()))
{
    gtk_widget_set_name(m_root.get(), ("velmora-aside-tab-bar-" + m_model.app_id()).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(m_root.get()), "velmora-aside-tab-bar");
    // The scroller's bars never show: the row scrolls sideways by touch or wheel alone.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(m_scroller), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
    gtk_widget_set_size_request(m_scroller, -1, 27);
    gtk_widget_set_margin_start(m_row, 12);
    gtk_widget_set_margin_end(m_row, 12);
    gtk_container_add(GTK_CONTAINER(m_scroller), m_row);
    gtk_widget_set_name(m_popup, ("velmora-aside-tab-popup-" + m_model.app_id()).c_str());
    gtk_widget_set_halign(m_popup, GTK_ALIGN_START);
    gtk_widget_set_valign(m_popup, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(m_popup, 8);
    gtk_widget_set_margin_end(m_popup, 8);
    // The row is the first form, matching m_compact being false; this keeps a show_all from
    // revealing the pop-up beside it.
    gtk_widget_set_no_show_all(m_popup, TRUE);
    gtk_box_pack_start(GTK_BOX(m_root.get()), m_scroller, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(m_root.get()), m_popup, TRUE, TRUE, 0);
    g_signal_connect(m_popup, "changed", G_CALLBACK(+[](GtkComboBox* box, gpointer data) {
        auto& self = *static_cast<GtkAsideTabBar*>(data);
        // Filling the list or setting its active row from code emits "changed" too, and must not
        // pass for a person's choice.
        if (self.m_filling_popup)
            return;
        // The ids are item indexes written as numbers by rebuild(), which is what lets stoi read
        // them. No active row gives null.
        if (char const* id = gtk_combo_box_get_active_id(box))
            self.clicked(std::stoi(id));
    }),
        this);
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_root.get()), GTK_STYLE_PROVIDER(m_style.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_signal_connect(m_root.get(), "size-allocate", G_CALLBACK(on_allocate), this);
    gtk_widget_show_all(m_scroller);
    // Created without height; a refresh shows it.
    gtk_widget_set_no_show_all(m_root.get(), TRUE);
    gtk_widget_hide(m_root.get());
}

GtkAsideTabBar::~GtkAsideTabBar()
{
    // The handlers carry a plain pointer to this bar, and the root may live on if something else
    // holds a reference, so they are cut while both widgets still exist.
    g_signal_handlers_disconnect_by_data(m_root.get(), this);
    g_signal_handlers_disconnect_by_data(m_popup, this);
    *m_alive = nullptr;
    // The style goes first, then the root once it is out of its parent, as they always have.
    m_style.reset();
    if (GtkWidget* parent = gtk_widget_get_parent(m_root.get()))
        gtk_container_remove(GTK_CONTAINER(parent), m_root.get());
    m_root.reset();
}

void GtkAsideTabBar::refresh()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_model.refresh())
        rebuild();
    // Runs without a rebuild as well, since tints, theme colours and the selected index are read
    // afresh here.
    apply_selection();
    bool shown = m_model.shown();
    gtk_widget_set_size_request(m_root.get(), -1, int(m_model.height()));
    gtk_widget_set_visible(m_root.get(), shown);
}

void GtkAsideTabBar::rebuild()
{
    for (auto const& [index, button] : m_buttons)
        gtk_widget_destroy(button);
    m_buttons.clear();
    // Held over the whole refill, because emptying the list can drop its active row and emit
    // "changed".
    m_filling_popup = true;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(m_popup));
    for (auto const& item : m_model.items()) {
        auto label = aside_tab_display_title(item);
        GtkWidget* button = gtk_button_new_with_label(label.c_str());
        gtk_widget_set_name(button, fmt::format("velmora-aside-tab-{}-{}", m_model.app_id(), item.index).c_str());
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        gtk_widget_set_size_request(button, -1, 22);
        if (!item.icon_path.empty()) {
            ui::gtk::web_picture_file_later(item.icon_path, 14, button,
                [label, untitled = item.text.empty()](GtkWidget* button, ui::gtk::GObjectPtr<GdkPixbuf> icon) {
                    if (!icon)
                        return;
                    gtk_button_set_image(GTK_BUTTON(button), gtk_image_new_from_pixbuf(icon.get()));
                    gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
                    // Without text the icon alone stands for the item, its name in the tooltip.
                    if (untitled) {
                        gtk_button_set_label(GTK_BUTTON(button), nullptr);
                        gtk_widget_set_tooltip_text(button, label.c_str());
                    }
                },
                ui::gtk::PictureAsker::app(m_model.app_id()));
        }
        gtk_style_context_add_class(gtk_widget_get_style_context(button), "velmora-aside-tab");
        // The click carries the item's index by value, so it does not depend on the model's item
        // list staying as it is now.
        g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
            auto const& click = *static_cast<Click*>(data);
            click.bar->clicked(click.index);
        }),
            new Click { this, item.index }, +[](gpointer data, GClosure*) { delete static_cast<Click*>(data); }, GConnectFlags(0));
        gtk_box_pack_start(GTK_BOX(m_row), button, FALSE, FALSE, 0);
        // GTK 3 widgets start hidden, and the root is left out of show_all, so each new button is
        // shown by itself.
        gtk_widget_show_all(button);
        m_buttons.emplace_back(item.index, button);
        // The id is the item's index, not its row: an item with index 3 in row 1 has the id "3",
        // and clicked() receives 3.
        gtk_combo_box_text_append(GTK_COMBO_BOX_TEXT(m_popup), std::to_string(item.index).c_str(), label.c_str());
    }
    m_filling_popup = false;
}

void GtkAsideTabBar::apply_selection()
{
    // The tab bar's own tint comes first, then the host theme's role colour, then a named colour
    // of the GTK theme.
    auto selected = m_model.selected_tint() ? css_argb(*m_model.selected_tint())
                                            : role_css(app_ui::NyAppHostThemeRole::accent, "@theme_selected_bg_color");
    auto item = m_model.item_tint() ? css_argb(*m_model.item_tint())
                                    : role_css(app_ui::NyAppHostThemeRole::mutedForeground, "@insensitive_fg_color");
    auto separator = role_css(app_ui::NyAppHostThemeRole::separator, "@borders");
    // Doubled braces are fmt's way to write a single one; the four colours fill the remaining
    // places in order.
    auto css = fmt::format(".velmora-aside-tab-bar {{ border-bottom: 1px solid {}; }} "
                           ".velmora-aside-tab {{ padding: 0 2px; min-height: 0; color: {}; font-size: 12px; font-weight: 500; "
                           "border-radius: 0; border-bottom: 2px solid transparent; }} "
                           ".velmora-aside-tab.velmora-selected {{ color: {}; font-weight: 600; border-bottom-color: {}; }}",
        separator, item, selected, selected);
    // Loading replaces what the provider held before, so widgets that already use it take the new
    // colours.
    gtk_css_provider_load_from_data(m_style.get(), css.c_str(), -1, nullptr);
    for (auto const& [index, button] : m_buttons) {
        auto* context = gtk_widget_get_style_context(button);
        // A provider added to a style context serves that widget alone and not its children, so
        // the root's does not reach the buttons.
        gtk_style_context_add_provider(
            context, GTK_STYLE_PROVIDER(m_style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        if (index == m_model.selected_index())
            gtk_style_context_add_class(context, "velmora-selected");
        else
            gtk_style_context_remove_class(context, "velmora-selected");
    }
    // A selection the items do not have leaves the pop-up's as it was.
    auto const& items = m_model.items();
    // The combo box wants a row, while the model gives an item index. With item indexes 0, 2 and
    // 5, a selected index of 5 sets row 2.
    for (std::size_t position = 0; position < items.size(); ++position)
        if (items[position].index == m_model.selected_index()) {
            m_filling_popup = true;
            gtk_combo_box_set_active(GTK_COMBO_BOX(m_popup), int(position));
            m_filling_popup = false;
            break;
        }
}

// Swapping the visible child brings another layout pass; by then m_compact has the new value, so
// that pass asks for no further change at the same width.
void GtkAsideTabBar::apply_form(int width)
{
    bool compact = AsideTabBarModel::compact(width);
    if (compact == m_compact)
        return;
    m_compact = compact;
    gtk_widget_set_visible(m_scroller, !compact);
    gtk_widget_set_visible(m_popup, compact);
}

// The queued work holds a weak pointer to the m_alive cell, not to the bar. The destructor empties
// the cell and lets it go, so work that runs afterwards finds nothing and returns.
void GtkAsideTabBar::later(std::function<void(GtkAsideTabBar&)> work)
{
    ui::gtk::run_later([alive = std::weak_ptr(m_alive), work = std::move(work)] {
        auto bar = alive.lock();
        if (bar && *bar)
            work(**bar);
    }, G_PRIORITY_HIGH_IDLE);
}

// After the click's own work: the core's answer can rebuild the buttons, the clicked one too.
void GtkAsideTabBar::clicked(std::int32_t index)
{
    later([index](GtkAsideTabBar& bar) { (void)bar.m_model.click(index); });
}

void GtkAsideTabBar::on_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data)
{
    auto& self = *static_cast<GtkAsideTabBar*>(data);
    // The form changes after this layout pass, not within it.
    int width = allocation->width;
    // Comparing first keeps ordinary layout passes from queuing work.
    if (AsideTabBarModel::compact(width) != self.m_compact)
        self.later([width](GtkAsideTabBar& bar) { bar.apply_form(width); });
}

}
