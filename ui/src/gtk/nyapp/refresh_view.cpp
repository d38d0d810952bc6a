/*
 * Turns scroll events on page web views into pull gestures and draws what the pull looks like in
 * two forms: a thin bar, and a strip in the room above the pages. Each attached web view gets an
 * entry that joins its scroll handler to a controller; the handler converts wheel and touchpad
 * steps to distances and passes them on. The controller is given the bar's model and the strip at
 * attach. The bar follows its model through a change handler, while the strip is moved and painted
 * through its own calls. Callbacks hold raw pointers to these objects, so teardown must cancel
 * timers and disconnect handlers first.
 */
#include "refresh_view.h"

#include "gtk/common/widgets/cairo_shapes.h"
#include "nyapp_gtk.h"

#include <velmora/ui/nyapp/chrome/pull_to_refresh.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::ui::nyapp::gtk {

namespace {

constexpr int BAR_HEIGHT = 3;
constexpr double SWEEP_SECONDS = 1.2;
// The highlight's width as a share of the bar: on a bar 200 wide the band is 70.
constexpr double BAND_SHARE = 0.35;
// A wheel notch drags the content this far; touchpad deltas are tenths of it.
constexpr double WHEEL_STEP = 40;
// Turns GDK's smooth delta into a drag distance: a delta_y of -0.5 becomes a pull of 5.
constexpr double SMOOTH_FACTOR = 10;
// A wheel has no end of gesture: a pause this long ends the pull.
constexpr auto GESTURE_PAUSE = std::chrono::milliseconds(200);
// Must evaluate to a boolean, as the answer is dropped otherwise. The comparison is "at or below
// zero" so that a negative scroll position still counts as the top.
constexpr char const* AT_TOP_SCRIPT = "(document.scrollingElement || document.documentElement).scrollTop <= 0";

}

GtkRefreshBar::GtkRefreshBar(std::shared_ptr<RefreshBarModel> model)
    : m_model(std::move(model))
    , m_area(ui::gtk::GObjectPtr<GtkWidget>::sink(gtk_drawing_area_new()))
{
    gtk_widget_set_name(m_area.get(), "velmora-refresh-bar");
    gtk_widget_set_size_request(m_area.get(), -1, BAR_HEIGHT);
    gtk_widget_set_valign(m_area.get(), GTK_ALIGN_START);
    gtk_widget_set_halign(m_area.get(), GTK_ALIGN_FILL);
    // Visibility follows the model through update(); without this a gtk_widget_show_all on a
    // window would show an idle bar.
    gtk_widget_set_no_show_all(m_area.get(), TRUE);
    g_signal_connect(m_area.get(), "draw", G_CALLBACK(on_draw), this);
    // The model is shared and may outlive this bar, so the handler's raw pointer to the bar has to
    // be taken back in the destructor.
    m_model->set_changed_handler([this] { update(); });
}

GtkRefreshBar::~GtkRefreshBar()
{
    m_model->set_changed_handler(nullptr);
    if (m_tick)
        gtk_widget_remove_tick_callback(m_area.get(), m_tick);
    g_signal_handlers_disconnect_by_data(m_area.get(), this);
    // Our own reference keeps the pointer valid up to here; destroying the widget also takes it
    // out of whatever container still holds it.
    gtk_widget_destroy(m_area.get());
}

void GtkRefreshBar::update()
{
    gtk_widget_set_visible(m_area.get(), m_model->visible());
    auto phase = m_model->phase();
    // Only these two phases change with time alone. A pull is redrawn when the model reports a
    // change, so it needs no frame callback.
    bool animating = phase == RefreshBarModel::Phase::Refreshing || phase == RefreshBarModel::Phase::Completing;
    // The model may report several changes within one phase; the check on m_tick keeps a second
    // callback from being added beside the first, whose id would then be lost.
    if (animating && !m_tick)
        m_tick = gtk_widget_add_tick_callback(m_area.get(), on_tick, this, nullptr);
    if (!animating && m_tick) {
        gtk_widget_remove_tick_callback(m_area.get(), m_tick);
        m_tick = 0;
    }
    gtk_widget_queue_draw(m_area.get());
}

