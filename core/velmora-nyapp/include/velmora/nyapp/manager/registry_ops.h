#pragma once

// Entries into the mini-app runtime for callers that exist before it starts. Start-up builds
// the host's navigation and the Settings command before the runtime has created its manager
// of running apps, so these find the manager anew at every call: through the runtime registry
// by default. Until the manager exists the creating operations fail with "NyApps manager not
// initialized" and the queries answer nothing.

#include <velmora/nyapp/manager/control_app.h>
#include <velmora/nyapp/manager/runtime_ops.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {

class NyApps;
class NyAppOperations;
class PageInstance;

// Finds the manager of running apps; null while there is none.
using ManagerLocator = std::function<std::shared_ptr<NyApps>()>;

// The manager installed in the runtime registry, or null.
std::shared_ptr<NyApps> registry_manager();

class LazyRuntimeOps final : public RuntimeOps {
public:
    explicit LazyRuntimeOps(ManagerLocator locate = registry_manager);

    Channel resolve_open_channel(std::string const& app_id, std::optional<Channel> requested) override;
    void prepare_nyapp_open(std::string const& app_id, Channel channel, OpenDone done) override;
    void notify_open_blocked(NyAppError const& error) override;
    std::expected<std::shared_ptr<RunningNyApp>, NyAppError> ensure_nyapp(
        std::string const& app_id, Channel channel) override;
    std::expected<void, NyAppError> open_nyapp(std::string const& app_id, NyAppStartupOptions options) override;
    std::shared_ptr<RunningNyApp> try_get(std::string const& app_id) override;

    // The operations over the manager found now; null while there is none.
    std::shared_ptr<NyAppOperations> operations();

private:
    ManagerLocator m_locate;
    std::mutex m_mutex;
    std::shared_ptr<NyAppOperations> m_operations; // over the last manager found
};

namespace runtime_registry {
// The page of that instance id (normalised first) in any live app; null before the runtime
// starts or for a malformed id.
std::shared_ptr<PageInstance> find_page_by_instance_id(std::string_view instance_id);
}

// Opens the Control app (the configured home mini-app) for the native host.
class NyAppControlAppOpener final : public ControlAppOpener {
public:
    // `home_app_id` answers the configured home app id (the application configuration's by
    // default); the manager checks it again under the app id's transition lock.
    explicit NyAppControlAppOpener(ManagerLocator locate = registry_manager,
        std::function<std::optional<std::string>()> home_app_id = {});

    std::expected<std::string, NyAppError> open_control_app_page(NativeControlPlaneAuthority const& authority,
        std::string const& app_id, NyAppStartupOptions const& options) override;

private:
    ManagerLocator m_locate;
    std::function<std::optional<std::string>()> m_home_app_id;
};

}
