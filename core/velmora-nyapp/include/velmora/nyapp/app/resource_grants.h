#pragma once

// The resources a mini-app may be granted beyond its package, and the classes of session a mini-
// app is admitted as.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <optional>

namespace velmora::nyapp {

// A resource a mini-app may be given beyond its package, each tied to the security
// privilege with the same id.
enum class AppResourceGrant : std::uint8_t { Downloads, Automation, Host };

// "downloads", "automation", "host".
std::string_view privilege_id(AppResourceGrant grant);

// How a mini-app session was admitted.
enum class NyAppSessionClass : std::uint8_t { Standard = 0, ControlApp = 1, ControlSurface = 2 };

// What the grant resolvers receive when a mini-app's grants are sealed: the kinds the app's
// own privileges grant (`requested`, a copy for the resolvers to read) and the set being
// built, which already holds those kinds and to which the resolvers may add more.
struct ResourceGrantRequest {
    std::string app_id;
    std::set<AppResourceGrant> requested;
    std::set<AppResourceGrant> granted;
    std::uint64_t session_id = 0;
    NyAppSessionClass session_class = NyAppSessionClass::Standard;
};

}
