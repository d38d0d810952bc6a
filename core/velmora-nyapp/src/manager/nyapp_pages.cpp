// The page registry of a running app: look-ups, pins, the reset of pages that were left, the
// delayed disposal of idle instances, and the headless page service.

#include <velmora/nyapp/manager/nyapps.h>

#include "lifecycle_log.h"

#include <velmora/base/try.h>
#include <velmora/nyapp/app/routes.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace velmora::nyapp {

using log::LogLevel;
using lifecycle::log;

namespace {

using PageMap = std::map<std::string, std::shared_ptr<PageInstance>>;

// The most recently active instance of `path` that is not isolated and passes `keep`; an
// absent time is older than any present one, and among equal times the last one met wins.
template<typename Keep>
std::shared_ptr<PageInstance> most_recent(PageMap const& pages, std::string_view path, Keep keep)
{
    std::shared_ptr<PageInstance> best;
    std::optional<PageInstance::TimePoint> best_time;
    for (auto const& [id, page] : pages) {
        if (page->is_isolated() || page->path() != path || !keep(id))
            continue;
        auto const time = page->last_active();
        // Comparing optionals makes the rule work without a special case: with last-active times
        // none, 10 and 10 in map order, the first page is taken, the second replaces it because 10
        // is greater than none, and the third replaces that because of the equal sign.
        if (!best || time >= best_time) {
            best = page;
            best_time = time;
        }
    }
    return best;
}

// Hands `done` the receiver's value (none when its sender went without one).
template<typename T>
void when_ready(base::OneShotReceiver<T> receiver, std::move_only_function<void(std::optional<T>)> done)
{
    // Both the receiver and `done` go into shared pointers, since the lambda below outlives this
    // call and must stay copyable, which capturing a move-only function by value would prevent.
    auto held = std::make_shared<base::OneShotReceiver<T>>(std::move(receiver));
    auto callback = std::make_shared<std::move_only_function<void(std::optional<T>)>>(std::move(done));
    held->on_ready([held, callback] { (*callback)(held->take()); });
}

// The timers of an app's page instances of one kind (resets, disposals), one per instance.
using InstanceTimers = Locked<std::map<std::string, TimerCancelSender>> NyAppState::*;

// Starts the timer of one instance among `timers` on `clock`; one started before for the same
// instance is dropped, which ends it.
void start_instance_timer(NyApp& app, InstanceTimers timers, std::string const& instance_id, LifecycleClock& clock,
    std::chrono::nanoseconds delay, LifecycleClock::Task fire)
{
    // The sender half goes into the app's map and the receiver half to the clock, so whoever
    // removes the map entry holds the means to end the timer.
    auto [cancel, cancelled] = base::make_oneshot<TimerCancel>();
    std::optional<TimerCancelSender> replaced;
    {
        auto guard = app.lock_state();
        auto& locked = guard.state.*timers;
        std::lock_guard lock(locked.mutex);
        // The old sender is moved out rather than overwritten in place, so that it is destroyed
        // only after the locks are released.
        if (auto it = locked.value.find(instance_id); it != locked.value.end())
            replaced.emplace(std::move(it->second));
        locked.value.insert_or_assign(instance_id, std::move(cancel));
    }
    replaced.reset();
    // Posted after the entry is stored: a task that fires at once and removes its own entry then
    // finds it. The other way round, the entry could be stored after the firing and stay behind.
    clock.post_after(delay, std::move(fire), std::move(cancelled));
}

// Ends the timer of one instance among `timers`, if it has one.
void cancel_instance_timer(NyApp& app, InstanceTimers timers, std::string const& instance_id)
{
    // Carries the sender out of the locked block, so the cancellation is sent with neither the app
    // state nor the timer map locked. A firing timer also comes through here to remove its own
    // entry.
    std::optional<TimerCancelSender> entry;
    {
        auto guard = app.lock_state();
        auto& locked = guard.state.*timers;
        std::lock_guard lock(locked.mutex);
        auto it = locked.value.find(instance_id);
        if (it == locked.value.end())
            return;
        entry.emplace(std::move(it->second));
        locked.value.erase(it);
    }
    entry->send(TimerCancel {});
}

}

