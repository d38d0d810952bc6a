/*
 * Builds an app object and keeps its session, folders, configuration, grant and screen state. The
 * factories construct it and then run setup in a fixed order: installed record, fingermark,
 * directories, nyapp.json, host permissions. A failed step ends the build and its error goes to
 * the caller. Shared state such as the config, the scripts and the screen state sits behind
 * mutexes of its own, and readers take a copy or a guard that holds the lock. The session status
 * changes by compare-and-swap, apart from those locks.
 */
#include <velmora/base/files/atomic_file.h>
#include <velmora/nyapp/app/nyapp.h>

#include <velmora/app_context/access.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/set_once.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/kv/store.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/store/data_profiles.h>
#include <velmora/nyapp/store/install_fingermark.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace velmora::nyapp {

namespace fs = std::filesystem;

namespace {

// The atomic increment gives each app object in the process its own session number. Counting
// starts at 1 again in the next process, so a temp folder may already bear the same number.
std::atomic<std::uint64_t> g_next_session_id { 1 };

void log_at(log::LogLevel level, std::string const& message, std::string_view appid)
{
    log::new_log_message(log::LogTag::Native, message).with_level(level).with_appid(appid);
}

// Wraps a grant that is already known in the same watch type as one still being asked for, so
// readers need no second path. The sender ends with this function, so the value can't change
// later.
WatchReceiver<std::optional<NyApp::SharedGrant>> resolved_grant(HostGrant grant)
{
    WatchSender<std::optional<NyApp::SharedGrant>> sender(std::make_shared<HostGrant const>(std::move(grant)));
    return sender.subscribe();
}

// Creates a directory (with parents) unless it exists; the error's text on failure.
std::expected<void, std::string> ensure_dir(fs::path const& dir)
{
    std::error_code error;
    // The error_code overload does not throw; a failed check reads as "not a directory" and falls
    // through to creation.
    if (fs::is_directory(dir, error)) {
        // One an earlier version made open to others is narrowed.
        fs::permissions(dir, fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove, error);
        return {};
    }
    if (auto made = base::create_private_directories(dir); !made)
        return std::unexpected(made.error().message());
    return {};
}

// The defaults give usable answers before a host installs anything: an empty language, Light for
// every preference but Dark, and no limit on temp space. page_chrome_bootstrap_script has no
// default, so its callers must test it.
struct HostHooksSlot {
    base::SetOnce<NyAppHostHooks> installed;
    NyAppHostHooks defaults;
    HostHooksSlot()
    {
        defaults.display_language = [] { return std::string(); };
        defaults.resolve_appearance = [](app_context::AppearancePreference preference) {
            return preference == app_context::AppearancePreference::Dark ? ResolvedAppearance::Dark : ResolvedAppearance::Light;
        };
        defaults.temp_quota_allows = [](fs::path const&, fs::path const&, std::uint64_t) { return true; };
    }
};

HostHooksSlot& hooks_slot()
{
    static HostHooksSlot slot;
    return slot;
}

}

bool install_nyapp_host_hooks(NyAppHostHooks hooks)
{
    // Gaps are filled before the hooks are stored, so later callers can invoke these three without
    // testing them.
    auto const& defaults = hooks_slot().defaults;
    if (!hooks.display_language)
        hooks.display_language = defaults.display_language;
    if (!hooks.resolve_appearance)
        hooks.resolve_appearance = defaults.resolve_appearance;
    if (!hooks.temp_quota_allows)
        hooks.temp_quota_allows = defaults.temp_quota_allows;
    return hooks_slot().installed.set(std::move(hooks));
}

NyAppHostHooks const& nyapp_host_hooks()
{
    // A reference taken before installation goes on pointing at the defaults, so ask again instead
    // of keeping it.
    if (auto const* installed = hooks_slot().installed.get())
        return *installed;
    return hooks_slot().defaults;
}

std::string_view debug_name(NyAppSessionStatus status)
{
    // Having no default label lets the compiler warn when a new status lacks a case. The return
    // after the switch covers values outside the enum.
    switch (status) {
    case NyAppSessionStatus::Closed:
        return "Closed";
    case NyAppSessionStatus::Opening:
        return "Opening";
    case NyAppSessionStatus::Opened:
        return "Opened";
    case NyAppSessionStatus::Closing:
        return "Closing";
    case NyAppSessionStatus::Restarting:
        return "Restarting";
    }
    return "Closed";
}

