/*
 * Keeps short-lived grants, one for each pair of app id and session id, and spends one when a
 * caller that needs it asks to come to the front. Recording and taking share one map under one
 * mutex, and both get the current time from their caller.
 */
#include <velmora/logic/call/user_activation.h>

#include <velmora/base/threads/kept_past_exit.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/script_errors.h>

#include <fmt/format.h>

namespace velmora::logic::user_activation {

namespace {

bool is_valid(GrantRegistry::Clock::time_point recorded, GrantRegistry::Clock::time_point now)
{
    // The age is cut to whole seconds and must stay below the lifetime: were that 5 seconds, an
    // age of 4.9 would count as 4 and pass, and 5.0 would fail.
    return std::chrono::duration_cast<std::chrono::seconds>(now - recorded) < GRANT_LIFETIME;
}

}

void GrantRegistry::record(std::string const& app_id, std::uint64_t session_id, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    // Clearing expired grants here keeps those that nobody takes from piling up.
    std::erase_if(m_grants, [now](auto const& entry) { return !is_valid(entry.second, now); });
    m_grants.insert_or_assign({ app_id, session_id }, now);
}

bool GrantRegistry::take(std::string const& app_id, std::uint64_t session_id, Clock::time_point now)
{
    std::lock_guard lock(m_mutex);
    auto found = m_grants.find({ app_id, session_id });
    if (found == m_grants.end())
        return false;
    auto const recorded = found->second;
    // Erased before its age is judged, so a grant works at most once and a stale one goes too.
    m_grants.erase(found);
    return is_valid(recorded, now);
}

std::size_t GrantRegistry::size() const
{
    std::lock_guard lock(m_mutex);
    return m_grants.size();
}

// Kept past the exit: a logic worker takes grants from it until it is joined.
GrantRegistry& grants()
{
    static base::KeptPastExit<GrantRegistry> registry;
    return *registry;
}

std::expected<void, script::ScriptError> take_bring_to_front_grant(
    nyapp::HostInvocationContext const& caller, GrantRegistry& registry, GrantRegistry::Clock::time_point now)
{
    auto const scope = authorization::AttentionScope::of(caller);
    if (!scope.owner())
        return {};
    // Callers other than an AppCaller are looked up under session 0.
    std::uint64_t session_id = 0;
    if (auto const* app_caller = std::get_if<nyapp::AppCaller>(&caller.caller))
        session_id = app_caller->session_id;
    if (registry.take(*scope.owner(), session_id, now))
        return {};
    return std::unexpected(i18n::host_error_from_business_code_with_detail(i18n::CODE_PERMISSION_DENIED,
        fmt::format("{}: a guest nyapp may come forward only right after the person picks an action on its "
                    "ny.host.banner",
            "ny.surface.bringToFront")));
}

}