// Looks in three places, in this order: the page stack from the top, the pin for the path, then
// the most recently active instance. With a stack of a (/home), b (/list), c (/home), asking for
// /home gives c. Paths must match exactly, query included. Isolated instances are left out only in
// the last step, so one on the stack can still be returned.
std::shared_ptr<PageInstance> NyApps::get_page(NyApp& app, std::string_view path)
{
    auto guard = app.lock_state();
    auto& state = guard.state;
    std::lock_guard pages_lock(state.page_instances.mutex);
    auto const& pages = state.page_instances.value;
    {
        std::lock_guard stack_lock(state.page_stack.mutex);
        auto const& stack = state.page_stack.value;
        for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
            auto found = pages.find(*it);
            if (found != pages.end() && found->second->path() == path)
                return found->second;
        }
    }
    {
        std::lock_guard pinned_lock(state.pinned_page_paths.mutex);
        auto pinned = state.pinned_page_paths.value.find(std::string(path));
        if (pinned != state.pinned_page_paths.value.end()) {
            // A pin stores only an id, so it may name an instance that is no longer registered;
            // the search then goes on to the most recent one.
            if (auto found = pages.find(pinned->second); found != pages.end())
                return found->second;
        }
    }
    return most_recent(pages, path, [](std::string const&) { return true; });
}

// Returns null for an unknown id. The pointer keeps the page object alive after the locks are
// gone, but not its place in the registry, so code that waits in between has to look the page up
// again, as holds_page does.
std::shared_ptr<PageInstance> NyApps::get_page_by_instance_id_str(NyApp& app, std::string_view instance_id)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_instances.mutex);
    auto const& pages = guard.state.page_instances.value;
    auto found = pages.find(std::string(instance_id));
    return found == pages.end() ? nullptr : found->second;
}

// Finds the page a web view tag belongs to. For "x:app/home#p7#3" the text after the first colon
// is "app/home#p7#3"; its last '#' is at 11 and the one before at 8, which leaves "p7" as the
// instance id. Searching from the right lets the leading part contain '#' itself.
std::shared_ptr<PageInstance> NyApps::get_page_by_webtag(NyApp& app, std::string_view webtag)
{
    auto const colon = webtag.find(':');
    if (colon == std::string_view::npos)
        return nullptr;
    // From the right: "rest#instance#session"; a headless tag has no instance piece.
    auto const rest = webtag.substr(colon + 1);
    auto const last = rest.rfind('#');
    // A '#' at position 0 has nothing before it, and `last - 1` would wrap round to the largest
    // value and make the next search cover the whole text.
    if (last == std::string_view::npos || last == 0)
        return nullptr;
    auto const middle_start = rest.rfind('#', last - 1);
    if (middle_start == std::string_view::npos)
        return nullptr;
    auto const instance_id = rest.substr(middle_start + 1, last - middle_start - 1);
    if (instance_id.empty())
        return nullptr;
    auto page = get_page_by_instance_id_str(app, instance_id);
    // The session piece is not parsed; comparing the whole tag covers it, so a tag with a known
    // instance id but another session or leading part gives null.
    return page && page->webtag() == webtag ? page : nullptr;
}

// Like the last step of get_page, but passes over instances that are on the page stack, so the
// result is one that is registered and not currently stacked.
std::shared_ptr<PageInstance> NyApps::most_recent_off_stack_page(NyApp& app, std::string_view path)
{
    auto guard = app.lock_state();
    std::set<std::string> stacked;
    {
        // The stacked ids are copied and this lock is dropped before the instances are locked.
        // get_page nests the two the other way round, instances first, so holding both here would
        // reverse that order.
        std::lock_guard lock(guard.state.page_stack.mutex);
        stacked.insert(guard.state.page_stack.value.begin(), guard.state.page_stack.value.end());
    }
    std::lock_guard lock(guard.state.page_instances.mutex);
    return most_recent(guard.state.page_instances.value, path,
        [&](std::string const& id) { return !stacked.contains(id); });
}

// Makes this instance the preferred one for its path when none with that path is on the stack. A
// later pin for the same path replaces the earlier one, and the pin does not keep the page alive.
void NyApps::pin_page_path(NyApp& app, PageInstance const& page)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.pinned_page_paths.mutex);
    guard.state.pinned_page_paths.value[page.path()] = page.instance_id();
}