NyAppSession::NyAppSession(std::uint64_t id)
    : m_id(id)
    , m_shutdown(std::make_unique<WatchSender<bool>>(false))
{
}

bool NyAppSession::transition(NyAppSessionStatus expected, NyAppSessionStatus desired)
{
    // The status changes only if it still equals the expected one, so of two threads trying the
    // same step just one gets true. The parameter is a copy, so the caller does not learn which
    // status was found on failure.
    return m_status.compare_exchange_strong(expected, desired);
}

bool NyAppSession::is_cancelled() const
{
    // The lock protects the pointer as well as the value, since rearm_shutdown swaps the sender.
    std::lock_guard lock(m_shutdown_mutex);
    return m_shutdown->borrow();
}

void NyAppSession::signal_shutdown()
{
    std::lock_guard lock(m_shutdown_mutex);
    // The signal stays true until rearm_shutdown replaces the sender.
    m_shutdown->send(true);
}

// Makes a session usable again after a shutdown signal. A signal that has not fired is left alone,
// so its subscribers stay attached. After a swap, old receivers do not follow the new sender; code
// that wants the next signal must subscribe again.
void NyAppSession::rearm_shutdown()
{
    std::unique_ptr<WatchSender<bool>> fired;
    {
        std::lock_guard lock(m_shutdown_mutex);
        if (!m_shutdown->borrow())
            return;
        fired = std::exchange(m_shutdown, std::make_unique<WatchSender<bool>>(false));
    }
    // NB: dropped outside the lock, since waiters of the old signal run now.
}

WatchReceiver<bool> NyAppSession::subscribe_shutdown() const
{
    std::lock_guard lock(m_shutdown_mutex);
    return m_shutdown->subscribe();
}

// Bundles the store lookups as functions, so NyApp goes through these members and a caller can
// pass others. A failed record lookup is turned into "no record", and setup then carries on as for
// an app that has none.
NyAppStoreAccess NyAppStoreAccess::process_wide()
{
    return {
        .installed_record = [](std::string_view appid, update::Channel channel) -> std::optional<metadata::NyAppRecord> {
            auto record = metadata::get(appid, channel);
            if (!record)
                return std::nullopt;
            return std::move(*record);
        },
        .fingermark = [](std::string_view appid, update::Channel channel) { return nyapp_fingermark(appid, channel); },
        .bundled_asset_available = [](std::string_view appid) { return bundled_nyapp_asset_available(appid); },
    };
}

// Touches no folders; that is left to setup. The grant starts as one that allows nothing and stays
// so until resolve_host_permissions replaces it.
NyApp::NyApp(std::string appid, std::shared_ptr<platform::Platform> runtime, std::shared_ptr<NyAppWorkers> workers,
    update::Channel channel, NyAppSessionClass session_class, NyAppStoreAccess store)
    : m_appid(std::move(appid))
    , m_runtime(std::move(runtime))
    , m_workers(std::move(workers))
    , m_store(std::move(store))
    , m_host_grant(resolved_grant(HostGrant::none()))
    , m_session(g_next_session_id.fetch_add(1))
    , m_channel(channel)
    , m_session_class(session_class)
{
    auto source = nyapp_bundle_source_for(m_appid).value_or(NyAppBundleSource::installed());
    // The draft channel is never served from the shipped assets: it is a store install.
    if (source.kind() == NyAppBundleSource::Kind::BuiltinAssets && channel == update::Channel::Draft)
        source = NyAppBundleSource::installed();
    // A dev root forces the Draft channel whatever the caller asked for. This has to happen before
    // setup, which uses m_channel for the record, the fingermark and the grant.
    if (source.kind() == NyAppBundleSource::Kind::DevRoot)
        m_channel = update::Channel::Draft;
    m_bundle_source = std::move(source);
}

std::unique_ptr<NyApp> NyApp::create(std::string appid, std::shared_ptr<platform::Platform> runtime,
    std::shared_ptr<NyAppWorkers> workers, update::Channel channel, NyAppSessionClass session_class, NyAppStoreAccess store)
{
    return std::unique_ptr<NyApp>(
        new NyApp(std::move(appid), std::move(runtime), std::move(workers), channel, session_class, std::move(store)));
}

