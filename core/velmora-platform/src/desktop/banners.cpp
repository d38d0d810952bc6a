/*
 * Shows desktop banners one at a time and gives the caller of each accepted one a handle for its
 * outcome. Enqueueing checks the request, makes it visible or queues it, and records the hide,
 * show and send steps that drain runs outside the lock. The outcome comes from the user's answer,
 * a time-out, a newer banner with the same id, or a failed presentation. Taking down the visible
 * banner brings up the next one waiting, unless a replacement takes its place at once.
 */
#include <velmora/platform/banners.h>

#include <velmora/base/threads/oneshot.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <variant>

namespace velmora::platform {

namespace {

// The longest a banner with a source may stay; its explicit zero, or a missing time-out when it
// has actions, becomes this too.
constexpr std::uint64_t SOURCE_MAX_TIMEOUT_MS = 60000;
constexpr std::uint64_t PASSIVE_TIMEOUT_MS = 5000;

std::expected<void, PlatformError> validate(DesktopBannerShow const& show)
{
    // The id is measured in UTF-8 characters rather than bytes, so multi-byte letters do not use
    // up the limit faster.
    auto chars = base::utf8_character_count(show.id);
    if (chars < 1 || chars > BANNER_ID_MAX_CHARS)
        return std::unexpected(PlatformError::invalid_parameter(fmt::format("banner id must be 1–{} characters", BANNER_ID_MAX_CHARS)));
    if (show.title.empty())
        return std::unexpected(PlatformError::invalid_parameter("banner title must not be empty"));
    if (show.actions.size() > BANNER_MAX_ACTIONS)
        return std::unexpected(PlatformError::invalid_parameter("banner accepts at most two actions"));
    for (auto const& action : show.actions) {
        if (action.id.empty() || action.label.empty())
            return std::unexpected(PlatformError::invalid_parameter("banner action id and label must not be empty"));
    }
    return {};
}

}

std::string_view to_string(DesktopBannerActionStyle style)
{
    switch (style) {
    case DesktopBannerActionStyle::Default:
        return "default";
    case DesktopBannerActionStyle::Primary:
        return "primary";
    case DesktopBannerActionStyle::Destructive:
        return "destructive";
    }
    // Reached only for a value outside the enumeration, which then gets the plain style.
    return "default";
}

std::optional<DesktopBannerBackground> parse_css_color(std::string_view text)
{
    if (text.empty() || text.front() != '#')
        return std::nullopt;
    auto digits = text.substr(1);
    if (digits.size() != 3 && digits.size() != 6 && digits.size() != 8)
        return std::nullopt;
    // One entry per hex digit, so the indexes below count digits after the "#".
    std::vector<int> values;
    for (char c : digits) {
        int v = base::hex_digit_value(c);
        if (v < 0)
            return std::nullopt;
        values.push_back(v);
    }
    // Joins two neighbouring digits: "1a" gives 1 * 16 + 10 = 26.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(values[i] * 16 + values[i + 1]); };
    // Multiplying by 17 doubles the digit as CSS does: f becomes 15 * 17 = 255 (ff), a becomes 170
    // (aa).
    if (digits.size() == 3)
        return DesktopBannerBackground::color(values[0] * 17, values[1] * 17, values[2] * 17);
    if (digits.size() == 6)
        return DesktopBannerBackground::color(byte(0), byte(2), byte(4));
    return DesktopBannerBackground::color(byte(0), byte(2), byte(4), byte(6));
}

std::expected<DesktopBannerBackground, PlatformError> parse_banner_background(std::string_view text)
{
    auto trimmed = base::trim(text);
    // The lower-case copy serves the keywords only, so " Dark " is accepted as dark; a colour is
    // parsed from the trimmed text itself.
    auto lower = base::to_ascii_lower(trimmed);
    if (lower == "system")
        return DesktopBannerBackground {};
    if (lower == "light")
        return DesktopBannerBackground { DesktopBannerBackground::Kind::Light };
    if (lower == "dark")
        return DesktopBannerBackground { DesktopBannerBackground::Kind::Dark };
    if (auto color = parse_css_color(trimmed))
        return *color;
    return std::unexpected(PlatformError::invalid_parameter("banner background must be system, light, dark, or #RGB/#RRGGBB/#RRGGBBAA"));
}

// The form handed to the presenter: the system background is the empty string, and alpha is
// written only when the colour is not opaque. Red 255, green 0, blue 128 gives "#ff0080", and with
// alpha 128 "#ff008080".
std::string background_text(DesktopBannerBackground const& background)
{
    switch (background.kind) {
    case DesktopBannerBackground::Kind::System:
        return "";
    case DesktopBannerBackground::Kind::Light:
        return "light";
    case DesktopBannerBackground::Kind::Dark:
        return "dark";
    case DesktopBannerBackground::Kind::Color:
        break;
    }
    auto text = fmt::format("#{:02x}{:02x}{:02x}", background.red, background.green, background.blue);
    if (background.alpha != 255)
        text += fmt::format("{:02x}", background.alpha);
    return text;
}

// No value means the banner stays until it is answered. Without a source, 0 means just that, and
// so does a missing time-out with actions. With a source there is always a limit: 90000 is cut to
// 60000, 0 becomes 60000, and a missing one is 5000 without actions.
std::optional<std::chrono::milliseconds> banner_timeout(DesktopBannerShow const& show, bool has_source)
{
    using std::chrono::milliseconds;
    bool has_actions = !show.actions.empty();
    if (!has_source) {
        // A time-out past what the clock counts (2^63 − 1 ms, some 292 million years) is never
        // reached: the banner waits for the person, as without one. Converted as it is, it
        // would wrap to a negative time and end the banner at once.
        constexpr auto COUNTABLE = static_cast<std::uint64_t>(milliseconds::max().count());
        if (show.timeout_ms)
            return *show.timeout_ms == 0 || *show.timeout_ms > COUNTABLE ? std::nullopt
                                                                        : std::optional(milliseconds(*show.timeout_ms));
        return has_actions ? std::nullopt : std::optional(milliseconds(PASSIVE_TIMEOUT_MS));
    }
    // A mini-app's banner always ends by itself, so a forgotten one cannot hold the panel.
    if (show.timeout_ms)
        return milliseconds(*show.timeout_ms == 0 ? SOURCE_MAX_TIMEOUT_MS : std::min(*show.timeout_ms, SOURCE_MAX_TIMEOUT_MS));
    return milliseconds(has_actions ? SOURCE_MAX_TIMEOUT_MS : PASSIVE_TIMEOUT_MS);
}

// Each time-out sleeps on its own detached thread and cannot be cancelled, so fire also runs for
// banners that are long gone and has to recognise that itself; finish_generation does so by
// generation.
BannerTimer thread_banner_timer()
{
    return [](std::chrono::milliseconds delay, std::function<void()> fire) {
        auto thread = base::Thread::spawn({ .name = "velmora-desktop-banner-timeout" }, [delay, fire = std::move(fire)] {
            std::this_thread::sleep_for(delay);
            fire();
        });
        // Without a thread to count the time the banner stays until the person answers it.
        if (thread)
            thread->detach();
        else
            VELMORA_LOG_WARN("velmora::platform::banners", "desktop banner time-out unavailable: the thread could not be started");
    };
}

// -- pending handle -------------------------------------------------------------------------

struct DesktopBannerPending::Impl {
    base::OneShotReceiver<BannerResult> receiver;
};

DesktopBannerPending::DesktopBannerPending(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
// Defaulted here because destroying the unique_ptr needs the complete Impl defined above.
DesktopBannerPending::DesktopBannerPending(DesktopBannerPending&&) noexcept = default;
DesktopBannerPending& DesktopBannerPending::operator=(DesktopBannerPending&&) noexcept = default;
DesktopBannerPending::~DesktopBannerPending() = default;

// An empty return means the deadline passed with no outcome yet, and the caller may wait again. A
// sender that went away without answering gives an error instead. An outcome is taken out of the
// receiver, so it can be read once.
std::optional<BannerResult> DesktopBannerPending::wait_for(std::chrono::milliseconds deadline)
{
    switch (m_impl->receiver.wait_for(deadline)) {
    case base::OneShotStatus::Ready:
        return std::move(*m_impl->receiver.take());
    case base::OneShotStatus::Closed:
        return std::unexpected(PlatformError::platform("banner waiter dropped"));
    case base::OneShotStatus::Pending:
        break;
    }
    return std::nullopt;
}

// Moves the receiver out of the handle, so the handle must not be waited on afterwards.
void DesktopBannerPending::on_outcome(std::function<void(BannerResult)> done)
{
    // The receiver is kept by the notification itself, which the sender lets go of once it has
    // run: the outcome is read after the handle itself may be long gone.
    auto receiver = std::make_shared<base::OneShotReceiver<BannerResult>>(std::move(m_impl->receiver));
    receiver->on_ready([receiver, done = std::move(done)] {
        auto value = receiver->take();
        done(value ? std::move(*value) : BannerResult(std::unexpected(PlatformError::platform("banner waiter dropped"))));
    });
}

// Blocks until there is an outcome, in slices of an hour. On the main thread it would hold up the
// very thread that reports the user's answers.
BannerResult DesktopBannerPending::wait()
{
    for (;;) {
        if (auto result = wait_for(std::chrono::hours(1)))
            return std::move(*result);
    }
}

// -- queue ----------------------------------------------------------------------------------

namespace {

// Tells apart banners that share an id: a time-out or show step recorded for a replaced banner
// carries the older number and is ignored.
std::atomic<std::uint64_t> GENERATION { 1 };

// A banner that is visible or queued, with the sender that answers the caller who asked for it.
struct Waiter {
    DesktopBannerShow show;
    std::optional<DesktopBannerSource> source;
    std::uint64_t generation;
    base::OneShotSender<BannerResult> sender;
};

// Work that must happen outside the state lock, recorded in the order the state changed.
struct HideOp { };
// Carries only the number; the content is read from the visible banner when the step runs, so one
// finished meanwhile is not shown.
struct PresentOp {
    std::uint64_t generation;
};
// Sending can run the callback given to on_outcome, which may call back into the queue, so it too
// waits until the lock is free.
struct SendOp {
    base::OneShotSender<BannerResult> sender;
    BannerResult result;
};
using Op = std::variant<HideOp, PresentOp, SendOp>;

}

// NB: the user-interface functions wait for the main thread, and the main thread reports the
// user's answers through finish(), which needs the state lock. So no user-interface call is
// made with the lock held: state changes queue their hide/show/send steps under the lock, and
// one thread at a time (whoever finds nobody draining) runs them in order after releasing it.
// A caller that finds another thread draining returns at once; its steps run in order on that
// thread.
struct DesktopBanners::Impl : std::enable_shared_from_this<DesktopBanners::Impl> {
    BannerTimer timer;

    // Guards the fields below; the timer above is set once in create, before the object is shared.
    std::mutex mutex;
    std::shared_ptr<BannerPresenter> presenter;
    // Set as soon as a banner's turn comes, before the presenter has actually shown it.
    std::optional<Waiter> visible;
    // Banners without a source stand ahead of those with one, each group in order of arrival. An
    // id occurs at most once across this queue and the visible banner.
    std::deque<Waiter> queue;
    std::deque<Op> ops;
    bool draining = false;

    // Needs a visible banner. The hide step goes in before the send, so the panel is asked to
    // close before the caller hears the outcome.
    void take_down_visible_locked(BannerResult result)
    {
        ops.emplace_back(HideOp {});
        ops.emplace_back(SendOp { std::move(visible->sender), std::move(result) });
        visible.reset();
    }

    // The visible slot must be empty: filling it over another waiter would destroy that one's
    // sender without an answer. The generation is read before the waiter is moved away.
    void make_visible_locked(Waiter waiter)
    {
        ops.emplace_back(PresentOp { waiter.generation });
        visible.emplace(std::move(waiter));
    }

    void promote_next_locked()
    {
        if (queue.empty())
            return;
        auto next = std::move(queue.front());
        queue.pop_front();
        make_visible_locked(std::move(next));
    }

    // Looks at the visible banner first, then at the queue. An unknown id changes nothing, so a
    // late answer to a banner already gone is harmless, and the result is moved from only on a
    // match.
    void finish_locked(std::string_view id, BannerResult& result)
    {
        if (visible && visible->show.id == id) {
            take_down_visible_locked(std::move(result));
            promote_next_locked();
            return;
        }
        auto queued = std::find_if(queue.begin(), queue.end(), [&](Waiter const& w) { return w.show.id == id; });
        // A queued banner has not been on screen, so it needs neither a hide step nor a successor.
        if (queued != queue.end()) {
            ops.emplace_back(SendOp { std::move(queued->sender), std::move(result) });
            queue.erase(queued);
        }
    }

    void finish(std::string_view id, BannerResult result)
    {
        {
            std::lock_guard lock(mutex);
            finish_locked(id, result);
        }
        drain();
    }

    // The time-out's way in. If banner "a" of generation 1 was replaced by a new "a" of generation
    // 2, the timer of the first finds 2 here and leaves the new one alone.
    void finish_generation(std::uint64_t generation, DesktopBannerOutcome::Kind kind)
    {
        {
            std::lock_guard lock(mutex);
            if (!visible || visible->generation != generation)
                return;
            BannerResult result = DesktopBannerOutcome { kind, visible->show.id, {} };
            // A copy, because finish_locked destroys the visible waiter that a view of its id
            // would point into.
            auto id = visible->show.id;
            finish_locked(id, result);
        }
        drain();
    }

    void drain()
    {
        std::unique_lock lock(mutex);
        // This also covers a callback that re-enters from a running step: its new steps are picked
        // up by the loop already under way further up the stack.
        if (draining)
            return;
        draining = true;
        while (!ops.empty()) {
            auto op = std::move(ops.front());
            ops.pop_front();
            // Copied under the lock, so set_presenter can swap the presenter while this step still
            // uses the old one.
            auto ui = presenter;
            if (std::holds_alternative<PresentOp>(op)) {
                present(lock, std::get<PresentOp>(op).generation, ui);
                continue;
            }
            lock.unlock();
            if (std::holds_alternative<HideOp>(op)) {
                if (ui)
                    ui->desktop_banner_hide();
            } else {
                auto& send = std::get<SendOp>(op);
                send.sender.send(std::move(send.result));
            }
            lock.lock();
        }
        // Cleared under the same hold of the lock that found the list empty; otherwise a step
        // added in between could be left with nobody to run it.
        draining = false;
    }

    // Called and returns with the lock held; releases it around the user-interface call.
    void present(std::unique_lock<std::mutex>& lock, std::uint64_t generation, std::shared_ptr<BannerPresenter> const& ui)
    {
        // The banner may have been answered or replaced while earlier steps ran unlocked.
        if (!visible || visible->generation != generation)
            return;
        auto const& show = visible->show;
        auto const& source = visible->source;
        // Everything needed is copied now: once the lock is released another thread may reset the
        // visible waiter, and show and source would dangle.
        auto id = show.id;
        auto title = show.title;
        auto body = show.body;
        auto actions = show.actions;
        auto background = background_text(show.background);
        // A banner with actions cannot simply be dismissed; it expects one of them to be chosen.
        bool dismissible = show.actions.empty();
        auto source_name = source ? source->name : std::string();
        auto source_icon = source && source->icon_path ? *source->icon_path : std::string();
        auto timeout = banner_timeout(show, source.has_value());

        lock.unlock();
        // A missing presenter counts as a failed show. An answer arriving during this call queues
        // its hide behind this step, so the panel is still closed.
        bool shown = ui && ui->desktop_banner_show(id, title, body, actions, background, dismissible, source_name, source_icon);
        if (shown && timeout) {
            // A sleeping timer must not keep the queue alive; if the queue has gone, the time-out
            // does nothing. The time starts after the show call returns, so waiting for the main
            // thread does not shorten it.
            std::weak_ptr<Impl> weak = weak_from_this();
            timer(*timeout, [weak, generation] {
                if (auto self = weak.lock())
                    self->finish_generation(generation, DesktopBannerOutcome::Kind::Timeout);
            });
        }
        lock.lock();
        // Checked again because the lock was released. Failing the banner also promotes the next
        // one, whose show step the drain loop then runs.
        if (!shown && visible && visible->generation == generation) {
            BannerResult failed = std::unexpected(PlatformError::platform("failed to present banner"));
            finish_locked(id, failed);
        }
    }

    std::expected<DesktopBannerPending, PlatformError> enqueue(DesktopBannerShow show, std::optional<DesktopBannerSource> source)
    {
        VELMORA_TRY_VOID(validate(show));
        auto [sender, receiver] = base::make_oneshot<BannerResult>();
        {
            std::lock_guard lock(mutex);
            if (source) {
                // A banner with the same id is left out of the count, since the new one replaces
                // it: a scope at its limit can still update its own banners. This must run before
                // show is moved from, and a refusal leaves the queue untouched.
                auto counts = [&](Waiter const& w) { return w.source && w.source->scope == source->scope && w.show.id != show.id; };
                auto count = std::count_if(queue.begin(), queue.end(), counts) + (visible && counts(*visible) ? 1 : 0);
                if (static_cast<std::size_t>(count) >= BANNER_SCOPE_LIMIT) {
                    return std::unexpected(PlatformError::platform(fmt::format(
                        "this nyapp already has {} banners showing or waiting; dismiss one first", BANNER_SCOPE_LIMIT)));
                }
            }
            Waiter waiter { std::move(show), std::move(source), GENERATION.fetch_add(1), std::move(sender) };
            // Refers into waiter, so it is valid only until waiter is moved to its place.
            auto const& id = waiter.show.id;

            auto same = std::find_if(queue.begin(), queue.end(), [&](Waiter const& w) { return w.show.id == id; });
            if (same != queue.end()) {
                // The earlier caller is told of the replacement, and the new banner does not
                // inherit the old one's place in the queue.
                ops.emplace_back(SendOp { std::move(same->sender), DesktopBannerOutcome::replaced(id) });
                queue.erase(same);
            }

            // With nothing visible the queue is empty too, since each removal promotes the next,
            // so showing at once overtakes nobody.
            if (!visible) {
                make_visible_locked(std::move(waiter));
            } else if (visible->show.id == id) {
                // Swaps in place without promoting: the steps become hide, answer to the old
                // caller, show.
                take_down_visible_locked(DesktopBannerOutcome::replaced(id));
                make_visible_locked(std::move(waiter));
            } else if (!waiter.source) {
                // A waiting list of own1, mini1, mini2 becomes own1, own2, mini1, mini2; with no
                // sourced banner waiting this inserts at the end.
                auto first_sourced = std::find_if(queue.begin(), queue.end(), [](Waiter const& w) { return w.source.has_value(); });
                queue.insert(first_sourced, std::move(waiter));
            } else {
                queue.push_back(std::move(waiter));
            }
        }
        // May make the user-interface calls on this thread. A failure to show is reported through
        // the returned handle, not as an error of this call.
        drain();
        return DesktopBannerPending(std::make_unique<DesktopBannerPending::Impl>(std::move(receiver)));
    }
};

DesktopBanners::DesktopBanners(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

DesktopBanners::~DesktopBanners() = default;

std::shared_ptr<DesktopBanners> DesktopBanners::create(std::shared_ptr<BannerPresenter> presenter, BannerTimer timer)
{
    auto impl = std::make_shared<Impl>();
    impl->presenter = std::move(presenter);
    impl->timer = std::move(timer);
    return std::shared_ptr<DesktopBanners>(new DesktopBanners(std::move(impl)));
}

void DesktopBanners::set_presenter(std::shared_ptr<BannerPresenter> presenter)
{
    // Affects steps taken up from now on; a banner already on screen is not shown again through
    // the new presenter.
    std::lock_guard lock(m_impl->mutex);
    m_impl->presenter = std::move(presenter);
}

std::expected<DesktopBannerPending, PlatformError> DesktopBanners::enqueue_show(DesktopBannerShow show)
{
    return m_impl->enqueue(std::move(show), std::nullopt);
}

std::expected<DesktopBannerPending, PlatformError> DesktopBanners::enqueue_show_from(DesktopBannerShow show, std::optional<DesktopBannerSource> source)
{
    return m_impl->enqueue(std::move(show), std::move(source));
}

void DesktopBanners::finish(std::string_view id, BannerResult outcome)
{
    m_impl->finish(id, std::move(outcome));
}

void DesktopBanners::on_desktop_banner_outcome(std::string_view id, bool dismissed, std::string_view action_id)
{
    // The action id is ignored for a dismissal.
    if (dismissed)
        finish(id, DesktopBannerOutcome::dismissed(std::string(id)));
    else
        finish(id, DesktopBannerOutcome::action(std::string(id), std::string(action_id)));
}

DesktopBanners& desktop_banners()
{
    // Built on the first call, and once even when several threads make it together.
    static auto const instance = DesktopBanners::create(ui_banner_presenter());
    return *instance;
}

}
