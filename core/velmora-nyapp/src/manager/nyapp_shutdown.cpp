// Shutting one app down, and draining every app but the exempt ones.

#include <velmora/nyapp/manager/nyapps.h>

#include "lifecycle_log.h"

#include <velmora/base/try.h>
#include <velmora/nyapp/app/lifecycle_events.h>
#include <velmora/platform/platform.h>

#include <atomic>
#include <map>

namespace velmora::nyapp {

using log::LogLevel;

// Success here means that the teardown ran and a termination handle came back, not that the worker
// has ended: the handle is dropped unread. A caller that must wait for the worker uses
// shutdown_with_completion instead.
std::expected<void, NyAppError> NyApps::shutdown_with_options(std::shared_ptr<NyApp> const& app, bool skip_host_hide)
{
    auto termination = shutdown_with_completion(app, skip_host_hide);
    VELMORA_TRY_VOID(termination);
    return {};
}

std::expected<std::shared_ptr<WorkerTermination>, NyAppError> NyApps::shutdown_with_completion(
    std::shared_ptr<NyApp> const& app, bool skip_host_hide)
{
    return shutdown_impl(app, skip_host_hide ? HostHide::Skip : HostHide::Now);
}

// The app id and session id are read now, not when the task runs, so the hide names the session
// being shut down even if the app has another one by then.
void NyApps::hide_later(std::shared_ptr<NyApp> const& app)
{
    m_services.clock->post([runtime = m_runtime, app_id = app->appid(), session = app->session().id()] {
        (void)runtime->hide_nyapp(app_id, session);
    });
}

// Takes neither a permit nor the transition lock itself; restart_teardown calls it with both held,
// plus the open lock. The state lock is taken only in short spans, so signals and view destruction
// run outside it. The worker may still be running on return, and the returned handle is what to
// wait on.
std::expected<std::shared_ptr<WorkerTermination>, NyAppError> NyApps::shutdown_impl(
    std::shared_ptr<NyApp> const& app, HostHide hide)
{
    // 1-2. From here on the session counts as cancelled.
    app->session().signal_shutdown();
    // Set without comparing the old status, unlike the transition in restart, so the teardown goes
    // on from whatever state the session was in.
    app->session().set_status(NyAppSessionStatus::Closing);
    // 3-4. Bridge work goes before any page is torn down.
    m_services.pages->cancel_all_page_bridge_work(*app);
    app->clear_transient_files();

    // 5. Pending page timers end; their senders are signalled outside the state lock.
    std::map<std::string, TimerCancelSender> dispose_timers;
    std::map<std::string, TimerCancelSender> reset_timers;
    {
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_dispose_timers.mutex);
        // Swapping leaves the shared table empty, so a second shutdown finds no senders here and
        // signals no timer twice.
        dispose_timers.swap(guard.state.page_dispose_timers.value);
    }
    {
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_reset_timers.mutex);
        reset_timers.swap(guard.state.page_reset_timers.value);
    }
    for (auto& [id, cancel] : dispose_timers)
        cancel.send(TimerCancel {});
    for (auto& [id, cancel] : reset_timers)
        cancel.send(TimerCancel {});

    // 6-8.
    m_services.surfaces->close_app_surfaces(*app);
    key_events::remove(app->appid(), app->session().id());
    // A failed hide does not stop the teardown, as its result is dropped. A restart passes Skip
    // because restart has already asked the host to hide this session.
    switch (hide) {
    case HostHide::Now:
        (void)m_runtime->hide_nyapp(app->appid(), app->session().id());
        break;
    case HostHide::Deferred:
        hide_later(app);
        break;
    case HostHide::Skip:
        break;
    }

    // 9-14. View calls are cancelled and web views detached, the tables emptied, and only
    // then are the detached web views destroyed.
    auto destroy_views = m_services.pages->detach_page_views(*app);
    // The tables are swapped into these locals so that page instances are released after the state
    // lock is let go, not under it.
    std::map<std::string, std::shared_ptr<PageInstance>> pages;
    std::map<std::string, std::string> pinned;
    {
        auto guard = app->lock_state();
        {
            std::lock_guard lock(guard.state.page_instances.mutex);
            pages.swap(guard.state.page_instances.value);
        }
        {
            std::lock_guard lock(guard.state.pinned_page_paths.mutex);
            pinned.swap(guard.state.pinned_page_paths.value);
        }
        std::lock_guard lock(guard.state.page_runtime_records.mutex);
        guard.state.page_runtime_records.value.clear();
    }
    pages.clear();
    if (destroy_views)
        destroy_views();
    {
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_stack.mutex);
        guard.state.page_stack.value.clear();
    }

    // 15-17. The logic is told to go; the flags follow whatever that answered.
    auto termination = m_services.logic->terminate_app_svc(app);
    app->launch_dispatched().store(false);
    app->logic_ready().send(false);
    clear_open_region(*app);
    return termination;
}

// Must come before drain_apps: drain_step reads the exempt set back from the gate and fails the
// drain if the barrier is not held. Without a home app, only the host surface owner is exempt.
std::expected<void, NyAppError> NyApps::block_non_home_admission()
{
    std::set<std::string> exempt { std::string(HOST_SURFACE_OWNER_APP_ID) };
    if (auto home = home_app_id())
        exempt.insert(*home);
    return m_admission->block(std::move(exempt));
}

