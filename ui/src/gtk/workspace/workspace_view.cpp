/*
 * Shows the workspace as one GtkOverlay whose children (sidebar, content card, panel cards, resize
 * handles, collapsed handles, drop zone) are placed by hand. Setters record frames, offsets and
 * widths and queue a resize; on_child_position then turns the recorded values into GTK
 * allocations, so it is the place where geometry reaches the screen. Animations change the same
 * recorded values from one shared tick callback and queue a resize for each frame. A new size is
 * reported through m_on_resize before the children are placed, so that frames can be recomputed in
 * time. Signal handlers and timers carry raw pointers to the overlay or its records, which is why
 * teardown order, the alive flag and the card tokens matter. It all runs on the main thread.
 */
#include "workspace_view.h"

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include "chrome_tab_row_view.h"
#include "gtk/common/widgets/menu_popup.h"
#include "gtk/common/pictures/picture_loader.h"

#include <velmora/base/threads/thread_checker.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/shell/aside_slot_tab_strip.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::gtk {

using workspace::AsideSlotTab;
using workspace::CollapsedAsideHandle;
using workspace::Offset;
using workspace::PanelPosition;
using workspace::Rect;
using workspace::timing_progress;
using workspace::TimingFunction;
using workspace::Tween;

namespace {

// A provider added to one widget's style context styles that widget alone and not its children, so
// a widget that gets one of these classes also needs the provider added to its own context.
constexpr char const* STYLE = R"(
.velmora-panel-card, .velmora-content-card {
  background-color: @theme_base_color;
  border-radius: 10px;
  box-shadow: 0 0 8px rgba(0, 0, 0, 0.15);
}
.velmora-panel-card.velmora-flat { box-shadow: none; }
.velmora-slot-strip { border-bottom: 1px solid alpha(@theme_fg_color, 0.12); }
.velmora-peek-backdrop { background-image: linear-gradient(to right, rgba(0, 0, 0, 0.18), rgba(0, 0, 0, 0)); }
.velmora-sidebar-peeking { background-color: @theme_bg_color; }
)";

// How wide the strip across the sidebar's trailing edge is that resizes it.
constexpr int SIDEBAR_EDGE_WIDTH = 10;
// How far the peek's shadow reaches over the workspace.
constexpr int PEEK_SHADOW_WIDTH = 10;
// In seconds, the unit of now_seconds and of the tweens; at 60 frames a second it comes to about
// nine frames.
constexpr double PEEK_ANIMATION_SECONDS = 0.15;

// Panel content goes in here; a small spinner shows until the first content view arrives.
// A content view taken out for a move is kept alive until it is put into its new container.
class GtkLoadingContentView final : public workspace::LoadingContentView {
public:
    // Sinking the floating reference makes this object an owner of the box, beside whatever
    // container the box is packed into. The spinner belongs to the box, and m_spinner is a plain
    // pointer to it.
    GtkLoadingContentView()
        : m_box(GObjectPtr<GtkWidget>::sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))
        , m_spinner(gtk_spinner_new())
    {
        gtk_widget_set_halign(m_spinner, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(m_spinner, GTK_ALIGN_CENTER);
        gtk_box_set_center_widget(GTK_BOX(m_box.get()), m_spinner);
        gtk_spinner_start(GTK_SPINNER(m_spinner));
        gtk_widget_show(m_spinner);
        gtk_widget_show(m_box.get());
    }

    void* native_view() const override { return m_box.get(); }
    // The spinner stays a child of the box even when hidden, so it is left out by comparing
    // pointers. The list is freed here; the widgets in it are borrowed from the box.
    std::vector<void*> content_subviews() const override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        std::vector<void*> views;
        GList* children = gtk_container_get_children(GTK_CONTAINER(m_box.get()));
        for (GList* child = children; child; child = child->next)
            if (child->data != m_spinner)
                views.push_back(child->data);
        g_list_free(children);
        return views;
    }
    void add_content(void* view) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        auto* widget = GTK_WIDGET(view);
        // A view that is already here keeps its place among the others.
        if (gtk_widget_get_parent(widget) == m_box.get())
            return;
        if (auto* parent = gtk_widget_get_parent(widget)) {
            // The old parent may hold the last reference, and removing the widget would then
            // destroy it. The local reference carries it across until the box has taken its own.
            auto const kept = GObjectPtr<GtkWidget>::ref(widget);
            gtk_container_remove(GTK_CONTAINER(parent), widget);
            gtk_box_pack_start(GTK_BOX(m_box.get()), widget, TRUE, TRUE, 0);
        } else {
            gtk_box_pack_start(GTK_BOX(m_box.get()), widget, TRUE, TRUE, 0);
        }
        // The reference remove_content took stays marked on the widget itself while it is out
        // of the box, so that removing it twice takes one; the mark goes with it here.
        if (g_object_steal_data(G_OBJECT(widget), "velmora-held"))
            g_object_unref(widget);
        gtk_widget_show(widget);
        // The spinner goes for good with the first content view.
        if (gtk_widget_get_visible(m_spinner)) {
            gtk_spinner_stop(GTK_SPINNER(m_spinner));
            gtk_widget_hide(m_spinner);
        }
    }
    // Views of another parent are ignored. The reference taken here lasts until an add_content, of
    // this container or of another one, finds the mark on the widget and drops it.
    void remove_content(void* view) override
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        auto* widget = GTK_WIDGET(view);
        if (gtk_widget_get_parent(widget) != m_box.get())
            return;
        if (!g_object_get_data(G_OBJECT(widget), "velmora-held")) {
            // Must come before the removal below, which gives up the box's own reference.
            g_object_ref(widget);
            g_object_set_data(G_OBJECT(widget), "velmora-held", widget);
        }
        gtk_container_remove(GTK_CONTAINER(m_box.get()), widget);
    }
    GtkWidget* box() const { return m_box.get(); }

private:
    GObjectPtr<GtkWidget> m_box;
    GtkWidget* m_spinner;
    // Its widgets are the main thread's, and so is it.
    base::ThreadChecker m_thread;
};

// Monotonic microseconds as seconds: 2500000 becomes 2.5. Changes to the wall clock do not move
// it, and the start times of slides and tweens have to come from here too, since on_tick compares
// them with it.
double now_seconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

bool animations_enabled()
{
    // Stays true when there is no default settings object to ask.
    gboolean enabled = TRUE;
    if (auto* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
    return enabled;
}

}

// The record of one slot. Its widgets' handlers, its TabClicks and its hover callbacks hold its
// plain address, so it is kept behind a unique_ptr that gives it a fixed place, and its widgets
// have to go before it does.
struct GtkWorkspaceOverlay::Card {
    std::string id;
    PanelPosition position = PanelPosition::right;
    GtkWidget* wrapper = nullptr;
    GtkWidget* strip = nullptr;
    GtkWidget* handle = nullptr;
    std::shared_ptr<GtkLoadingContentView> container;
    Rect frame;
    Rect handle_rect;
    Offset offset; // where the card is going
    Offset shown; // where it is drawn now
    // Where the current slide began. While animating, shown = from + (offset - from) * eased
    // progress.
    Offset from;
    double start = 0;
    // Greater than zero whenever animating is set, as on_tick divides by it.
    double duration = 0;
    bool animating = false;
    // Receives the size the pointer proposes. The card does not resize itself: its size changes
    // when a new frame comes through place_card.
    std::function<void(double)> on_drag;
    std::function<double()> current_size;
    bool dragging = false;
    // Root coordinates of the press. The handle moves along with the edge being dragged, so
    // positions relative to the handle would shift under the pointer.
    double drag_x = 0;
    double drag_y = 0;
    // The panel's size at the press, read once; each proposal is this plus the distance from the
    // press, so small errors do not add up over a drag.
    double drag_size = 0;
    workspace::SlotTabCallbacks callbacks;
    // The slot's tab strip as last built, and its fitting into the strip's width.
    struct TabView {
        std::string id;
        std::string title;
        GtkWidget* row = nullptr;
        GtkWidget* title_button = nullptr;
        // Null when the strip was built without an on_menu callback.
        GtkWidget* more = nullptr;
        GtkWidget* close = nullptr;
        bool hovered = false;
    };
    // False until the first set_slot_tabs, so that the first plan is not mistaken for a repetition
    // of the default values.
    bool tabs_shown = false;
    std::vector<AsideSlotTab> tabs;
    std::optional<std::string> active_tab;
    bool maximized = false;
    bool menus = false;
    bool maximize_offered = false;
    std::vector<TabView> tab_views;
    GtkWidget* tab_area = nullptr;
    GtkWidget* overflow = nullptr;
    // The width the tabs were last fitted to, or -1 when they have not been fitted since the strip
    // was built. Real widths are never below zero, so the sign alone tells the two apart.
    double fitted_available = -1;
    // Its visible entries are indices into tab_views, so it is out of date once the views are
    // rebuilt, until the next fit_tabs.
    shell::AsideSlotTabLayout layout;
    // Pending fittings hold it weakly: the card may go first.
    std::shared_ptr<int> token = std::make_shared<int>(0);
};

// The record of one collapsed panel's restore tab. The handlers of its two widgets hold its
// address, so remove_collapsed_handle cuts them before the record is erased.
struct GtkWorkspaceOverlay::Handle {
    CollapsedAsideHandle handle;
    // Places the tab at the sidebar's edge instead of the right edge of the workspace. The side
    // its shape points to comes from handle.position instead.
    bool beside_sidebar = false;
    GtkWidget* widget = nullptr;
    GtkWidget* drawing = nullptr;
    std::function<void(CollapsedAsideHandle const&)> on_restore;
    bool hovering = false;
    bool pressing = false;
};

