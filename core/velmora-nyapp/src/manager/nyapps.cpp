#include <velmora/nyapp/manager/nyapps.h>

#include "lifecycle_log.h"

#include <velmora/app_context/access.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/app/routes.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

namespace velmora::nyapp {

using log::LogLevel;
using lifecycle::log;

std::expected<void, NyAppError> check_linked(NyAppsServices const& services)
{
    auto missing = [](char const* what) { return std::unexpected(NyAppError::runtime(fmt::format("{} is not linked", what))); };
    if (!services.logic)
        return missing("the logic worker service");
    if (!services.pages)
        return missing("the page service");
    if (!services.surfaces)
        return missing("the surface service");
    if (!services.store)
        return missing("the store service");
    if (!services.clock)
        return missing("the lifecycle clock");
    return {};
}

TransitionGuard::TransitionGuard(std::shared_ptr<NyApps> manager, std::string app_id, std::shared_ptr<std::mutex> lock)
    : m_manager(std::move(manager))
    , m_app_id(std::move(app_id))
    , m_lock(std::move(lock))
    , m_held(*m_lock)
{
}

TransitionGuard::~TransitionGuard()
{
    if (!m_manager)
        return; // moved from
    m_held.unlock();
    m_lock.reset();
    // The entry goes once the map's handle is the only one left: nobody holds or waits.
    std::lock_guard table(m_manager->m_transition_mutex);
    auto it = m_manager->m_transition_locks.find(m_app_id);
    if (it != m_manager->m_transition_locks.end() && it->second.use_count() == 1)
        m_manager->m_transition_locks.erase(it);
}

NyApps::NyApps(NyAppsOptions options)
    : m_runtime(std::move(options.runtime))
    , m_workers(std::move(options.workers))
    , m_services(std::move(options.services))
    , m_store_access(std::move(options.store_access))
    , m_home_app_id(std::move(options.home_app_id))
    , m_admission(Admission::create())
{
    if (!m_home_app_id)
        m_home_app_id = [] { return app_context::home_app_id(); };
}

NyApps::~NyApps()
{
    // A page holds its app, which holds the page back. While the manager lives, a page goes when
    // its view is disposed or it is removed; at the manager's end some pages are still there:
    // headless ones (the browser's start page, made at warm-up) and those in a view still open
    // (a browser tab's internal page). The apps let them all go with the manager, or each app and
    // its pages would keep one another alive after the process's last handle on them is gone. A
    // page still held by its open view lives on with the view; its web view is let go on the main
    // thread, whichever thread drops it.
    for (auto const& [id, app] : m_apps) {
        std::map<std::string, std::shared_ptr<PageInstance>> released;
        auto guard = app->lock_state();
        std::lock_guard lock(guard.state.page_instances.mutex);
        released.swap(guard.state.page_instances.value);
    }
}

std::expected<std::shared_ptr<NyApps>, NyAppError> NyApps::create(NyAppsOptions options)
{
    if (!options.runtime)
        return std::unexpected(NyAppError::runtime("the platform is not linked"));
    if (!options.workers)
        return std::unexpected(NyAppError::runtime("the logic worker pool is not linked"));
    VELMORA_TRY_VOID(check_linked(options.services));
    return std::shared_ptr<NyApps>(new NyApps(std::move(options)));
}

std::shared_ptr<NyApp> NyApps::live(std::string_view app_id) const
{
    std::lock_guard lock(m_apps_mutex);
    auto it = m_apps.find(app_id);
    return it == m_apps.end() ? nullptr : it->second;
}

bool NyApps::set_dev_bundle_root(std::string_view app_id, std::filesystem::path const& root)
{
    auto app = live(app_id);
    if (!app)
        return false;
    app->set_synced_dev_root(root);
    return true;
}

std::optional<std::string> NyApps::home_app_id() const
{
    return m_home_app_id();
}

std::vector<std::shared_ptr<NyApp>> NyApps::live_apps() const
{
    std::lock_guard lock(m_apps_mutex);
    std::vector<std::shared_ptr<NyApp>> apps;
    for (auto const& [id, app] : m_apps)
        apps.push_back(app);
    return apps;
}

std::vector<std::shared_ptr<NyApp>> NyApps::tracked_instances() const
{
    std::lock_guard lock(m_instances_mutex);
    std::vector<std::shared_ptr<NyApp>> apps;
    for (auto const& [id, app] : m_instances)
        apps.push_back(app);
    return apps;
}

bool NyApps::holds(NyApp const& app) const
{
    std::lock_guard lock(m_apps_mutex);
    auto it = m_apps.find(app.appid());
    return it != m_apps.end() && it->second.get() == &app;
}

std::optional<std::uint64_t> NyApps::erase_live(std::string const& app_id, NyApp const* only)
{
    std::shared_ptr<NyApp> removed;
    {
        std::lock_guard lock(m_apps_mutex);
        auto it = m_apps.find(app_id);
        if (it == m_apps.end() || (only && it->second.get() != only))
            return std::nullopt;
        removed = std::move(it->second);
        m_apps.erase(it);
    }
    // NB: the instance may be dropped here, outside the table lock.
    return removed->session().id();
}

TransitionGuard NyApps::lock_transition(std::string const& app_id)
{
    std::shared_ptr<std::mutex> lock;
    {
        std::lock_guard table(m_transition_mutex);
        auto& slot = m_transition_locks[app_id];
        if (!slot)
            slot = std::make_shared<std::mutex>();
        lock = slot;
    }
    return TransitionGuard(shared_from_this(), app_id, std::move(lock));
}

std::size_t NyApps::transition_lock_count() const
{
    std::lock_guard table(m_transition_mutex);
    return m_transition_locks.size();
}

NyAppSessionClass NyApps::session_class_for(std::string const& app_id) const
{
    if (auto home = home_app_id(); home && *home == app_id)
        return NyAppSessionClass::ControlApp;
    if (auto app = live(app_id))
        return app->session_class();
    return NyAppSessionClass::Standard;
}

void NyApps::track_instance(std::shared_ptr<NyApp> const& app)
{
    app->bind_admission(m_admission);
    // The published instances, read first: the two tables are never locked together.
    std::set<NyApp const*> published_now;
    for (auto const& live_app : live_apps())
        published_now.insert(live_app.get());
    std::vector<std::shared_ptr<NyApp>> dropped;
    {
        std::lock_guard lock(m_instances_mutex);
        for (auto it = m_instances.begin(); it != m_instances.end();) {
            auto& tracked = it->second;
            bool const published = published_now.contains(tracked.get());
            if (!published && tracked->session().is_cancelled() && tracked->logic_contexts().borrow() == 0) {
                dropped.push_back(std::move(tracked));
                it = m_instances.erase(it);
            } else {
                ++it;
            }
        }
        m_instances[app->session().id()] = app;
    }
}

void NyApps::publish_instance(std::shared_ptr<NyApp> const& app)
{
    track_instance(app);
    NyApp::bind_and_seal_resource_grants(app);
    std::lock_guard lock(m_apps_mutex);
    m_apps[app->appid()] = app;
}

std::expected<std::shared_ptr<NyApp>, NyAppError> NyApps::ensure_nyapp(
    std::string app_id, std::optional<Channel> requested)
{
    auto permit = m_admission->enter(app_id);
    VELMORA_TRY_VOID(permit);
    auto guard = lock_transition(app_id);
    return ensure_nyapp_with_session_class(app_id, requested, session_class_for(app_id));
}

std::expected<std::shared_ptr<NyApp>, NyAppError> NyApps::create_instance(
    std::string const& app_id, Channel channel, NyAppSessionClass session_class)
{
    switch (session_class) {
    case NyAppSessionClass::Standard: {
        auto app = NyApp::new_(app_id, m_runtime, m_workers, channel, m_store_access);
        VELMORA_TRY_VOID(app);
        return std::shared_ptr<NyApp>(std::move(*app));
    }
    case NyAppSessionClass::ControlApp: {
        auto app = NyApp::new_as_home(app_id, m_runtime, m_workers, channel, m_store_access);
        VELMORA_TRY_VOID(app);
        return std::shared_ptr<NyApp>(std::move(*app));
    }
    case NyAppSessionClass::ControlSurface:
        break;
    }
    auto source = nyapp_bundle_source_for(app_id);
    if (!source
        || (source->kind() != NyAppBundleSource::Kind::BuiltinAssets && source->kind() != NyAppBundleSource::Kind::DevRoot))
        return std::unexpected(NyAppError::invalid_parameter("control surface replacement must remain host-bundled"));
    auto app = NyApp::create(app_id, m_runtime, m_workers, channel, NyAppSessionClass::ControlSurface, m_store_access);
    if (auto setup = app->setup(); !setup) {
        log(LogLevel::Error, "Setup failed for control surface: " + setup.error().to_string(), app_id);
        return std::unexpected(std::move(setup).error());
    }
    return std::shared_ptr<NyApp>(std::move(app));
}

std::expected<std::shared_ptr<NyApp>, NyAppError> NyApps::ensure_nyapp_with_session_class(
    std::string const& app_id, std::optional<Channel> requested, NyAppSessionClass session_class)
{
    // 1-2. The development bundle is prepared (blocking) before the channel is chosen.
    prepare_dev_bundle_source(app_id, *this);
    auto existing = live(app_id);
    std::optional<Channel> live_channel;
    if (existing)
        live_channel = existing->channel();
    auto const channel = resolve_open_channel_with(app_id, requested, live_channel);

    // 3. A control surface only runs a draft from a developer's own directory.
    if (session_class == NyAppSessionClass::ControlSurface && channel == Channel::Draft && !is_dev_bundle_appid(app_id))
        return std::unexpected(NyAppError::invalid_parameter("host control surfaces cannot select a downloaded draft"));

    // 4. A switch still waiting for the previous worker keeps the id busy.
    {
        std::lock_guard lock(m_switches_mutex);
        if (auto it = m_pending_switches.find(app_id); it != m_pending_switches.end()) {
            if (!it->second->is_complete())
                return std::unexpected(NyAppError {
                    NyAppError::Kind::ResourceExhausted, "channel switch is waiting for the previous Logic worker" });
            m_pending_switches.erase(it);
        }
    }

    // 5. A retired instance left behind is forgotten.
    if (existing && existing->session().is_terminated()) {
        erase_live(app_id, existing.get());
        remove_from_stack(app_id);
        existing.reset();
    }

    // 6. Another channel: an app with logic switches through the two-step switch.
    if (existing && existing->channel() != channel) {
        if (existing->logic_enabled())
            return std::unexpected(NyAppError {
                NyAppError::Kind::ResourceExhausted, "a live Logic channel switch requires ensure_nyapp_ready" });
        VELMORA_TRY_VOID(retire_locked(existing));
        existing.reset();
    }

    // 7. A downloaded update replaces a closed (or absent) instance, never a running one.
    std::optional<NyAppError> unapplied;
    if (m_services.store->has_downloaded_update(app_id, channel)) {
        if (existing && existing->session().status() != NyAppSessionStatus::Closed)
            return existing;
        destroy_nyapp(app_id);
        existing.reset();
        if (auto applied = m_services.store->apply_downloaded_update(m_runtime, app_id, channel); !applied) {
            log(LogLevel::Error,
                "Failed to apply downloaded update; trying the existing bundle: " + applied.error().to_string(), app_id);
            unapplied = std::move(applied).error();
        }
    } else if (existing) {
        return existing;
    }

    // 8-10. With no bundle of its own to fall back on, an app whose package could not be put in
    // place fails with why: the missing manifest of a bundle never installed tells nobody anything.
    auto app = create_instance(app_id, channel, session_class);
    if (!app)
        return std::unexpected(unapplied ? std::move(*unapplied) : std::move(app).error());
    track_instance(*app);
    NyApp::bind_and_seal_resource_grants(*app);
    std::lock_guard lock(m_apps_mutex);
    auto [it, inserted] = m_apps.try_emplace(app_id, *app);
    return it->second;
}

std::expected<std::shared_ptr<NyApp>, NyAppError> NyApps::ensure_builtin_nyapp(std::string const& app_id)
{
    auto permit = m_admission->enter(app_id);
    VELMORA_TRY_VOID(permit);
    auto guard = lock_transition(app_id);
    if (auto existing = live(app_id))
        return existing;
    auto source = nyapp_bundle_source_for(app_id);
    if (!source
        || (source->kind() != NyAppBundleSource::Kind::BuiltinAssets && source->kind() != NyAppBundleSource::Kind::Synthetic))
        return std::unexpected(NyAppError::resource_not_found("builtin nyapp source not registered: " + app_id));
    auto app = NyApp::new_(app_id, m_runtime, m_workers, Channel::Release, m_store_access);
    VELMORA_TRY_VOID(app);
    std::shared_ptr<NyApp> shared = std::move(*app);
    track_instance(shared);
    NyApp::bind_and_seal_resource_grants(shared);
    std::lock_guard lock(m_apps_mutex);
    auto [it, inserted] = m_apps.try_emplace(app_id, shared);
    return it->second;
}

// App stack.

// The app goes to the top, once: an entry it had goes in the same hold of the lock. Its callers
// take it out first, but in a hold of their own, and two threads bringing one app to the top at
// once (both taking it out, then both pushing it) left it on the stack twice.
void NyApps::push_nyapp_stack(std::string app_id)
{
    {
        std::lock_guard lock(m_stack_mutex);
        std::erase(m_app_stack, app_id);
        if (m_app_stack.size() < APP_STACK_CAPACITY) {
            m_app_stack.push_back(std::move(app_id));
            return;
        }
    }
    log(LogLevel::Warn,
        fmt::format("NyApp navigation stack is full (capacity: {}). Cannot push app: {}", APP_STACK_CAPACITY, app_id),
        app_id);
}

void NyApps::remove_from_stack(std::string_view app_id)
{
    std::lock_guard lock(m_stack_mutex);
    std::erase(m_app_stack, std::string(app_id));
}

std::deque<std::string> NyApps::app_stack() const
{
    std::lock_guard lock(m_stack_mutex);
    return m_app_stack;
}

void NyApps::mark_nyapp_active(std::string const& app_id)
{
    if (!live(app_id))
        return;
    remove_from_stack(app_id);
    push_nyapp_stack(app_id);
}

// Retirement and destruction.

std::expected<std::shared_ptr<WorkerTermination>, NyAppError> NyApps::retire_locked_with_completion(
    std::shared_ptr<NyApp> const& app)
{
    std::lock_guard open(app->open_lock());
    {
        std::lock_guard lock(m_instances_mutex);
        m_instances[app->session().id()] = app;
    }
    app->session().terminate();
    bool const published = holds(*app);
    if (published) {
        remove_from_stack(app->appid());
        cancel_delayed_destroy(app->appid());
    }
    // NB: the caller holds the transition lock, which the user interface's thread may want;
    // hiding the session waits for that thread, so it runs later, off every lock.
    auto termination = shutdown_impl(app, HostHide::Deferred);
    VELMORA_TRY_VOID(termination);
    complete_programmatic_close(app, app->session().id());
    if (published)
        erase_live(app->appid(), app.get());
    return std::move(*termination);
}

std::expected<void, NyAppError> NyApps::retire_locked(std::shared_ptr<NyApp> const& app)
{
    auto termination = retire_locked_with_completion(app);
    VELMORA_TRY_VOID(termination);
    return {};
}

void NyApps::destroy_nyapp_with_options(std::string const& app_id, bool skip_host_hide)
{
    // NB: the handle is cloned out; the shutdown runs with no table lock held.
    auto app = live(app_id);
    if (app) {
        cancel_delayed_destroy(app_id);
        (void)shutdown_impl(app, skip_host_hide ? HostHide::Skip : HostHide::Deferred);
    }
    remove_from_stack(app_id);
    if (app)
        erase_live(app_id, app.get());
}

void NyApps::schedule_delayed_destroy(std::string const& app_id)
{
    auto app = live(app_id);
    if (!app || app->session().is_terminated())
        return;
    auto const token = m_destroy_tokens.fetch_add(1);
    auto [cancel, cancelled] = base::make_oneshot<TimerCancel>();
    std::optional<PendingDestroy> replaced;
    {
        std::lock_guard lock(m_destroys_mutex);
        auto it = m_pending_destroys.find(app_id);
        if (it != m_pending_destroys.end()) {
            replaced.emplace(std::move(it->second));
            it->second = PendingDestroy { token, app->session().id(), std::move(cancel) };
        } else {
            m_pending_destroys.emplace(app_id, PendingDestroy { token, app->session().id(), std::move(cancel) });
        }
    }
    if (replaced)
        replaced->cancel.send(TimerCancel {});
    std::weak_ptr<NyApps> weak = weak_from_this();
    m_services.clock->post_after(
        DESTROY_DELAY,
        [weak, app_id, token] {
            if (auto manager = weak.lock())
                manager->fire_delayed_destroy(app_id, token);
        },
        std::move(cancelled));
}

void NyApps::fire_delayed_destroy(std::string const& app_id, std::uint64_t token)
{
    std::optional<PendingDestroy> entry;
    {
        std::lock_guard lock(m_destroys_mutex);
        auto it = m_pending_destroys.find(app_id);
        if (it == m_pending_destroys.end() || it->second.token != token)
            return; // a newer schedule or a cancel
        entry.emplace(std::move(it->second));
        m_pending_destroys.erase(it);
    }
    // The schedule belongs to one instance: a newer instance of the id, or one that was
    // opened again meanwhile, is never destroyed by it.
    auto app = live(app_id);
    if (!app || app->session().id() != entry->session_id || app->session().status() != NyAppSessionStatus::Closed)
        return;
    log(LogLevel::Info, "Delayed destroy triggered after inactivity", app_id);
    destroy_nyapp(app_id);
}

void NyApps::cancel_delayed_destroy(std::string const& app_id)
{
    std::optional<PendingDestroy> entry;
    {
        std::lock_guard lock(m_destroys_mutex);
        auto it = m_pending_destroys.find(app_id);
        if (it == m_pending_destroys.end())
            return;
        entry.emplace(std::move(it->second));
        m_pending_destroys.erase(it);
    }
    entry->cancel.send(TimerCancel {});
}

bool NyApps::has_pending_destroy(std::string const& app_id) const
{
    std::lock_guard lock(m_destroys_mutex);
    return m_pending_destroys.contains(app_id);
}

// Close finalisation.

bool NyApps::finalize_nyapp_close(std::shared_ptr<NyApp> const& app, std::uint64_t session_id)
{
    // The user interface and the core may close the same session at once: only the one that
    // moves it to Closed finishes the close.
    if (session_id != app->session().id() || !app->session().close())
        return false;
    {
        auto guard = app->lock_state();
        {
            std::lock_guard stack(guard.state.page_stack.mutex);
            guard.state.page_stack.value.clear();
        }
        guard.state.open_region.reset();
        guard.state.closed_at = std::chrono::system_clock::now();
    }
    app->clear_transient_files();
    remove_from_stack(app->appid());
    auto const stack = app_stack();
    m_services.surfaces->close_ended_main(
        app->appid(), stack.empty() ? std::nullopt : std::optional<std::string>(stack.back()));
    if (!app->session().is_terminated())
        schedule_delayed_destroy(app->appid());
    return true;
}

void NyApps::complete_programmatic_close(std::shared_ptr<NyApp> const& app, std::uint64_t session_id)
{
    if (!finalize_nyapp_close(app, session_id))
        return;
    // The sync reaches the user interface; it runs off the caller's locks.
    std::weak_ptr<NyApps> weak = weak_from_this();
    m_services.clock->post([weak, app] {
        if (auto manager = weak.lock())
            manager->sync_host_ui(app);
    });
}

void NyApps::notify_nyapp_close(std::shared_ptr<NyApp> const& app)
{
    auto args = AppServiceEventArgs::to_json_string(AppEventSource::NyApp, AppEventReason::Close);
    if (auto sent = m_services.pages->appservice_notify(app, AppServiceEvent::OnHide, args); !sent)
        log(LogLevel::Error, "Failed to trigger onHide service: " + sent.error().to_string(), app->appid());
}

// Channel switches.

std::expected<std::shared_ptr<WorkerTermination>, NyAppError> NyApps::begin_channel_switch(
    std::string const& app_id, Channel channel)
{
    auto guard = lock_transition(app_id);
    {
        std::lock_guard lock(m_switches_mutex);
        if (auto it = m_pending_switches.find(app_id); it != m_pending_switches.end()) {
            if (!it->second->is_complete())
                return it->second;
            m_pending_switches.erase(it);
        }
    }
    auto app = live(app_id);
    if (!app || app->session().is_terminated() || app->channel() == channel)
        return nullptr;
    if (app->session_class() == NyAppSessionClass::ControlSurface)
        return std::unexpected(NyAppError::invalid_parameter("host control surfaces cannot select a downloaded draft"));
    auto termination = retire_locked_with_completion(app);
    VELMORA_TRY_VOID(termination);
    std::lock_guard lock(m_switches_mutex);
    m_pending_switches[app_id] = *termination;
    return *termination;
}

void NyApps::finish_channel_switch(std::string const& app_id, std::shared_ptr<WorkerTermination> const& termination)
{
    auto guard = lock_transition(app_id);
    std::lock_guard lock(m_switches_mutex);
    auto it = m_pending_switches.find(app_id);
    if (it != m_pending_switches.end() && it->second == termination)
        m_pending_switches.erase(it);
}

}