// Shared by the timeout, the permit watch and the logic watches of one drain; whichever sets
// finished first decides the outcome.
struct NyApps::DrainRun {
    std::atomic<bool> finished { false };
    LifecycleDone done;
    std::optional<TimerCancelSender> cancel_timeout;
    std::set<std::string> exempt;
    std::vector<std::shared_ptr<NyApp>> apps;
    std::atomic<std::size_t> logic_pending { 0 };
};

// Returns without waiting; the outcome goes to done. The timeout is armed before the permit watch,
// so it covers the wait for permits as well as the steps after it.
void NyApps::drain_apps(LifecycleDone done, std::chrono::nanoseconds timeout)
{
    auto run = std::make_shared<DrainRun>();
    run->done = std::move(done);
    auto [cancel, cancelled] = base::make_oneshot<TimerCancel>();
    run->cancel_timeout.emplace(std::move(cancel));
    std::weak_ptr<NyApps> weak = weak_from_this();
    m_services.clock->post_after(
        timeout,
        [weak, run] {
            if (auto manager = weak.lock())
                manager->drain_finish(run,
                    std::unexpected(NyAppError::runtime("Timed out shutting down NyApps; admission remains blocked")));
        },
        std::move(cancelled));

    // 1. Every admitted open returns first. NB: the watch calls back on the thread that
    // released the last permit, possibly inside the gate's lock: only post from there.
    m_admission->subscribe_permits().when([](std::uint64_t const& count) { return count == 0; },
        [weak, run](std::optional<std::uint64_t> count) {
            auto manager = weak.lock();
            if (!manager)
                return;
            if (!count) {
                manager->drain_finish(run, std::unexpected(NyAppError::runtime("NyApp admission channel closed")));
                return;
            }
            manager->m_services.clock->post([manager, run] { manager->drain_step(run); });
        });
}

void NyApps::drain_step(std::shared_ptr<DrainRun> run)
{
    if (run->finished.load())
        return;
    // 2-3.
    auto exempt = m_admission->exempt_set();
    if (!exempt) {
        drain_finish(run, std::unexpected(NyAppError::runtime("NyApp shutdown barrier is not held")));
        return;
    }
    run->exempt = std::move(*exempt);
    for (auto& app : live_apps()) {
        if (!run->exempt.contains(app->appid()))
            run->apps.push_back(std::move(app));
    }
    // 4. Each app's surfaces close first; then it is retired under its transition lock.
    for (auto const& app : run->apps) {
        // The timeout can end the run midway. With five apps, if it fires while the second is
        // being retired, that one is completed and the last three are left alone.
        if (run->finished.load())
            return;
        m_services.surfaces->close_owned_surfaces(app->appid());
        std::expected<void, NyAppError> retired;
        {
            auto guard = lock_transition(app->appid());
            retired = retire_locked(app);
        }
        // Handled after the transition lock is released, so done does not run while this function
        // holds it.
        if (!retired) {
            drain_finish(run, std::unexpected(std::move(retired).error()));
            return;
        }
    }
    drain_wait_logic(std::move(run));
}

void NyApps::drain_wait_logic(std::shared_ptr<DrainRun> run)
{
    // 5. Every retired app's logic contexts end.
    std::weak_ptr<NyApps> weak = weak_from_this();
    // The final step is posted, so m_apps_mutex is not taken inside a count callback.
    auto all_done = [weak, run] {
        if (auto manager = weak.lock())
            manager->m_services.clock->post([manager, run] {
                // A timeout that fires before this task runs wins: the apps stay in the table and
                // the drain is not marked completed.
                if (run->finished.load())
                    return;
                // 6-7.
                {
                    std::lock_guard lock(manager->m_apps_mutex);
                    std::erase_if(manager->m_apps, [&](auto const& entry) { return !run->exempt.contains(entry.first); });
                }
                manager->m_admission->mark_drain_completed();
                manager->drain_finish(run, {});
            });
    };
    // The extra one stands for this function and is given back after the loop. With two apps the
    // count starts at 3; if both end while being subscribed it drops to 1, and the last
    // subtraction finishes the drain. With no apps it starts at 1 and finishes at once.
    run->logic_pending.store(run->apps.size() + 1);
    for (auto const& app : run->apps) {
        app->logic_contexts().subscribe().when([](std::uint64_t const& count) { return count == 0; },
            [weak, run, all_done](std::optional<std::uint64_t> count) {
                if (!count) {
                    if (auto manager = weak.lock())
                        manager->drain_finish(run, std::unexpected(NyAppError::runtime("Logic termination channel closed")));
                    return;
                }
                // fetch_sub returns the value before the subtraction, so 1 marks the last one out.
                if (run->logic_pending.fetch_sub(1) == 1)
                    all_done();
            });
    }
    if (run->logic_pending.fetch_sub(1) == 1)
        all_done();
}

void NyApps::drain_finish(std::shared_ptr<DrainRun> run, std::expected<void, NyAppError> outcome)
{
    // exchange returns the old value, so only the first caller gets past this line and later
    // outcomes are discarded.
    if (run->finished.exchange(true))
        return;
    if (run->cancel_timeout)
        run->cancel_timeout->send(TimerCancel {});
    // Moved out so that what the callback holds is released on return, even while other watches
    // still keep the run alive.
    auto done = std::move(run->done);
    if (done)
        done(std::move(outcome));
}

}
