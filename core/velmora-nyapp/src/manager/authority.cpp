/*
 * Keeps the platform registered for the process and checks authorities against it. An authority
 * without a scope is valid while its platform is alive and is the registered one; one with a scope
 * needs a live owner that holds the host grant. The state is read anew on each call, so an
 * authority can lapse after it was handed out.
 */
#include <velmora/nyapp/manager/authority.h>

#include <velmora/base/set_once.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/routes/app_scope.h>

namespace velmora::nyapp {

namespace {

base::SetOnce<std::shared_ptr<platform::Platform>>& platform_slot()
{
    static base::SetOnce<std::shared_ptr<platform::Platform>> slot;
    return slot;
}

bool is_registered(std::weak_ptr<platform::Platform> const& weak)
{
    auto platform = weak.lock();
    // The null test comes first, since an expired platform and an empty slot would otherwise
    // compare as equal.
    return platform && platform == get_platform();
}

}

bool register_platform(std::shared_ptr<platform::Platform> platform)
{
    return platform_slot().set(std::move(platform));
}

std::shared_ptr<platform::Platform> get_platform()
{
    auto const* platform = platform_slot().get();
    return platform ? *platform : nullptr;
}

bool NativeControlPlaneAuthority::validate() const { return is_registered(m_platform); }

TerminalAutomationAuthority::TerminalAutomationAuthority(AppScope scope)
    : m_scope(std::make_shared<AppScope const>(std::move(scope)))
{
}

bool TerminalAutomationAuthority::validate() const { return !validation_error(); }

std::optional<std::string> TerminalAutomationAuthority::validation_error() const
{
    if (!m_scope) {
        auto platform = m_platform.lock();
        if (!platform)
            return "native host runtime is no longer live";
        if (platform != get_platform())
            return "terminal authority does not match the live native host";
        return std::nullopt;
    }
    auto live = m_scope->owner.live_owner();
    if (live && (*live)->has_resource_grant(AppResourceGrant::Host))
        return std::nullopt;
    return "terminal automation authority no longer matches a live app session";
}

std::optional<std::pair<std::string, std::uint64_t>> TerminalAutomationAuthority::owner() const
{
    // An authority bound to a platform has no owner, nor has a scope without an app id.
    if (!m_scope || !m_scope->app_id)
        return std::nullopt;
    return std::pair { *m_scope->app_id, m_scope->session_id };
}

}
