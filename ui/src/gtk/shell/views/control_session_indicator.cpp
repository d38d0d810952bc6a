/*
 * Puts an orange border on a widget inside a window and floats a small popup with a label and a
 * Stop button over that window's lower edge. show() stores the window, adds the border style,
 * builds the popup and connects to the window's configure-event, so that place() runs again when
 * the window moves or resizes. hide() undoes all of this and also runs from the destructor. A
 * stored window is what marks the indicator as shown.
 */
#include "control_session_indicator.h"

#include <velmora/ui/desktop/l10n.h>

#include <string>
#include <utility>

namespace velmora::ui {

namespace {

// The capsule's border spells the same colour as rgba(255, 149, 0), so a change here needs one
// there.
constexpr char const* TINT = "#FF9500";
constexpr int CAPSULE_BOTTOM_GAP = 16;

void style(GtkWidget* widget, std::string const& css)
{
    // A provider added to one widget's context does not reach its children, so "*" matches that
    // widget alone and each part gets its own call.
    auto const provider = gtk::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}

ControlSessionIndicator::ControlSessionIndicator(std::function<void()> on_stop)
    : m_on_stop(std::move(on_stop))
    , m_frame_style(gtk::GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new()))
{
    gtk_css_provider_load_from_data(m_frame_style.get(),
        (std::string("* { border: 3px solid ") + TINT + "; border-radius: 10px; }").c_str(), -1, nullptr);
}

ControlSessionIndicator::~ControlSessionIndicator()
{
    // The configure handler and the Stop button both hold a raw pointer to this object, so they
    // have to go before it does.
    hide();
}

bool ControlSessionIndicator::show(GtkWindow* window, GtkWidget* content)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // A second call while shown changes nothing, even with another window or content.
    if (m_window)
        return true;
    if (!content && window)
        content = gtk_bin_get_child(GTK_BIN(window));
    // Refused before anything is stored, so shown() stays false.
    if (!window || !content)
        return false;
    m_window = window;
    m_framed = content;
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(m_framed), GTK_STYLE_PROVIDER(m_frame_style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    // The capsule floats over the window, the way a tooltip does, and follows it.
    m_capsule = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_widget_set_name(m_capsule, "velmora-control-session");
    gtk_window_set_transient_for(GTK_WINDOW(m_capsule), window);
    style(m_capsule, std::string("* { background-color: rgba(33, 38, 43, 0.97); border-radius: 16px; border: 1px solid rgba(255, 149, 0, 0.6); }"));
    auto* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    g_object_set(row, "margin-start", 14, "margin-end", 14, "margin-top", 6, "margin-bottom", 6, nullptr);
    auto* dot = gtk_event_box_new();
    gtk_widget_set_size_request(dot, 8, 8);
    gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
    style(dot, std::string("* { background-color: ") + TINT + "; border-radius: 4px; border: none; }");
    auto* label = gtk_label_new(l10n::text("ny_control_session_active").c_str());
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    style(label, "* { color: white; font-size: 12px; font-weight: 600; }");
    auto* stop = gtk_button_new_with_label(l10n::text("ny_control_session_stop").c_str());
    gtk_widget_set_name(stop, "velmora-control-session-stop");
    gtk_button_set_relief(GTK_BUTTON(stop), GTK_RELIEF_NONE);
    style(stop, std::string("* { color: ") + TINT + "; font-size: 12px; font-weight: 600; background: none; border: none; box-shadow: none; }");
    g_signal_connect(stop, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
        auto* indicator = static_cast<ControlSessionIndicator*>(self);
        // The core ends the session, and then asks for the indicator to go.
        if (indicator->m_on_stop)
            indicator->m_on_stop();
    }), this);
    gtk_box_pack_start(GTK_BOX(row), dot, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 6);
    gtk_box_pack_start(GTK_BOX(row), stop, FALSE, FALSE, 6);
    gtk_container_add(GTK_CONTAINER(m_capsule), row);
    // Shown ahead of place(), which centres by the capsule's current size.
    gtk_widget_show_all(m_capsule);
    m_configure = g_signal_connect_swapped(window, "configure-event", G_CALLBACK(+[](ControlSessionIndicator* self) {
        self->place();
        return FALSE;
    }), this);
    place();
    return true;
}

void ControlSessionIndicator::place()
{
    if (!m_window || !m_capsule)
        return;
    int x = 0, y = 0, width = 0, height = 0, capsule_width = 0, capsule_height = 0;
    gtk_window_get_position(m_window, &x, &y);
    gtk_window_get_size(m_window, &width, &height);
    gtk_window_get_size(GTK_WINDOW(m_capsule), &capsule_width, &capsule_height);
    // For a window at (100, 50) of 1000 × 700 and a capsule of 300 × 40, this gives x = 100 + 350
    // = 450 and y = 50 + 700 - 40 - 16 = 694.
    gtk_window_move(GTK_WINDOW(m_capsule), x + (width - capsule_width) / 2, y + height - capsule_height - CAPSULE_BOTTOM_GAP);
}

void ControlSessionIndicator::hide()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // The member is cleared before the destroy runs, so place() finds no capsule from then on.
    if (m_capsule)
        gtk_widget_destroy(std::exchange(m_capsule, nullptr));
    if (m_window) {
        if (m_configure)
            g_signal_handler_disconnect(m_window, m_configure);
        m_window = nullptr;
    }
    // The id means nothing without the window it was connected on.
    m_configure = 0;
    if (m_framed) {
        gtk_style_context_remove_provider(gtk_widget_get_style_context(m_framed), GTK_STYLE_PROVIDER(m_frame_style.get()));
        m_framed = nullptr;
    }
}

}
