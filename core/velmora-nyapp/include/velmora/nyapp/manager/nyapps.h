#pragma once

// The manager of running mini-apps: at most one live instance per app id, created on demand
// under the app id's transition lock, the app stack (the order apps were activated, at most
// five), retirement and destruction, channel switches, and the destruction of an app that has
// stayed closed for half an hour. It also runs the lifecycle of one instance: opening,
// showing, navigating, shutting down, restarting and the host user-interface sync, over the
// services of the layers around it (logic workers, pages, surfaces, the store) and an
// injectable clock.
//
// Lock order where nested: admission permit, transition lock of the app id, the instance's
// open lock, then the instance's state lock. The manager's own tables (apps, instances, app
// stack, pending destroys, transition locks, pending switches) are leaves: each is held only
// for a look-up or an update and never across a call into an instance or another layer.
// Nothing that waits for the user interface (hiding a session) runs while a transition lock
// or a table lock is held.

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/manager/admission.h>
#include <velmora/nyapp/manager/lifecycle_clock.h>
#include <velmora/nyapp/manager/page_instance.h>
#include <velmora/nyapp/manager/page_services.h>
#include <velmora/nyapp/manager/store_services.h>
#include <velmora/nyapp/manager/surface_services.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/store/dev_bundle_hooks.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp {

// The services of the neighbouring layers the manager drives. Every member is required.
struct NyAppsServices {
    std::shared_ptr<LogicWorkerServices> logic;
    std::shared_ptr<PageServices> pages;
    std::shared_ptr<SurfaceServices> surfaces;
    std::shared_ptr<StoreServices> store;
    std::shared_ptr<LifecycleClock> clock;
};

// Runtime "{what} is not linked" for the first missing service.
std::expected<void, NyAppError> check_linked(NyAppsServices const& services);

struct NyAppsOptions {
    std::shared_ptr<platform::Platform> runtime;
    std::shared_ptr<NyAppWorkers> workers;
    NyAppsServices services;
    // What a new instance reads of the store; the process-wide database by default.
    NyAppStoreAccess store_access = NyAppStoreAccess::process_wide();
    // The configured home app id; the application configuration's by default.
    std::function<std::optional<std::string>()> home_app_id;
};

// The synthetic app that owns host surfaces; exempt from a drain, left out of listings.
inline constexpr std::string_view HOST_SURFACE_OWNER_APP_ID = "app.velmora.host-surface-owner";

class NyApps;

// Holds the transition lock of one app id; dropping it unlocks and forgets the lock when
// nobody else holds or waits for it.
class TransitionGuard {
public:
    TransitionGuard(TransitionGuard&&) noexcept = default;
    TransitionGuard& operator=(TransitionGuard&&) = delete;
    ~TransitionGuard();

private:
    friend class NyApps;
    TransitionGuard(std::shared_ptr<NyApps> manager, std::string app_id, std::shared_ptr<std::mutex> lock);
    std::shared_ptr<NyApps> m_manager;
    std::string m_app_id;
    std::shared_ptr<std::mutex> m_lock;
    std::unique_lock<std::mutex> m_held;
};

using LifecycleDone = std::move_only_function<void(std::expected<void, NyAppError>)>;

class NyApps final : public NyAppsManager, public RunningNyApps, public std::enable_shared_from_this<NyApps> {
public:
    static constexpr std::size_t APP_STACK_CAPACITY = 5;
    static constexpr std::chrono::seconds DESTROY_DELAY { 1800 };
    static constexpr std::chrono::milliseconds RESTART_CLOSE_WAIT { 1500 };
    static constexpr std::chrono::milliseconds RESTART_CLOSE_POLL { 20 };
    static constexpr std::chrono::seconds DRAIN_TIMEOUT { 5 };

    // Refuses a missing platform, worker pool or service ("... is not linked").
    static std::expected<std::shared_ptr<NyApps>, NyAppError> create(NyAppsOptions options);
    ~NyApps() override;

    // NyAppsManager and RunningNyApps.
    std::shared_ptr<NyApp> live(std::string_view app_id) const override;
    std::shared_ptr<platform::Platform> platform() const override { return m_runtime; }
    bool is_running(std::string_view app_id) const override { return live(app_id) != nullptr; }
    bool set_dev_bundle_root(std::string_view app_id, std::filesystem::path const& root) override;

