#include "navigation_toolbar.h"
#include "gtk/common/pictures/picture_loader.h"

#include <velmora/ui/gtk/common/icons.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>

#include <fmt/format.h>

#include <utility>

namespace velmora::ui::nyapp::gtk {

using ui::gtk::GObjectPtr;

namespace {

constexpr int BUTTON_SIZE = 28;
constexpr int ICON_SIZE = 16;

std::string css_colour(std::uint32_t argb, double alpha_factor = 1.0)
{
    return fmt::format("rgba({},{},{},{:.3f})", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
        ((argb >> 24) & 0xFF) / 255.0 * alpha_factor);
}

GObjectPtr<GtkWidget> flat_button(char const* name)
{
    // Held by the toolbar too, so that its handlers can be taken off after the window is gone.
    auto held = GObjectPtr<GtkWidget>::sink(gtk_button_new());
    auto* button = held.get();
    gtk_widget_set_name(button, name);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_size_request(button, BUTTON_SIZE, BUTTON_SIZE);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_widget_set_no_show_all(button, TRUE);
    return held;
}

// On a bar the page colours, the window's own buttons (close and the others the desktop puts
// there, and the shell's actions beside them) take the bar's ink, which the page chose for the
// bar's colour, rather than the theme's button ink, which all but vanished on a dark bar in the
// light theme: the bar's style sets that ink on the bar and the buttons inherit it. They are not
// the bar's own widgets, out of reach of the bar's style, so one rule for the screen names them.
void install_tinted_title_buttons_style()
{
    static GtkCssProvider* style = [] {
        auto* provider = gtk_css_provider_new();
        // The header's "more" button lies flat on the bar in the bar's ink: on the theme's face
        // it showed the desktop's scheme beside a page drawn in the other, and its focus ring,
        // drawn from its ink, read 2.5:1 on that face.
        gtk_css_provider_load_from_data(provider,
            "#velmora-navigation-toolbar.velmora-tinted button.titlebutton,"
            " #velmora-navigation-toolbar.velmora-tinted #velmora-titlebar-actions button,"
            " #velmora-navigation-toolbar.velmora-tinted #velmora-more { color: inherit; }"
            "#velmora-navigation-toolbar.velmora-tinted #velmora-more { background-image: none; background-color: transparent;"
            " border-color: transparent; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; }"
            "#velmora-navigation-toolbar.velmora-tinted #velmora-more:hover { background-color: alpha(currentColor, 0.1); }"
            "#velmora-navigation-toolbar.velmora-tinted #velmora-more:active { background-color: alpha(currentColor, 0.18); }",
            -1, nullptr);
        if (auto* screen = gdk_screen_get_default())
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return provider;
    }();
    (void)style;
}

void add_style(GtkWidget* widget, GtkCssProvider* style)
{
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(style), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}

GtkNavigationToolbar::GtkNavigationToolbar(NavigationBarStateManager* shared)
    : m_shared(shared)
    , m_bar(GObjectPtr<GtkWidget>::sink(gtk_header_bar_new()))
    , m_back(flat_button("velmora-back"))
    , m_home(flat_button("velmora-home"))
    , m_refresh(flat_button("velmora-refresh"))
    , m_title(gtk_label_new(""))
    , m_actions(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6))
    , m_style(GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new()))
{
    gtk_widget_set_name(m_bar.get(), "velmora-navigation-toolbar");
    gtk_widget_set_tooltip_text(m_back.get(), "Back");
    gtk_widget_set_tooltip_text(m_home.get(), "Home");
    auto refresh_text = l10n::text("ny_menu_refresh");
    gtk_widget_set_tooltip_text(m_refresh.get(), refresh_text.c_str());
    gtk_header_bar_pack_start(GTK_HEADER_BAR(m_bar.get()), m_back.get());
    gtk_header_bar_pack_start(GTK_HEADER_BAR(m_bar.get()), m_home.get());
    // Packed after the back/home slot: with that slot empty it sits at the leading edge.
    gtk_header_bar_pack_start(GTK_HEADER_BAR(m_bar.get()), m_refresh.get());
    gtk_widget_set_name(m_title, "velmora-toolbar-title");
    gtk_label_set_ellipsize(GTK_LABEL(m_title), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(m_title), TRUE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(m_bar.get()), m_title);
    gtk_widget_set_name(m_actions, "velmora-host-actions");
    gtk_header_bar_pack_end(GTK_HEADER_BAR(m_bar.get()), m_actions);
    for (auto* widget : { m_bar.get(), m_back.get(), m_home.get(), m_refresh.get(), m_title })
        add_style(widget, m_style.get());
    auto connect = [this](GtkWidget* button, char const* action) {
        g_object_set_data(G_OBJECT(button), "velmora-action", const_cast<char*>(action));
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* pressed, gpointer self) {
            auto* toolbar = static_cast<GtkNavigationToolbar*>(self);
            if (toolbar->on_navigation_action)
                toolbar->on_navigation_action(static_cast<char const*>(g_object_get_data(G_OBJECT(pressed), "velmora-action")));
        }), this);
    };
    connect(m_back.get(), "back");
    connect(m_home.get(), "home");
    connect(m_refresh.get(), "refresh");
    gtk_widget_show(m_title);
    gtk_widget_show(m_actions);
    // A change of the desktop's theme re-resolves the theme's colours.
    m_theme_changed = g_signal_connect_swapped(gtk_settings_get_default(), "notify::gtk-theme-name",
        G_CALLBACK(+[](GtkNavigationToolbar* self) { self->refresh_current_state(); }), this);
    if (m_shared)
        m_subscription = m_shared->subscribe([this](NavigationBarStateManager::Field const& field) {
            if (field == NavigationBarStateManager::Field::CurrentState)
                update_from_state(m_shared->current_state());
        });
    update_from_state(current_state());
}