// Holds no animation state: on_draw works out the picture from the model's clock, so late or
// skipped frames do not slow the sweep.
gboolean GtkRefreshBar::on_tick(GtkWidget* widget, GdkFrameClock*, gpointer)
{
    gtk_widget_queue_draw(widget);
    return G_SOURCE_CONTINUE;
}

gboolean GtkRefreshBar::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto* self = static_cast<GtkRefreshBar*>(data);
    auto const& model = *self->m_model;
    double width = gtk_widget_get_allocated_width(widget);
    double height = gtk_widget_get_allocated_height(widget);
    GdkRGBA color {};
    if (self->m_color >> 24) {
        color = { ((self->m_color >> 16) & 0xFF) / 255.0, ((self->m_color >> 8) & 0xFF) / 255.0, (self->m_color & 0xFF) / 255.0,
            (self->m_color >> 24) / 255.0 };
    } else {
        // With no alpha in the colour's top byte, the style's foreground colour is used at 55
        // percent of its own alpha, so the bar follows the theme.
        gtk_style_context_get_color(gtk_widget_get_style_context(widget), GTK_STATE_FLAG_NORMAL, &color);
        color.alpha *= 0.55;
    }
    auto paint = [&](double x, double w, double alpha) {
        cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha * alpha);
        cairo_rectangle(cr, x, 0, w, height);
        cairo_fill(cr);
    };
    auto now = model.now();
    auto const& timeline = model.timeline();
    switch (model.phase()) {
    case RefreshBarModel::Phase::Idle:
        break;
    case RefreshBarModel::Phase::Pulling:
        paint(0, width * model.pull_progress(), 1);
        break;
    case RefreshBarModel::Phase::Refreshing:
        if (timeline.reduce_motion) {
            // Solid, breathing between full and half opacity.
            double phase = std::fmod(std::max(now - *timeline.since, 0.0), 1.6) / 1.6;
            // One breath takes 1.6 seconds: at 0 s the cosine is 1 and the alpha 1.0; at 0.8 s the
            // cosine is -1 and the alpha 0.5.
            paint(0, width, 0.75 + 0.25 * std::cos(phase * 2 * M_PI));
        } else {
            paint(0, width, 0.4);
            double progress = std::fmod(std::max(now - timeline.sweep_epoch, 0.0), SWEEP_SECONDS) / SWEEP_SECONDS;
            double band = BAND_SHARE * width;
            // The band starts wholly left of the bar and ends wholly right of it, so the restart
            // is not seen. At width 200 the band is 70, and x runs from -70 to 200; halfway, at
            // 0.6 s, it is -70 + 0.5 * 270 = 65.
            double x = -band + progress * (width + band);
            auto* gradient = cairo_pattern_create_linear(x, 0, x + band, 0);
            cairo_pattern_add_color_stop_rgba(gradient, 0, color.red, color.green, color.blue, 0);
            cairo_pattern_add_color_stop_rgba(gradient, 0.3, color.red, color.green, color.blue, color.alpha);
            cairo_pattern_add_color_stop_rgba(gradient, 0.7, color.red, color.green, color.blue, color.alpha);
            cairo_pattern_add_color_stop_rgba(gradient, 1, color.red, color.green, color.blue, 0);
            cairo_set_source(cr, gradient);
            cairo_rectangle(cr, x, 0, band, height);
            cairo_fill(cr);
            cairo_pattern_destroy(gradient);
        }
        break;
    case RefreshBarModel::Phase::Completing: {
        double since = std::max(now - *timeline.completed_at, 0.0);
        // Full strength through the flash, then a straight fade: halfway through COMPLETION_FADE
        // the alpha is 0.5. The clamp holds it at 0 if a frame is drawn after the fade has run
        // out.
        double fade = since <= RefreshBarTimeline::COMPLETION_FLASH
            ? 1.0
            : std::max(0.0, 1 - (since - RefreshBarTimeline::COMPLETION_FLASH) / RefreshBarTimeline::COMPLETION_FADE);
        paint(0, width, fade);
        break;
    }
    }
    return TRUE;
}