namespace {

// What a strip button or overflow menu item needs to know about itself. It is allocated for each
// connection and deleted by the closure's destroy notify; the card pointer is borrowed.
struct TabClick {
    GtkWorkspaceOverlay::Card* card;
    std::string tab;
    int kind; // 0 select, 1 close, 2 menu, 3 collapse, 4 maximise
};

constexpr int TAB_HEIGHT = 28;

// The page's icon or the app's icon file on a tab's title, decoded off the main thread; the
// title goes without an icon when it holds no picture.
void show_slot_tab_icon(GtkWidget* title, AsideSlotTab const& tab)
{
    if (!tab.image && !tab.icon_path)
        return;
    GtkWidget* image = gtk_image_new();
    // Reserves the icon's room at once, so the title does not jump sideways when the picture
    // arrives later.
    gtk_widget_set_size_request(image, 14, 14);
    gtk_widget_set_name(image, ("velmora-slot-tab-icon-" + tab.id).c_str());
    gtk_button_set_image(GTK_BUTTON(title), image);
    gtk_button_set_always_show_image(GTK_BUTTON(title), TRUE);
    // Runs when loading ends. With no picture the image is taken off the button again, which also
    // gives its reserved room back to the title.
    auto shown = [](GtkWidget* image, GObjectPtr<GdkPixbuf> picture) {
        if (picture)
            gtk_image_set_from_pixbuf(GTK_IMAGE(image), picture.get());
        else if (auto* button = gtk_widget_get_ancestor(image, GTK_TYPE_BUTTON))
            gtk_button_set_image(GTK_BUTTON(button), nullptr);
    };
    // An image wins over an icon path when the tab has both.
    if (tab.image)
        load_picture_later(*tab.image, { 14, 14 }, image, std::move(shown), PictureAsker::browser());
    else
        web_picture_file_later(*tab.icon_path, 14, image, std::move(shown), PictureAsker::host());
}

// What a tab shows at the width the fitting gave it; before the first fitting, everything.
void apply_tab_controls(GtkWorkspaceOverlay::Card& card, std::size_t index)
{
    auto& view = card.tab_views[index];
    // Until the first fitting card.layout holds nothing usable, so the full fit at the greatest
    // tab width stands in for it.
    bool const fitted = card.fitted_available >= 0;
    auto const controls = shell::aside_slot_tab_controls(fitted ? card.layout.fit : shell::AsideSlotTabFit::full,
        fitted ? card.layout.tab_width : shell::AsideSlotTabLayout::MAX_WIDTH, card.active_tab == view.id, view.hovered,
        card.tab_views.size() == 1, card.menus);
    if (auto* label = gtk_bin_get_child(GTK_BIN(view.title_button)); label && GTK_IS_LABEL(label))
        gtk_widget_set_visible(label, controls.title_shown);
    if (view.more) {
        gtk_widget_set_visible(view.more, controls.menu_button_shown);
        // It keeps its place in the row and is seen while the pointer is over the tab.
        gtk_widget_set_opacity(view.more, controls.menu_button_seen ? 1 : 0);
    }
    gtk_widget_set_visible(view.close, controls.close_shown);
}

// Places the tabs in the strip's tab area: those that fit side by side, overlapping a little,
// the others behind the overflow button.
void fit_tabs(GtkWorkspaceOverlay::Card& card)
{
    // There is no tab area before the first set_slot_tabs or after one with no tabs.
    if (!card.tab_area)
        return;
    int const area_width = gtk_widget_get_allocated_width(card.tab_area);
    int const area_height = gtk_widget_get_allocated_height(card.tab_area);
    // From the leading inset to 6 points before the strip's buttons, which follow the area
    // after the strip's spacing of 2.
    double const available = std::max(0.0, area_width + 2.0 - 6 - shell::AsideSlotTabLayout::LEADING_INSET);
    std::vector<std::string> ids;
    for (auto const& view : card.tab_views)
        ids.push_back(view.id);
    // Recorded before the tabs are placed: apply_tab_controls reads both the width and the layout
    // in the loop below, and on_tab_area_allocate compares the next allocation with this width to
    // decide whether to fit again.
    card.fitted_available = available;
    card.layout = shell::layout_aside_slot_tabs(ids, card.active_tab, available);
    // Centres the tabs: an area 36 high puts them at (36 - 28) / 2 = 4. An area lower than a tab
    // puts them at 0 and not above the area.
    int const y = std::max(0, (area_height - TAB_HEIGHT) / 2);
    for (std::size_t i = 0; i < card.tab_views.size(); ++i) {
        auto* row = card.tab_views[i].row;
        // The layout lists the visible tabs by index, with their x positions in a parallel array.
        // With visible = {0, 2}, tab 2 is found at place 1 and takes x[1], while tab 1 is hidden.
        auto place = std::ranges::find(card.layout.visible, i);
        if (place == card.layout.visible.end()) {
            gtk_widget_hide(row);
            continue;
        }
        auto const x = card.layout.x[std::size_t(place - card.layout.visible.begin())];
        gtk_fixed_move(GTK_FIXED(card.tab_area), row, int(std::lround(x)), y);
        gtk_widget_set_size_request(row, int(std::lround(card.layout.tab_width)), TAB_HEIGHT);
        gtk_widget_show(row);
        apply_tab_controls(card, i);
    }
    // A position for the overflow button is present just when the layout asks for the button.
    if (!card.layout.overflow_x) {
        gtk_widget_hide(card.overflow);
        return;
    }
    std::string tooltip;
    // Goes through the layout's ids and not the views, so the tooltip's lines keep the layout's
    // order. Ids without a view add no line.
    for (auto const& id : card.layout.overflow_ids)
        for (auto const& view : card.tab_views)
            if (view.id == id) {
                tooltip += (tooltip.empty() ? "" : "\n") + view.title;
                break;
            }
    gtk_button_set_label(GTK_BUTTON(card.overflow), std::to_string(card.layout.overflow_ids.size()).c_str());
    gtk_widget_set_tooltip_text(card.overflow, tooltip.c_str());
    gtk_fixed_move(GTK_FIXED(card.tab_area), card.overflow, int(std::lround(*card.layout.overflow_x)), std::max(0, (area_height - 22) / 2));
    gtk_widget_set_size_request(card.overflow, 30, 22);
    gtk_widget_show(card.overflow);
}

// A new width of the tab area fits the tabs again, after the allocation that told of it.
void on_tab_area_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data)
{
    auto* card = static_cast<GtkWorkspaceOverlay::Card*>(data);
    // Has to be the same sum as in fit_tabs. If the two differed by half a pixel or more, each
    // allocation would ask for another fitting.
    double const available = std::max(0.0, allocation->width + 2.0 - 6 - shell::AsideSlotTabLayout::LEADING_INSET);
    // Differences under half a pixel are ignored, which ends the round of fitting, resizing and
    // allocating. After a rebuild the stored -1 is at least 1 away from any width here, so the
    // first allocation passes.
    if (std::abs(available - card->fitted_available) < 0.5)
        return;
    // The card pointer is used only after the token has proved that the card still exists. This
    // priority comes ahead of GTK's own resizing and redrawing, so the tabs are placed before the
    // next frame is painted.
    run_later([token = std::weak_ptr<int>(card->token), card] {
        if (token.lock())
            fit_tabs(*card);
    }, G_PRIORITY_HIGH_IDLE);
}

// The overflow menu: the tabs out of sight by their titles; a choice selects the tab.
void on_overflow_clicked(GtkButton* button, gpointer data)
{
    auto* card = static_cast<GtkWorkspaceOverlay::Card*>(data);
    GtkWidget* menu = gtk_menu_new();
    gtk_widget_set_name(menu, "velmora-slot-tab-overflow-menu");
    // The menu is built afresh at each click, from the layout of the last fitting.
    for (auto const& id : card->layout.overflow_ids) {
        auto view = std::ranges::find(card->tab_views, id, &GtkWorkspaceOverlay::Card::TabView::id);
        if (view == card->tab_views.end())
            continue;
        GtkWidget* item = gtk_menu_item_new_with_label(view->title.c_str());
        // Each item owns its TabClick, so the tab's id stays readable even if the layout it came
        // from has been replaced while the menu was open.
        g_signal_connect_data(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto const& click = *static_cast<TabClick*>(data);
            // A copy, because selecting a tab can lead back into set_slot_tabs, which assigns new
            // callbacks to the card.
            auto callbacks = click.card->callbacks;
            if (callbacks.on_select)
                callbacks.on_select(click.tab);
        }), new TabClick { card, id, 0 }, +[](gpointer data, GClosure*) { delete static_cast<TabClick*>(data); },
            GConnectFlags(0));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // Ties the menu's top left corner to the button's bottom left corner, so it opens downward.
    pop_up_menu_at_widget(menu, GTK_WIDGET(button), GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST);
}

// Serves the title, close, menu, collapse and maximise buttons; the kind stored with the
// connection picks the callback. A callback that was not supplied makes the click do nothing.
void on_tab_clicked(GtkButton*, gpointer data)
{
    auto const& click = *static_cast<TabClick*>(data);
    // The callback may replace the strip, and with it this button: work on copies.
    auto callbacks = click.card->callbacks;
    // The TabClick is freed along with its button, so the id has to outlive it in a local.
    auto tab = click.tab;
    switch (click.kind) {
    case 0:
        if (callbacks.on_select)
            callbacks.on_select(tab);
        break;
    case 1:
        if (callbacks.on_close)
            callbacks.on_close(tab);
        break;
    case 2:
        if (callbacks.on_menu)
            callbacks.on_menu(tab);
        break;
    case 3:
        if (callbacks.on_collapse)
            callbacks.on_collapse();
        break;
    default:
        if (callbacks.on_toggle_maximize)
            callbacks.on_toggle_maximize();
        break;
    }
}

}

