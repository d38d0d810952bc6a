/*
 * Serves the "navigation" host methods that pages call to move through the app, guard against
 * leaving, or leave. Each handler wraps its steps in checked, which finds the calling app and
 * queues the steps in that app's routing order. The steps parse the input, test what can be
 * refused, and only then touch the page stack. They return an operation that finishes the call: an
 * error, a JSON null, or a wait for the web view of the page now shown. register_navigation_routes
 * ties the method names to the handlers.
 */
#include <velmora/nyapp/routes/navigation_routes.h>
#include <velmora/nyapp/routes/page_navigation.h>

#include "routes/route_support.h"

#include <velmora/base/text/strings.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/app/startup_options.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/nyapp/routes/leave.h>
#include <velmora/nyapp/routes/routing_order.h>

#include <nlohmann/json.hpp>

#include <memory>

namespace velmora::nyapp {

// Found by argument-dependent lookup when a route reads its input.
json::Result decode(json::Value const& value, PageTargetOptions& out)
{
    json::RecordReader record(value, "struct PageTargetOptions");
    record.optional("page", out.page);
    record.optional("path", out.path);
    record.optional("query", out.query);
    return record.finish();
}

namespace {

using pages::NavigationKind;
using routes_support::calling_app;

struct NavigateBackOptions {
    std::optional<std::uint32_t> delta;
};

json::Result decode(json::Value const& value, NavigateBackOptions& out)
{
    json::RecordReader record(value, "struct NavigateBackOptions");
    // A missing delta stays empty here; NavigateBack turns it into one step.
    record.optional("delta", out.delta);
    return record.finish();
}

struct LeaveGuardOptions {
    bool enabled = false;
};

json::Result decode(json::Value const& value, LeaveGuardOptions& out)
{
    json::RecordReader record(value, "struct LeaveGuardOptions");
    record.required("enabled", out.enabled);
    return record.finish();
}

struct LeaveOptions {
    LeaveReason reason = LeaveReason::Back;
};

json::Result decode(json::Value const& value, LeaveOptions& out)
{
    json::RecordReader record(value, "struct LeaveOptions");
    record.required("reason", out.reason);
    return record.finish();
}

// The page the call came from: it must carry a page instance id the app still knows.
std::expected<std::shared_ptr<pages::Page>, NyAppError> calling_page(
    HostInvocationContext const& context, NyApp& app, std::string_view method)
{
    // A missing id, an unknown id and an instance that is not a pages::Page all end in the same
    // error below.
    if (context.page_instance_id)
        if (auto page = std::dynamic_pointer_cast<pages::Page>(NyApps::get_page_by_instance_id_str(app, *context.page_instance_id)))
            return page;
    return std::unexpected(
        NyAppError::invalid_parameter("navigation." + std::string(method) + " must be called from a page View"));
}

std::expected<std::string, NyAppError> current_page_path(NyApp& app)
{
    auto path = pages::peek_current_page_path(app);
    if (!path)
        return std::unexpected(NyAppError::runtime("No current page found"));
    return std::move(*path);
}

// The loaded page of the current path: the top of the stack.
std::expected<std::shared_ptr<pages::Page>, NyAppError> current_page_of(NyApp& app, std::string const& path)
{
    auto current = pages::current_page(app);
    std::shared_ptr<pages::Page> page = current ? std::dynamic_pointer_cast<pages::Page>(*current) : nullptr;
    // The path was read in an earlier call, so it is compared again: a top page with another path
    // is treated as not found, not used in its place.
    if (!page || page->path() != path)
        return std::unexpected(NyAppError::runtime("Current page not found"));
    return page;
}

HostOperation fail(NyAppError error)
{
    // The error is moved out when the operation runs, so the operation can be run just once.
    return [error = std::move(error)](HostCompletion done) mutable { done(std::unexpected(std::move(error))); };
}

HostOperation answer_null()
{
    return [](HostCompletion done) { done(serialize_result(json::Value())); };
}

// Moves the app to `target` from its current page and, when `wait` is set, waits for the
// target's web view or the call's cancellation. A failure before the move leaves the stack
// as it was; a cancellation during the wait does not undo the move.
HostOperation navigate_with_url(
    std::string const& target, std::shared_ptr<NyApp> const& app, CancelSignal cancel, bool wait, NavigationKind kind)
{
    // The checks run from the target to the page being left, and each returns before
    // navigate_to_url, the first step that changes the stack.
    if (auto exists = pages::ensure_page_exists(*app, target); !exists)
        return fail(std::move(exists).error());
    auto path = current_page_path(*app);
    if (!path)
        return fail(std::move(path).error());
    auto from = current_page_of(*app, *path);
    if (!from)
        return fail(std::move(from).error());
    auto shown = pages::navigate_to_url(app, **from, target, kind);
    if (!shown)
        return fail(std::move(shown).error());
    if (!wait)
        return answer_null();
    return await_or_cancel(std::move(cancel), routes_support::wait_webview_ready(std::move(*shown)));
}

// The shape every route shares: the caller checked, then the route's own steps, which give
// the operation that finishes the call. The steps run in the app's routing order.
template<class Steps>
HostOperation checked(HostInvocationContext context, Steps steps)
{
    // Nothing happens until the host starts the returned operation. An unknown app is answered at
    // once, without taking a turn in the routing order.
    return [context = std::move(context), steps = std::move(steps)](HostCompletion done) mutable {
        auto app = calling_app(context);
        if (!app) {
            done(std::unexpected(std::move(app).error()));
            return;
        }
        // The closure holds its own shared pointer to the app, which keeps the app alive until its
        // turn comes. Reading the input and the page stack inside the turn means the steps see the
        // result of moves that ran before them.
        run_in_routing_order(*app,
            [context = std::move(context), steps = std::move(steps), app = *app, done = std::move(done)]() mutable {
                // The steps return an operation and it is started right here with the caller's
                // completion, so a refusal and a success are reported along the same path.
                steps(context, app)(std::move(done));
            });
    };
}

// One class serves navigateTo, redirectTo, switchTab and reLaunch. They differ in the kind handed
// to navigate_to_url and in the two tests below that apply to a single kind.
class PageTargetRoute final : public HostHandler {
public:
    explicit PageTargetRoute(NavigationKind kind) : m_kind(kind) { }

