#pragma once

// Host routes: native functionality that pages and mini-app logic call by name
// ("host.<namespace>.<method>"). Every subsystem that offers routes registers them once at
// start-up into one process-wide registry; the page bridge looks them up per request and
// admits a caller only when the route's audience lets it in.
//
//     class GetThing final : public HostHandler {
//         HostOperation call(HostInvocationContext, std::optional<std::string>, CancelSignal) const override
//         {
//             return [](HostCompletion done) { done(serialize_result(json::Value("thing"))); };
//         }
//     };
//     register_host_entry({ .ns = "things", .method = "get", .handler = std::make_shared<GetThing>(),
//         .policy = HostRoutePolicy::AnyAuthenticated });

#include <velmora/base/threads/channel.h>
#include <velmora/base/threads/oneshot.h>
#include <velmora/json/decode.h>
#include <velmora/json/value.h>
#include <velmora/nyapp/app/app_scope.h>
#include <velmora/nyapp/app/resource_grants.h>
#include <velmora/nyapp/package/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velmora::nyapp {

class NyApp; // a running mini-app, owned by the lifecycle manager

// Who may call a route. The names are also the display texts.
enum class HostRoutePolicy : std::uint8_t {
    AppSessionOnly = 0,
    AnyAuthenticated = 1,
    ControlAppOnly = 2,
    ControlSurfaceOnly = 3,
    BrowserControlOnly = 4,
    ControlAppOrBrowserOnly = 5,
};
std::string_view as_str(HostRoutePolicy policy);

enum class HostRouteKind : std::uint8_t { Call = 0, Stream = 1, Channel = 2 };

// A caller made for one session of a running mini-app, with that session's class.
struct AppCaller {
    std::string app_id;
    std::uint64_t session_id = 0;
    NyAppSessionClass session_class = NyAppSessionClass::Standard;
    // The session's scope; null for a caller made from the ids alone, which no context for a
    // page dispatch accepts.
    std::shared_ptr<AppScope const> scope;

    // The caller of the app's current session; it does not follow later sessions.
    static AppCaller for_nyapp(std::shared_ptr<NyApp> const& app);
};
class ControlDocumentAuthority;

// The browser's own trusted control document, with the authority it was admitted under.
struct BrowserCaller {
    std::shared_ptr<ControlDocumentAuthority const> authority;
};
using AuthenticatedCaller = std::variant<AppCaller, BrowserCaller>;

// Whether a route of `policy` admits `caller`. Pure; takes no lock.
bool authorize(AuthenticatedCaller const& caller, HostRoutePolicy policy);

// What a route call knows about its caller.
struct HostInvocationContext {
    AuthenticatedCaller caller;
    // The calling page; absent for calls made from the logic script.
    std::optional<std::string> page_instance_id;
    // The running mini-app the call belongs to; null for the browser caller.
    std::shared_ptr<NyApp> app;

    // A call of the app's logic script: the caller of its current session, no page. `owner`
    // is what the logic runtime answered for the script context: the app, or its error,
    // passed on unchanged.
    static std::expected<HostInvocationContext, NyAppError> for_logic_context(
        std::expected<std::shared_ptr<NyApp>, NyAppError> owner);
    // A call dispatched from `page_instance_id` of `app`. An app caller must belong to that
    // very app object and its current session; otherwise nothing (the bridge then refuses with
    // "authenticated caller does not match the native nyapp session"). The browser caller
    // passes unexamined.
    static std::optional<HostInvocationContext> for_dispatch(
        std::shared_ptr<NyApp> app, AuthenticatedCaller const& caller, std::string page_instance_id);
};

// One item of a stream route: an event (there may be many) or the final result.
struct HostStreamItem {
    enum class Kind : std::uint8_t { Event, Result };
    Kind kind = Kind::Event;
    std::string json;
};
using HostStreamResult = std::expected<HostStreamItem, NyAppError>;
using HostStream = base::Receiver<HostStreamResult>;

// A route's answer: one JSON text (call routes) or a stream of items (stream routes).
struct HostOutput {
    struct Json {
        std::string text;
    };
    std::variant<Json, HostStream> value;
};
using HostCallResult = std::expected<HostOutput, NyAppError>;

// The cancellation of a call: fired when the page cancels the request or its document goes;
// dropping the sending end counts as firing.
struct CancelToken { };
using CancelSignal = base::OneShotReceiver<CancelToken>;
using CancelTrigger = base::OneShotSender<CancelToken>;
std::pair<CancelTrigger, CancelSignal> make_cancel_signal();
bool is_cancelled(CancelSignal const& signal);

