#pragma once

// One running mini-app: its identity (app id, release channel, session class), the folders it
// owns, where its package comes from, its manifest, its one session and its mutable state.
//
// Life: `create` makes an instance with nothing resolved, `setup` (on the still unshared
// instance) lays out its folders, reads its manifest and resolves its host permissions;
// `new_` and `new_as_home` do both. The manager then shares it and calls
// `bind_and_seal_resource_grants`. Every path a mini-app names is resolved here, and always
// inside the app's own folders or a grant it was given.

#include <velmora/base/threads/set_once.h>
#include <velmora/nyapp/app/grants.h>
#include <velmora/nyapp/app/nyapp_hooks.h>
#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/app/resource_grants.h>
#include <velmora/nyapp/app/runtime_surface_info.h>
#include <velmora/nyapp/app/ui_events.h>
#include <velmora/nyapp/app/watch.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/manifest.h>
#include <velmora/nyapp/package/package_host.h>
#include <velmora/nyapp/package/resource_uri.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/cleanup_protection.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {
class Platform;
}

namespace velmora::nyapp {

namespace metadata {
struct NyAppRecord;
}

class Admission; // the manager's admission gate

enum class NyAppSessionStatus : std::uint8_t { Closed = 0, Opening = 1, Opened = 2, Closing = 3, Restarting = 4 };

// "Closed", "Opening", "Opened", "Closing", "Restarting".
std::string_view debug_name(NyAppSessionStatus status);

// The one session of a NyApp: its id, status, shutdown signal and retirement mark.
class NyAppSession {
public:
    explicit NyAppSession(std::uint64_t id);

    std::uint64_t id() const { return m_id; }

    NyAppSessionStatus status() const { return m_status.load(); }
    void set_status(NyAppSessionStatus status) { m_status.store(status); }
    // Compare-and-swap; true when the status was `expected` and is now `desired`.
    bool transition(NyAppSessionStatus expected, NyAppSessionStatus desired);
    // Moves any other status to Closed in one step; true for the one caller that did, false
    // when the session was already Closed.
    bool close() { return m_status.exchange(NyAppSessionStatus::Closed) != NyAppSessionStatus::Closed; }

    bool is_terminated() const { return m_terminated.load(); }
    // One way: a retired instance never opens again.
    void terminate() { m_terminated.store(true); }

    // The shutdown signal: false until the session shuts down.
    bool is_cancelled() const;
    void signal_shutdown();
    // Replaces a fired signal with a fresh one (a new full open); no effect while unfired.
    void rearm_shutdown();
    WatchReceiver<bool> subscribe_shutdown() const;

    // Runs `work` and hands its output to `done`, unless the shutdown signal fires first: then
    // `done` gets nothing at once and a later output of the work is dropped. `done` runs once,
    // on the thread that finished first.
    template<typename T>
    void while_alive(std::move_only_function<void(std::move_only_function<void(T)>)> work,
        std::move_only_function<void(std::optional<T>)> done) const
    {
        struct Race {
            std::mutex mutex;
            std::move_only_function<void(std::optional<T>)> done;
            void finish(std::optional<T> value)
            {
                std::move_only_function<void(std::optional<T>)> take;
                {
                    std::lock_guard lock(mutex);
                    take = std::move(done);
                    done = nullptr;
                }
                if (take)
                    take(std::move(value));
            }
        };
        auto race = std::make_shared<Race>();
        race->done = std::move(done);
        subscribe_shutdown().when([](bool const& fired) { return fired; },
            [race](std::optional<bool>) { race->finish(std::nullopt); });
        work([race](T value) { race->finish(std::move(value)); });
    }

private:
    std::uint64_t m_id;
    std::atomic<NyAppSessionStatus> m_status { NyAppSessionStatus::Closed };
    std::atomic<bool> m_terminated { false };
    mutable std::mutex m_shutdown_mutex;
    std::unique_ptr<WatchSender<bool>> m_shutdown;
};

// How transient grants are kept: a single file, or a directory whose children may be named.
enum class TransientPathKind : std::uint8_t { File = 0, Directory = 1 };

// Seams for what setup reads of the store; by default the process-wide metadata database and
// fingermark.
struct NyAppStoreAccess {
    // The installed record of (app id, channel); unreadable counts as none.
    std::function<std::optional<metadata::NyAppRecord>(std::string_view, update::Channel)> installed_record;
    std::function<std::string(std::string_view, update::Channel)> fingermark;
    // Whether the application bundle carries the app's package.
    std::function<bool(std::string_view)> bundled_asset_available;

