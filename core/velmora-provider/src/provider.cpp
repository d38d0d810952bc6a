/*
 * Gives error codes and app statuses their fixed words, reads statuses back, builds permission
 * records and hands out the process-wide push provider. Reading a status compares the cleaned text
 * with what as_str returns, so both directions share one spelling of each word.
 */
#include <velmora/provider/provider.h>

#include <velmora/base/threads/set_once.h>
#include <velmora/base/text/strings.h>

#include <fmt/format.h>

namespace velmora::provider {

char const* to_word(ProviderErrorCode code)
{
    switch (code) {
    case ProviderErrorCode::InvalidRequest:
        return "invalid_request";
    case ProviderErrorCode::NotFound:
        return "not_found";
    case ProviderErrorCode::Network:
        return "network";
    case ProviderErrorCode::Timeout:
        return "timeout";
    case ProviderErrorCode::Server:
        return "server";
    case ProviderErrorCode::PermissionDenied:
        return "permission_denied";
    case ProviderErrorCode::Internal:
        // Leaves the switch for the shared return, which also answers a value outside the
        // enumerators.
        break;
    }
    return "internal";
}

std::string ProviderError::to_string() const { return fmt::format("[{}] {}", to_word(code), message); }

NyAppStatus nyapp_status_from_str_lossy(std::string_view text)
{
    auto word = base::to_ascii_lower(base::trim(text));
    // Unknown is left out because the final return covers it: "unknown" and an unlisted word such
    // as "retired" end alike. A new status must be added here and in as_str, or its word reads as
    // Unknown.
    for (auto status : { NyAppStatus::Published, NyAppStatus::Maintain, NyAppStatus::Delisted, NyAppStatus::Suspended })
        if (word == as_str(status))
            return status;
    return NyAppStatus::Unknown;
}

char const* as_str(NyAppStatus status)
{
    switch (status) {
    case NyAppStatus::Published:
        return "published";
    case NyAppStatus::Maintain:
        return "maintain";
    case NyAppStatus::Delisted:
        return "delisted";
    case NyAppStatus::Suspended:
        return "suspended";
    case NyAppStatus::Unknown:
        break;
    }
    return "unknown";
}

NyAppPermissions NyAppPermissions::with_network(std::vector<std::string> domains) &&
{
    network = NyAppNetworkPermission { std::move(domains) };
    // *this is an lvalue even in an &&-qualified member; without the move the lists would be
    // copied.
    return std::move(*this);
}

NyAppPermissions NyAppPermissions::with_privileges(std::vector<std::string> list) &&
{
    privileges = std::move(list);
    return std::move(*this);
}

namespace {

base::SetOnce<std::shared_ptr<PushNotificationProvider>>& push_slot()
{
    static base::SetOnce<std::shared_ptr<PushNotificationProvider>> s_slot;
    return s_slot;
}

}

std::shared_ptr<PushNotificationProvider> push_notification_provider()
{
    auto const* provider = push_slot().get();
    // An unset slot gives a null pointer, which becomes an empty shared_ptr.
    return provider ? *provider : nullptr;
}

}