std::expected<std::unique_ptr<NyApp>, NyAppError> NyApp::new_(std::string appid,
    std::shared_ptr<platform::Platform> runtime, std::shared_ptr<NyAppWorkers> workers, update::Channel channel,
    NyAppStoreAccess store)
{
    auto app = create(std::move(appid), std::move(runtime), std::move(workers), channel, NyAppSessionClass::Standard,
        std::move(store));
    if (auto setup = app->setup(); !setup) {
        log_at(log::LogLevel::Error, "Setup failed: " + setup.error().to_string(), app->appid());
        return std::unexpected(std::move(setup).error());
    }
    return app;
}

std::expected<std::unique_ptr<NyApp>, NyAppError> NyApp::new_as_home(std::string appid,
    std::shared_ptr<platform::Platform> runtime, std::shared_ptr<NyAppWorkers> workers, update::Channel channel,
    NyAppStoreAccess store)
{
    auto app = create(std::move(appid), std::move(runtime), std::move(workers), channel, NyAppSessionClass::ControlApp,
        std::move(store));
    // Must come before setup, because resolve_host_permissions reads the flag to choose the grant.
    app->m_is_home = true;
    if (auto setup = app->setup(); !setup) {
        log_at(log::LogLevel::Error, "Setup failed for home app: " + setup.error().to_string(), app->appid());
        return std::unexpected(std::move(setup).error());
    }
    // The route comes from nyapp.json, so it can be read only after setup. Taking it first as a
    // value means the config and state locks are not held together.
    auto const initial_route = app->config_snapshot().get_initial_route();
    app->lock_state().state.startup_options.path = initial_route;
    return app;
}

NyApp::~NyApp()
{
    if (!m_is_home)
        log_at(log::LogLevel::Info, "Dropping NyApp", m_appid);
}

std::expected<void, NyAppError> NyApp::setup()
{
    // 1-2. The installed record names the fingermark when it has one.
    std::optional<metadata::NyAppRecord> record;
    // The lookup function may be left empty, in which case there is no record. The fingermark
    // function is called without such a test and must be set.
    if (m_store.installed_record)
        record = m_store.installed_record(m_appid, m_channel);
    // A record with an empty fingermark counts as having none. The default folder names are built
    // from this value, so it must be settled before setup_directories runs.
    m_fingermark = record && !record->fingermark.empty() ? record->fingermark : m_store.fingermark(m_appid, m_channel);

    if (auto dirs = setup_directories(record); !dirs)
        return dirs;

    // 9. A synthetic app has no manifest, no logic and keeps the grant that allows nothing.
    if (m_bundle_source.kind() == NyAppBundleSource::Kind::Synthetic) {
        std::lock_guard lock(m_config.mutex);
        m_config.value = NyAppConfig {};
        m_config.value.logic = false;
        return {};
    }
    if (auto applied = apply_nyapp_json(true); !applied)
        return applied;
    // Comes last, so an app whose nyapp.json is refused never causes a grant query.
    resolve_host_permissions();
    return {};
}

