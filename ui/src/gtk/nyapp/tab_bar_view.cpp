#include "tab_bar_view.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/pictures/picture_loader.h"

#include <velmora/platform/main_thread.h>
#include <velmora/ui/desktop/l10n.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::ui::nyapp::gtk {

using ui::gtk::GObjectPtr;

namespace {

constexpr double TAB_ICON_SIZE = 24;
constexpr double DISC_SIZE = 32;
constexpr double CORNER_FRACTION = 0.22;
constexpr double CELL_HEIGHT = 64;
// Between the overflow panel and the bar under it.
constexpr double PANEL_GAP = 8;

std::string rgba(std::uint32_t argb, double alpha_factor = 1.0)
{
    return fmt::format("rgba({},{},{},{:.3f})", (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF,
        ((argb >> 24) & 0xFF) / 255.0 * alpha_factor);
}

// Gives one widget its own style; the provider lives as long as the widget.
void style(GtkWidget* widget, std::string const& css)
{
    auto* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Handed to the widget's data, whose destroy notify releases it with the widget.
    g_object_set_data_full(G_OBJECT(widget), "velmora-style", provider, g_object_unref);
}

// A file icon drawn into a square: a template stretched and tinted, any other picture filling
// the square (its middle kept) with rounded corners. Until the file is decoded, and when it
// holds no picture, the item's mark stands in.
struct FileIcon {
    GObjectPtr<GdkPixbuf> pixbuf;
    bool template_icon = false;
    std::uint32_t tint = 0;
    double size = TAB_ICON_SIZE;
};

void draw_mark(GtkWidget* widget, cairo_t* cr, std::uint32_t argb)
{
    double const width = gtk_widget_get_allocated_width(widget);
    double const height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
        ((argb >> 24) & 0xFF) / 255.0);
    cairo_arc(cr, width / 2, height / 2, std::min(width, height) * 0.22, 0, 2 * G_PI);
    cairo_fill(cr);
}

gboolean draw_file_icon(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto const& icon = *static_cast<FileIcon*>(data);
    if (!icon.pixbuf) {
        draw_mark(widget, cr, icon.tint);
        return TRUE;
    }
    double width = gdk_pixbuf_get_width(icon.pixbuf.get());
    double height = gdk_pixbuf_get_height(icon.pixbuf.get());
    if (width <= 0 || height <= 0)
        return TRUE;
    auto size = icon.size;
    cairo_save(cr);
    if (icon.template_icon) {
        cairo_scale(cr, size / width, size / height);
        cairo_set_source_rgba(cr, ((icon.tint >> 16) & 0xFF) / 255.0, ((icon.tint >> 8) & 0xFF) / 255.0,
            (icon.tint & 0xFF) / 255.0, ((icon.tint >> 24) & 0xFF) / 255.0);
        // Only the picture's alpha shapes the tint.
        cairo_surface_t* mask = gdk_cairo_surface_create_from_pixbuf(icon.pixbuf.get(), 1, nullptr);
        cairo_mask_surface(cr, mask, 0, 0);
        cairo_surface_destroy(mask);
    } else {
        double radius = CORNER_FRACTION * size;
        cairo_new_sub_path(cr);
        cairo_arc(cr, size - radius, radius, radius, -M_PI / 2, 0);
        cairo_arc(cr, size - radius, size - radius, radius, 0, M_PI / 2);
        cairo_arc(cr, radius, size - radius, radius, M_PI / 2, M_PI);
        cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_clip(cr);
        double side = std::min(width, height);
        double factor = size / side;
        cairo_scale(cr, factor, factor);
        gdk_cairo_set_source_pixbuf(cr, icon.pixbuf.get(), -(width - side) / 2, -(height - side) / 2);
        cairo_paint(cr);
    }
    cairo_restore(cr);
    return TRUE;
}

// The tab's icon; null when none can be found.
GtkWidget* icon_widget(NyAppCorePort& core, std::string const& app_id, std::string const& path, double size, std::uint32_t tint)
{
    if (path.empty())
        return nullptr;
    if (path.starts_with("SF:")) {
        // Symbolic names come from the desktop's icon theme, recoloured by the tint.
        auto name = path.substr(3);
        auto* theme = gtk_icon_theme_get_default();
        if (!gtk_icon_theme_has_icon(theme, name.c_str()) && gtk_icon_theme_has_icon(theme, (name + "-symbolic").c_str()))
            name += "-symbolic";
        if (!gtk_icon_theme_has_icon(theme, name.c_str()))
            return nullptr;
        auto* image = gtk_image_new_from_icon_name(name.c_str(), GTK_ICON_SIZE_BUTTON);
        gtk_image_set_pixel_size(GTK_IMAGE(image), int(std::lround(size)));
        style(image, "* { color: " + rgba(tint) + "; }");
        return image;
    }
    std::string file = path;
    if (!path.starts_with("/")) {
        auto uri = core.resolve_ny_uri(app_id, path);
        if (!uri || !uri->starts_with("file://"))
            return nullptr;
        file = uri->substr(7);
    }
    auto* icon = new FileIcon { {}, is_template_icon(path), tint, size };
    auto* area = gtk_drawing_area_new();
    // Drawn on the button's own window, so a press on the icon is the button's press.
    gtk_widget_set_has_window(area, FALSE);
    gtk_widget_set_size_request(area, int(std::lround(size)), int(std::lround(size)));
    g_signal_connect(area, "draw", G_CALLBACK(draw_file_icon), icon);
    g_object_set_data_full(G_OBJECT(area), "velmora-icon", icon, [](gpointer data) {
        delete static_cast<FileIcon*>(data);
    });
    // Read and decoded off the main thread: a mini-app's icon may be a picture that draws for
    // seconds, or a FIFO. Decoded at twice the shown side, for a screen of twice the density.
    ui::gtk::web_picture_file_later(file, int(std::ceil(2 * size)), area, [](GtkWidget* area, GObjectPtr<GdkPixbuf> picture) {
        static_cast<FileIcon*>(g_object_get_data(G_OBJECT(area), "velmora-icon"))->pixbuf = std::move(picture);
        gtk_widget_queue_draw(area);
    }, ui::gtk::PictureAsker::app(app_id));
    return area;
}

// The mark of an item without an icon of its own: a dot in the item's tint, so that every item
// shows a symbol above its caption and the selected one is not told apart by its disc alone.
GtkWidget* mark_widget(double size, std::uint32_t tint)
{
    auto* area = gtk_drawing_area_new();
    // Drawn on the button's own window, as a file icon is.
    gtk_widget_set_has_window(area, FALSE);
    gtk_widget_set_size_request(area, int(std::lround(size)), int(std::lround(size)));
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
        draw_mark(widget, cr, static_cast<std::uint32_t>(GPOINTER_TO_UINT(data)));
        return FALSE;
    }), GUINT_TO_POINTER(tint));
    return area;
}

