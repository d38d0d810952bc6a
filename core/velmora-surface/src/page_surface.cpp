/*
 * Holds the rules for opening a surface that need no app state: float options, the mapping between
 * edges and host positions, the presentation word, and which addresses a URL callback surface may
 * load. The functions keep no state and report bad input as a SurfaceError or an empty optional.
 * The URL check first splits off scheme and host, then lets plain HTTP through only in a dev
 * session or for a loopback host.
 */
#include <velmora/surface/page_surface.h>

#include <velmora/base/text/strings.h>

#include <algorithm>
#include <cctype>
#include <arpa/inet.h>

namespace velmora::surface {

// Requested options replace the defaults as a whole and are not merged with them. The checks run
// on the result either way: a window asking for TapOutside is refused, and so is a manual callback
// surface without a close button, which would leave the user no way to dismiss it.
std::expected<FloatOptions, SurfaceError> resolve_float_options(
    PageSurfaceKind kind, std::optional<FloatOptions> requested, bool url_callback)
{
    FloatOptions options;
    if (requested)
        options = *requested;
    else if (url_callback)
        options = { true, FloatDismiss::Manual, true };
    else
        options = { false, kind == PageSurfaceKind::Window ? FloatDismiss::Manual : FloatDismiss::TapOutside, false };
    if (kind == PageSurfaceKind::Window && options.dismiss == FloatDismiss::TapOutside)
        return std::unexpected(SurfaceError::invalid_parameter("tapOutside dismissal requires an overlay surface"));
    if (url_callback && options.dismiss == FloatDismiss::Manual && !options.close_button)
        return std::unexpected(SurfaceError::invalid_parameter("a manual URL callback surface requires closeButton"));
    return options;
}

// Center has no edge and gives an empty result, as does a value outside the enumerators.
std::optional<SurfaceEdge> edge_of(SurfacePosition position)
{
    switch (position) {
    case SurfacePosition::Bottom:
        return SurfaceEdge::Bottom;
    case SurfacePosition::Left:
        return SurfaceEdge::Left;
    case SurfacePosition::Right:
        return SurfaceEdge::Right;
    case SurfacePosition::Top:
        return SurfaceEdge::Top;
    case SurfacePosition::Center:
        break;
    }
    return std::nullopt;
}

// Main is centred whatever was requested, and an aside follows the edge the manager gave it:
// requested Left but placed at Right gives Right. A float, or an aside without an edge, keeps the
// requested position.
SurfacePosition host_position(SurfaceRole role, std::optional<SurfaceEdge> edge, SurfacePosition requested)
{
    if (role == SurfaceRole::Main)
        return SurfacePosition::Center;
    if (role == SurfaceRole::Aside && edge) {
        switch (*edge) {
        case SurfaceEdge::Left:
            return SurfacePosition::Left;
        case SurfaceEdge::Right:
            return SurfacePosition::Right;
        case SurfaceEdge::Top:
            return SurfacePosition::Top;
        case SurfaceEdge::Bottom:
            return SurfacePosition::Bottom;
        }
    }
    return requested;
}

// The overlay flag matters only for an aside, which is "overlay" or "dock"; the other roles have a
// fixed word.
std::string_view presentation_word(SurfaceRole role, bool overlay)
{
    switch (role) {
    case SurfaceRole::Main:
        return "main";
    case SurfaceRole::Float:
        return "popover";
    case SurfaceRole::Aside:
        break;
    }
    return overlay ? "overlay" : "dock";
}

namespace {

// Brackets and trailing dots are removed first, so "[::1]" and "LOCALHOST." both match. No name is
// resolved: other names are not loopback, whatever they point to.
bool is_loopback_host(std::string host)
{
    if (host.starts_with('['))
        host.erase(0, 1);
    if (host.ends_with(']'))
        host.pop_back();
    while (host.ends_with('.'))
        host.pop_back();
    host = base::to_ascii_lower(host);
    if (host == "localhost" || host.ends_with(".localhost"))
        return true;
    in_addr v4 {};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// The host of an absolute "scheme://authority/..." address: the authority without user
// information and port; none without "://" or with an empty host.
std::optional<std::string> host_of(std::string_view url)
{
    auto separator = url.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    auto authority = url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last '@' ends the user information, so an earlier one cannot pass off part of it as the
    // host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host = authority;
    // A bracketed IPv6 host is cut at its bracket because its own colons would be taken for a
    // port: "[::1]:80" gives "[::1]".
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(0, close + 1);
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
    }
    if (host.empty() || host == "[]")
        return std::nullopt;
    return std::string(host);
}

}

// The scheme is compared in lower case, so "HTTPS" passes too. Without a colon it is empty and the
// address is refused; "localhost:8080" has the scheme "localhost" but no "://", so it has no host
// and is refused as well.
std::expected<void, SurfaceError> validate_url_callback_url(std::string_view url, bool dev_session_active)
{
    auto colon = url.find(':');
    std::string const scheme = base::to_ascii_lower(url.substr(0, colon == std::string_view::npos ? 0 : colon));
    // Tested before the host, because a file address often has none and would otherwise get the
    // general message.
    if (scheme == "file")
        return std::unexpected(SurfaceError::invalid_parameter("a URL callback surface cannot load file URLs"));
    auto host = host_of(url);
    bool const valid_scheme = !scheme.empty()
        && std::ranges::all_of(scheme, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; });
    if (host && valid_scheme) {
        if (scheme == "https")
            return {};
        if (scheme == "http") {
            if (dev_session_active || is_loopback_host(*host))
                return {};
            return std::unexpected(SurfaceError::invalid_parameter(
                "a URL callback surface requires HTTPS or a loopback HTTP URL outside dev mode"));
        }
    }
    return std::unexpected(SurfaceError::invalid_parameter("a URL callback surface requires an absolute HTTPS URL"));
}

}
