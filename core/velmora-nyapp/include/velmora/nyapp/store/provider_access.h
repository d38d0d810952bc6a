#pragma once

// The store never talks to the cloud service itself: it asks two provider objects that the
// product registers once at start-up. Until the update provider is registered every update
// check answers "no update" (the no-op provider) and first installs from the network are
// refused; until the registry provider is registered nothing is gated by the registry.

#include <velmora/nyapp/package/error.h>
#include <velmora/provider/provider.h>
#include <velmora/update/provider.h>

#include <memory>

namespace velmora::nyapp {

// Answers "no update" at once, never fails.
class NoOpProvider final : public update::UpdateProvider {
public:
    void check_update(update::UpdateTarget const& target, update::ProviderCheckDone done) override;
};

// Fill their slot once; a second fill is a programming error and stops the process with
// "register_provider called more than once" / "register_nyapp_registry_provider called more
// than once". Readers take no lock.
void register_provider(std::shared_ptr<update::UpdateProvider> provider);
void register_nyapp_registry_provider(std::shared_ptr<provider::NyAppRegistryProvider> provider);

// The registered update provider, or the no-op provider.
std::shared_ptr<update::UpdateProvider> get_provider();
// Whether an update provider was registered (the no-op provider does not count).
bool has_registered_provider();
// The registered registry provider, or null.
std::shared_ptr<provider::NyAppRegistryProvider> nyapp_registry_provider();

// A provider failure as the host error with the business code as its code, the provider's
// message, and the detail {"bizCode": number, "providerCode": word, "detail": message}:
// invalid request 1002, not found 1003, network 5001, timeout 5002, server 5003, permission
// denied 3000, internal 1005.
NyAppError provider_error_to_nyapp_error(provider::ProviderError const& error);
NyAppError provider_error_to_nyapp_error(update::ProviderError const& error);

}