// The badge pill or the red dot over an icon's top right corner; null for none.
GtkWidget* marker_widget(TabMarker marker, std::string const& badge, double scale)
{
    if (marker == TabMarker::None)
        return nullptr;
    GtkWidget* widget = nullptr;
    if (marker == TabMarker::Badge) {
        widget = gtk_label_new(badge.c_str());
        gtk_widget_set_name(widget, "velmora-tab-badge");
        style(widget, fmt::format("* {{ background-color: {}; color: white; border-radius: {}px; padding: {}px {}px; "
                                  "font-size: {}px; font-weight: 500; }}",
                          rgba(BADGE_RED), 8 * scale, 1 * scale, 5 * scale, 10 * scale));
    } else {
        widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_name(widget, "velmora-tab-red-dot");
        int side = std::max(1, int(std::lround(8 * scale)));
        gtk_widget_set_size_request(widget, side, side);
        style(widget, fmt::format("* {{ background-color: {}; border-radius: {}px; }}", rgba(BADGE_RED), side / 2.0));
    }
    gtk_widget_set_halign(widget, GTK_ALIGN_END);
    gtk_widget_set_valign(widget, GTK_ALIGN_START);
    return widget;
}

// The icon square with its selection disc and marker, and the caption below it. The button
// hears only presses on its own window: nothing in the face takes the pointer for itself (no
// window of its own, and the overlay's windows let presses through), so a press on the icon or
// the disc is the button's as one on the caption is.
GtkWidget* tab_face(GtkWidget* icon, bool selected, std::uint32_t selected_color, GtkWidget* marker, std::string const& caption,
    std::uint32_t tint, double scale)
{
    auto* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, int(std::lround(4 * scale)));
    gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
    auto* square = gtk_overlay_new();
    int disc = int(std::lround(DISC_SIZE * scale));
    auto* disc_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(disc_box, disc, disc);
    if (selected)
        style(disc_box, fmt::format("* {{ background-color: {}; border-radius: {}px; }}", rgba(selected_color, 0.2), disc / 2.0));
    gtk_container_add(GTK_CONTAINER(square), disc_box);
    if (icon) {
        gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
        gtk_overlay_add_overlay(GTK_OVERLAY(square), icon);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(square), icon, TRUE);
    }
    if (marker) {
        gtk_overlay_add_overlay(GTK_OVERLAY(square), marker);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(square), marker, TRUE);
    }
    gtk_widget_set_halign(square, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(column), square, FALSE, FALSE, 0);
    if (!caption.empty()) {
        auto* label = gtk_label_new(caption.c_str());
        gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
        gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
        style(label, fmt::format("* {{ color: {}; font-size: {}px; font-weight: 500; }}", rgba(tint), 10 * scale));
        gtk_box_pack_start(GTK_BOX(column), label, FALSE, FALSE, 0);
    }
    return column;
}