// The asynchronous operation a route's call returns. It does nothing until started; once
// started it calls the completion exactly once, from whatever thread finishes the work.
using HostCompletion = std::move_only_function<void(HostCallResult)>;
using HostOperation = std::move_only_function<void(HostCompletion)>;

// The interface every call and stream route implements. Handlers are shared between
// threads; most carry no state. `call` moves what it needs into the operation and does no
// work itself: the page bridge starts the operation on the host executor.
class HostHandler {
public:
    virtual ~HostHandler() = default;
    virtual HostOperation call(
        HostInvocationContext context, std::optional<std::string> input, CancelSignal cancel) const
        = 0;
};

// What a subsystem registers: "<ns>.<method>" with its handler, audience and kind.
struct HostEntry {
    std::string ns;
    std::string method;
    std::shared_ptr<HostHandler> handler;
    HostRoutePolicy policy = HostRoutePolicy::AppSessionOnly;
    bool stream = false;
};

// A message of a host channel from the page to the route, and from the route to the page.
struct ChannelClose {
    std::optional<std::string> code;
    std::optional<std::string> reason;
};
struct RawChannelInbound {
    std::variant<std::string, ChannelClose> value; // data (JSON text) or a close
};
struct ChannelOutbound {
    std::variant<std::string, ChannelClose> value;
};

// What a channel route works with: the page's channel id, the messages from the page and the
// sender of its own. Dropped while still open, it tells the page the route side has ended.
class ChannelContext {
public:
    ChannelContext(std::string id, base::Receiver<RawChannelInbound> inbound, base::Sender<ChannelOutbound> outbound)
        : m_id(std::move(id)), m_inbound(std::move(inbound)), m_outbound(std::move(outbound))
    {
    }
    ~ChannelContext()
    {
        if (m_open)
            (void)m_outbound.try_send(ChannelOutbound { ChannelClose {} });
    }
    ChannelContext(ChannelContext&&) = delete;

    std::string const& id() const { return m_id; }
    base::Receiver<RawChannelInbound>& inbound() { return m_inbound; }
    // Data for the page (JSON text); false once the page side is gone.
    bool send(std::string json) { return m_outbound.try_send(ChannelOutbound { std::move(json) }) == base::SendStatus::Sent; }
    void close(std::optional<std::string> code, std::optional<std::string> reason)
    {
        if (!std::exchange(m_open, false))
            return;
        (void)m_outbound.try_send(ChannelOutbound { ChannelClose { std::move(code), std::move(reason) } });
    }
    bool is_open() const { return m_open; }

private:
    std::string m_id;
    base::Receiver<RawChannelInbound> m_inbound;
    base::Sender<ChannelOutbound> m_outbound;
    bool m_open = true;
};

// The page bridge's end of a channel's inbound messages.
class ChannelContextSender {
public:
    explicit ChannelContextSender(base::Sender<RawChannelInbound> sender) : m_sender(std::move(sender)) { }
    void send_data(std::string json) { (void)m_sender.try_send(RawChannelInbound { std::move(json) }); }
    void send_close(std::optional<std::string> code, std::optional<std::string> reason)
    {
        (void)m_sender.try_send(RawChannelInbound { ChannelClose { std::move(code), std::move(reason) } });
    }

private:
    base::Sender<RawChannelInbound> m_sender;
};

// A channel route: opened synchronously on the thread that dispatches the page's frame; it
// keeps the context for as long as the channel lives.
class ChannelHandler {
public:
    virtual ~ChannelHandler() = default;
    virtual void open(HostInvocationContext context, std::shared_ptr<ChannelContext> channel,
        std::optional<std::string> params) const = 0;
};

struct EffectiveRouteRecord {
    std::shared_ptr<HostHandler> handler;
    HostRouteKind kind = HostRouteKind::Call;
    HostRoutePolicy policy = HostRoutePolicy::AppSessionOnly;
    std::shared_ptr<ChannelHandler> channel; // channel routes only
};

// A map from route name to record under one lock. Entries are only ever added. The process
// has one (`get_route_registry`); tests make their own.
class HostRouteRegistry {
public:
    HostRouteRegistry() = default;
    HostRouteRegistry(HostRouteRegistry const&) = delete;
    HostRouteRegistry& operator=(HostRouteRegistry const&) = delete;

