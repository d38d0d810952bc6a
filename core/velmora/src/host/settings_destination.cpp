/*
 * Carries out the Settings destination that start-up validated: it opens a page of the control
 * app, opens a browser control tab or runs a native action. Start-up fills the slots with the
 * validated targets, the action handlers and the control authority, and a resolve attempted before
 * that ends with an error. Resolving picks one path by the destination's variant and turns each
 * path's failure into one error type, whose kind tells what went wrong. The host's entry point
 * logs that error, and for a browser tab it also asks the platform to show it.
 */
#include <velmora/host/settings_destination.h>

#include <velmora/base/strings.h>
#include <velmora/base/try.h>
#include <velmora/browser/authority.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/tabs.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/manager/control_app.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::settings_destination {

using nyapp::NyAppError;
using ResolveError = SettingsDestinationResolveError;
using ResolveKind = SettingsDestinationResolveError::Kind;

std::expected<void, std::string> NativeSettingsActionRegistrar::install(
    std::string const& action_id, NativeSettingsActionHandler handler)
{
    // An add-on can install handlers just for the ids this registrar was built with, so a misspelt
    // id is reported during start-up and not when a person opens Settings.
    if (!m_declared.contains(action_id))
        return std::unexpected(fmt::format("native Settings action '{}' is not statically declared", action_id));
    // A second install for the same id replaces the first handler without an error.
    m_handlers.insert_or_assign(action_id, std::move(handler));
    return {};
}

SettingsSlots& settings_slots()
{
    static SettingsSlots slots;
    return slots;
}

std::expected<void, std::string> install_control_authority(
    nyapp::NativeControlPlaneAuthority authority, SettingsSlots& slots)
{
    // A refused set means the slot is already filled. The runtime's start passes this error on and
    // ends.
    if (!slots.control_authority.set(std::move(authority)))
        return std::unexpected(std::string("native Settings control authority was already initialized"));
    return {};
}

std::string SettingsDestinationResolveError::to_string() const
{
    // What first and second hold depends on the kind: for ControlAppNotSealed the requested and
    // the sealed app id, for NativeActionFailed the action id and the handler's own text.
    switch (kind) {
    case ResolveKind::TargetsNotInitialized:
        return "static Settings targets are not initialized";
    case ResolveKind::NoDestination:
        return "no Settings destination is configured";
    case ResolveKind::ControlAppNotSealed:
        return fmt::format("Settings control app '{}' does not match sealed control app '{}'", first, second);
    case ResolveKind::ControlPageOpenFailed:
        return fmt::format("failed to open Settings control page: {}", first);
    case ResolveKind::BrowserPageNavigationFailed:
        return fmt::format("failed to navigate trusted browser Settings page: {}", first);
    case ResolveKind::NativeActionNotDeclared:
        return fmt::format("native Settings action '{}' is not statically declared", first);
    case ResolveKind::NativeActionHandlerMissing:
        return fmt::format("native Settings action '{}' has no installed handler", first);
    case ResolveKind::NativeActionFailed:
        return fmt::format("native Settings action '{}' failed: {}", first, second);
    }
    return {};
}

std::optional<json::Value> query_value(std::optional<SettingsDestination::Query> const& query)
{
    // An absent query and an empty one stay different: the first gives no value, the second an
    // empty JSON object.
    if (!query)
        return std::nullopt;
    // The query map is ordered by key, so the object's members come out in ascending order.
    json::Value object = json::Value::object();
    for (auto const& [key, value] : *query)
        object[key] = value.get();
    return object;
}

std::expected<std::string, std::string> browser_control_page_url(
    std::string_view route, std::optional<SettingsDestination::Query> const& query)
{
    auto trimmed = base::trim(route);
    while (trimmed.starts_with('/'))
        trimmed.remove_prefix(1);
    std::string url = "velmora://" + std::string(trimmed);
    auto object = query_value(query);
    if (!object)
        return url;
    return nyapp::append_page_query(std::move(url), *object);
}

std::optional<SettingsDestination> static_settings_destination(SettingsSlots const& slots)
{
    auto const* targets = slots.validated_targets.get();
    // No value can mean that the targets are not installed yet or that they name no destination.
    // The resolver reports these as two separate kinds.
    if (!targets)
        return std::nullopt;
    return targets->destination;
}

