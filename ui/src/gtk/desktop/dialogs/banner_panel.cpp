/*
 * Shows one notification card at a time in a popup window at the top right of the work area and
 * reports how the person answered it. Showing a card first takes down the one before, then builds
 * the widgets, styles the whole tree, places the window and starts a timer that slides and fades
 * it in. A click on an action or on the close button goes through one path, which takes the card
 * down and then reports. The window, the current id and the animation belong together: they are
 * set while a card is built and dropped together when it is hidden.
 */
#include "banner_panel.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/pictures/picture_loader.h"

#include <velmora/platform/banners.h>
#include <velmora/ui/desktop/banner_card.h>
#include <velmora/ui/gtk/common/icons.h>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cmath>

namespace velmora::ui {

namespace {

constexpr int ICON_SIZE = 36;
// How many pixels to the right of its resting place the card starts its reveal.
constexpr int SLIDE = 18;
constexpr double REVEAL_SECONDS = 0.22;

// Takes channels from 0 to 1 and rounds them to 0 to 255, while alpha stays a fraction: 1, 0.5, 0
// and 0.9 give rgba(255,128,0,0.900). The formatting ignores the locale, so the decimal mark stays
// the dot that CSS needs.
std::string css_colour(double r, double g, double b, double a)
{
    return fmt::format("rgba({},{},{},{:.3f})", std::lround(r * 255), std::lround(g * 255), std::lround(b * 255), a);
}

// The card's look: the backdrop, the text colours that read on it, the buttons by style.
std::string card_css(BannerBackdrop const& backdrop)
{
    // True when the card itself is dark; the text and button colours below follow from this alone.
    bool dark = false;
    std::string fill;
    switch (backdrop.kind) {
    case BannerBackdrop::Kind::System: {
        // A gboolean and not a bool, since g_object_get writes a whole int through the pointer. It
        // stays FALSE, a light card, when there are no settings to ask.
        gboolean prefer_dark = FALSE;
        if (auto* settings = gtk_settings_get_default())
            g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
        dark = prefer_dark;
        fill = dark ? "rgba(40,40,44,0.97)" : "rgba(250,250,250,0.97)";
        break;
    }
    case BannerBackdrop::Kind::Light:
        fill = "rgba(250,250,250,0.97)";
        break;
    case BannerBackdrop::Kind::Dark:
        dark = true;
        fill = "rgba(40,40,44,0.97)";
        break;
    case BannerBackdrop::Kind::Color:
        // The test is about the content drawn on the colour, so its inverse tells whether the card
        // counts as dark and takes white text.
        dark = !prefers_dark_content(backdrop.red, backdrop.green, backdrop.blue);
        fill = css_colour(backdrop.red, backdrop.green, backdrop.blue, backdrop.alpha);
        break;
    }
    std::string text = dark ? "white" : "rgba(0,0,0,0.88)";
    std::string secondary = dark ? "rgba(255,255,255,0.62)" : "rgba(0,0,0,0.55)";
    std::string neutral = dark ? "rgba(255,255,255,0.12)" : "rgba(0,0,0,0.06)";
    std::string neutral_hover = dark ? "rgba(255,255,255,0.18)" : "rgba(0,0,0,0.10)";
    // Doubled braces come out as the single braces of CSS, and a single pair is a named argument
    // filled in below. A rule added here needs its own braces doubled.
    return fmt::format(R"(
.velmora-banner {{ background-color: {fill}; border: 0.5px solid rgba(128,128,128,0.55); border-radius: 12px; }}
.velmora-banner label {{ color: {text}; }}
.velmora-banner .source {{ font-size: 11px; font-weight: 500; color: {secondary}; }}
.velmora-banner .title {{ font-size: 13px; font-weight: 600; }}
.velmora-banner .body {{ font-size: 12px; color: {secondary}; }}
.velmora-banner button.action {{ min-height: 24px; min-width: 56px; padding: 0 10px; border-radius: 6px; border: none;
    box-shadow: none; background-image: none; background-color: {neutral}; }}
.velmora-banner button.action:hover {{ background-color: {neutral_hover}; }}
.velmora-banner button.action label {{ font-size: 12px; font-weight: 500; }}
.velmora-banner button.primary {{ background-color: #3584e4; }}
.velmora-banner button.primary:hover {{ background-color: #4990e7; }}
.velmora-banner button.destructive {{ background-color: #e01b24; }}
.velmora-banner button.destructive:hover {{ background-color: #e2323a; }}
.velmora-banner button.primary label, .velmora-banner button.destructive label {{ color: white; }}
.velmora-banner button.close {{ min-height: 20px; min-width: 20px; padding: 0; border: none; background: none;
    box-shadow: none; color: {secondary}; }}
)",
        fmt::arg("fill", fill), fmt::arg("text", text), fmt::arg("secondary", secondary), fmt::arg("neutral", neutral),
        fmt::arg("neutral_hover", neutral_hover));
}

// A provider added to a style context reaches that widget alone, not its children, which is why
// the finished card is walked by style_tree.
void style(GtkWidget* widget, GtkCssProvider* css, char const* css_class = nullptr)
{
    auto* context = gtk_widget_get_style_context(widget);
    gtk_style_context_add_provider(context, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (css_class)
        gtk_style_context_add_class(context, css_class);
}

// Has the signature of a container callback, so it can hand itself to each child. The forall walk
// also reaches internal children, which a plain foreach would pass over.
void style_tree(GtkWidget* widget, gpointer css)
{
    style(widget, GTK_CSS_PROVIDER(css));
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), style_tree, css);
}

// The banner's source: the host's own icon, or the mini-app's icon file, which shows once it is
// read and decoded off the main thread (the generic icon meanwhile, and when it holds none).
GtkWidget* icon_view(std::string const& source_name, std::string const& source_icon_path)
{
    // An empty source name stands for the host's own banner. The image stays empty for a mini-app,
    // or when the host icon is not found or cannot be scaled, and the generic icon is used then.
    gtk::GObjectPtr<GdkPixbuf> image;
    if (source_name.empty())
        if (auto const app = gtk::GObjectPtr<GdkPixbuf>::adopt(icons::host_app_image()))
            image = gtk::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(app.get(), ICON_SIZE, ICON_SIZE, GDK_INTERP_BILINEAR));
    GtkWidget* view = image ? gtk_image_new_from_pixbuf(image.get())
                            : gtk_image_new_from_icon_name("application-x-executable", GTK_ICON_SIZE_DND);
    gtk_widget_set_size_request(view, ICON_SIZE, ICON_SIZE);
    gtk_widget_set_valign(view, GTK_ALIGN_START);
    // The view is the owner of the request, so a card taken down before the file is read gets no
    // late picture.
    if (!source_name.empty() && !source_icon_path.empty())
        gtk::web_picture_file_later(source_icon_path, ICON_SIZE, view, [](GtkWidget* view, gtk::GObjectPtr<GdkPixbuf> picture) {
            if (picture)
                gtk_image_set_from_pixbuf(GTK_IMAGE(view), picture.get());
        }, gtk::PictureAsker::host());
    return view;
}

// One line of plain text, cut with an ellipsis; markup characters in it show as they stand. The
// class is what the card's sheet goes by.
GtkWidget* label(std::string const& text, char const* css_class)
{
    GtkWidget* widget = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(widget), 0);
    gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_END);
    gtk_label_set_single_line_mode(GTK_LABEL(widget), TRUE);
    // The banner's width holds it: a long text is cut rather than widening the card past the
    // place it was put at, off the screen's edge.
    gtk_label_set_max_width_chars(GTK_LABEL(widget), 1);
    gtk_style_context_add_class(gtk_widget_get_style_context(widget), css_class);
    return widget;
}

// The title reads whole on two lines (a question the person answers), within the banner's width.
GtkWidget* title_label(std::string const& text)
{
    // Starts from the one-line label and undoes that mode, keeping its class, its ellipsis and its
    // narrow natural width.
    GtkWidget* widget = label(text, "title");
    gtk_label_set_single_line_mode(GTK_LABEL(widget), FALSE);
    gtk_label_set_line_wrap(GTK_LABEL(widget), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD);
    // The limit counts only because the label both wraps and ellipsizes: the text past the second
    // line ends in an ellipsis.
    gtk_label_set_lines(GTK_LABEL(widget), 2);
    return widget;
}

}

BannerPanel::BannerPanel(Report report)
    : m_report(std::move(report))
{
}

// The card's buttons hold a raw pointer to this panel, so the window must not outlive it.
BannerPanel::~BannerPanel()
{
    hide();
}

// Takes the card down without reporting anything, and may be called with none shown.
void BannerPanel::hide()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // Comes before the destroy: the animation's callback holds the bare window pointer and would
    // move a window that is gone.
    m_animation.cancel();
    if (m_window) {
        gtk_widget_set_opacity(m_window, 0);
        gtk_widget_destroy(m_window);
    }
    m_window = nullptr;
    m_current_id.clear();
}

// Ends the card with an answer. A button with the id "open" reports that id with dismissed false;
// the close button reports dismissed true and an empty action.
void BannerPanel::choose(std::string const& action_id, bool dismissed)
{
    // Copied first, since hiding clears the member and the report still needs the id.
    std::string id = m_current_id;
    // The card is gone before the core hears of the choice, which may show the next one.
    hide();
    // Last, because the report may call show again, and nothing here touches the panel's state
    // after it.
    if (m_report)
        m_report(id, dismissed, dismissed ? std::string() : action_id);
}

namespace {

// The banner's text: two lines show, and a longer text, a file's path say, reads whole under the
// pointer.
GtkWidget* body_label(std::string const& body)
{
    // Set as plain text, like the tooltip below, so markup characters in a body show literally in
    // both.
    GtkWidget* text = gtk_label_new(body.c_str());
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD);
    gtk_label_set_lines(GTK_LABEL(text), 2);
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 1);
    gtk_style_context_add_class(gtk_widget_get_style_context(text), "body");
    gtk_widget_set_tooltip_text(text, body.c_str());
    gtk_widget_set_margin_top(text, 2);
    return text;
}

}

// Replaces whatever card is up, which goes unreported. Widgets are built from the inside out,
// styled once all are in place, and only then shown and measured.
void BannerPanel::show(std::string const& id, std::string const& title, std::string const& body,
    std::vector<platform::DesktopBannerAction> const& actions, std::string const& background, bool dismissible,
    std::string const& source_name, std::string const& source_icon_path)
{
    hide();
    m_current_id = id;
    std::vector<platform::DesktopBannerAction> buttons;
    // A button without an id cannot be answered and one without a label cannot be told apart.
    std::ranges::copy_if(
        actions, std::back_inserter(buttons), [](auto const& action) { return !action.id.empty() && !action.label.empty(); });
    auto backdrop = parse_banner_backdrop(background);
    // The card's widgets keep the style once it is on them.
    auto const css = gtk::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(), card_css(backdrop).c_str(), -1, nullptr);

