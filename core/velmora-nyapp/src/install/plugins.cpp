/*
 * Installs plugins from the update provider and makes concurrent requests for the same plugin
 * share one download. The first caller for a name and version gets a ticket and does the work: it
 * asks the provider, verifies the answer, fetches the archive and extracts it. Later callers wait
 * on the shared outcome that the ticket publishes. These steps block the calling thread, so the
 * installer object runs them as blocking jobs and reports through a callback.
 */
#include <velmora/nyapp/install/plugins.h>

#include <velmora/base/files/atomic_file.h>
#include <velmora/base/threads/oneshot.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/install/install.h>
#include <velmora/nyapp/store/archive.h>
#include <velmora/nyapp/store/package_download.h>
#include <velmora/nyapp/store/plugin_paths.h>
#include <velmora/nyapp/store/provider_access.h>
#include <velmora/platform/platform.h>
#include <velmora/update/signed_manifest.h>

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>

namespace velmora::nyapp::plugins {

namespace fs = std::filesystem;

namespace {

// The provider's answer about a plugin is awaited at most this long, so that a silent
// provider cannot keep a plugin key downloading for ever.
constexpr std::chrono::seconds PROVIDER_LIMIT { 60 };
// A waiter gives up on another caller's download after this long.
constexpr std::chrono::minutes WAIT_LIMIT { 30 };

// Used for callers that waited on another caller's download; the caller that runs the download
// returns its own error kinds instead.
NyAppError download_failed(std::string message) { return { NyAppError::Kind::PluginDownloadFailed, std::move(message) }; }

}

// The meeting point of one ticket and its watchers. The outcome stays empty while the download
// runs. Both sides hold it by shared_ptr, so a watcher can still read the result after the key has
// left the map.
struct PluginDownloadTracker::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<PluginDownloadOutcome> outcome;
};

// Holds one entry for each running download, keyed by plugin_key; a key's presence is what blocks
// a second start.
struct PluginDownloadTracker::State {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Shared>, std::less<>> running;
};

std::string plugin_key(std::string_view name, std::string_view version) { return fmt::format("{}@{}", name, version); }

PluginDownloadTracker::PluginDownloadTracker()
    : m_state(std::make_unique<State>())
{
}

PluginDownloadTracker::~PluginDownloadTracker() = default;

// Claims the key for the caller, or returns nothing if it is already taken. Lookup and insertion
// happen in one step under the lock, so two callers cannot both get a ticket.
std::optional<PluginDownloadTracker::Ticket> PluginDownloadTracker::try_start_download(std::string const& key)
{
    std::lock_guard lock(m_state->mutex);
    auto [it, inserted] = m_state->running.try_emplace(key, std::make_shared<Shared>());
    if (!inserted)
        return std::nullopt;
    return Ticket(this, key, it->second);
}

std::optional<PluginDownloadTracker::Watcher> PluginDownloadTracker::wait_for_download(std::string const& key)
{
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->running.find(key);
    if (it == m_state->running.end())
        return std::nullopt;
    return Watcher(it->second);
}

// The answer may be outdated as soon as the lock is released; use try_start_download to claim a
// key.
bool PluginDownloadTracker::is_downloading(std::string const& key)
{
    std::lock_guard lock(m_state->mutex);
    return m_state->running.contains(key);
}

// The ticket keeps a plain pointer to the tracker, so the tracker must outlive it.
PluginDownloadTracker::Ticket::Ticket(PluginDownloadTracker* tracker, std::string key, std::shared_ptr<Shared> shared)
    : m_tracker(tracker)
    , m_key(std::move(key))
    , m_shared(std::move(shared))
{
}

// Emptying the source is essential: a moved-from ticket must not publish when it dies. In
// try_start_download a temporary ticket is destroyed while the state mutex is held, and publishing
// there would lock that mutex a second time.
PluginDownloadTracker::Ticket::Ticket(Ticket&& other) noexcept
    : m_tracker(other.m_tracker)
    , m_key(std::move(other.m_key))
    , m_shared(std::exchange(other.m_shared, nullptr))
{
}

