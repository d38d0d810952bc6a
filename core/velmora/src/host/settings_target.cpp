/*
 * Gathers the declarations of where Settings leads, checks them at start-up and stores the outcome
 * for the resolver. Collecting takes the configuration's destination, the built-in browser target
 * and what the add-ons declare. Validation then compares this with the configuration, the bundled
 * manifests and files, and the registered host routes, so those routes must be registered before
 * it runs. After that the add-ons install handlers for the accepted actions. Targets and handlers
 * travel together as a pending value, and the shared slots stay untouched until the separate
 * install step.
 */
#include <velmora/host/settings_target.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/host/host_addon.h>
#include <velmora/json/decode.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora::settings_target {

using Error = StaticSettingsTargetError;
using Kind = StaticSettingsTargetError::Kind;

// Found by argument-dependent lookup from the JSON reader, so not in the anonymous namespace.
json::Result decode(json::Value const& value, StaticNyAppPage& out)
{
    json::RecordReader record(value, "struct StaticNyAppPage");
    record.required("name", out.name);
    record.required("path", out.path);
    return record.finish();
}

json::Result decode(json::Value const& value, StaticNyAppManifest& out)
{
    json::RecordReader record(value, "struct StaticNyAppManifest");
    record.required("appId", out.app_id);
    // Read as optional so that a manifest without pages still parses. It ends up with an empty
    // list, and the later search then reports the page that was wanted.
    std::optional<std::vector<StaticNyAppPage>> pages;
    record.optional("pages", pages);
    auto result = record.finish();
    out.pages = std::move(pages).value_or(std::vector<StaticNyAppPage> {});
    return result;
}

namespace {

constexpr std::string_view BROWSER_APP_ID = "app.velmora.browser";

// The routes the browser's own Settings page calls.
std::set<std::string> browser_settings_routes()
{
    // These are checked only when the destination is the browser's Settings page. Each name must
    // then be registered with a policy that admits browser pages, so adding one that is not
    // registered makes start-up fail for such a host.
    return {
        "app.getInfo",
        "downloads.chooseDirectory",
        "downloads.getSettings",
        "downloads.resetDirectory",
        "privacy.clearBrowsingData",
        "privacy.clearSiteData",
        "privacy.getSiteDataContext",
        "privacy.getUsage",
        "app.getDisplayLanguagePreference",
        "app.setDisplayLanguagePreference",
        "app.watchDisplayLanguagePreference",
        "app.getAppearancePreference",
        "app.setAppearancePreference",
        "app.watchAppearancePreference",
    };
}

Error error(Kind kind, std::string a = {}, std::string b = {}, std::string c = {})
{
    // The meaning of a, b and c depends on the kind and must match the order in which to_string
    // prints them.
    return { kind, std::move(a), std::move(b), std::move(c) };
}

std::expected<void, Error> check_bridge_routes(std::set<std::string> const* required, std::string const& target,
    nyapp::HostRouteRegistry const& routes, nyapp::HostRoutePolicy allowed_a, nyapp::HostRoutePolicy allowed_b)
{
    // Null means that nobody declared routes for this page, which passes.
    if (!required)
        return {};
    // The set is walked in ascending order and the first bad route ends the check: if
    // "app.getInfo" and "privacy.getUsage" are both unregistered, the error names "app.getInfo".
    for (auto const& route : *required) {
        auto policy = routes.route_policy(route);
        if (!policy)
            return std::unexpected(error(Kind::BridgeRouteNotRegistered, route, target));
        // The policy has to equal one of the two given; no other policy is accepted, and its name
        // goes into the message.
        if (*policy != allowed_a && *policy != allowed_b)
            return std::unexpected(
                error(Kind::BridgeRouteAudienceMismatch, route, target, std::string(nyapp::as_str(*policy))));
    }
    return {};
}

StaticNyAppPage const* find_page(StaticNyAppManifest const& manifest, std::string_view name)
{
    // Names must match exactly, and the first page wins if a name is repeated. The result points
    // into the manifest, so it is valid only as long as the manifest is.
    auto found = std::ranges::find_if(manifest.pages, [&](auto const& page) { return page.name == name; });
    return found == manifest.pages.end() ? nullptr : &*found;
}

std::expected<void, Error> check_control_app_page(SettingsDestination::ControlAppPage const& target,
    StaticSettingsTargetRegistrar const& registrar, platform::Platform const& platform,
    nyapp::HostRouteRegistry const& routes)
{
    std::string path = target.app_id + "/nyapp.json";
    auto manifest = VELMORA_TRY(parse_manifest(platform, path));
    // The manifest is found by the app id in its path, so it must also declare that id; otherwise
    // the page would be checked against another app's manifest.
    if (manifest.app_id != target.app_id)
        return std::unexpected(error(Kind::ManifestAppIdMismatch, path, manifest.app_id, target.app_id));
    auto const* page = find_page(manifest, target.page);
    if (!page)
        return std::unexpected(error(Kind::MissingManifestPage, target.app_id, target.page));
    // The page's path is relative to the app's own directory, as the manifest's is.
    if (auto exists = validate_asset_exists(platform, target.app_id + "/" + page->path); !exists)
        return exists;
    auto const& pages = registrar.control_pages();
    // Looked up by the pair of app id and page name. A missing entry is allowed here, whereas a
    // browser route has to be declared beforehand.
    auto required = pages.find({ target.app_id, target.page });
    return check_bridge_routes(required == pages.end() ? nullptr : &required->second,
        fmt::format("control page '{}/{}'", target.app_id, target.page), routes,
        nyapp::HostRoutePolicy::ControlAppOnly, nyapp::HostRoutePolicy::ControlAppOrBrowserOnly);
}

std::expected<void, Error> check_browser_page(SettingsDestination::BrowserControlPage const& target,
    StaticSettingsTargetRegistrar const& registrar, app_context::AppConfig const& config,
    platform::Platform const& platform, nyapp::HostRouteRegistry const& routes)
{
    // Targets are stored under the same normalized key, so a destination written as "settings"
    // finds a target declared as "/settings".
    std::string key = browser_route_key(target.route);
    auto const& targets = registrar.browser_targets();
    auto required = targets.find(key);
    if (required == targets.end())
        return std::unexpected(error(Kind::BrowserRouteNotPredeclared, target.route));
    // Tested before the manifest is read, so a host with the browser switched off is told that and
    // not that a file is missing.
    if (!config.capabilities || !config.capabilities->browser)
        return std::unexpected(error(Kind::BrowserCapabilityDisabled));
    std::string path = std::string(BROWSER_APP_ID) + "/nyapp.json";
    auto manifest = VELMORA_TRY(parse_manifest(platform, path));
    if (manifest.app_id != BROWSER_APP_ID)
        return std::unexpected(error(Kind::ManifestAppIdMismatch, path, manifest.app_id, std::string(BROWSER_APP_ID)));
    // Page names carry no leading slash: "/settings" looks for the page "settings". The key starts
    // with a slash even for an empty route, so dropping one character stays in range.
    auto const* page = find_page(manifest, std::string_view(key).substr(1));
    // The kind is the same as for an undeclared route above, but this message shows the normalized
    // key and the other one the route as written.
    if (!page)
        return std::unexpected(error(Kind::BrowserRouteNotPredeclared, key));
    if (auto exists = validate_asset_exists(platform, std::string(BROWSER_APP_ID) + "/" + page->path); !exists)
        return exists;
    return check_bridge_routes(&required->second, fmt::format("browser page '{}'", target.route), routes,
        nyapp::HostRoutePolicy::BrowserControlOnly, nyapp::HostRoutePolicy::ControlAppOrBrowserOnly);
}

}

