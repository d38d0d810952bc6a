#include "native_bridge.h"
#include "navigation_toolbar.h"
#include "nyapp_gtk.h"
#include "refresh_view.h"
#include "tab_bar_view.h"
#include "gtk/common/pictures/picture_loader.h"
#include "gtk/common/widgets/menu_popup.h"
#include "gtk/desktop/windows/main_menu_gtk.h"
#include "gtk/desktop/windows/window_scheme.h"

#include <velmora/bridge/nyapp_exports.h>
#include <velmora/ui/gtk/common/main_window.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/chrome/more_actions.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/runtime.h>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace velmora::ui::nyapp::gtk {

using ui::gtk::GCharPtr;
using ui::gtk::GObjectPtr;

namespace {

constexpr guint TRANSITION_MS = 300;
constexpr int FADE_STEPS = 6;
constexpr auto FADE_STEP = std::chrono::milliseconds(25); // six steps: the cover fades out over 0.15 s

GtkStackTransitionType transition_of(NyAppAnimation animation)
{
    switch (animation) {
    case NyAppAnimation::Push:
        return GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT;
    case NyAppAnimation::Pop:
        return GTK_STACK_TRANSITION_TYPE_SLIDE_RIGHT;
    case NyAppAnimation::Fade:
        return GTK_STACK_TRANSITION_TYPE_CROSSFADE;
    case NyAppAnimation::None:
        break;
    }
    return GTK_STACK_TRANSITION_TYPE_NONE;
}

}

GtkPageContainer::GtkPageContainer()
    : m_overlay(GObjectPtr<GtkWidget>::sink(gtk_overlay_new()))
    , m_stack(gtk_stack_new())
    , m_cover(gtk_event_box_new())
    , m_notice(gtk_label_new(nullptr))
    , m_cover_style(GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new()))
{
    gtk_stack_set_transition_duration(GTK_STACK(m_stack), TRANSITION_MS);
    // The pages lie over the refresh strip and slide down to uncover it, clipped to the area.
    m_strip = std::make_shared<GtkRefreshStrip>(m_stack, [this]() -> std::optional<GdkRGBA> {
        auto* web_view = m_shown ? web_view_of(*m_shown) : nullptr;
        if (!web_view)
            return std::nullopt;
        GdkRGBA colour {};
        webkit_web_view_get_background_color(web_view, &colour);
        return colour;
    });
    gtk_container_add(GTK_CONTAINER(m_overlay.get()), m_strip->widget());
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_cover), GTK_STYLE_PROVIDER(m_cover_style.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Named, as it takes the presses meant for the page it covers: the UI steps' clicks wait
    // for it to go.
    gtk_widget_set_name(m_cover, "velmora-page-cover");
    gtk_widget_set_no_show_all(m_cover, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), m_cover);
    gtk_widget_set_name(m_notice, "velmora-app-notice");
    gtk_label_set_line_wrap(GTK_LABEL(m_notice), TRUE);
    gtk_label_set_selectable(GTK_LABEL(m_notice), TRUE);
    gtk_label_set_justify(GTK_LABEL(m_notice), GTK_JUSTIFY_CENTER);
    gtk_widget_set_halign(m_notice, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(m_notice, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_start(m_notice, 24);
    gtk_widget_set_margin_end(m_notice, 24);
    gtk_widget_set_no_show_all(m_notice, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), m_notice);
    gtk_widget_show(m_stack);
    gtk_widget_show(m_overlay.get());
    g_signal_connect(m_stack, "notify::transition-running", G_CALLBACK(on_transition_running), this);
    g_signal_connect(m_overlay.get(), "size-allocate", G_CALLBACK(on_size_allocate), this);
}

GtkPageContainer::~GtkPageContainer()
{
    *m_alive = false;
    stop_following_focus();
    m_refresh_bar.reset();
    m_strip->release();
    m_fade_source.cancel();
    g_signal_handlers_disconnect_by_data(m_stack, this);
    g_signal_handlers_disconnect_by_data(m_overlay.get(), this);
    // The page web views belong to the core: they leave before the area is destroyed.
    GList* children = gtk_container_get_children(GTK_CONTAINER(m_stack));
    for (GList* child = children; child; child = child->next)
        gtk_container_remove(GTK_CONTAINER(m_stack), GTK_WIDGET(child->data));
    g_list_free(children);
    gtk_widget_destroy(m_overlay.get());
    m_overlay.reset();
    m_cover_style.reset();
}

