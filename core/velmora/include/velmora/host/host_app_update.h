#pragma once

// When the host application looks for a new version of itself, and one such look driven to
// its end. Checks start on network connectivity, on a periodic timer and on the user's
// request; any number of callers may ask while one check runs, and all of them receive that
// check's result. A newer version found is installed directly or announced for the store
// (with a snooze of three days per version). Checking, downloading and installing belong to
// the host update service and the update library; this module schedules and coordinates.

#include <velmora/base/threads/host_executor.h>
#include <velmora/host/error.h>
#include <velmora/platform/ui_callbacks.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::platform {
class Platform;
}
namespace velmora::messaging {
class CallbackRegistry;
}
namespace velmora::service {
class HostAppUpdateService;
}
namespace velmora::update {
class HostAppUpdateChecker;
}

namespace velmora::update::host_app {

inline constexpr std::string_view LOG_TARGET = "velmora::update::host_app";
inline constexpr char const* STORE_PROMPT_FILE = "host-update-store-prompt.json";
// A store update of the same version is announced again only after this long.
inline constexpr std::uint64_t STORE_PROMPT_SNOOZE_SECS = 259200;
// The periodic check never runs more often than this, whatever the configuration says: a
// tiny interval would poll the update service in a tight loop.
inline constexpr std::chrono::seconds MIN_CHECK_INTERVAL { 60 };

// The success of a check.
struct Outcome {
    enum class Kind : std::uint8_t { UpToDate, HandedOff, Deferred };
    Kind kind = Kind::UpToDate;
    std::string text; // HandedOff: the version; Deferred: a version or a reason

    static Outcome up_to_date() { return { Kind::UpToDate, {} }; }
    static Outcome handed_off(std::string version) { return { Kind::HandedOff, std::move(version) }; }
    static Outcome deferred(std::string text) { return { Kind::Deferred, std::move(text) }; }
    bool operator==(Outcome const&) const = default;
};

struct Progress {
    struct Checking {
        bool operator==(Checking const&) const = default;
    };
    struct DownloadStarted {
        std::string version;
        bool operator==(DownloadStarted const&) const = default;
    };
    struct Downloading {
        std::string version;
        std::uint64_t received = 0;
        std::optional<std::uint64_t> total;
        std::optional<std::uint8_t> percent;
        bool operator==(Downloading const&) const = default;
    };
    struct Downloaded {
        std::string version;
        bool operator==(Downloaded const&) const = default;
    };
    struct Installing {
        std::string version;
        bool operator==(Installing const&) const = default;
    };
    std::variant<Checking, DownloadStarted, Downloading, Downloaded, Installing> value;
    bool operator==(Progress const&) const = default;
};

using ProgressListener = std::function<void(Progress const&)>;

// The memory of the last store prompt.
struct StorePromptRecord {
    std::string version;
    std::uint64_t prompted_at_unix_secs = 0;
    bool operator==(StorePromptRecord const&) const = default;
};

// {"version": text, "promptedAtUnixSecs": n} or [text, n]; other members ignored; anything
// else (a missing member, a wrong type, text that is not JSON) counts as no record.
std::optional<StorePromptRecord> parse_store_prompt_record(std::string_view text);
// The compact object, "version" first.
std::string write_store_prompt_record(StorePromptRecord const& record);

using CheckResult = std::expected<Outcome, error::Error>;
using CheckDone = std::move_only_function<void(CheckResult)>;
using PlatformGetter = std::function<std::expected<std::shared_ptr<platform::Platform>, error::Error>()>;

// Everything the scheduler reaches outside itself. `production_deps` binds each to the
// process; tests replace them.
struct UpdaterDeps {
    std::shared_ptr<service::HostAppUpdateService> service; // null: not linked
    std::shared_ptr<update::HostAppUpdateChecker> checker;  // null: not linked
    PlatformGetter platform;
    std::function<void(base::Task)> spawn;
    // Runs the task once `delay` has passed (delays beyond what a timer can hold included).
    std::function<void(std::chrono::nanoseconds delay, base::Task task)> schedule_after;
    messaging::CallbackRegistry* callbacks = nullptr;
    std::function<void(std::uint64_t callback_id)> add_network_change_listener;
    std::function<void(std::uint64_t callback_id)> remove_network_change_listener;
    std::function<bool(platform::UpdateReadyInfo const& update)> notify_app_update_ready;
    std::function<void(std::optional<platform::UpdateReadyInfo> update)> set_pending_store_update;
    // Where the store prompt record lives; none when the state directory is unknown.
    std::function<std::optional<std::filesystem::path>()> store_prompt_path;
    std::function<std::uint64_t()> unix_now_secs;
    std::function<std::optional<std::chrono::nanoseconds>()> check_interval;
    std::function<std::chrono::nanoseconds(std::chrono::nanoseconds interval)> next_check_delay;
    std::atomic<bool>* custom_host_update = nullptr; // the Control mini-app owns the flow
};

// The platform serves the user-interface calls and the installer; the host executor runs the
// tasks and timers.
UpdaterDeps production_deps(std::shared_ptr<platform::Platform> platform,
    std::shared_ptr<service::HostAppUpdateService> service, std::shared_ptr<update::HostAppUpdateChecker> checker);

class HostAppUpdater : public std::enable_shared_from_this<HostAppUpdater> {
public:
    static std::shared_ptr<HostAppUpdater> create(UpdaterDeps deps);
    HostAppUpdater(HostAppUpdater const&) = delete;
    HostAppUpdater& operator=(HostAppUpdater const&) = delete;