std::string browser_route_key(std::string_view route)
{
    // Blanks go first, then the leading slashes, and exactly one slash is put back: "  //settings
    // " gives "/settings" and an empty route gives "/". The resolver trims a route the same way
    // when it builds the address, so both agree on the page.
    auto trimmed = base::trim(route);
    while (trimmed.starts_with('/'))
        trimmed.remove_prefix(1);
    std::string key = "/";
    key += trimmed;
    return key;
}

void StaticSettingsTargetRegistrar::declare_destination(std::string source, SettingsDestination destination)
{
    // Nothing is compared yet; conflicts are found during validation, when the declarations of all
    // sources are present.
    m_destinations.emplace_back(std::move(source), std::move(destination));
}

void StaticSettingsTargetRegistrar::require_control_page_routes(
    std::string app_id, std::string page, std::set<std::string> routes)
{
    // Repeated calls for one page add up: merge moves over the routes that are new and leaves the
    // duplicates behind in the parameter.
    m_control_pages[{ std::move(app_id), std::move(page) }].merge(routes);
}

void StaticSettingsTargetRegistrar::declare_browser_target(std::string_view route, std::set<std::string> routes)
{
    // Spellings that differ only in leading slashes or outer blanks share one entry, and their
    // routes are united.
    m_browser_targets[browser_route_key(route)].merge(routes);
}

void StaticSettingsTargetRegistrar::declare_native_action(std::string action_id, std::string declarer)
{
    // Each declarer is kept so that a duplicate can be reported with all the names. One declarer
    // naming the same action twice counts as a duplicate too.
    m_native_actions[std::move(action_id)].push_back(std::move(declarer));
}