void GtkPageContainer::show_notice(std::string const& text)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    gtk_label_set_text(GTK_LABEL(m_notice), text.c_str());
    bool const shown = !text.empty();
    if (shown == gtk_widget_get_visible(m_notice))
        return;
    gtk_widget_set_visible(m_notice, shown);
    if (m_on_notice)
        m_on_notice(shown);
}

void GtkPageContainer::swap(std::shared_ptr<PageWebView> const& view, NyAppAnimation animation)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto* web_view = web_view_of(*view);
    if (!web_view)
        return;
    auto* widget = GTK_WIDGET(web_view);
    if (auto* parent = gtk_widget_get_parent(widget); parent != m_stack) {
        auto const held = GObjectPtr<GtkWidget>::ref(widget);
        if (parent)
            gtk_container_remove(GTK_CONTAINER(parent), widget);
        gtk_container_add(GTK_CONTAINER(m_stack), widget);
    }
    gtk_widget_show(widget);
    show_notice({});
    // The keyboard goes with the page when it was at this page area, or when another page is
    // opened while it was on the header's controls (the "more" button whose menu opened it):
    // its own focus() at ready takes the keys, where left on the button Return opened the menu
    // again. Nor does it stay on a control that no longer shows: a tab bar the new page hides
    // hands it to the page as it goes (a tab switched to from the bar keeps it on the bar).
    // The area's first page takes it alike, and from nowhere too: a window shown with no
    // focus gives it to its first control, the header's "more" button, where the first page's
    // own focus() was lost and the first Return typed opened the menu. So does another page
    // shown while the keyboard is on nothing: the header's Back, pressed with the pointer, took
    // it and was hidden before the page it went back to showed, and the keys typed then were
    // lost.
    auto* toplevel = gtk_widget_get_toplevel(m_stack);
    auto* focus = GTK_IS_WINDOW(toplevel) ? gtk_window_get_focus(GTK_WINDOW(toplevel)) : nullptr;
    bool const first_page = !m_shown && GTK_IS_WINDOW(toplevel);
    bool const another_page = m_shown && m_shown != view;
    bool const keys_to_page = ((first_page || (another_page && GTK_IS_WINDOW(toplevel))) && !focus)
        || (focus
            && (gtk_widget_is_ancestor(focus, m_stack)
                || ((another_page || first_page) && (!gtk_widget_is_drawable(focus) || (m_keyboard_scope && m_keyboard_scope(focus))))));
    attach_native_components(view, GTK_OVERLAY(m_overlay.get()));
    if (m_shown != view) {
        // The page left keeps its components, paused and hidden, until it comes back.
        if (m_shown)
            mark_native_components_page(*m_shown, NativePageMark::Inactive);
        mark_native_components_page(*view, NativePageMark::Active);
    }
    if (m_on_page && m_shown != view)
        m_on_page(view, m_shown);
    bool animate = animation != NyAppAnimation::None && gtk_widget_get_mapped(m_stack);
    gtk_stack_set_transition_type(GTK_STACK(m_stack), animate ? transition_of(animation) : GTK_STACK_TRANSITION_TYPE_NONE);
    gtk_stack_set_visible_child(GTK_STACK(m_stack), widget);
    if (another_page || keys_to_page)
        stop_following_focus();
    if (keys_to_page)
        gtk_widget_grab_focus(widget);
    else if (another_page && focus)
        follow_focus_out_of_sight(focus);
    m_shown = view;
    if (!gtk_stack_get_transition_running(GTK_STACK(m_stack)))
        hide_left_pages();
}

