/*
 * Keeps one process-wide table of host routes and decides, from a route's policy and the
 * authenticated caller, who may reach an entry. Startup code fills the table through the register
 * functions, and lookups then check the policy under the same lock that finds the record. The
 * remaining helpers serve a running route: they parse input, write results, carry stream events
 * over a channel, race an operation against a cancel signal and build the caller and context that
 * a handler works with.
 */
#include <velmora/nyapp/bridge/host_routes.h>

#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/nyapp.h>

#include <nlohmann/json.hpp>


#include <cstdio>
#include <cstdlib>

namespace velmora::nyapp {

std::string_view as_str(HostRoutePolicy policy)
{
    switch (policy) {
    case HostRoutePolicy::AppSessionOnly:
        return "AppSessionOnly";
    case HostRoutePolicy::AnyAuthenticated:
        return "AnyAuthenticated";
    case HostRoutePolicy::ControlAppOnly:
        return "ControlAppOnly";
    case HostRoutePolicy::ControlSurfaceOnly:
        return "ControlSurfaceOnly";
    case HostRoutePolicy::BrowserControlOnly:
        return "BrowserControlOnly";
    case HostRoutePolicy::ControlAppOrBrowserOnly:
        return "ControlAppOrBrowserOnly";
    }
    // Only a value outside the enumerators gets here. With no default label, a compiler can still
    // warn when a new policy is left out of the switch.
    return "AppSessionOnly";
}

// Browser callers and app sessions are judged by separate rules. For example,
// ControlAppOrBrowserOnly admits a browser and a ControlApp session, but a ControlSurface session
// gets false.
bool authorize(AuthenticatedCaller const& caller, HostRoutePolicy policy)
{
    if (std::holds_alternative<BrowserCaller>(caller)) {
        return policy == HostRoutePolicy::AnyAuthenticated || policy == HostRoutePolicy::BrowserControlOnly
            || policy == HostRoutePolicy::ControlAppOrBrowserOnly;
    }
    // std::get throws for any alternative other than AppCaller, so a new kind of caller needs its
    // own branch above.
    auto const session_class = std::get<AppCaller>(caller).session_class;
    switch (policy) {
    case HostRoutePolicy::AppSessionOnly:
    case HostRoutePolicy::AnyAuthenticated:
        return true;
    case HostRoutePolicy::ControlAppOnly:
    case HostRoutePolicy::ControlAppOrBrowserOnly:
        return session_class == NyAppSessionClass::ControlApp;
    case HostRoutePolicy::ControlSurfaceOnly:
        return session_class == NyAppSessionClass::ControlSurface;
    case HostRoutePolicy::BrowserControlOnly:
        return false;
    }
    return false;
}

std::pair<CancelTrigger, CancelSignal> make_cancel_signal() { return base::make_oneshot<CancelToken>(); }

// Every status except Pending counts as cancelled, so the result does not tell how the signal
// ended.
bool is_cancelled(CancelSignal const& signal) { return signal.status() != base::OneShotStatus::Pending; }

std::expected<void, std::string> validate_host_namespace(std::string_view ns)
{
    if (ns == "channel")
        return std::unexpected(std::string(
            "host namespace 'channel' is reserved by the JS API; choose a different namespace"));
    return {};
}

std::expected<void, std::string> HostRouteRegistry::try_register(HostEntry entry)
{
    if (auto valid = validate_host_namespace(entry.ns); !valid)
        return valid;
    // The key carries no "host." prefix: ns "fs" and method "read" give "fs.read". Page messages
    // have the prefix cut off before they are looked up.
    std::string name = entry.ns + "." + entry.method;
    // This path yields only Call or Stream records; a Channel record has to enter through
    // try_register_effective.
    return try_register_effective(std::move(name),
        EffectiveRouteRecord {
            .handler = std::move(entry.handler),
            .kind = entry.stream ? HostRouteKind::Stream : HostRouteKind::Call,
            .policy = entry.policy,
        });
}

std::expected<void, std::string> HostRouteRegistry::try_register_effective(std::string name, EffectiveRouteRecord record)
{
    std::lock_guard lock(m_mutex);
    // The test and the insertion share one lock, so two threads adding the same name cannot both
    // succeed. The first record stays as it was.
    if (m_routes.contains(name))
        return std::unexpected("duplicate effective route registration for host." + name);
    m_routes.emplace(std::move(name), std::move(record));
    return {};
}

std::optional<HostRoutePolicy> HostRouteRegistry::route_policy(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_routes.find(name);
    if (found == m_routes.end())
        return std::nullopt;
    return found->second.policy;
}

// Unknown name, channel route and refused caller all give nullptr. The returned pointer is shared,
// so the handler can run after the lock is released.
std::shared_ptr<HostHandler> HostRouteRegistry::get_host_for_caller(
    std::string_view name, AuthenticatedCaller const& caller) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_routes.find(name);
    if (found == m_routes.end() || found->second.kind == HostRouteKind::Channel
        || !authorize(caller, found->second.policy))
        return nullptr;
    return found->second.handler;
}

