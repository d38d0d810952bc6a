#pragma once

// What an open request leads to inside one app: the first page address to load, a target text
// resolved to a page or plugin page of the app, and the release channel an open uses.

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/manifest.h>
#include <velmora/nyapp/app/startup_options.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::nyapp {

class NyApp;

struct RouteTarget {
    struct Page {
        std::string path;
        friend bool operator==(Page const&, Page const&) = default;
    };
    struct Plugin {
        std::string plugin_id;
        std::string path;
        friend bool operator==(Plugin const&, Plugin const&) = default;
    };
    std::variant<Page, Plugin> value;
    friend bool operator==(RouteTarget const&, RouteTarget const&) = default;
};

struct ResolvedRoute {
    std::string requested;            // the target as given, query included
    std::optional<std::string> query; // after the first "?"; empty when the target ends with it
    RouteTarget target;

    // The page path inside the app: the page's path, or "plugin/<id>/<path>" ("plugin/<id>"
    // for an empty path). Never the query.
    std::string internal_path() const;
};

// Page matching: leading "/" ignored on both sides; equal, or equal once one trailing ".tsx"
// or ".jsx" is removed from both; the first configured page in manifest order wins.
std::optional<std::string> find_page_path(NyAppConfig const& config, std::string_view path);
// Whether a configured page matches `path` as above once the entry's own query
// ("pages/x?tab=1") is cut off: the page it declares is the path before it.
bool declares_page(NyAppConfig const& config, std::string_view path);
// The configured path of the first page named exactly `name`.
std::optional<std::string> find_page_path_by_name(NyAppConfig const& config, std::string_view name);

// The address an open loads first: the named page (ResourceNotFound "page name: {}" when the
// app has none of that name), else the path, else the initial route; the query appended as
// stored with "?" or "&".
std::expected<std::string, NyAppError> resolved_url(NyAppStartupOptions const& options, NyApp const& app);

// The channel an open uses: the requested one, else the live instance's, else release; an app
// served from a development bundle opens on draft unless release is asked for and the live
// instance runs release.
update::Channel resolve_open_channel(std::string_view app_id, std::optional<update::Channel> requested);
// The same rule with the live instance's channel given (nothing when none runs).
update::Channel resolve_open_channel_with(std::string_view app_id, std::optional<update::Channel> requested,
    std::optional<update::Channel> live);

// A target of this app: a ny://nyapp/<appid>/<page> address (another app's id:
// ResourceNotFound with the path part), a plugin page (ny://plugin/<id>/<page> or
// plugin/<id>/<page>; PluginNotConfigured for an undeclared plugin), or a page path. An unknown
// page is no error here.
std::expected<ResolvedRoute, NyAppError> resolve_route(NyApp const& app, std::string_view target);

}
