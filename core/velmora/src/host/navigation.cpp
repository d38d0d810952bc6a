/*
 * Connects the navigation service to the mini-app runtime by filling the slots it is given: an
 * app-link handler, feedback, page validation, page opening and a sealed route map. Opening is
 * asynchronous: the hook copies its arguments into a shared record, spawns a task and reports
 * success at once, and the task then has the runtime prepare and open the app. Later failures
 * therefore go to the unavailable report, not to the caller. The open hook keeps a reference to
 * the slots, so the slots must outlive it and each open in progress.
 */
#include <velmora/host/navigation.h>

#include <velmora/host/display_language.h>
#include <velmora/app_context/access.h>
#include <velmora/host/applink.h>
#include <velmora/base/text/strings.h>
#include <velmora/host/host_addon.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/manager/runtime_ops.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/platform/platform.h>
#include <velmora/host/runtime.h>
#include <velmora/service/applink.h>
#include <velmora/service/navigation_dispatch.h>

#include <nlohmann/json.hpp>

namespace velmora::navigation {

namespace nav = service::navigation;

// The callables look up the home app, platform and language each time they run, so building the
// context needs none of them yet.
NavigationContext default_context(std::shared_ptr<nyapp::RuntimeOps> runtime)
{
    return {
        .runtime = std::move(runtime),
        .home_app_id = [] { return app_context::home_app_id(); },
        .spawn = [](base::Task task) { base::host_executor()->spawn(std::move(task)); },
        .show_toast =
            [](platform::ToastOptions const& options) {
                // The toast is dropped silently when no platform is installed or the installed
                // pointer is null: the first test covers the error, the second the pointer.
                auto platform = runtime::platform();
                if (platform && *platform)
                    (*platform)->ui().show_toast(options);
            },
        // The service's state, which holds the language from start-up on.
        .display_language = [] { return app::display_language(); },
    };
}

platform::ToastOptions unavailable_toast(std::string_view display_language)
{
    bool const chinese = app::is_chinese(display_language);
    return {
        .title = chinese ? "该内容已不可用。" : "This is no longer available.",
        .icon = platform::ToastIcon::Error,
        .image = {},
        .duration = 2.5,
        .mask = false,
        .position = platform::ToastPosition::Center,
    };
}

void install_handlers(NavigationContext const& context, NavigationSlots& slots)
{
    // The link context holds copies, so the handler does not depend on the caller's context
    // staying alive.
    auto link_context = applink::AppLinkContext {
        .runtime = context.runtime,
        .home_app_id = context.home_app_id,
        .spawn = context.spawn,
    };
    slots.app_link_handler.set([link_context](service::applink::AppLinkTarget target) {
        return applink::open_target(std::move(target), link_context);
    });
    // The reason passed in is ignored, so every failure shows the same toast. The language is
    // asked for at each report, and an empty callable falls back to English.
    slots.feedback.set(std::make_shared<nav::Feedback const>(
        [show = context.show_toast, language = context.display_language](std::string const&) {
            show(unavailable_toast(language ? language() : std::string("en")));
        }));
}

void install_page_hooks(NavigationContext const& context, NavigationSlots& slots)
{
    // The lambda shares ownership of the runtime, which keeps the raw pointer handed to the
    // validator valid during the call.
    slots.validate.set(std::make_shared<nav::PageValidator const>(
        [runtime = context.runtime](std::string const& app_id, std::optional<std::string> const& page) {
            return validate_nyapp_page(runtime.get(), app_id, page);
        }));
    slots.open.set(std::make_shared<nav::PageOpener const>(
        [context, &slots](std::string const& app_id, std::optional<std::string> const& page,
            json::Value const& params) -> std::expected<void, std::string> {
            // Success here means only that the task was handed to spawn. A missing runtime, for
            // example, still returns success and is reported later from the task.
            spawn_open_nyapp_page(context, app_id, page, params, slots);
            return {};
        }));
}

std::expected<void, error::Error> seal_routes(nav::NavigationRoutes routes, NavigationSlots& slots)
{
    auto const collected = routes.size();
    nav::RouteMap map;
    // Should two routes carry the same name, the later one replaces the earlier.
    for (auto const& route : routes.routes())
        map.insert_or_assign(route.name, route);
    if (!slots.routes.set(std::move(map)))
        return std::unexpected(error::Error::internal("navigation routes were already installed"));
    VELMORA_LOG_INFO(LOG_TARGET, "navigation registry sealed with {} route(s)", collected);
    return {};
}

std::expected<void, error::Error> install_routes(NavigationSlots& slots)
{
    nav::NavigationRoutes routes;
    // All addons add to one local collection. If one fails, the function returns before sealing,
    // so the route slot stays unset.
    auto collected = host_addon::try_each_host_addon(
        [&routes](host_addon::HostAddon& addon) { return addon.install_navigation_routes(routes); });
    if (!collected)
        return std::unexpected(error::Error::internal("navigation route: " + collected.error()));
    return seal_routes(std::move(routes), slots);
}

std::expected<void, error::Error> install(NavigationContext const& context, NavigationSlots& slots)
{
    // The handlers from install_handlers are not part of this and need their own call. The page
    // hooks go in first, so they are already set if route collection fails.
    install_page_hooks(context, slots);
    return install_routes(slots);
}

std::expected<void, std::string> validate_nyapp_page(
    nyapp::RuntimeOps* runtime, std::string const& app_id, std::optional<std::string> const& page)
{
    if (!runtime)
        return std::unexpected("nyapp " + app_id + " is not available: the mini-app runtime is not available");
    // The channel is resolved the same way as in open_nyapp_page, so the page is looked up in the
    // channel an open would use.
    auto const channel = runtime->resolve_open_channel(app_id, std::nullopt);
    auto instance = runtime->ensure_nyapp(app_id, channel);
    if (!instance)
        return std::unexpected("nyapp " + app_id + " is not available: " + instance.error().to_string());
    // No page, or an empty name, passes once the app is available. A named page needs a non-null
    // instance that knows it; a null instance is reported as an unconfigured page.
    if (page && !page->empty() && !(*instance && (*instance)->find_page_path_by_name(*page)))
        return std::unexpected("page name is not configured: " + *page);
    return {};
}

namespace {

// One page open, carried through the asynchronous steps.
struct PageOpen {
    std::shared_ptr<nyapp::RuntimeOps> runtime;
    std::string app_id;
    std::optional<std::string> page;
    // A copy, since the caller's value may be gone when the task runs.
    json::Value params;
    // Not owned. It must outlive the open, because fail() uses it from late callbacks.
    NavigationSlots* slots;

