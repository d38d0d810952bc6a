#include "control_style.h"

#include <gtk/gtk.h>

namespace velmora::ui::desktop {

namespace {

// The theme marks the keyboard's focus with a dotted line in a third of the control's ink,
// which reads at 1.5 to 2.5:1 on what it is drawn on, and marks a focused field with its
// selection colour, which all but vanishes on the dark theme's fields; an empty field's frame
// is the only thing that shows where it is, and it read at 1.3:1.
//
// The mark here is a solid ring of 2 points along the control's own edge, in the selection
// colour drawn halfway to the control's own ink: the ink reads on the surface the control is
// drawn on (the theme's, a mini-app's coloured header, the terminal's palette), and the
// selection colour keeps the ring apart from the text. A button filled with a colour of its
// own (a destructive or suggested answer) takes its ink alone, white on its fill, two points
// inside its edge: along the edge the white stood against the light dialog round the button
// and read 1.1:1 there. A field
// frames itself in the text's ink a little towards its base, and when it has the keyboard in
// the ring's colour, two points wide.
constexpr char const* STYLE =
    "@define-color velmora_focus_ring mix(@theme_selected_bg_color, currentColor, 0.5);"
    "*:focus { outline-color: @velmora_focus_ring; outline-style: solid; outline-width: 2px; outline-offset: -2px; }"
    "button.destructive-action:focus, button.suggested-action:focus { outline-color: currentColor; outline-offset: -4px; }"
    // The greyed hint an empty field shows: the toolkit's own grey read at 2.4 to 4:1 on a
    // field; the text's ink a third of the way to the field's reads in both themes and still
    // looks like a hint.
    "@define-color placeholder_text_color mix(@theme_fg_color, @theme_base_color, 0.3);"
    "entry { border-color: mix(@theme_fg_color, @theme_base_color, 0.35); }"
    "entry:focus { border-color: mix(@theme_selected_bg_color, @theme_fg_color, 0.5);"
    " box-shadow: inset 0 0 0 1px mix(@theme_selected_bg_color, @theme_fg_color, 0.5); }"
    // A menu's heading names what the menu acts on and is no choice of its own: it stays
    // unselectable, but drawn in the theme's greyed ink it read at 3:1, and its dimmed address
    // line at 2:1 or less. The address stays a little lighter than the title.
    "menuitem.velmora-menu-heading:disabled, menuitem.velmora-menu-heading:disabled label { color: alpha(@theme_fg_color, 0.8); }"
    "menuitem.velmora-menu-heading:disabled label.dim-label { opacity: 1; color: alpha(@theme_fg_color, 0.7); }"
    // A menu item's shortcut ("Ctrl+Q") in the theme's greyed ink read at 3.3:1 on the light
    // menu; nearer the item's own ink it reads in both schemes and still stands back.
    "menu menuitem accelerator { color: alpha(currentColor, 0.75); }"
    // A bar's running download keeps the bar's height: its bar is a thin line under its name,
    // the done part in the selection colour on a trough of the text's ink. The brief one of a
    // narrow bar, under only its percent, is shorter.
    "button.velmora-downloads progressbar trough, button.velmora-downloads-brief progressbar trough { min-height: 3px;"
    " min-width: 60px; background-color: alpha(@theme_fg_color, 0.25); border: none; }"
    "button.velmora-downloads-brief progressbar trough { min-width: 36px; }"
    "button.velmora-downloads progressbar progress, button.velmora-downloads-brief progressbar progress { min-height: 3px;"
    " background-color: @theme_selected_bg_color; border: none; }"
    "button.velmora-downloads label, button.velmora-downloads-brief label { font-size: 11px; }";

}

void install_control_style()
{
    static GtkCssProvider* style = [] {
        auto* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, STYLE, -1, nullptr);
        if (auto* screen = gdk_screen_get_default())
            gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return provider;
    }();
    (void)style;
}

}