// Builds the fixed part of the tree. The event box is the overlay's main child and fills it;
// sidebar and content card are overlay children, placed by on_child_position. Cards, handles and
// the sidebar chrome are added later, on request.
GtkWorkspaceOverlay::GtkWorkspaceOverlay()
    : m_overlay(GObjectPtr<GtkWidget>::sink(gtk_overlay_new()))
    , m_base(gtk_event_box_new())
    , m_sidebar(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))
    , m_content(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0))
    , m_style(GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new()))
{
    gtk_css_provider_load_from_data(m_style.get(), STYLE, -1, nullptr);
    gtk_widget_set_name(m_overlay.get(), "velmora-workspace");
    gtk_widget_set_name(m_sidebar, "velmora-sidebar-slot");
    gtk_widget_set_name(m_content, "velmora-content-card");
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_sidebar), GTK_STYLE_PROVIDER(m_style.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_content), GTK_STYLE_PROVIDER(m_style.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_content), "velmora-content-card");
    gtk_container_add(GTK_CONTAINER(m_overlay.get()), m_base);
    // Overlay children stack in the order they are added, so the sidebar starts at the bottom,
    // below the content card and the panel cards to come. lift_sidebar(false) puts it back there.
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), m_sidebar);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), m_content);
    // Both signals lead to take_size. This one fires while the children are being placed, early
    // enough for the new frames to be used in the same pass.
    g_signal_connect(m_overlay.get(), "get-child-position", G_CALLBACK(on_child_position), this);
    g_signal_connect(m_overlay.get(), "size-allocate", G_CALLBACK(on_size_allocate), this);
    gtk_widget_show_all(m_overlay.get());
}

GtkWorkspaceOverlay::~GtkWorkspaceOverlay()
{
    *m_alive = false;
    // The tick callback holds a plain pointer to this object, and the overlay widget may live on
    // in a parent that still holds a reference.
    if (m_tick)
        gtk_widget_remove_tick_callback(m_overlay.get(), m_tick);
    g_signal_handlers_disconnect_by_data(m_overlay.get(), this);
    g_signal_handlers_disconnect_by_data(m_sidebar, this);
    for (auto* widget : { m_sidebar_edge, m_sidebar_reveal, m_peek_backdrop })
        if (widget)
            g_signal_handlers_disconnect_by_data(widget, this);
    if (m_drop_zone)
        g_signal_handlers_disconnect_by_data(m_drop_zone, this);
    // A handle's signals carry the card's address rather than this object's, so they are
    // disconnected under that address, and before the cards are cleared below.
    for (auto& [id, card] : m_cards)
        g_signal_handlers_disconnect_by_data(card->handle, card.get());
    m_cards.clear();
    m_handles.clear();
}

// Sets the width without animation. With no tween running the generation is left alone, so a
// completion that is still due from an animation already finished is delivered.
void GtkWorkspaceOverlay::set_sidebar_width(double width)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    width = std::max(width, 0.0);
    // A running animation to the same width goes on undisturbed. With a tween to 240 under way,
    // setting 240 changes nothing, while setting 200 stops it and shows 200 at once.
    if (m_sidebar_tween && m_sidebar_tween->to == width)
        return;
    if (m_sidebar_tween) {
        m_sidebar_tween.reset();
        // Outdates the timer of the animation just stopped; it then returns without running that
        // animation's completion.
        ++m_sidebar_generation;
    }
    m_sidebar_width = width;
    gtk_widget_queue_resize(m_overlay.get());
}

// Slides the sidebar to a width and runs the completion once, from the main loop. Another
// animate_sidebar_width before then, or a set_sidebar_width that stops the tween, drops the
// completion.
void GtkWorkspaceOverlay::animate_sidebar_width(double width, double duration, std::function<void()> completion)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    width = std::max(width, 0.0);
    auto const generation = ++m_sidebar_generation;
    // Written as a negation so that a NaN duration also takes the direct way. On this path the
    // width is set now, yet the completion still comes through the timer and not inside this call.
    if (!animations_enabled() || !(duration > 0) || width == m_sidebar_width) {
        m_sidebar_tween.reset();
        m_sidebar_width = width;
        duration = 0;
        gtk_widget_queue_resize(m_overlay.get());
    } else {
        // Starts from the width as now drawn, so an animation that replaces another goes on from
        // where that one had got to.
        m_sidebar_tween = Tween { m_sidebar_width, width, now_seconds(), duration, TimingFunction::ease_in_ease_out };
        start_ticking();
    }
    // The width arrives with the completion at the latest: the frame clock may not reach the
    // last frame first, or not tick at all while the window is off the screen.
    std::weak_ptr<GtkWorkspaceOverlay> weak = weak_from_this();
    run_after(duration, [weak, generation, completion = std::move(completion)] {
        // The generation is compared before anything is touched: a later animation may already own
        // the tween and the width.
        auto self = weak.lock();
        if (!self || self->m_sidebar_generation != generation)
            return;
        // A tween still present means on_tick has not shown the last frame. The end width is set
        // here, and the step callback runs so that the cards beside the sidebar end up against its
        // final edge.
        if (self->m_sidebar_tween) {
            self->m_sidebar_width = self->m_sidebar_tween->to;
            self->m_sidebar_tween.reset();
            if (self->m_on_sidebar_step)
                self->m_on_sidebar_step();
            gtk_widget_queue_resize(self->m_overlay.get());
        }
        if (completion)
            completion();
    });
}

// Builds the edge handle, the reveal button and the peek's shadow once. A later call just replaces
// the callbacks, which is enough because the handlers read them through this object at each event.
void GtkWorkspaceOverlay::install_sidebar_chrome(SidebarChromeCallbacks callbacks)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_sidebar_callbacks = std::move(callbacks);
    if (m_sidebar_edge)
        return;
    // The edge handle: a transparent strip across the sidebar's trailing edge with the resize
    // cursor, above the content card that starts there.
    m_sidebar_edge = gtk_event_box_new();
    gtk_widget_set_name(m_sidebar_edge, "velmora-sidebar-edge");
    // A cursor is set on a GdkWindow, so the strip needs one of its own. That window exists from
    // realisation on, hence the cursor is set in the handler for it.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(m_sidebar_edge), TRUE);
    gtk_widget_set_app_paintable(m_sidebar_edge, TRUE);
    gtk_widget_add_events(m_sidebar_edge, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
    g_signal_connect(m_sidebar_edge, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
        auto const cursor = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(gtk_widget_get_display(widget), "col-resize"));
        gdk_window_set_cursor(gtk_widget_get_window(widget), cursor.get());
    }), nullptr);
    g_signal_connect(m_sidebar_edge, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer data) -> gboolean {
        auto& self = *static_cast<GtkWorkspaceOverlay*>(data);
        if (event->button != GDK_BUTTON_PRIMARY)
            return FALSE;
        // The grab keeps motion and release events coming to the strip when the pointer leaves its
        // few pixels in the course of the drag.
        gtk_grab_add(widget);
        self.m_sidebar_dragging = true;
        self.m_sidebar_drag_x = event->x_root;
        // Proposals are counted from the width at the press, not from the width that earlier
        // proposals have led to.
        self.m_sidebar_drag_width = self.m_sidebar_width;
        return TRUE;
    }), this);
    g_signal_connect(m_sidebar_edge, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer data) -> gboolean {
        auto& self = *static_cast<GtkWorkspaceOverlay*>(data);
        if (!self.m_sidebar_dragging)
            return FALSE;
        // A press at x 500 with the sidebar 240 wide, moved to x 530, proposes 240 + 30 = 270. The
        // flag is false during the drag and true for the last proposal, at the release. The value
        // is not limited here and can be negative.
        if (self.m_sidebar_callbacks.on_drag)
            self.m_sidebar_callbacks.on_drag(self.m_sidebar_drag_width + (event->x_root - self.m_sidebar_drag_x), false);
        return TRUE;
    }), this);
    g_signal_connect(m_sidebar_edge, "button-release-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer data) -> gboolean {
        auto& self = *static_cast<GtkWorkspaceOverlay*>(data);
        // Releases without a drag begun by the primary button pass on unhandled, and the grab is
        // left as it is.
        if (!self.m_sidebar_dragging)
            return FALSE;
        gtk_grab_remove(widget);
        self.m_sidebar_dragging = false;
        if (self.m_sidebar_callbacks.on_drag)
            self.m_sidebar_callbacks.on_drag(self.m_sidebar_drag_width + (event->x_root - self.m_sidebar_drag_x), true);
        return TRUE;
    }), this);

    m_sidebar_reveal = gtk_button_new_from_icon_name("go-next-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_name(m_sidebar_reveal, "velmora-sidebar-reveal");
    gtk_button_set_relief(GTK_BUTTON(m_sidebar_reveal), GTK_RELIEF_NONE);
    gtk_widget_set_tooltip_text(m_sidebar_reveal, "Show sidebar");
    if (auto* accessible = gtk_widget_get_accessible(m_sidebar_reveal))
        atk_object_set_description(accessible, "Show sidebar");
    gtk_style_context_add_class(gtk_widget_get_style_context(m_sidebar_reveal), GTK_STYLE_CLASS_DIM_LABEL);
    g_signal_connect(m_sidebar_reveal, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto& self = *static_cast<GtkWorkspaceOverlay*>(data);
        if (self.m_sidebar_callbacks.on_reveal)
            self.m_sidebar_callbacks.on_reveal();
    }), this);

    // The peek's shadow along its trailing edge. Presses go through it to the workspace, where
    // the shell sees them as presses beside the peek.
    m_peek_backdrop = gtk_event_box_new();
    gtk_widget_set_name(m_peek_backdrop, "velmora-sidebar-peek-backdrop");
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(m_peek_backdrop), GTK_STYLE_PROVIDER(m_style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_peek_backdrop), "velmora-peek-backdrop");

    for (auto* widget : { m_sidebar_edge, m_sidebar_reveal, m_peek_backdrop }) {
        // Keeps a show_all on the overlay from bringing these up; set_sidebar_chrome decides when
        // each is visible.
        gtk_widget_set_no_show_all(widget, TRUE);
        gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), widget);
    }
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_overlay.get()), m_peek_backdrop, TRUE);
}

