#pragma once

// The page bridge of one page instance: which protocol its document speaks, which session of
// the document is current, whether the bridge is ready, and the work in flight. Inbound frames
// are decoded and routed here (to the page logic, to host routes, or to a waiting view call);
// outbound frames leave through the send operations, which drop anything addressed to a session
// work that is no longer current, so a departed document's replies never reach the next one.
//
// Session work is what ties the two sides together: every document session gets a
// `SessionWorkId`, every decoded frame is tagged with the work current at decoding, and
// cancelling a work fails its pending requests, closes its channels and tells the logic.

#include <velmora/nyapp/bridge/frames.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/bridge/rpc_error.h>
#include <velmora/nyapp/package/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::webview {
class DocumentOutboundGate;
}

namespace velmora::nyapp::bridge {

using SessionWorkId = std::uint64_t;

// The web view layer's gate of one document: consulted when a frame is delivered, so a frame
// meant for a document that has gone is never shown to its successor. The page hands it to
// its web view unchanged.
using DocumentOutboundGate = webview::DocumentOutboundGate;

// How a frame reaches one document. Absent in every use means the page's legacy transport.
struct OutboundContext {
    std::uint64_t document_generation = 0;
    std::shared_ptr<DocumentOutboundGate> gate;
    // Present only for a document bound to the version 3 protocol.
    std::optional<std::string> session_id;
};

// One session of the document; never changed once made.
struct BridgeConnection {
    AuthenticatedCaller caller;
    std::optional<OutboundContext> outbound;
    SessionWorkId work = 0;
};

// The validity of a bound control document's execution; work under it proceeds only while
// it holds.
class ExecutionPermit {
public:
    virtual ~ExecutionPermit() = default;
    virtual bool is_valid() const = 0;
    // Calls `revoked` once when the permit is revoked, at once when it already is; never for
    // a permit that stays valid. The callback must not call back into the permit.
    virtual void on_revoked(std::move_only_function<void()> revoked) const = 0;
};

// The session work a piece of work runs under, captured when its frame was decoded.
struct CapturedSessionWork {
    std::optional<SessionWorkId> work;
    std::optional<OutboundContext> outbound;
    std::optional<AuthenticatedCaller> caller;
    std::shared_ptr<ExecutionPermit const> permit;
};

class PendingRequestRegistry;

// Removes its request's entry when dropped, unless a newer registration took the key.
class PendingRequestGuard {
public:
    PendingRequestGuard(std::shared_ptr<PendingRequestRegistry> registry, SessionWorkId work, std::string id,
        std::uint64_t token);
    ~PendingRequestGuard();
    PendingRequestGuard(PendingRequestGuard const&) = delete;
    PendingRequestGuard& operator=(PendingRequestGuard const&) = delete;

private:
    std::shared_ptr<PendingRequestRegistry> m_registry;
    SessionWorkId m_work;
    std::string m_id;
    std::uint64_t m_token;
};

// Requests of the document in flight, keyed (work, request id). A second registration of a
// key cancels the first request.
class PendingRequestRegistry : public std::enable_shared_from_this<PendingRequestRegistry> {
public:
    std::pair<CancelSignal, std::unique_ptr<PendingRequestGuard>> register_request(std::string id, SessionWorkId work);
    // Takes the entry out and fires its cancellation; false when there was none.
    bool cancel(SessionWorkId work, std::string const& id);
    // Takes out every entry of `work` and fires each; how many there were.
    std::size_t cancel_work(SessionWorkId work);
    std::size_t size() const;

private:
    friend class PendingRequestGuard;
    void remove_if_token(SessionWorkId work, std::string const& id, std::uint64_t token);

    struct Entry {
        std::uint64_t token = 0;
        CancelTrigger trigger;
    };
    mutable std::mutex m_mutex;
    std::map<std::pair<SessionWorkId, std::string>, Entry> m_entries;
    std::uint64_t m_next_token = 0;
};

}

namespace velmora::nyapp {

// One unit of work for the page logic, moved to the app's logic worker.
struct AppServiceCommand {
    using Work = std::optional<bridge::SessionWorkId>;
    using Outbound = std::optional<bridge::OutboundContext>;

    struct BridgeReady {
        Work work;
        Outbound outbound;
    };
    struct GetStateSnapshot {
        Work work;
        std::string request_id;
        std::optional<std::string> scope;
        Outbound outbound;
    };
    struct Req {
        Work work;
        std::string request_id;
        std::string method;
        std::optional<std::string> params; // raw JSON text
        std::unique_ptr<bridge::PendingRequestGuard> guard;
        std::optional<CancelSignal> cancel;
        Outbound outbound;
    };
    struct Notify {
        Work work;
        std::string topic;
        std::optional<std::string> params;
        Outbound outbound;
    };
    struct ChOpen {
        Work work;
        std::string channel_id;
        std::string topic;
        std::optional<std::string> params;
        Outbound outbound;
    };
    struct ChData {
        Work work;
        std::string channel_id;
        std::string payload;
    };
    struct ChClose {
        Work work;
        std::string channel_id;
        std::optional<std::string> code;
        std::optional<std::string> reason;
    };
    struct StateAck {
        Work work;
        std::optional<std::string> scope;
        std::uint64_t rev = 0;
    };
    struct BeginSessionWork {
        bridge::SessionWorkId work = 0;
    };
    struct CancelSessionWork {
        bridge::SessionWorkId work = 0;
    };