    static NyAppStoreAccess process_wide();
};

class NyApp final : public PackageHost {
public:
    using Clock = std::chrono::system_clock;
    using SharedGrant = std::shared_ptr<HostGrant const>;

    // Unresolved instance: a new session id, the bundle source and channel decided, no file
    // access yet.
    static std::unique_ptr<NyApp> create(std::string appid, std::shared_ptr<platform::Platform> runtime,
        std::shared_ptr<NyAppWorkers> workers, update::Channel channel, NyAppSessionClass session_class,
        NyAppStoreAccess store = NyAppStoreAccess::process_wide());

    // create + setup; a failed setup is logged ("Setup failed: {}" / "Setup failed for home
    // app: {}") and returned. The home app starts at the manifest's initial route.
    static std::expected<std::unique_ptr<NyApp>, NyAppError> new_(std::string appid,
        std::shared_ptr<platform::Platform> runtime, std::shared_ptr<NyAppWorkers> workers, update::Channel channel,
        NyAppStoreAccess store = NyAppStoreAccess::process_wide());
    static std::expected<std::unique_ptr<NyApp>, NyAppError> new_as_home(std::string appid,
        std::shared_ptr<platform::Platform> runtime, std::shared_ptr<NyAppWorkers> workers, update::Channel channel,
        NyAppStoreAccess store = NyAppStoreAccess::process_wide());

    ~NyApp() override;
    NyApp(NyApp const&) = delete;
    NyApp& operator=(NyApp const&) = delete;

    // Once, before the instance is shared.
    std::expected<void, NyAppError> setup();

    // Reads the manifest again and installs it, its tab bar and its appearance. A reload
    // (`initial` false) keeps the tab selection: the item of `current_page_path` (-1 for a
    // page that is no tab), else the previous selection when it still fits.
    std::expected<void, NyAppError> apply_nyapp_json(bool initial,
        std::optional<std::string> current_page_path = std::nullopt);

    // Identity.
    std::string const& appid() const { return m_appid; }
    update::Channel channel() const { return m_channel; }
    NyAppSessionClass session_class() const { return m_session_class; }
    bool is_home() const { return m_is_home; }
    NyAppBundleSource const& bundle_source() const { return m_bundle_source; }
    std::string const& fingermark() const { return m_fingermark; }
    std::shared_ptr<platform::Platform> const& runtime() const { return m_runtime; }
    std::shared_ptr<NyAppWorkers> const& workers() const { return m_workers; }
    NyAppSession& session() { return m_session; }
    NyAppSession const& session() const { return m_session; }

    // Folders.
    std::filesystem::path const& storage_path() const { return m_storage_path; }
    std::filesystem::path const& temp_dir() const { return m_temp_dir; }
    std::filesystem::path app_data_dir() const;

    // The manifest.
    struct ConfigGuard {
        std::unique_lock<std::mutex> lock;
        NyAppConfig const& config;
    };
    ConfigGuard config() const;
    NyAppConfig config_snapshot() const;
    bool logic_enabled() const;
    // The installed record's version, else the manifest's, else "0.0.1".
    std::string current_version() const;
    // The registry's display name, else the manifest's app name.
    std::string listing_name() const;

    // Development bundles.
    void set_synced_dev_root(std::filesystem::path root);
    bool is_ota_managed() const { return !dev_bundle_root().has_value(); }

    // Mutable state; the lock is held while the guard lives. Never hold it across a platform,
    // web view or worker call.
    struct StateGuard {
        std::unique_lock<std::mutex> lock;
        NyAppState& state;
    };
    StateGuard lock_state();
    std::mutex& open_lock() { return m_open_lock; }
    // Orders the page chrome work of the app (bar commits, appearance refreshes), held across
    // the user interface's redraw; taken before the state lock, never while holding it.
    std::mutex& page_chrome_commit_lock() { return m_page_chrome_commit_lock; }
    // Held by whoever moves the app between the main area and the side panel.
    std::mutex& presentation_guard() { return m_presentation_guard; }

    // A new shared handle to this instance; null before `bind_and_seal_resource_grants`.
    std::shared_ptr<NyApp> clone_arc() const;