GtkNavigationToolbar::~GtkNavigationToolbar()
{
    m_subscription.reset();
    if (m_window)
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
    if (m_theme_changed)
        g_signal_handler_disconnect(gtk_settings_get_default(), m_theme_changed);
    for (auto* button : { m_back.get(), m_home.get(), m_refresh.get() })
        g_signal_handlers_disconnect_by_data(button, this);
    // Each button is let go as its handlers go, before the bar is destroyed.
    for (auto& button : m_action_buttons) {
        g_signal_handlers_disconnect_by_data(button.get(), this);
        button.reset();
    }
    // As a title bar the window owns the bar and destroys it with itself.
    if (!m_title_bar)
        gtk_widget_destroy(m_bar.get());
}

void GtkNavigationToolbar::use_as_title_bar(GtkWindow* window, std::string window_title)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_title_bar = true;
    m_window_title = std::move(window_title);
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(m_bar.get()), TRUE);
    // A window takes its title from its header bar's own title (the custom title label is not
    // it): without one the window would lose its name on the desktop.
    gtk_header_bar_set_title(GTK_HEADER_BAR(m_bar.get()), m_window_title.c_str());
    gtk_window_set_titlebar(window, m_bar.get());
    // The window is named after what it shows (the mini-app of its main area, the browser): the
    // bar's title follows that name wherever the page names none of its own.
    if (m_window)
        g_signal_handlers_disconnect_by_data(m_window.get(), this);
    m_window = window;
    g_signal_connect(window, "notify::title", G_CALLBACK(+[](GtkWindow* named, GParamSpec*, gpointer data) {
        auto& self = *static_cast<GtkNavigationToolbar*>(data);
        char const* title = gtk_window_get_title(named);
        if (self.m_window_title == (title ? title : ""))
            return;
        self.m_window_title = title ? title : "";
        gtk_header_bar_set_title(GTK_HEADER_BAR(self.m_bar.get()), self.m_window_title.c_str());
        self.redraw();
    }),
        this);
    redraw();
}

std::optional<bridge::NavigationBarState> GtkNavigationToolbar::current_state() const
{
    return m_shared ? m_shared->current_state() : m_owned_state;
}

void GtkNavigationToolbar::apply(std::optional<bridge::NavigationBarState> state)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_owned_state = std::move(state);
    update_from_state(m_owned_state);
}

void GtkNavigationToolbar::refresh_current_state() { update_from_state(current_state()); }

void GtkNavigationToolbar::force_hide(bool hidden)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_force_hidden = hidden;
    redraw();
}

void GtkNavigationToolbar::update_from_state(std::optional<bridge::NavigationBarState> const& state)
{
    m_shown_state = state;
    redraw();
}

void GtkNavigationToolbar::redraw()
{
    m_look = navigation_toolbar_look(m_shown_state, collapses_without_navigation, m_action_buttons.size(), m_force_hidden);
    gtk_widget_set_visible(m_back.get(), m_look.back);
    gtk_widget_set_sensitive(m_back.get(), m_look.back);
    gtk_widget_set_visible(m_home.get(), m_look.home);
    gtk_widget_set_sensitive(m_home.get(), m_look.home);
    gtk_widget_set_visible(m_refresh.get(), m_look.refresh);
    gtk_widget_set_sensitive(m_refresh.get(), m_look.refresh);
    gtk_widget_set_visible(m_actions, !m_force_hidden);
    // A title bar always has a title: the page's, else the window's.
    auto title = m_look.title.empty() && m_title_bar ? m_window_title : m_look.title;
    gtk_label_set_text(GTK_LABEL(m_title), title.c_str());
    restyle();
    // A title bar stays for the window's own controls; anywhere else the collapsed toolbar goes.
    gtk_widget_set_visible(m_bar.get(), m_title_bar || m_look.height > 0);
    gtk_widget_queue_resize(m_bar.get());
}