    void fail(std::string const& reason) const
    {
        VELMORA_LOG_WARN(LOG_TARGET, "navigation could not open {}: {}", app_id, reason);
        service::navigation::dispatch::report_unavailable(reason, *slots);
    }
};

void open_prepared(std::shared_ptr<PageOpen> const& open, nyapp::Channel channel)
{
    auto& runtime = *open->runtime;
    // Reached only after preparation succeeded. A step that fails ends the open through fail() and
    // nothing after it runs.
    if (auto instance = runtime.ensure_nyapp(open->app_id, channel); !instance)
        return open->fail(instance.error().to_string());

    std::optional<std::string_view> page;
    if (open->page)
        page = *open->page;
    auto options = nyapp::NyAppStartupOptions::for_page(page, &open->params);
    if (!options)
        return open->fail(options.error());
    // The page opens in the channel the instance was made for.
    options->channel = channel;

    // An app already shown in a panel is re-opened in place, with its panel made visible.
    if (auto running = runtime.try_get(open->app_id)) {
        if (auto panel = running->open_panel_id()) {
            // The reopen is delivered only once the panel is shown. The callback owns the record,
            // the running app and the options, because this function may have returned by then.
            running->set_shell_surface_visible(*panel, true,
                [open, running, options = std::move(*options)](std::expected<void, nyapp::NyAppError> shown) mutable {
                    if (!shown)
                        return open->fail(shown.error().to_string());
                    if (auto reopened = running->deliver_reopen(std::move(options)); !reopened)
                        open->fail(reopened.error().to_string());
                });
            // Returning is required: the options were moved into the callback, and going on would
            // also open the app anew. A running app without an open panel falls through to
            // open_nyapp.
            return;
        }
    }
    if (auto opened = runtime.open_nyapp(open->app_id, std::move(*options)); !opened)
        open->fail(opened.error().to_string());
}

void open_nyapp_page(std::shared_ptr<PageOpen> const& open)
{
    if (!open->runtime)
        return open->fail("the mini-app runtime is not available");
    // Resolved once and carried through the callback, so that preparing and opening use the same
    // channel.
    auto const channel = open->runtime->resolve_open_channel(open->app_id, std::nullopt);
    open->runtime->prepare_nyapp_open(
        open->app_id, channel, [open, channel](std::expected<void, nyapp::NyAppError> prepared) {
            if (!prepared) {
                // The runtime gets the full error here; fail() passes on only its text.
                open->runtime->notify_open_blocked(prepared.error());
                return open->fail(prepared.error().to_string());
            }
            open_prepared(open, channel);
        });
}

}

void spawn_open_nyapp_page(NavigationContext const& context, std::string app_id, std::optional<std::string> page,
    json::Value const& params, NavigationSlots& slots)
{
    // Shared ownership lets the spawned task and the nested callbacks keep the data alive while
    // one of them is pending.
    auto open = std::make_shared<PageOpen>(
        PageOpen { context.runtime, std::move(app_id), std::move(page), params, &slots });
    context.spawn([open] { open_nyapp_page(open); });
}

}