    std::shared_ptr<Admission> const& admission() const { return m_admission; }
    NyAppsServices const& services() const { return m_services; }
    std::shared_ptr<NyAppWorkers> const& workers() const { return m_workers; }
    std::optional<std::string> home_app_id() const;
    // Every live instance, in app id order.
    std::vector<std::shared_ptr<NyApp>> live_apps() const;
    // Every tracked instance, by session id.
    std::vector<std::shared_ptr<NyApp>> tracked_instances() const;

    // Instances.

    // The live instance of the app, or a new one; under the admission gate and the app id's
    // transition lock.
    std::expected<std::shared_ptr<NyApp>, NyAppError> ensure_nyapp(std::string app_id, std::optional<Channel> requested);
    // The same for a caller that holds the app id's transition lock, in the given class.
    std::expected<std::shared_ptr<NyApp>, NyAppError> ensure_nyapp_with_session_class(
        std::string const& app_id, std::optional<Channel> requested, NyAppSessionClass session_class);
    // The built-in (asset or synthetic) instance of the app, created when absent; never
    // opened. "builtin nyapp source not registered: {}" for any other source.
    std::expected<std::shared_ptr<NyApp>, NyAppError> ensure_builtin_nyapp(std::string const& app_id);
    // ControlApp for the home app, else the live instance's class, else Standard.
    NyAppSessionClass session_class_for(std::string const& app_id) const;
    // Puts an instance made elsewhere (the home app at start-up) in the table.
    void publish_instance(std::shared_ptr<NyApp> const& app);

    TransitionGuard lock_transition(std::string const& app_id);
    // The number of app ids with a transition lock entry (held or waited for).
    std::size_t transition_lock_count() const;

    void track_instance(std::shared_ptr<NyApp> const& app);

    // Channel switches, in two steps around a wait that holds no lock. The first step (under
    // the app id's transition lock) retires a live instance that runs another channel and
    // answers the termination of its logic worker, or a switch still waiting; nothing when
    // there is nothing to wait for. The second forgets that record, unless a newer switch
    // replaced it.
    std::expected<std::shared_ptr<WorkerTermination>, NyAppError> begin_channel_switch(
        std::string const& app_id, Channel channel);
    void finish_channel_switch(std::string const& app_id, std::shared_ptr<WorkerTermination> const& termination);

    // The app stack, bottom first.
    void push_nyapp_stack(std::string app_id);
    void remove_from_stack(std::string_view app_id);
    std::deque<std::string> app_stack() const;
    // Moves a live app to the top of the stack.
    void mark_nyapp_active(std::string const& app_id);

    // Retires an instance for good (terminated, shut down, removed); the caller holds the app
    // id's transition lock. Hiding the session is handed to the clock, off every lock.
    std::expected<std::shared_ptr<WorkerTermination>, NyAppError> retire_locked_with_completion(
        std::shared_ptr<NyApp> const& app);
    std::expected<void, NyAppError> retire_locked(std::shared_ptr<NyApp> const& app);

    void destroy_nyapp(std::string const& app_id) { destroy_nyapp_with_options(app_id, false); }
    void destroy_nyapp_with_options(std::string const& app_id, bool skip_host_hide);

    void schedule_delayed_destroy(std::string const& app_id);
    void cancel_delayed_destroy(std::string const& app_id);
    bool has_pending_destroy(std::string const& app_id) const;

    // The close finalisation of the user-interface delegate: the session `session_id` of the
    // app is closed for good (status Closed, pages and region cleared, delayed destroy
    // scheduled). Whether it finalised.
    bool finalize_nyapp_close(std::shared_ptr<NyApp> const& app, std::uint64_t session_id);
    // The same for a close the core started, followed by a host user-interface sync.
    void complete_programmatic_close(std::shared_ptr<NyApp> const& app, std::uint64_t session_id);
    // Sends onHide {"source":"nyapp","reason":"close"}; failures are logged.
    void notify_nyapp_close(std::shared_ptr<NyApp> const& app);

    // Opening, showing and navigating.

