#pragma once

// What start-up and the mini-app runtime hand each other: the logic extensions, the native
// authorities the runtime creates, and the runtime's services and handles.

#include <velmora/nyapp/package/error.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velmora::platform {
struct PlatformOptions;
}

namespace velmora::nyapp {

struct ResourceGrantRequest;
class NativeControlPlaneAuthority;
class TerminalAutomationAuthority;

// A script-API extension that the logic runtime installs into every mini-app's context.
class LogicExtension {
public:
    virtual ~LogicExtension() = default;
    virtual std::string name() const = 0;
};

using ResourceGrantResolver = std::function<void(ResourceGrantRequest&)>;

// The native control authorities the runtime creates at its start and hands to start-up's
// installer, once.
struct NativeAuthorities {
    std::shared_ptr<NativeControlPlaneAuthority> settings;
    std::shared_ptr<NativeControlPlaneAuthority> logic;
    std::shared_ptr<NativeControlPlaneAuthority> browser;
    std::shared_ptr<TerminalAutomationAuthority> terminal;
};

// Installs the authorities into their slots; the first failure's text ends the runtime start.
using NativeAuthorityInstaller = std::function<std::expected<void, std::string>(NativeAuthorities const&)>;

// What the runtime hands back to start-up.
struct RuntimeHandles {
    std::shared_ptr<NativeControlPlaneAuthority> browser_authority;
};

// What start-up asks of the mini-app runtime and its host-route layer.
class RuntimeServices {
public:
    virtual ~RuntimeServices() = default;

    // Starts the mini-app runtime once: directories, metadata database, workers, the
    // manager of running apps and the Home mini-app; calls `installer` once with the
    // authorities it creates.
    virtual std::expected<RuntimeHandles, NyAppError> init_with_native_authority(
        platform::PlatformOptions const& record, ResourceGrantResolver app_resolver,
        ResourceGrantResolver devtools_resolver, NativeAuthorityInstaller installer)
        = 0;

    // Registers an app id that runs without a package and with logic off.
    virtual void register_synthetic_nyapp(std::string const& app_id) = 0;

    // The framework's built-in host routes, once per process.
    virtual void register_builtin_routes() = 0;

    // Runs `task` at once inside the guard against nested host-extension registration.
    virtual void run_host_extension_registration(std::move_only_function<void()> task) = 0;

    // Registers the framework's own logic extension.
    virtual void register_framework_logic_extension(std::shared_ptr<LogicExtension> extension) = 0;
};

}
