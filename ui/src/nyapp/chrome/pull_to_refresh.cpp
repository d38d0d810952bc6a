/*
 * Runs pull-to-refresh for a mini-app page: gesture steps are summed and damped into a distance,
 * and a release far enough along starts a refresh, which the core is told of and which
 * end_refreshing() ends. The controller keeps the gesture and refresh state and draws through
 * either the bar, whose model rests on a timeline, or the mobile strip, which also moves the page.
 * Delayed work holds weak pointers and does nothing once its owner is gone.
 */
#include <velmora/ui/nyapp/chrome/pull_to_refresh.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::nyapp {

namespace {

constexpr double DAMPING_STRENGTH = 0.55;
// 1 - e^(-0.55): the curve passes through (150, 150).
constexpr double DAMPING_NORMALISER = 0.42305018961951335;

}

// A pull as long as PULL_DAMPING_RANGE comes out unchanged. Shorter ones are stretched (half the
// range gives about 0.57 of it), longer ones are held back, levelling off near 2.36 times the
// range.
double damped_pull(double raw)
{
    // Negated so that NaN gives 0 as well.
    if (!(raw > 0))
        return 0;
    return PULL_DAMPING_RANGE * (1 - std::exp(-DAMPING_STRENGTH * raw / PULL_DAMPING_RANGE)) / DAMPING_NORMALISER;
}

// "pages/home?id=3#top" becomes "pages/home"; a path with neither mark is kept whole.
std::string normalized_page_path(std::string_view path)
{
    return std::string(path.substr(0, path.find_first_of("?#")));
}

// A start during a running refresh is ignored. One that comes while the last completion still
// flashes or fades is a resume and keeps sweep_epoch, so the sweep carries on without a jump; any
// other start sets the epoch to `now`.
RefreshBarTimeline::Start RefreshBarTimeline::start(double now, bool reduce)
{
    Start kind = Start::Fresh;
    if (!since) {
        sweep_epoch = now;
    } else if (!completed_at) {
        return Start::Ignored;
    } else if (now < *completed_at + COMPLETION_FLASH + COMPLETION_FADE) {
        kind = Start::Resumed;
    } else {
        sweep_epoch = now;
    }
    since = now;
    completed_at.reset();
    reduce_motion = reduce;
    return kind;
}

bool RefreshBarTimeline::active(double now) const
{
    return since && (!completed_at || now < *completed_at + COMPLETION_FLASH + COMPLETION_FADE);
}

RefreshBarModel::RefreshBarModel(std::shared_ptr<Scheduler> scheduler, std::function<bool()> reduce_motion)
    : m_scheduler(std::move(scheduler))
    , m_reduce_motion(std::move(reduce_motion))
{
}

double RefreshBarModel::now() const
{
    return std::chrono::duration<double>(m_scheduler->now().time_since_epoch()).count();
}

void RefreshBarModel::changed() const
{
    if (m_changed)
        m_changed();
}

// The timeline outranks the pull. Completing lasts until reset() or a new start(), not just until
// active() turns false.
RefreshBarModel::Phase RefreshBarModel::phase() const
{
    if (m_timeline.since)
        return m_timeline.completed_at ? Phase::Completing : Phase::Refreshing;
    return m_pull ? Phase::Pulling : Phase::Idle;
}

void RefreshBarModel::show_pull(double progress)
{
    // A refresh, or its completion still on screen, keeps the bar.
    if (m_timeline.active(now()))
        return;
    if (!m_pull) {
        // Raising the generation turns a clean-up left from an earlier pull into a no-op; it would
        // otherwise reset the bar in the middle of this one.
        ++m_generation;
        m_clean_up.reset();
        m_visible = true;
    }
    m_pull = std::clamp(progress, 0.0, 1.0);
    changed();
}

void RefreshBarModel::start()
{
    auto kind = m_timeline.start(now(), m_reduce_motion && m_reduce_motion());
    if (kind == RefreshBarTimeline::Start::Ignored)
        return;
    ++m_generation;
    m_clean_up.reset();
    m_visible = true;
    m_pull.reset();
    changed();
}