void GtkPageContainer::follow_focus_out_of_sight(GtkWidget* focus)
{
    stop_following_focus();
    auto* toplevel = gtk_widget_get_toplevel(m_stack);
    if (!GTK_IS_WINDOW(toplevel))
        return;
    m_focus_window = ui::gtk::GObjectWeak<GtkWidget>(toplevel);
    m_watched_focus = ui::gtk::GObjectWeak<GtkWidget>(focus);
    // The focus moved: with the control it was on gone (destroyed or hidden), to nowhere or
    // onto a widget not shown; or the person moved it on, and it is no longer followed.
    g_signal_connect_after(toplevel, "set-focus", G_CALLBACK(+[](GtkWindow*, GtkWidget* now, gpointer self) {
        auto* container = static_cast<GtkPageContainer*>(self);
        auto const watched = container->m_watched_focus.lock();
        bool const gone = !watched || gtk_widget_in_destruction(watched.get()) || !gtk_widget_is_drawable(watched.get());
        if (!now || !gtk_widget_is_drawable(now))
            container->hand_keyboard_to_page_soon();
        else if (!gone && now != watched.get())
            container->stop_following_focus();
    }), this);
    // Or it stayed on a widget that went out of sight without giving it up.
    g_signal_connect(focus, "unmap", G_CALLBACK(+[](GtkWidget* gone, gpointer self) {
        if (!gtk_widget_in_destruction(gone))
            static_cast<GtkPageContainer*>(self)->hand_keyboard_to_page_soon();
    }), this);
}

void GtkPageContainer::stop_following_focus()
{
    m_focus_handover.cancel();
    if (auto held = m_focus_window.lock())
        g_signal_handlers_disconnect_by_data(held.get(), this);
    if (auto held = m_watched_focus.lock())
        g_signal_handlers_disconnect_by_data(held.get(), this);
    m_focus_window = {};
    m_watched_focus = {};
}

// Once the control in hand has settled (a tab bar draws its tabs anew and gives the keyboard
// back to one of them while it shows): only a focus that is still nowhere, or on a widget not
// shown, goes to the page. A window going from the screen takes its page area along.
void GtkPageContainer::hand_keyboard_to_page_soon()
{
    if (m_focus_handover.pending())
        return;
    m_focus_handover = ui::gtk::run_later_cancellable([this] {
        auto* toplevel = gtk_widget_get_toplevel(m_stack);
        if (!m_shown || !GTK_IS_WINDOW(toplevel) || !gtk_widget_get_mapped(m_stack))
            return;
        // A control drawn anew that took the keyboard back is followed in its turn.
        auto* focus = gtk_window_get_focus(GTK_WINDOW(toplevel));
        if (focus && gtk_widget_is_drawable(focus)) {
            if (!gtk_widget_is_ancestor(focus, m_stack))
                follow_focus_out_of_sight(focus);
            else
                stop_following_focus();
            return;
        }
        stop_following_focus();
        if (auto* web_view = web_view_of(*m_shown))
            gtk_widget_grab_focus(GTK_WIDGET(web_view));
    });
}

// A page that changed inside the web view already shown: a snapshot of what it showed is laid
// over it and leaves (to the left for push, to the right for pop) or fades out.
void GtkPageContainer::same_web_view_transition(std::shared_ptr<PageWebView> const& view, NyAppAnimation animation)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    reveal(*view);
    auto* web_view = web_view_of(*view);
    if (!web_view || !gtk_widget_get_mapped(m_overlay.get()) || gtk_widget_get_allocated_width(m_overlay.get()) <= 0)
        return;
    struct Request {
        std::weak_ptr<bool> alive;
        GtkPageContainer* container;
        NyAppAnimation animation;
    };
    webkit_web_view_get_snapshot(web_view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Request> request(static_cast<Request*>(data));
            cairo_surface_t* snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (!snapshot)
                return;
            if (request->alive.lock())
                request->container->slide_out_snapshot(snapshot, request->animation);
            cairo_surface_destroy(snapshot);
        },
        new Request { m_alive, this, animation });
}

void GtkPageContainer::slide_out_snapshot(cairo_surface_t* snapshot, NyAppAnimation animation)
{
    struct Slide {
        cairo_surface_t* snapshot;
        NyAppAnimation animation;
        gint64 start = 0;
        double progress = 0;
    };
    auto* slide = new Slide { cairo_surface_reference(snapshot), animation };
    auto* area = gtk_drawing_area_new();
    g_object_set_data_full(G_OBJECT(area), "velmora-slide", slide, +[](gpointer data) {
        auto* done = static_cast<Slide*>(data);
        cairo_surface_destroy(done->snapshot);
        delete done;
    });
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
        auto* state = static_cast<Slide*>(data);
        double eased = state->progress < 0.5 ? 2 * state->progress * state->progress
                                             : 1 - 2 * (1 - state->progress) * (1 - state->progress);
        double width = gtk_widget_get_allocated_width(widget);
        double offset = state->animation == NyAppAnimation::Fade ? 0 : (state->animation == NyAppAnimation::Pop ? width : -width) * eased;
        cairo_set_source_surface(cr, state->snapshot, offset, 0);
        cairo_paint_with_alpha(cr, state->animation == NyAppAnimation::Fade ? 1 - eased : 1);
        return TRUE;
    }), slide);
    gtk_widget_add_tick_callback(area, +[](GtkWidget* widget, GdkFrameClock* clock, gpointer data) -> gboolean {
        auto* state = static_cast<Slide*>(data);
        auto now = gdk_frame_clock_get_frame_time(clock);
        if (!state->start)
            state->start = now;
        state->progress = std::min(1.0, double(now - state->start) / (TRANSITION_MS * 1000.0));
        if (state->progress >= 1.0) {
            gtk_widget_destroy(widget);
            return G_SOURCE_REMOVE;
        }
        gtk_widget_queue_draw(widget);
        return G_SOURCE_CONTINUE;
    }, slide, nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), area);
    gtk_overlay_reorder_overlay(GTK_OVERLAY(m_overlay.get()), area, 0);
    gtk_widget_show(area);
}