    std::variant<BridgeReady, GetStateSnapshot, Req, Notify, ChOpen, ChData, ChClose, StateAck, BeginSessionWork,
        CancelSessionWork>
        value;
};

}

namespace velmora::nyapp::bridge {

// Where the bridge's commands for the page logic go: the app's logic worker pool. Fails only
// when the worker can no longer be reached.
class AppServiceBackend {
public:
    virtual ~AppServiceBackend() = default;
    virtual std::expected<void, NyAppError> forward(std::shared_ptr<NyApp> const& app, std::string path,
        std::optional<std::string> instance_id, AppServiceCommand command)
        = 0;
};

// What the bridge needs of its page instance: identity, the document transport and the
// registry of native-to-view calls.
class BridgePage : public std::enable_shared_from_this<BridgePage> {
public:
    virtual ~BridgePage() = default;
    virtual std::string const& bridge_instance_id() const = 0;
    virtual std::string const& bridge_path() const = 0;
    // The random text the page made for its document; a hello must echo it when present.
    virtual std::optional<std::string> bridge_nonce() const = 0;

    // The two transports; "WebView not ready" (a web view error) without a web view.
    virtual std::expected<void, NyAppError> post_message_to_document(
        std::uint64_t generation, std::shared_ptr<DocumentOutboundGate> const& gate, std::string text)
        = 0;
    virtual std::expected<void, NyAppError> post_message_to_view(std::string text) = 0;

    // Answers the pending view call `id` (with its result as JSON text) when it belongs to this
    // page and, given a work, was made under it; false (the answer dropped) otherwise.
    virtual bool resolve_view_call(
        std::string const& id, std::optional<SessionWorkId> work, std::expected<std::string, RpcError> result)
        = 0;
    // Fails every pending view call of this page made under `work` with `error`.
    virtual void cancel_view_calls(SessionWorkId work, RpcError const& error) = 0;
};

// The host-route side of the bridge: requests, notifications and channels whose names begin
// "host.". It answers through the bridge's send operations.
class HostCallDispatch {
public:
    virtual ~HostCallDispatch() = default;
    virtual std::expected<void, NyAppError> dispatch_host_req(class PageBridge const& bridge, BridgePage& page,
        CapturedSessionWork work, std::string request_id, std::string route, std::optional<std::string> params)
        = 0;
    virtual std::expected<void, NyAppError> dispatch_host_notify(class PageBridge const& bridge, BridgePage& page,
        CapturedSessionWork work, std::string route, std::optional<std::string> params)
        = 0;
    virtual std::expected<void, NyAppError> dispatch_host_ch_open(class PageBridge const& bridge, BridgePage& page,
        CapturedSessionWork work, std::string channel_id, std::string route, std::optional<std::string> params)
        = 0;
    // The inbound side of an open host channel: data, or the document's close.
    virtual bool deliver_host_channel_data(SessionWorkId work, std::string const& channel_id, std::string payload) = 0;
    virtual bool close_host_channel(
        SessionWorkId work, std::string const& channel_id, std::optional<std::string> code, std::optional<std::string> reason)
        = 0;
    // Fires the cancellation of every host notification of `work`.
    virtual void cancel_notifies(SessionWorkId work) = 0;
    // Closes every host channel of `work`, towards the document (through the bridge) and the
    // route, with "BRIDGE_CANCELED" and `reason`.
    virtual void cancel_channels(PageBridge const& bridge, BridgePage& page, SessionWorkId work, std::string const& reason) = 0;
    // The routes a caller may use, for the "ready" frame.
    virtual void list_routes(AuthenticatedCaller const& caller, ReadyMsg& ready) const = 0;
};

// The required capability of a method or topic: "host" for host.*, "state" for state.*, the
// text before the first "." otherwise, and "page" for a name without one.
std::string required_cap_for_name(std::string_view name);

// A frame checked against the protocol and tagged with the work current at decoding.
struct DecodedIncoming {
    CapturedSessionWork work;
    std::optional<std::string> bound_session_id;
    IncomingMessage message;
    bool bound = false;
    bool ready = false;
};

class PageBridge {
public:
    struct State;

    // `host` may be null: host requests then find no route.
    PageBridge(std::shared_ptr<NyApp> app, std::shared_ptr<AppServiceBackend> backend,
        std::shared_ptr<HostCallDispatch> host = nullptr);

    // A new session work id, counting up from 1; never wraps.
    SessionWorkId next_session_work_id() const;

    // Inbound road, one frame at a time in document order.
    std::expected<DecodedIncoming, NyAppError> predecode_inbound(std::string_view text) const;
    std::expected<void, NyAppError> execute_decoded_incoming(BridgePage& page, DecodedIncoming decoded) const;