    std::expected<void, NyAppError> open(std::shared_ptr<NyApp> const& app, NyAppStartupOptions options);
    void emit_app_show(std::shared_ptr<NyApp> const& app);
    std::expected<void, NyAppError> ensure_app_launch_dispatched(std::shared_ptr<NyApp> const& app);
    static void consume_app_link_scene(NyApp& app);
    std::expected<void, NyAppError> deliver_reopen(std::shared_ptr<NyApp> const& app, NyAppStartupOptions options);
    std::expected<void, NyAppError> navigate_to(std::string const& target_app_id, NyAppStartupOptions options);
    // Leaves the app: the host closes its session's view, the session ends as a close the user
    // made would end it, and the app below it on the app stack is shown again.
    std::expected<void, NyAppError> navigate_back(std::shared_ptr<NyApp> const& app);
    static std::optional<NyAppOpenRegion> current_open_region(NyApp& app);
    // The region the live instance of the app holds; none when there is no instance or it is
    // not open.
    std::optional<NyAppOpenRegion> open_region(std::string_view app_id) const;
    static void clear_open_region(NyApp& app);
    static std::optional<std::string> open_panel_id(NyApp& app);

    // Shutdown and admission.

    std::expected<void, NyAppError> shutdown(std::shared_ptr<NyApp> const& app) { return shutdown_with_options(app, false); }
    std::expected<void, NyAppError> shutdown_with_options(std::shared_ptr<NyApp> const& app, bool skip_host_hide);
    std::expected<std::shared_ptr<WorkerTermination>, NyAppError> shutdown_with_completion(
        std::shared_ptr<NyApp> const& app, bool skip_host_hide);
    // Blocks admission for every app but the host surface owner and the home app.
    std::expected<void, NyAppError> block_non_home_admission();
    // Waits for the admitted opens, retires every app outside the exempt set and waits for
    // their logic to end, within `timeout`; `done` runs once, on a clock thread.
    void drain_apps(LifecycleDone done, std::chrono::nanoseconds timeout = DRAIN_TIMEOUT);
    std::expected<void, NyAppError> resume_admission() { return m_admission->resume(); }

    // Restart: closes the window, tears the instance down and opens a new one at the
    // initial route in the same region and panel. Returns after the synchronous part.
    std::expected<void, NyAppError> restart(std::shared_ptr<NyApp> const& app);
    // A restart whose new instance could not be made (a manifest broken meanwhile) leaves no
    // app behind its window; the window's Restart asks again through this, with the region,
    // panel and channel of that restart. False when the app id has no such failed restart.
    bool retry_failed_restart(std::string const& app_id, bool clear_cache);

    // Cold restart: the instance, its session, pages and web views stay; the logic service is
    // replaced, the manifest and page configurations are read again, every page's service
    // is re-created and every document reloaded. The rest runs on the clock; a failure there
    // is logged "Failed to finish cold nyapp restart: {}".
    std::expected<void, NyAppError> cold_restart(std::shared_ptr<NyApp> const& app);
    // A page and the receiver of the outcome of re-creating its page service.
    struct RetainedPage {
        std::shared_ptr<PageInstance> page;
        base::OneShotReceiver<CreatePageResult> created;
    };
    using RetainedPages = std::vector<RetainedPage>;
    std::expected<RetainedPages, NyAppError> begin_cold_restart(std::shared_ptr<NyApp> const& app);
    // Awaits every page service, then reloads the documents of the pages still held; `done`
    // runs once, on any thread.
    void finish_cold_restart(std::shared_ptr<NyApp> const& app, RetainedPages pages, LifecycleDone done);
    void cold_restart_and_wait(std::shared_ptr<NyApp> const& app, LifecycleDone done);
    // onLaunch again with the stored options, then onShow (reason open) when the app is
    // Opened and visible.
    std::expected<void, NyAppError> relaunch_logic(std::shared_ptr<NyApp> const& app);
    // Re-creates the page services of the app's pages in its new logic context (the
    // isolated ones only with `include_all`).
    std::expected<RetainedPages, NyAppError> recreate_retained_page_services(
        std::shared_ptr<NyApp> const& app, bool include_all);
    std::expected<void, NyAppError> ensure_app_service_running(std::shared_ptr<NyApp> const& app);