namespace {

ResolveError fail(ResolveKind kind, std::string first = {}, std::string second = {})
{
    return { kind, std::move(first), std::move(second) };
}

std::expected<SettingsDestinationResolution, ResolveError> open_control_app_page(
    SettingsDestination::ControlAppPage const& target, ValidatedStaticSettingsTargets const& targets,
    nyapp::NativeControlPlaneAuthority const& authority, SettingsResolutionServices const& services)
{
    // A host without a control app compares as the empty string, so a page that names an app is
    // refused before anything is opened.
    std::string sealed = targets.control_app.value_or("");
    if (target.app_id != sealed)
        return std::unexpected(fail(ResolveKind::ControlAppNotSealed, target.app_id, sealed));
    auto query = query_value(target.query);
    // The startup options receive a pointer into the local query, or null when the target has
    // none.
    auto options = nyapp::NyAppStartupOptions::for_page(target.page, query ? &*query : nullptr);
    if (!options)
        return std::unexpected(
            fail(ResolveKind::ControlPageOpenFailed, NyAppError::invalid_parameter(options.error()).to_string()));
    if (!services.control_apps)
        return std::unexpected(fail(ResolveKind::ControlPageOpenFailed,
            NyAppError::runtime("the control app opener is not available").to_string()));
    auto opened = services.control_apps->open_control_app_page(authority, target.app_id, *options);
    if (!opened)
        return std::unexpected(fail(ResolveKind::ControlPageOpenFailed, opened.error().to_string()));
    return ControlAppOpened { std::move(*opened) };
}

std::expected<std::string, browser::BrowserError> open_browser_page(SettingsDestination::BrowserControlPage const& target,
    nyapp::NativeControlPlaneAuthority const& authority, SettingsResolutionServices const& services)
{
    using browser::BrowserError;
    auto url = browser_control_page_url(target.route, target.query);
    if (!url)
        return std::unexpected(BrowserError::invalid_parameter(url.error()));
    // The macro returns the authority's error from this function, so without a live authority no
    // route is looked up and no tab is opened.
    VELMORA_TRY_VOID(browser::require_native_control_authority(authority));
    // A lookup supplied by the services replaces the registered control pages entirely; it is not
    // tried in addition to them.
    auto route = services.control_route ? services.control_route(*url) : browser::registered_control_page_route(*url);
    if (!route)
        return std::unexpected(BrowserError::runtime("trusted browser control route is not registered: " + *url));
    if (!services.tabs)
        return std::unexpected(BrowserError::runtime("the browser's tabs are not available"));
    auto tab = VELMORA_TRY(services.tabs->open_internal_browser_tab_with_scope(*url, *route, std::nullopt, std::nullopt));
    // A successful open is not enough: the tab must still be known afterwards, otherwise the
    // caller would receive the id of a tab that is gone.
    if (!services.tabs->browser_tab_info(tab))
        return std::unexpected(BrowserError::runtime("trusted browser control tab disappeared: " + tab));
    return tab;
}

std::expected<SettingsDestinationResolution, ResolveError> run_native_action(
    SettingsDestination::NativeAction const& target, ValidatedStaticSettingsTargets const& targets,
    SettingsSlots const& slots)
{
    auto const& id = target.action_id;
    // Checked against the validated ids before the handlers, so an undeclared action and a
    // declared one without a handler give different errors.
    if (!targets.native_actions.contains(id))
        return std::unexpected(fail(ResolveKind::NativeActionNotDeclared, id));
    auto const* handlers = slots.native_actions.get();
    // The targets' slot is filled before the handlers' slot, so targets can be present while the
    // handlers are not.
    if (!handlers)
        return std::unexpected(fail(ResolveKind::TargetsNotInitialized));
    auto handler = handlers->find(id);
    // An entry that holds an empty handler counts as missing, as there is nothing to call.
    if (handler == handlers->end() || !handler->second)
        return std::unexpected(fail(ResolveKind::NativeActionHandlerMissing, id));
    // The handler runs right here, on the caller's thread, and the call returns only when it has
    // finished.
    if (auto ran = handler->second(); !ran)
        return std::unexpected(fail(ResolveKind::NativeActionFailed, id, ran.error()));
    return NativeActionRun { id };
}

}

std::expected<SettingsDestinationResolution, SettingsDestinationResolveError> resolve_settings_destination(
    SettingsResolutionServices const& services, SettingsSlots const& slots)
{
    // 1. Start-up must have installed a live authority and the validated targets.
    auto const* authority = slots.control_authority.get();
    auto const* targets = slots.validated_targets.get();
    // The authority is validated again on each resolve, not just when it is installed. All three
    // conditions share one kind, so the error does not tell which of them failed.
    if (!authority || !authority->validate() || !targets)
        return std::unexpected(fail(ResolveKind::TargetsNotInitialized));
    // 2. Work on a copy of the destination.
    if (!targets->destination)
        return std::unexpected(fail(ResolveKind::NoDestination));
    // The pointers taken from the variant below point into this copy, so it has to live until the
    // chosen helper returns.
    SettingsDestination destination = *targets->destination;

    if (auto const* page = std::get_if<SettingsDestination::ControlAppPage>(&destination.value))
        return open_control_app_page(*page, *targets, *authority, services);
    if (auto const* browser_page = std::get_if<SettingsDestination::BrowserControlPage>(&destination.value)) {
        auto tab = open_browser_page(*browser_page, *authority, services);
        // The browser path fails with a browser error, which is wrapped here; the other two
        // helpers build the resolve error themselves.
        if (!tab)
            return std::unexpected(fail(ResolveKind::BrowserPageNavigationFailed, tab.error().to_string()));
        return BrowserTabOpened { std::move(*tab) };
    }
    // The last alternative is reached by elimination. A new kind of destination needs its own
    // branch above, or std::get throws here.
    return run_native_action(std::get<SettingsDestination::NativeAction>(destination.value), *targets, slots);
}

bool resolve_settings_destination_for_host(SettingsResolutionServices const& services, SettingsSlots const& slots)
{
    auto resolved = resolve_settings_destination(services, slots);
    if (!resolved) {
        VELMORA_LOG_ERROR("velmora::apple", "failed to resolve static Settings destination: {}", resolved.error().to_string());
        return false;
    }
    auto const* tab = std::get_if<BrowserTabOpened>(&*resolved);
    // A control app page or a native action is complete once resolved; only a browser tab still
    // has to be brought into view.
    if (!tab)
        return true;
    // Without a platform the tab counts as not presented, so true means that Settings was really
    // shown or its action ran.
    bool presented = services.platform && services.platform->ui().present_internal_browser_tab(tab->tab_id);
    if (!presented)
        VELMORA_LOG_ERROR("velmora::apple", "failed to present resolved static Settings browser tab: {}", tab->tab_id);
    return presented;
}

}