void GtkPageContainer::install_refresh_bar(std::unique_ptr<GtkRefreshBar> bar)
{
    if (m_refresh_bar)
        gtk_container_remove(GTK_CONTAINER(m_overlay.get()), m_refresh_bar->widget());
    m_refresh_bar = std::move(bar);
    if (!m_refresh_bar)
        return;
    // Above the pages, below the opaque cover.
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), m_refresh_bar->widget());
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_overlay.get()), m_refresh_bar->widget(), TRUE);
    gtk_overlay_reorder_overlay(GTK_OVERLAY(m_overlay.get()), m_refresh_bar->widget(), 0);
}

void GtkPageContainer::reveal(PageWebView& view)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (auto* web_view = web_view_of(view))
        gtk_widget_show(GTK_WIDGET(web_view));
    // The web view may show another page now: its components follow the new binding.
    if (m_shown && m_shown.get() == &view)
        attach_native_components(m_shown, GTK_OVERLAY(m_overlay.get()));
}

bool GtkPageContainer::holds(PageWebView const& view) const
{
    auto* web_view = web_view_of(const_cast<PageWebView&>(view));
    return web_view && gtk_widget_get_parent(GTK_WIDGET(web_view)) == m_stack;
}

void GtkPageContainer::show_cover(std::uint32_t rgb)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_fade_source.cancel();
    auto css = fmt::format("* {{ background-color: #{:06X}; }}", rgb & 0xFFFFFF);
    gtk_css_provider_load_from_data(m_cover_style.get(), css.c_str(), -1, nullptr);
    gtk_widget_set_opacity(m_cover, 1.0);
    gtk_widget_show(m_cover);
}

void GtkPageContainer::remove_cover(bool fade)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_fade_source.cancel();
    if (!fade || !gtk_widget_get_mapped(m_cover)) {
        gtk_widget_hide(m_cover);
        return;
    }
    m_fade_source = ui::gtk::run_every(FADE_STEP, [this] {
        double opacity = gtk_widget_get_opacity(m_cover) - 1.0 / FADE_STEPS;
        if (opacity > 0.01) {
            gtk_widget_set_opacity(m_cover, opacity);
            return true;
        }
        gtk_widget_hide(m_cover);
        return false;
    });
}

bool GtkPageContainer::cover_visible() const { return gtk_widget_get_visible(m_cover); }

// The pages left stay in the stack, hidden, until they are shown again or their web view is
// released (which takes it out of its parent). Taking one out unrealizes it, and WebKit never
// gives back a page-sized shared-memory frame buffer of a web view realized again: every
// enter and leave of a page would keep one more for the rest of the process.
void GtkPageContainer::hide_left_pages()
{
    auto* visible = gtk_stack_get_visible_child(GTK_STACK(m_stack));
    GList* children = gtk_container_get_children(GTK_CONTAINER(m_stack));
    for (GList* child = children; child; child = child->next)
        if (auto* widget = GTK_WIDGET(child->data); widget != visible)
            gtk_widget_hide(widget);
    g_list_free(children);
}

void GtkPageContainer::on_transition_running(GObject*, GParamSpec*, gpointer self)
{
    auto* container = static_cast<GtkPageContainer*>(self);
    if (!gtk_stack_get_transition_running(GTK_STACK(container->m_stack)))
        container->hide_left_pages();
}