// A ticket dropped without a result, for example by an exception, still reports a failure, so
// waiters are released and the key becomes free again.
PluginDownloadTracker::Ticket::~Ticket()
{
    if (m_shared)
        publish({ false, "Plugin download was abandoned" });
}

void PluginDownloadTracker::Ticket::mark_completed() { publish({ true, {} }); }

void PluginDownloadTracker::Ticket::mark_failed(std::string message) { publish({ false, std::move(message) }); }

void PluginDownloadTracker::Ticket::publish(PluginDownloadOutcome outcome)
{
    // Taking the pointer out makes the first result final: a later call, including the one from
    // the destructor, finds null and does nothing.
    auto shared = std::exchange(m_shared, nullptr);
    if (!shared)
        return;
    {
        // The outcome is stored before the key is erased, so a watcher obtained in between finds
        // it and returns at once. The two mutexes are locked one after the other, not nested,
        // which rules out a lock-order deadlock here.
        std::lock_guard lock(shared->mutex);
        shared->outcome = std::move(outcome);
    }
    shared->changed.notify_all();
    std::lock_guard lock(m_tracker->m_state->mutex);
    // The entry is erased only if it is still this download's own.
    if (auto it = m_tracker->m_state->running.find(m_key); it != m_tracker->m_state->running.end() && it->second == shared)
        m_tracker->m_state->running.erase(it);
}

PluginDownloadTracker::Watcher::Watcher(std::shared_ptr<Shared> shared)
    : m_shared(std::move(shared))
{
}

// Returns a copy of the outcome, so several watchers can read the same one, or nothing if the
// limit passes first. The predicate covers spurious wake-ups and an outcome set before the wait
// began.
std::optional<PluginDownloadOutcome> PluginDownloadTracker::Watcher::wait(std::chrono::milliseconds limit) const
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->changed.wait_for(lock, limit, [&] { return m_shared->outcome.has_value(); });
    return m_shared->outcome;
}

PluginDownloadTracker& get_tracker()
{
    static auto* tracker = new PluginDownloadTracker(); // used by detached installs until the end
    return *tracker;
}

// Extracts the archive into the plugin's folder and returns that folder. With an empty id no owner
// is recorded. A failure to create the owner's parent folder is not checked, as the write that
// follows reports its own error.
std::expected<fs::path, NyAppError> install_plugin_archive(fs::path const& data_dir, std::string_view name,
    std::string_view version, fs::path const& archive, std::string_view ny_plugin_id)
{
    auto const dir = plugin_paths::get_plugin_dir(data_dir, name, version);
    if (!ny_plugin_id.empty()) {
        // Recorded before the folder exists: a folder never appears without its owner.
        auto const owner = plugin_paths::plugin_owner_file(data_dir, name, version);
        std::error_code error;
        fs::create_directories(owner.parent_path(), error);
        if (auto written = base::write_file_atomically(owner, ny_plugin_id); !written)
            return std::unexpected(NyAppError::io(written.error().message()));
    }
    VELMORA_TRY_VOID(extract_tar_zst(archive, dir));
    return dir;
}

