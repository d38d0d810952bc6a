#pragma once

// The product's one host add-on: through it the framework's start-up reaches the product's
// commands, control namespaces, script namespace and services.

#include <velmora/host/host_addon.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace brevon::native {

class AppHostAddon final : public velmora::host_addon::HostAddon {
public:
    void install_product_cli(velmora::product_cli::ProductCli& cli) override;
    void install_logic_extensions() override;
    void install_host_apis() override;
    void start_services() override;
};

// Whether this build publishes the command locator: always without a loaded configuration,
// otherwise only for a "prod" build.
bool publishes_locator();

// The start-up clean-up of the state directory: the file an earlier version left there.
void remove_earlier_files(std::filesystem::path const& state_dir);

// The agent detector's warm-up, scheduled on the host executor by start_services; the agent
// bridge installs it with its script namespace.
using WarmUp = std::function<void()>;
void install_agent_warm_up(WarmUp warm_up);

}