namespace {

constexpr double GLYPH_SIZE = 20;
constexpr int SPOKES = 8;
// One step per spoke, so a full turn takes 8 * 100 ms = 0.8 s.
constexpr auto SPIN_STEP = std::chrono::milliseconds(100);


// Tells whether the desktop allows motion; where there are no default settings to ask, it counts
// as allowed.
bool animations_enabled()
{
    gboolean enabled = TRUE;
    if (auto* settings = gtk_settings_get_default())
        g_object_get(settings, "gtk-enable-animations", &enabled, nullptr);
    return enabled;
}

}

GtkRefreshStrip::GtkRefreshStrip(GtkWidget* pages, std::function<std::optional<GdkRGBA>()> under_page)
    : m_clip(gtk_overlay_new())
    , m_area(gtk_drawing_area_new())
    , m_pages(pages)
    , m_under_page(std::move(under_page))
{
    // The pages fill the area below the offset; the strip lies in the room above them.
    gtk_widget_set_name(m_clip, "velmora-page-area");
    gtk_widget_set_name(m_area, "velmora-refresh-strip");
    gtk_widget_set_valign(m_area, GTK_ALIGN_START);
    gtk_widget_set_no_show_all(m_area, TRUE);
    // GTK accepts a child only without a parent, so the pages must be out of any other container
    // when the strip is built.
    gtk_container_add(GTK_CONTAINER(m_clip.get()), m_pages);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_clip.get()), m_area);
    // Pointer events over the strip go on to what lies beneath it rather than stopping at the
    // overlay.
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(m_clip.get()), m_area, TRUE);
    g_signal_connect(m_area, "draw", G_CALLBACK(on_draw), this);
    gtk_widget_show(m_clip);
}

GtkRefreshStrip::~GtkRefreshStrip() { release(); }

// Can run more than once, as the destructor calls it again. The order matters: the frame callback
// is removed through m_clip, and the draw handler through m_area, so both must happen before the
// watches are reset. A move under way still has its `done` called.
void GtkRefreshStrip::release()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_spin.cancel();
    end_animation();
    if (m_area)
        g_signal_handlers_disconnect_by_data(m_area, this);
    for (auto* widget : { &m_clip, &m_area, &m_pages })
        widget->reset();
}

void GtkRefreshStrip::place(double offset)
{
    m_offset = std::max(offset, 0.0);
    // Widgets take whole pixels, but m_offset keeps the exact value for page_offset() and for the
    // start of the next move: 37.6 gives a room of 38 and stays 37.6.
    int const room = int(std::lround(m_offset));
    if (m_pages)
        gtk_widget_set_margin_top(m_pages, room);
    if (m_area) {
        gtk_widget_set_size_request(m_area, -1, room);
        gtk_widget_set_visible(m_area, room > 0);
        gtk_widget_queue_draw(m_area);
    }
}

void GtkRefreshStrip::end_animation()
{
    if (m_tick && m_clip)
        gtk_widget_remove_tick_callback(m_clip, m_tick);
    m_tick = 0;
    // The animation is taken out before its `done` runs, so a callback that starts another move
    // finds none under way and cannot be called twice.
    if (auto animation = std::exchange(m_animation, std::nullopt); animation && animation->done)
        animation->done();
}

// `done` is called once whether the move finishes, is overtaken or is cut short by release(), so
// it does not prove that the offset was reached. It may also run before this method returns, when
// no animation is needed.
void GtkRefreshStrip::set_page_offset(double offset, bool animated, std::move_only_function<void()> done)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // A move under way is overtaken: it ends where it is, and what waited for it is told.
    end_animation();
    // An unmapped clip may get no frames, and a move waiting on them would never end or call
    // `done`; such moves are made at once.
    if (!animated || !m_clip || !gtk_widget_get_mapped(m_clip) || !animations_enabled() || offset == m_offset) {
        place(offset);
        if (done)
            done();
        return;
    }
    m_animation = Animation { m_offset, offset, 0, std::move(done) };
    m_tick = gtk_widget_add_tick_callback(m_clip, on_tick, this, nullptr);
}