void GtkPageContainer::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer self)
{
    auto* container = static_cast<GtkPageContainer*>(self);
    if (container->m_on_size)
        container->m_on_size(allocation->width, allocation->height);
}

GtkHostViewContainer::GtkHostViewContainer()
    : m_box(GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))
{
    gtk_widget_show(m_box.get());
}

GtkHostViewContainer::~GtkHostViewContainer()
{
    // A page web view belongs to the core: it leaves before the box is destroyed.
    GList* children = gtk_container_get_children(GTK_CONTAINER(m_box.get()));
    for (GList* child = children; child; child = child->next)
        gtk_container_remove(GTK_CONTAINER(m_box.get()), GTK_WIDGET(child->data));
    g_list_free(children);
    gtk_widget_destroy(m_box.get());
}

void GtkHostViewContainer::attach(std::shared_ptr<PageWebView> const& view)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto* web_view = web_view_of(*view);
    if (!web_view)
        return;
    auto* widget = GTK_WIDGET(web_view);
    if (auto* parent = gtk_widget_get_parent(widget); parent != m_box.get()) {
        auto const held = GObjectPtr<GtkWidget>::ref(widget);
        if (parent)
            gtk_container_remove(GTK_CONTAINER(parent), widget);
        gtk_box_pack_start(GTK_BOX(m_box.get()), widget, TRUE, TRUE, 0);
    }
    gtk_widget_show(widget);
}

void GtkHostViewContainer::detach(PageWebView& view)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto* web_view = web_view_of(view);
    if (web_view && gtk_widget_get_parent(GTK_WIDGET(web_view)) == m_box.get())
        gtk_container_remove(GTK_CONTAINER(m_box.get()), GTK_WIDGET(web_view));
}

NyAppWindow::NyAppWindow(std::function<void(std::string const&, int, int)> on_viewport, std::function<bool()> on_back,
    NavigationBarStateManager* bar)
    : m_on_viewport(std::move(on_viewport))
    , m_on_back(std::move(on_back))
    , m_bar(bar ? bar : &NavigationBarStateManager::shared())
{
}

NyAppWindow::~NyAppWindow()
{
    if (m_window)
        g_signal_handlers_disconnect_by_data(m_window, this);
    if (m_more)
        g_signal_handlers_disconnect_by_data(m_more, this);
    // The page areas hand their web views back before they go.
    m_tab_bars.clear();
    m_containers.clear();
}

void NyAppWindow::adopt(GtkWindow* window)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_window || !window)
        return;
    build(window);
}

bool NyAppWindow::open_window()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_window)
        return true;
    GtkWidget* window = nullptr;
    if (auto* app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
        window = gtk_application_window_new(GTK_APPLICATION(app));
    else
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 640);
    // Closing the window hides it while a status-bar item can bring it back (the mini-apps and
    // their pages stay); otherwise it quits. After the handlers of a shell that takes the window.
    g_signal_connect_after(window, "delete-event", G_CALLBACK(ui::gtk::hide_or_quit_on_delete), nullptr);
    build(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    return true;
}

void NyAppWindow::build(GtkWindow* window)
{
    m_window = window;
    gtk_window_set_title(window, MAIN_WINDOW_TITLE);
    m_toolbar = std::make_unique<GtkNavigationToolbar>(m_bar);
    m_toolbar->on_navigation_action = [this](std::string const& action) {
        if (m_on_navigation)
            m_on_navigation(action);
        else if (action == "back" && m_on_back)
            (void)m_on_back();
    };
    m_toolbar->use_as_title_bar(window, MAIN_WINDOW_TITLE);
    m_more = gtk_button_new_from_icon_name("view-more-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(m_more, "More");
    gtk_widget_set_name(m_more, "velmora-more");
    g_signal_connect(m_more, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
        static_cast<NyAppWindow*>(self)->pop_up_more_actions();
    }), this);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(m_toolbar->widget()), m_more);
    gtk_widget_show(m_more);
    m_apps = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(m_apps), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
    if (auto* child = gtk_bin_get_child(GTK_BIN(window)))
        gtk_container_remove(GTK_CONTAINER(window), child);
    gtk_container_add(GTK_CONTAINER(window), m_apps);
    gtk_widget_show(m_apps);
    // Before anything takes it: the shown mini-app's logic hears every key its page gets.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_event), this);
    g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_event), this);
    // Before the focused widget: a terminal or a page would take the key as its own.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_menu_key), this);
    // After the page had its turn: a page that takes Backspace (a text field) keeps it.
    g_signal_connect_after(window, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
}

