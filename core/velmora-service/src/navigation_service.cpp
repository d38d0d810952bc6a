/*
 * Takes a request to open something in the product, checks it, and opens it at once or holds it
 * until start-up has finished. When the dispatcher is ready, a request goes through validate(),
 * then deliver(), which calls perform() to run the opener, route handler or App Link code.
 * Otherwise the dispatcher holds it under a sequence number, and a timer made here drops it if it
 * is still held at the deadline. Handlers are looked up in the slots at the moment of use, and
 * failures are reported through those slots. The free functions at the end forward to one shared
 * service.
 */
#include <velmora/service/navigation_service.h>

#include <velmora/app_context/access.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <vector>


namespace velmora::service::navigation {

namespace {

using Result = std::expected<void, NavigationError>;

// The word used in a mismatch message. Any falls through to "value", though matches() accepts
// every value for that kind and so never leads to such a message.
std::string_view type_name(RouteParamKind kind)
{
    switch (kind) {
    case RouteParamKind::String:
        return "string";
    case RouteParamKind::Number:
        return "number";
    case RouteParamKind::Boolean:
        return "boolean";
    case RouteParamKind::Any:
        break;
    }
    return "value";
}

// Types are compared without conversion: the string "5" does not satisfy Number. Null satisfies
// Any alone.
bool matches(RouteParamKind kind, json::Value const& value)
{
    switch (kind) {
    case RouteParamKind::String:
        return value.is_string();
    case RouteParamKind::Number:
        return value.is_number();
    case RouteParamKind::Boolean:
        return value.is_boolean();
    case RouteParamKind::Any:
        return true;
    }
    return false;
}

Result validate_route(NavigationTarget::Route const& route, NavigationSlots const& slots)
{
    // An unset catalogue and an unknown name give different errors: the first is unavailable, as
    // routes may be registered later, while the second is invalid.
    if (!slots.routes.get())
        return std::unexpected(NavigationError::unavailable("navigation routes are not registered yet"));
    auto registered = registry::lookup(route.name, slots);
    if (!registered)
        return std::unexpected(NavigationError::invalid(fmt::format("unknown navigation route '{}'", route.name)));
    auto const& params = route.params.get();
    // This has to be a named object because members refers either to it or to params without a
    // copy. Params that are not an object are treated as having no members.
    auto const empty = json::Value::object();
    auto const& members = params.is_object() ? params : empty;
    // Declared parameters first, then members nobody declared.
    for (auto const& declared : registered->params) {
        auto it = members.find(declared.name);
        // A member that is present must match its kind even when it is optional. An explicit null
        // counts as present, so it fails for a String parameter instead of being taken as left
        // out.
        if (it != members.end()) {
            if (!matches(declared.kind, *it))
                return std::unexpected(NavigationError::invalid(fmt::format(
                    "route '{}' expects {} to be a {}", route.name, declared.name, type_name(declared.kind))));
        } else if (declared.required) {
            return std::unexpected(
                NavigationError::invalid(fmt::format("route '{}' requires {}", route.name, declared.name)));
        }
    }
    // The reverse check catches misspelt names: with only "id" declared, { "id": 1, "idd": 2 }
    // passes the loop above and is refused here for "idd".
    for (auto const& [key, member] : members.items()) {
        bool const declared = std::any_of(registered->params.begin(), registered->params.end(),
            [&key](RouteParam const& param) { return param.name == key; });
        if (!declared)
            return std::unexpected(
                NavigationError::invalid(fmt::format("route '{}' has no parameter {}", route.name, key)));
    }
    return {};
}

// The empty object is static so that the returned reference outlives the call. In the other case
// the reference is into the box, which the caller must keep alive.
json::Value const& object_or_empty(app_context::JsonBox const& box)
{
    static json::Value const empty = json::Value::object();
    return box.get().is_object() ? box.get() : empty;
}

}

// The host executor is fetched each time a timer is scheduled, not when the service is built.
TimerScheduler host_executor_timers()
{
    return [](std::chrono::steady_clock::duration delay, std::move_only_function<void()> task) {
        base::host_executor()->spawn_after(delay, std::move(task));
    };
}

namespace nyapp_page {

// An injected lookup takes precedence over the app context. An empty id is treated like a missing
// one, so callers never receive an empty string.
std::expected<std::string, NavigationError> home_appid(std::function<std::optional<std::string>()> const& home_app_id)
{
    auto id = home_app_id ? home_app_id() : app_context::home_app_id();
    if (!id || id->empty())
        return std::unexpected(NavigationError::invalid("this product has no home nyapp"));
    return *id;
}

// A missing validator lets the page through, whereas open() fails without an opener. The slot's
// pointer, what it points to and the callable itself are each tested before the call.
Result validate(std::string const& app_id, std::optional<std::string> const& page, NavigationSlots const& slots)
{
    auto const* validator = slots.validate.get();
    if (!validator || !*validator || !**validator)
        return {};
    if (auto valid = (**validator)(app_id, page); !valid)
        return std::unexpected(NavigationError::invalid(valid.error()));
    return {};
}

// An opener's own error is passed on as unavailable, while a validator's is passed on as invalid.
Result open(std::string const& app_id, std::optional<std::string> const& page, json::Value const& query,
    NavigationSlots const& slots)
{
    auto const* opener = slots.open.get();
    if (!opener || !*opener || !**opener)
        return std::unexpected(NavigationError::unavailable("no nyapp page opener is installed"));
    if (auto opened = (**opener)(app_id, page, query); !opened)
        return std::unexpected(NavigationError::unavailable(opened.error()));
    return {};
}

}

// Options left empty fall back to the process-wide slots, dispatcher, timers and link hosts. Slots
// and dispatcher are kept as plain pointers, so the objects passed in must outlive the service.
NavigationService::NavigationService(NavigationServiceOptions options)
    : m_slots(options.slots ? options.slots : &navigation_slots())
    , m_dispatcher(options.dispatcher ? options.dispatcher : &dispatch::dispatcher())
    , m_schedule(options.schedule ? std::move(options.schedule) : host_executor_timers())
    , m_home_app_id(std::move(options.home_app_id))
    , m_link_hosts(options.link_hosts ? std::move(options.link_hosts) : applink::process_link_hosts)
{
}

// Timer callbacks hold a bare this, so they must be cancelled or finished before the members go
// away. The handles are moved out first so that waiting for a running timer happens without the
// mutex held.
NavigationService::~NavigationService()
{
    std::map<std::uint64_t, base::TaskHandle> timers;
    {
        std::lock_guard lock(m_timers_mutex);
        timers.swap(m_timers);
    }
    // A timer running now has finished once its handle is dropped; the rest never run.
    timers.clear();
}

// Success for a held request means only that it was accepted: it has not been validated yet, and a
// later timeout is reported through the slots, not to this caller.
std::expected<void, NavigationError> NavigationService::dispatch(NavigationRequest request)
{
    auto const now_or_held = [&]() -> Result {
        if (auto valid = validate(request.target); !valid) {
            dispatch::report_unavailable(valid.error(), *m_slots);
            return valid;
        }
        return deliver(request);
    };
    if (m_dispatcher->ready())
        return now_or_held();

    // There are three outcomes: an error, an empty result when holding is no longer needed, or the
    // sequence number of the held request. The request is passed without a move because
    // now_or_held may still use it.
    auto held = m_dispatcher->hold(request);
    if (!held) {
        dispatch::report_unavailable(held.error(), *m_slots);
        return std::unexpected(held.error());
    }
    if (!*held) // start-up finished in the meantime
        return now_or_held();
    auto const sequence = **held;
    // The timer carries the sequence number and not the request, so the dispatcher alone decides
    // at the deadline whether that request is still waiting.
    auto [handle, timer] = base::make_cancellable([this, sequence] { on_timer(sequence); });
    std::vector<base::TaskHandle> fired;
    {
        std::lock_guard lock(m_timers_mutex);
        // Timers that have fired leave their handle here until the next request is held; they
        // are dropped outside the lock, as one may still be finishing.
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (it->second.pending()) {
                ++it;
            } else {
                fired.push_back(std::move(it->second));
                it = m_timers.erase(it);
            }
        }
        // The handle is stored before the timer is scheduled, so the destructor can find it
        // however soon the timer fires.
        m_timers.insert_or_assign(sequence, std::move(handle));
    }
    m_schedule(dispatch::PENDING_DEADLINE, std::move(timer));
    return {};
}

