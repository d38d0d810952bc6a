#pragma once

// Host add-ons: the interface through which a product joins the framework at start-up (its
// commands, settings targets, script namespaces and launch campaign), and their registration.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::nyapp {
struct ResourceGrantRequest;
}
namespace velmora::service::navigation {
class NavigationRoutes;
}
namespace velmora::settings_target {
class StaticSettingsTargetRegistrar;
}
namespace velmora::settings_destination {
class NativeSettingsActionRegistrar;
}
namespace velmora::product_cli {
class ProductCli;
}

namespace velmora::host_addon {

// What an add-on is told when it chooses the launch campaign.
struct CampaignContext {
    std::filesystem::path data_dir;
    // The launch face the user interface shows: true for the dark one.
    bool dark = false;
};

struct CampaignCacheKey {
    std::string key;
};
struct CampaignArtFile {
    std::filesystem::path path;
};

// An add-on's answer: where the campaign art comes from (nothing by default) and for how
// long it is shown (absent: the campaign default).
struct CampaignChoice {
    std::variant<std::monostate, CampaignCacheKey, CampaignArtFile> source;
    std::optional<std::uint32_t> duration_ms;
};

// A product's extension of the framework. The framework calls every registered add-on at
// fixed points of the command-line check, of start-up, of grant sealing and of the
// campaign thread. Add-ons are shared between threads and keep their own state behind
// their own locks.
class HostAddon {
public:
    virtual ~HostAddon() = default;

    virtual void install_product_cli(product_cli::ProductCli& cli) = 0;
    virtual void on_bootstrap_start() { }
    virtual void declare_static_settings_targets(settings_target::StaticSettingsTargetRegistrar&) { }
    virtual std::expected<void, std::string> install_native_settings_actions(
        settings_destination::NativeSettingsActionRegistrar&)
    {
        return {};
    }
    virtual std::expected<void, std::string> install_navigation_routes(service::navigation::NavigationRoutes&)
    {
        return {};
    }
    virtual void install_logic_extensions() = 0;
    virtual void install_host_apis() = 0;
    virtual void issue_app_resource_grants(nyapp::ResourceGrantRequest&) { }
    virtual void issue_devtools_resource_grants(nyapp::ResourceGrantRequest&) { }
    virtual CampaignChoice select_campaign(CampaignContext const&) { return {}; }
    virtual void on_browser_registered() { }
    virtual void start_services() = 0;
};

using HostAddonList = std::vector<std::shared_ptr<HostAddon>>;

// Appends to the process-wide registry; duplicates are kept (and called twice).
void register_host_addon(std::shared_ptr<HostAddon> addon);

// A registration that ends with its scope: the entry it appended is taken out of the registry
// again when it goes. For add-ons that refer to state which ends before the process does (a
// test's own), whose hooks a later caller in the same process would otherwise run on freed
// memory. A snapshot taken before the end still holds the add-on itself.
class ScopedHostAddon {
public:
    explicit ScopedHostAddon(std::shared_ptr<HostAddon> addon);
    ~ScopedHostAddon();
    ScopedHostAddon(ScopedHostAddon const&) = delete;
    ScopedHostAddon& operator=(ScopedHostAddon const&) = delete;

private:
    std::uint64_t m_entry;
};

// The registered add-ons in registration order, copied under the registry lock. Hooks run on
// such a copy after the lock is released, so a hook may register add-ons itself.
HostAddonList snapshot_host_addons();

// Call `hook` on every add-on of a fresh snapshot, in order.
void for_each_host_addon(std::function<void(HostAddon&)> const& hook);

// Call `hook` on every add-on of a fresh snapshot until one reports an error, which is returned.
std::expected<void, std::string> try_each_host_addon(
    std::function<std::expected<void, std::string>(HostAddon&)> const& hook);

void resolve_app_resource_grants(nyapp::ResourceGrantRequest& request);
void resolve_devtools_resource_grants(nyapp::ResourceGrantRequest& request);

// A one-shot task owning a snapshot; running it installs every add-on's logic extensions.
std::move_only_function<void()> run_install_logic_extensions();

}

// The product's registrar: registers its add-on once per process. Defined by the product.
extern "C" void velmora_register_host_addon();