void RefreshBarModel::complete()
{
    if (!m_timeline.since || m_timeline.completed_at)
        return;
    m_timeline.completed_at = now();
    // The clean-up acts only if the generation is still this one. start(), reset() and a new pull
    // each raise it, so a late clean-up cannot hide a bar that is in use again.
    auto generation = ++m_generation;
    std::weak_ptr<RefreshBarModel> weak = weak_from_this();
    m_clean_up = m_scheduler->after(COMPLETE_CLEAN_UP, [weak, generation] {
        if (auto bar = weak.lock(); bar && bar->m_generation == generation)
            bar->reset();
    });
    changed();
}

void RefreshBarModel::cancel_pull()
{
    if (!m_pull)
        return;
    // Only the pull goes now; m_visible stays true until the clean-up runs reset().
    m_pull.reset();
    auto generation = ++m_generation;
    std::weak_ptr<RefreshBarModel> weak = weak_from_this();
    m_clean_up = m_scheduler->after(CANCEL_CLEAN_UP, [weak, generation] {
        if (auto bar = weak.lock(); bar && bar->m_generation == generation)
            bar->reset();
    });
    changed();
}

void RefreshBarModel::reset()
{
    ++m_generation;
    m_clean_up.reset();
    m_pull.reset();
    m_timeline = {};
    m_visible = false;
    changed();
}

namespace {

bool g_presents_mobile = false;

constexpr double SPINNER_REST_SCALE = 0.6;

}

void set_presents_mobile(bool mobile) { g_presents_mobile = mobile; }
bool presents_mobile() { return g_presents_mobile; }

PullToRefreshController::PullToRefreshController(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<Scheduler> scheduler,
    std::shared_ptr<RefreshBar> bar, std::weak_ptr<PageWebView> web_view, std::shared_ptr<RefreshStrip> strip,
    std::function<std::optional<std::uint32_t>()> indicator_color)
    : m_core(std::move(core))
    , m_scheduler(std::move(scheduler))
    , m_bar(std::move(bar))
    , m_web_view(std::move(web_view))
    , m_strip(std::move(strip))
    , m_indicator_color(std::move(indicator_color))
{
}

// The old strip is put to rest before it is let go, as the controller cannot reach it afterwards.
// Setting the same strip again leaves a running refresh on screen.
void PullToRefreshController::set_strip(std::shared_ptr<RefreshStrip> strip)
{
    if (strip == m_strip)
        return;
    drop_mobile_presentation();
    m_strip = std::move(strip);
}

std::move_only_function<void()> PullToRefreshController::hide_strip_when_idle()
{
    // The state is checked when this runs, not when it is made: a pull or refresh begun meanwhile
    // keeps the strip shown.
    return [weak = weak_from_this()] {
        auto controller = weak.lock();
        if (controller && controller->m_strip && !controller->m_is_refreshing && controller->m_pull == 0)
            controller->m_strip->hide();
    };
}

void PullToRefreshController::drop_mobile_presentation()
{
    if (!m_strip)
        return;
    m_strip->set_spinning(false);
    m_strip->hide();
    if (m_strip->page_offset() != 0)
        m_strip->set_page_offset(0, false, {});
}

// Unmounting drops a pull or refresh at once; mounting asks the core again whether the page allows
// refreshing.
void PullToRefreshController::set_mounted(bool mounted)
{
    if (m_mounted && !mounted)
        drop_everything();
    m_mounted = mounted;
    if (mounted)
        refresh_enabled_flag();
}

// Ends everything without the completion flash, the slide back or the minimum visible time of a
// normal finish.
void PullToRefreshController::drop_everything()
{
    m_is_refreshing = false;
    m_shown_at.reset();
    m_pending_finish.reset();
    m_bar->reset();
    drop_mobile_presentation();
    m_pull = 0;
    m_is_pulling = false;
}

