// Restarting an app in a new session, and the host user-interface sync.

#include <velmora/nyapp/manager/nyapps.h>

#include "lifecycle_log.h"

#include <velmora/base/try.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>

namespace velmora::nyapp {

using log::LogLevel;
using lifecycle::log;

struct NyApps::RestartPlan {
    std::string app_id;
    std::string panel_id;
    NyAppOpenRegion region = NyAppOpenRegion::Main;
    std::uint64_t session_id = 0;
    Channel channel = Channel::Release;
    NyAppSessionClass session_class = NyAppSessionClass::Standard;
    LifecycleClock::TimePoint deadline;
    // Set by a retry through the window's Clear Cache and Restart: the new instance's cache is
    // cleared before it opens, as the old one's would have been.
    bool clear_cache = false;
};

std::expected<void, NyAppError> NyApps::restart(std::shared_ptr<NyApp> const& app)
{
    std::optional<Permit> permit;
    if (auto admission = app->admission()) {
        auto entered = admission->enter(app->appid());
        VELMORA_TRY_VOID(entered);
        permit = std::move(*entered);
    }

    auto& session = app->session();
    switch (session.status()) {
    case NyAppSessionStatus::Closed:
    case NyAppSessionStatus::Opening:
    case NyAppSessionStatus::Closing:
        // The page host restarts it once the session's page exists.
        app->restart_pending().store(true);
        return {};
    case NyAppSessionStatus::Restarting:
        return {};
    case NyAppSessionStatus::Opened:
        break;
    }
    if (!session.transition(NyAppSessionStatus::Opened, NyAppSessionStatus::Restarting)) {
        if (session.status() == NyAppSessionStatus::Opening)
            app->restart_pending().store(true);
        return {};
    }

    app->restart_pending().store(false);
    app->restart_closing_session().store(session.id());
    if (auto hidden = m_runtime->hide_nyapp(app->appid(), session.id()); !hidden)
        log(LogLevel::Error,
            fmt::format("Restart transition: failed to request close for session {}: {}", session.id(),
                hidden.error().to_string()),
            app->appid());

    auto plan = std::make_shared<RestartPlan>();
    plan->app_id = app->appid();
    {
        auto guard = app->lock_state();
        plan->panel_id = guard.state.startup_options.panel_id;
        plan->region = guard.state.open_region.value_or(guard.state.startup_options.region);
    }
    plan->session_id = session.id();
    plan->channel = app->channel();
    plan->deadline = m_services.clock->now() + RESTART_CLOSE_WAIT;
    std::weak_ptr<NyApps> weak = weak_from_this();
    m_services.clock->post([weak, plan] {
        if (auto manager = weak.lock())
            manager->restart_close_wait(plan);
    });
    return {};
}

void NyApps::restart_close_wait(std::shared_ptr<RestartPlan> plan)
{
    auto app = live(plan->app_id);
    if (app) {
        if (app->session().id() != plan->session_id)
            return; // reopened meanwhile
        if (app->session().status() != NyAppSessionStatus::Closed) {
            if (m_services.clock->now() < plan->deadline) {
                std::weak_ptr<NyApps> weak = weak_from_this();
                m_services.clock->post_after(RESTART_CLOSE_POLL, [weak, plan] {
                    if (auto manager = weak.lock())
                        manager->restart_close_wait(plan);
                });
                return;
            }
            log(LogLevel::Warn,
                fmt::format("Restart transition: close wait timeout for session {}, forcing recreate", plan->session_id),
                plan->app_id);
        }
    }
    restart_teardown(std::move(plan));
}

void NyApps::restart_teardown(std::shared_ptr<RestartPlan> plan)
{
    auto fail = [&](NyAppError const& error) {
        log(LogLevel::Error, "Failed to recreate nyapp after restart: " + error.to_string(), plan->app_id);
    };
    std::expected<std::shared_ptr<WorkerTermination>, NyAppError> termination = nullptr;
    {
        auto permit = m_admission->enter(plan->app_id);
        if (!permit)
            return fail(permit.error());
        auto guard = lock_transition(plan->app_id);
        auto app = live(plan->app_id);
        if (!app || app->session().id() != plan->session_id)
            return fail(NyAppError::runtime("Restart session is no longer current"));
        plan->session_class = session_class_for(plan->app_id);
        std::lock_guard open(app->open_lock());
        app->session().terminate();
        cancel_delayed_destroy(plan->app_id);
        termination = shutdown_impl(app, HostHide::Skip);
    }
    // The wait for the previous worker holds no lock and no permit.
    std::weak_ptr<NyApps> weak = weak_from_this();
    auto recreate = [weak, plan](std::optional<NyAppError> failure) {
        auto manager = weak.lock();
        if (!manager)
            return;
        if (failure)
            log(LogLevel::Warn, "Restarting without the previous worker: " + failure->to_string(), plan->app_id);
        manager->m_services.clock->post([manager, plan] { manager->restart_recreate(plan); });
    };
    if (!termination) {
        recreate(std::move(termination).error());
        return;
    }
    auto handle = *termination;
    handle->wait([recreate](WorkerTermination::Outcome outcome) mutable {
        recreate(outcome ? std::nullopt : std::optional<NyAppError>(std::move(outcome).error()));
    });
}

namespace {

// Which page of the new manifest a development folder does not hold, in the words a start
// from the folder refuses it with; an installed package is not read so at start either.
std::optional<std::string> missing_page(NyApp const& app)
{
    if (app.bundle_source().kind() != NyAppBundleSource::Kind::DevRoot)
        return std::nullopt;
    auto const folder = app.synced_dev_root() ? app.synced_dev_root() : app.dev_bundle_root();
    if (!folder)
        return std::nullopt;
    auto missing = app.config_snapshot().missing_page_file(*folder);
    if (!missing)
        return std::nullopt;
    return fmt::format("invalid {}: {}", (*folder / "nyapp.json").string(), *missing);
}

}

void NyApps::restart_recreate(std::shared_ptr<RestartPlan> plan)
{
    // The folder is read again as a start reads it: the new manifest, and what it names.
    std::expected<std::shared_ptr<NyApp>, NyAppError> app = nullptr;
    std::optional<std::string> missing;
    {
        auto permit = m_admission->enter(plan->app_id);
        if (!permit) {
            app = std::unexpected(std::move(permit).error());
        } else {
            auto guard = lock_transition(plan->app_id);
            app = ensure_nyapp_with_session_class(plan->app_id, plan->channel, plan->session_class);
            if (app)
                missing = missing_page(**app);
        }
    }
    if (!app) {
        log(LogLevel::Error, "Failed to recreate nyapp after restart: " + app.error().to_string_with_cause(), plan->app_id);
        return restart_refused(std::move(plan), app.error().to_plain_string());
    }
    if (missing) {
        log(LogLevel::Error, "Refused to restart nyapp: " + *missing, plan->app_id);
        return restart_refused(std::move(plan), *missing);
    }
    {
        std::lock_guard lock(m_failed_restarts_mutex);
        if (m_failed_restarts.erase(plan->app_id) && m_runtime)
            m_runtime->ui().show_nyapp_failure(plan->app_id, {});
    }
    if (plan->clear_cache)
        if (auto cleared = (*app)->clear_user_cache(); !cleared)
            log(LogLevel::Error, "Failed to clear user cache: " + cleared.error().to_string(), plan->app_id);
    // The first page of the manifest just read: the one the old configuration named may be gone.
    auto options = NyAppStartupOptions::new_((*app)->config_snapshot().get_initial_route()).set_panel_id(plan->panel_id);
    options.channel = plan->channel;
    options.region = plan->region;
    if (auto opened = open(*app, std::move(options)); !opened) {
        log(LogLevel::Error, "Failed to start nyapp after restart: " + opened.error().to_string(), plan->app_id);
        auto words = unregistered_page_words(**app, opened.error().text());
        restart_refused(std::move(plan), words ? *words : opened.error().to_plain_string());
    }
}

void NyApps::restart_refused(std::shared_ptr<RestartPlan> plan, std::string const& words)
{
    // No instance of the refused package stays behind the window: the next Restart reads the
    // folder afresh rather than finding this one.
    if (auto permit = m_admission->enter(plan->app_id)) {
        auto guard = lock_transition(plan->app_id);
        destroy_nyapp_with_options(plan->app_id, true);
    }
    // Nothing stands behind the window now: it says what failed, in a person's words.
    if (m_runtime)
        m_runtime->ui().show_nyapp_failure(plan->app_id, words + "\n\nChoose Restart to try again.");
    // Kept, so that the window's Restart, once the package is mended, can try again.
    std::lock_guard lock(m_failed_restarts_mutex);
    m_failed_restarts.insert_or_assign(plan->app_id, std::move(plan));
}

bool NyApps::retry_failed_restart(std::string const& app_id, bool clear_cache)
{
    std::shared_ptr<RestartPlan> plan;
    {
        std::lock_guard lock(m_failed_restarts_mutex);
        auto found = m_failed_restarts.find(app_id);
        if (found == m_failed_restarts.end())
            return false;
        plan = found->second;
        m_failed_restarts.erase(found);
    }
    if (live(app_id))
        return false; // opened again some other way meanwhile
    log(LogLevel::Info, "Restart requested again after the failed one", app_id);
    auto retry = std::make_shared<RestartPlan>(*plan);
    retry->clear_cache = clear_cache;
    std::weak_ptr<NyApps> weak = weak_from_this();
    m_services.clock->post([weak, retry] {
        if (auto manager = weak.lock())
            manager->restart_recreate(retry);
    });
    return true;
}

void NyApps::sync_host_ui(std::shared_ptr<NyApp> const& app)
{
    if (auto updated = m_runtime->update_navbar_ui(app->appid()); !updated)
        log(LogLevel::Warn, "Failed to update host NavigationBar UI: " + updated.error().to_string(), app->appid());
    m_runtime->update_tabbar_ui_async(app->appid(), [app_id = app->appid()](std::expected<void, platform::PlatformError> done) {
        if (!done)
            log(LogLevel::Warn,
                "Failed to update host TabBar UI: "
                    + platform::PlatformError::platform(fmt::format("Failed to update TabBar UI for appId: {}", app_id))
                          .to_string(),
                app_id);
    });
    if (m_services.pages->peek_current_page_path(*app))
        m_services.surfaces->publish_page_chrome(app);
}

void NyApps::refresh_auto_appearances()
{
    // 1. A changed host appearance is published once, with a new revision.
    auto const host = m_services.surfaces->host_appearance();
    std::optional<std::uint64_t> revision;
    {
        std::lock_guard lock(m_appearance_mutex);
        if (m_published_appearance != host) {
            m_published_appearance = host;
            revision = m_appearance_revision.fetch_add(1) + 1;
        }
    }
    if (revision)
        m_services.surfaces->notify_appearance_observers(host, *revision);
    // 2-4. Apps with a fixed light or dark appearance are left alone; each other app is
    // refreshed by a task of its own, and nobody waits for them.
    for (auto const& app : live_apps()) {
        if (app->lock_state().state.appearance != app_context::AppearancePreference::Auto)
            continue;
        m_services.clock->post([surfaces = m_services.surfaces, app] { surfaces->refresh_appearance(app); });
    }
}

}
