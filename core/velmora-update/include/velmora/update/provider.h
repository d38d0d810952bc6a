#pragma once

// The update provider: the service that answers which package of a target is current. The
// cloud client implements it; the host-application update and the mini-app update manager ask
// it.

#include <velmora/provider/provider.h>
#include <velmora/update/package.h>
#include <velmora/update/target.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::update {

// Why a provider could not answer. Displayed "[{kind}] {message}".
struct ProviderError {
    enum class Kind : std::uint8_t { InvalidRequest, NotFound, Network, Timeout, Server, PermissionDenied, Internal };
    Kind kind = Kind::Internal;
    std::string message;

    // "invalid_request", "not_found", "network", "timeout", "server", "permission_denied",
    // "internal".
    static std::string_view kind_name(Kind kind)
    {
        switch (kind) {
        case Kind::InvalidRequest:
            return "invalid_request";
        case Kind::NotFound:
            return "not_found";
        case Kind::Network:
            return "network";
        case Kind::Timeout:
            return "timeout";
        case Kind::Server:
            return "server";
        case Kind::PermissionDenied:
            return "permission_denied";
        case Kind::Internal:
            break;
        }
        return "internal";
    }
    // Appended piece by piece: GCC 12 takes a literal joined onto a temporary string for an
    // overlapping copy.
    std::string to_string() const
    {
        std::string text = "[";
        text += kind_name(kind);
        text += "] ";
        text += message;
        return text;
    }
    bool operator==(ProviderError const&) const = default;
};

using ProviderCheckDone
    = std::move_only_function<void(std::expected<std::optional<UpdatePackageInfo>, ProviderError>)>;

// Every update provider also answers for the device's fingerprint, by default with none.
class UpdateProvider : public provider::FingerprintProvider {
public:
    virtual ~UpdateProvider() = default;
    // The package offered for `target`, or none when nothing newer exists. `done` runs once,
    // on any thread.
    virtual void check_update(UpdateTarget const& target, ProviderCheckDone done) = 0;
};

}
