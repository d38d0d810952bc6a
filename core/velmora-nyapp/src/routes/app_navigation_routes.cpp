/*
 * Serves the navigator routes that open another app and go back from one. NavigateToApp decodes
 * and checks the request, then AppNavigation runs the waits in order: open allowed, app present,
 * instance ready, startup options built. The prepared options return to the route, which navigates
 * and then schedules an update check. prepare_app_open runs the same preparation for callers that
 * do the opening themselves. The steps reach the rest of the program through
 * AppNavigationServices, whose process-wide table reads two of its functions from mutex-guarded
 * slots.
 */
#include <velmora/nyapp/routes/app_navigation_routes.h>

#include "routes/route_support.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/routes.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/runtime_ops_impl.h>
#include <velmora/platform/platform.h>

#include <nlohmann/json.hpp>

#include <mutex>

namespace velmora::nyapp {

json::Result decode(json::Value const& value, NavigateToAppOptions& out)
{
    json::RecordReader record(value, "struct NavigateToAppOptions");
    record.required("appId", out.app_id);
    // `path` is decoded although it is refused, so that validate_page_selector can answer with a
    // message that points to `page`.
    record.optional("path", out.path);
    record.optional("page", out.page);
    record.optional("query", out.query);
    record.optional("channel", out.channel);
    record.optional("targetVersion", out.target_version);
    return record.finish();
}

namespace {

using routes_support::calling_app;
using routes_support::race_cancel;

// Refuses a `path` that is present, whatever its text, and a `page` that is blank after trimming;
// an absent page passes. The route, AppNavigation::start and build_startup_options each call it,
// because the last two can also be reached without the route.
std::expected<void, NyAppError> validate_page_selector(NavigateToAppOptions const& options)
{
    if (options.path)
        return std::unexpected(
            NyAppError::invalid_parameter("path is not supported; pass the configured page name in page"));
    if (options.page && base::trim(*options.page).empty())
        return std::unexpected(NyAppError::invalid_parameter("page must be a non-empty configured page name"));
    return {};
}

// Null both when no manager is registered and when the registered one is not an NyApps.
std::shared_ptr<NyApps> running_manager()
{
    return std::dynamic_pointer_cast<NyApps>(runtime_registry::get_nyapps_manager());
}

NyAppError not_initialized()
{
    return NyAppError::runtime("NyApps manager not initialized");
}

// Functions supplied at run time through the two install functions below. Both stay empty until
// installed, and the mutex guards both.
struct Slots {
    std::mutex mutex;
    decltype(AppNavigationServices::ensure_target_version_ready) target_version;
    decltype(AppNavigationServices::schedule_update_check) update_check;
};

// A function-local static is built on first use, under the language's own initialization guard, so
// an install call works however early it comes.
Slots& slots()
{
    static Slots instance;
    return instance;
}

// One app open prepared from the registry gate on: its steps run one after another, each long
// wait raced against the caller's cancellation.
class AppNavigation final : public std::enable_shared_from_this<AppNavigation> {
public:
    AppNavigation(std::shared_ptr<AppNavigationServices const> services, std::shared_ptr<NyApp> caller,
        NavigateToAppOptions options, CancelSignal cancel, PreparedOpenDone done)
        : m_services(std::move(services))
        , m_caller(std::move(caller))
        , m_options(std::move(options))
        , m_cancel(std::make_shared<CancelSignal>(std::move(cancel)))
        , m_done(std::move(done))
    {
    }

    // Needs an object already owned by a shared_ptr, or shared_from_this throws. The callbacks of
    // each step capture `self`, which keeps the navigation alive after its maker has dropped the
    // pointer returned by make_shared.
    void start()
    {
        if (auto valid = validate_page_selector(m_options); !valid)
            return finish(std::move(valid).error());
        auto requested = parse_requested_channel(m_options.channel);
        if (!requested)
            return finish(NyAppError::invalid_parameter(std::move(requested).error()));
        // The channel is resolved once, before the first wait, so the gate, the install step, the
        // instance and the final open all work on the same one. `*requested` may hold no channel,
        // which leaves the choice to the resolver.
        m_channel = m_services->resolve_open_channel(m_options.app_id, *requested);
        if (m_options.target_version)
            m_version = std::string(base::trim(*m_options.target_version));

        auto self = shared_from_this();
        race_cancel<std::monostate>(m_cancel, as_wait([self](AppNavigationServices::Done done) {
            self->m_services->ensure_open_allowed(self->m_options.app_id, self->m_channel, std::move(done));
        }),
            [self](std::expected<std::monostate, NyAppError> allowed) {
                if (!allowed)
                    return self->finish(std::move(allowed).error());
                // Reached only when the gate allowed the open; an error or a cancellation ends the
                // navigation above, so nothing is installed for a refused app.
                self->ensure_present();
            });
    }

private:
    // Adapts a wait that answers nothing into one that answers a value.
    static routes_support::Wait<std::monostate> as_wait(
        std::move_only_function<void(AppNavigationServices::Done)> wait)
    {
        return [wait = std::move(wait)](routes_support::Completion<std::monostate> done) mutable {
            // Success without a value becomes a monostate, and an error passes through unchanged.
            // The lambda is mutable because it moves `done` out, so it can serve one answer only.
            wait([done = std::move(done)](std::expected<void, NyAppError> result) mutable {
                if (!result)
                    done(std::unexpected(std::move(result).error()));
                else
                    done(std::monostate {});
            });
        };
    }