std::shared_ptr<ChannelHandler> HostRouteRegistry::get_channel_for_caller(
    std::string_view name, AuthenticatedCaller const& caller) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_routes.find(name);
    if (found == m_routes.end() || found->second.kind != HostRouteKind::Channel || !authorize(caller, found->second.policy))
        return nullptr;
    return found->second.channel;
}

bool HostRouteRegistry::host_route_is_authorized(std::string_view name, AuthenticatedCaller const& caller) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_routes.find(name);
    // True here means "not refused by policy", not "exists". A caller that got no handler can use
    // a false result to tell a denial from a missing route.
    if (found == m_routes.end() || found->second.kind == HostRouteKind::Channel)
        return true;
    return authorize(caller, found->second.policy);
}

std::optional<HostRoutePolicy> HostRouteRegistry::channel_route_policy(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_routes.find(name);
    if (found == m_routes.end() || found->second.kind != HostRouteKind::Channel)
        return std::nullopt;
    return found->second.policy;
}

std::vector<std::pair<std::string, HostRouteKind>> HostRouteRegistry::routes_for_caller(
    AuthenticatedCaller const& caller) const
{
    std::vector<std::pair<std::string, HostRouteKind>> out;
    std::lock_guard lock(m_mutex);
    for (auto const& [name, record] : m_routes)
        if (authorize(caller, record.policy))
            out.emplace_back(name, record.kind);
    return out;
}

HostRouteRegistry& get_route_registry()
{
    // Built on first use, so registrations made during static initialisation of other source files
    // find a live registry whatever the order.
    static HostRouteRegistry registry;
    return registry;
}

namespace {

[[noreturn]] void abort_registration(std::string const& message)
{
    VELMORA_LOG_ERROR("velmora::nyapp::host", "{}", message);
    std::fprintf(stderr, "%s\n", message.c_str());
    // std::abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

}

// A bad or duplicate entry ends the process. Code that wants to handle the error itself calls
// try_register.
void register_host_entry(HostEntry entry)
{
    if (auto registered = get_route_registry().try_register(std::move(entry)); !registered)
        abort_registration(registered.error());
}

void register_host_route(std::string ns, std::string method, std::shared_ptr<HostHandler> handler)
{
    register_host_entry(HostEntry {
        .ns = std::move(ns),
        .method = std::move(method),
        .handler = std::move(handler),
        .policy = HostRoutePolicy::AppSessionOnly,
        .stream = false,
    });
}

std::optional<HostRoutePolicy> route_policy(std::string_view name) { return get_route_registry().route_policy(name); }

HostCallResult serialize_result(std::expected<json::Value, NyAppError> result)
{
    VELMORA_TRY_VOID(result);
    return HostOutput { HostOutput::Json { json::write_compact(*result) } };
}

std::expected<json::Value, NyAppError> parse_input_value(std::optional<std::string> const& input)
{
    // An empty string still counts as input and goes on to the parser; only an absent value is
    // reported as missing.
    if (!input)
        return std::unexpected(NyAppError::invalid_parameter("Missing input"));
    auto value = json::parse(*input);
    if (!value)
        return std::unexpected(NyAppError::invalid_parameter("Invalid input JSON: " + value.error().text()));
    return std::move(*value);
}

HostOutput stream_output_from_rx(HostStream receiver) { return HostOutput { std::move(receiver) }; }

std::expected<void, NyAppError> StreamContext::send(json::Value const& event) { return send_text(json::write_compact(event)); }

std::expected<void, NyAppError> StreamContext::send_text(std::string event)
{
    auto sent = m_sender.try_send(HostStreamItem { HostStreamItem::Kind::Event, std::move(event) });
    // Every outcome other than Sent is reported as a closed stream.
    if (sent != base::SendStatus::Sent)
        return std::unexpected(NyAppError::bridge("Stream closed"));
    return {};
}

void StreamContext::send_error(NyAppError error) { (void)m_sender.try_send(std::unexpected(std::move(error))); }

// Both halves belong to one channel: the handler sends through the context while the output
// carries the receiver to the reader.
std::pair<StreamContext, HostOutput> make_host_stream()
{
    auto [sender, receiver] = base::make_channel<HostStreamResult>();
    return { StreamContext(std::move(sender)), stream_output_from_rx(std::move(receiver)) };
}

}

