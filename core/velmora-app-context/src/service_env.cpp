/*
 * Decides whether the app talks to the dev or the prod environment, now and at the next launch.
 * init reads the saved override once and fixes the running snapshot for the life of the process.
 * Toggling changes just the override file, so it takes effect at the next launch, and snapshot()
 * lays the file's current state over the fixed one. Before init, answers come from the installed
 * config. One mutex guards access to the file, and the free functions at the end forward to a
 * single shared instance.
 */
#include <velmora/app_context/service_env.h>

#include <velmora/base/try.h>
#include <velmora/json/error.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/paths.h>
#include <velmora/base/text/strings.h>
#include <velmora/json/decode.h>
#include <velmora/json/text.h>

#include <algorithm>
#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <system_error>

namespace velmora::app_context {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view FILE_NAME = "service-env.json";

struct PersistedOverride {
    std::string service_env;
};

json::Result decode(json::Value const& value, PersistedOverride& out)
{
    json::RecordReader record(value, "struct PersistedOverride");
    record.required("serviceEnv", out.service_env);
    return record.finish();
}

bool contains(std::vector<AppEnv> const& envs, AppEnv env)
{
    return std::find(envs.begin(), envs.end(), env) != envs.end();
}

AppEnv other(AppEnv env) { return env == AppEnv::Dev ? AppEnv::Prod : AppEnv::Dev; }

// Treats a blank server like a missing one. The result is a view into `server`, so that string has
// to outlive it.
std::optional<std::string_view> trimmed_server(std::optional<std::string> const& server)
{
    if (!server)
        return std::nullopt;
    auto text = base::trim(*server);
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<std::string> owned(std::optional<std::string_view> text)
{
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

fs::path with_suffix(fs::path path, std::string_view suffix)
{
    path += suffix;
    return path;
}

}

// Lists the environments that have a server, dev before prod. A dev build is tied to dev. In a
// prod build the single `server` counts as a prod server: with a dev entry in `servers` and a
// `server` given, the result is dev and prod.
std::vector<AppEnv> available_envs(VelmoraServers const& servers, AppEnv build, std::optional<std::string_view> server)
{
    if (build == AppEnv::Dev)
        return { AppEnv::Dev };
    std::vector<AppEnv> envs;
    for (AppEnv env : { AppEnv::Dev, AppEnv::Prod })
        if (servers.get(env))
            envs.push_back(env);
    if (envs.empty())
        return server ? std::vector<AppEnv> { AppEnv::Prod } : std::vector<AppEnv> {};
    if (server && !contains(envs, AppEnv::Prod))
        envs.push_back(AppEnv::Prod); // dev is already first
    return envs;
}

// Picks the environment to run. The override matters in one case: a prod build told to use dev,
// with both environments available. toggle_next_launch_env asks for both as well before it writes
// such an override. Prod is also the answer when `available` is empty.
AppEnv resolve_env(AppEnv build, std::optional<AppEnv> override_env, std::vector<AppEnv> const& available)
{
    if (build == AppEnv::Dev)
        return AppEnv::Dev;
    if (override_env == AppEnv::Dev && contains(available, AppEnv::Prod) && contains(available, AppEnv::Dev))
        return AppEnv::Dev;
    return AppEnv::Prod;
}

fs::path persist_path(fs::path const& data_dir) { return app_state_file(data_dir, FILE_NAME); }

// Tells three outcomes apart: a value, an empty optional when the file does not exist, and an
// error when it cannot be read, parsed or understood. It takes no lock, so callers hold
// file_lock().
std::expected<std::optional<AppEnv>, ServiceEnvError> read_override(fs::path const& data_dir)
{
    fs::path const path = persist_path(data_dir);
    auto bytes = base::read_file(path);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        return std::unexpected(ServiceEnvError::io(fmt::format("read {}: {}", path.string(), bytes.error().message())));
    }
    if (!base::is_valid_utf8(*bytes))
        return std::unexpected(
            ServiceEnvError::io(fmt::format("read {}: stream did not contain valid UTF-8", path.string())));
    auto persisted = json::parse_as<PersistedOverride>(*bytes);
    if (!persisted)
        return std::unexpected(ServiceEnvError::io(fmt::format("parse {}: {}", path.string(), persisted.error().text())));
    // Surrounding spaces are tolerated, but case counts: " dev " is read as dev and "Dev" is an
    // error.
    auto word = base::trim(persisted->service_env);
    if (word == "dev")
        return AppEnv::Dev;
    if (word == "prod")
        return AppEnv::Prod;
    return std::unexpected(ServiceEnvError::invalid(
        fmt::format("service environment {} is not dev or prod", json::quote(persisted->service_env))));
}

// Fills in next_launch_env from the override file. It reads the file without locking, so the
// caller must hold file_lock().
ServiceEnvSnapshot overlay_pending(fs::path const& data_dir, ServiceEnvSnapshot snapshot)
{
    auto override_env = read_override(data_dir);
    // Only whether the override is available is asked, not whether prod is: a prod build with
    // an available override reports that override for the next launch.
    snapshot.next_launch_env = snapshot.build_env;
    // The first dereference unwraps the expected, the second the optional. A missing or unreadable
    // override leaves the build's environment in place, and so does a dev build.
    if (snapshot.build_env == AppEnv::Prod && override_env && *override_env)
        snapshot.next_launch_env = contains(snapshot.available, **override_env) ? **override_env : AppEnv::Prod;
    return snapshot;
}

// The mutex is shared by all ServiceEnv instances and is held until the returned lock is
// destroyed. It is not recursive, so code that holds it must not call snapshot(). Other processes
// are not kept out.
std::unique_lock<std::mutex> file_lock()
{
    static std::mutex lock;
    return std::unique_lock(lock);
}

std::vector<std::string> nonempty_hosts(std::vector<std::string> const& hosts)
{
    std::vector<std::string> out;
    for (auto const& host : hosts)
        if (auto text = base::trim(host); !text.empty())
            out.emplace_back(text);
    return out;
}

ServiceEnv::ServiceEnv(std::function<AppConfig const*()> installed_config, ServiceEnvOptions options)
    : m_installed_config(std::move(installed_config))
    , m_options(std::move(options))
{
}

// Fixes the running environment from the build config and the saved override. It has to run before
// toggle_next_launch_env, which fails without installed state.
std::expected<ServiceEnvSnapshot, ServiceEnvError> ServiceEnv::init(fs::path const& data_dir, ServiceEnvConfig const& config)
{
    std::optional<AppEnv> override_env;
    {
        auto guard = file_lock();
        // A failed read counts as no override, so a damaged file does not stop the start.
        if (auto read = read_override(data_dir))
            override_env = *read;
    }
    auto server = trimmed_server(config.velmora_server);
    ServiceEnvSnapshot snapshot;
    snapshot.available = available_envs(config.velmora_servers, config.env, server);
    snapshot.service_env = resolve_env(config.env, override_env, snapshot.available);
    // The server configured for the chosen environment wins; the single server fills in when there
    // is none.
    snapshot.service_server = config.velmora_servers.get(snapshot.service_env);
    if (!snapshot.service_server)
        snapshot.service_server = owned(server);
    snapshot.build_server = owned(server);
    snapshot.build_env = config.env;
    // The override has just been applied, so the running and the next environment start out equal.
    // snapshot() works out the pending one afresh later.
    snapshot.next_launch_env = snapshot.service_env;

    m_state.set(Installed { data_dir, snapshot });
    // The stored state is read back and compared, so a repeated init that arrives at the same
    // snapshot and directory succeeds, while a differing stored state is reported as an error.
    auto const* installed = m_state.get();
    if (!installed || installed->snapshot != snapshot || installed->data_dir != data_dir)
        return std::unexpected(ServiceEnvError::invalid("service env is already initialized"));
    return installed->snapshot;
}

// Answers from the installed config while init has not run. The data directory is unknown then, so
// no override is read and the build's environment stands for the running and the next one. Without
// a config the result is a default snapshot.
ServiceEnvSnapshot ServiceEnv::fallback_snapshot() const
{
    AppConfig const* config = m_installed_config ? m_installed_config() : nullptr;
    if (!config)
        return {};
    return {
        .available = available_envs(config->velmora_servers, config->env, trimmed_server(config->velmora_server)),
        .service_server = config->velmora_server,
        .build_server = config->velmora_server,
        .build_env = config->env,
        .service_env = config->env,
        .next_launch_env = config->env,
    };
}

// Reads neither the file nor the lock, so it suits frequent calls, but its next_launch_env does
// not follow a later toggle; snapshot() does.
ServiceEnvSnapshot ServiceEnv::running_snapshot() const
{
    if (auto const* installed = m_state.get())
        return installed->snapshot;
    return fallback_snapshot();
}

// Reads the override file on each call after init, under the lock, so it never sees a toggle of
// this process halfway.
ServiceEnvSnapshot ServiceEnv::snapshot() const
{
    auto guard = file_lock();
    if (auto const* installed = m_state.get())
        return overlay_pending(installed->data_dir, installed->snapshot);
    return fallback_snapshot();
}

// Replaces the override file. The temporary path is the same for every call, so the caller must
// hold file_lock() to keep two writers apart.
std::expected<void, ServiceEnvError> ServiceEnv::write_override(fs::path const& path, AppEnv env) const
{
    fs::path const dir = path.parent_path();
    if (auto created = base::create_private_directories(dir); !created)
        return std::unexpected(ServiceEnvError::io(fmt::format("create {}: {}", dir.string(), created.error().message())));

    json::Value value = json::Value::object();
    value["serviceEnv"] = std::string(as_str(env));
    // Gives "service-env.json.tmp" beside the target. The rename stays within one directory.
    fs::path const temp = with_suffix(path, ".tmp");
    // The temporary file is replaced in one rename, so a reader (or the disk after a crash)
    // sees the old override or the new one, never part of either; no backup is needed.
    bool temp_written = false;
    // The step callback notes whether the temporary file was completed, so the error below can
    // name the path that failed: the temporary one before that point, the target after it. The
    // optional hook sees every reported step.
    auto written = base::write_file_atomically(path, json::write_pretty(value),
        { .temp_path = temp, .after_step = [&](base::AtomicWriteStep step) {
             if (step == base::AtomicWriteStep::TempWritten)
                 temp_written = true;
             if (m_options.after_write_step)
                 m_options.after_write_step(step);
         } });
    if (!written)
        return std::unexpected(ServiceEnvError::io(
            fmt::format("write {}: {}", (temp_written ? path : temp).string(), written.error().message())));
    std::error_code ignored;
    fs::remove(with_suffix(path, ".bak"), ignored); // left by an older way of replacing the file
    return {};
}

// Asks for the opposite of the environment now running, not of the one pending. In a prod build
// running prod, the first call saves "dev" and a second call changes nothing; the way back opens
// after a restart in dev.
std::expected<ServiceEnvSnapshot, ServiceEnvError> ServiceEnv::toggle_next_launch_env()
{
    auto const* installed = m_state.get();
    if (!installed)
        return std::unexpected(ServiceEnvError::not_initialized());
    auto guard = file_lock();
    auto const& running = installed->snapshot;
    AppEnv const target = other(running.service_env);
    AppEnv const build = running.build_env;

    // A dev build always runs dev, so there is nothing to switch to.
    if (running.service_env == AppEnv::Dev && build == AppEnv::Dev)
        return std::unexpected(ServiceEnvError::invalid("only a prod build can switch the service environment"));
    // An override away from a build environment that is not available would be ignored by
    // resolve_env at the next launch, so it is refused here.
    if (target != build && !contains(running.available, build))
        return std::unexpected(ServiceEnvError::invalid("the build environment has no configured Velmora server"));
    if (!contains(running.available, target))
        return std::unexpected(ServiceEnvError::invalid(
            fmt::format("service environment '{}' is not configured in this build", as_str(target))));

    // The override to leave behind: none when the build's own environment is wanted.
    bool const want_override = target != build;
    auto current = read_override(installed->data_dir);
    bool unchanged = false;
    // If the file could not be read, `unchanged` stays false, and the damaged file is overwritten
    // or removed below.
    if (current) {
        // An override for an environment that is not available counts as none.
        bool const has_effective = current->has_value() && contains(running.available, **current);
        unchanged = want_override ? has_effective && **current == target : !has_effective;
    }
    if (!unchanged) {
        fs::path const path = persist_path(installed->data_dir);
        if (want_override) {
            VELMORA_TRY_VOID(write_override(path, target));
        } else {
            std::error_code error;
            fs::remove(path, error);
            // A file that is already gone is the wanted result, not an error.
            if (error && error != std::errc::no_such_file_or_directory)
                return std::unexpected(ServiceEnvError::io(fmt::format("remove {}: {}", path.string(), error.message())));
        }
    }
    // Reads the file again while the lock is still held, so the reported next environment is what
    // is now on disk.
    return overlay_pending(installed->data_dir, running);
}

std::optional<std::string> ServiceEnv::service_velmora_server() const
{
    auto server = running_snapshot().service_server;
    if (server && server->empty())
        return std::nullopt;
    return server;
}

// Unlike service_velmora_server, this falls back to the installed config when the snapshot has no
// server, as after an init with a blank one. An empty string is returned as no server.
std::optional<std::string> ServiceEnv::build_velmora_server() const
{
    auto server = running_snapshot().build_server;
    if (!server) {
        AppConfig const* config = m_installed_config ? m_installed_config() : nullptr;
        if (config)
            server = config->velmora_server;
    }
    if (server && server->empty())
        return std::nullopt;
    return server;
}

// Picks the link hosts for the running environment, dropping blank entries. Its own list wins
// whenever it is set, even if empty. If just the other environment has hosts, the result is empty,
// so the shared list is not used: running prod with hosts for dev alone gives none. The shared
// list applies when neither has any.
std::vector<std::string> ServiceEnv::service_app_link_hosts() const
{
    AppConfig const* config = m_installed_config ? m_installed_config() : nullptr;
    if (!config || !config->app_links)
        return {};
    auto const& links = *config->app_links;
    AppEnv const running = service_env();
    auto const& own = running == AppEnv::Dev ? links.hosts_by_env.dev : links.hosts_by_env.prod;
    auto const& others = running == AppEnv::Dev ? links.hosts_by_env.prod : links.hosts_by_env.dev;
    if (own)
        return nonempty_hosts(*own);
    if (others && !others->empty())
        return {};
    return nonempty_hosts(links.hosts);
}

// Created on first use. The config is fetched through the function at each need, not at
// construction, so one installed later is still seen.
ServiceEnv& service_env_state()
{
    static ServiceEnv state([] { return app_config(); });
    return state;
}

std::expected<ServiceEnvSnapshot, ServiceEnvError> init_service_env(fs::path const& data_dir, ServiceEnvConfig const& config)
{
    return service_env_state().init(data_dir, config);
}
ServiceEnvSnapshot running_snapshot() { return service_env_state().running_snapshot(); }
ServiceEnvSnapshot snapshot() { return service_env_state().snapshot(); }
AppEnv service_env() { return service_env_state().service_env(); }
std::expected<ServiceEnvSnapshot, ServiceEnvError> toggle_next_launch_env() { return service_env_state().toggle_next_launch_env(); }
std::optional<std::string> service_velmora_server() { return service_env_state().service_velmora_server(); }
std::optional<std::string> build_velmora_server() { return service_env_state().build_velmora_server(); }
std::vector<std::string> service_app_link_hosts() { return service_env_state().service_app_link_hosts(); }

}