// An empty result from expire() means there is nothing left to drop under this number, so the
// timer ends quietly.
void NavigationService::on_timer(std::uint64_t sequence)
{
    auto expired = m_dispatcher->expire(sequence);
    if (!expired)
        return;
    auto const error = NavigationError::unavailable("the product did not finish starting in time");
    VELMORA_LOG_WARN(dispatch::LOG_TARGET, "dropping {} activation for {}: {}", as_str(expired->request.source),
        expired->request.target.describe(), error.message());
    dispatch::report_unavailable(error, *m_slots);
}

// Opens nothing. The shape is checked first because targets built in memory have not been through
// from_json().
std::expected<void, NavigationError> NavigationService::validate(NavigationTarget const& target)
{
    if (auto shaped = target.check_shape(); !shaped)
        return shaped;
    if (std::holds_alternative<NavigationTarget::Activate>(target.value))
        return {};
    if (auto const* page = std::get_if<NavigationTarget::Page>(&target.value)) {
        auto home = VELMORA_TRY(nyapp_page::home_appid(m_home_app_id));
        return nyapp_page::validate(home, page->page, *m_slots);
    }
    if (auto const* app = std::get_if<NavigationTarget::App>(&target.value))
        return nyapp_page::validate(app->app_id, app->page, *m_slots);
    if (auto const* route = std::get_if<NavigationTarget::Route>(&target.value))
        return validate_route(*route, *m_slots);
    auto const& link = std::get<NavigationTarget::AppLink>(target.value);
    // The link is only parsed here. A parse error and a URL that is not an App Link give the
    // caller the same message.
    auto parsed = applink::parse_with_scan_server(link.url, std::nullopt, m_link_hosts());
    if (!parsed || !*parsed)
        return std::unexpected(
            NavigationError::invalid("target.url must be an https URL on a configured App Link host"));
    return {};
}