// Applies the whole state of the chrome in one call. A peek_width holds the sidebar open over the
// workspace at that width; an empty one closes it. Before install_sidebar_chrome there are no
// widgets to act on, and the call does nothing.
void GtkWorkspaceOverlay::set_sidebar_chrome(bool edge_shown, bool reveal_shown, std::optional<double> peek_width, bool peek_backdrop)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (!m_sidebar_edge)
        return;
    // The resize strip sits at the layout's sidebar edge, which a peek covers, so it is hidden
    // while one is open.
    gtk_widget_set_visible(m_sidebar_edge, edge_shown && !peek_width);
    gtk_widget_set_visible(m_sidebar_reveal, reveal_shown);
    if (peek_width != m_peek_width) {
        // True whenever no peek is in force, including while an earlier one is still sliding shut.
        // Reopening then lifts the sidebar again and turns round from the width it has reached.
        bool const opening = !m_peek_width;
        // The peek lies above everything the workspace shows, its shadow just below it, until
        // it has gone back to the sidebar's own width.
        if (peek_width && opening) {
            // Each of the two is moved to the top, so the order matters: the sidebar goes last and
            // ends up above its shadow.
            gtk_overlay_reorder_overlay(GTK_OVERLAY(m_overlay.get()), m_peek_backdrop, -1);
            lift_sidebar(true);
        }
        // With a sidebar of 48 and a peek of 240, opening runs from 48 to 240. Closed again when
        // drawn at 150, it runs from 150 back to 48 without a jump.
        double const from = m_peek_drawn.value_or(m_sidebar_width);
        double const to = peek_width.value_or(m_sidebar_width);
        m_peek_width = peek_width;
        // Opening eases out from the rail and closing eases in back to it; a peek that only
        // changes its width (a pinned one) follows at once.
        if ((opening || !peek_width) && animations_enabled() && from != to) {
            // When closing, the sidebar stays lifted for the length of this tween; on_tick lowers
            // it at the end.
            m_peek_tween = Tween { from, to, now_seconds(), PEEK_ANIMATION_SECONDS,
                peek_width ? TimingFunction::ease_out : TimingFunction::ease_in };
            m_peek_drawn = from;
            start_ticking();
        } else {
            // Without an animation the drawn width becomes the requested one at once. For a
            // closing peek that is no width at all, and since no tick will follow to lower the
            // sidebar, it is done here.
            m_peek_tween.reset();
            m_peek_drawn = peek_width;
            if (!peek_width)
                lift_sidebar(false);
        }
    }
    // Decided apart from the slide: when a peek closes, its shadow goes at once while the sidebar
    // is still moving back.
    gtk_widget_set_visible(m_peek_backdrop, peek_width.has_value() && peek_backdrop);
    gtk_widget_queue_resize(m_overlay.get());
}

// In the overlay's order -1 is the top and 0 the bottom. Called with true as a peek opens and with
// false once it has gone back completely.
void GtkWorkspaceOverlay::lift_sidebar(bool above)
{
    // Lifted, the sidebar lies over the cards and draws the window's background of its own:
    // left clear, the page or the browser under it would show through its rows.
    gtk_overlay_reorder_overlay(GTK_OVERLAY(m_overlay.get()), m_sidebar, above ? -1 : 0);
    auto* style = gtk_widget_get_style_context(m_sidebar);
    if (above)
        gtk_style_context_add_class(style, "velmora-sidebar-peeking");
    else
        gtk_style_context_remove_class(style, "velmora-sidebar-peeking");
}

// The frame is in the workspace's coordinates, with the origin at the bottom left, and is
// converted when the card is next placed.
void GtkWorkspaceOverlay::set_content_card_frame(Rect const& frame)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_content_frame = frame;
    gtk_widget_queue_resize(m_overlay.get());
}

// Empty until the overlay has had its first allocation.
Rect GtkWorkspaceOverlay::bounds() const
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    return { 0, 0, static_cast<double>(m_width), static_cast<double>(m_height) };
}

// The room the layout gives the sidebar, which a peek does not change. The result always holds a
// value, and on_child_position dereferences it without asking.
std::optional<Rect> GtkWorkspaceOverlay::sidebar_frame() const
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    return Rect { 0, 0, m_sidebar_width, static_cast<double>(m_height) };
}

// In a workspace 800 high, a rectangle at y 100 with height 200 gets the GTK y 800 - 100 - 200 =
// 500. An offset with dy = 10 makes that 490, further up. The result depends on m_height, so
// take_size has to have run for the current allocation.
GdkRectangle GtkWorkspaceOverlay::to_gtk(Rect const& rect, Offset offset) const
{
    // Bottom-left origin with y growing upward becomes top-left with y growing downward.
    double x = rect.x + offset.dx;
    double y = m_height - (rect.y + offset.dy) - rect.height;
    // Position and size are rounded separately, and a negative size becomes zero.
    return { static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
        std::max(0, static_cast<int>(std::lround(rect.width))), std::max(0, static_cast<int>(std::lround(rect.height))) };
}

// The overlay asks this for each of its children. TRUE means the rectangle has been filled in;
// FALSE leaves an unknown child to GTK's own placing by alignment. A new kind of overlay child
// therefore needs a branch here.
gboolean GtkWorkspaceOverlay::on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer data)
{
    auto& self = *static_cast<GtkWorkspaceOverlay*>(data);
    // The overlay holds its new size while it places its children: the frames for that size
    // come first (the size-allocate signal comes only after the children are placed).
    self.take_size(gtk_widget_get_allocated_width(self.m_overlay.get()), gtk_widget_get_allocated_height(self.m_overlay.get()));
    if (child == self.m_sidebar) {
        // A peek draws the sidebar wider than the room the layout leaves it.
        auto frame = *self.sidebar_frame();
        if (self.m_peek_drawn)
            frame.width = *self.m_peek_drawn;
        *allocation = self.to_gtk(frame);
        return TRUE;
    }
    // The strip lies across the edge, half on either side: for a sidebar 240 wide it covers 235 to
    // 245. It follows the width during an animation.
    if (child == self.m_sidebar_edge) {
        *allocation = { static_cast<int>(std::lround(self.m_sidebar_width)) - SIDEBAR_EDGE_WIDTH / 2, 0, SIDEBAR_EDGE_WIDTH,
            self.m_height };
        return TRUE;
    }
    // Stands 4 pixels above the bottom edge at the far left: in a height of 800 it covers 768 to
    // 796.
    if (child == self.m_sidebar_reveal) {
        *allocation = { 0, self.m_height - 4 - 28, 20, 28 };
        return TRUE;
    }
    // Begins where the drawn sidebar ends, so it travels along with the peek's slide.
    if (child == self.m_peek_backdrop) {
        int const from = static_cast<int>(std::lround(self.m_peek_drawn.value_or(0)));
        *allocation = { from, 0, PEEK_SHADOW_WIDTH, self.m_height };
        return TRUE;
    }
    if (child == self.m_content) {
        *allocation = self.to_gtk(self.m_content_frame);
        return TRUE;
    }
    if (child == self.m_drop_zone) {
        *allocation = { self.m_width - DROP_ZONE_WIDTH, 0, DROP_ZONE_WIDTH, self.m_height };
        return TRUE;
    }
    // The card is drawn at its sliding offset, but its resize handle stays at the place given by
    // place_card.
    for (auto const& [id, card] : self.m_cards) {
        if (child == card->wrapper) {
            *allocation = self.to_gtk(card->frame, card->shown);
            return TRUE;
        }
        if (child == card->handle) {
            *allocation = self.to_gtk(card->handle_rect);
            return TRUE;
        }
    }
    for (auto const& [kind, handle] : self.m_handles) {
        if (child != handle->widget)
            continue;
        // 16 by 72, centred in the height: 800 gives a y of 364. At a workspace width of 1200 the
        // tab on the right starts at 1184, while one beside the sidebar starts at the sidebar's
        // current edge.
        double x = handle->beside_sidebar ? self.m_sidebar_width : self.m_width - 16.0;
        *allocation = { static_cast<int>(x), (self.m_height - 72) / 2, 16, 72 };
        return TRUE;
    }
    return FALSE;
}

// As a rule on_child_position has already taken this size and nothing is left to do. This also
// covers an allocation in which no child was asked for its place.
void GtkWorkspaceOverlay::on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data)
{
    static_cast<GtkWorkspaceOverlay*>(data)->take_size(allocation->width, allocation->height);
}

void GtkWorkspaceOverlay::take_size(int width, int height)
{
    // on_child_position gets here once for each child in a pass, and this lets the resize callback
    // run for the first of them only.
    if (width == m_width && height == m_height)
        return;
    // Stored before the callback below, so that frames computed there from bounds() are those of
    // the new size.
    m_width = width;
    m_height = height;
    // The frames depend on the size. Computed on a later pass, as they were, the allocation at a
    // new size placed the cards at the frames of the previous one (at the first showing: none, a
    // content card of 0x0), and its frame was drawn so (the window's background where the page
    // goes) while the page was laid out at a size it did not keep; the allocation they queue
    // from here the toolkit drops, as it is under way.
    if (m_on_resize)
        m_on_resize();
}