// Returns null both when the path has no pin and when the pinned instance has left the registry.
// The two maps are locked one after the other, never together.
std::shared_ptr<PageInstance> NyApps::pinned_page(NyApp& app, std::string_view path)
{
    auto guard = app.lock_state();
    std::string instance_id;
    {
        std::lock_guard lock(guard.state.pinned_page_paths.mutex);
        auto found = guard.state.pinned_page_paths.value.find(std::string(path));
        if (found == guard.state.pinned_page_paths.value.end())
            return nullptr;
        instance_id = found->second;
    }
    std::lock_guard lock(guard.state.page_instances.mutex);
    auto found = guard.state.page_instances.value.find(instance_id);
    return found == guard.state.page_instances.value.end() ? nullptr : found->second;
}

std::string NyApps::initial_route(NyApp const& app)
{
    return app.config().config.get_initial_route();
}

// Answers for the instance get_page would pick, and false when the path has no instance.
bool NyApps::is_pull_down_refresh_enabled(NyApp& app, std::string_view path)
{
    auto page = get_page(app, path);
    return page && page->is_pull_down_refresh_enabled();
}

void NyApps::register_page(NyApp& app, std::shared_ptr<PageInstance> page)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_instances.mutex);
    // The id is copied out before the pointer is moved into the map. Registering a second page
    // under the same id replaces the first.
    auto const id = page->instance_id();
    guard.state.page_instances.value[id] = std::move(page);
}

// Returns a copy taken under the lock, so callers can walk it freely, but it may be out of date as
// soon as they have it.
std::deque<std::string> NyApps::page_stack(NyApp& app)
{
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_stack.mutex);
    return guard.state.page_stack.value;
}

// Lets delayed work name its app by id and session instead of holding it. A timer set under
// session 4 finds nothing once the app id belongs to session 5; an instance reopened under the
// same session id still matches.
std::shared_ptr<NyApp> NyApps::live_session(std::string const& app_id, std::uint64_t session_id) const
{
    auto app = live(app_id);
    return app && app->session().id() == session_id ? app : nullptr;
}

// Resets.

void NyApps::schedule_page_reset(std::shared_ptr<NyApp> const& app, std::shared_ptr<PageInstance> const& page)
{
    auto const instance_id = page->instance_id();
    // A page left twice in a row starts its delay afresh: the earlier timer ends before the new
    // one is set.
    cancel_page_reset(*app, instance_id);
    {
        std::lock_guard guard(page->reset_transition_guard());
        // Set before the timer starts, because the firing tears the page down only if it finds
        // this mark.
        page->set_reset_mark(PageResetMark::Pending);
    }
    std::weak_ptr<NyApps> weak = weak_from_this();
    // The task holds the manager weakly and the app only by id, so a waiting reset keeps neither
    // alive.
    start_instance_timer(*app, &NyAppState::page_reset_timers, instance_id, *m_services.clock, PAGE_RESET_DELAY,
        [weak, app_id = app->appid(), session = app->session().id(), instance_id] {
            if (auto manager = weak.lock())
                manager->fire_page_reset(app_id, session, instance_id);
        });
}

void NyApps::fire_page_reset(std::string const& app_id, std::uint64_t session_id, std::string const& instance_id)
{
    auto app = live_session(app_id, session_id);
    if (!app)
        return;
    // The timer has already fired, so this only clears its entry from the map.
    cancel_page_reset(*app, instance_id);
    auto const stack = page_stack(*app);
    if (std::find(stack.begin(), stack.end(), instance_id) != stack.end())
        return; // back on the stack: its entry rebuilds it
    auto page = get_page_by_instance_id_str(*app, instance_id);
    if (!page)
        return;
    // Taking the mark and tearing down happen under one guard, shared with
    // flush_page_reset_awaited. Whichever of the two comes first takes the pending mark, and the
    // other finds none, so the page is not torn down twice.
    std::lock_guard guard(page->reset_transition_guard());
    if (page->take_reset_pending())
        teardown_page(app, *page);
}

void NyApps::cancel_page_reset(NyApp& app, std::string const& instance_id)
{
    cancel_instance_timer(app, &NyAppState::page_reset_timers, instance_id);
}

