#pragma once

// The identity and reach of one mini-app session, as a caller made for that session carries
// them: the app's accessible folders, its id and session id, and the live owner through which
// the running app is found again. A scope belongs to the session it was made for: once the
// app closes, restarts or opens another session, the live owner no longer answers.

#include <velmora/nyapp/package/error.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp {

class NyApp;

// The running app behind a session: found only while that very app object lives, still runs
// that session, and is opening or open.
struct AppResourceGrants {
    std::shared_ptr<std::string const> app_id;
    std::weak_ptr<NyApp> app;
    std::uint64_t session_id = 0;

    // ResourceNotFound "nyapp resource scope is no longer live" once the app object is gone,
    // "nyapp resource scope no longer matches its native session" once it runs another
    // session or is neither opening nor open.
    std::expected<std::shared_ptr<NyApp>, NyAppError> live_owner() const;
};

struct AppScope {
    // The app's package, user data, user cache and temporary folders, copied when the scope
    // was made.
    std::vector<std::filesystem::path> roots;
    std::shared_ptr<std::string const> app_id;
    std::uint64_t session_id = 0;
    AppResourceGrants owner;

    // The scope of the app's current session.
    static AppScope for_nyapp(std::shared_ptr<NyApp> const& app);

    // A path of the app, resolved through the live app (its errors as they are).
    std::expected<std::filesystem::path, NyAppError> resolve_accessible_path(std::string_view path) const;
};

}