// Builds a card with an empty tab strip above the content container, and a separate resize handle.
// The returned container is shared with the card. Card and handle start hidden and without a
// frame; place_card, set_card_hidden and set_handle_hidden bring them up.
std::shared_ptr<workspace::LoadingContentView> GtkWorkspaceOverlay::create_slot(
    std::string const& id, PanelPosition position, std::function<void(double)> on_drag, std::function<double()> current_size)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // An id names one slot, so an existing card under it is destroyed first, together with the
    // widgets still inside it.
    remove_slot(id);
    auto card = std::make_unique<Card>();
    card->id = id;
    card->position = position;
    card->on_drag = std::move(on_drag);
    card->current_size = std::move(current_size);
    card->container = std::make_shared<GtkLoadingContentView>();
    card->wrapper = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_name(card->wrapper, ("velmora-panel-" + id).c_str());
    auto* style = gtk_widget_get_style_context(card->wrapper);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(m_style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(style, "velmora-panel-card");
    // fit_tabs counts on this spacing of 2 when it works out the room for the tabs; the two have
    // to change together.
    card->strip = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_widget_set_size_request(card->strip, -1, static_cast<int>(workspace::WorkspaceManager::SLOT_STRIP_HEIGHT));
    gtk_style_context_add_provider(
        gtk_widget_get_style_context(card->strip), GTK_STYLE_PROVIDER(m_style.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(gtk_widget_get_style_context(card->strip), "velmora-slot-strip");
    gtk_box_pack_start(GTK_BOX(card->wrapper), card->strip, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(card->wrapper), card->container->box(), TRUE, TRUE, 0);
    gtk_widget_show(card->wrapper);
    // The strip stays away until set_slot_tabs is given tabs.
    gtk_widget_set_no_show_all(card->strip, TRUE);
    gtk_widget_hide(card->strip);

    // The handle: a transparent strip on the card's inner edge with the resize cursor.
    card->handle = gtk_event_box_new();
    gtk_widget_set_name(card->handle, ("velmora-panel-handle-" + id).c_str());
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(card->handle), TRUE);
    gtk_widget_set_app_paintable(card->handle, TRUE);
    gtk_widget_add_events(card->handle, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
    // Panels at the top and bottom are resized up and down. The flag travels in the handler's data
    // pointer, as a number and not as an address.
    bool vertical = position == PanelPosition::top || position == PanelPosition::bottom;
    g_signal_connect(card->handle, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer vertical) {
        auto const cursor = GObjectPtr<GdkCursor>::adopt(gdk_cursor_new_from_name(gtk_widget_get_display(widget), vertical ? "row-resize" : "col-resize"));
        gdk_window_set_cursor(gtk_widget_get_window(widget), cursor.get());
    }), GINT_TO_POINTER(vertical));
    // Stays valid after the card is moved into the map below: the unique_ptr changes hands, and
    // the object it points to does not move.
    auto* raw = card.get();
    g_signal_connect(card->handle, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer data) -> gboolean {
        auto& card = *static_cast<Card*>(data);
        if (event->button != GDK_BUTTON_PRIMARY)
            return FALSE;
        // The drag follows the pointer wherever it goes until the release.
        gtk_grab_add(widget);
        card.dragging = true;
        card.drag_x = event->x_root;
        card.drag_y = event->y_root;
        // Without a current_size callback the drag counts from zero.
        card.drag_size = card.current_size ? card.current_size() : 0;
        return TRUE;
    }), raw);
    // Turns the pointer's way since the press into a size, growing towards the workspace's middle.
    // A right panel of 300 pressed at x 900 and dragged to x 860 proposes 300 + (900 - 860) = 340;
    // a left one would propose 260.
    auto proposal = [](Card const& card, double x, double y) {
        // y grows downward here: a top panel grows as the pointer goes down, a bottom one as it
        // goes up.
        switch (card.position) {
        case PanelPosition::left:
            return card.drag_size + (x - card.drag_x);
        case PanelPosition::right:
            return card.drag_size + (card.drag_x - x);
        case PanelPosition::top:
            return card.drag_size + (y - card.drag_y);
        case PanelPosition::bottom:
            return card.drag_size + (card.drag_y - y);
        }
        return card.drag_size;
    };
    // The signal handlers below are converted to plain C function pointers and so cannot capture.
    // A static constant can be used in them without a capture.
    static decltype(proposal) const propose = proposal;
    g_signal_connect(card->handle, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer data) -> gboolean {
        auto& card = *static_cast<Card*>(data);
        if (!card.dragging)
            return FALSE;
        if (card.on_drag)
            card.on_drag(propose(card, event->x_root, event->y_root));
        return TRUE;
    }), raw);
    // Reports the size at the release as one more proposal. Unlike the sidebar's callback, this
    // one has no flag to mark the last.
    g_signal_connect(card->handle, "button-release-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer data) -> gboolean {
        auto& card = *static_cast<Card*>(data);
        if (!card.dragging)
            return FALSE;
        gtk_grab_remove(widget);
        card.dragging = false;
        if (card.on_drag)
            card.on_drag(propose(card, event->x_root, event->y_root));
        return TRUE;
    }), raw);

    // The handle is added after the card and so lies above it, where it gets the presses on the
    // card's edge.
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), card->wrapper);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), card->handle);
    gtk_widget_hide(card->wrapper);
    gtk_widget_hide(card->handle);
    auto container = card->container;
    m_cards[id] = std::move(card);
    return container;
}

// Removes the card and what it holds; an unknown id is ignored. Content views still in the
// container are destroyed along with the wrapper, so a view that is to live on has to be taken out
// with remove_content first.
void GtkWorkspaceOverlay::remove_slot(std::string const& id)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto found = m_cards.find(id);
    if (found == m_cards.end())
        return;
    auto& card = *found->second;
    // Cut before the widgets are destroyed, so that no event on the handle reaches a card that is
    // going away.
    g_signal_handlers_disconnect_by_data(card.handle, &card);
    gtk_widget_destroy(card.handle);
    // Destroys the strip's buttons, and with them their TabClicks, while the card they point to
    // still exists.
    gtk_widget_destroy(card.wrapper);
    // Drops the card's token, by which a fitting still waiting in the main loop knows not to touch
    // it.
    m_cards.erase(found);
}

// Just records both rectangles; on_child_position uses them in the next pass. A slide under way is
// kept, since its offset is added to the frame there.
void GtkWorkspaceOverlay::place_card(std::string const& id, Rect const& frame, Rect const& handle)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto found = m_cards.find(id);
    if (found == m_cards.end())
        return;
    found->second->frame = frame;
    found->second->handle_rect = handle;
    gtk_widget_queue_resize(m_overlay.get());
}

void GtkWorkspaceOverlay::set_card_hidden(std::string const& id, bool hidden)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (auto found = m_cards.find(id); found != m_cards.end())
        gtk_widget_set_visible(found->second->wrapper, !hidden);
}

void GtkWorkspaceOverlay::set_handle_hidden(std::string const& id, bool hidden)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (auto found = m_cards.find(id); found != m_cards.end())
        gtk_widget_set_visible(found->second->handle, !hidden);
}

// Moves the card at once and ends any slide. Inside the body of animate this is how a target is
// given: animate then puts the drawn offset back to where it was and slides from there.
void GtkWorkspaceOverlay::set_card_offset(std::string const& id, Offset offset)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto found = m_cards.find(id);
    if (found == m_cards.end())
        return;
    found->second->offset = offset;
    found->second->shown = offset;
    found->second->animating = false;
    gtk_widget_queue_resize(m_overlay.get());
}

void GtkWorkspaceOverlay::set_card_shadow(std::string const& id, double opacity)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (auto found = m_cards.find(id); found != m_cards.end()) {
        auto* style = gtk_widget_get_style_context(found->second->wrapper);
        // The shadow is either on or off: 0.2 and 1 look the same, and zero or less takes it away.
        if (opacity > 0)
            gtk_style_context_remove_class(style, "velmora-flat");
        else
            gtk_style_context_add_class(style, "velmora-flat");
    }
}

// The handle is raised after its card, or the card would cover it and take its presses.
void GtkWorkspaceOverlay::raise_card(std::string const& id)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto found = m_cards.find(id);
    if (found == m_cards.end())
        return;
    gtk_overlay_reorder_overlay(GTK_OVERLAY(m_overlay.get()), found->second->wrapper, -1);
    gtk_overlay_reorder_overlay(GTK_OVERLAY(m_overlay.get()), found->second->handle, -1);
}