std::expected<void, NyAppError> NyApp::setup_directories(std::optional<metadata::NyAppRecord> const& record)
{
    fs::path const data = m_runtime->data_dir();
    fs::path const cache = m_runtime->cache_dir();

    // 3. The package directory by bundle source.
    m_nyapp_dir = data / "velmora" / "nyapps" / m_fingermark;
    // A path made up of whitespace counts as no path at all.
    auto const install_path = [&]() -> std::optional<fs::path> {
        if (!record)
            return std::nullopt;
        auto const text = record->install_path.string();
        auto const trimmed = base::trim(text);
        if (trimmed.empty())
            return std::nullopt;
        return fs::path(std::string(trimmed));
    }();
    switch (m_bundle_source.kind()) {
    case NyAppBundleSource::Kind::BuiltinAssets:
    case NyAppBundleSource::Kind::Synthetic: {
        std::optional<fs::path> candidate;
        std::error_code error;
        // A recorded install path is a candidate only if it really holds nyapp.json. It wins over
        // the builtin folder in one case: the source is BuiltinAssets and the bundled asset is not
        // available. The source then becomes installed, to match the folder. A synthetic app keeps
        // the builtin folder.
        if (install_path && fs::is_regular_file(*install_path / "nyapp.json", error))
            candidate = install_path;
        if (m_bundle_source.kind() == NyAppBundleSource::Kind::BuiltinAssets && candidate
            && !m_store.bundled_asset_available(m_appid)) {
            m_bundle_source = NyAppBundleSource::installed();
            m_nyapp_dir = *candidate;
        } else {
            m_nyapp_dir = data / "velmora" / "builtin" / m_fingermark;
        }
        break;
    }
    case NyAppBundleSource::Kind::DevRoot:
        log_at(log::LogLevel::Info, fmt::format("Using dev path for nyapp bundle: {}", m_bundle_source.dev_root()->string()),
            m_appid);
        m_nyapp_dir = *m_bundle_source.dev_root();
        break;
    case NyAppBundleSource::Kind::Installed:
        // Without a recorded path the default set above, "nyapps" plus the fingermark, stands.
        if (install_path)
            m_nyapp_dir = *install_path;
        break;
    }

    // 4. Storage and folders, under a data profile when one is registered.
    fs::path temp_root;
    // A profile replaces the storage file and the three folders together, so data of the two
    // layouts does not mix.
    if (auto profile = overrides().get(m_appid)) {
        auto const paths = ProfilePaths::under(*profile);
        m_storage_path = paths.storage_file;
        m_user_data_dir = paths.userdata;
        m_user_cache_dir = paths.usercache;
        temp_root = paths.temp;
    } else {
        m_storage_path = data / "velmora" / "storage" / (m_fingermark + std::string(kv::STORE_FILE_EXTENSION));
        m_user_data_dir = data / "velmora" / "userdata" / m_fingermark;
        m_user_cache_dir = data / "velmora" / "usercache" / m_fingermark;
        temp_root = cache / "velmora" / "nyapps" / "temp" / m_fingermark;
    }

    // 5-6.
    if (auto made = ensure_dir(m_user_data_dir); !made)
        return std::unexpected(NyAppError::io("Failed to create user data directory: " + made.error()));
    // The protection is taken before the folder exists, which leaves no gap in which a cleanup
    // could remove it.
    m_cache_protection = cache::protect_from_cleanup(m_user_cache_dir);
    if (auto made = ensure_dir(m_user_cache_dir); !made)
        return std::unexpected(NyAppError::io("Failed to create cache directory: " + made.error()));

    // 7. Earlier sessions' temporary folders go, unless something still protects them.
    auto const session_name = std::to_string(m_session.id());
    (void)ensure_dir(temp_root);
    std::error_code error;
    // Clearing out is best effort. If the folder can't be listed, the error ends the loop and the
    // start goes on.
    for (fs::directory_iterator it(temp_root, error), end; !error && it != end; it.increment(error)) {
        auto const& entry = *it;
        auto const name = entry.path().filename().string();
        std::error_code kind_error;
        // is_directory follows links, so the separate symlink test is what keeps a linked folder
        // from being removed. A failed check reads as false and the entry is skipped. The
        // protection test spares the temp folder of another session of this app that is still in
        // use.
        if (!base::is_valid_utf8(name) || name == session_name || !entry.is_directory(kind_error)
            || entry.is_symlink(kind_error) || cache::is_protected_from_cleanup(entry.path()))
            continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }

    // 8.
    m_temp_dir = temp_root / session_name;
    // Another start of the same app runs the loop above over this folder too, so the protection
    // must be in place before the folder is made.
    m_temp_protection = cache::protect_from_cleanup(m_temp_dir);
    if (auto made = ensure_dir(m_temp_dir); !made)
        return std::unexpected(NyAppError::io("Failed to create temp directory: " + made.error()));
    return {};
}