GtkWidget* plain_button(GtkWidget* face, double scale)
{
    auto* button = gtk_button_new();
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_can_focus(button, FALSE);
    style(button, fmt::format("* {{ padding: {}px {}px; background: none; border: none; box-shadow: none; }}", 4 * scale, 2 * scale));
    gtk_container_add(GTK_CONTAINER(button), face);
    return button;
}

}

// The host's view of the popover; it outlives the view only as an empty shell.
class GtkTabBarView::Presenter final : public OverflowPresenter {
public:
    explicit Presenter(GtkTabBarView* view)
        : view(view)
    {
    }
    bool present(OverflowRequest request) override { return view && view->present(std::move(request)); }
    void close() override
    {
        if (view)
            view->close_panel();
    }
    GtkTabBarView* view;
};

GtkTabBarView::GtkTabBarView(std::shared_ptr<NyAppCorePort> core, std::string app_id, TabBarHost::Listener listener)
    : m_core(std::move(core))
    , m_app_id(std::move(app_id))
    , m_presenter(std::make_shared<Presenter>(this))
    , m_host(std::make_shared<TabBarHost>(m_core, m_presenter))
    , m_root(GObjectPtr<GtkWidget>::sink(gtk_event_box_new()))
    , m_root_style(GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new()))
{
    gtk_widget_set_name(m_root.get(), "velmora-tab-bar");
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_root.get()), GTK_STYLE_PROVIDER(m_root_style.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_widget_set_no_show_all(m_root.get(), TRUE);
    // The panel goes with the bar: when the bar leaves the screen (its app's area gives way to
    // another, the bar is hidden) the panel closes, and the host hears of it after the change
    // that hid the bar, which may be the host's own redraw.
    g_signal_connect(m_root.get(), "unmap", G_CALLBACK(+[](GtkWidget*, gpointer self) {
        auto* view = static_cast<GtkTabBarView*>(self);
        if (!view->m_panel)
            return;
        auto dismissed = view->m_request.on_dismiss;
        view->close_panel(false);
        if (dismissed)
            platform::post_to_main(std::move(dismissed));
    }), this);
    // A bar moved within the panel's layer (the window resized) moves the panel with it.
    g_signal_connect(m_root.get(), "size-allocate", G_CALLBACK(+[](GtkWidget* bar, GdkRectangle* allocation, gpointer self) {
        auto* view = static_cast<GtkTabBarView*>(self);
        int x = 0;
        int y = 0;
        if (view->m_panel && view->m_panel_layer
            && gtk_widget_translate_coordinates(bar, GTK_WIDGET(view->m_panel_layer.get()), 0, 0, &x, &y)
            && (x != view->m_placed_under.x || y != view->m_placed_under.y || allocation->width != view->m_placed_under.width))
            gtk_widget_queue_resize(view->m_panel);
    }), this);
    m_host->set_listener(std::move(listener));
    m_host->set_changed_handler([this] { redraw(); });
    // An app whose bar the core does not know yet starts hidden; the next refresh finds it.
    m_host->initialize(m_core->get_tab_bar(m_app_id).value_or(bridge::TabBar {}), m_app_id);
}