namespace velmora::nyapp {

HostOperation await_or_cancel(CancelSignal cancel, HostOperation operation)
{
    return await_or_cancel(std::move(cancel), std::move(operation), {});
}

HostOperation await_or_cancel(CancelSignal cancel, HostOperation operation, std::move_only_function<void()> on_cancelled)
{
    auto cancelled = std::make_shared<std::move_only_function<void()>>(std::move(on_cancelled));
    // Nothing starts until the returned operation is invoked with its completion.
    return [cancel = std::make_shared<CancelSignal>(std::move(cancel)), operation = std::move(operation), cancelled](
               HostCompletion done) mutable {
        struct Race {
            std::mutex mutex;
            HostCompletion done;
            // Whether this result was the one delivered.
            bool finish(HostCallResult result)
            {
                HostCompletion take;
                {
                    std::lock_guard lock(mutex);
                    take = std::move(done);
                    // A moved-from function wrapper is not guaranteed to be empty, and the losing
                    // side relies on finding it empty.
                    done = nullptr;
                }
                if (!take)
                    return false;
                // Runs with the mutex released, so a completion that triggers the other side does
                // not deadlock.
                take(std::move(result));
                return true;
            }
        };
        auto race = std::make_shared<Race>();
        race->done = std::move(done);
        // Hooked up before the operation starts, so a cancellation during its run is noticed.
        // Cancelling does not stop the operation: its late result finds no completion and is
        // dropped. on_cancelled runs only if cancellation won, after the error was delivered.
        cancel->on_ready([race, cancel, cancelled] {
            if (race->finish(std::unexpected(NyAppError::bridge("Canceled"))) && *cancelled)
                (*cancelled)();
        });
        operation([race](HostCallResult result) { (void)race->finish(std::move(result)); });
    };
}

AppCaller AppCaller::for_nyapp(std::shared_ptr<NyApp> const& app)
{
    auto scope = std::make_shared<AppScope const>(AppScope::for_nyapp(app));
    // Braced initialisers are evaluated left to right, so scope is read before the last one moves
    // it away. The app must not be null.
    return AppCaller { *scope->app_id, scope->session_id, app->session_class(), std::move(scope) };
}

std::expected<HostInvocationContext, NyAppError> HostInvocationContext::for_logic_context(
    std::expected<std::shared_ptr<NyApp>, NyAppError> owner)
{
    VELMORA_TRY_VOID(owner);
    auto app = std::move(*owner);
    return HostInvocationContext { AppCaller::for_nyapp(app), std::nullopt, std::move(app) };
}

std::optional<HostInvocationContext> HostInvocationContext::for_dispatch(
    std::shared_ptr<NyApp> app, AuthenticatedCaller const& caller, std::string page_instance_id)
{
    // Only app callers are matched against app. A default-built AppCaller has no scope and is
    // refused.
    if (auto const* app_caller = std::get_if<AppCaller>(&caller)) {
        // The same ids are not enough: the caller must have been made for this very object.
        if (!app || app_caller->app_id != app->appid() || app_caller->session_id != app->session().id() || !app_caller->scope
            || app_caller->scope->owner.app.lock() != app)
            return std::nullopt;
    }
    return HostInvocationContext { caller, std::move(page_instance_id), std::move(app) };
}

}