gboolean GtkRefreshStrip::on_tick(GtkWidget*, GdkFrameClock* clock, gpointer data)
{
    auto* self = static_cast<GtkRefreshStrip*>(data);
    if (!self->m_animation)
        return G_SOURCE_REMOVE;
    auto& animation = *self->m_animation;
    auto const now = gdk_frame_clock_get_frame_time(clock);
    // Zero means not started. Time counts from the first frame rather than from the request, so a
    // delay before that frame does not make the move jump.
    if (!animation.start)
        animation.start = now;
    double const t = std::min(1.0, double(now - animation.start) / (OFFSET_ANIMATION.count() * 1000.0));
    // Eased out: fast at first, settling into place.
    double const eased = 1 - (1 - t) * (1 - t) * (1 - t);
    self->place(animation.from + (animation.to - animation.from) * eased);
    if (t < 1)
        return G_SOURCE_CONTINUE;
    // All state is cleared before `done` runs, because it may start a new move that sets m_tick
    // and m_animation again. The callback is moved out first, since the reset destroys the
    // animation that holds it.
    self->m_tick = 0;
    auto done = std::move(animation.done);
    self->m_animation.reset();
    if (done)
        done();
    return G_SOURCE_REMOVE;
}

void GtkRefreshStrip::show(double opacity)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    if (m_area)
        gtk_widget_queue_draw(m_area);
}

void GtkRefreshStrip::hide()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // No opacity means the strip draws nothing at all; an opacity of 0 still paints the background
    // and hides only the glyph.
    m_opacity.reset();
    if (m_area)
        gtk_widget_queue_draw(m_area);
}

void GtkRefreshStrip::set_glyph_scale(double scale)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (scale == m_scale)
        return;
    m_scale = scale;
    if (m_area)
        gtk_widget_queue_draw(m_area);
}

void GtkRefreshStrip::set_spinning(bool spinning)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (!spinning) {
        // The phase is kept, so the next spin goes on from the spoke where this one stopped.
        m_spin.cancel();
        return;
    }
    // With reduced motion the spinner stands still at its full size.
    if (m_spin.pending() || !animations_enabled())
        return;
    m_spin = ui::gtk::run_every(SPIN_STEP, [this] {
        m_phase = (m_phase + 1) % SPOKES;
        if (m_area)
            gtk_widget_queue_draw(m_area);
        return true;
    });
}

double GtkRefreshStrip::top_inset() const
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // The embedding host's provider, asked with the strip's clip as the container.
    return m_clip ? mobile_top_inset(m_clip) : 0;
}

// Takes the under-page colour as it is now; on_draw uses that copy, so a later change of the
// page's colour shows only after another call.
void GtkRefreshStrip::paint(std::optional<std::uint32_t> glyph_rgb)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    auto under = m_under_page ? m_under_page() : std::nullopt;
    // A page drawn without a background of its own shows the window's.
    m_background = under && under->alpha > 0 ? *under : GdkRGBA { 0.96, 0.96, 0.96, 1 };
    m_glyph = glyph_rgb;
    if (m_area)
        gtk_widget_queue_draw(m_area);
}