    // The currency rule: a work is current when the connection has exactly it, or when there is
    // no connection and no work is named.
    bool is_current_work(std::optional<SessionWorkId> work) const;
    bool is_current(CapturedSessionWork const& work) const;
    // The work and outbound context that a later effect (a view call, a data update) addresses.
    std::optional<CapturedSessionWork> capture_session_work() const;
    bool is_ready() const;
    bool is_bound() const;

    // Outbound road. Each drops its frame (and succeeds) when `work` is no longer current.
    std::expected<void, NyAppError> send_res_ok_for_context(BridgePage& page, std::optional<SessionWorkId> work,
        std::optional<OutboundContext> const& outbound, std::string const& id, std::string result) const;
    std::expected<void, NyAppError> send_res_err_for_context(BridgePage& page, std::optional<SessionWorkId> work,
        std::optional<OutboundContext> const& outbound, std::string const& id, RpcError const& error) const;
    std::expected<void, NyAppError> send_ch_ack_err_for_context(BridgePage& page, std::optional<SessionWorkId> work,
        std::optional<OutboundContext> const& outbound, std::string const& id, RpcError const& error) const;
    std::expected<void, NyAppError> send_ch_close_for_context(BridgePage& page, SessionWorkId work,
        std::optional<OutboundContext> const& outbound, std::string const& id, std::optional<std::string> code,
        std::optional<std::string> reason) const;
    std::expected<void, NyAppError> send_seq_frame_with_payload_for_context(BridgePage& page,
        std::optional<SessionWorkId> work, std::optional<OutboundContext> const& outbound, OutboundKind kind,
        std::string const& id, std::uint64_t seq, std::string_view payload) const;
    // The same for a payload given over: a bound frame is made in the payload's own buffer, and a
    // stream's event can be megabytes. A payload the bound writer refuses stays the caller's.
    std::expected<void, NyAppError> send_owned_seq_frame_for_context(BridgePage& page,
        std::optional<SessionWorkId> work, std::optional<OutboundContext> const& outbound, OutboundKind kind,
        std::string const& id, std::uint64_t seq, std::string&& payload) const;
    std::expected<void, NyAppError> send_event_for_context(BridgePage& page, std::optional<SessionWorkId> work,
        std::optional<OutboundContext> const& outbound, std::string const& id, std::uint64_t seq,
        std::string_view payload) const;
    // A whole body ("res", "ch.ack", state frames, a view call's "req").
    std::expected<void, NyAppError> send_json_for_context(BridgePage& page, std::optional<SessionWorkId> work,
        std::optional<OutboundContext> const& outbound, OutboundBody const& body) const;

    // Hands a command to the page logic.
    std::expected<void, NyAppError> forward_js_message(BridgePage& page, AppServiceCommand command) const;

    // Cancels all in-flight work of the current connection's session with `reason` and
    // releases the connection; nothing when there is none. The document reset of a page whose
    // document departed ("Page unloaded").
    void reset_document(BridgePage& page, std::string const& reason = "Page unloaded") const;

    // Installs a binding for a bound control document (a new connection with `caller` and the
    // document's outbound context); the replaced connection's work is cancelled afterwards.
    std::expected<SessionWorkId, NyAppError> install_binding(
        BridgePage& page, BoundV3Protocol binding, OutboundContext outbound, AuthenticatedCaller caller) const;

    // The binding check of a bound control document's frame: the document must be bound
    // ("required V3 protocol is not bound"), bound with exactly `binding` and hold a current
    // work ("browser document binding is not current"). Reads the state only.
    std::expected<void, NyAppError> check_required_v3_binding(V3InboundBinding const& binding) const;
    // Unbinds a document bound with `binding`: its protocol, session and handshake are forgotten
    // and its work, if any, is cancelled with `reason` once the lock is released. False, with
    // nothing changed, when the document is not bound with that binding.
    bool revoke_binding(BridgePage& page, V3InboundBinding const& binding, std::string const& reason) const;

    PendingRequestRegistry& pending() const;
    std::shared_ptr<NyApp> const& app() const;

private:
    std::expected<void, NyAppError> execute_hello(BridgePage& page, DecodedIncoming& decoded, HelloMsg const& hello) const;
    std::expected<void, NyAppError> begin_work_locked(BridgePage& page, SessionWorkId work) const;
    bool set_ready_if_current(SessionWorkId work, std::string session_id) const;
    std::expected<void, NyAppError> send_hello_ack(BridgePage& page, CapturedSessionWork const& work,
        std::optional<OutboundContext> const& outbound, std::string nonce, std::string session_id) const;
    std::expected<void, NyAppError> send_ready(BridgePage& page, CapturedSessionWork const& work,
        std::optional<OutboundContext> const& outbound, std::string session_id, AuthenticatedCaller const& caller) const;
    std::expected<void, NyAppError> deliver(
        BridgePage& page, std::optional<OutboundContext> const& outbound, std::string text) const;
    std::expected<void, NyAppError> forward_js_request(BridgePage& page, CapturedSessionWork const& work,
        std::string const& request_id, AppServiceCommand command) const;
    void cancel_work(BridgePage& page, std::shared_ptr<BridgeConnection const> connection, std::string const& reason) const;

    std::shared_ptr<State> m_state;
};

}