void PullToRefreshController::refresh_enabled_flag()
{
    auto view = m_web_view.lock();
    if (!view || !view->labels.app_id || view->labels.app_id->empty() || !view->labels.current_path) {
        m_enabled = false;
        return;
    }
    // When the core no longer allows refreshing, a pull or refresh under way is dropped; a view
    // that is gone or lacks its labels only clears the flag.
    m_enabled = m_core->is_pull_down_refresh_enabled(*view->labels.app_id, normalized_page_path(*view->labels.current_path));
    if (m_enabled || (!m_is_refreshing && m_pull == 0))
        return;
    drop_everything();
}

// Returns whether the event is kept from the page's own scrolling. `dy` is one step, not the
// total: +40 and then -50 sum to -10, which cancels the pull and hands the gesture back to the
// page.
bool PullToRefreshController::handle_gesture(GesturePhase phase, double dy)
{
    switch (phase) {
    case GesturePhase::Momentum:
        // Momentum after a pull is swallowed; momentum otherwise scrolls the page.
        return m_is_pulling;
    case GesturePhase::Began:
        m_pull = 0;
        m_is_pulling = false;
        return false;
    case GesturePhase::Cancelled:
        if (!m_is_pulling)
            return false;
        break;
    case GesturePhase::Ended:
        if (!m_is_pulling)
            return false;
        m_is_pulling = false;
        // The damped distance is compared, not the raw pull, so the trigger matches the offset at
        // which the strip shows the page.
        if (m_pull > 0 && damped_pull(m_pull) >= PULL_TRIGGER_DISTANCE)
            start_refreshing();
        else
            cancel_pull();
        return false;
    case GesturePhase::Changed: {
        // A pull begins only at the top of the page and downwards. Once begun it goes on from
        // m_pull without asking m_at_top again, and keeps the presentation chosen at its first
        // step.
        double base = 0;
        if (m_is_pulling)
            base = m_pull;
        else if (m_at_top && dy > 0) {
            m_is_pulling = true;
            m_mobile = can_present_mobile();
        } else
            return false;
        m_pull = base + dy;
        if (m_pull > 0) {
            apply_pull();
            return true;
        }
        break;
    }
    }
    // Reached by a cancelled pull and by one dragged back to its start or beyond.
    m_is_pulling = false;
    cancel_pull();
    return false;
}

void PullToRefreshController::apply_pull()
{
    if (!m_mounted)
        return;
    double const distance = damped_pull(m_pull);
    double const progress = distance / PULL_TRIGGER_DISTANCE;
    if (!m_mobile || !m_strip) {
        m_bar->show_pull(progress);
        return;
    }
    // This value reaches 1 at two thirds of the trigger distance, the glyph's scale only at the
    // whole of it: at progress 0.5 they are 0.75 and 0.8.
    m_strip->show(std::min(1.5 * progress, 1.0));
    // The glyph grows to its full size as the pull nears the trigger distance.
    if (!m_strip->spinning())
        m_strip->set_glyph_scale(progress <= 0 ? SPINNER_REST_SCALE : std::min(progress, 1.0) * 0.4 + SPINNER_REST_SCALE);
    m_strip->paint(m_indicator_color ? m_indicator_color() : std::nullopt);
    m_strip->set_page_offset(distance, false, {});
}

void PullToRefreshController::cancel_pull()
{
    // Kept for the test below, since m_pull is cleared first; hide_strip_when_idle() hides the
    // strip only when m_pull is 0.
    double const pulled = m_pull;
    m_pull = 0;
    m_is_pulling = false;
    if (!m_mobile || !m_strip) {
        m_bar->cancel_pull();
        return;
    }
    // A pull that moved the page lets it slide back; a refresh keeps it where it is.
    if (m_is_refreshing || (pulled == 0 && m_strip->page_offset() == 0))
        return;
    m_strip->set_page_offset(0, true, hide_strip_when_idle());
}

