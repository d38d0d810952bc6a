/*
 * Turns a requested target into a page or plugin route of one mini-app, and startup options into a
 * start URL. resolve_route tries the "ny" scheme first, then the two plugin forms, and last takes
 * the text as a page path, so the order decides which reading wins. Page lookups compare loosely
 * through page_paths_match but return the configured spelling. The channel functions weigh the
 * requested channel against that of a live app.
 */
#include <velmora/nyapp/app/routes.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/package/resource_uri.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/plugin_paths.h>

#include <algorithm>

namespace velmora::nyapp {

namespace {

std::string_view strip_leading_slashes(std::string_view text)
{
    while (text.starts_with('/'))
        text.remove_prefix(1);
    return text;
}

std::string_view strip_trailing_blanks(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Cuts one suffix at most: "home.tsx" becomes "home", while "home.ts" stays as it is.
std::string_view without_script_suffix(std::string_view path)
{
    if (path.ends_with(".tsx") || path.ends_with(".jsx"))
        path.remove_suffix(4);
    return path;
}

// "/pages/home.tsx" matches "pages/home", and "home.tsx" also matches "home.jsx". Where several
// configured pages match, the lookup returns the first.
bool page_paths_match(std::string_view configured, std::string_view asked)
{
    configured = strip_leading_slashes(configured);
    asked = strip_leading_slashes(asked);
    return configured == asked || without_script_suffix(configured) == without_script_suffix(asked);
}

}

std::string ResolvedRoute::internal_path() const
{
    if (auto const* page = std::get_if<RouteTarget::Page>(&target.value))
        return page->path;
    auto const& plugin = std::get<RouteTarget::Plugin>(target.value);
    auto const trim = [](std::string_view text) {
        while (text.starts_with('/'))
            text.remove_prefix(1);
        while (text.ends_with('/'))
            text.remove_suffix(1);
        return std::string(text);
    };
    auto const id = trim(plugin.plugin_id);
    auto const path = trim(plugin.path);
    // Plugin id "/chat/" with path "/room/" gives "plugin/chat/room"; an empty path gives
    // "plugin/chat" without a trailing slash.
    return path.empty() ? "plugin/" + id : "plugin/" + id + "/" + path;
}

std::optional<std::string> find_page_path(NyAppConfig const& config, std::string_view path)
{
    for (auto const& page : config.pages)
        if (page_paths_match(page.path, path))
            return page.path;
    return std::nullopt;
}

bool declares_page(NyAppConfig const& config, std::string_view path)
{
    // Unlike find_page_path, this drops the query of the configured path first, so a configured
    // "home?tab=1" matches "home". The asked path is compared as given.
    return std::ranges::any_of(
        config.pages, [&](auto const& page) { return page_paths_match(split_path_query(page.path).first, path); });
}

std::optional<std::string> find_page_path_by_name(NyAppConfig const& config, std::string_view name)
{
    for (auto const& page : config.pages)
        if (page.name == name)
            return page.path;
    return std::nullopt;
}

// A page name wins over a path, and a path over the initial route. An unknown name is an error and
// does not fall back to the path.
std::expected<std::string, NyAppError> resolved_url(NyAppStartupOptions const& options, NyApp const& app)
{
    std::string base;
    if (options.page_name) {
        auto path = find_page_path_by_name(app.config().config, *options.page_name);
        if (!path)
            return std::unexpected(NyAppError::resource_not_found("page name: " + *options.page_name));
        base = std::move(*path);
    } else if (!options.path.empty()) {
        base = options.path;
    } else {
        base = app.config().config.get_initial_route();
    }
    if (options.query.empty())
        return base;
    // Base "home?tab=1" with query "x=2" gives "home?tab=1&x=2"; base "home" gives "home?x=2".
    char const separator = base.find('?') == std::string::npos ? '?' : '&';
    return base + separator + options.query;
}

update::Channel resolve_open_channel_with(std::string_view app_id, std::optional<update::Channel> requested,
    std::optional<update::Channel> live)
{
    // Without a request the running app's channel is kept, for dev bundles too.
    if (!requested && live)
        return *live;
    if (is_dev_bundle_appid(app_id)) {
        // An empty optional equals no channel, so a dev bundle asked for as Release while nothing
        // is live still resolves to Draft.
        bool const release = requested == update::Channel::Release && live == update::Channel::Release;
        return release ? update::Channel::Release : update::Channel::Draft;
    }
    return requested.value_or(update::Channel::Release);
}

update::Channel resolve_open_channel(std::string_view app_id, std::optional<update::Channel> requested)
{
    std::optional<update::Channel> live;
    if (auto app = runtime_registry::try_get(app_id))
        live = app->channel();
    return resolve_open_channel_with(app_id, requested, live);
}

std::expected<ResolvedRoute, NyAppError> resolve_route(NyApp const& app, std::string_view target)
{
    ResolvedRoute route { .requested = std::string(target) };
    auto [path, query] = split_path_query(target);
    route.query = std::move(query);
    // One snapshot serves the page and plugin lookups below, so they agree on the configuration.
    auto const config = app.config_snapshot();

    if (auto uri = UriParts::parse(path); uri && uri->scheme == "ny" && uri->host == "nyapp") {
        auto const rest = strip_leading_slashes(uri->path);
        auto const slash = rest.find('/');
        // With "demo/home" the app id is "demo" and the page "home". Without a slash, or with
        // either part empty, control falls through to the plugin and page readings.
        if (slash != std::string_view::npos) {
            auto const app_id = rest.substr(0, slash);
            auto const page = strip_trailing_blanks(strip_leading_slashes(rest.substr(slash + 1)));
            if (!app_id.empty() && !page.empty()) {
                if (app_id != app.appid())
                    return std::unexpected(NyAppError::resource_not_found(path));
                // A page the configuration does not list is no error here: the asked text becomes
                // the path.
                route.target.value = RouteTarget::Page { find_page_path(config, page).value_or(std::string(page)) };
                return route;
            }
        }
    }

    auto plugin = plugin_paths::parse_plugin_url(path);
    if (!plugin)
        plugin = plugin_paths::parse_plugin_page_path(path);
    if (plugin) {
        auto const declared = config.plugins.find(plugin->first);
        if (declared == config.plugins.end())
            return std::unexpected(NyAppError(NyAppError::Kind::PluginNotConfigured, plugin->first));
        auto pages = declared->second.pages;
        // Pages declared in the configuration win, and the manifest is read only when there are
        // none. If it can't be loaded the map stays empty and the page name is used unmapped.
        if (pages.empty())
            pages = plugin_paths::load_plugin_manifest_pages(app.app_data_dir(), plugin->first, declared->second.version)
                        .value_or(std::map<std::string, std::string> {});
        auto page = plugin->second;
        if (auto mapped = pages.find(page); mapped != pages.end())
            page = mapped->second;
        route.target.value = RouteTarget::Plugin { plugin->first, page };
        return route;
    }

    route.target.value = RouteTarget::Page { find_page_path(config, path).value_or(path) };
    return route;
}

}