gboolean GtkRefreshStrip::on_draw(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto* self = static_cast<GtkRefreshStrip*>(data);
    if (!self->m_opacity)
        return FALSE;
    double const width = gtk_widget_get_allocated_width(widget);
    double const height = gtk_widget_get_allocated_height(widget);
    auto const& back = self->m_background;
    cairo_set_source_rgba(cr, back.red, back.green, back.blue, back.alpha);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
    // The glyph in the declared colour, else dark on a light strip and light on a dark one.
    double red = 0, green = 0, blue = 0, alpha = 0.55;
    if (self->m_glyph) {
        red = ((*self->m_glyph >> 16) & 0xFF) / 255.0;
        green = ((*self->m_glyph >> 8) & 0xFF) / 255.0;
        blue = (*self->m_glyph & 0xFF) / 255.0;
        alpha = 1;
    } else if (0.299 * back.red + 0.587 * back.green + 0.114 * back.blue <= 0.5) {
        red = green = blue = 1;
        alpha = 0.85;
    }
    alpha *= *self->m_opacity;
    cairo_save(cr);
    cairo_translate(cr, width / 2, self->top_inset() + GLYPH_CENTRE);
    // The spokes are laid out for a glyph 20 high, so the drawing keeps its numbers and a
    // different GLYPH_SIZE only changes the scale.
    cairo_scale(cr, self->m_scale * GLYPH_SIZE / 20, self->m_scale * GLYPH_SIZE / 20);
    for (int i = 0; i < SPOKES; ++i) {
        cairo_save(cr);
        cairo_rotate(cr, i * M_PI / 4);
        // Steps since this spoke was the leading one. At phase 2, spoke 2 is 0 behind and has full
        // alpha, spoke 1 is 1 behind with 0.9, and spoke 3 is 7 behind with 0.3. Adding SPOKES
        // keeps the remainder from going negative.
        int const behind = (self->m_phase - i + SPOKES) % SPOKES;
        cairo_set_source_rgba(cr, red, green, blue, alpha * (1 - 0.7 * behind / 7.0));
        // A spoke: 2 by 5.5 with rounded ends, from 9 to 3.5 above the centre.
        ui::gtk::rounded_rectangle(cr, -1, -9, 2, 5.5, 1);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    cairo_restore(cr);
    return FALSE;
}

// Joins one web view to its controller. The scroll handler and the pause timer hold its raw
// address, so it stays in its shared allocation and its destructor stops both.
struct GtkPullToRefresh::Entry {
    std::weak_ptr<PageWebView> view;
    std::shared_ptr<PullToRefreshController> controller;
    ui::gtk::GObjectWatch<GtkWidget> widget; // cleared when the web view goes
    gulong handler = 0;
    ui::gtk::LaterRun pause;

    ~Entry()
    {
        pause.cancel();
        if (widget)
            g_signal_handler_disconnect(widget, handler);
    }

    void end_gesture()
    {
        pause.cancel();
        controller->handle_gesture(GesturePhase::Ended, 0);
    }

    // Asks the page whether it is scrolled to its top; the answer holds for the next steps.
    void query_at_top()
    {
        if (!widget)
            return;
        std::weak_ptr<PullToRefreshController> weak = controller;
        // The answer may come after the entry is gone, so the callback gets its own weak reference
        // on the heap and frees it on each way out. A failed or non-boolean answer leaves the
        // controller's last one in place.
        auto* slot = new std::weak_ptr<PullToRefreshController>(weak);
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(widget.get()), AT_TOP_SCRIPT, -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::weak_ptr<PullToRefreshController>> slot(static_cast<std::weak_ptr<PullToRefreshController>*>(data));
                auto const value = ui::gtk::GObjectPtr<JSCValue>::adopt(
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
                if (!value)
                    return;
                if (auto controller = slot->lock(); controller && jsc_value_is_boolean(value.get()))
                    controller->set_at_top(jsc_value_to_boolean(value.get()));
            },
            slot);
    }

    static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data)
    {
        auto* entry = static_cast<Entry*>(data);
        auto& controller = *entry->controller;
        // A gesture's first step asks the page's configuration again: the labels a page is
        // found by may have come after it was attached.
        if (!controller.is_pulling() && controller.mounted())
            controller.refresh_enabled_flag();
        if (!controller.enabled() || !controller.mounted() || controller.is_refreshing())
            return FALSE;
        if (!controller.is_pulling())
            entry->query_at_top();
        if (gdk_event_is_scroll_stop_event(reinterpret_cast<GdkEvent*>(event))) {
            entry->end_gesture();
            return FALSE;
        }
        double dy = 0;
        switch (event->direction) {
        case GDK_SCROLL_SMOOTH:
            // GDK counts downward scrolling as positive, while a pull counts the content moving
            // down as positive, hence the sign.
            dy = -event->delta_y * SMOOTH_FACTOR;
            break;
        case GDK_SCROLL_UP:
            dy = WHEEL_STEP;
            break;
        case GDK_SCROLL_DOWN:
            dy = -WHEEL_STEP;
            break;
        default:
            return FALSE;
        }
        bool used = controller.handle_gesture(GesturePhase::Changed, dy);
        entry->pause = controller.is_pulling() ? ui::gtk::run_after(GESTURE_PAUSE, [entry] { entry->end_gesture(); }) : ui::gtk::LaterRun();
        // TRUE stops the event before the web view's own handling, so a step used by the pull does
        // not scroll the page as well.
        return used;
    }
};