GtkTabBarView::~GtkTabBarView()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_presenter->view = nullptr;
    m_host->set_changed_handler(nullptr);
    close_panel(false);
    g_signal_handlers_disconnect_by_data(m_root.get(), this);
    gtk_widget_destroy(m_root.get());
    // The bar's root goes before its style, both before the members below them.
    m_root.reset();
    m_root_style.reset();
}

void GtkTabBarView::redraw()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // A bar that has the keyboard keeps it on the same button across the redraw that a switch
    // by Return brings.
    std::optional<std::size_t> keep;
    if (auto* toplevel = m_box ? gtk_widget_get_toplevel(m_box) : nullptr; GTK_IS_WINDOW(toplevel))
        if (auto* focus = gtk_window_get_focus(GTK_WINDOW(toplevel)); focus && gtk_widget_is_ancestor(focus, m_box)) {
            auto const shown = buttons();
            if (auto found = std::ranges::find(shown, focus); found != shown.end())
                keep = std::size_t(found - shown.begin());
        }
    if (m_box)
        gtk_widget_destroy(m_box);
    m_box = nullptr;
    m_tabs.clear();
    m_more = nullptr;
    auto const& config = m_host->config();
    bool shown = config && !m_host->hidden() && !m_held_back;
    gtk_widget_set_visible(m_root.get(), shown);
    if (!config)
        return;
    gtk_widget_set_opacity(m_root.get(), config->is_visible ? 1.0 : 0.0);
    auto look = m_host->look();
    auto scale = m_host->display_scale();
    auto css = fmt::format("* {{ background-color: {}; }}", rgba(look.background));
    gtk_css_provider_load_from_data(m_root_style.get(), css.c_str(), -1, nullptr);
    if (look.vertical) {
        m_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
        g_object_set(m_box, "margin-top", 16, "margin-bottom", 16, nullptr);
        gtk_widget_set_size_request(m_root.get(), -1, -1);
    } else {
        m_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, int(std::lround(8 * scale)));
        int inset = int(std::lround(8 * scale));
        g_object_set(m_box, "margin-start", inset, "margin-end", inset, nullptr);
        gtk_widget_set_size_request(m_root.get(), -1, int(std::lround(look.height)));
    }
    gtk_box_set_homogeneous(GTK_BOX(m_box), TRUE);
    for (auto const& tab : look.tabs) {
        auto* button = build_tab(tab, scale);
        m_tabs.push_back(button);
        gtk_box_pack_start(GTK_BOX(m_box), button, TRUE, TRUE, 0);
    }
    if (look.more) {
        m_more = build_more(*look.more, scale);
        gtk_box_pack_start(GTK_BOX(m_box), m_more, TRUE, TRUE, 0);
    }
    gtk_container_add(GTK_CONTAINER(m_root.get()), m_box);
    gtk_widget_show_all(m_box);
    // One stop for Tab: the button that had the keyboard, else the selected tab's (the more
    // button's when the selected tab is among the overflow), else the first.
    auto const stops = buttons();
    if (stops.empty())
        return;
    std::size_t stop = 0;
    for (std::size_t at = 0; at < look.tabs.size(); ++at)
        if (look.tabs[at].selected)
            stop = at;
    if (m_more && look.more && look.more->active)
        stop = stops.size() - 1;
    if (keep)
        stop = std::min(*keep, stops.size() - 1);
    gtk_widget_set_can_focus(stops[stop], TRUE);
    if (keep)
        gtk_widget_grab_focus(stops[stop]);
}

std::vector<GtkWidget*> GtkTabBarView::buttons() const
{
    auto shown = m_tabs;
    if (m_more)
        shown.push_back(m_more);
    return shown;
}

void GtkTabBarView::move_focus(GtkWidget* from, GtkWidget* to)
{
    gtk_widget_set_can_focus(from, FALSE);
    gtk_widget_set_can_focus(to, TRUE);
    gtk_widget_grab_focus(to);
}