namespace {

// Does the work for the ticket holder. It relies on download_and_install having checked name and
// version, since both go into the archive's file name.
std::expected<fs::path, NyAppError> download_and_install_internal(StoreEnvironment const& environment,
    fs::path const& data_dir, std::string const& name, NyPlugin const& plugin)
{
    auto keys = environment.trusted_keys();
    auto const signatures = environment.signature_environment();
    // Having no keys is accepted only where the environment does not require a signature;
    // otherwise the call stops before the provider is asked.
    if (keys.empty()
        && update::package_requires_signature(signatures.production_build, signatures.production_service, "nyplugin"))
        return std::unexpected(NyAppError::invalid_parameter("plugin updates require update.trustedPublicKeys"));

    using Answer = std::expected<std::optional<update::UpdatePackageInfo>, update::ProviderError>;
    auto provider = environment.update_provider();
    if (!provider)
        provider = std::make_shared<NoOpProvider>();
    auto [sender, receiver] = base::make_oneshot<Answer>();
    // The shared pointer makes the callback copyable although it owns the sender.
    auto shared_sender = std::make_shared<base::OneShotSender<Answer>>(std::move(sender));
    // NB: the request is not yet attributed to the host's network owner "host:update": the
    // transfer engine's owner scopes do not exist in this build.
    provider->check_update({ update::UpdateTarget::Plugin { plugin.ny_plugin_id, plugin.version, update::Channel::Release } },
        [shared_sender](Answer answer) { shared_sender->send(std::move(answer)); });
    // Dropping the local reference leaves the callback as the sender's owner. If the provider
    // discards the callback without calling it, the wait can then end early instead of lasting the
    // whole limit.
    shared_sender.reset();
    if (receiver.wait_for(PROVIDER_LIMIT) == base::OneShotStatus::Pending)
        return std::unexpected(NyAppError::io(fmt::format("Plugin {} (nyPluginId: {}) check timed out after {}s", name,
            plugin.ny_plugin_id, PROVIDER_LIMIT.count())));
    // The answer has three layers, tested from the outside in: whether one arrived, whether the
    // provider reported an error, and whether it knows the plugin at all.
    auto answer = receiver.take();
    if (!answer)
        return std::unexpected(NyAppError::io(fmt::format("Plugin {} (nyPluginId: {}) check ended without an answer", name,
            plugin.ny_plugin_id)));
    if (!*answer)
        return std::unexpected(provider_error_to_nyapp_error(answer->error()));
    if (!answer->value())
        return std::unexpected(
            NyAppError::io(fmt::format("Plugin {} (nyPluginId: {}) not found on server", name, plugin.ny_plugin_id)));

    // The answer must match this exact plugin id, release channel and version. The URL, checksum
    // and size used below come from the verified result, not from the raw answer.
    auto verified = update::verify_checked_update(std::move(*answer->value()),
        { "nyplugin", plugin.ny_plugin_id, "release", "any", plugin.version }, keys, signatures);
    if (!verified)
        return std::unexpected(NyAppError::invalid_parameter(verified.error().message()));

    auto const download_dir = plugin_paths::get_plugins_dir(data_dir) / "download";
    std::error_code error;
    fs::create_directories(download_dir, error);
    if (error)
        return std::unexpected(NyAppError::io(error.message()));
    auto const archive = download_dir / fmt::format("{}-{}.tar.zst", name, plugin.version);
    // Clears an archive left behind by an earlier attempt, for example one whose extraction
    // failed.
    fs::remove(archive, error);

    // A plugin is never installed unchecked.
    if (base::trim(verified->sha256).empty())
        return std::unexpected(NyAppError::io("Plugin download failed: a package download needs its SHA-256 checksum"));
    // The options are copied, so the announced size applies to this download and does not change
    // the environment's settings.
    auto options = environment.download;
    options.announced_size = verified->package_size;
    auto downloaded = fetch_package(verified->download_url, archive, verified->sha256, options);
    if (!downloaded) {
        using Failure = transfer::package_download::DownloadFailure;
        switch (downloaded.error().kind) {
        case Failure::Kind::NotStarted:
            return std::unexpected(NyAppError::io("Failed to start plugin download: " + downloaded.error().reason));
        case Failure::Kind::Cancelled:
            fs::remove(archive, error);
            return std::unexpected(NyAppError::io("Plugin download task cancelled"));
        case Failure::Kind::Failed:
            fs::remove(archive, error);
            return std::unexpected(NyAppError::io("Plugin download failed: " + downloaded.error().reason));
        // The reason is passed on without a prefix.
        case Failure::Kind::Unverified: break;
        }
        return std::unexpected(NyAppError::io(downloaded.error().reason));
    }
    auto installed = install_plugin_archive(data_dir, name, plugin.version, archive, plugin.ny_plugin_id);
    if (!installed)
        return installed;
    fs::remove(archive, error);
    return installed;
}

}