GtkPullToRefresh::GtkPullToRefresh(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<Scheduler> scheduler)
    : m_core(std::move(core))
    , m_scheduler(std::move(scheduler))
{
}

GtkPullToRefresh::~GtkPullToRefresh() = default;

void GtkPullToRefresh::purge()
{
    std::erase_if(m_entries, [](auto const& entry) { return entry.second->view.expired(); });
}

void GtkPullToRefresh::attach(std::shared_ptr<PageWebView> const& view, std::shared_ptr<RefreshBarModel> const& bar,
    std::shared_ptr<RefreshStrip> const& strip)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    purge();
    auto& entry = m_entries[view->native_id()];
    // The map is keyed by native id, which a new view could share with one that has gone;
    // comparing the view itself keeps it from inheriting the old controller.
    if (!entry || entry->view.lock() != view) {
        entry = std::make_shared<Entry>();
        entry->view = view;
        std::function<std::optional<std::uint32_t>()> indicator;
        // The colour function is copied here, so set_indicator_color must come before attach:
        // controllers already made keep what they were given. The page is held weakly, so the
        // function does not keep it alive.
        if (m_indicator_color)
            indicator = [color = m_indicator_color, weak = std::weak_ptr<PageWebView>(view)]() -> std::optional<std::uint32_t> {
                auto live = weak.lock();
                return live ? color(*live) : std::nullopt;
            };
        entry->controller = std::make_shared<PullToRefreshController>(m_core, m_scheduler, bar, view, strip, std::move(indicator));
        if (auto* web_view = web_view_of(*view)) {
            entry->widget = GTK_WIDGET(web_view);
            entry->handler = g_signal_connect(entry->widget, "scroll-event", G_CALLBACK(Entry::on_scroll), entry.get());
        }
    }
    entry->controller->set_strip(strip);
    // Labels may have changed since the last attach: the enabled flag is asked again.
    entry->controller->set_mounted(false);
    entry->controller->set_mounted(true);
}

// The entry stays, so attaching the same page again reuses its controller; until then on_scroll
// lets its events through because it is not mounted.
void GtkPullToRefresh::detach(PageWebView const& view)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    if (auto controller = of(view))
        controller->set_mounted(false);
}

// Compares the labels as they are at the call, so a page relabelled after attach is found by its
// new ones. A page without a tag or app id never matches.
std::shared_ptr<PullToRefreshController> GtkPullToRefresh::find(std::string const& app_id, std::string const& webtag) const
{
    for (auto const& [id, entry] : m_entries)
        if (auto view = entry->view.lock())
            if (view->labels.page_web_tag == webtag && view->labels.app_id == app_id)
                return entry->controller;
    return nullptr;
}

std::shared_ptr<PullToRefreshController> GtkPullToRefresh::of(PageWebView const& view) const
{
    auto it = m_entries.find(view.native_id());
    // Also refuses an entry whose id matches but whose view is another or has gone.
    if (it == m_entries.end() || it->second->view.lock().get() != &view)
        return nullptr;
    return it->second->controller;
}

}