gboolean GtkTabBarView::on_key_press(GtkWidget* button, GdkEventKey* event, gpointer self)
{
    auto* view = static_cast<GtkTabBarView*>(self);
    if (event->state & gtk_accelerator_get_default_mod_mask())
        return FALSE;
    bool const vertical = view->m_box && gtk_orientable_get_orientation(GTK_ORIENTABLE(view->m_box)) == GTK_ORIENTATION_VERTICAL;
    bool const rtl = gtk_widget_get_direction(button) == GTK_TEXT_DIR_RTL;
    int by = 0;
    switch (event->keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        by = vertical ? 0 : (rtl ? 1 : -1);
        break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        by = vertical ? 0 : (rtl ? -1 : 1);
        break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        by = vertical ? -1 : 0;
        break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        by = vertical ? 1 : 0;
        break;
    default:
        // Return and Space are the button's own: they switch to its tab.
        return FALSE;
    }
    if (by == 0)
        return FALSE;
    // The arrows stay in the bar at its ends, as they do in any row of tabs.
    auto const shown = view->buttons();
    auto const at = std::ranges::find(shown, button) - shown.begin();
    auto const to = at + by;
    if (at < std::ptrdiff_t(shown.size()) && to >= 0 && to < std::ptrdiff_t(shown.size()))
        move_focus(button, shown[std::size_t(to)]);
    return TRUE;
}

GtkWidget* GtkTabBarView::build_tab(TabButtonLook const& tab, double scale)
{
    auto const& config = *m_host->config();
    auto* icon = icon_widget(*m_core, m_app_id, tab.icon_path, TAB_ICON_SIZE * scale, tab.tint);
    if (!icon)
        icon = mark_widget(TAB_ICON_SIZE * scale, tab.tint);
    auto* face = tab_face(icon, tab.selected, config.selected_color, marker_widget(tab.marker, tab.badge, scale), tab.text,
        tab.tint, scale);
    auto* button = plain_button(face, scale);
    gtk_widget_set_name(button, fmt::format("velmora-tab-{}", tab.index).c_str());
    g_signal_connect(button, "key-press-event", G_CALLBACK(on_key_press), this);
    g_object_set_data(G_OBJECT(button), "velmora-tab-index", GINT_TO_POINTER(tab.index));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer self) {
        auto index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(clicked), "velmora-tab-index"));
        static_cast<GtkTabBarView*>(self)->m_host->set_selected_index(index, true);
    }), this);
    return button;
}

GtkWidget* GtkTabBarView::build_more(MoreButtonLook const& more, double scale)
{
    auto const& config = *m_host->config();
    auto* icon = gtk_image_new_from_icon_name("view-more-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_image_set_pixel_size(GTK_IMAGE(icon), int(std::lround(TAB_ICON_SIZE * scale)));
    style(icon, "* { color: " + rgba(more.tint) + "; }");
    auto* face = tab_face(icon, more.active, config.selected_color,
        more.red_dot ? marker_widget(TabMarker::RedDot, "", scale) : nullptr, l10n::text("ny_tabbar_more"), more.tint, scale);
    auto* button = plain_button(face, scale);
    gtk_widget_set_name(button, "velmora-tab-more");
    g_signal_connect(button, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
        static_cast<GtkTabBarView*>(self)->m_host->toggle_overflow_panel();
    }), this);
    return button;
}

GtkOverlay* GtkTabBarView::panel_layer()
{
    if (m_layer)
        return m_layer.get();
    for (auto* up = gtk_widget_get_parent(m_root.get()); up; up = gtk_widget_get_parent(up))
        if (GTK_IS_OVERLAY(up))
            return GTK_OVERLAY(up);
    // The bar lies in no overlay: the window's content moves into one of the bar's making, which
    // the bar then lies in, and the card stands over the window's content as over a page's.
    auto* toplevel = gtk_widget_get_toplevel(m_root.get());
    auto* content = GTK_IS_WINDOW(toplevel) ? gtk_bin_get_child(GTK_BIN(toplevel)) : nullptr;
    if (!content)
        return nullptr;
    auto* layer = gtk_overlay_new();
    gtk_widget_set_name(layer, "velmora-tab-bar-layer");
    auto const held = ui::gtk::GObjectPtr<GtkWidget>::ref(content);
    gtk_container_remove(GTK_CONTAINER(toplevel), content);
    gtk_container_add(GTK_CONTAINER(layer), content);
    gtk_container_add(GTK_CONTAINER(toplevel), layer);
    gtk_widget_show(layer);
    return GTK_OVERLAY(layer);
}