    std::vector<std::shared_ptr<std::string const>> document_start_scripts_snapshot() const;
    std::vector<std::shared_ptr<std::string const>> page_scripts_snapshot() const;
    void add_page_script(std::string script);
    std::map<std::string, std::vector<std::string>> logic_features() const;

    // An event of the app's chrome from the user interface: forwards it to the installed
    // handler (`nyapp_event_result`); true when the handler handled it or had nothing to do.
    bool on_nyapp_event(NyAppUiEventType type, std::string const& data);
    // A copy of the run-time tab bar, taken under the state lock; none when the app has no
    // tab bar or its item count lies outside 2 to 10.
    std::optional<TabBar> get_tabbar();
    // The surfaces the app has opened, one record each, sorted by surface id; taken under the
    // state lock and then the registry's lock.
    std::vector<NyAppRuntimeSurfaceInfo> runtime_surface_info();
    void set_logic_features(std::string context_id, std::vector<std::string> features);
    void remove_logic_features(std::string const& context_id);

    // Whether the app is shown: set by its show event, cleared by its hide event; an app counts
    // as shown until its first hide. Only the step from shown to hidden records `when` as the
    // instant the app was hidden, so of two hides racing, one records it. Steady time, to be
    // set against the activity of the app's pages.
    bool in_foreground() const { return m_foreground.load(); }
    void set_foreground(bool foreground, std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now());
    // When the app was last hidden; none while it has never been.
    std::optional<std::chrono::steady_clock::time_point> hidden_since() const;

    // Counters and flags the lifecycle, page and logic code keep.
    WatchSender<std::uint64_t>& logic_contexts() { return m_logic_contexts; }
    WatchSender<bool>& logic_ready() { return m_logic_ready; }
    std::atomic<std::uint64_t>& restart_closing_session() { return m_restart_closing_session; }
    std::atomic<bool>& update_check_started() { return m_update_check_started; }
    std::atomic<bool>& launch_dispatched() { return m_launch_dispatched; }
    // Whether a leave for the app that opened it is under way.
    std::atomic<bool>& leaving() { return m_leaving; }
    std::atomic<bool>& restart_pending() { return m_restart_pending; }
    bool bind_admission(std::shared_ptr<Admission> admission) { return m_admission.set(std::move(admission)); }
    std::shared_ptr<Admission> admission() const;

    // Logic: evaluates code in the app's logic context.
    void eval_logic(std::string code, NyAppWorkers::EvalDone done);

    // Permissions and grants.
    static void bind_and_seal_resource_grants(std::shared_ptr<NyApp> const& app);
    // Calls `done` once the permissions are ready (or can never be), after trying to seal.
    void wait_permissions_ready(std::function<void()> done = {});
    // Seals the resource grants once the permissions are ready; true when this call sealed.
    bool seal_app_resource_grants();
    // The current host grant; null while unresolved.
    SharedGrant host_grant() const;
    WatchReceiver<std::optional<SharedGrant>> subscribe_host_grant() const;
    bool has_security_privilege(NyAppSecurityPrivilege const& privilege) const;
    bool has_resource_grant(AppResourceGrant grant) const;
    // Once the sealed resource grants can be read: the sealing claims its turn before it resolves them.
    bool grants_sealed() const { return m_resource_grants.get() != nullptr; }
    bool is_domain_allowed(std::string_view host) const;

    // Files.
    std::expected<std::filesystem::path, NyAppError> materialize_builtin_resource(std::string_view path) const;
    std::expected<NyUri, NyAppError> grant_transient_path_access(std::filesystem::path const& path, TransientPathKind kind) const;
    std::expected<NyUri, NyAppError> grant_transient_file_access(std::filesystem::path const& path) const
    {
        return grant_transient_path_access(path, TransientPathKind::File);
    }
    std::optional<std::string> to_uri(std::filesystem::path const& path) const;
    bool has_transient_file_reference(std::string_view reference) const;
    void clear_transient_files() const;
    std::expected<void, NyAppError> clear_user_cache() const;