void GtkNavigationToolbar::restyle()
{
    std::string css = fmt::format("#velmora-navigation-toolbar {{ min-height: {}px; padding-top: 0; padding-bottom: 0; ",
        NAVIGATION_TOOLBAR_HEIGHT);
    using Background = NavigationToolbarLook::Background;
    if (m_look.background == Background::State)
        css += fmt::format("background: {}; ", css_colour(m_look.background_color));
    else if (m_look.background == Background::Clear && !m_title_bar)
        css += "background: transparent; ";
    bool const tinted = m_look.background == Background::State && m_look.show_navbar;
    if (tinted) {
        install_tinted_title_buttons_style();
        css += fmt::format("color: {}; ", css_colour(m_look.foreground));
        gtk_style_context_add_class(gtk_widget_get_style_context(m_bar.get()), "velmora-tinted");
    } else {
        gtk_style_context_remove_class(gtk_widget_get_style_context(m_bar.get()), "velmora-tinted");
    }
    if (!m_look.separator)
        css += "border-bottom-color: transparent; box-shadow: none; ";
    else if (m_look.show_navbar)
        css += fmt::format("border-bottom: 1px solid {}; ", css_colour(m_look.divider));
    css += "} ";
    if (m_look.show_navbar) {
        css += fmt::format("#velmora-toolbar-title {{ color: {}; font-size: 13px; font-weight: 500; }} ",
            css_colour(m_look.foreground));
        set_icon(m_back.get(), "icon_back", m_look.foreground);
        set_icon(m_home.get(), "icon_home", m_look.foreground);
        set_icon(m_refresh.get(), "icon_browser_refresh", m_look.foreground);
    }
    gtk_css_provider_load_from_data(m_style.get(), css.c_str(), -1, nullptr);
}

void GtkNavigationToolbar::set_icon(GtkWidget* button, char const* name, std::uint32_t argb)
{
    auto const icon = GObjectPtr<GdkPixbuf>::adopt(icons::image(name, std::pair { ICON_SIZE, ICON_SIZE }));
    GtkWidget* image = nullptr;
    if (icon) {
        // The buttons are drawn in the bar's foreground at 80 %.
        auto const drawn = GObjectPtr<GdkPixbuf>::adopt(
            icons::tinted(icon.get(), ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0));
        image = gtk_image_new_from_pixbuf(drawn.get());
        gtk_widget_set_opacity(image, 0.8);
    } else {
        image = gtk_image_new_from_icon_name(button == m_back.get() ? "go-previous-symbolic"
                : button == m_home.get()                            ? "go-home-symbolic"
                                                              : "view-refresh-symbolic",
            GTK_ICON_SIZE_BUTTON);
    }
    gtk_button_set_image(GTK_BUTTON(button), image);
}

void GtkNavigationToolbar::update_host_actions(std::vector<NyAppUIActionItem> const& items)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (!m_action_items.replace(items))
        return;
    for (auto& button : m_action_buttons) {
        g_signal_handlers_disconnect_by_data(button.get(), this);
        gtk_widget_destroy(button.get());
        button.reset();
    }
    m_action_buttons.clear();
    for (auto const& item : items) {
        auto held = GObjectPtr<GtkWidget>::sink(gtk_button_new());
        auto* button = held.get();
        gtk_widget_set_name(button, ("velmora-host-action-" + item.id).c_str());
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_tooltip_text(button, item.label.c_str());
        gtk_widget_set_size_request(button, BUTTON_SIZE, BUTTON_SIZE);
        gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
        g_object_set_data_full(G_OBJECT(button), "velmora-action-id", g_strdup(item.id.c_str()), g_free);
        // The generic symbol until the action's own icon is decoded, off the main thread, and
        // where its file holds no picture.
        GtkWidget* image = gtk_image_new_from_icon_name("view-app-grid-symbolic", GTK_ICON_SIZE_BUTTON);
        if (item.icon_url) {
            std::string path = *item.icon_url;
            if (path.starts_with("file://"))
                path = path.substr(7);
            ui::gtk::web_picture_file_later(path, ICON_SIZE, image, [](GtkWidget* image, GObjectPtr<GdkPixbuf> picture) {
                if (picture)
                    gtk_image_set_from_pixbuf(GTK_IMAGE(image), picture.get());
            }, ui::gtk::PictureAsker::host());
        }
        gtk_widget_set_opacity(image, 0.6);
        gtk_button_set_image(GTK_BUTTON(button), image);
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* pressed, gpointer self) {
            auto* toolbar = static_cast<GtkNavigationToolbar*>(self);
            auto const* id = static_cast<char const*>(g_object_get_data(G_OBJECT(pressed), "velmora-action-id"));
            if (id && *id && toolbar->on_host_action)
                toolbar->on_host_action(id);
        }), this);
        gtk_box_pack_start(GTK_BOX(m_actions), button, FALSE, FALSE, 0);
        gtk_widget_show(button);
        m_action_buttons.push_back(std::move(held));
    }
    redraw();
}

std::string GtkNavigationToolbar::title() const { return gtk_label_get_text(GTK_LABEL(m_title)); }

}