// Picks the grant in order of precedence: the trusted home app gets everything, no source means
// the undeclared grant, a cached answer is used at once, and otherwise a query is started. In the
// last case setup returns while the grant is still open.
void NyApp::resolve_host_permissions()
{
    // The trusted home app, unless a development runner drives it.
    if (m_is_home && !app_context::runner_active()) {
        m_host_grant = resolved_grant(HostGrant::unrestricted());
        return;
    }
    auto source = host_grant_source();
    if (!source) {
        // No registry can ever answer: the app gets what it declared, which is nothing beyond
        // the public network.
        m_host_grant = resolved_grant(undeclared_app_grant());
        return;
    }
    if (auto cached = source->cached_grant(m_appid, m_channel)) {
        m_host_grant = resolved_grant(std::move(*cached));
        return;
    }
    // An empty value means "not answered yet", which differs from a grant that allows nothing. The
    // callback shares ownership of the sender, which keeps it alive after this function returns.
    // The task captures copies and not the app, so the app may be destroyed before the answer
    // comes.
    auto sender = std::make_shared<WatchSender<std::optional<SharedGrant>>>(std::nullopt);
    m_host_grant = sender->subscribe();
    executor::spawn([source, appid = m_appid, channel = m_channel, sender]() mutable {
        source->query(appid, channel, [sender](HostGrant grant) {
            sender->send(std::make_shared<HostGrant const>(std::move(grant)));
        });
    });
}

fs::path NyApp::package_root() const
{
    // Looked up on each call, so a root given to set_synced_dev_root takes effect at the next
    // load.
    if (auto root = synced_dev_root())
        return *root;
    return m_nyapp_dir;
}

// An icon the manifest names that the package does not hold shows as a grey dot: the author
// hears of it, at start and at each Restart, with the key and the path.
void NyApp::warn_of_missing_tab_icons(TabBar const& tab_bar) const
{
    for (std::size_t i = 0; i < tab_bar.items.size(); ++i) {
        auto const& path = tab_bar.items[i].icon_path;
        // A missing or blank path is a tab without an icon and draws no warning. A named file that
        // can't be read is logged, but does not stop the load.
        if (!path || base::is_blank(*path) || read_bytes(*path))
            continue;
        log_at(log::LogLevel::Warn,
            fmt::format("nyapp.json: tabBar.items[{}].iconPath: there is no file {} in the package; the tab shows no icon", i, *path),
            m_appid);
    }
}

