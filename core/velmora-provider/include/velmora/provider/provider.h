#pragma once

// How the framework reaches a cloud back end: the providers of the host fingerprint, the mini-app
// registry and updates, their records and errors.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::provider {

// How the framework reaches a cloud back end without depending on one. The cloud client
// implements these; without a cloud the defaults below do nothing.

enum class ProviderErrorCode : std::uint8_t {
    InvalidRequest,
    NotFound,
    Network,
    Timeout,
    Server,
    PermissionDenied,
    Internal,
};

// "invalid_request", "not_found", "network", "timeout", "server", "permission_denied", "internal".
char const* to_word(ProviderErrorCode code);

struct ProviderError {
    std::string message;
    ProviderErrorCode code = ProviderErrorCode::Internal;
    // "[word] message"
    std::string to_string() const;
    bool operator==(ProviderError const&) const = default;
};

struct FingerprintError {
    std::string to_string() const { return "device_id_unavailable"; }
};

enum class NyAppStatus : std::uint8_t { Unknown, Published, Maintain, Delisted, Suspended };

// Trimmed and ASCII-lower-cased, matched against the status words; anything else is Unknown.
NyAppStatus nyapp_status_from_str_lossy(std::string_view text);
// "unknown", "published", "maintain", "delisted", "suspended".
char const* as_str(NyAppStatus status);

struct NyAppNetworkPermission {
    std::vector<std::string> domains;
    bool operator==(NyAppNetworkPermission const&) const = default;
};

// Absent members mean the registry stated nothing, which differs from an empty list.
struct NyAppPermissions {
    std::optional<NyAppNetworkPermission> network;
    std::optional<std::vector<std::string>> privileges;

    NyAppPermissions with_network(std::vector<std::string> domains) &&;
    NyAppPermissions with_privileges(std::vector<std::string> privileges) &&;
    bool operator==(NyAppPermissions const&) const = default;
};

struct NyAppRegistryInfo {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> icon_url;
    std::optional<NyAppPermissions> permissions;
    NyAppStatus status = NyAppStatus::Unknown;
};

template<typename T>
using ProviderDone = std::move_only_function<void(std::expected<T, ProviderError>)>;

class FingerprintProvider {
public:
    virtual ~FingerprintProvider() = default;
    // A stable identifier of this device; none by default.
    virtual std::optional<std::string> get_fingerprint() { return std::nullopt; }
};

class PushNotificationProvider {
public:
    virtual ~PushNotificationProvider() = default;
    // Registers the device's push token with the back end; by default succeeds doing nothing.
    virtual void bind_push_token(std::string const& token, ProviderDone<void> done)
    {
        (void)token;
        done({});
    }
};

class NyAppRegistryProvider {
public:
    virtual ~NyAppRegistryProvider() = default;
    // The registry's answer for the app on one release channel: `draft` asks for the draft
    // channel's record, which carries that channel's own permissions.
    virtual void fetch_registry_info(std::string const& appid, bool draft, ProviderDone<NyAppRegistryInfo> done) = 0;
};

// The process's push notification provider: this desktop gives none, so nothing installs one and
// it is null.
std::shared_ptr<PushNotificationProvider> push_notification_provider();

}
