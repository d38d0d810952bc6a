#pragma once

// Pull-down-to-refresh for a mini-app page: a pull at the top of the page (scroll gestures
// that drag the content down) fills a thin bar along the page's top edge; released past the
// trigger distance it starts a refresh, which the page's logic hears as a pull-down refresh
// event and ends through the core's stop request. The bar sweeps while refreshing, flashes on
// completion and stays at least 0.6 s. Toolkit-neutral; main thread only.

#include <velmora/ui/nyapp/core/core_port.h>
#include <velmora/ui/nyapp/core/page_web_view.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::nyapp {

inline constexpr double PULL_DAMPING_RANGE = 150;
inline constexpr double PULL_TRIGGER_DISTANCE = 80;
// The distance shown for a raw pull: steep at first, flattening, never beyond about 354.6.
double damped_pull(double raw);

// Where a refresh run of the bar stands, in seconds of the bar's clock.
struct RefreshBarTimeline {
    static constexpr double COMPLETION_FLASH = 0.15;
    static constexpr double COMPLETION_FADE = 0.25;

    enum class Start { Ignored, Resumed, Fresh };

    std::optional<double> since;
    std::optional<double> completed_at;
    bool reduce_motion = false;
    double sweep_epoch = 0;

    // A run in progress is left alone; one restarted within the completion's flash and fade
    // resumes with its sweep phase; anything else starts fresh.
    Start start(double now, bool reduce);
    bool active(double now) const;
};

// The bar the controller drives.
class RefreshBar {
public:
    virtual ~RefreshBar() = default;
    virtual void show_pull(double progress) = 0;
    virtual void start() = 0;
    virtual void complete() = 0;
    virtual void cancel_pull() = 0;
    // Back to idle at once, without the completion.
    virtual void reset() = 0;
};

// The bar's state, which a toolkit view draws: the pull's fill, the sweep while refreshing,
// the completion flash and fade. Delayed clean-ups run only for the run they belong to.
class RefreshBarModel final : public RefreshBar, public std::enable_shared_from_this<RefreshBarModel> {
public:
    enum class Phase { Idle, Pulling, Refreshing, Completing };
    static constexpr std::chrono::milliseconds CANCEL_CLEAN_UP { 250 };
    static constexpr std::chrono::milliseconds COMPLETE_CLEAN_UP { 400 };

    explicit RefreshBarModel(std::shared_ptr<Scheduler> scheduler, std::function<bool()> reduce_motion = {});

    void show_pull(double progress) override;
    void start() override;
    void complete() override;
    void cancel_pull() override;
    void reset() override;

    void set_changed_handler(std::function<void()> changed) { m_changed = std::move(changed); }
    Phase phase() const;
    bool visible() const { return m_visible; }
    // The filled share of the width while pulling, 0 ... 1.
    double pull_progress() const { return m_pull.value_or(0); }
    RefreshBarTimeline const& timeline() const { return m_timeline; }
    // Seconds on the bar's clock, the time base of the timeline.
    double now() const;

private:
    void changed() const;

    std::shared_ptr<Scheduler> m_scheduler;
    std::function<bool()> m_reduce_motion;
    std::function<void()> m_changed;
    std::optional<double> m_pull;
    RefreshBarTimeline m_timeline;
    std::uint64_t m_generation = 0;
    bool m_visible = false;
    Subscription m_clean_up;
};

// The presentation of a host that simulates a phone: the page slides down by the pull and
// uncovers a strip above it with a spinner on the page's under-page colour.
class RefreshStrip {
public:
    static constexpr double REFRESHING_OFFSET = 64;
    static constexpr double GLYPH_CENTRE = 40;
    static constexpr std::chrono::milliseconds OFFSET_ANIMATION { 250 };