// Rebuilds the whole strip from the given plan unless it matches the last one. An unknown slot is
// ignored, and an empty list of tabs hides the strip.
void GtkWorkspaceOverlay::set_slot_tabs(std::string const& id, std::vector<AsideSlotTab> const& tabs,
    std::optional<std::string> const& active_id, bool maximized, workspace::SlotTabCallbacks callbacks)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto found = m_cards.find(id);
    if (found == m_cards.end())
        return;
    auto& card = *found->second;
    // Read before the callbacks are moved away. Which of them are present decides which buttons
    // exist, so a change there causes a rebuild just as a change of tabs does.
    bool const menus = bool(callbacks.on_menu);
    bool const maximize_offered = bool(callbacks.on_toggle_maximize);
    card.callbacks = std::move(callbacks);
    // The same plan again leaves the tabs as they are; the clicks reach the new callbacks.
    if (card.tabs_shown && tabs == card.tabs && active_id == card.active_tab && maximized == card.maximized
        && menus == card.menus && maximize_offered == card.maximize_offered)
        return;
    card.tabs_shown = true;
    card.tabs = tabs;
    card.active_tab = active_id;
    card.maximized = maximized;
    card.menus = menus;
    card.maximize_offered = maximize_offered;
    // The records of the old strip are cleared before its widgets are destroyed. A hover callback
    // or a waiting fitting that still comes then finds no views and no tab area and does nothing.
    card.tab_views.clear();
    card.tab_area = nullptr;
    card.overflow = nullptr;
    card.fitted_available = -1;
    // This list is a copy of the container's own, so children can be destroyed while walking it.
    GList* children = gtk_container_get_children(GTK_CONTAINER(card.strip));
    for (GList* child = children; child; child = child->next)
        gtk_widget_destroy(GTK_WIDGET(child->data));
    g_list_free(children);
    if (tabs.empty()) {
        gtk_widget_hide(card.strip);
        return;
    }
    auto* raw = &card;
    // Gives the button its own TabClick, freed with the connection. The lambda captures the card's
    // address, as the reference to it ends with this call.
    auto connect = [raw](GtkWidget* button, std::string const& tab_id, int kind) {
        g_signal_connect_data(button, "clicked", G_CALLBACK(on_tab_clicked), new TabClick { raw, tab_id, kind },
            +[](gpointer data, GClosure*) { delete static_cast<TabClick*>(data); }, GConnectFlags(0));
    };
    // The tabs are placed by the strip's fitting, which runs once the area has its width.
    card.tab_area = gtk_fixed_new();
    gtk_widget_set_name(card.tab_area, ("velmora-slot-tabs-" + id).c_str());
    gtk_box_pack_start(GTK_BOX(card.strip), card.tab_area, TRUE, TRUE, 0);
    g_signal_connect(card.tab_area, "size-allocate", G_CALLBACK(on_tab_area_allocate), raw);
    for (std::size_t position = 0; position < tabs.size(); ++position) {
        auto const& tab = tabs[position];
        // Each tab is a chip: the active one filled, the others parted by a hairline.
        auto* row_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
        // A separator is left out at the active tab, at the tab before it and at the last one. Of
        // three tabs with the first active, just the second has one; with the second active, none
        // has.
        auto* row = chrome_tab_row_new(row_box,
            { .is_active_tab = active_id == tab.id,
                .suppress_trailing_separator = active_id == tab.id
                    || (position + 1 < tabs.size() && active_id == tabs[position + 1].id) || position + 1 == tabs.size(),
                .bridges_into_content = false },
            [raw, position](bool hovered) {
                // The view is added at the end of this loop's turn and goes when the strip is
                // rebuilt, so the index is checked before it is used.
                if (position < raw->tab_views.size()) {
                    raw->tab_views[position].hovered = hovered;
                    apply_tab_controls(*raw, position);
                }
            });
        gtk_widget_set_name(row, ("velmora-slot-tab-row-" + tab.id).c_str());
        // Leaves it to fit_tabs to show the row, once it has a place. Until then the rows lie
        // hidden on top of each other at 0, 0.
        gtk_widget_set_no_show_all(row, TRUE);
        gtk_fixed_put(GTK_FIXED(card.tab_area), row, 0, 0);
        auto* title = gtk_button_new_with_label(tab.title.c_str());
        gtk_widget_set_name(title, ("velmora-slot-tab-" + tab.id).c_str());
        gtk_widget_set_hexpand(title, TRUE);
        // Done before the icon is added: GTK then wraps the label in a box, and it is no longer
        // the button's direct child. The ellipsis lets the title shrink below its natural width.
        if (auto* label = gtk_bin_get_child(GTK_BIN(title)); label && GTK_IS_LABEL(label)) {
            gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
            gtk_label_set_xalign(GTK_LABEL(label), 0);
        }
        show_slot_tab_icon(title, tab);
        gtk_button_set_relief(GTK_BUTTON(title), GTK_RELIEF_NONE);
        connect(title, tab.id, 0);
        // The title drags the tab, as a move inside the application only.
        static GtkTargetEntry const aside_tab[] = { { const_cast<gchar*>(shell::NY_ASIDE_TAB), GTK_TARGET_SAME_APP, 0 } };
        // The drag starts from the primary button; a press without movement is still a click that
        // selects the tab.
        gtk_drag_source_set(title, GDK_BUTTON1_MASK, aside_tab, 1, GDK_ACTION_MOVE);
        auto payload = shell::AsideTabDragPayload {
            tab.is_browser ? shell::AsideTabDragPayload::Kind::browser : shell::AsideTabDragPayload::Kind::nyapp, tab.id }
                           .write();
        // The payload is written now and kept as a string owned by the connection, so a drag can
        // be answered without looking at the card or its tabs.
        g_signal_connect_data(title, "drag-data-get",
            G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer text) {
                auto const& bytes = *static_cast<std::string*>(text);
                // The 8 is the number of bits in a unit: the data goes as plain bytes, with its
                // length and no terminating zero.
                gtk_selection_data_set(data, gdk_atom_intern_static_string(shell::NY_ASIDE_TAB), 8,
                    reinterpret_cast<guchar const*>(bytes.data()), static_cast<gint>(bytes.size()));
            }),
            new std::string(payload), +[](gpointer text, GClosure*) { delete static_cast<std::string*>(text); }, GConnectFlags(0));
        gtk_box_pack_start(GTK_BOX(row_box), title, TRUE, TRUE, 0);
        GtkWidget* more = nullptr;
        if (menus) {
            more = gtk_button_new_from_icon_name("view-more-symbolic", GTK_ICON_SIZE_MENU);
            gtk_widget_set_name(more, ("velmora-slot-tab-menu-" + tab.id).c_str());
            gtk_widget_set_tooltip_text(more, l10n::text("ny_aside_tab_menu").c_str());
            gtk_button_set_relief(GTK_BUTTON(more), GTK_RELIEF_NONE);
            connect(more, tab.id, 2);
            gtk_box_pack_start(GTK_BOX(row_box), more, FALSE, FALSE, 0);
        }
        auto* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
        gtk_widget_set_name(close, ("velmora-slot-tab-close-" + tab.id).c_str());
        gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
        connect(close, tab.id, 1);
        gtk_box_pack_start(GTK_BOX(row_box), close, FALSE, FALSE, 0);
        // Shows what is inside the row but not the row. fit_tabs then settles which of these
        // controls stay visible.
        gtk_widget_show_all(row_box);
        // Added in the order of the tabs, so the index captured by the hover callback and the
        // indices of the layout name the same tab.
        card.tab_views.push_back({ tab.id, tab.title, row, title, more, close });
    }
    // The tabs that do not fit are listed in a menu behind this button, by their count.
    card.overflow = gtk_button_new_with_label("");
    gtk_widget_set_name(card.overflow, ("velmora-slot-tab-overflow-" + id).c_str());
    gtk_button_set_relief(GTK_BUTTON(card.overflow), GTK_RELIEF_NONE);
    // fit_tabs shows this button when the layout has a place for it, and hides it otherwise.
    gtk_widget_set_no_show_all(card.overflow, TRUE);
    g_signal_connect(card.overflow, "clicked", G_CALLBACK(on_overflow_clicked), raw);
    gtk_fixed_put(GTK_FIXED(card.tab_area), card.overflow, 0, 0);
    gtk_widget_show(card.tab_area);

    // Packed from the end, so the button added first is the outermost: collapse stands at the far
    // edge and maximise to the left of it.
    auto* collapse = gtk_button_new_from_icon_name("go-next-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_name(collapse, ("velmora-panel-collapse-" + id).c_str());
    gtk_widget_set_tooltip_text(collapse, "Collapse panel");
    gtk_button_set_relief(GTK_BUTTON(collapse), GTK_RELIEF_NONE);
    // Kinds 3 and 4 act on the whole panel, and their callbacks take no tab id.
    connect(collapse, "", 3);
    gtk_box_pack_end(GTK_BOX(card.strip), collapse, FALSE, FALSE, 0);
    gtk_widget_show_all(collapse);
    if (maximize_offered) {
        auto* maximize = gtk_button_new_from_icon_name(
            maximized ? "view-restore-symbolic" : "view-fullscreen-symbolic", GTK_ICON_SIZE_MENU);
        gtk_widget_set_name(maximize, ("velmora-panel-maximize-" + id).c_str());
        gtk_widget_set_tooltip_text(maximize, maximized ? "Restore panel" : "Maximize panel");
        gtk_button_set_relief(GTK_BUTTON(maximize), GTK_RELIEF_NONE);
        connect(maximize, "", 4);
        gtk_box_pack_end(GTK_BOX(card.strip), maximize, FALSE, FALSE, 0);
        gtk_widget_show_all(maximize);
    }
    gtk_widget_show(card.strip);
}

// Runs the body, which sets new offsets with set_card_offset, and slides each card from where it
// was drawn to where the body put it. The body runs before this returns; the completion comes
// later from the main loop, even when no card moved.
void GtkWorkspaceOverlay::animate(double duration, std::function<void()> const& body, std::function<void()> completion)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (!animations_enabled())
        duration = 0;
    // Takes the drawn offsets and not the targets, so a card caught in the middle of a slide goes
    // on from where it is seen.
    std::map<std::string, Offset> before;
    for (auto const& [id, card] : m_cards)
        before[id] = card->shown;
    body();
    if (duration > 0) {
        double start = now_seconds();
        for (auto& [id, card] : m_cards) {
            auto was = before.find(id);
            // A card created by the body has no earlier place and appears at its target. A card
            // still sliding that the body did not touch differs from its target too, and is given
            // the new start and duration.
            if (was == before.end() || was->second == card->offset)
                continue;
            card->from = was->second;
            // The body has already moved the drawn offset to the target. Taking it back here keeps
            // the card from showing there for a frame before the slide begins.
            card->shown = was->second;
            card->start = start;
            card->duration = duration;
            card->animating = true;
        }
        start_ticking();
    }
    if (completion)
        run_after(duration, std::move(completion));
}