// Returns the plugin's folder, installing it first if needed. It may block for the whole download
// or, when another caller holds the key, for up to WAIT_LIMIT.
std::expected<fs::path, NyAppError> download_and_install(
    StoreEnvironment const& environment, std::string const& name, NyPlugin const& plugin, PluginDownloadTracker& tracker)
{
    // Name and version become parts of paths, so they are checked before any path is built from
    // them.
    if (!is_plain_plugin_name(name) || !is_plain_plugin_name(plugin.version))
        return std::unexpected(
            NyAppError::invalid_parameter(fmt::format("Invalid plugin name or version: {}@{}", name, plugin.version)));
    auto platform = environment.platform();
    if (!platform)
        return std::unexpected(NyAppError::runtime("the mini-app runtime is not started"));
    fs::path const data_dir = platform->data_dir();
    auto const dir = plugin_paths::get_plugin_dir(data_dir, name, plugin.version);
    auto const foreign = [&] {
        return NyAppError::invalid_parameter(fmt::format("Plugin {}@{} is installed for nyPluginId {}, not {}", name,
            plugin.version, plugin_paths::plugin_owner(data_dir, name, plugin.version).value_or("?"), plugin.ny_plugin_id));
    };
    switch (plugin_paths::installed_plugin(data_dir, name, plugin)) {
    case plugin_paths::InstalledPlugin::Ours:
        return dir;
    case plugin_paths::InstalledPlugin::Foreign:
        return std::unexpected(foreign());
    case plugin_paths::InstalledPlugin::Absent:
        break;
    }

    auto const key = plugin_key(name, plugin.version);
    if (auto ticket = tracker.try_start_download(key)) {
        auto result = download_and_install_internal(environment, data_dir, name, plugin);
        // The result is published before returning, so the waiters learn the outcome along with
        // this caller.
        if (result)
            ticket->mark_completed();
        else
            ticket->mark_failed(result.error().to_string());
        return result;
    }
    auto watcher = tracker.wait_for_download(key);
    if (!watcher)
        return std::unexpected(download_failed("Plugin download already in progress"));
    auto outcome = watcher->wait(WAIT_LIMIT);
    // An empty outcome means the limit passed while the other download was still running.
    if (!outcome)
        return std::unexpected(download_failed("Plugin download tracking closed unexpectedly"));
    if (!outcome->completed)
        return std::unexpected(download_failed(outcome->message));
    // The download shared the key (name and version) but may have been for another id.
    if (plugin_paths::installed_plugin(data_dir, name, plugin) == plugin_paths::InstalledPlugin::Foreign)
        return std::unexpected(foreign());
    return dir;
}

namespace {

class StorePluginInstaller final : public PluginInstaller {
public:
    StorePluginInstaller(std::shared_ptr<StoreEnvironment const> environment, std::function<void(base::Task)> spawn_blocking)
        : m_environment(std::move(environment))
        , m_spawn_blocking(std::move(spawn_blocking))
    {
    }

    void install(std::string name, NyPlugin plugin,
        std::move_only_function<void(std::expected<void, NyAppError>)> done) override
    {
        // The job owns all it needs, including a share of the environment, so it can outlive the
        // installer. The lambda is mutable because done is called and may change its state. The
        // done callback runs on the thread that runs the job and gets only success or an error,
        // not the folder.
        m_spawn_blocking([environment = m_environment, name = std::move(name), plugin = std::move(plugin),
                             done = std::move(done)]() mutable {
            auto installed = download_and_install(*environment, name, plugin);
            if (!installed)
                return done(std::unexpected(std::move(installed).error()));
            done({});
        });
    }

private:
    std::shared_ptr<StoreEnvironment const> m_environment;
    std::function<void(base::Task)> m_spawn_blocking;
};

}

std::shared_ptr<PluginInstaller> make_plugin_installer(
    std::shared_ptr<StoreEnvironment const> environment, std::function<void(base::Task)> spawn_blocking)
{
    // Without a given spawner, jobs go to the host executor, which is looked up for each job
    // rather than when the installer is made.
    if (!spawn_blocking)
        spawn_blocking = [](base::Task job) { base::host_executor()->spawn_blocking(std::move(job)); };
    return std::make_shared<StorePluginInstaller>(std::move(environment), std::move(spawn_blocking));
}

}