    // Device change: stop the logic (its contexts reach 0 within 10 s), and later bring it
    // and every page back (pages loaded within 30 s, polled every 25 ms).
    static constexpr std::chrono::seconds DEVICE_QUIESCE_TIMEOUT { 10 };
    static constexpr std::chrono::seconds DEVICE_RESUME_TIMEOUT { 30 };
    static constexpr std::chrono::milliseconds DEVICE_RESUME_POLL { 25 };
    void quiesce_for_device_change(std::shared_ptr<NyApp> const& app, LifecycleDone done);
    void resume_after_device_change(std::shared_ptr<NyApp> const& app, LifecycleDone done);

    // Pages of an app. The look-ups answer null when nothing matches.

    // The stacked page of the path (top first), else the pinned one, else the most recently
    // active page of the path that is not isolated.
    static std::shared_ptr<PageInstance> get_page(NyApp& app, std::string_view path);
    static std::shared_ptr<PageInstance> get_page_by_instance_id_str(NyApp& app, std::string_view instance_id);
    // "app:path#instance#session"; the instance found must carry exactly that webtag.
    static std::shared_ptr<PageInstance> get_page_by_webtag(NyApp& app, std::string_view webtag);
    static std::shared_ptr<PageInstance> most_recent_off_stack_page(NyApp& app, std::string_view path);
    static void pin_page_path(NyApp& app, PageInstance const& page);
    static std::shared_ptr<PageInstance> pinned_page(NyApp& app, std::string_view path);
    static std::string initial_route(NyApp const& app);
    static bool is_pull_down_refresh_enabled(NyApp& app, std::string_view path);
    // Registers an instance the page layer built.
    static void register_page(NyApp& app, std::shared_ptr<PageInstance> page);
    static std::deque<std::string> page_stack(NyApp& app);

    static constexpr std::chrono::milliseconds PAGE_RESET_DELAY { 500 };
    // A page left the stack: it is torn down 500 ms later unless it comes back.
    void schedule_page_reset(std::shared_ptr<NyApp> const& app, std::shared_ptr<PageInstance> const& page);
    static void cancel_page_reset(NyApp& app, std::string const& instance_id);
    struct PageRebuild {
        bool rebuilt = false;
        std::optional<base::OneShotReceiver<CreatePageResult>> outcome;
    };
    // A page is entered: a page that was left is torn down now if still pending, and rebuilt.
    PageRebuild flush_page_reset_awaited(std::shared_ptr<NyApp> const& app, std::shared_ptr<PageInstance> const& page);
    // Parks the page's document and ends its page service; the page stays registered.
    void teardown_page(std::shared_ptr<NyApp> const& app, PageInstance& page);
    // A zero delay disposes the instance at once ("reclaimed").
    std::expected<void, NyAppError> schedule_page_instance_dispose_timer(
        std::shared_ptr<NyApp> const& app, std::string const& instance_id, std::chrono::nanoseconds delay);
    static void cancel_page_instance_dispose_timer(NyApp& app, std::string const& instance_id);
    // A page service for a path without a web view of its own; the same instance every time.
    std::expected<std::shared_ptr<PageInstance>, NyAppError> ensure_headless_page_service(
        std::shared_ptr<NyApp> const& app, std::string const& path);

    // Asks the host to redraw the app's navigation bar and tab bar and republishes the chrome
    // of its current page.
    void sync_host_ui(std::shared_ptr<NyApp> const& app);

    // After the host appearance or its preference changed: publishes a changed host
    // appearance (raising the revision) and refreshes, one task each, every live app whose
    // appearance follows the host.
    void refresh_auto_appearances();
    std::uint64_t appearance_revision() const { return m_appearance_revision.load(); }

    // The page of that (normalised) instance id in any live app.
    std::shared_ptr<PageInstance> find_page_by_instance_id(std::string_view instance_id) const;

    // The words a window shows for a page set-up that failed because the app's logic registers
    // no page by the path opened: which page, the manifest that names it and the logic file.
    // None for any other failure.
    static std::optional<std::string> unregistered_page_words(NyApp const& app, std::string_view failure);
    // Should the first set-up of `page`, the page the app's window is to show, fail because the
    // app's logic registers no such page, the window says so in place of standing blank.
    void tell_unregistered_first_page(std::shared_ptr<NyApp> const& app, PageInstance& page);

private:
    friend class TransitionGuard;
    explicit NyApps(NyAppsOptions options);