// Runs the completion from the main loop after the given seconds, or as soon as it can for zero or
// less. The delay is cut to whole milliseconds: 0.25 gives 250.
void GtkWorkspaceOverlay::run_after(double duration, std::function<void()> completion)
{
    auto const delay = std::chrono::milliseconds(duration > 0 ? static_cast<guint>(duration * 1000) : 0);
    // The weak pointer covers an overlay that is gone, and the flag one whose destructor has
    // begun. In both cases the completion is dropped without being called.
    run_later(delay, [alive = std::weak_ptr<bool>(m_alive), completion = std::move(completion)] {
        if (auto live = alive.lock(); live && *live)
            completion();
    });
}

void GtkWorkspaceOverlay::start_ticking()
{
    // One callback serves cards, sidebar and peek, so a second animation joins the one already
    // ticking. m_tick is non-zero while it is installed.
    if (!m_tick)
        m_tick = gtk_widget_add_tick_callback(m_overlay.get(), on_tick, this, nullptr);
}

// Moves each running animation on to the present moment. Progress is taken from the clock and not
// from a count of frames, so a late frame makes a larger step and the end time holds.
gboolean GtkWorkspaceOverlay::on_tick(GtkWidget*, GdkFrameClock*, gpointer data)
{
    auto& self = *static_cast<GtkWorkspaceOverlay*>(data);
    double now = now_seconds();
    bool running = false;
    for (auto& [id, card] : self.m_cards) {
        if (!card->animating)
            continue;
        // The clamp keeps a frame that comes after the end from carrying the card past its target.
        double t = std::clamp((now - card->start) / card->duration, 0.0, 1.0);
        double eased = timing_progress(TimingFunction::ease_out, t);
        // Sliding from dx 0 to 300 with an eased progress of 0.75 draws the card at 225.
        card->shown = { card->from.dx + (card->offset.dx - card->from.dx) * eased,
            card->from.dy + (card->offset.dy - card->from.dy) * eased };
        if (t >= 1) {
            // Set to the target itself, so the comparison in a later animate finds the two equal
            // and not apart by a rounding error.
            card->shown = card->offset;
            card->animating = false;
        } else {
            running = true;
        }
    }
    if (self.m_sidebar_tween) {
        // Set before the step callback, which is to see the width of this frame.
        self.m_sidebar_width = self.m_sidebar_tween->value_at(now);
        if (self.m_sidebar_tween->finished(now))
            self.m_sidebar_tween.reset();
        else
            running = true;
        // The cards beside the sidebar follow its edge frame by frame.
        if (self.m_on_sidebar_step)
            self.m_on_sidebar_step();
    }
    // The drawn width is updated for the last frame as well; what happens next depends on whether
    // the peek was opening or closing.
    if (self.m_peek_tween) {
        self.m_peek_drawn = self.m_peek_tween->value_at(now);
        if (self.m_peek_tween->finished(now)) {
            self.m_peek_tween.reset();
            // Back at the sidebar's own width the peek is over: the sidebar goes below the cards.
            if (!self.m_peek_width) {
                // With no drawn width, on_child_position goes back to the sidebar's own.
                self.m_peek_drawn.reset();
                self.lift_sidebar(false);
            }
        } else {
            running = true;
        }
    }
    // Places are handed out in on_child_position, so a step becomes visible only through a new
    // layout pass; a redraw alone would not move anything.
    gtk_widget_queue_resize(self.m_overlay.get());
    if (!running) {
        // Zeroed together with the removal of the source, or start_ticking would believe a
        // callback was still installed and later animations would stand still.
        self.m_tick = 0;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

// Queues a layout pass; the children are placed when the toolkit gets to it, not before this
// returns.
void GtkWorkspaceOverlay::layout_now()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    gtk_widget_queue_resize(m_overlay.get());
}

// Adds the small tab that brings a collapsed panel back. The kind is its key, and an older tab of
// the same kind is replaced.
void GtkWorkspaceOverlay::add_collapsed_handle(CollapsedAsideHandle const& handle, bool beside_sidebar,
    std::function<void(CollapsedAsideHandle const&)> on_restore)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    remove_collapsed_handle(handle.kind);
    auto entry = std::make_unique<Handle>();
    entry->handle = handle;
    entry->beside_sidebar = beside_sidebar;
    entry->on_restore = std::move(on_restore);
    entry->widget = gtk_event_box_new();
    gtk_widget_set_name(entry->widget, ("velmora-collapsed-handle-" + handle.kind).c_str());
    gtk_widget_add_events(entry->widget, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    entry->drawing = gtk_drawing_area_new();
    gtk_widget_set_size_request(entry->drawing, 16, 72);
    gtk_container_add(GTK_CONTAINER(entry->widget), entry->drawing);
    auto* raw = entry.get();
    // Draws a trapezium with its long side on the edge. In a height of 72 it runs from y 8 to 64,
    // with the short side 8 further in at both ends. On the right, 16 wide, the short side is at x
    // 4, or at 2 under the pointer, where the shape is 14 deep instead of 12.
    g_signal_connect(entry->drawing, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
        auto& handle = *static_cast<Handle*>(data);
        double width = gtk_widget_get_allocated_width(widget);
        double height = gtk_widget_get_allocated_height(widget);
        double depth = handle.hovering ? 14 : 12;
        double y0 = (height - 56) / 2;
        double y1 = y0 + 56;
        bool left = handle.handle.position == PanelPosition::left;
        double base = left ? 0 : width;
        double tip = left ? depth : width - depth;
        GdkRGBA colour;
        gtk_style_context_get_color(gtk_widget_get_style_context(widget), GTK_STATE_FLAG_NORMAL, &colour);
        // Pressing counts before hovering, as both are usually true during a press.
        cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, handle.pressing ? 0.5 : handle.hovering ? 0.38 : 0.22);
        cairo_move_to(cr, base, y0);
        cairo_line_to(cr, tip, y0 + 8);
        cairo_line_to(cr, tip, y1 - 8);
        cairo_line_to(cr, base, y1);
        cairo_close_path(cr);
        cairo_fill(cr);
        return TRUE;
    }), raw);
    auto redraw = [](Handle& handle) { gtk_widget_queue_draw(handle.drawing); };
    // Static for the same reason as the resize handles' function: the handlers below cannot
    // capture.
    static decltype(redraw) const queue_draw = redraw;
    g_signal_connect(entry->widget, "enter-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer data) -> gboolean {
        static_cast<Handle*>(data)->hovering = true;
        queue_draw(*static_cast<Handle*>(data));
        return FALSE;
    }), raw);
    g_signal_connect(entry->widget, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer data) -> gboolean {
        static_cast<Handle*>(data)->hovering = false;
        queue_draw(*static_cast<Handle*>(data));
        return FALSE;
    }), raw);
    g_signal_connect(entry->widget, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
        if (event->button != GDK_BUTTON_PRIMARY)
            return FALSE;
        static_cast<Handle*>(data)->pressing = true;
        queue_draw(*static_cast<Handle*>(data));
        return TRUE;
    }), raw);
    g_signal_connect(entry->widget, "button-release-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer data) -> gboolean {
        auto& handle = *static_cast<Handle*>(data);
        // A release counts only after a primary press on this same tab.
        if (!handle.pressing)
            return FALSE;
        handle.pressing = false;
        queue_draw(handle);
        // A release outside the tab cancels.
        bool inside = event->x >= 0 && event->y >= 0 && event->x < gtk_widget_get_allocated_width(widget)
            && event->y < gtk_widget_get_allocated_height(widget);
        if (inside && handle.on_restore) {
            // Both are copied first, because restoring the panel may remove this tab and free the
            // record they are stored in.
            auto restore = handle.on_restore;
            auto copy = handle.handle;
            restore(copy);
        }
        return TRUE;
    }), raw);
    auto text = l10n::text("ny_aside_show_content");
    // The translation may set the title anywhere in the sentence. A text without the placeholder
    // is used as it stands.
    if (auto at = text.find("%1$s"); at != std::string::npos)
        text.replace(at, 4, handle.title);
    gtk_widget_set_tooltip_text(entry->widget, text.c_str());
    if (auto* accessible = gtk_widget_get_accessible(entry->widget)) {
        // An event box does not present itself as a control, so assistive technology is told that
        // it acts as a button and what it does.
        atk_object_set_role(accessible, ATK_ROLE_PUSH_BUTTON);
        atk_object_set_name(accessible, text.c_str());
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), entry->widget);
    gtk_widget_show_all(entry->widget);
    m_handles[handle.kind] = std::move(entry);
    gtk_widget_queue_resize(m_overlay.get());
}

// Changes what the tab stands for without rebuilding it, so its hover and press state are kept. A
// kind that has no tab is ignored; none is created here.
void GtkWorkspaceOverlay::update_collapsed_handle(
    CollapsedAsideHandle const& handle, std::function<void(CollapsedAsideHandle const&)> on_restore)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto found = m_handles.find(handle.kind);
    if (found == m_handles.end())
        return;
    found->second->handle = handle;
    found->second->on_restore = std::move(on_restore);
    auto text = l10n::text("ny_aside_show_content");
    if (auto at = text.find("%1$s"); at != std::string::npos)
        text.replace(at, 4, handle.title);
    gtk_widget_set_tooltip_text(found->second->widget, text.c_str());
    if (auto* accessible = gtk_widget_get_accessible(found->second->widget))
        atk_object_set_name(accessible, text.c_str());
}