// Both callers hold the page's reset transition guard. The instance stays registered under its id,
// so that flush_page_reset_awaited can later build a new page service for it. A step that fails is
// logged and the remaining ones still run.
void NyApps::teardown_page(std::shared_ptr<NyApp> const& app, PageInstance& page)
{
    log(LogLevel::Debug, fmt::format("Tearing down left page (instance {})", page.instance_id()), app->appid(),
        page.path());
    page.cancel_bridge_work("Page unloaded");
    page.reset_for_service_restart();
    // Marked before the parked document is loaded, so that reload_retained and the device-change
    // poll pass over this page instead of reloading it or waiting for it.
    page.mark_document_departing();
    if (page.has_webview()) {
        if (auto parked = page.load_document(PARKED_PAGE_DOCUMENT); !parked)
            log(LogLevel::Warn, fmt::format("Failed to park document for {}: {}", page.path(), parked.error().to_string()),
                app->appid(), page.path());
    }
    if (auto ended = m_services.logic->terminate_page_svc(app, page.path(), page.instance_id()); !ended)
        log(LogLevel::Warn,
            fmt::format("Failed to terminate page service for {}: {}", page.path(), ended.error().to_string()),
            app->appid());
    // The floats and windows the page opened answered to a document and a page object that are
    // gone now: they close as they would with their owner disposed.
    if (m_services.surfaces)
        m_services.surfaces->close_surfaces_opened_by(*app, page.instance_id(), "owner_closed");
}

// Run when a page is entered again. A pending reset is carried out now instead of waiting for its
// timer; a reset already carried out only needs the rebuild; with neither, an empty result tells
// the caller there is nothing to wait for. Otherwise the result holds true and a receiver for the
// outcome.
NyApps::PageRebuild NyApps::flush_page_reset_awaited(
    std::shared_ptr<NyApp> const& app, std::shared_ptr<PageInstance> const& page)
{
    std::lock_guard guard(page->reset_transition_guard());
    if (page->take_reset_pending()) {
        cancel_page_reset(*app, page->instance_id());
        teardown_page(app, *page);
    }
    if (page->reset_mark() != PageResetMark::Taken)
        return {};
    // Cleared before the rebuild starts, so a second entry arriving meanwhile does not ask for
    // another page service.
    page->set_reset_mark(PageResetMark::None);
    log(LogLevel::Debug, fmt::format("Rebuilding page for entry (instance {})", page->instance_id()), app->appid(),
        page->path());

    // Two channels are needed because the worker's answer is only half of the work: `acked` tells
    // that the page service exists, while `outcome` is completed after the document has been
    // requested too.
    auto [complete, outcome] = base::make_oneshot<CreatePageResult>();
    auto [ack, acked] = base::make_oneshot<CreatePageResult>();
    auto requested = m_services.logic->create_page_svc_with_ack(app, page->path(), page->instance_id(), std::move(ack));
    if (!requested) {
        log(LogLevel::Warn,
            fmt::format("Failed to recreate page service for {}: {}", page->path(), requested.error().to_string()),
            app->appid());
        // The failure is sent through the channel before the receiver is returned, so the caller
        // learns of it in the same way as of a late one.
        complete.send(std::unexpected(requested.error().to_string()));
        return { true, std::move(outcome) };
    }
    // The rebuild runs on the clock once the page service answers.
    auto sender = std::make_shared<base::OneShotSender<CreatePageResult>>(std::move(complete));
    // The page is held strongly here, so it outlives the wait for the worker, while the app is
    // known only by its id, for the log.
    when_ready<CreatePageResult>(std::move(acked),
        [clock = m_services.clock, app_id = app->appid(), page, sender](std::optional<CreatePageResult> answer) mutable {
            clock->post([app_id, page, sender, answer = std::move(answer)]() mutable {
                if (!answer) {
                    // The worker dropped the request: the waiter sees its channel closed.
                    auto dropped = std::move(*sender);
                    return;
                }
                if (!*answer) {
                    log(LogLevel::Warn, fmt::format("Page service rebuild failed for {}: {}", page->path(), answer->error()),
                        app_id);
                    sender->send(std::unexpected(answer->error()));
                    return;
                }
                // The document is loaded only after the page service has answered, so it does not
                // start against a service that is not there yet.
                if (auto loaded = page->load_html(); !loaded) {
                    log(LogLevel::Warn,
                        fmt::format("Failed to reload {} for re-entry: {}", page->path(), loaded.error().to_string()),
                        app_id);
                    sender->send(std::unexpected(loaded.error().to_string()));
                    return;
                }
                // Success means that the load was accepted, not that the document has finished
                // loading.
                sender->send({});
            });
        });
    return { true, std::move(outcome) };
}

// Disposal of idle instances.