// Runs at start and again on a reload, with initial telling them apart. The checks that can fail
// come before the first change, so a refused nyapp.json leaves the earlier config and tab bar in
// place.
std::expected<void, NyAppError> NyApp::apply_nyapp_json(bool initial, std::optional<std::string> current_page_path)
{
    auto const root = package_root();
    log_at(log::LogLevel::Info, fmt::format(" [{}] Loading nyapp.json from: {}", m_appid, (root / "nyapp.json").string()),
        m_appid);

    auto value = VELMORA_TRY(read_json(*this, "nyapp.json"));
    auto parsed = NyAppConfig::from_value(value);
    if (!parsed)
        // Valid JSON whose content breaks a rule: the rule is the message, not the JSON.
        return std::unexpected(NyAppError::invalid_parameter("nyapp.json: " + parsed.error().text()));
    for (auto const& note : NyAppConfig::unknown_keys(value))
        log_at(log::LogLevel::Warn, "nyapp.json: " + note, m_appid);
    auto config = std::move(*parsed);
    // An absent appId is accepted. One that is present must equal the id chosen by the host, which
    // remains the one in use.
    if (!config.app_id.empty() && config.app_id != m_appid)
        return std::unexpected(NyAppError::invalid_json_file(fmt::format(
            "nyapp.json appId '{}' does not match the host-selected application '{}'", config.app_id, m_appid)));
    // A runtime below the required version is reported but does not block the load.
    if (auto floor = config.ensure_runtime_satisfies(m_appid); !floor)
        log_at(log::LogLevel::Error, "Loading despite runtime floor: " + floor.error().to_string(), m_appid);

    auto const& hooks = nyapp_host_hooks();
    std::optional<TabBar> tab_bar = config.tab_bar;
    if (tab_bar) {
        warn_of_missing_tab_icons(*tab_bar);
        tab_bar->route_visible = true;
        tab_bar->visibility = TabBarVisibilityPreference::Auto;
        tab_bar->selected_index = 0;
        tab_bar->install(root, hooks.display_language());
        // A reload should not lose the selected tab. With a page path, the tab is found by that
        // path, or becomes -1 if the page is not a tab. Without one, the old index is kept if it
        // still fits: an old index of 3 with two new items falls back to 0, while -1 stays -1.
        if (!initial) {
            if (current_page_path) {
                auto index = tab_bar->find_index_by_path(*current_page_path);
                tab_bar->selected_index = index ? static_cast<std::int32_t>(*index) : -1;
            } else {
                // The guard ends with this block, so the state is free again when it is locked for
                // the update below.
                auto const guard = lock_state();
                if (auto const& previous = guard.state.tab_bar) {
                    if (previous->selected_index < 0)
                        tab_bar->selected_index = -1;
                    else if (static_cast<std::size_t>(previous->selected_index) < tab_bar->items.size())
                        tab_bar->selected_index = previous->selected_index;
                }
            }
        }
    }
    auto const appearance = config.appearance;
    auto const resolved = hooks.resolve_appearance(appearance);
    {
        // The config lock is released before the state lock is taken, so the two are not nested
        // here and no lock order arises between them.
        std::lock_guard lock(m_config.mutex);
        m_config.value = std::move(config);
    }
    {
        auto guard = lock_state();
        guard.state.tab_bar = std::move(tab_bar);
        // A reload leaves the revision as it is and does not start it again from zero.
        if (initial)
            guard.state.appearance_revision = 0;
        guard.state.appearance = appearance;
        guard.state.resolved_appearance = resolved;
    }
    // The window reads the app's appearance when it draws; a user interface too busy to take it
    // now (its main thread held past the call's deadline) must not end the app's start.
    if (auto applied = m_runtime->apply_nyapp_appearance(m_appid, resolved == ResolvedAppearance::Dark); !applied)
        log_at(log::LogLevel::Error, applied.error().to_string(), m_appid);
    // Tied to the first load, since a reload would append the script a second time.
    if (initial && hooks.page_chrome_bootstrap_script) {
        std::lock_guard lock(m_document_start_scripts.mutex);
        m_document_start_scripts.value.push_back(
            std::make_shared<std::string const>(hooks.page_chrome_bootstrap_script(resolved)));
    }
    return {};
}

fs::path NyApp::app_data_dir() const { return fs::path(m_runtime->data_dir()); }

// The guard keeps the config locked for as long as it lives, so other readers wait. Hold it
// briefly, or use config_snapshot for longer work.
NyApp::ConfigGuard NyApp::config() const
{
    std::unique_lock lock(m_config.mutex);
    return { std::move(lock), m_config.value };
}

NyAppConfig NyApp::config_snapshot() const
{
    std::lock_guard lock(m_config.mutex);
    return m_config.value;
}

bool NyApp::logic_enabled() const
{
    std::lock_guard lock(m_config.mutex);
    return m_config.value.logic_entry().has_value();
}

// Prefers the version of the installed record, then the trimmed one from nyapp.json, then "0.0.1",
// so the result is never empty.
std::string NyApp::current_version() const
{
    if (m_store.installed_record) {
        if (auto record = m_store.installed_record(m_appid, m_channel)) {
            auto text = record->version.to_version_string();
            if (!text.empty())
                return text;
        }
    }
    std::string const version(base::trim(config_snapshot().version));
    return version.empty() ? std::string("0.0.1") : version;
}

std::string NyApp::listing_name() const
{
    // The lookup can fail, find no entry, or find one without a name, hence the layered tests. In
    // those cases, and for a blank name, the manifest's name is used.
    if (auto registry = metadata::registry_get(m_appid); registry && *registry && (*registry)->name
        && !base::is_blank(*(*registry)->name))
        return *(*registry)->name;
    return config_snapshot().app_name;
}

std::optional<fs::path> NyApp::synced_dev_root() const
{
    std::lock_guard lock(m_synced_dev_root.mutex);
    return m_synced_dev_root.value;
}

void NyApp::set_synced_dev_root(fs::path root)
{
    std::lock_guard lock(m_synced_dev_root.mutex);
    m_synced_dev_root.value = std::move(root);
}

