#pragma once

// The service environment (dev or prod) a launch talks to. It is resolved once at start-up
// from the configuration and the next-launch override file "service-env.json" in the state
// directory; a prod build can schedule the other environment for the next launch.

#include <velmora/app_context/app_config.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/base/threads/set_once.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app_context {

struct ServiceEnvSnapshot {
    std::vector<AppEnv> available; // each at most once, dev before prod
    std::optional<std::string> service_server;
    std::optional<std::string> build_server;
    AppEnv build_env = AppEnv::Prod;
    AppEnv service_env = AppEnv::Prod;
    AppEnv next_launch_env = AppEnv::Prod;
    friend bool operator==(ServiceEnvSnapshot const&, ServiceEnvSnapshot const&) = default;
};

class ServiceEnvError {
public:
    enum class Kind : std::uint8_t { NotInitialized, Invalid, Io };

    static ServiceEnvError not_initialized() { return { Kind::NotInitialized, "service env is not initialized" }; }
    static ServiceEnvError invalid(std::string message) { return { Kind::Invalid, std::move(message) }; }
    static ServiceEnvError io(std::string message) { return { Kind::Io, std::move(message) }; }

    Kind kind() const { return m_kind; }
    // The display text: the message alone.
    std::string const& text() const { return m_message; }
    friend bool operator==(ServiceEnvError const&, ServiceEnvError const&) = default;

private:
    ServiceEnvError(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    std::string m_message;
};

// The configured values the environment is resolved from.
struct ServiceEnvConfig {
    AppEnv env = AppEnv::Prod;
    std::optional<std::string> velmora_server;
    VelmoraServers velmora_servers;

    static ServiceEnvConfig from(AppConfig const& config)
    {
        return { config.env, config.velmora_server, config.velmora_servers };
    }
};

// The environments a build can run in; `server` is the trimmed non-empty velmoraServer.
std::vector<AppEnv> available_envs(VelmoraServers const& servers, AppEnv build, std::optional<std::string_view> server);
// The environment a launch runs, given the build's own, the override and what is available.
AppEnv resolve_env(AppEnv build, std::optional<AppEnv> override_env, std::vector<AppEnv> const& available);
// <data directory>/app_state/service-env.json.
std::filesystem::path persist_path(std::filesystem::path const& data_dir);
// The override, none when the file is missing.
std::expected<std::optional<AppEnv>, ServiceEnvError> read_override(std::filesystem::path const& data_dir);
// The snapshot with next_launch_env set to what the next launch will resolve to.
ServiceEnvSnapshot overlay_pending(std::filesystem::path const& data_dir, ServiceEnvSnapshot snapshot);
// Serialises every read-change-write of the override file in this process.
std::unique_lock<std::mutex> file_lock();
// Entries trimmed, empty ones dropped, order kept.
std::vector<std::string> nonempty_hosts(std::vector<std::string> const& hosts);

// Hooks for tests; the process-wide instance uses none.
struct ServiceEnvOptions {
    // Observes the steps of writing the override file.
    std::function<void(base::AtomicWriteStep)> after_write_step;
};

// The environment state of one process. The process-wide instance (below) is what the
// application uses; tests make their own.
class ServiceEnv {
public:
    // `installed_config` answers the configuration installed process-wide, or null.
    explicit ServiceEnv(std::function<AppConfig const*()> installed_config, ServiceEnvOptions options = {});
    ServiceEnv(ServiceEnv const&) = delete;
    ServiceEnv& operator=(ServiceEnv const&) = delete;

    // Resolves and installs the start-up state once. Installing an equal state again succeeds;
    // a different one fails with "service env is already initialized".
    std::expected<ServiceEnvSnapshot, ServiceEnvError> init(std::filesystem::path const& data_dir, ServiceEnvConfig const& config);

    ServiceEnvSnapshot running_snapshot() const;
    // running_snapshot with next_launch_env read from the override file now.
    ServiceEnvSnapshot snapshot() const;
    AppEnv service_env() const { return running_snapshot().service_env; }
    // Schedules the environment that is not running for the next launch.
    std::expected<ServiceEnvSnapshot, ServiceEnvError> toggle_next_launch_env();
    std::optional<std::string> service_velmora_server() const;
    std::optional<std::string> build_velmora_server() const;
    std::vector<std::string> service_app_link_hosts() const;

private:
    struct Installed {
        std::filesystem::path data_dir;
        ServiceEnvSnapshot snapshot;
    };
    ServiceEnvSnapshot fallback_snapshot() const;
    std::expected<void, ServiceEnvError> write_override(std::filesystem::path const& path, AppEnv env) const;

    std::function<AppConfig const*()> m_installed_config;
    ServiceEnvOptions m_options;
    base::SetOnce<Installed> m_state;
};

// The process-wide state, reading the configuration installed by app configuration access.
ServiceEnv& service_env_state();

std::expected<ServiceEnvSnapshot, ServiceEnvError> init_service_env(
    std::filesystem::path const& data_dir, ServiceEnvConfig const& config);
ServiceEnvSnapshot running_snapshot();
ServiceEnvSnapshot snapshot();
AppEnv service_env();
std::expected<ServiceEnvSnapshot, ServiceEnvError> toggle_next_launch_env();
std::optional<std::string> service_velmora_server();
std::optional<std::string> build_velmora_server();
std::vector<std::string> service_app_link_hosts();

}