    // A popup window is not managed by the window manager: it gets no frame and no placement, so
    // its position is worked out below.
    m_window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_type_hint(GTK_WINDOW(m_window), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_keep_above(GTK_WINDOW(m_window), TRUE);
    // The keyboard stays with the window the person is working in.
    gtk_window_set_accept_focus(GTK_WINDOW(m_window), FALSE);
    // A minimum and not a fixed width: a wide row of buttons can make the card wider. The height
    // follows the content.
    gtk_widget_set_size_request(m_window, BANNER_WIDTH, -1);

    // Lets the close button float over the card's corner without taking a column from the text.
    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* card = gtk_grid_new();
    style(card, css.get(), "velmora-banner");
    gtk_widget_set_name(card, "velmora-banner");
    gtk_grid_set_column_spacing(GTK_GRID(card), 10);
    gtk_widget_set_margin_start(card, 0);
    GtkWidget* icon = icon_view(source_name, source_icon_path);
    gtk_widget_set_margin_start(icon, 12);
    gtk_widget_set_margin_top(icon, 12);
    gtk_widget_set_margin_bottom(icon, 12);
    gtk_grid_attach(GTK_GRID(card), icon, 0, 0, 1, 1);

    // Space kept free at the right of the source and title lines. With a close button it is the
    // button's margin of 6, its minimum width of 20 and 8 more, 34 in all. The column already
    // leaves 12, so those lines add 34 - 12 = 22, or 0 when there is no close button.
    int trailing = dismissible ? 34 : 12;
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(column, TRUE);
    gtk_widget_set_margin_end(column, 12);
    gtk_widget_set_margin_bottom(column, 12);
    auto placement = banner_title_placement(!source_name.empty(), !body.empty(), !buttons.empty());
    if (placement == BannerTitlePlacement::BelowSource) {
        GtkWidget* source = label(source_name, "source");
        gtk_widget_set_margin_top(source, 10);
        gtk_widget_set_margin_end(source, trailing - 12);
        gtk_box_pack_start(GTK_BOX(column), source, FALSE, FALSE, 0);
    }
    GtkWidget* heading = title_label(title);
    gtk_widget_set_margin_end(heading, trailing - 12);
    if (placement == BannerTitlePlacement::BelowSource)
        gtk_widget_set_margin_top(heading, 1);
    else if (placement == BannerTitlePlacement::Top)
        gtk_widget_set_margin_top(heading, 12);
    else
        gtk_widget_set_margin_top(heading, 12 + (ICON_SIZE - 18) / 2);
    gtk_box_pack_start(GTK_BOX(column), heading, FALSE, FALSE, 0);
    if (!body.empty())
        gtk_box_pack_start(GTK_BOX(column), body_label(body), FALSE, FALSE, 0);
    if (!buttons.empty()) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_widget_set_halign(row, GTK_ALIGN_END);
        gtk_widget_set_margin_top(row, 10);
        for (auto const& action : buttons) {
            GtkWidget* button = gtk_button_new_with_label(action.label.c_str());
            gtk_widget_set_name(button, action.id.c_str());
            auto* context = gtk_widget_get_style_context(button);
            gtk_style_context_add_class(context, "action");
            // The style's name doubles as a CSS class, so a style takes its own colour only where
            // the sheet has a rule of that name; the default style keeps the neutral look.
            if (action.style != platform::DesktopBannerActionStyle::Default)
                gtk_style_context_add_class(context, std::string(platform::to_string(action.style)).c_str());
            gtk_widget_set_focus_on_click(button, FALSE);
            // The button owns its copy of the id, since the list of actions lasts only for this
            // call while a click comes later.
            g_object_set_data_full(G_OBJECT(button), "velmora-action", g_strdup(action.id.c_str()), g_free);
            g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                auto* id = static_cast<char const*>(g_object_get_data(G_OBJECT(b), "velmora-action"));
                // The id becomes a string of its own for the call, so it outlives the button data
                // that hiding the card frees.
                static_cast<BannerPanel*>(self)->choose(id ? id : "", false);
            }), this);
            gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    }
    gtk_grid_attach(GTK_GRID(card), column, 1, 0, 1, 1);
    gtk_container_add(GTK_CONTAINER(overlay), card);
    if (dismissible) {
        GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
        gtk_widget_set_name(close, "velmora-banner-close");
        gtk_widget_set_tooltip_text(close, "Close");
        gtk_style_context_add_class(gtk_widget_get_style_context(close), "close");
        gtk_widget_set_halign(close, GTK_ALIGN_END);
        gtk_widget_set_valign(close, GTK_ALIGN_START);
        gtk_widget_set_margin_top(close, 6);
        gtk_widget_set_margin_end(close, 6);
        g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
            static_cast<BannerPanel*>(self)->choose({}, true);
        }), this);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), close);
    }
    gtk_container_add(GTK_CONTAINER(m_window), overlay);
    // Must follow the last widget added, the close button included: one added later would miss the
    // card's sheet.
    style_tree(overlay, css.get());

    // Top-right of the usable area, then slid in from the right while fading in.
    gtk_widget_show_all(m_window);
    // Read after the window is shown, when its widgets are laid out and the size takes in wide
    // buttons.
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(m_window), &width, &height);
    GdkRectangle area {};
    GdkDisplay* display = gdk_display_get_default();
    // There may be no primary monitor; the first one then serves. With no monitor at all the card
    // stays where it came up, fully visible, since the opacity is lowered only further down.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return;
    // The area leaves out desktop panels, and its origin need not be 0 with several monitors, so
    // both coordinates start from it. A card too wide for the area starts at its left edge.
    gdk_monitor_get_workarea(monitor, &area);
    // By the card's own width, which its buttons may make more than the banner's.
    int x = std::max(area.x, area.x + area.width - std::max(width, BANNER_WIDTH) - BANNER_MARGIN_RIGHT);
    int y = area.y + BANNER_MARGIN_TOP;
    gtk_window_move(GTK_WINDOW(m_window), x + SLIDE, y);
    gtk_widget_set_opacity(m_window, 0);
    // Progress comes from the clock and not from a count of ticks, so a late tick jumps ahead
    // instead of making the reveal longer. The window is captured as a bare pointer, which holds
    // only because hide cancels this first.
    m_animation = gtk::run_every(std::chrono::milliseconds(16), [window = m_window, x, y, start = std::chrono::steady_clock::now()] {
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / REVEAL_SECONDS;
        // Held at 1 because the curve below turns back past it: 1.2 would give 0.96, leaving the
        // card short of its place and slightly transparent.
        t = std::min(t, 1.0);
        // Fast at first, then slowing. Halfway through, t is 0.5 and eased 0.75: the card stands
        // 18 * 0.25 = 4.5, rounded to 5, pixels right of its place at three quarters opacity.
        double eased = 1 - (1 - t) * (1 - t);
        gtk_window_move(GTK_WINDOW(window), x + static_cast<int>(std::lround(SLIDE * (1 - eased))), y);
        gtk_widget_set_opacity(window, eased);
        // First false on the tick that has already put the card at exactly x and full opacity.
        return t < 1;
    });
}

}