void NyAppWindow::on_destroy(GtkWidget*, gpointer self)
{
    auto* window = static_cast<NyAppWindow*>(self);
    window->m_window = nullptr;
    window->m_more = window->m_apps = nullptr;
    window->m_shown_app.reset();
    window->m_tab_bars.clear();
    window->m_containers.clear();
}

namespace {

// The key as a web page names it: the character it types, else the name of the key.
std::string web_key_name(GdkEventKey const* event)
{
    switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        return "Enter";
    case GDK_KEY_BackSpace:
        return "Backspace";
    case GDK_KEY_Escape:
        return "Escape";
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
        return "Tab";
    case GDK_KEY_Delete:
        return "Delete";
    case GDK_KEY_Up:
        return "ArrowUp";
    case GDK_KEY_Down:
        return "ArrowDown";
    case GDK_KEY_Left:
        return "ArrowLeft";
    case GDK_KEY_Right:
        return "ArrowRight";
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
        return "Shift";
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
        return "Control";
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
        return "Alt";
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
        return "Meta";
    default:
        break;
    }
    if (auto unicode = gdk_keyval_to_unicode(event->keyval); unicode >= 0x20 && unicode != 0x7f) {
        char utf8[8] = {};
        g_unichar_to_utf8(unicode, utf8);
        return utf8;
    }
    auto const* name = gdk_keyval_name(event->keyval);
    return name ? name : "Unidentified";
}

}

gboolean NyAppWindow::on_key_event(GtkWidget* widget, GdkEventKey* event, gpointer self)
{
    auto* window = static_cast<NyAppWindow*>(self);
    bool const down = event->type == GDK_KEY_PRESS;
    // The web view answers a key only once its page has had it, and gives the one its page
    // left back to the window again: that second delivery is the key heard already.
    HeardKey const heard { event->time, event->hardware_keycode, event->keyval, event->state };
    auto& last = down ? window->m_heard_press : window->m_heard_release;
    bool const tab = down && (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_KP_Tab);
    auto* focus = GTK_IS_WINDOW(widget) ? gtk_window_get_focus(GTK_WINDOW(widget)) : nullptr;
    bool const in_page = focus && WEBKIT_IS_WEB_VIEW(focus);
    if (last == heard) {
        // A Tab past the page's last stop has moved the focus out of the web view already:
        // the window moving it on again skipped the stop after the page, every other round.
        // The engine marked its view to pass on the next key it gets, expecting this one: the
        // view is given it, or it would pass on the next Tab the page should have had.
        if (!tab || in_page)
            return FALSE;
        if (auto const view = std::exchange(window->m_page_tab_view, {}).lock())
            gtk_widget_event(view.get(), reinterpret_cast<GdkEvent*>(event));
        return TRUE;
    }
    last = heard;
    if (tab && in_page)
        window->m_page_tab_view = ui::gtk::GObjectWeak<GtkWidget>(focus);
    if (!window->m_shown_app)
        return FALSE;
    auto const session = bridge::get_nyapp_session_id(*window->m_shown_app);
    if (session == 0)
        return FALSE;
    bridge::NyAppKeyEvent const key {
        .key = web_key_name(event),
        .key_code = event->keyval,
        .shift_key = (event->state & GDK_SHIFT_MASK) != 0,
        .ctrl_key = (event->state & GDK_CONTROL_MASK) != 0,
        .alt_key = (event->state & GDK_MOD1_MASK) != 0,
        .meta_key = (event->state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0,
    };
    (void)bridge::on_nyapp_key_event(*window->m_shown_app, session, down, key);
    return FALSE;
}

namespace {

// The menu bar the window shows (the application window's own, unless the desktop shows the
// menus itself), if any.
GtkWidget* shown_menu_bar(GtkWidget* widget)
{
    if (!gtk_widget_is_drawable(widget))
        return nullptr;
    if (GTK_IS_MENU_BAR(widget))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    gtk_container_forall(GTK_CONTAINER(widget), +[](GtkWidget* child, gpointer found) {
        auto*& bar = *static_cast<GtkWidget**>(found);
        if (!bar)
            bar = shown_menu_bar(child);
    }, &found);
    return found;
}

}

gboolean NyAppWindow::on_menu_key(GtkWidget* widget, GdkEventKey* event, gpointer self)
{
    auto* window = static_cast<NyAppWindow*>(self);
    gchar* setting = nullptr;
    g_object_get(gtk_widget_get_settings(widget), "gtk-menu-bar-accel", &setting, nullptr);
    GCharPtr const accelerator(setting);
    guint keyval = 0;
    GdkModifierType modifiers {};
    if (accelerator)
        gtk_accelerator_parse(accelerator.get(), &keyval, &modifiers);
    auto const held = event->state & gtk_accelerator_get_default_mod_mask();
    if (keyval == 0 || gdk_keyval_to_lower(event->keyval) != gdk_keyval_to_lower(keyval) || held != modifiers)
        return FALSE;
    // A window that shows the application's menu bar opens its first menu with the key, as the
    // toolkit does, ready for the arrow keys; only without one does the key stand for it at the
    // header's menu button.
    if (auto* bar = shown_menu_bar(widget)) {
        GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
        GtkWidget* first = items ? GTK_WIDGET(items->data) : nullptr;
        g_list_free(items);
        if (first)
            gtk_widget_mnemonic_activate(first, FALSE);
        return first != nullptr;
    }
    if (!window->m_more || !gtk_widget_is_drawable(window->m_more))
        return FALSE;
    // As the toolkit's menu bar would be entered: the focus shows where it went.
    gtk_widget_grab_focus(window->m_more);
    gtk_window_set_focus_visible(GTK_WINDOW(widget), TRUE);
    return TRUE;
}

gboolean NyAppWindow::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer self)
{
    auto* window = static_cast<NyAppWindow*>(self);
    auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    bool refresh = (event->keyval == GDK_KEY_F5 && modifiers == 0)
        || ((event->keyval == GDK_KEY_r || event->keyval == GDK_KEY_R) && modifiers == GDK_CONTROL_MASK);
    if (refresh)
        return window->m_on_refresh && window->m_on_refresh();
    if (event->keyval != GDK_KEY_BackSpace || modifiers != 0)
        return FALSE;
    auto* focus = gtk_window_get_focus(GTK_WINDOW(widget));
    if (focus && GTK_IS_EDITABLE(focus))
        return FALSE;
    return window->m_on_back && window->m_on_back();
}

