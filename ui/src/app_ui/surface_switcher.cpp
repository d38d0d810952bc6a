/*
 * Turns declared surfaces into registrations for the switcher core, and the core's icon
 * descriptions into an address or a built-in name. A main surface goes through registration(),
 * which checks its content and picks title, icon and whether it can be closed; the result reaches
 * the core as part of a whole new list or as one surface to open. Native asides skip that step and
 * are declared to the core one at a time. The bridge methods are const and work through m_core.
 */
#include <velmora/ui/app_ui/surface_switcher.h>

#include <velmora/base/try.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>

namespace velmora::ui::app_ui {

namespace {

// The host name of an address, or the whole text when it has none.
std::string url_host(std::string const& url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return url;
    auto rest = url.substr(scheme_end + 3);
    // Cutting at the path, query or fragment comes first, so an @ or colon further along is not
    // taken for user data or a port: user@host:8080/a@b gives host.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    // Colons inside brackets belong to the host, so [a:b]:80 gives a:b. Without a closing bracket
    // the rest is kept as it is.
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        rest = close == std::string::npos ? rest : rest.substr(1, close - 1);
    } else {
        rest = rest.substr(0, rest.find(':'));
    }
    // Falls back to the full text when nothing is left after the scheme, so a title made from it
    // is not blank.
    return rest.empty() ? url : rest;
}

std::string_view edge_text(std::optional<NyAppUIConfig::Edge> edge)
{
    return edge ? to_string(*edge) : std::string_view("right");
}

}

std::optional<SurfaceSwitcherSnapshot> SurfaceSwitcherBridge::snapshot(std::string const& owner_app_id) const
{
    return m_core.surface_switcher(owner_app_id);
}

// The content kind decides the required field, the title and the icon. A missing field or an
// unsupported kind comes back as an error for the caller to log.
std::expected<HostMainRegistration, NyAppUIError> SurfaceSwitcherBridge::registration(NyAppUIConfig::Surface const& surface) const
{
    using Kind = NyAppUIConfig::Content::Kind;
    using Registered = HostMainRegistration::Content::Kind;
    auto const& content = surface.content;
    HostMainRegistration registered { .id = surface.id, .content = {}, .presentation = {} };
    auto& presentation = registered.presentation;
    bool closable = true;
    switch (content.kind) {
    case Kind::NyApp: {
        if (!content.app_id || content.app_id->empty())
            return std::unexpected(NyAppUIError { fmt::format("{}main surface {} has no appId", INVALID_PREFIX, surface.id) });
        auto path = VELMORA_TRY(resolved_nyapp_path(content, m_core.resolve_page_target));
        registered.content = { .kind = Registered::NyApp, .app_id = *content.app_id, .path = path };
        presentation.automatic_title = *content.app_id;
        // resolved_icon() matches on this pair of source and provider, and uses the key to look up
        // the app's icon file.
        presentation.icon = bridge::SurfaceIcon { .source = "providerAsset", .provider = "nyapp", .key = *content.app_id };
        // Also rules out renaming, since both flags are set from closable below.
        closable = false;
        break;
    }
    case Kind::Url:
        if (!content.url || content.url->empty())
            return std::unexpected(NyAppUIError { fmt::format("{}main surface {} has no URL", INVALID_PREFIX, surface.id) });
        registered.content = { .kind = Registered::Browser, .initial_url = *content.url };
        presentation.automatic_title = url_host(*content.url);
        presentation.icon = bridge::SurfaceIcon { .source = "builtIn", .name = "browser" };
        break;
    case Kind::Native: {
        if (!content.name)
            return std::unexpected(
                NyAppUIError { fmt::format("{}main surface {} has no native capability", INVALID_PREFIX, surface.id) });
        // A named capability other than the terminal is registered as the browser.
        std::string const capability = content.is_native_terminal() ? "terminal" : "browser";
        registered.content = { .kind = Registered::Native, .capability = capability, .instance_key = content.instance_key };
        presentation.automatic_title = content.is_native_terminal() ? "Terminal" : "Browser";
        presentation.icon = bridge::SurfaceIcon { .source = "builtIn", .name = capability };
        break;
    }
    case Kind::Page:
        return std::unexpected(
            NyAppUIError { fmt::format("{}page main surface {} is not supported", UNSUPPORTED_PREFIX, surface.id) });
    }
    presentation.closable = closable;
    presentation.renameable = closable;
    return registered;
}

