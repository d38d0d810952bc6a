// Re-creating an app's logic in place: the cold restart, and stopping and bringing back the
// logic of an app around a change of the simulated device. The instance, its session, pages
// and web views stay; only the logic service, the page services, what was read from the
// package and the page documents are renewed.

#include <velmora/nyapp/manager/nyapps.h>

#include "lifecycle_log.h"

#include <velmora/base/try.h>
#include <velmora/nyapp/package/page_config.h>

#include <fmt/format.h>

namespace velmora::nyapp {

using log::LogLevel;
using lifecycle::log;

namespace {

// Hands one outcome to `done`, once, whichever of several racers (work, time-out) comes first.
class Once {
public:
    explicit Once(LifecycleDone done)
        : m_done(std::move(done))
    {
    }
    bool finished() const { return m_finished.load(); }
    void finish(std::expected<void, NyAppError> outcome)
    {
        LifecycleDone take;
        {
            std::lock_guard lock(m_mutex);
            if (m_finished.exchange(true))
                return;
            take = std::move(m_done);
        }
        if (m_cancel_timeout)
            m_cancel_timeout->send(TimerCancel {});
        take(std::move(outcome));
    }
    // Fails with `error` after `timeout` unless finished first.
    void time_out_after(LifecycleClock& clock, std::chrono::nanoseconds timeout, std::shared_ptr<Once> self, NyAppError error)
    {
        auto [cancel, cancelled] = base::make_oneshot<TimerCancel>();
        m_cancel_timeout.emplace(std::move(cancel));
        clock.post_after(
            timeout, [self, error = std::move(error)] { self->finish(std::unexpected(error)); }, std::move(cancelled));
    }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_finished { false };
    LifecycleDone m_done;
    std::optional<TimerCancelSender> m_cancel_timeout;
};

std::vector<std::shared_ptr<PageInstance>> page_list(NyApp& app)
{
    std::vector<std::shared_ptr<PageInstance>> pages;
    auto guard = app.lock_state();
    std::lock_guard lock(guard.state.page_instances.mutex);
    for (auto const& [id, page] : guard.state.page_instances.value)
        pages.push_back(page);
    return pages;
}

bool holds_page(NyApp& app, PageInstance const& page)
{
    return NyApps::get_page_by_instance_id_str(app, page.instance_id()).get() == &page;
}

}

std::expected<void, NyAppError> NyApps::ensure_app_service_running(std::shared_ptr<NyApp> const& app)
{
    return m_services.logic->create_app_svc(app);
}

std::expected<void, NyAppError> NyApps::relaunch_logic(std::shared_ptr<NyApp> const& app)
{
    app->launch_dispatched().store(false);
    app->logic_ready().send(false);
    if (auto launched = ensure_app_launch_dispatched(app); !launched)
        return launched;
    if (app->session().status() == NyAppSessionStatus::Opened && app->in_foreground())
        return m_services.pages->appservice_notify(app, AppServiceEvent::OnShow,
            AppServiceEventArgs::to_json_string(AppEventSource::NyApp, AppEventReason::Open));
    return {};
}

std::expected<NyApps::RetainedPages, NyAppError> NyApps::recreate_retained_page_services(
    std::shared_ptr<NyApp> const& app, bool include_all)
{
    RetainedPages retained;
    for (auto const& page : page_list(*app)) {
        if (page->is_isolated() && !include_all)
            continue;
        std::lock_guard guard(page->reset_transition_guard());
        page->cancel_bridge_work("Page unloaded");
        page->reset_for_service_restart();
        auto [ack, acked] = base::make_oneshot<CreatePageResult>();
        VELMORA_TRY_VOID(m_services.logic->create_page_svc_with_ack(app, page->path(), page->instance_id(), std::move(ack)));
        retained.push_back({ page, std::move(acked) });
    }
    return retained;
}

std::expected<NyApps::RetainedPages, NyAppError> NyApps::begin_cold_restart(std::shared_ptr<NyApp> const& app)
{
    // 1.
    auto const status = app->session().status();
    if (status != NyAppSessionStatus::Opening && status != NyAppSessionStatus::Opened)
        return std::unexpected(NyAppError::runtime(fmt::format("cannot cold restart nyapp while {}", debug_name(status))));
    // 2. The workers take the logic-creation guard and replace the service on the worker the
    // app holds.
    if (app->logic_enabled()) {
        m_services.pages->cancel_all_page_bridge_work(*app);
        VELMORA_TRY_VOID(m_services.logic->begin_cold_restart(app));
    }
    // 3.
    VELMORA_TRY_VOID(relaunch_logic(app));
    // 4. The manifest, keeping the tab selection of the current page.
    if (app->bundle_source().kind() != NyAppBundleSource::Kind::Synthetic) {
        VELMORA_TRY_VOID(app->apply_nyapp_json(false, m_services.pages->peek_current_page_path(*app)));
    }
    // 5. Each page's configuration; an unreadable one falls back to the defaults.
    for (auto const& page : page_list(*app)) {
        auto config = PageConfig::from_json(*app, page->path());
        if (!config) {
            log(LogLevel::Error, fmt::format("Page config load failed for {}: {}", page->path(), config.error().to_string()),
                app->appid(), page->path());
            config = PageConfig {};
        }
        page->apply_page_config(*config);
    }
    // 6-7.
    sync_host_ui(app);
    return recreate_retained_page_services(app, false);
}

struct NyApps::ColdRestartRun {
    std::shared_ptr<NyApp> app;
    RetainedPages pages;
    std::size_t next = 0;
    std::vector<std::shared_ptr<PageInstance>> reload;
    LifecycleDone done;
};

void NyApps::finish_cold_restart(std::shared_ptr<NyApp> const& app, RetainedPages pages, LifecycleDone done)
{
    // The page services answer one after another; the documents are reloaded once all have.
    // The manager holds the run until it ends, and the answers reach it only weakly: a pending
    // answer lives with its sender in the app's workers, which the app holds, so an answer
    // holding the run (and through it the app) would keep all three alive in a ring for as long
    // as a page service does not answer.
    auto run = std::make_shared<ColdRestartRun>(ColdRestartRun { app, std::move(pages), 0, {}, std::move(done) });
    {
        std::lock_guard lock(m_cold_restarts_mutex);
        m_cold_restarts.push_back(run);
    }
    finish_cold_restart_step(std::move(run));
}

void NyApps::release_cold_restart(ColdRestartRun const& run)
{
    std::lock_guard lock(m_cold_restarts_mutex);
    std::erase_if(m_cold_restarts, [&](auto const& held) { return held.get() == &run; });
}

void NyApps::finish_cold_restart_step(std::shared_ptr<ColdRestartRun> run)
{
    if (run->next == run->pages.size()) {
        release_cold_restart(*run);
        reload_retained(run->app, std::move(run->reload), std::move(run->done));
        return;
    }
    auto const index = run->next++;
    std::weak_ptr<NyApps> weak_manager = weak_from_this();
    std::weak_ptr<ColdRestartRun> weak_run = run;
    run->pages[index].created.on_ready([weak_manager, weak_run, index] {
        auto manager = weak_manager.lock();
        auto answered = weak_run.lock();
        if (!manager || !answered)
            return;
        // The rest runs on the clock, never on the worker that answered; the task holds the
        // manager and the run weakly too, as the clock belongs to the manager.
        manager->m_services.clock->post([weak_manager, weak_run, index, answer = answered->pages[index].created.take()] {
            auto manager = weak_manager.lock();
            auto run = weak_run.lock();
            if (!manager || !run)
                return;
            auto const& page = run->pages[index].page;
            if (!run->app->session().is_cancelled() && holds_page(*run->app, *page)) {
                if (!answer || !*answer) {
                    manager->release_cold_restart(*run);
                    run->done(std::unexpected(
                        NyAppError::runtime(answer ? answer->error() : std::string("page service restart cancelled"))));
                    return;
                }
                run->reload.push_back(page);
            }
            manager->finish_cold_restart_step(std::move(run));
        });
    });
}

void NyApps::reload_retained(
    std::shared_ptr<NyApp> const& app, std::vector<std::shared_ptr<PageInstance>> pages, LifecycleDone done)
{
    for (auto const& page : pages) {
        if (!holds_page(*app, *page) || !page->has_webview() || page->document_is_departing())
            continue;
        if (auto loaded = page->load_html(); !loaded) {
            done(std::move(loaded));
            return;
        }
    }
    done({});
}

std::expected<void, NyAppError> NyApps::cold_restart(std::shared_ptr<NyApp> const& app)
{
    auto pages = begin_cold_restart(app);
    VELMORA_TRY_VOID(pages);
    finish_cold_restart(app, std::move(*pages), [app_id = app->appid()](std::expected<void, NyAppError> finished) {
        if (!finished)
            log(LogLevel::Error, "Failed to finish cold nyapp restart: " + finished.error().to_string(), app_id);
    });
    return {};
}

void NyApps::cold_restart_and_wait(std::shared_ptr<NyApp> const& app, LifecycleDone done)
{
    auto pages = begin_cold_restart(app);
    if (!pages) {
        done(std::unexpected(std::move(pages).error()));
        return;
    }
    finish_cold_restart(app, std::move(*pages), std::move(done));
}

void NyApps::quiesce_for_device_change(std::shared_ptr<NyApp> const& app, LifecycleDone done)
{
    auto contexts = app->logic_contexts().subscribe();
    if (auto terminated = m_services.logic->terminate_app_svc(app); !terminated) {
        done(std::unexpected(std::move(terminated).error()));
        return;
    }
    auto once = std::make_shared<Once>(std::move(done));
    once->time_out_after(*m_services.clock, DEVICE_QUIESCE_TIMEOUT, once,
        NyAppError::runtime("timed out draining Logic for device change"));
    contexts.when([](std::uint64_t const& count) { return count == 0; },
        [once](std::optional<std::uint64_t> count) {
            if (!count)
                once->finish(std::unexpected(NyAppError::runtime("Logic shutdown observer closed")));
            else
                once->finish({});
        });
}

void NyApps::resume_after_device_change(std::shared_ptr<NyApp> const& app, LifecycleDone done)
{
    if (app->session().is_cancelled()) {
        done({});
        return;
    }
    std::expected<RetainedPages, NyAppError> pages = RetainedPages {};
    if (auto running = ensure_app_service_running(app); !running)
        pages = std::unexpected(std::move(running).error());
    else if (auto relaunched = relaunch_logic(app); !relaunched)
        pages = std::unexpected(std::move(relaunched).error());
    else
        pages = recreate_retained_page_services(app, true);
    if (!pages) {
        done(std::unexpected(std::move(pages).error()));
        return;
    }
    std::vector<std::shared_ptr<PageInstance>> watched;
    for (auto const& entry : *pages)
        watched.push_back(entry.page);

    auto once = std::make_shared<Once>(std::move(done));
    once->time_out_after(*m_services.clock, DEVICE_RESUME_TIMEOUT, once,
        NyAppError::runtime("timed out restoring pages after device change"));
    // Every page still held, with a web view and a document that stays, reports it loaded.
    auto poll = std::make_shared<std::function<void()>>();
    std::weak_ptr<LifecycleClock> clock = m_services.clock;
    *poll = [app, watched = std::move(watched), once, clock, weak_poll = std::weak_ptr(poll)] {
        if (once->finished())
            return;
        bool loaded = true;
        if (!app->session().is_cancelled()) {
            for (auto const& page : watched) {
                if (!holds_page(*app, *page) || !page->has_webview() || page->document_is_departing())
                    continue;
                auto finished = page->load_finished();
                if (!finished) {
                    once->finish(std::unexpected(std::move(finished).error()));
                    return;
                }
                loaded = loaded && *finished;
            }
        }
        if (loaded) {
            once->finish({});
            return;
        }
        auto next = weak_poll.lock();
        auto ticking = clock.lock();
        if (next && ticking)
            ticking->post_after(DEVICE_RESUME_POLL, [next] { (*next)(); });
    };
    finish_cold_restart(app, std::move(*pages), [once, poll](std::expected<void, NyAppError> finished) mutable {
        if (!finished) {
            once->finish(std::move(finished));
            return;
        }
        // The poll keeps itself alive through the tasks it posts until the outcome is known.
        (*poll)();
    });
}

}