// The panel is a card of the window itself, laid over the page in an overlay, opaque to its
// edges, with no margin round it, square-cornered and without an arrow. A popover's window
// kept a transparent margin round its card for its arrow and shadow, which the window was to
// fill with what lies under it; where the web engine draws the page straight to the screen
// (its compositing mode on a desktop's graphics), that margin showed the window's ground, a
// band round the card, instead of the page.
bool GtkTabBarView::present(OverflowRequest request)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto* toplevel = gtk_widget_get_toplevel(m_root.get());
    auto* layer = panel_layer();
    if (!m_more || !GTK_IS_WINDOW(toplevel) || !layer || gtk_widget_get_toplevel(GTK_WIDGET(layer)) != toplevel)
        return false;
    close_panel(false);
    m_request = std::move(request);
    auto scale = m_request.display_scale;
    auto rows = overflow_rows(*m_core, m_app_id, m_request.items, m_request.indices, m_request.config, m_request.selected_index);
    // The card is the bar's own plate: its captions and icons are drawn in the bar's tints, which
    // the app chose to read on the bar's colour, not on the desktop theme's. Under a bar with no
    // colour of its own it takes the page colour the app declares for its appearance, and
    // without one the window's own ground, which the bar shows.
    m_plate.reset();
    if ((m_request.config.background_color >> 24) != 0)
        m_plate = m_request.config.background_color;
    else if (auto declared = m_page_color ? m_page_color() : std::nullopt)
        m_plate = *declared | 0xFF000000u;
    m_panel = gtk_event_box_new();
    gtk_widget_set_name(m_panel, "velmora-overflow-panel");
    // Painted whole, before the tabs: the window's ground, then the plate over it as the bar lays
    // its colour over the same ground, so that a plate of its own translucency is opaque too.
    g_signal_connect(m_panel, "draw", G_CALLBACK(+[](GtkWidget* panel, cairo_t* cr, gpointer self) -> gboolean {
        auto const& plate = static_cast<GtkTabBarView*>(self)->m_plate;
        GdkRGBA* ground = nullptr;
        auto* window = gtk_widget_get_style_context(gtk_widget_get_toplevel(panel));
        gtk_style_context_get(window, gtk_style_context_get_state(window), GTK_STYLE_PROPERTY_BACKGROUND_COLOR, &ground, nullptr);
        cairo_set_source_rgb(cr, ground ? ground->red : 0, ground ? ground->green : 0, ground ? ground->blue : 0);
        cairo_paint(cr);
        if (ground)
            gdk_rgba_free(ground);
        if (plate) {
            cairo_set_source_rgba(cr, ((*plate >> 16) & 0xFF) / 255.0, ((*plate >> 8) & 0xFF) / 255.0, (*plate & 0xFF) / 255.0,
                ((*plate >> 24) & 0xFF) / 255.0);
            cairo_paint(cr);
        }
        return FALSE;
    }), this);
    auto* grid = gtk_grid_new();
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    g_object_set(grid, "margin", int(std::lround(8 * scale)), nullptr);
    int width = gtk_widget_get_allocated_width(m_root.get());
    int cell_width = std::max(1, int((width - 24 * scale - 16 * scale) / OVERFLOW_COLUMNS));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < OVERFLOW_COLUMNS; ++c) {
            GtkWidget* slot = nullptr;
            if (auto const& cell = rows[r][c]) {
                auto* icon = icon_widget(*m_core, m_app_id, cell->icon_path, TAB_ICON_SIZE * scale, cell->tint);
                if (!icon)
                    icon = mark_widget(TAB_ICON_SIZE * scale, cell->tint);
                auto* face = tab_face(icon, cell->selected, m_request.config.selected_color,
                    marker_widget(cell->marker, cell->badge, scale), cell->text, cell->tint, scale);
                slot = plain_button(face, scale);
                // The panel's tabs take the keyboard: the arrows and Tab move among them, and
                // Return or Space switch to the one that has it.
                gtk_widget_set_can_focus(slot, TRUE);
                gtk_widget_set_tooltip_text(slot, cell->text.c_str());
                gtk_widget_set_name(slot, fmt::format("velmora-overflow-{}", cell->index).c_str());
                g_object_set_data(G_OBJECT(slot), "velmora-tab-index", GINT_TO_POINTER(cell->index));
                g_signal_connect(slot, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer self) {
                    auto* view = static_cast<GtkTabBarView*>(self);
                    auto index = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(clicked), "velmora-tab-index"));
                    if (auto pick = view->m_request.on_pick)
                        pick(index);
                }), this);
                m_cells.push_back(slot);
            } else {
                slot = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            }
            gtk_widget_set_size_request(slot, cell_width, int(std::lround(CELL_HEIGHT * scale)));
            gtk_grid_attach(GTK_GRID(grid), slot, int(c), int(r), 1, 1);
        }
    }
    gtk_container_add(GTK_CONTAINER(m_panel), grid);
    g_signal_connect(m_panel, "key-press-event", G_CALLBACK(on_panel_key), this);
    g_signal_connect(m_panel, "button-press-event", G_CALLBACK(on_panel_button), this);
    g_signal_connect(m_panel, "button-release-event", G_CALLBACK(on_panel_button), this);
    // The layer may go with the panel in it (its page area closed): the host hears of it.
    g_signal_connect(m_panel, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
        auto* view = static_cast<GtkTabBarView*>(self);
        view->m_panel = nullptr;
        view->m_cells.clear();
        if (auto* layer = view->m_panel_layer.get(); layer && view->m_position_handler)
            g_signal_handler_disconnect(layer, view->m_position_handler);
        view->m_position_handler = 0;
        view->m_panel_layer = nullptr;
        if (auto dismissed = view->m_request.on_dismiss)
            platform::post_to_main(std::move(dismissed));
    }), this);
    m_panel_layer = layer;
    m_position_handler = g_signal_connect(layer, "get-child-position", G_CALLBACK(on_panel_position), this);
    gtk_widget_show_all(m_panel);
    gtk_overlay_add_overlay(layer, m_panel);
    // The window's events go to the panel while it shows, as a modal popover's did: a click
    // beside it closes it and does nothing else, and the keys reach it before the window's own
    // handlers.
    gtk_grab_add(m_panel);
    // The keyboard goes into the panel, onto its selected tab or else its first.
    GtkWidget* focused = m_cells.empty() ? nullptr : m_cells.front();
    for (auto* cell : m_cells)
        if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(cell), "velmora-tab-index")) == m_request.selected_index)
            focused = cell;
    if (focused)
        gtk_widget_grab_focus(focused);
    return true;
}