    struct PendingDestroy {
        std::uint64_t token = 0;
        std::uint64_t session_id = 0;
        TimerCancelSender cancel;
    };
    struct RestartPlan;
    struct DrainRun;

    enum class HostHide : std::uint8_t { Now, Skip, Deferred };
    std::expected<std::shared_ptr<WorkerTermination>, NyAppError> shutdown_impl(
        std::shared_ptr<NyApp> const& app, HostHide hide);
    void hide_later(std::shared_ptr<NyApp> const& app);
    std::expected<std::shared_ptr<NyApp>, NyAppError> create_instance(
        std::string const& app_id, Channel channel, NyAppSessionClass session_class);
    std::expected<void, NyAppError> open_locked(std::shared_ptr<NyApp> const& app, NyAppStartupOptions options);
    std::expected<void, NyAppError> reshow(std::shared_ptr<NyApp> const& app, NyAppStartupOptions const& options);
    // Shows the open app on its page again in its region, as a fresh presentation.
    std::expected<void, NyAppError> present_again(
        std::shared_ptr<NyApp> const& app, std::string const& current_path, NyAppStartupOptions const& stored);
    void fire_delayed_destroy(std::string const& app_id, std::uint64_t token);
    void restart_close_wait(std::shared_ptr<RestartPlan> plan);
    void restart_teardown(std::shared_ptr<RestartPlan> plan);
    void restart_recreate(std::shared_ptr<RestartPlan> plan);
    void restart_refused(std::shared_ptr<RestartPlan> plan, std::string const& words);
    void drain_step(std::shared_ptr<DrainRun> run);
    void drain_wait_logic(std::shared_ptr<DrainRun> run);
    void drain_finish(std::shared_ptr<DrainRun> run, std::expected<void, NyAppError> outcome);
    void fire_page_reset(std::string const& app_id, std::uint64_t session_id, std::string const& instance_id);
    void fire_page_dispose(std::string const& app_id, std::uint64_t session_id, std::string const& instance_id);
    std::shared_ptr<NyApp> live_session(std::string const& app_id, std::uint64_t session_id) const;
    struct ColdRestartRun;
    void finish_cold_restart_step(std::shared_ptr<ColdRestartRun> run);
    // Lets go of a run that ended (or failed).
    void release_cold_restart(ColdRestartRun const& run);
    void reload_retained(std::shared_ptr<NyApp> const& app, std::vector<std::shared_ptr<PageInstance>> pages,
        LifecycleDone done);
    bool holds(NyApp const& app) const;
    std::optional<std::uint64_t> erase_live(std::string const& app_id, NyApp const* only);

    std::shared_ptr<platform::Platform> m_runtime;
    std::shared_ptr<NyAppWorkers> m_workers;
    NyAppsServices m_services;
    NyAppStoreAccess m_store_access;
    std::function<std::optional<std::string>()> m_home_app_id;
    std::shared_ptr<Admission> m_admission;

    // The cold restarts waiting for their page services; nothing else holds them strongly.
    std::mutex m_cold_restarts_mutex;
    std::vector<std::shared_ptr<ColdRestartRun>> m_cold_restarts;
    mutable std::mutex m_apps_mutex;
    std::map<std::string, std::shared_ptr<NyApp>, std::less<>> m_apps;
    mutable std::mutex m_instances_mutex;
    std::map<std::uint64_t, std::shared_ptr<NyApp>> m_instances;
    mutable std::mutex m_stack_mutex;
    std::deque<std::string> m_app_stack;
    mutable std::mutex m_destroys_mutex;
    std::map<std::string, PendingDestroy, std::less<>> m_pending_destroys;
    mutable std::mutex m_transition_mutex;
    std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> m_transition_locks;
    mutable std::mutex m_switches_mutex;
    std::map<std::string, std::shared_ptr<WorkerTermination>, std::less<>> m_pending_switches;
    std::atomic<std::uint64_t> m_destroy_tokens { 1 };
    mutable std::mutex m_failed_restarts_mutex;
    std::map<std::string, std::shared_ptr<RestartPlan>, std::less<>> m_failed_restarts;
    mutable std::mutex m_appearance_mutex;
    std::optional<HostAppearance> m_published_appearance;
    std::atomic<std::uint64_t> m_appearance_revision { 0 };
};

}