    virtual ~RefreshStrip() = default;
    // Moves the page down by `offset` without resizing it (eased out over OFFSET_ANIMATION when
    // animated); `done` runs once it is there, at once when nothing can move.
    virtual void set_page_offset(double offset, bool animated, std::move_only_function<void()> done) = 0;
    virtual double page_offset() const = 0;
    virtual void show(double opacity) = 0;
    virtual void hide() = 0;
    // The spinner glyph's size, 1 its full 20 points.
    virtual void set_glyph_scale(double scale) = 0;
    // Turns the glyph (one step every 0.1 s) unless the desktop asks for reduced motion.
    virtual void set_spinning(bool spinning) = 0;
    virtual bool spinning() const = 0;
    // Extra room above the spinner the embedding host asks for (a simulated status bar).
    virtual double top_inset() const = 0;
    // Paints the strip in the page's under-page colour with the glyph in `glyph_rgb`, or in a
    // colour that stands out from the strip when none is declared.
    virtual void paint(std::optional<std::uint32_t> glyph_rgb) = 0;
};

// Whether pulls and refreshes starting from now use the strip (the runner simulating a phone
// host) or the refresh bar. Main thread only.
void set_presents_mobile(bool mobile);
bool presents_mobile();

// How a scroll step of a gesture arrives.
enum class GesturePhase { Began, Changed, Ended, Cancelled, Momentum };

// The pull-to-refresh behaviour of one page web view.
class PullToRefreshController : public std::enable_shared_from_this<PullToRefreshController> {
public:
    static constexpr std::chrono::milliseconds MINIMUM_VISIBLE { 600 };
    static constexpr std::chrono::milliseconds MINIMUM_VISIBLE_MOBILE { 400 };

    // Without a strip every pull and refresh uses the bar.
    PullToRefreshController(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<Scheduler> scheduler,
        std::shared_ptr<RefreshBar> bar, std::weak_ptr<PageWebView> web_view, std::shared_ptr<RefreshStrip> strip = nullptr,
        std::function<std::optional<std::uint32_t>()> indicator_color = {});
    // The strip of the page area the web view is in now.
    void set_strip(std::shared_ptr<RefreshStrip> strip);

    // The page is in its container (pulls and refreshes need it) or has left it; leaving drops
    // any pull and refresh at once.
    void set_mounted(bool mounted);
    bool mounted() const { return m_mounted; }
    // Whether the page is scrolled to its top; a pull starts only there.
    void set_at_top(bool at_top) { m_at_top = at_top; }
    // Asks the core whether the page allows pull-down refresh; a page that stopped allowing it
    // drops a running refresh without its completion.
    void refresh_enabled_flag();
    bool enabled() const { return m_enabled; }

    // One scroll step, `dy` positive when the content is dragged down; true when the pull used
    // it and the page must not scroll.
    bool handle_gesture(GesturePhase phase, double dy);
    // Begins a refresh (a finished pull, the refresh shortcut, the core) and tells the core.
    void start_refreshing();
    // Ends the refresh once it has been visible long enough.
    void end_refreshing();

    bool is_pulling() const { return m_is_pulling; }
    bool is_refreshing() const { return m_is_refreshing; }
    bool finish_pending() const { return static_cast<bool>(m_pending_finish); }
    double pull() const { return m_pull; }
    // Whether the pull or refresh under way uses the strip.
    bool mobile() const { return m_mobile; }

private:
    void apply_pull();
    void cancel_pull();
    void finish_refreshing();
    void drop_everything();
    void drop_mobile_presentation();
    bool can_present_mobile() const { return m_strip && presents_mobile(); }
    // Hides the strip once the page is back, unless a pull or refresh began meanwhile.
    std::move_only_function<void()> hide_strip_when_idle();

    std::shared_ptr<NyAppCorePort> m_core;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<RefreshBar> m_bar;
    std::weak_ptr<PageWebView> m_web_view;
    std::shared_ptr<RefreshStrip> m_strip;
    std::function<std::optional<std::uint32_t>()> m_indicator_color;
    bool m_mobile = false;
    bool m_mounted = false;
    bool m_at_top = true;
    bool m_enabled = false;
    double m_pull = 0;
    bool m_is_pulling = false;
    bool m_is_refreshing = false;
    std::optional<std::chrono::steady_clock::time_point> m_shown_at;
    Subscription m_pending_finish;
};

// The extra top inset of the mobile spinner strip for a container (the toolkit's view), which
// an embedding host gives (a simulated status bar, say): the provider's answer, never below 0;
// 0 without a provider or a container.
void set_mobile_top_inset_provider(std::function<double(void* container)> provider);
double mobile_top_inset(void* container);

// The page path without its query or fragment.
std::string normalized_page_path(std::string_view path);

}