// Its natural size, centred on the bar and just above it, within the layer.
gboolean GtkTabBarView::on_panel_position(GtkOverlay* layer, GtkWidget* child, GdkRectangle* place, gpointer self)
{
    auto* view = static_cast<GtkTabBarView*>(self);
    if (child != view->m_panel)
        return FALSE;
    GtkRequisition natural {};
    gtk_widget_get_preferred_size(child, nullptr, &natural);
    int const width = gtk_widget_get_allocated_width(GTK_WIDGET(layer));
    int const height = gtk_widget_get_allocated_height(GTK_WIDGET(layer));
    auto& bar = view->m_placed_under;
    bar = { 0, height, gtk_widget_get_allocated_width(view->m_root.get()), 0 };
    gtk_widget_translate_coordinates(view->m_root.get(), GTK_WIDGET(layer), 0, 0, &bar.x, &bar.y);
    int const gap = int(std::lround(PANEL_GAP * view->m_request.display_scale));
    place->width = std::min(natural.width, width);
    place->height = std::min(natural.height, height);
    place->x = std::clamp(bar.x + (bar.width - place->width) / 2, 0, width - place->width);
    place->y = std::clamp(bar.y - gap - place->height, 0, height - place->height);
    return TRUE;
}

// Escape closes the panel; the arrows move among its tabs as they lie (at its ends they stay),
// Tab and Shift+Tab round them, the keyboard kept in the panel while it shows. Return and Space
// are the tab's own: they switch to it.
gboolean GtkTabBarView::on_panel_key(GtkWidget* panel, GdkEventKey* event, gpointer self)
{
    auto* view = static_cast<GtkTabBarView*>(self);
    auto const modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (event->keyval == GDK_KEY_Escape && !modifiers) {
        view->dismiss_panel();
        return TRUE;
    }
    auto const& cells = view->m_cells;
    if (cells.empty() || (modifiers & ~GDK_SHIFT_MASK))
        return FALSE;
    auto* toplevel = gtk_widget_get_toplevel(panel);
    auto* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
    auto const count = std::ptrdiff_t(cells.size());
    auto const at = std::ranges::find(cells, focus) - cells.begin();
    bool const rtl = gtk_widget_get_direction(panel) == GTK_TEXT_DIR_RTL;
    bool const back = event->keyval == GDK_KEY_ISO_Left_Tab || (modifiers & GDK_SHIFT_MASK);
    std::ptrdiff_t to = at;
    switch (event->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:
        to = at == count ? (back ? count - 1 : 0) : (at + (back ? count - 1 : 1)) % count;
        break;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        to = at + (rtl ? 1 : -1);
        break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        to = at + (rtl ? -1 : 1);
        break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        to = at - std::ptrdiff_t(OVERFLOW_COLUMNS);
        break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        to = at + std::ptrdiff_t(OVERFLOW_COLUMNS);
        break;
    default:
        return FALSE;
    }
    // The keyboard somewhere else in the panel comes onto its first tab.
    if (at == count)
        to = 0;
    if (to >= 0 && to < count)
        gtk_widget_grab_focus(cells[std::size_t(to)]);
    return TRUE;
}