    // PackageHost.
    std::string app_id() const override { return m_appid; }
    std::filesystem::path nyapp_dir() const override { return m_nyapp_dir; }
    std::filesystem::path user_data_dir() const override { return m_user_data_dir; }
    std::filesystem::path user_cache_dir() const override { return m_user_cache_dir; }
    bool is_builtin_bundle() const override { return m_bundle_source.kind() == NyAppBundleSource::Kind::BuiltinAssets; }
    std::optional<std::filesystem::path> synced_dev_root() const override;
    std::optional<std::filesystem::path> dev_bundle_root() const override;
    std::expected<std::filesystem::path, NyAppError> resolve_accessible_path(std::string_view path) const override;
    std::expected<std::filesystem::path, NyAppError> resolve_ny_path_uri(std::string_view uri) const override;
    std::expected<std::filesystem::path, NyAppError> resolve_plugin_resource_path(std::string_view plugin_id,
        std::string_view path) const override;
    std::expected<std::string, NyAppError> read_bytes(std::string_view path) const override;
    std::expected<std::string, platform::PlatformError> read_asset(std::string_view path) const override;

private:
    NyApp(std::string appid, std::shared_ptr<platform::Platform> runtime, std::shared_ptr<NyAppWorkers> workers,
        update::Channel channel, NyAppSessionClass session_class, NyAppStoreAccess store);

    std::expected<void, NyAppError> setup_directories(std::optional<metadata::NyAppRecord> const& record);
    void resolve_host_permissions();
    std::filesystem::path package_root() const;
    void warn_of_missing_tab_icons(TabBar const& tab_bar) const;
    std::expected<std::filesystem::path, NyAppError> package_file(std::filesystem::path const& root,
        std::string_view relative, std::string_view uri) const;
    std::expected<std::filesystem::path, NyAppError> resolve_temp_uri(std::string_view uri,
        std::optional<std::string> const& query, std::string_view raw_path) const;

    std::string m_appid;
    std::shared_ptr<platform::Platform> m_runtime;
    std::shared_ptr<NyAppWorkers> m_workers;
    NyAppStoreAccess m_store;
    std::filesystem::path m_nyapp_dir;
    NyAppBundleSource m_bundle_source = NyAppBundleSource::installed();
    Locked<std::optional<std::filesystem::path>> m_synced_dev_root;
    std::filesystem::path m_storage_path;
    std::filesystem::path m_user_data_dir;
    std::filesystem::path m_user_cache_dir;
    std::filesystem::path m_temp_dir;
    std::optional<cache::CleanupProtection> m_temp_protection;
    std::optional<cache::CleanupProtection> m_cache_protection;
    std::string m_fingermark;
    Locked<NyAppConfig> m_config;
    // Replaced only by setup, before the instance is shared.
    WatchReceiver<std::optional<SharedGrant>> m_host_grant;
    Locked<std::optional<std::chrono::steady_clock::time_point>> m_hidden_since;
    NyAppSession m_session;
    WatchSender<std::uint64_t> m_logic_contexts { 0 };
    WatchSender<bool> m_logic_ready { false };
    std::atomic<std::uint64_t> m_restart_closing_session { 0 };
    base::SetOnce<std::shared_ptr<Admission>> m_admission;
    Locked<NyAppState> m_state_cell;
    std::mutex m_open_lock;
    std::mutex m_page_chrome_commit_lock;
    std::mutex m_presentation_guard;
    base::SetOnce<std::weak_ptr<NyApp>> m_self_ref;
    base::SetOnce<std::set<AppResourceGrant>> m_resource_grants;
    Locked<std::vector<std::shared_ptr<std::string const>>> m_document_start_scripts;
    Locked<std::vector<std::shared_ptr<std::string const>>> m_page_scripts;
    Locked<std::map<std::string, std::vector<std::string>>> m_logic_features;
    bool m_is_home = false;
    update::Channel m_channel;
    NyAppSessionClass m_session_class;
    std::atomic<bool> m_update_check_started { false };
    std::atomic<bool> m_launch_dispatched { false };
    std::atomic<bool> m_leaving { false };
    std::atomic<bool> m_restart_pending { false };
    std::atomic<bool> m_foreground { true };
    std::atomic<bool> m_grants_sealed { false };
};

// Transient file references handed to an app by the file picker, per session.
// "invalid transient file reference" unless the trimmed text is non-empty, free of control
// characters and of scheme content, datashare or file (any case).
std::expected<std::string, NyAppError> normalize_transient_file_reference(std::string_view reference);
std::expected<void, NyAppError> record_transient_file_reference(std::string_view app_id, std::uint64_t session_id,
    std::string_view reference);

namespace executor {
// Runs the task on the host executor.
void spawn(std::move_only_function<void()> task);
}

}
