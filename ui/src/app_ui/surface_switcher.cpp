#include <velmora/ui/app_ui/surface_switcher.h>

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::ui::app_ui {

namespace {

using Json = nlohmann::json;

struct Bad {};

Json const* member(Json const& object, char const* key, bool required)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required)
            throw Bad {};
        return nullptr;
    }
    return &*found;
}

std::optional<std::string> text(Json const& object, char const* key, bool required = false)
{
    auto const* value = member(object, key, required);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw Bad {};
    return value->get<std::string>();
}

bool flag(Json const& object, char const* key)
{
    auto const* value = member(object, key, true);
    if (!value->is_boolean())
        throw Bad {};
    return value->get<bool>();
}

Json const& object_member(Json const& object, char const* key)
{
    auto const* value = member(object, key, true);
    if (!value->is_object())
        throw Bad {};
    return *value;
}

// The host name of an address, or the whole text when it has none.
std::string url_host(std::string const& url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return url;
    auto rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos)
        rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        auto close = rest.find(']');
        rest = close == std::string::npos ? rest : rest.substr(1, close - 1);
    } else {
        rest = rest.substr(0, rest.find(':'));
    }
    return rest.empty() ? url : rest;
}

std::string_view edge_text(std::optional<NyAppUIConfig::Edge> edge)
{
    return edge ? to_string(*edge) : std::string_view("right");
}

}

std::optional<SurfaceSwitcherSnapshot> decode_switcher_snapshot(std::string_view json_text)
{
    if (json_text.empty())
        return std::nullopt;
    auto json = velmora::json::parse_lenient<Json>(json_text);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    try {
        SurfaceSwitcherSnapshot snapshot;
        auto const* revision = member(json, "revision", true);
        if (!revision->is_number_unsigned())
            throw Bad {};
        snapshot.revision = revision->get<std::uint64_t>();
        snapshot.root_surface_id = text(json, "rootSurfaceId");
        snapshot.active_surface_id = text(json, "activeSurfaceId");
        auto const* items = member(json, "items", true);
        if (!items->is_array())
            throw Bad {};
        for (auto const& item : *items) {
            if (!item.is_object())
                throw Bad {};
            SurfaceSwitcherSnapshot::Item decoded;
            decoded.surface_id = *text(item, "surfaceId", true);
            auto const& content = object_member(item, "content");
            decoded.content = { *text(content, "kind", true), text(content, "appId"), text(content, "capability") };
            decoded.title = text(item, "title");
            if (auto const* icon = member(item, "icon", false)) {
                if (!icon->is_object())
                    throw Bad {};
                decoded.icon = SurfaceSwitcherSnapshot::Icon { *text(*icon, "source", true), text(*icon, "name"),
                    text(*icon, "uri"), text(*icon, "provider"), text(*icon, "key") };
            }
            decoded.active = flag(item, "active");
            decoded.root = flag(item, "root");
            decoded.closable = flag(item, "closable");
            decoded.renameable = flag(item, "renameable");
            decoded.title_overridden = flag(item, "titleOverridden");
            snapshot.items.push_back(std::move(decoded));
        }
        return snapshot;
    } catch (Bad const&) {
        return std::nullopt;
    }
}

std::optional<SurfaceSwitcherSnapshot> SurfaceSwitcherBridge::snapshot(std::string const& owner_app_id) const
{
    return decode_switcher_snapshot(m_core.surface_switcher(owner_app_id));
}

std::expected<std::string, NyAppUIError> SurfaceSwitcherBridge::registration(NyAppUIConfig::Surface const& surface) const
{
    using Kind = NyAppUIConfig::Content::Kind;
    auto const& content = surface.content;
    Json registered_content;
    Json presentation;
    bool closable = true;
    switch (content.kind) {
    case Kind::NyApp: {
        if (!content.app_id || content.app_id->empty())
            return std::unexpected(NyAppUIError { fmt::format("{}main surface {} has no appId", INVALID_PREFIX, surface.id) });
        auto path = VELMORA_TRY(resolved_nyapp_path(content, m_core.resolve_page_target));
        registered_content = { { "kind", "nyapp" }, { "appId", *content.app_id }, { "path", path } };
        presentation["automaticTitle"] = *content.app_id;
        presentation["icon"] = { { "source", "providerAsset" }, { "provider", "nyapp" }, { "key", *content.app_id } };
        closable = false;
        break;
    }
    case Kind::Url:
        if (!content.url || content.url->empty())
            return std::unexpected(NyAppUIError { fmt::format("{}main surface {} has no URL", INVALID_PREFIX, surface.id) });
        registered_content = { { "kind", "browser" }, { "initialUrl", *content.url } };
        presentation["automaticTitle"] = url_host(*content.url);
        presentation["icon"] = { { "source", "builtIn" }, { "name", "browser" } };
        break;
    case Kind::Native: {
        if (!content.name)
            return std::unexpected(
                NyAppUIError { fmt::format("{}main surface {} has no native capability", INVALID_PREFIX, surface.id) });
        std::string const capability = content.is_native_terminal() ? "terminal" : "browser";
        registered_content = { { "kind", "native" }, { "capability", capability } };
        if (content.instance_key)
            registered_content["instanceKey"] = *content.instance_key;
        presentation["automaticTitle"] = content.is_native_terminal() ? "Terminal" : "Browser";
        presentation["icon"] = { { "source", "builtIn" }, { "name", capability } };
        break;
    }
    case Kind::Page:
        return std::unexpected(
            NyAppUIError { fmt::format("{}page main surface {} is not supported", UNSUPPORTED_PREFIX, surface.id) });
    }
    presentation["capabilities"] = { { "close", closable }, { "rename", closable } };
    return Json { { "id", surface.id }, { "content", registered_content }, { "presentation", presentation } }.dump();
}

bool SurfaceSwitcherBridge::replace_declared_mains(std::string const& owner_app_id,
    std::vector<NyAppUIConfig::Surface> const& surfaces, std::string const& initial_surface_id) const
{
    std::vector<NyAppUIConfig::Surface const*> mains;
    for (auto const& surface : surfaces)
        if (surface.role == NyAppUIConfig::Role::Main)
            mains.push_back(&surface);
    auto initial = std::ranges::find(mains, initial_surface_id, [](auto const* surface) { return surface->id; });
    if (initial != mains.end())
        std::rotate(mains.begin(), initial, initial + 1);
    auto list = Json::array();
    for (auto const* surface : mains) {
        auto registered = registration(*surface);
        if (!registered) {
            m_core.log_error("Failed to encode main surface registrations\nNyAppUIError: " + registered.error().message);
            return false;
        }
        list.push_back(velmora::json::parse_lenient_or_throw<Json>(*registered));
    }
    return m_core.replace_host_mains(owner_app_id, list.dump());
}

bool SurfaceSwitcherBridge::register_declared_native_asides(
    std::string const& owner_app_id, std::vector<NyAppUIConfig::Surface> const& surfaces) const
{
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
    auto absolute = std::filesystem::absolute(path, failed);
    return "file://" + (failed ? path : absolute.string());
}

// Whether the text starts with a URL scheme: a letter, then letters, digits, "+", "-" or ".",
// then a colon.
bool has_scheme(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])))
        return false;
    return std::ranges::all_of(text.substr(0, colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

}

ResolvedSwitcherIcon SurfaceSwitcherBridge::resolved_icon(std::optional<SurfaceSwitcherSnapshot::Icon> const& icon) const
{
    if (!icon)
        return {};
    if (icon->source == "builtIn")
        return { std::nullopt, icon->name };
    if (icon->source == "resource") {
        if (!icon->uri)
            return {};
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