// Does not validate again, but looks up the home id, opener and route afresh, since they may have
// changed while the request was held.
std::expected<void, NavigationError> NavigationService::perform(NavigationRequest const& request)
{
    auto const& target = request.target;
    if (std::holds_alternative<NavigationTarget::Activate>(target.value))
        return {};
    if (auto const* page = std::get_if<NavigationTarget::Page>(&target.value)) {
        auto home = nyapp_page::home_appid(m_home_app_id);
        if (!home)
            return std::unexpected(NavigationError::unavailable("this product has no home nyapp"));
        return nyapp_page::open(*home, page->page, object_or_empty(page->query), *m_slots);
    }
    if (auto const* app = std::get_if<NavigationTarget::App>(&target.value))
        return nyapp_page::open(app->app_id, app->page, object_or_empty(app->query), *m_slots);
    if (auto const* route = std::get_if<NavigationTarget::Route>(&target.value)) {
        // A route that passed validation can be gone by now, hence "no longer registered". Its
        // handler receives the whole request, including the source.
        auto registered = registry::lookup(route->name, *m_slots);
        if (!registered || !registered->handler || !*registered->handler)
            return std::unexpected(NavigationError::unavailable(
                fmt::format("navigation route '{}' is no longer registered", route->name)));
        return (*registered->handler)(request);
    }
    auto const& link = std::get<NavigationTarget::AppLink>(target.value);
    switch (applink::dispatch(link.url, false, m_link_hosts(), std::nullopt, *m_slots)) {
    case applink::AppLinkOutcome::Opened:
        return {};
    case applink::AppLinkOutcome::NotAppLink:
        return std::unexpected(NavigationError::unavailable("this link is not on a configured App Link host"));
    case applink::AppLinkOutcome::Failed:
        break;
    }
    return std::unexpected(NavigationError::unavailable("no App Link handler is installed"));
}

// Reports its own failures, so dispatch() reports only those that arise before this call and no
// error is reported twice.
std::expected<void, NavigationError> NavigationService::deliver(NavigationRequest const& request)
{
    auto result = perform(request);
    if (!result) {
        dispatch::report_unavailable(result.error(), *m_slots);
        return result;
    }
    VELMORA_LOG_INFO(NAVIGATION_LOG_TARGET, "navigation from {} opened {}", as_str(request.source),
        request.target.describe());
    return {};
}

// Hands this service to the dispatcher along with the slots.
void NavigationService::mark_ready()
{
    m_dispatcher->mark_ready(this, *m_slots);
}

// Built with default options on the first call; the language makes that initialization run once
// even when several threads arrive together.
std::shared_ptr<NavigationService> navigation_service()
{
    static auto const service = std::make_shared<NavigationService>();
    return service;
}

namespace dispatch {

std::expected<void, NavigationError> dispatch(NavigationRequest request)
{
    return navigation_service()->dispatch(std::move(request));
}

std::expected<void, NavigationError> validate(NavigationTarget const& target)
{
    return navigation_service()->validate(target);
}

std::expected<void, NavigationError> deliver(NavigationRequest const& request)
{
    return navigation_service()->deliver(request);
}

}

}
