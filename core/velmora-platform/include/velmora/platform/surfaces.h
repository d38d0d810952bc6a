#pragma once

// Surfaces as the platform sees them: what one shows (a page or a URL), a request for one, and the
// providers that make them.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace velmora::platform {

struct PageContent {
    std::string webtag;
};
struct UrlContent {
    std::string url;
};
using SurfaceContent = std::variant<PageContent, UrlContent>;

// `Page { webtag: "w" }` or `Url { url: "u" }`.
std::string to_diagnostic(SurfaceContent const& content);

enum class SurfaceKind : std::int32_t { Window = 0, Overlay = 1 };
char const* to_name(SurfaceKind kind);

struct SurfaceRequest {
    SurfaceContent content = PageContent {};
    std::string id;
    std::string appid;
    std::optional<std::string> browser_tab_id;
    std::uint64_t owner_session_id = 0;
    double width = 0;
    double height = 0;
    double width_ratio = 0;
    double height_ratio = 0;
    SurfaceKind kind = SurfaceKind::Window;
    std::int32_t chrome = 0;
    std::int32_t role = 0;
    std::int32_t position = 0;
    bool close_button = false;
    bool keep_on_outside_click = false; // sent negated, as dismiss_on_outside
    bool modal = false;
    bool ephemeral_web_data = false;
    bool url_callback = false;
};

// What backs a host-managed surface: the user interface's own, or a native surface of a
// capability (one per instance key).
struct HostSurfaceProvider { };
struct NativeSurfaceProvider {
    std::string capability;
    std::optional<std::string> instance_key;
};
using ManagedSurfaceProvider = std::variant<HostSurfaceProvider, NativeSurfaceProvider>;

enum class ManagedSurfaceRole { Unspecified, Main, Aside, Float };
// "main", "aside", "float", or "" when unspecified.
char const* to_text(ManagedSurfaceRole role);

}