bool SurfaceSwitcherBridge::replace_declared_mains(std::string const& owner_app_id,
    std::vector<NyAppUIConfig::Surface> const& surfaces, std::string const& initial_surface_id) const
{
    std::vector<NyAppUIConfig::Surface const*> mains;
    for (auto const& surface : surfaces)
        if (surface.role == NyAppUIConfig::Role::Main)
            mains.push_back(&surface);
    auto initial = std::ranges::find(mains, initial_surface_id, [](auto const* surface) { return surface->id; });
    // Moves the initial surface to the front and keeps the order of the others: a, b, c with c
    // initial becomes c, a, b. An id that matches no main leaves the declared order.
    if (initial != mains.end())
        std::rotate(mains.begin(), initial, initial + 1);
    std::vector<HostMainRegistration> list;
    for (auto const* surface : mains) {
        auto registered = registration(*surface);
        if (!registered) {
            m_core.log_error("Failed to encode main surface registrations\nNyAppUIError: " + registered.error().message);
            // Leaving before replace_host_mains means that one bad surface stops the whole
            // replacement, not just its own entry.
            return false;
        }
        list.push_back(std::move(*registered));
    }
    return m_core.replace_host_mains(owner_app_id, list);
}

bool SurfaceSwitcherBridge::register_declared_native_asides(
    std::string const& owner_app_id, std::vector<NyAppUIConfig::Surface> const& surfaces) const
{
    // Asides registered before a failure are not undone by this loop.
    for (auto const& surface : surfaces) {
        if (surface.role != NyAppUIConfig::Role::Aside || surface.content.kind != NyAppUIConfig::Content::Kind::Native)
            continue;
        if (!surface.content.name)
            return false;
        std::string const capability = surface.content.is_native_terminal() ? "terminal" : "browser";
        if (!m_core.register_host_native_aside_declaration(owner_app_id, surface.id, capability, std::string(edge_text(surface.edge))))
            return false;
    }
    return true;
}

bool SurfaceSwitcherBridge::open_declared_main(std::string const& owner_app_id, NyAppUIConfig::Surface const& surface) const
{
    auto registered = registration(surface);
    if (!registered) {
        m_core.log_error("Failed to encode main surface registration\nNyAppUIError: " + registered.error().message);
        return false;
    }
    return m_core.open_host_main(owner_app_id, *registered);
}

namespace {

// A file address of a path, relative paths taken from the working directory.
std::string file_url(std::string const& path)
{
    std::error_code failed;
    // The error_code overload reports failure without throwing, and the path is then used as
    // given.
    auto absolute = std::filesystem::absolute(path, failed);
    return "file://" + (failed ? path : absolute.string());
}

// Whether the text starts with a URL scheme: a letter, then letters, digits, "+", "-" or ".",
// then a colon.
bool has_scheme(std::string_view text)
{
    auto colon = text.find(':');
    // The cast is needed because isalpha is undefined for negative char values. text[0] is read
    // only once a colon past position 0 proves the text non-empty.
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    return std::ranges::all_of(text.substr(0, colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

}

// Fills the address or the built-in name, never both; an icon that cannot be resolved leaves both
// empty.
ResolvedSwitcherIcon SurfaceSwitcherBridge::resolved_icon(std::optional<SurfaceSwitcherSnapshot::Icon> const& icon) const
{
    if (!icon)
        return {};
    if (icon->source == "builtIn")
        return { std::nullopt, icon->name };
    if (icon->source == "resource") {
        if (!icon->uri)
            return {};
        // A resource with a scheme passes unchanged, while icons/a.png becomes an absolute file
        // address.
        return { has_scheme(*icon->uri) ? *icon->uri : file_url(*icon->uri), std::nullopt };
    }
    if (icon->source == "providerAsset" && icon->provider == "nyapp" && icon->key && m_core.nyapp_display_icon_path) {
        auto path = m_core.nyapp_display_icon_path(*icon->key);
        if (path.empty())
            return {};
        return { file_url(path), std::nullopt };
    }
    return {};
}

}
