#pragma once

// Short-lived, single-use user-activation grants. A guest mini-app (any but the Control app)
// may bring itself to the front only right after the person picked an action on its banner:
// the banner records a grant for the app's session, and bringing to the front takes it.

#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/script/engine/error.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace velmora::logic::user_activation {

// How long a grant stays usable, counted in whole seconds.
inline constexpr std::chrono::seconds GRANT_LIFETIME { 10 };

class GrantRegistry {
public:
    using Clock = std::chrono::steady_clock;

    // Records a grant for the session at `now`, replacing an older one, after removing every
    // grant (of any app) that has expired.
    void record(std::string const& app_id, std::uint64_t session_id, Clock::time_point now = Clock::now());
    // Removes the session's grant and answers whether it was there and still valid at `now`.
    bool take(std::string const& app_id, std::uint64_t session_id, Clock::time_point now = Clock::now());
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::uint64_t>, Clock::time_point> m_grants;
};

// The process-wide registry.
GrantRegistry& grants();

// For bringing the caller's app to the front: the Control app needs no grant; a guest
// consumes its grant (even an expired one) and is refused with business code 3000 unless it
// was valid.
std::expected<void, script::ScriptError> take_bring_to_front_grant(nyapp::HostInvocationContext const& caller,
    GrantRegistry& registry = grants(), GrantRegistry::Clock::time_point now = GrantRegistry::Clock::now());

}