void NyAppWindow::pop_up_more_actions()
{
    if (!m_shown_app || !m_more)
        return;
    GtkWidget* menu = gtk_menu_new();
    gtk_widget_set_name(menu, "velmora-more-menu");
    auto const entries = more_action_entries(*m_shown_app, MoreActionSnapshot::load(*m_shown_app));
    for (auto const& entry : entries) {
        GtkWidget* item = gtk_menu_item_new();
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        if (!entry.icon_path.empty())
            gtk_box_pack_start(GTK_BOX(row), ui::gtk::later_icon(entry.icon_path, 16, ui::gtk::PictureAsker::app(entry.app_id)), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), gtk_label_new(entry.title.c_str()), FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(item), row);
        // The choice carries the menu's generation: the core refuses it if the menu changed since.
        auto* token = new MoreActionEntry(entry);
        g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto const* chosen = static_cast<MoreActionEntry*>(data);
            report_more_action(chosen->app_id, chosen->token);
        }), token, +[](gpointer data, GClosure*) { delete static_cast<MoreActionEntry*>(data); }, GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // The host's own actions on the mini-app close the menu, as the capsule's menu does.
    if (!entries.empty())
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    using CapsuleAction = void (CapsuleMenuTarget::*)() const;
    struct Fixed {
        char const* key;
        CapsuleAction action;
    };
    // Home is not uninstalled from its own menu: it is the application's, and going would end it.
    auto const home = Runtime::shared().info() ? Runtime::shared().info()->nyapp_id : std::nullopt;
    std::vector<Fixed> fixed_entries { Fixed { "ny_capsule_restart", &CapsuleMenuTarget::restart_clicked },
        Fixed { "ny_capsule_clean_cache", &CapsuleMenuTarget::clean_cache_clicked } };
    if (home != m_shown_app)
        fixed_entries.push_back(Fixed { "ny_capsule_uninstall", &CapsuleMenuTarget::uninstall_clicked });
    for (auto const& fixed : fixed_entries) {
        GtkWidget* item = gtk_menu_item_new_with_label(l10n::text(fixed.key).c_str());
        struct Chosen {
            CapsuleMenuTarget target;
            CapsuleAction action;
        };
        g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto const* chosen = static_cast<Chosen*>(data);
            (chosen->target.*chosen->action)();
        }), new Chosen { CapsuleMenuTarget(*m_shown_app), fixed.action },
            +[](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // Once closed, the window draws again where the menu stood: the page under it draws in a
    // window of its own, which kept the menu's rectangle until the page next drew.
    g_signal_connect_object(menu, "hide", G_CALLBACK(+[](GtkWidget*, gpointer window) {
        gtk_widget_queue_draw(GTK_WIDGET(window));
    }), m_window, GConnectFlags(0));
    velmora::ui::gtk::pop_up_menu_at_widget(menu, m_more, GDK_GRAVITY_SOUTH_EAST, GDK_GRAVITY_NORTH_EAST);
}