// A synced root comes before a configured dev root, in line with package_root. Nothing means that
// the app does not run from a development folder.
std::optional<fs::path> NyApp::dev_bundle_root() const
{
    if (auto synced = synced_dev_root())
        return synced;
    if (auto const* root = m_bundle_source.dev_root())
        return *root;
    return std::nullopt;
}

// The returned guard carries the lock. Drop it before calling methods that lock the state
// themselves, such as get_tabbar or apply_nyapp_json.
NyApp::StateGuard NyApp::lock_state()
{
    std::unique_lock lock(m_state_cell.mutex);
    return { std::move(lock), m_state_cell.value };
}

// Null when m_self_ref was not set or the last shared owner is gone. The factories return a
// unique_ptr, so there is no shared owner yet during setup.
std::shared_ptr<NyApp> NyApp::clone_arc() const
{
    auto const* self = m_self_ref.get();
    return self ? self->lock() : nullptr;
}

std::vector<std::shared_ptr<std::string const>> NyApp::document_start_scripts_snapshot() const
{
    std::lock_guard lock(m_document_start_scripts.mutex);
    // Copies the list but shares the script texts, so scripts added later do not change a snapshot
    // already taken.
    return m_document_start_scripts.value;
}

std::vector<std::shared_ptr<std::string const>> NyApp::page_scripts_snapshot() const
{
    std::lock_guard lock(m_page_scripts.mutex);
    return m_page_scripts.value;
}

void NyApp::add_page_script(std::string script)
{
    std::lock_guard lock(m_page_scripts.mutex);
    m_page_scripts.value.push_back(std::make_shared<std::string const>(std::move(script)));
}

std::optional<TabBar> NyApp::get_tabbar()
{
    auto guard = lock_state();
    // This reference points into the locked state, so the result is copied while the guard is
    // alive. A bar whose item count is out of range is reported as no bar.
    auto const& bar = guard.state.tab_bar;
    if (!bar || !bar->has_item_count_in_range())
        return std::nullopt;
    return *bar;
}

std::map<std::string, std::vector<std::string>> NyApp::logic_features() const
{
    std::lock_guard lock(m_logic_features.mutex);
    return m_logic_features.value;
}

void NyApp::set_logic_features(std::string context_id, std::vector<std::string> features)
{
    // Sorting before the lock keeps the locked part short. The new list replaces the context's old
    // one and is not merged with it.
    std::sort(features.begin(), features.end());
    std::lock_guard lock(m_logic_features.mutex);
    m_logic_features.value[std::move(context_id)] = std::move(features);
}

void NyApp::remove_logic_features(std::string const& context_id)
{
    std::lock_guard lock(m_logic_features.mutex);
    m_logic_features.value.erase(context_id);
}

void NyApp::set_foreground(bool foreground, std::chrono::steady_clock::time_point when)
{
    // exchange returns the old value, so the time is stored only on a change from foreground to
    // background. A second hide call does not move it, and returning to the foreground does not
    // clear it; hidden_since then still gives the last time.
    if (m_foreground.exchange(foreground) && !foreground) {
        std::lock_guard lock(m_hidden_since.mutex);
        m_hidden_since.value = when;
    }
}

std::optional<std::chrono::steady_clock::time_point> NyApp::hidden_since() const
{
    std::lock_guard lock(m_hidden_since.mutex);
    return m_hidden_since.value;
}

std::shared_ptr<Admission> NyApp::admission() const
{
    auto const* admission = m_admission.get();
    return admission ? *admission : nullptr;
}

void NyApp::eval_logic(std::string code, NyAppWorkers::EvalDone done)
{
    // The shared owner is handed to the worker with the code, so the app can stay alive during the
    // evaluation. Without workers or an owner, done gets the error at once on the calling thread,
    // so callers must be ready for it to run before this returns.
    auto self = clone_arc();
    if (!m_workers || !self)
        return done(std::unexpected(NyAppError::runtime("logic workers are not available")));
    m_workers->eval_app_service(std::move(self), std::move(code), std::move(done));
}

std::expected<std::string, platform::PlatformError> NyApp::read_asset(std::string_view path) const
{
    return m_runtime->read_asset(path);
}

namespace executor {
// The task type is move-only, so a task may own things that can't be copied.
void spawn(std::move_only_function<void()> task) { base::host_executor()->spawn(std::move(task)); }
}

}
