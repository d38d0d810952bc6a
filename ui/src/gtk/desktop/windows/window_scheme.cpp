#include "window_scheme.h"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace velmora::ui::desktop {

namespace {

constexpr char const* LIGHT = "velmora-scheme-light";
constexpr char const* DARK = "velmora-scheme-dark";

// The colours of a scheme's menus, as the theme draws them in that scheme, but for the item the
// keyboard or the pointer is on: its mark reads at 3:1 or more against the menu and its text at
// 4.5:1 on the mark (the dark theme's own marked it at 1.8:1).
struct Palette {
    char const* name;
    char const* bar;
    char const* menu;
    char const* ink;
    char const* dim;
    char const* selected;
    char const* on_selected;
    char const* line;
    char const* frame;
    char const* outline;
};

// The window's frame (the band the toolkit draws round a window it decorates itself) is the
// scheme's, and its outline reads at 3:1 against it: the theme's outline all but vanished.
constexpr Palette LIGHT_PALETTE { LIGHT, "#f6f5f4", "#ffffff", "#2e3436", "#5e6566", "#1c71d8", "#ffffff", "rgba(0,0,0,0.15)",
    "#ffffff", "#8a8a8a" };
constexpr Palette DARK_PALETTE { DARK, "#353535", "#2e2e2e", "#eeeeec", "#a8a8a6", "#78aeed", "#1e1e1e", "rgba(255,255,255,0.15)",
    "#2d2d2d", "#808080" };

// A menu's rules name the class on its popup window (a menu is a toplevel of its own, outside
// the window it opens from); a popover is drawn inside its window, below the window's class. A
// menu's heading stays a little dimmer than a choice, its address line dimmer still.
std::string rules_of(Palette const& p)
{
    return fmt::format(".{0} menubar {{ background-color: {1}; color: {3}; box-shadow: inset 0 -1px {7}; }}"
                       ".{0} menubar > menuitem {{ color: {3}; }}"
                       ".{0} menubar > menuitem:hover {{ background-color: {5}; color: {6}; box-shadow: none; }}"
                       ".{0} menubar > menuitem:disabled {{ color: {4}; }}"
                       ".{0} menu, .{0} .menu, .{0} .context-menu {{ background-color: {2}; color: {3}; border-color: {7}; }}"
                       ".{0} menu menuitem {{ color: {3}; }}"
                       ".{0} menu menuitem:hover {{ background-color: {5}; color: {6}; }}"
                       ".{0} menu menuitem:disabled, .{0} menu menuitem:disabled label {{ color: {4}; }}"
                       ".{0} menu menuitem.velmora-menu-heading:disabled, .{0} menu menuitem.velmora-menu-heading:disabled label"
                       " {{ color: alpha({3}, 0.8); }}"
                       ".{0} menu menuitem.velmora-menu-heading:disabled label.dim-label {{ color: alpha({3}, 0.7); }}"
                       ".{0} menu separator {{ background-color: {7}; }}"
                       ".{0} popover {{ background-color: {2}; color: {3}; border-color: {7}; }}"
                       ".{0} popover modelbutton {{ color: {3}; }}"
                       ".{0} popover modelbutton:hover {{ background-color: {5}; color: {6}; }}"
                       // The header's and the tab bar's buttons (the "more" button, back, the
                       // tabs) take the scheme's ink, and with it their focus ring, which is
                       // drawn halfway between the selection colour and the ink: in the theme's
                       // ink a light window's ring was the dark theme's pale blue on white. The
                       // header's buttons lie flat on the header, as the page colours it, instead
                       // of on the theme's face. A header the page tints keeps the page's ink.
                       ".{0} headerbar:not(.velmora-tinted) button:not(.titlebutton), .{0} #velmora-tab-bar button {{ color: {3}; }}"
                       ".{0} headerbar:not(.velmora-tinted) button:not(.titlebutton) {{ background-image: none;"
                       " background-color: transparent; border-color: transparent; box-shadow: none; text-shadow: none;"
                       " -gtk-icon-shadow: none; }}"
                       ".{0} headerbar:not(.velmora-tinted) button:not(.titlebutton):hover {{ background-color: alpha({3}, 0.1);"
                       " border-color: {7}; }}"
                       ".{0} headerbar:not(.velmora-tinted) button:not(.titlebutton):active,"
                       " .{0} headerbar:not(.velmora-tinted) button:not(.titlebutton):checked"
                       " {{ background-color: alpha({3}, 0.18); border-color: {7}; }}"
                       ".{0} headerbar:not(.velmora-tinted) button:focus, .{0} #velmora-tab-bar button:focus"
                       " {{ outline-color: mix({5}, {3}, 0.5); }}"
                       // The window's own frame: its ground, the band and outline round it, and
                       // a header the page does not tint (its title and the window's buttons),
                       // which the desktop's theme drew in its own scheme round a page drawn in
                       // the other.
                       ".{0}.background {{ background-color: {1}; color: {3}; }}"
                       ".{0} decoration, .{0} decoration:backdrop {{ box-shadow: 0 3px 9px 1px rgba(0,0,0,0.5), 0 0 0 1px {9}; }}"
                       ".{0}.solid-csd decoration, .{0}.solid-csd decoration:backdrop {{ background-color: {9}; border-color: {9};"
                       " box-shadow: inset 0 0 0 3px {8}; }}"
                       ".{0} headerbar:not(.velmora-tinted), .{0} headerbar:not(.velmora-tinted):backdrop {{ background: {1}; color: {3};"
                       " border-color: {7}; box-shadow: none; }}"
                       ".{0} headerbar:not(.velmora-tinted) .title, .{0} headerbar:not(.velmora-tinted) .subtitle,"
                       " .{0} headerbar:not(.velmora-tinted) button.titlebutton {{ color: {3}; }}"
                       // The sidebar's rows, its buttons and the words and symbols in them take
                       // the scheme's ink with its ground: pinned light on a dark desktop they
                       // kept the dark theme's pale ink on the light ground.
                       ".{0} #velmora-sidebar-slot, .{0} #velmora-sidebar-slot button {{ color: {3}; }}"
                       // The browser's toolbar: its address field and its flat buttons are the
                       // scheme's, as the window round them is. Pinned light on a dark desktop
                       // they kept the dark theme's field and faces, a dark bar in a light window.
                       ".{0} #velmora-browser-toolbar entry {{ background-image: none; background-color: {2}; color: {3};"
                       " border-color: {9}; box-shadow: none; }}"
                       ".{0} #velmora-browser-toolbar entry:focus {{ border-color: {5}; box-shadow: inset 0 0 0 1px {5}; }}"
                       ".{0} #velmora-browser-toolbar entry selection {{ background-color: {5}; color: {6}; }}"
                       ".{0} #velmora-browser-toolbar entry image {{ color: {4}; }}"
                       ".{0} #velmora-browser-toolbar button {{ color: {3}; background-image: none; background-color: transparent;"
                       " border-color: transparent; box-shadow: none; text-shadow: none; -gtk-icon-shadow: none; }}"
                       ".{0} #velmora-browser-toolbar button:hover {{ background-color: alpha({3}, 0.1); border-color: {7}; }}"
                       ".{0} #velmora-browser-toolbar button:active, .{0} #velmora-browser-toolbar button:checked"
                       " {{ background-color: alpha({3}, 0.18); border-color: {7}; }}"
                       ".{0} #velmora-browser-toolbar button:disabled {{ color: alpha({3}, 0.45); }}"
                       ".{0} #velmora-browser-toolbar button:focus {{ outline-color: mix({5}, {3}, 0.5); }}",
        p.name, p.bar, p.menu, p.ink, p.dim, p.selected, p.on_selected, p.line, p.frame, p.outline);
}

// The screen's rules of the sidebar's rows (a lit plate, a selected tab's accent, the pins' tiles)
// and of the cards the window's areas lie on name the desktop theme's colours; a schemed
// window's are the scheme's. Of two style sheets of
// one priority the later one's rule holds, whatever the selectors, so these stand a step above
// the rows' own sheets.
std::string row_rules_of(Palette const& p)
{
    return fmt::format(".{0} .velmora-sidebar-group-header.velmora-hovered {{ background-color: alpha({1}, 0.06); }}"
                       ".{0} .velmora-sidebar-group-header.velmora-active-group, .{0} .velmora-rail-highlight"
                       " {{ background-color: alpha({2}, 0.16); }}"
                       ".{0} .velmora-browser-row-title.velmora-accent {{ color: mix({2}, {1}, 0.65); }}"
                       ".{0} .velmora-bookmark-tile {{ background-color: alpha({1}, 0.07); }}"
                       ".{0} .velmora-bookmark-tile:hover {{ background-color: alpha({1}, 0.14); }}"
                       ".{0} .velmora-bookmark-letter {{ color: alpha({1}, 0.6); }}"
                       // The cards the main area and the panels are drawn on: the browser's
                       // toolbar lies on the main area's card, which kept the desktop's ground.
                       ".{0} .velmora-content-card, .{0} .velmora-panel-card {{ background-color: {3}; }}",
        p.name, p.ink, p.selected, p.menu);
}

// The window a menu opens from: a submenu's item lies in the menu it opens from.
GtkWidget* owner_of(GtkWidget* menu)
{
    for (int hops = 0; menu && hops < 32; ++hops) {
        GtkWidget* attach = gtk_menu_get_attach_widget(GTK_MENU(menu));
        if (!attach)
            return nullptr;
        GtkWidget* outer = gtk_widget_get_ancestor(attach, GTK_TYPE_MENU);
        if (!outer) {
            GtkWidget* top = gtk_widget_get_toplevel(attach);
            return GTK_IS_WINDOW(top) ? top : nullptr;
        }
        menu = outer;
    }
    return nullptr;
}

void mark(GtkWidget* widget, std::optional<bool> dark)
{
    auto* context = gtk_widget_get_style_context(widget);
    for (auto [name, wanted] : { std::pair { LIGHT, dark == false }, std::pair { DARK, dark == true } })
        if (wanted)
            gtk_style_context_add_class(context, name);
        else
            gtk_style_context_remove_class(context, name);
}

std::optional<bool> scheme_of(GtkWidget* window)
{
    auto* context = gtk_widget_get_style_context(window);
    if (gtk_style_context_has_class(context, DARK))
        return true;
    if (gtk_style_context_has_class(context, LIGHT))
        return false;
    return std::nullopt;
}

// Every menu, as it comes on screen, takes the scheme of the window it opens from: the menu
// bar's menus, a page's context menu and the ones the window builds alike.
gboolean on_map(GSignalInvocationHint*, guint count, GValue const* values, gpointer)
{
    if (count == 0 || !G_VALUE_HOLDS_OBJECT(&values[0]))
        return TRUE;
    auto* object = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (!object || !GTK_IS_MENU(object))
        return TRUE;
    auto* menu = GTK_WIDGET(object);
    auto* owner = owner_of(menu);
    if (auto* popup = gtk_widget_get_toplevel(menu); popup && popup != menu)
        mark(popup, owner ? scheme_of(owner) : std::nullopt);
    return TRUE;
}

void install_once()
{
    static bool const installed = [] {
        auto* provider = gtk_css_provider_new();
        auto const rules = rules_of(LIGHT_PALETTE) + rules_of(DARK_PALETTE);
        gtk_css_provider_load_from_data(provider, rules.c_str(), -1, nullptr);
        // Lives as long as the process, as the hook does.
        if (auto* screen = gdk_screen_get_default())
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        auto* rows = gtk_css_provider_new();
        auto const row_rules = row_rules_of(LIGHT_PALETTE) + row_rules_of(DARK_PALETTE);
        gtk_css_provider_load_from_data(rows, row_rules.c_str(), -1, nullptr);
        if (auto* screen = gdk_screen_get_default())
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(rows), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr, nullptr);
        return true;
    }();
    (void)installed;
}

}

GdkRGBA focus_ring_colour(GtkWidget* widget)
{
    GdkRGBA selection { 0.21, 0.52, 0.89, 1 }, ink { 0.18, 0.2, 0.21, 1 };
    auto* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    if (auto const dark = top ? scheme_of(top) : std::nullopt) {
        auto const& palette = *dark ? DARK_PALETTE : LIGHT_PALETTE;
        gdk_rgba_parse(&selection, palette.selected);
        gdk_rgba_parse(&ink, palette.ink);
    } else if (widget) {
        auto* style = gtk_widget_get_style_context(widget);
        gtk_style_context_lookup_color(style, "theme_selected_bg_color", &selection);
        gtk_style_context_lookup_color(style, "theme_fg_color", &ink);
    }
    return { (selection.red + ink.red) / 2, (selection.green + ink.green) / 2, (selection.blue + ink.blue) / 2, 1 };
}

void set_window_scheme(GtkWindow* window, std::optional<bool> dark)
{
    if (!window)
        return;
    install_once();
    mark(GTK_WIDGET(window), dark);
}

}