// Under the panel's grab every press of the window comes here: one on the card is its tabs'
// own; one beside it closes the panel as it is let go, and neither reaches what lies there.
gboolean GtkTabBarView::on_panel_button(GtkWidget* panel, GdkEventButton* event, gpointer self)
{
    auto* view = static_cast<GtkTabBarView*>(self);
    int x = 0, y = 0;
    if (auto* window = gtk_widget_get_window(panel))
        gdk_window_get_origin(window, &x, &y);
    bool const on_card = event->x_root >= x && event->x_root < x + gtk_widget_get_allocated_width(panel) && event->y_root >= y
        && event->y_root < y + gtk_widget_get_allocated_height(panel);
    if (on_card)
        return FALSE;
    if (event->type == GDK_BUTTON_PRESS)
        view->m_pressed_beside = true;
    else if (event->type == GDK_BUTTON_RELEASE && std::exchange(view->m_pressed_beside, false))
        view->dismiss_panel();
    return TRUE;
}

void GtkTabBarView::dismiss_panel()
{
    auto dismissed = m_request.on_dismiss;
    close_panel();
    if (dismissed)
        dismissed();
}

void GtkTabBarView::close_panel(bool keep_keyboard)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_cells.clear();
    m_pressed_beside = false;
    auto* panel = std::exchange(m_panel, nullptr);
    if (!panel)
        return;
    if (auto* layer = m_panel_layer.get(); layer && m_position_handler)
        g_signal_handler_disconnect(layer, m_position_handler);
    m_position_handler = 0;
    m_panel_layer = nullptr;
    // The panel may be in the middle of its own signal (a click inside it, a key): it is hidden
    // now and destroyed after the current main-loop work.
    g_signal_handlers_disconnect_by_data(panel, this);
    // The keyboard it had goes back to the more button, the bar's stop, before the panel hides
    // and the window would put it nowhere.
    auto* toplevel = gtk_widget_get_toplevel(panel);
    auto* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
    if (keep_keyboard && m_more && focus && gtk_widget_is_ancestor(focus, panel)) {
        auto const stops = buttons();
        auto const stop = std::ranges::find_if(stops, [](GtkWidget* button) { return gtk_widget_get_can_focus(button); });
        move_focus(stop == stops.end() ? m_more : *stop, m_more);
    }
    gtk_grab_remove(panel);
    gtk_widget_hide(panel);
    platform::post_to_main([held = ui::gtk::GObjectPtr<GtkWidget>::ref(panel)] { gtk_widget_destroy(held.get()); });
}

}