StaticSettingsTargetRegistrar seeded_registrar(app_context::AppConfig const& config)
{
    StaticSettingsTargetRegistrar registrar;
    // The source name takes part in the sorting of declarations and appears in the message about a
    // conflict.
    if (config.settings_destination)
        registrar.declare_destination("app.json", *config.settings_destination);
    // Declared for every host, even with the browser disabled; this costs nothing until a
    // destination selects the route.
    registrar.declare_browser_target(BROWSER_SETTINGS_ROUTE, browser_settings_routes());
    return registrar;
}

std::string StaticSettingsTargetError::to_string() const
{
    switch (kind) {
    case Kind::ConflictingDestinations:
        return fmt::format("conflicting Settings destinations from '{}' and '{}'", a, b);
    case Kind::DuplicateNativeAction:
        return fmt::format("native Settings action '{}' was declared more than once by {}", a, b);
    case Kind::EmptyNativeActionId:
        return "native Settings action id must not be empty";
    case Kind::ControlAppMismatch:
        return fmt::format("Settings target requires control app '{}', but the configured control app is '{}'", a, b);
    case Kind::MissingControlApp:
        return "Settings target requires a control app, but this host has none";
    case Kind::AssetRead:
        return fmt::format("failed to read static Settings asset '{}': {}", a, b);
    case Kind::ManifestParse:
        return fmt::format("failed to parse static Settings manifest '{}': {}", a, b);
    case Kind::ManifestAppIdMismatch:
        return fmt::format("static Settings manifest '{}' declares appId '{}', expected '{}'", a, b, c);
    case Kind::MissingManifestPage:
        return fmt::format("control app '{}' has no manifest page named '{}'", a, b);
    case Kind::BrowserCapabilityDisabled:
        return "browser Settings target requires capabilities.browser: true";
    case Kind::BrowserRouteNotPredeclared:
        return fmt::format("browser route '{}' is not a predeclared static Settings target", a);
    case Kind::NativeActionNotPredeclared:
        return fmt::format("native Settings action '{}' is not predeclared", a);
    case Kind::BridgeRouteNotRegistered:
        return fmt::format("required bridge route '{}' for {} is not registered", a, b);
    case Kind::BridgeRouteAudienceMismatch:
        return fmt::format("required bridge route '{}' for {} has incompatible audience {}", a, b, c);
    }
    return {};
}

std::expected<StaticNyAppManifest, StaticSettingsTargetError> parse_manifest(
    platform::Platform const& platform, std::string const& path)
{
    auto bytes = platform.read_asset(path);
    if (!bytes)
        return std::unexpected(error(Kind::AssetRead, path, bytes.error().to_string()));
    // Checked before parsing, so a wrongly encoded file is reported as a read failure and not as a
    // JSON error.
    if (!base::is_valid_utf8(*bytes))
        return std::unexpected(error(Kind::AssetRead, path, "stream did not contain valid UTF-8"));
    auto manifest = json::parse_as<StaticNyAppManifest>(*bytes);
    if (!manifest)
        return std::unexpected(error(Kind::ManifestParse, path, manifest.error().text()));
    return std::move(*manifest);
}

std::expected<void, StaticSettingsTargetError> validate_asset_exists(
    platform::Platform const& platform, std::string const& path)
{
    // The content is dropped: an empty file passes, and only a failed read is an error.
    if (auto bytes = platform.read_asset(path); !bytes)
        return std::unexpected(error(Kind::AssetRead, path, bytes.error().to_string()));
    return {};
}

