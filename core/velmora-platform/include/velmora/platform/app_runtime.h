#pragma once

// The requests with which the core asks the user interface to show a mini-app or open a URL.

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::platform {

enum class NyAppOpenMode : std::int32_t { Normal = 0, Panel = 1 };

// A request to show a mini-app. `title` is kept for diagnostics only.
struct ShowNyApp {
    std::string appid;
    std::string title;
    std::string webtag;
    std::uint64_t session_id = 0;
    NyAppOpenMode open_mode = NyAppOpenMode::Normal;
    std::string panel_id;
};

// `ShowNyApp { appid: "a", title: "t", webtag: "w", session_id: 7, open_mode: Normal, panel_id: "" }`
std::string to_diagnostic(ShowNyApp const& request);

enum class AnimationType : std::int32_t { None = 0, Forward = 1, Backward = 2 };
enum class OpenUrlTarget : std::int32_t { External = 0, SelfTarget = 1, NewBrowserTab = 2, AsideBrowser = 3 };

char const* to_name(NyAppOpenMode mode);
char const* to_name(AnimationType type);
char const* to_name(OpenUrlTarget target);

struct OpenUrlRequest {
    std::string owner_appid;
    std::string url;
    std::uint64_t owner_session_id = 0;
    bool from_user_gesture = false; // carried for callers; this host does not use it
    OpenUrlTarget target = OpenUrlTarget::External;
};

struct OpenUrlResult {
    std::optional<std::string> tab_id;
};

}