// Does nothing unless the page is mounted and allows refreshing. Both a released pull and callers
// without a gesture come through here.
void PullToRefreshController::start_refreshing()
{
    if (!m_enabled || !m_mounted)
        return;
    auto view = m_web_view.lock();
    bool labelled = view && view->labels.app_id && view->labels.page_web_tag;
    auto tell_core = [&] {
        // Without an app id and a page tag the core cannot be told, so the refresh is finished at
        // once instead of waiting for an end.
        if (!labelled) {
            finish_refreshing();
            return;
        }
        m_core->on_nyapp_event(*view->labels.app_id, NyAppUiEvent::PullDownRefresh, *view->labels.page_web_tag);
    };
    // A refresh still finishing stays on screen, and the core hears of it again.
    if (m_pending_finish) {
        m_pending_finish.reset();
        tell_core();
        return;
    }
    if (m_is_refreshing)
        return;
    // Not from a gesture (the shortcut, the menu, the core): the presentation is chosen now.
    if (m_pull == 0)
        m_mobile = can_present_mobile();
    m_is_pulling = false;
    // Must be set before tell_core(): finish_refreshing() and end_refreshing() return early while
    // no refresh is marked as running, and the indicator would stay.
    m_is_refreshing = true;
    m_shown_at = m_scheduler->now();
    m_pull = 0;
    if (m_mobile && m_strip) {
        m_strip->paint(m_indicator_color ? m_indicator_color() : std::nullopt);
        m_strip->show(1);
        m_strip->set_glyph_scale(1);
        m_strip->set_spinning(true);
        // The page rests at the refreshing offset plus the strip's top inset; a negative inset
        // counts as none.
        m_strip->set_page_offset(RefreshStrip::REFRESHING_OFFSET + std::max(m_strip->top_inset(), 0.0), true, {});
    } else {
        m_bar->start();
    }
    tell_core();
}

// Keeps the indicator up for a minimum time. If the minimum were 500 ms and 200 had passed, the
// finish would wait another 300. Further calls during that wait are ignored.
void PullToRefreshController::end_refreshing()
{
    if (!m_is_refreshing || m_pending_finish)
        return;
    auto const minimum = m_mobile ? MINIMUM_VISIBLE_MOBILE : MINIMUM_VISIBLE;
    auto elapsed = m_shown_at ? m_scheduler->now() - *m_shown_at : std::chrono::steady_clock::duration(minimum);
    // The cast drops fractions, so less than a millisecond left finishes at once.
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(minimum - elapsed);
    if (remaining.count() <= 0) {
        finish_refreshing();
        return;
    }
    std::weak_ptr<PullToRefreshController> weak = weak_from_this();
    m_pending_finish = m_scheduler->after(remaining, [weak] {
        auto controller = weak.lock();
        if (!controller)
            return;
        // The fired timer's handle is dropped after the finish.
        auto done = std::move(controller->m_pending_finish);
        controller->finish_refreshing();
    });
}

void PullToRefreshController::finish_refreshing()
{
    if (!m_is_refreshing)
        return;
    // Cleared before the slide back begins, because hide_strip_when_idle() leaves the strip up
    // while a refresh is marked as running.
    m_is_refreshing = false;
    m_shown_at.reset();
    if (m_mobile && m_strip) {
        m_strip->set_spinning(false);
        m_strip->set_page_offset(0, true, hide_strip_when_idle());
    } else {
        m_bar->complete();
    }
}

namespace {

std::function<double(void*)>& mobile_top_inset_provider()
{
    static std::function<double(void*)> provider;
    return provider;
}

}

void set_mobile_top_inset_provider(std::function<double(void* container)> provider)
{
    mobile_top_inset_provider() = std::move(provider);
}

// Gives 0 for a null container or when no provider is set, and never a negative inset.
double mobile_top_inset(void* container)
{
    auto const& provider = mobile_top_inset_provider();
    return container && provider ? std::max(provider(container), 0.0) : 0.0;
}

}