std::expected<void, NyAppError> NyApps::schedule_page_instance_dispose_timer(
    std::shared_ptr<NyApp> const& app, std::string const& instance_id, std::chrono::nanoseconds delay)
{
    // A zero delay disposes of the page within this call and hands its error to the caller. With
    // any other delay the call returns success, and a later failure is only logged by
    // fire_page_dispose.
    if (delay == std::chrono::nanoseconds::zero())
        return m_services.pages->dispose_page_instance(app, instance_id, PageCloseReason::Reclaimed);
    cancel_page_instance_dispose_timer(*app, instance_id);
    std::weak_ptr<NyApps> weak = weak_from_this();
    start_instance_timer(*app, &NyAppState::page_dispose_timers, instance_id, *m_services.clock, delay,
        [weak, app_id = app->appid(), session = app->session().id(), instance_id] {
            if (auto manager = weak.lock())
                manager->fire_page_dispose(app_id, session, instance_id);
        });
    return {};
}

void NyApps::fire_page_dispose(std::string const& app_id, std::uint64_t session_id, std::string const& instance_id)
{
    auto app = live_session(app_id, session_id);
    if (!app)
        return;
    // Disposal cancels the timer, which removes its entry.
    if (auto disposed = m_services.pages->dispose_page_instance(app, instance_id, PageCloseReason::Reclaimed); !disposed)
        log(LogLevel::Warn,
            fmt::format("Delayed dispose failed for page instance {}: {}", instance_id, disposed.error().to_string()),
            app_id);
}

void NyApps::cancel_page_instance_dispose_timer(NyApp& app, std::string const& instance_id)
{
    cancel_instance_timer(app, &NyAppState::page_dispose_timers, instance_id);
}

// The headless page service.

std::expected<std::shared_ptr<PageInstance>, NyAppError> NyApps::ensure_headless_page_service(
    std::shared_ptr<NyApp> const& app, std::string const& path)
{
    // An instance that already exists is returned as it is, without asking for a new page service.
    if (auto found = get_page(*app, path))
        return found;
    // Built with no lock held, so two callers can both get this far for one path. The search and
    // the insertion below share one lock, so the second caller finds the first one's page and its
    // own build is dropped.
    auto built = m_services.pages->build_headless_page(app, path);
    VELMORA_TRY_VOID(built);
    std::shared_ptr<PageInstance> page;
    {
        // A concurrent call may have registered one meanwhile: that one is kept.
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        auto& pages = guard.state.page_instances.value;
        for (auto const& [id, existing] : pages) {
            // Isolated instances do not count, as in most_recent, so one of them does not stop a
            // page from being registered for the path.
            if (!existing->is_isolated() && existing->path() == path) {
                page = existing;
                break;
            }
        }
        if (!page) {
            page = *built;
            pages[page->instance_id()] = page;
        }
    }
    // Pinned so that later look-ups of the path prefer this instance over others that are off the
    // stack, however recently those were active.
    pin_page_path(*app, *page);
    auto [ack, acked] = base::make_oneshot<CreatePageResult>();
    auto requested = m_services.logic->create_page_svc_with_ack(app, path, page->instance_id(), std::move(ack));
    if (!requested) {
        // The set-up is also ended on the page itself, since others may hold it from the registry
        // by now and would not see this return value.
        page->finish_webview_setup(std::unexpected(requested.error().to_string()));
        return std::unexpected(std::move(requested).error());
    }
    // The page is held weakly, so an answer that never comes does not keep it alive. A sender
    // dropped without an answer ends the set-up as a failure, "channel closed".
    when_ready<CreatePageResult>(std::move(acked),
        [clock = m_services.clock, weak = std::weak_ptr<PageInstance>(page)](std::optional<CreatePageResult> answer) {
            clock->post([weak, answer = std::move(answer)] {
                if (auto held = weak.lock())
                    held->finish_webview_setup(
                        answer ? *answer : CreatePageResult(std::unexpected(std::string("channel closed"))));
            });
        });
    // Returned before the worker has answered: the caller gets a registered page whose set-up ends
    // later, through finish_webview_setup.
    return page;
}

std::shared_ptr<PageInstance> NyApps::find_page_by_instance_id(std::string_view instance_id) const
{
    // The handles are cloned out first: no app lock is taken under the table lock.
    for (auto const& app : live_apps()) {
        // Asks one app at a time and stops at the first that has the id; null means that no live
        // app has it.
        if (auto page = get_page_by_instance_id_str(*app, instance_id))
            return page;
    }
    return nullptr;
}

}