void NyAppWindow::present()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_window)
        gtk_window_present(m_window);
}

std::shared_ptr<PageContainer> NyAppWindow::show_app(std::string const& app_id)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (!m_window)
        return nullptr;
    auto& container = m_containers[app_id];
    if (!container) {
        container = std::make_shared<GtkPageContainer>();
        container->set_size_handler([this, app_id](int width, int height) {
            if (m_on_viewport)
                m_on_viewport(app_id, width, height);
        });
        if (m_container_hook)
            m_container_hook(app_id, *container);
        // The page area over the app's tab bar, which stays hidden while the app has none.
        auto* area = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_name(area, ("velmora-main-app-" + app_id).c_str());
        gtk_box_pack_start(GTK_BOX(area), container->widget(), TRUE, TRUE, 0);
        if (m_make_tab_bar)
            if (auto bar = m_make_tab_bar(app_id)) {
                gtk_box_pack_end(GTK_BOX(area), bar->widget(), FALSE, FALSE, 0);
                // Its overflow panel opens over the page, which ends where the bar begins.
                bar->set_panel_layer(GTK_OVERLAY(container->widget()));
                m_tab_bars[app_id] = bar;
                // Words over a page area without a page (a Restart that failed) hold the bar
                // back: the bar of an app that is gone would switch to pages nothing shows.
                container->set_notice_handler([weak = std::weak_ptr<GtkTabBarView>(bar)](bool shown) {
                    if (auto held = weak.lock())
                        held->hold_back(shown);
                });
            }
        // Its header is the window's title bar.
        container->set_keyboard_scope([header = std::make_shared<ui::gtk::GObjectWeak<GtkWidget>>(m_toolbar->widget())](GtkWidget* focus) {
            auto const held = header->lock();
            return held && gtk_widget_is_ancestor(focus, held.get());
        });
        gtk_widget_show(area);
        gtk_stack_add_named(GTK_STACK(m_apps), area, app_id.c_str());
    }
    gtk_stack_set_visible_child_name(GTK_STACK(m_apps), app_id.c_str());
    m_shown_app = app_id;
    // The window is named after the mini-app it shows, and so is its header wherever a page
    // names no title of its own.
    auto const name = bridge::get_nyapp_info(app_id).app_name;
    gtk_window_set_title(m_window, name.empty() ? MAIN_WINDOW_TITLE : name.c_str());
    refresh_scheme();
    return container;
}

void NyAppWindow::refresh_scheme()
{
    if (m_window && m_shown_app && m_scheme_of)
        ui::desktop::set_window_scheme(m_window, m_scheme_of(*m_shown_app));
}

std::shared_ptr<GtkPageContainer> NyAppWindow::container(std::string const& app_id) const
{
    auto it = m_containers.find(app_id);
    return it == m_containers.end() ? nullptr : it->second;
}

std::shared_ptr<GtkTabBarView> NyAppWindow::tab_bar(std::string const& app_id) const
{
    auto it = m_tab_bars.find(app_id);
    return it == m_tab_bars.end() ? nullptr : it->second;
}

bool NyAppWindow::refresh_tab_bar(std::string const& app_id)
{
    auto bar = tab_bar(app_id);
    if (!bar)
        return false;
    bar->refresh();
    return true;
}

void NyAppWindow::refresh_navigation_bar()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (m_toolbar)
        m_toolbar->refresh_current_state();
}

std::string NyAppWindow::title() const
{
    return m_toolbar ? m_toolbar->title() : std::string {};
}

}