std::expected<ValidatedStaticSettingsTargets, StaticSettingsTargetError> validate_static_settings_targets(
    StaticSettingsTargetRegistrar const& registrar, app_context::AppConfig const& config,
    platform::Platform const& platform, nyapp::HostRouteRegistry const& routes, ValidationOptions options)
{
    // 1. One destination: every declaration, in source order, must equal the first.
    auto declared = registrar.destinations();
    // This sorts a copy, so the registrar stays as it was. Ordering by source name makes the
    // message independent of the order of registration: a conflict between "app.json" and "addon"
    // names "addon" first in either case.
    std::ranges::stable_sort(declared, {}, [](auto const& entry) -> std::string const& { return entry.first; });
    std::optional<SettingsDestination> destination;
    if (!declared.empty()) {
        for (auto const& [source, candidate] : declared) {
            // Several sources may declare the same destination; only a differing one is a
            // conflict.
            if (!(candidate == declared.front().second))
                return std::unexpected(error(Kind::ConflictingDestinations, declared.front().first, source));
        }
        destination = declared.front().second;
    }

    // 2. Native actions, in ascending id order.
    std::set<std::string> actions;
    for (auto const& [id, declarers] : registrar.native_actions()) {
        if (base::is_blank(id))
            return std::unexpected(error(Kind::EmptyNativeActionId));
        if (declarers.size() > 1) {
            // Sorted for a stable message: declarers "b" and "a" are reported as "a, b".
            auto sorted = declarers;
            std::ranges::sort(sorted);
            std::string joined;
            for (auto const& name : sorted)
                joined += (joined.empty() ? "" : ", ") + name;
            return std::unexpected(error(Kind::DuplicateNativeAction, id, std::move(joined)));
        }
        actions.insert(id);
    }

    // 3. The destination itself.
    if (destination) {
        if (auto const* action = std::get_if<SettingsDestination::NativeAction>(&destination->value)) {
            // Only the declaration is checked here. Whether a handler was installed for it shows
            // when the destination is resolved.
            if (!actions.contains(action->action_id))
                return std::unexpected(error(Kind::NativeActionNotPredeclared, action->action_id));
        } else if (auto const* page = std::get_if<SettingsDestination::ControlAppPage>(&destination->value)) {
            std::optional<Error> identity;
            if (config.home_app_id.empty())
                identity = error(Kind::MissingControlApp);
            else if (page->app_id != config.home_app_id)
                identity = error(Kind::ControlAppMismatch, page->app_id, config.home_app_id);
            // A development home replaces the configured control app, so a page meant for another
            // app is dropped with a warning instead of ending the start. Other failures, such as a
            // missing manifest page, stay fatal in development.
            if (identity && options.development_home) {
                VELMORA_LOG_WARN("velmora::settings_target",
                    "Settings destination left out for this development session: {}", identity->to_string());
                // From here on page points to a destroyed value and must not be read; the error
                // holds its own strings. The resolver will later report that no destination is
                // configured.
                destination.reset();
            } else if (identity) {
                return std::unexpected(std::move(*identity));
            } else {
                VELMORA_TRY_VOID(check_control_app_page(*page, registrar, platform, routes));
            }
        } else {
            // Reached by elimination, so a further variant alternative needs a branch of its own
            // before this one.
            auto const& browser = std::get<SettingsDestination::BrowserControlPage>(destination->value);
            VELMORA_TRY_VOID(check_browser_page(browser, registrar, config, platform, routes));
        }
    }

    // 4. The outcome.
    return ValidatedStaticSettingsTargets {
        .destination = std::move(destination),
        .control_app = config.home_app_id.empty() ? std::nullopt : std::optional(config.home_app_id),
        .native_actions = std::move(actions),
    };
}

StaticSettingsTargetRegistrar collect_static_settings_targets(app_context::AppConfig const& config)
{
    auto registrar = seeded_registrar(config);
    // Add-ons only declare here. This runs before the host routes are registered, so nothing can
    // be checked against them yet.
    host_addon::for_each_host_addon(
        [&](host_addon::HostAddon& addon) { addon.declare_static_settings_targets(registrar); });
    return registrar;
}

std::expected<PendingSettingsTargets, error::Error> validate_and_collect_native_actions(
    StaticSettingsTargetRegistrar const& registrar, app_context::AppConfig const& config,
    platform::Platform const& platform, nyapp::HostRouteRegistry const& routes, ValidationOptions options)
{
    auto validated = validate_static_settings_targets(registrar, config, platform, routes, options);
    if (!validated)
        return std::unexpected(
            error::Error::internal("failed to validate static Settings target: " + validated.error().to_string()));
    // Built from the validated ids, which is why validation has to come first: an add-on's attempt
    // to install any other id fails.
    settings_destination::NativeSettingsActionRegistrar actions(validated->native_actions);
    auto installed = host_addon::try_each_host_addon(
        [&](host_addon::HostAddon& addon) { return addon.install_native_settings_actions(actions); });
    // The first add-on that fails ends the walk, and the handlers collected so far are discarded
    // with the local registrar.
    if (!installed)
        return std::unexpected(error::Error::internal("failed to install native Settings actions: " + installed.error()));
    return PendingSettingsTargets { std::move(*validated), std::move(actions).take_handlers() };
}

std::expected<void, error::Error> install_static_settings_targets(
    PendingSettingsTargets pending, settings_destination::SettingsSlots& slots)
{
    // The targets go in before the handlers. If the second set is refused, the targets stay
    // installed and the error ends start-up.
    if (!slots.validated_targets.set(std::move(pending.validated)))
        return std::unexpected(error::Error::internal(
            "failed to install static Settings targets: static Settings targets were already initialized"));
    if (!slots.native_actions.set(std::move(pending.handlers)))
        return std::unexpected(error::Error::internal(
            "failed to initialize native Settings actions: native Settings actions were already initialized"));
    return {};
}

}