    // Second step: an empty m_version asks for a first install on the channel, any other value for
    // exactly that version. A targetVersion of " 1.2.0 " was trimmed to "1.2.0" and takes the
    // second branch; one made only of spaces was trimmed to nothing and takes the first.
    void ensure_present()
    {
        auto self = shared_from_this();
        race_cancel<std::monostate>(m_cancel, as_wait([self](AppNavigationServices::Done done) {
            auto const& services = *self->m_services;
            auto const& app_id = self->m_options.app_id;
            if (self->m_version.empty())
                services.ensure_first_install(app_id, self->m_channel, self->m_caller, std::move(done));
            else
                services.ensure_target_version_ready(app_id, self->m_channel, self->m_caller, self->m_version, std::move(done));
        }),
            [self](std::expected<std::monostate, NyAppError> present) {
                if (!present)
                    return self->finish(std::move(present).error());
                self->make_ready();
            });
    }

    // Third step. Unlike the two before, it answers with a value, the app instance, because open()
    // needs the target's configuration to turn a page name into a path.
    void make_ready()
    {
        auto self = shared_from_this();
        race_cancel<std::shared_ptr<NyApp>>(m_cancel,
            [self](routes_support::Completion<std::shared_ptr<NyApp>> done) {
                self->m_services->ensure_nyapp_ready(self->m_options.app_id, self->m_channel, std::move(done));
            },
            // Taken by reference: a by-value copy made in the call's forwarding is what GCC's
            // release build misreads as holding no app on the success path.
            [self](std::expected<std::shared_ptr<NyApp>, NyAppError>&& target) {
                if (!target)
                    return self->finish(std::move(target).error());
                // The first star reads the expected, the second the shared_ptr. `target` keeps the
                // app alive until open() returns, so open() can take a plain reference, but must
                // not store it.
                self->open(**target);
            });
    }

    // Past the instance, the startup options are built whatever happens to the call.
    void open(NyApp const& target)
    {
        // This sets startup's channel only from the caller's text; the assignment below replaces
        // it with the resolved one, which also covers a request that named no channel.
        auto startup = build_startup_options(target, m_options);
        if (!startup)
            return finish(std::move(startup).error());
        // The open and its update check use the channel the steps before prepared.
        startup->channel = m_channel;
        finish_with(std::move(*startup));
    }

    void finish(NyAppError error) { finish_with(std::unexpected(std::move(error))); }

    // The single exit for success and failure. The callback is moved out and the member cleared
    // before the call, so a second finish finds nothing to run and the completion fires at most
    // once. Clearing is explicit because a moved-from callable need not be empty. What the
    // callback captured is released when this function returns.
    void finish_with(PreparedOpen prepared)
    {
        auto done = std::move(m_done);
        m_done = nullptr;
        if (done)
            done(std::move(prepared));
    }

    std::shared_ptr<AppNavigationServices const> m_services;
    std::shared_ptr<NyApp> m_caller;
    NavigateToAppOptions m_options;
    // Shared because each step starts its own race against the same signal.
    std::shared_ptr<CancelSignal> m_cancel;
    PreparedOpenDone m_done;
    // Release is only the initial value; start() overwrites it before the first wait.
    Channel m_channel = Channel::Release;
    // Trimmed target version; empty means that no particular version was asked for.
    std::string m_version;
};

class NavigateToApp final : public HostHandler {
public:
    explicit NavigateToApp(std::shared_ptr<AppNavigationServices const> services) : m_services(std::move(services)) { }