    // Refuses the reserved namespace and a name already taken, with the abort message of
    // `register_host_entry`; nothing is registered then.
    std::expected<void, std::string> try_register(HostEntry entry);
    std::expected<void, std::string> try_register_effective(std::string name, EffectiveRouteRecord record);

    // The audience of a registered route; nothing when no route has that name.
    std::optional<HostRoutePolicy> route_policy(std::string_view name) const;
    // The handler of a call or stream route that admits `caller`; null for an unregistered
    // name, a refused caller and a channel route alike.
    std::shared_ptr<HostHandler> get_host_for_caller(std::string_view name, AuthenticatedCaller const& caller) const;
    // The handler of a channel route that admits `caller`; null otherwise.
    std::shared_ptr<ChannelHandler> get_channel_for_caller(std::string_view name, AuthenticatedCaller const& caller) const;
    // True for an unregistered name and a channel route; else whether the audience admits.
    bool host_route_is_authorized(std::string_view name, AuthenticatedCaller const& caller) const;
    // The audience of the channel route `name`; nothing when no channel route has that name.
    std::optional<HostRoutePolicy> channel_route_policy(std::string_view name) const;
    // Every route whose audience admits `caller`, with its kind.
    std::vector<std::pair<std::string, HostRouteKind>> routes_for_caller(AuthenticatedCaller const& caller) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, EffectiveRouteRecord, Hash, std::equal_to<>> m_routes;
};

HostRouteRegistry& get_route_registry();

// Fails with the reserved-namespace message for "channel".
std::expected<void, std::string> validate_host_namespace(std::string_view ns);

// Registration into the process-wide registry. A reserved namespace or a duplicate name is a
// programming error of the registering code: the message is reported and the process stops,
// so it never runs with a half-registered table.
void register_host_entry(HostEntry entry);
// A call route admitting app sessions only.
void register_host_route(std::string ns, std::string method, std::shared_ptr<HostHandler> handler);

std::optional<HostRoutePolicy> route_policy(std::string_view name);

// `operation` raced against `cancel`: whichever comes first completes the result once; a
// cancellation (fired, or its sender dropped) answers the bridge error "Canceled", which the
// page bridge reports as BRIDGE_CANCELED "Page unloaded". Routes wrap every wait that depends
// on the user or another component in it, so a departed page never leaves a route waiting.
HostOperation await_or_cancel(CancelSignal cancel, HostOperation operation);
// The same race; `on_cancelled` runs once when the cancellation wins, so that what the
// operation put before the person (a dialog) goes with the call.
HostOperation await_or_cancel(CancelSignal cancel, HostOperation operation, std::move_only_function<void()> on_cancelled);

// A route's value as compact JSON text; an error passes through unchanged.
HostCallResult serialize_result(std::expected<json::Value, NyAppError> result);

// The input as JSON: absent is InvalidParameter "Missing input", unreadable text
// InvalidParameter "Invalid input JSON: {reader's message}".
std::expected<json::Value, NyAppError> parse_input_value(std::optional<std::string> const& input);

// The input read as T (any type with a json `decode` overload), with the same errors.
template<class T>
std::expected<T, NyAppError> parse_input(std::optional<std::string> const& input)
{
    if (!input)
        return std::unexpected(NyAppError::invalid_parameter("Missing input"));
    auto value = json::parse_as<T>(*input);
    if (!value)
        return std::unexpected(NyAppError::invalid_parameter("Invalid input JSON: " + value.error().text()));
    return std::move(*value);
}

// A stream route's output over the receiving end of its unbounded channel.
HostOutput stream_output_from_rx(HostStream receiver);

// The producing end of a stream route.
class StreamContext {
public:
    explicit StreamContext(base::Sender<HostStreamResult> sender)
        : m_sender(std::move(sender))
    {
    }
    // Sends one event; Bridge "Stream closed" when the consumer is gone.
    std::expected<void, NyAppError> send(json::Value const& event);
    // The same for an event its producer wrote as compact JSON text itself (a large one, whose
    // tree would cost more than the text).
    std::expected<void, NyAppError> send_text(std::string event);
    // Ends the stream with an error item (dropped when the consumer is gone).
    void send_error(NyAppError error);

private:
    base::Sender<HostStreamResult> m_sender;
};

// A fresh unbounded stream: the producer's context and the route's output.
std::pair<StreamContext, HostOutput> make_host_stream();

}
