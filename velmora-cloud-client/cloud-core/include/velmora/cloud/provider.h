#pragma once

// The cloud client as the framework's mini-app registry and update provider: one GET against
// the cloud server for a mini-app's registry record or for the package a target should run,
// its answer read into the framework's types and its failures into provider errors.

#include <velmora/provider/provider.h>
#include <velmora/update/provider.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::cloud {

// Blanks around and every trailing "/" removed; none when nothing is left.
std::optional<std::string> provider_base_url(std::optional<std::string> const& server);

provider::ProviderError classify_transport_error(std::string message);
provider::ProviderError classify_http_status(std::uint16_t status, std::string message);
// "message" (or, without one, "error") of a JSON body when it is a non-blank string, else the
// compact JSON text of the body; none for a body that is no JSON.
std::optional<std::string> response_error_detail(std::string_view body);
// Appends the trimmed value unless it is blank or "unknown" in any case.
void push_header(std::vector<std::pair<std::string, std::string>>& headers, std::string name, std::string_view value);

namespace registry {
// "/api/v2/nyapp/{id}?channel={channel}", both percent-encoded.
std::string registry_path(std::string_view app_id, std::string_view channel);
// The record, none when the registry has none (a blank id, no server, a 404, a blank appId).
std::expected<std::optional<provider::NyAppRegistryInfo>, provider::ProviderError> fetch_registry_info(
    std::optional<std::string> const& server, std::string_view app_id, bool draft);
}

namespace update_client {
// The package offered for the target, none when nothing newer exists. `server` is the build's
// cloud server for the host application and the running environment's for everything else.
std::expected<std::optional<update::UpdatePackageInfo>, update::ProviderError> check_update(
    std::optional<std::string> const& server, update::UpdateTarget const& target);
}

// Registry and update provider of the running host; each request runs on a thread of its own.
// Its device fingerprint is the host fingerprint of the velmora id with the installation id of
// the data folder.
class VelmoraProvider final : public provider::NyAppRegistryProvider, public update::UpdateProvider {
public:
    VelmoraProvider(std::string velmora_id, std::filesystem::path data_dir);
    std::optional<std::string> get_fingerprint() override;
    void fetch_registry_info(std::string const& appid, bool draft, provider::ProviderDone<provider::NyAppRegistryInfo> done) override;
    void check_update(update::UpdateTarget const& target, update::ProviderCheckDone done) override;

private:
    std::string m_velmora_id;
    std::filesystem::path m_data_dir;
};

}