namespace {

// A negative length is how GTK reports that the data could not be had. The length is passed on to
// the string because the bytes may hold zeros.
std::optional<std::string> selection_text(GtkSelectionData* data)
{
    if (!data || gtk_selection_data_get_length(data) < 0)
        return std::nullopt;
    auto const* bytes = gtk_selection_data_get_data(data);
    return std::string(reinterpret_cast<char const*>(bytes), static_cast<std::size_t>(gtk_selection_data_get_length(data)));
}

// The accent when the theme names none.
GdkRGBA default_accent()
{
    GdkRGBA accent {};
    accent.green = 0.48;
    accent.blue = 1.0;
    accent.alpha = 1.0;
    return accent;
}

bool offers(GdkDragContext* context, char const* type)
{
    // Atoms are interned, so equal names have equal atoms and comparing them is enough. The list
    // belongs to the drag context and is not freed.
    auto atom = gdk_atom_intern_static_string(type);
    for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next)
        if (GDK_POINTER_TO_ATOM(target->data) == atom)
            return true;
    return false;
}

}

// Makes the sidebar a target for tabs dragged out of a slot's strip. While hovering, the type on
// offer decides; at the drop the payload is fetched, checked and handed to the handler, whose
// answer is reported to the drag's source.
void GtkWorkspaceOverlay::set_aside_tab_drop_handler(std::function<bool(shell::AsideTabDragPayload const&)> handler)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_on_aside_tab_drop = std::move(handler);
    static GtkTargetEntry const aside_tab[] = { { const_cast<gchar*>(shell::NY_ASIDE_TAB), GTK_TARGET_SAME_APP, 0 } };
    // With no default behaviour asked for, GTK neither highlights, nor answers the motion, nor
    // finishes the drag; the handlers below do all three.
    gtk_drag_dest_set(m_sidebar, GtkDestDefaults(0), aside_tab, 1, GDK_ACTION_MOVE);
    g_signal_connect(m_sidebar, "drag-motion", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) -> gboolean {
        auto& self = *static_cast<GtkWorkspaceOverlay*>(data);
        // The payload is read at the drop; while hovering, the offered type decides.
        bool acceptable = self.m_on_aside_tab_drop && self.m_sidebar_width >= 1 && offers(context, shell::NY_ASIDE_TAB);
        if (acceptable)
            gtk_drag_highlight(widget);
        else
            gtk_drag_unhighlight(widget);
        // An action of zero tells the source that a drop here would be refused.
        gdk_drag_status(context, acceptable ? GDK_ACTION_MOVE : GdkDragAction(0), time);
        return acceptable;
    }), this);
    g_signal_connect(m_sidebar, "drag-leave", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, guint, gpointer) {
        gtk_drag_unhighlight(widget);
    }), this);
    // The data is not at hand yet. Returning TRUE accepts the drop, and drag-data-received, which
    // follows the request, ends it.
    g_signal_connect(m_sidebar, "drag-drop", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) -> gboolean {
        gtk_drag_unhighlight(widget);
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(shell::NY_ASIDE_TAB), time);
        return TRUE;
    }), this);
    g_signal_connect(m_sidebar, "drag-data-received", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time, gpointer data) {
        auto& self = *static_cast<GtkWorkspaceOverlay*>(data);
        auto text = selection_text(selection);
        bool done = false;
        // The full check, now with the payload. The reading below dereferences its result and
        // relies on this check having turned away missing or unreadable text.
        if (shell::sidebar_accepts_aside_tab(self.m_sidebar_width, bool(self.m_on_aside_tab_drop), text)) {
            auto handler = self.m_on_aside_tab_drop;
            done = handler(*shell::AsideTabDragPayload::read(*text));
        }
        // Called for a refused payload too, since the source waits for an end to the drag. The
        // FALSE asks it not to delete anything: moving the tab is the handler's business.
        gtk_drag_finish(context, done, FALSE, time);
    }), this);
}

// Sets up the strip along the right edge where a main item from the sidebar can be dropped. A
// later call replaces the drop callback and keeps the widget. The zone object decides what is
// acceptable; the handlers here pass GTK's events to it and its answers back.
void GtkWorkspaceOverlay::install_main_aside_drop_zone(
    std::function<bool(shell::SidebarMainDragPayload const&, std::string const& edge)> on_drop)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_zone.on_drop = std::move(on_drop);
    if (m_drop_zone)
        return;
    // A widget without a window of its own: pointer input reaches what lies below it, while
    // drags still find it by its allocation.
    m_drop_zone = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_app_paintable(m_drop_zone, TRUE);
    gtk_widget_set_name(m_drop_zone, "velmora-main-aside-drop-zone");
    m_zone.on_targeted_changed = [this] { gtk_widget_queue_draw(m_drop_zone); };
    static GtkTargetEntry const sidebar_main[] = { { const_cast<gchar*>(shell::NY_SIDEBAR_MAIN), GTK_TARGET_SAME_APP, 0 } };
    gtk_drag_dest_set(m_drop_zone, GtkDestDefaults(0), sidebar_main, 1, GDK_ACTION_MOVE);
    g_signal_connect(m_drop_zone, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
        auto& self = *static_cast<GtkWorkspaceOverlay*>(data);
        // The strip is part of the overlay all the time but paints nothing unless the zone counts
        // itself as targeted.
        if (!self.m_zone.targeted())
            return FALSE;
        // The outline keeps 4 pixels from each side: a strip 100 wide gets a shape 92 wide, from 4
        // to 96, with corners of radius 8.
        double width = gtk_widget_get_allocated_width(widget) - 8.0;
        double height = gtk_widget_get_allocated_height(widget) - 8.0;
        // Holds unless the theme defines the named colour, in which case the lookup overwrites it.
        GdkRGBA accent = default_accent();
        gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_selected_bg_color", &accent);
        cairo_new_sub_path(cr);
        cairo_arc(cr, 4 + width - 8, 4 + 8, 8, -G_PI / 2, 0);
        cairo_arc(cr, 4 + width - 8, 4 + height - 8, 8, 0, G_PI / 2);
        cairo_arc(cr, 4 + 8, 4 + height - 8, 8, G_PI / 2, G_PI);
        cairo_arc(cr, 4 + 8, 4 + 8, 8, G_PI, 3 * G_PI / 2);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, accent.red, accent.green, accent.blue, 0.12);
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, accent.red, accent.green, accent.blue, 0.6);
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
        return FALSE;
    }), this);
    g_signal_connect(m_drop_zone, "drag-motion", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) -> gboolean {
        auto& self = *static_cast<GtkWorkspaceOverlay*>(data);
        if (!offers(context, shell::NY_SIDEBAR_MAIN)) {
            // Ends a targeted state left over from before, so the outline does not stay up for a
            // drag of another type.
            self.m_zone.dragging_exited();
            gdk_drag_status(context, GdkDragAction(0), time);
            return FALSE;
        }
        // The payload is only known once asked for; the answer comes in drag-data-received.
        g_object_set_data(G_OBJECT(widget), "velmora-peek", GINT_TO_POINTER(1));
        // Asked again at each motion. Returning TRUE claims the position now, while the status
        // follows when the data is there.
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(shell::NY_SIDEBAR_MAIN), time);
        return TRUE;
    }), this);
    g_signal_connect(m_drop_zone, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
        static_cast<GtkWorkspaceOverlay*>(data)->m_zone.dragging_exited();
    }), this);
    g_signal_connect(m_drop_zone, "drag-drop", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) -> gboolean {
        // Clears the mark left by the last motion; with it in place the dropped data would be
        // taken for one more hover and the drag would not be finished.
        g_object_set_data(G_OBJECT(widget), "velmora-peek", nullptr);
        gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(shell::NY_SIDEBAR_MAIN), time);
        return TRUE;
    }), this);
    g_signal_connect(m_drop_zone, "drag-data-received", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time, gpointer data) {
        auto& self = *static_cast<GtkWorkspaceOverlay*>(data);
        auto text = selection_text(selection);
        // Data arrives here for two reasons. With the mark set it answers a motion and leads to a
        // status; without it, it is the drop itself, which is carried out and finished.
        if (g_object_get_data(G_OBJECT(widget), "velmora-peek")) {
            auto operation = self.m_zone.dragging_updated(text);
            gdk_drag_status(context, operation == shell::DragOperation::move ? GDK_ACTION_MOVE : GdkDragAction(0), time);
            return;
        }
        // The result of the drop decides whether the source sees success.
        gtk_drag_finish(context, self.m_zone.perform(text), FALSE, time);
    }), this);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay.get()), m_drop_zone);
    // Clicks go through the zone to the main content below it.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_overlay.get()), m_drop_zone, TRUE);
    gtk_widget_show(m_drop_zone);
}

// Does nothing for a kind without a tab, which lets add_collapsed_handle call it unconditionally.
void GtkWorkspaceOverlay::remove_collapsed_handle(std::string const& kind)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto found = m_handles.find(kind);
    if (found == m_handles.end())
        return;
    // Disconnected first, as taking down a widget under the pointer can still produce a crossing
    // event. The drawing area has its own draw handler on the same record; it is a child of the
    // event box and is destroyed with it.
    g_signal_handlers_disconnect_by_data(found->second->widget, found->second.get());
    g_signal_handlers_disconnect_by_data(found->second->drawing, found->second.get());
    gtk_widget_destroy(found->second->widget);
    m_handles.erase(found);
}

}