    // Once: subscribes to network changes and, when an interval is configured, starts the
    // periodic loop.
    void install_auto_trigger();

    // Runs a check, or joins the running one. `done` runs once, on any thread; a joiner gets a
    // copy of the outcome, or Internal with the error's display text.
    void check(CheckDone done);

    // One automatic attempt with its logging and bookkeeping; `finished` runs when it is over
    // (at once when another automatic attempt is running).
    void auto_attempt(std::move_only_function<void()> finished = {});

    // Hands a notice to the progress listener, if one is installed.
    void emit(Progress const& progress);
    void set_progress_listener(std::shared_ptr<ProgressListener const> listener);

    bool auto_triggered() const { return m_auto_triggered.load(); }
    bool auto_handed_off() const { return m_auto_handed_off.load(); }
    std::uint64_t listener_id() const { return m_listener_id.load(); }

private:
    explicit HostAppUpdater(UpdaterDeps deps);

    struct Inflight;
    void on_network_change(std::string_view payload);
    void poll_loop(std::chrono::nanoseconds interval);
    void run_flow(CheckDone done);
    // `self` is null when the updater went away while the check ran.
    static void finish_check(HostAppUpdater* self, std::shared_ptr<Inflight> const& inflight, CheckResult result);
    // The steps of the check flow that need the update library's types; in the source file.
    friend struct FlowSteps;

    UpdaterDeps m_deps;
    std::atomic<bool> m_auto_fired { false };
    std::atomic<bool> m_auto_running { false };
    std::atomic<bool> m_auto_triggered { false };
    std::atomic<bool> m_auto_handed_off { false };
    std::atomic<std::uint64_t> m_listener_id { 0 };

    std::mutex m_inflight_mutex;
    std::shared_ptr<Inflight> m_inflight;

    mutable std::mutex m_progress_mutex;
    std::shared_ptr<ProgressListener const> m_progress;
};

// The process's updater: start-up installs it with the platform (the first call wins).
void install_auto_trigger(std::shared_ptr<platform::Platform> platform,
    std::shared_ptr<service::HostAppUpdateService> service, std::shared_ptr<update::HostAppUpdateChecker> checker);

// The user's install click: a check on the process's updater; Internal "host app update is
// not initialized" before start-up installed it.
void check(CheckDone done);

// The process's updater, or null before install_auto_trigger.
std::shared_ptr<HostAppUpdater> updater();

}
