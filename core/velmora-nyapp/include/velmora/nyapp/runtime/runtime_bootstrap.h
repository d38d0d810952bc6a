#pragma once

// The start of the mini-app runtime, once per process: the platform slot, the resource-grant
// resolvers and host hooks, the native authorities, the runtime directories, the metadata
// database, the logic workers, the manager of running apps, the Home mini-app installed or
// refreshed from the application bundle, and the cache clean-up.

#include <velmora/nyapp/app/nyapp_hooks.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/runtime_ops_impl.h>
#include <velmora/nyapp/manager/runtime_start.h>
#include <velmora/update/version.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp {

// The process fault handler the runtime's start installs: a failure nothing caught is logged at
// error level before the process ends the way it would have without it.
void install_fault_handler();
// The line it logs for the failure in flight: "nyapp runtime panic: {message} at {location}",
// the message "unknown panic message" when the failure carries no text. A C++ failure carries
// no place of its own, so the location reads "unknown location".
std::string fault_report(std::exception_ptr fault);

// What the runtime is built over. The logic executor, the page, surface and store services
// are required: the start refuses with "... is not linked" rather than run half-wired.
struct RuntimeWiring {
    // Starts the logic executor thread with that many workers and answers the pool.
    std::function<std::expected<std::shared_ptr<NyAppWorkers>, NyAppError>(std::size_t workers)> start_logic_executor;
    std::shared_ptr<LogicWorkerServices> logic;
    std::shared_ptr<PageServices> pages;
    std::shared_ptr<SurfaceServices> surfaces;
    std::shared_ptr<StoreServices> store;
    // Trims one per-app cache directory to the limit (the host services' clean-up rule).
    std::function<void(std::filesystem::path const& dir, std::uint64_t limit)> trim_cache_dir;
    // The host's clock by default.
    std::shared_ptr<LifecycleClock> clock;
    // The hooks handed to every running app (display language, appearance, chrome script).
    NyAppHostHooks host_hooks;
};

// The directories of the runtime below the data and cache directories, created in order.
std::expected<void, NyAppError> prepare_runtime_directories(
    std::filesystem::path const& data_dir, std::filesystem::path const& cache_dir);

// Copies the Home app's package from the application bundle (the asset directory named
// after the app id) into `target`, through a staging directory beside it, so that a failed
// copy leaves the previous install in place. Empty files and directories are not copied.
std::expected<void, NyAppError> install_bundled_package(
    platform::Platform const& platform, std::string const& app_id, std::filesystem::path const& target);

// The version of the Home app's installed copy (release channel), or none when it must be
// installed again: no install record; a record whose folder or manifest is gone (the record is
// removed); a manifest that cannot be read or is not valid (logged, the record kept); a
// manifest without pages (logged, the record removed).
std::optional<update::Version> inspect_installed_home(std::string const& home_id);

// Why start-up installs the Home app from the application bundle, or none when the installed
// copy is kept: an active development session wins, then a missing or unusable install, then a
// bundled version newer than the installed one.
std::optional<std::string> home_install_reason(
    bool dev_session, std::optional<update::Version> const& installed, update::Version const& shipped);

class NyAppRuntime final : public RuntimeServices {
public:
    static constexpr std::size_t LOGIC_WORKERS = 5;

    explicit NyAppRuntime(RuntimeWiring wiring);

    std::expected<RuntimeHandles, NyAppError> init_with_native_authority(platform::PlatformOptions const& record,
        ResourceGrantResolver app_resolver, ResourceGrantResolver devtools_resolver,
        NativeAuthorityInstaller installer) override;
    void register_synthetic_nyapp(std::string const& app_id) override;
    // The built-in routes belong to the host-route layer; none is registered here yet.
    void register_builtin_routes() override;
    void run_host_extension_registration(std::move_only_function<void()> task) override;
    void register_framework_logic_extension(std::shared_ptr<LogicExtension> extension) override;

    // After a successful start: the manager, its operations and the Home app id.
    std::shared_ptr<NyApps> manager() const { return m_manager; }
    std::shared_ptr<NyAppOperations> operations() const { return m_operations; }
    std::optional<std::string> const& home_app_id() const { return m_home_app_id; }

    // Schedules the clean-up of every per-app cache directory; nothing when the limit is 0.
    void spawn_cache_cleanup(std::filesystem::path const& data_dir);

private:
    std::expected<void, NyAppError> check_wiring() const;
    std::expected<void, NyAppError> setup_home(std::string const& home_id, std::string const& home_version);

    RuntimeWiring m_wiring;
    std::shared_ptr<platform::Platform> m_platform;
    std::shared_ptr<NyApps> m_manager;
    std::shared_ptr<NyAppOperations> m_operations;
    std::optional<std::string> m_home_app_id;
    bool m_routes_registered = false;
};

}
