#pragma once

// Installing plugin versions into the plugin store (<data>/velmora/plugins/<env>/<name>/<version>):
// a version missing there is asked of the update provider, verified against its signed
// manifest, downloaded with its SHA-256 and unpacked, exactly once even when several callers
// ask at the same time (the others wait for the one download). An installed version is never
// downloaded again.

#include <velmora/base/threads/host_executor.h>
#include <velmora/nyapp/install/update_host.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/manifest.h>
#include <velmora/nyapp/workers/plugin_logic.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp::plugins {

// "{name}@{version}"
std::string plugin_key(std::string_view name, std::string_view version);

// The state a running download publishes once: completed, or failed with the downloader's
// error text.
struct PluginDownloadOutcome {
    bool completed = false;
    std::string message;
};

// The running plugin downloads, one per key. Process-wide through get_tracker().
class PluginDownloadTracker {
public:
    struct Shared;

    // Held by the one caller that downloads the key. Publishing marks the outcome for every
    // waiter and removes the key; a ticket dropped unpublished (an abandoned download)
    // publishes a failure, so no key stays "downloading".
    class Ticket {
    public:
        Ticket(Ticket&&) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket();
        void mark_completed();
        void mark_failed(std::string message);

    private:
        friend class PluginDownloadTracker;
        Ticket(PluginDownloadTracker* tracker, std::string key, std::shared_ptr<Shared> shared);
        void publish(PluginDownloadOutcome outcome);
        PluginDownloadTracker* m_tracker;
        std::string m_key;
        std::shared_ptr<Shared> m_shared;
    };

    // Waits for the outcome of a running download.
    class Watcher {
    public:
        // The outcome; none when `limit` passed first.
        std::optional<PluginDownloadOutcome> wait(std::chrono::milliseconds limit) const;

    private:
        friend class PluginDownloadTracker;
        explicit Watcher(std::shared_ptr<Shared> shared);
        std::shared_ptr<Shared> m_shared;
    };

    PluginDownloadTracker();
    ~PluginDownloadTracker();

    // The ticket when this caller starts the download; none when one of the key runs.
    std::optional<Ticket> try_start_download(std::string const& key);
    // A watcher of the key's running download; none when none runs.
    std::optional<Watcher> wait_for_download(std::string const& key);
    bool is_downloading(std::string const& key);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

PluginDownloadTracker& get_tracker();

// Unpacks the archive into the plugin version's directory (replacing whatever was there) and,
// given the plugin id, records it as the version's owner first.
std::expected<std::filesystem::path, NyAppError> install_plugin_archive(std::filesystem::path const& data_dir,
    std::string_view name, std::string_view version, std::filesystem::path const& archive,
    std::string_view ny_plugin_id = {});

// The plugin version's directory, installed first when missing. Blocks (provider, download,
// unpacking); a caller finding the same version downloading waits for that download. A
// version installed under the same name for another plugin id is refused, never served.
std::expected<std::filesystem::path, NyAppError> download_and_install(StoreEnvironment const& environment,
    std::string const& name, NyPlugin const& plugin, PluginDownloadTracker& tracker = get_tracker());

// The logic workers' installer over the store: each install runs on `spawn_blocking` (the
// host executor's blocking pool by default).
std::shared_ptr<PluginInstaller> make_plugin_installer(std::shared_ptr<StoreEnvironment const> environment,
    std::function<void(base::Task)> spawn_blocking = {});

}