    HostOperation call(HostInvocationContext context, std::optional<std::string> input, CancelSignal cancel) const override
    {
        // Nothing is decoded or started until the returned operation is given its completion. The
        // lambda moves its captured `cancel` away, so an operation is good for one run.
        return [services = m_services, context = std::move(context), input = std::move(input),
                   cancel = std::move(cancel)](HostCompletion done) mutable {
            auto app = calling_app(context);
            if (!app)
                return done(std::unexpected(std::move(app).error()));
            auto options = parse_input<NavigateToAppOptions>(input);
            if (!options)
                return done(std::unexpected(std::move(options).error()));
            // Checked before the shortcut for the caller's own app, so a bad selector is refused
            // there too and not answered as a success.
            if (auto valid = validate_page_selector(*options); !valid)
                return done(std::unexpected(std::move(valid).error()));
            if (options->app_id.empty())
                return done(std::unexpected(NyAppError::invalid_parameter("navigateToApp requires appId")));
            // Opening oneself is already done.
            if (options->app_id == (*app)->appid())
                return done(serialize_result(json::Value()));
            // Copied now, because the options are moved into the navigation while the completion
            // still needs the id.
            auto const app_id = options->app_id;
            std::make_shared<AppNavigation>(services, std::move(*app), std::move(*options), std::move(cancel),
                [services, app_id, done = std::move(done)](PreparedOpen prepared) mutable {
                    if (!prepared)
                        return done(std::unexpected(std::move(prepared).error()));
                    // Read before `*prepared` is moved into navigate_to, as the update check must
                    // use the channel that was opened.
                    auto const channel = prepared->channel;
                    if (auto opened = services->navigate_to(app_id, std::move(*prepared)); !opened)
                        return done(std::unexpected(std::move(opened).error()));
                    // Scheduled only after the open succeeded. It returns nothing, so its outcome
                    // cannot change the null answer sent next.
                    services->schedule_update_check(app_id, channel);
                    done(serialize_result(json::Value()));
                })
                ->start();
        };
    }

private:
    std::shared_ptr<AppNavigationServices const> m_services;
};

class NavigateBackApp final : public HostHandler {
public:
    explicit NavigateBackApp(std::shared_ptr<AppNavigationServices const> services) : m_services(std::move(services)) { }