    HostOperation call(HostInvocationContext context, std::optional<std::string> input, CancelSignal cancel) const override
    {
        return checked(std::move(context),
            [kind = m_kind, input = std::move(input), cancel = std::move(cancel)](
                HostInvocationContext const&, std::shared_ptr<NyApp> const& app) mutable -> HostOperation {
                auto options = parse_input<PageTargetOptions>(input);
                if (!options)
                    return fail(std::move(options).error());
                auto target = resolve_page_target(*app, *options);
                if (!target)
                    return fail(std::move(target).error());
                if (kind == NavigationKind::RedirectTo) {
                    if (auto tab_bar = app->get_tabbar()) {
                        // Both sides are normalized before comparing, because the tab bar and the
                        // caller may write one page differently: "/pages/home.html" and
                        // "pages/home" both become "pages/home" and the redirect is refused.
                        auto const wanted = normalize_tabbar_path(*target);
                        for (auto const& item : tab_bar->items)
                            if (normalize_tabbar_path(item.page_path) == wanted)
                                return fail(NyAppError::unsupported_operation("redirectTo cannot navigate to a tabBar page"));
                    }
                }
                // Only navigateTo is tested against the routes already on the stack; the other
                // kinds go straight on.
                if (kind == NavigationKind::NavigateTo)
                    if (auto fresh = pages::refuse_route_on_stack(*app, *target); !fresh)
                        return fail(std::move(fresh).error());
                return navigate_with_url(*target, app, std::move(cancel), true, kind);
            });
    }

private:
    NavigationKind m_kind;
};

// Goes back by the wanted number of steps and then waits for the page that has come to the front.
// Errors are reported up to and including the move; once it is done, a page that cannot be found
// gives a null answer, since the going back itself succeeded.
class NavigateBack final : public HostHandler {
public:
    HostOperation call(HostInvocationContext context, std::optional<std::string> input, CancelSignal cancel) const override
    {
        return checked(std::move(context),
            [input = std::move(input), cancel = std::move(cancel)](
                HostInvocationContext const&, std::shared_ptr<NyApp> const& app) mutable -> HostOperation {
                auto options = parse_input<NavigateBackOptions>(input);
                if (!options)
                    return fail(std::move(options).error());
                auto path = current_page_path(*app);
                if (!path)
                    return fail(std::move(path).error());
                // The page itself is not needed, only the proof that the current path has a loaded
                // page behind it.
                if (auto from = current_page_of(*app, *path); !from)
                    return fail(std::move(from).error());
                if (auto went = pages::navigate_back(app, options->delta.value_or(1)); !went)
                    return fail(std::move(went).error());
                // Read again because the move has changed the top of the stack; the path taken
                // above names the page that was left.
                auto now = pages::peek_current_page_path(*app);
                if (!now)
                    return answer_null();
                auto shown = current_page_of(*app, *now);
                if (!shown)
                    return answer_null();
                return await_or_cancel(std::move(cancel), routes_support::wait_webview_ready(std::move(*shown)));
            });
    }
};

// Switches the guard on the page that made the call, not on whichever page is in front. user_leave
// later reads it to decide between asking the page and leaving directly.
class SetLeaveGuard final : public HostHandler {
public:
    HostOperation call(HostInvocationContext context, std::optional<std::string> input, CancelSignal) const override
    {
        return checked(std::move(context),
            [input = std::move(input)](
                HostInvocationContext const& context, std::shared_ptr<NyApp> const& app) -> HostOperation {
                auto options = parse_input<LeaveGuardOptions>(input);
                if (!options)
                    return fail(std::move(options).error());
                auto page = calling_page(context, *app, "setLeaveGuard");
                if (!page)
                    return fail(std::move(page).error());
                (*page)->set_leave_guard(options->enabled);
                return answer_null();
            });
    }
};

// Lets a page leave by itself. It calls leave and not user_leave, so the page's own guard does not
// stop it; a page that was asked through the leave request script can answer with this method to
// go through with it.
class Leave final : public HostHandler {
public:
    HostOperation call(HostInvocationContext context, std::optional<std::string> input, CancelSignal) const override
    {
        return checked(std::move(context),
            [input = std::move(input)](
                HostInvocationContext const& context, std::shared_ptr<NyApp> const& app) -> HostOperation {
                auto options = parse_input<LeaveOptions>(input);
                if (!options)
                    return fail(std::move(options).error());
                auto page = calling_page(context, *app, "leave");
                if (!page)
                    return fail(std::move(page).error());
                // Instances are compared by id and not by path, so a second page with the same
                // path does not pass for the caller.
                auto current = pages::current_page(*app);
                if (!current)
                    return fail(std::move(current).error());
                // A page that is no longer in front has nothing to leave.
                if ((*current)->instance_id() != (*page)->instance_id())
                    return answer_null();
                if (auto left = leave(app, **page, options->reason == LeaveReason::Home); !left)
                    return fail(std::move(left).error());
                return answer_null();
            });
    }
};

}

// Reduces a path to a form in which tab bar entries can be compared: no query, no leading slashes,
// no file extension. For "//pages/home.html" the slashes go first, then the dot at 10 lies after
// the slash at 5, so the text is cut to "pages/home".
std::string normalize_tabbar_path(std::string_view path)
{
    auto text = std::string(split_path_query(path).first);
    // A path made of nothing but slashes has no first other character and is erased whole, giving
    // an empty string.
    text.erase(0, text.find_first_not_of('/') == std::string::npos ? text.size() : text.find_first_not_of('/'));
    auto const dot = text.rfind('.');
    if (dot != std::string::npos) {
        // A dot before the last slash belongs to a folder name and stays: in "v1.2/home" the dot
        // is at 2 and the slash at 4, so nothing is cut.
        auto const slash = text.rfind('/');
        if (slash == std::string::npos || slash < dot)
            text.resize(dot);
    }
    return text;
}

std::expected<void, std::string> register_navigation_routes(HostRouteRegistry& registry)
{
    struct Route {
        char const* method;
        std::shared_ptr<HostHandler> handler;
    };
    Route const routes[] = {
        { "navigateTo", std::make_shared<PageTargetRoute>(NavigationKind::NavigateTo) },
        { "navigateBack", std::make_shared<NavigateBack>() },
        { "setLeaveGuard", std::make_shared<SetLeaveGuard>() },
        { "leave", std::make_shared<Leave>() },
        { "redirectTo", std::make_shared<PageTargetRoute>(NavigationKind::RedirectTo) },
        { "switchTab", std::make_shared<PageTargetRoute>(NavigationKind::SwitchTab) },
        { "reLaunch", std::make_shared<PageTargetRoute>(NavigationKind::ReLaunch) },
    };
    // Stops at the first route the registry refuses and returns its error; routes registered
    // before it are not taken back here.
    for (auto const& route : routes)
        if (auto registered = registry.try_register({ .ns = "navigation", .method = route.method,
                .handler = route.handler, .policy = HostRoutePolicy::AppSessionOnly });
            !registered)
            return registered;
    return {};
}

}