    // The input and the cancel signal are ignored: there is nothing to decode and no wait to race,
    // so the operation answers before it returns.
    HostOperation call(HostInvocationContext context, std::optional<std::string>, CancelSignal) const override
    {
        return [services = m_services, context = std::move(context)](HostCompletion done) {
            auto app = calling_app(context);
            if (!app)
                return done(std::unexpected(std::move(app).error()));
            if (auto left = services->navigate_back(*app); !left)
                return done(std::unexpected(std::move(left).error()));
            done(serialize_result(json::Value()));
        };
    }

private:
    std::shared_ptr<AppNavigationServices const> m_services;
};

}

// Builds the start location from the named page's configured path, then appends the query. Without
// a page the start is empty and a query is appended to that. The first failure is returned, so no
// partly filled options reach the caller.
std::expected<NyAppStartupOptions, NyAppError> build_startup_options(NyApp const& target, NavigateToAppOptions const& options)
{
    VELMORA_TRY_VOID(validate_page_selector(options));
    std::string start;
    if (options.page) {
        auto const name = std::string(base::trim(*options.page));
        std::optional<std::string> path;
        {
            // `path` holds its own string, so the configuration object can go at the end of this
            // scope.
            auto config = target.config();
            path = find_page_path_by_name(config.config, name);
        }
        // The name was trimmed before the lookup: " detail " is searched as "detail", and that
        // form also appears in the error.
        if (!path)
            return std::unexpected(NyAppError::resource_not_found("page name: " + name));
        start = std::move(*path);
    }
    if (options.query) {
        auto with_query = append_page_query(std::move(start), *options.query);
        if (!with_query)
            return std::unexpected(NyAppError::invalid_parameter(std::move(with_query).error()));
        start = std::move(*with_query);
    }
    auto startup = NyAppStartupOptions::new_(start);
    if (options.channel) {
        auto parsed = parse_requested_channel(options.channel);
        if (!parsed)
            return std::unexpected(NyAppError::invalid_parameter(std::move(parsed).error()));
        // Two layers: the outer one says whether the text was valid, the inner one whether it
        // names a channel. With none named, the channel that new_ gave stays.
        if (*parsed)
            startup.channel = **parsed;
    }
    return startup;
}

void prepare_app_open(std::shared_ptr<AppNavigationServices const> services, std::shared_ptr<NyApp> caller,
    NavigateToAppOptions options, PreparedOpenDone done)
{
    // Nobody cancels this preparation: the sender lives as long as the preparation's steps.
    auto [keep, cancel] = base::make_oneshot<CancelToken>();
    // The completion below captures this, and the navigation owns the completion until it
    // finishes, so the sender outlives each race on `cancel`.
    auto kept = std::make_shared<decltype(keep)>(std::move(keep));
    std::make_shared<AppNavigation>(std::move(services), std::move(caller), std::move(options), std::move(cancel),
        [kept, done = std::move(done)](PreparedOpen prepared) mutable { done(std::move(prepared)); })
        ->start();
}

// A later call replaces the earlier preparer. Installing an empty function withdraws it, and
// opening an exact version is then answered as unsupported.
void install_target_version_preparer(decltype(AppNavigationServices::ensure_target_version_ready) preparer)
{
    std::lock_guard lock(slots().mutex);
    slots().target_version = std::move(preparer);
}

// Same replacement rule as above, but without a scheduler an open still succeeds and just goes
// without an update check.
void install_update_check_scheduler(decltype(AppNavigationServices::schedule_update_check) scheduler)
{
    std::lock_guard lock(slots().mutex);
    slots().update_check = std::move(scheduler);
}

// The entries capture nothing and look up the manager or slot on each call, so a table built
// before these are set up picks them up later. The first-install entry answers success at once,
// without any work.
AppNavigationServices AppNavigationServices::process_wide()
{
    return {
        .resolve_open_channel = [](std::string const& app_id,
                                    std::optional<Channel> requested) { return nyapp::resolve_open_channel(app_id, requested); },
        .ensure_open_allowed =
            [](std::string const& app_id, Channel channel, Done done) {
                auto manager = running_manager();
                if (!manager)
                    return done(std::unexpected(not_initialized()));
                manager->services().store->prepare_nyapp_open(app_id, channel, std::move(done));
            },
        .ensure_first_install = [](std::string const&, Channel, std::shared_ptr<NyApp> const&, Done done) { done({}); },
        .ensure_target_version_ready =
            [](std::string const& app_id, Channel channel, std::shared_ptr<NyApp> const& caller, std::string const& version,
                Done done) {
                decltype(AppNavigationServices::ensure_target_version_ready) preparer;
                {
                    std::lock_guard lock(slots().mutex);
                    // Copied under the lock and called after its release. A preparer that ran
                    // under the lock would hold up other opens, and would deadlock if it called an
                    // install function, since std::mutex is not recursive.
                    preparer = slots().target_version;
                }
                if (!preparer)
                    return done(std::unexpected(
                        NyAppError::unsupported_operation("opening an exact version is not available on this host")));
                preparer(app_id, channel, caller, version, std::move(done));
            },
        .ensure_nyapp_ready =
            [](std::string const& app_id, Channel channel, AppDone done) {
                std::make_shared<NyAppOperations>(running_manager())->ensure_nyapp_ready(app_id, channel, std::move(done));
            },
        .navigate_to = [](std::string const& app_id, NyAppStartupOptions options) -> std::expected<void, NyAppError> {
            auto manager = running_manager();
            if (!manager)
                return {};
            return manager->navigate_to(app_id, std::move(options));
        },
        .schedule_update_check =
            [](std::string const& app_id, Channel channel) {
                decltype(AppNavigationServices::schedule_update_check) scheduler;
                {
                    std::lock_guard lock(slots().mutex);
                    // Copied out of the lock for the same reason as the preparer.
                    scheduler = slots().update_check;
                }
                if (scheduler)
                    scheduler(app_id, channel);
            },
        .navigate_back = [](std::shared_ptr<NyApp> const& app) -> std::expected<void, NyAppError> {
            auto manager = running_manager();
            if (!manager)
                return std::unexpected(not_initialized());
            return manager->navigate_back(app);
        },
    };
}

std::expected<void, std::string> register_app_navigation_routes(HostRouteRegistry& registry, AppNavigationServices services)
{
    // Both handlers share this one const table, which lives as long as a handler or a running
    // operation holds it.
    auto shared = std::make_shared<AppNavigationServices const>(std::move(services));
    if (auto registered = registry.try_register({ .ns = "navigator", .method = "navigateToApp",
            .handler = std::make_shared<NavigateToApp>(shared), .policy = HostRoutePolicy::AppSessionOnly });
        !registered)
        return registered;
    // Tried only if the first registration succeeded; if this one fails, navigateToApp has already
    // been registered.
    return registry.try_register({ .ns = "navigator", .method = "navigateBackApp",
        .handler = std::make_shared<NavigateBackApp>(shared), .policy = HostRoutePolicy::AppSessionOnly });
}

}
