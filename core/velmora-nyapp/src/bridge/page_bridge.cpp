/*
 * Runs the message protocol between a page's document and the app behind it. Inbound text is
 * decoded against the current session, then executed: it goes to the host dispatcher, the service
 * backend or the page's own waiting calls, and answers are framed and posted back. A single
 * handshake lock guards which connection, binding and readiness are current. A session begins with
 * a legacy hello or with install_binding, becomes ready through a hello, and is cancelled once it
 * is replaced, revoked or reset. Work captured earlier is checked again before it acts or sends,
 * so leftovers of an old document are dropped quietly.
 */
#include <velmora/nyapp/bridge/page_bridge.h>

#include <velmora/base/text/base64.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/bridge/host_calls.h>

#include "bridge/bridge_support.h"

#include <velmora/json/text.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace velmora::nyapp::bridge {

namespace {

// Joins time and counter, then encodes the text for use in URLs: 1000 ms and n = 0 give "1000-0",
// encoded as "MTAwMC0w". The counter keeps ids apart when two hellos fall in the same millisecond.
std::string legacy_session_id(std::uint64_t n)
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 would give a negative count; it is clamped to 0.
    auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    return base::base64_encode(fmt::format("{}-{}", ms, n), base::Base64Alphabet::url, false);
}

// The caller of the app's session as it is now: made afresh for every document session, so a
// document that starts after the app opened a new session acts for that one. A bridge without
// an app (tests of the protocol alone) gets a caller no host route dispatch accepts.
AuthenticatedCaller session_caller(std::shared_ptr<NyApp> const& app)
{
    if (!app)
        return AppCaller {};
    return AppCaller::for_nyapp(app);
}

RpcError bridge_error(std::string_view code, std::string message) { return RpcError(std::string(code), std::move(message)); }

// substr clamps the length, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}

// Holds everything that changes, since the bridge's methods are const. The pending registry has
// its own lock and the counters are atomic, so only the fields below the handshake lock need it.
struct PageBridge::State {
    std::shared_ptr<NyApp> app;
    std::shared_ptr<AppServiceBackend> backend;
    std::shared_ptr<HostCallDispatch> host;
    std::shared_ptr<PendingRequestRegistry> pending = std::make_shared<PendingRequestRegistry>();
    std::atomic<std::uint64_t> session_counter { 0 };
    std::atomic<std::uint64_t> next_work { 1 };

    // The handshake lock and what it guards.
    mutable std::mutex handshake;
    // Set and cleared together with ready.
    std::optional<std::string> ready_session_id;
    std::optional<BoundV3Protocol> binding; // present: the bound protocol
    // Null means no session. The object is const and swapped whole, so a copied pointer still
    // shows a matching caller, outbound context and work id after the lock is released.
    std::shared_ptr<BridgeConnection const> connection;
    bool ready = false;

    // A new document session, or none: nothing bound, not ready.
    void clear_session_locked()
    {
        // The connection is left alone: each caller swaps it in the same locked section and keeps
        // the old one for cancel_work.
        binding.reset();
        ready_session_id.reset();
        ready = false;
    }

    // A missing id is a meaningful value: it is current exactly while there is no connection. That
    // is what lets a first legacy hello through before any session exists.
    bool is_current_locked(std::optional<SessionWorkId> work) const
    {
        if (work)
            return connection && connection->work == *work;
        return !connection;
    }
};

// Pending requests.

PendingRequestGuard::PendingRequestGuard(
    std::shared_ptr<PendingRequestRegistry> registry, SessionWorkId work, std::string id, std::uint64_t token)
    : m_registry(std::move(registry)), m_work(work), m_id(std::move(id)), m_token(token)
{
}

PendingRequestGuard::~PendingRequestGuard()
{
    // The token decides whether the entry is still this guard's own. A guard that outlives its
    // registration leaves a newer one under the same id untouched.
    if (m_registry)
        m_registry->remove_if_token(m_work, m_id, m_token);
}

// Registering an id again within one work cancels the earlier request. Say (3, "a") holds token 7
// and is registered again with token 8: the first signal fires, and when the first guard dies it
// finds token 8 and removes nothing.
std::pair<CancelSignal, std::unique_ptr<PendingRequestGuard>> PendingRequestRegistry::register_request(
    std::string id, SessionWorkId work)
{
    auto [trigger, signal] = make_cancel_signal();
    std::optional<CancelTrigger> replaced;
    std::uint64_t token = 0;
    {
        std::lock_guard lock(m_mutex);
        // The counter must not wrap, because a repeated token would let an old guard remove a
        // newer entry.
        if (m_next_token == std::numeric_limits<std::uint64_t>::max())
            fatal("pending request token space exhausted");
        token = m_next_token++;
        auto key = std::make_pair(work, id);
        if (auto it = m_entries.find(key); it != m_entries.end()) {
            replaced.emplace(std::move(it->second.trigger));
            m_entries.erase(it);
        }
        m_entries.emplace(std::move(key), Entry { token, std::move(trigger) });
    }
    // Fired after the lock is released, since whatever reacts to the signal may come back into the
    // registry, for instance by destroying a guard.
    if (replaced)
        replaced->send(CancelToken {});
    // shared_from_this requires that a shared_ptr owns the registry, as State arranges. The guard
    // shares that ownership and can therefore outlive the bridge.
    return { std::move(signal), std::make_unique<PendingRequestGuard>(shared_from_this(), work, std::move(id), token) };
}

// The entry is removed before its trigger fires, so a second cancel for the same id returns false
// and the guard later finds nothing to remove. False also covers a request that has already
// finished.
bool PendingRequestRegistry::cancel(SessionWorkId work, std::string const& id)
{
    std::optional<CancelTrigger> trigger;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find({ work, id });
        if (it == m_entries.end())
            return false;
        trigger.emplace(std::move(it->second.trigger));
        m_entries.erase(it);
    }
    trigger->send(CancelToken {});
    return true;
}

std::size_t PendingRequestRegistry::cancel_work(SessionWorkId work)
{
    std::vector<CancelTrigger> triggers;
    {
        std::lock_guard lock(m_mutex);
        // Keys sort by work first, and an empty id sorts before all others, so this lands on the
        // first entry of the work. With keys (1,"z"), (2,"a"), (2,"b"), (3,"a"), cancelling work 2
        // takes the middle two and stops at 3.
        auto it = m_entries.lower_bound({ work, std::string() });
        while (it != m_entries.end() && it->first.first == work) {
            triggers.push_back(std::move(it->second.trigger));
            it = m_entries.erase(it);
        }
    }
    for (auto& trigger : triggers)
        trigger.send(CancelToken {});
    return triggers.size();
}

std::size_t PendingRequestRegistry::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void PendingRequestRegistry::remove_if_token(SessionWorkId work, std::string const& id, std::uint64_t token)
{
    // Locals are destroyed in reverse order, so this must stay declared before the lock guard.
    std::optional<CancelTrigger> gone; // dropped outside the lock
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find({ work, id });
    if (it != m_entries.end() && it->second.token == token) {
        gone.emplace(std::move(it->second.trigger));
        m_entries.erase(it);
    }
}

// Names the capability a message has to carry for a method or topic: "host.fs.read" needs "host",
// "clipboard.copy" needs "clipboard", and a name without a dot, such as "reload", needs "page".
std::string required_cap_for_name(std::string_view name)
{
    if (starts_with(name, "host."))
        return "host";
    if (starts_with(name, "state."))
        return "state";
    auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return "page";
    return std::string(name.substr(0, dot));
}

// The bridge.

PageBridge::PageBridge(
    std::shared_ptr<NyApp> app, std::shared_ptr<AppServiceBackend> backend, std::shared_ptr<HostCallDispatch> host)
    : m_state(std::make_shared<State>())
{
    m_state->app = std::move(app);
    m_state->backend = std::move(backend);
    m_state->host = std::move(host);
}

// Staleness checks compare these numbers and nothing else, so two connections must not share one.
SessionWorkId PageBridge::next_session_work_id() const
{
    return take_counter(m_state->next_work, "SessionWorkId space exhausted");
}

PendingRequestRegistry& PageBridge::pending() const { return *m_state->pending; }
std::shared_ptr<NyApp> const& PageBridge::app() const { return m_state->app; }

// The answer is a snapshot and may be outdated once the lock is released. Steps that must be
// atomic with the check use is_current_locked inside their own locked section.
bool PageBridge::is_current_work(std::optional<SessionWorkId> work) const
{
    std::lock_guard lock(m_state->handshake);
    return m_state->is_current_locked(work);
}

bool PageBridge::is_current(CapturedSessionWork const& work) const
{
    // An invalid permit overrules a matching work id; without a permit the id alone decides.
    if (work.permit && !work.permit->is_valid())
        return false;
    return is_current_work(work.work);
}

bool PageBridge::is_ready() const
{
    std::lock_guard lock(m_state->handshake);
    return m_state->ready;
}

bool PageBridge::is_bound() const
{
    std::lock_guard lock(m_state->handshake);
    return m_state->binding.has_value();
}

std::optional<CapturedSessionWork> PageBridge::capture_session_work() const
{
    // A host route task addresses the document that made the call, not whichever is current.
    if (auto effect = current_host_effect_work(); effect && effect->work)
        return effect;
    std::lock_guard lock(m_state->handshake);
    if (!m_state->connection)
        return std::nullopt;
    CapturedSessionWork captured;
    captured.work = m_state->connection->work;
    captured.outbound = m_state->connection->outbound;
    captured.caller = m_state->connection->caller;
    return captured;
}

std::expected<DecodedIncoming, NyAppError> PageBridge::predecode_inbound(std::string_view text) const
{
    std::lock_guard lock(m_state->handshake);
    // Points into the guarded state, so decoding has to finish before the lock is released; a
    // concurrent revoke would otherwise destroy the binding in use.
    auto const* binding = m_state->binding ? &*m_state->binding : nullptr;
    auto message = VELMORA_TRY(accept_envelope(text, binding));
    // Message, binding, readiness and connection are all read under one lock and describe the same
    // moment. Later steps use this ready value, so a request decoded before the handshake finished
    // is refused even if the session has become ready since.
    DecodedIncoming decoded { {}, std::nullopt, std::move(message), binding != nullptr, m_state->ready };
    if (auto const& connection = m_state->connection) {
        decoded.work.work = connection->work;
        decoded.work.outbound = connection->outbound;
        // For a bound document the caller is left empty here and has to be filled in before
        // execute_hello, which treats its absence as fatal.
        if (!binding)
            decoded.work.caller = connection->caller;
    }
    if (binding)
        decoded.bound_session_id = binding->session_id();
    return decoded;
}

std::expected<void, NyAppError> PageBridge::forward_js_message(BridgePage& page, AppServiceCommand command) const
{
    if (!m_state->backend)
        return std::unexpected(NyAppError::channel("sending on a closed channel"));
    return m_state->backend->forward(m_state->app, page.bridge_path(), page.bridge_instance_id(), std::move(command));
}

std::expected<void, NyAppError> PageBridge::forward_js_request(
    BridgePage& page, CapturedSessionWork const& work, std::string const& request_id, AppServiceCommand command) const
{
    // A failed forward is turned into an error answer so that the page's request still ends. The
    // method then reports success, because the failure has been dealt with.
    if (auto forwarded = forward_js_message(page, std::move(command)); !forwarded)
        (void)send_res_err_for_context(page, work.work, work.outbound, request_id,
            bridge_error(BRIDGE_INTERNAL_ERROR, forwarded.error().to_string()));
    return {};
}

// Called with the handshake lock held and before the connection is published, so the backend hears
// of the work before anyone can see it as current. The backend must not call back into a method
// that takes this lock, or it would deadlock.
std::expected<void, NyAppError> PageBridge::begin_work_locked(BridgePage& page, SessionWorkId work) const
{
    return forward_js_message(page, AppServiceCommand { AppServiceCommand::BeginSessionWork { work } });
}

bool PageBridge::set_ready_if_current(SessionWorkId work, std::string session_id) const
{
    std::lock_guard lock(m_state->handshake);
    // Check and change share one locked section. An already ready session also gives false, so of
    // two racing hellos only one goes on to send BridgeReady.
    if (!m_state->connection || m_state->connection->work != work || m_state->ready)
        return false;
    m_state->ready_session_id = std::move(session_id);
    m_state->ready = true;
    return true;
}

std::expected<void, NyAppError> PageBridge::execute_decoded_incoming(BridgePage& page, DecodedIncoming decoded) const
{
    auto const& work = decoded.work;
    // Evaluated afresh at each call, since the session can be replaced while a message is being
    // handled.
    auto stale = [&] { return !is_current(work); };
    // Returns success after answering: a refused message is the page's problem and not a failure
    // of the bridge.
    auto answer_res = [&](std::string const& id, std::string_view code, std::string message) {
        (void)send_res_err_for_context(page, work.work, work.outbound, id, bridge_error(code, std::move(message)));
        return std::expected<void, NyAppError> {};
    };
    auto answer_ch_ack = [&](std::string const& id, std::string_view code, std::string message) {
        (void)send_ch_ack_err_for_context(page, work.work, work.outbound, id, bridge_error(code, std::move(message)));
        return std::expected<void, NyAppError> {};
    };

    return std::visit(
        [&](auto& message) -> std::expected<void, NyAppError> {
            using T = std::decay_t<decltype(message)>;
            if constexpr (std::is_same_v<T, HelloMsg>) {
                return execute_hello(page, decoded, message);
            } else if constexpr (std::is_same_v<T, ReqMsg>) {
                // Staleness comes first and gets no answer, because the document that asked is no
                // longer current. Errors after this point are answered under the request's id.
                if (stale())
                    return {};
                if (!decoded.ready)
                    return answer_res(message.id, BRIDGE_NOT_READY, "Bridge not ready");
                auto required = required_cap_for_name(message.method);
                if (message.cap.empty())
                    return answer_res(message.id, BRIDGE_MALFORMED_MESSAGE, "Missing cap");
                if (message.cap != required)
                    return answer_res(message.id, BRIDGE_MALFORMED_MESSAGE,
                        fmt::format("Capability mismatch: expected '{}'", required));
                if (message.method == "state.getSnapshot") {
                    std::optional<std::string> scope;
                    if (message.params) {
                        // A scope is optional and read leniently: malformed JSON, a value that is
                        // no object or a scope that is no string all ask for a snapshot without a
                        // scope. With duplicate keys the last wins, so {"scope":"a","scope":"b"}
                        // gives "b".
                        auto params = json::parse(*message.params, { .duplicate_keys = json::DuplicateKeys::KeepLast });
                        if (params && params->is_object()) {
                            auto found = params->find("scope");
                            if (found != params->end() && found->is_string())
                                scope = found->template get<std::string>();
                        }
                    }
                    return forward_js_request(page, work, message.id,
                        AppServiceCommand { AppServiceCommand::GetStateSnapshot {
                            work.work, message.id, std::move(scope), work.outbound } });
                }
                if (starts_with(message.method, "host.")) {
                    // Drops the five characters of "host.", so "host.fs.read" becomes "fs.read",
                    // the form the route registry uses as key.
                    auto route = message.method.substr(5);
                    if (!m_state->host)
                        return answer_res(
                            message.id, BRIDGE_METHOD_NOT_FOUND, fmt::format("Method not found: host.{}", route));
                    return m_state->host->dispatch_host_req(
                        *this, page, work, message.id, std::move(route), std::move(message.params));
                }
                if (!work.work)
                    return {};
                // Registration comes before the second staleness check on purpose. If the session
                // is replaced earlier, cancel_work may already have emptied the table and would
                // miss this entry, but the check then sees the new connection. If it is replaced
                // later, cancel_work finds the entry.
                auto [signal, guard] = m_state->pending->register_request(message.id, *work.work);
                if (stale())
                    return {}; // the guard removes the registration
                // The command owns guard and signal, so the request stays cancellable until the
                // guard is dropped.
                return forward_js_request(page, work, message.id,
                    AppServiceCommand { AppServiceCommand::Req { work.work, message.id, std::move(message.method),
                        std::move(message.params), std::move(guard), std::move(signal), work.outbound } });
            } else if constexpr (std::is_same_v<T, ResMsg>) {
                if (stale())
                    return {};
                // A successful response without a result becomes the JSON text "null", so the
                // waiting call still receives valid JSON.
                std::expected<std::string, RpcError> result = message.ok
                    ? std::expected<std::string, RpcError>(message.result.value_or("null"))
                    : std::expected<std::string, RpcError>(std::unexpected(rpc_error_from_response(message.error)));
                page.resolve_view_call(message.id, work.work, std::move(result));
                return {};
            } else if constexpr (std::is_same_v<T, NotifyMsg>) {
                // A notification has no id to answer, so each refusal in this branch is silent.
                if (stale() || !decoded.ready)
                    return {};
                if (message.cap.empty() || message.cap != required_cap_for_name(message.method))
                    return {};
                if (starts_with(message.method, "host.")) {
                    if (!m_state->host)
                        return {};
                    auto route = message.method.substr(5);
                    return m_state->host->dispatch_host_notify(*this, page, work, std::move(route), std::move(message.params));
                }
                return forward_js_message(page, AppServiceCommand { AppServiceCommand::Notify {
                    work.work, std::move(message.method), std::move(message.params), work.outbound } });
            } else if constexpr (std::is_same_v<T, CancelMsg>) {
                if (stale() || !work.work)
                    return {};
                // The result is ignored, because the request may have finished before the cancel
                // arrived.
                m_state->pending->cancel(*work.work, message.id);
                return {};
            } else if constexpr (std::is_same_v<T, ChOpenMsg>) {
                if (stale())
                    return {};
                if (!decoded.ready)
                    return answer_ch_ack(message.id, BRIDGE_NOT_READY, "Bridge not ready");
                auto required = required_cap_for_name(message.topic);
                if (message.cap != required)
                    return answer_ch_ack(message.id, BRIDGE_MALFORMED_MESSAGE,
                        fmt::format("Capability mismatch: expected '{}'", required));
                if (starts_with(message.topic, "host.")) {
                    auto route = message.topic.substr(5);
                    if (!m_state->host)
                        return answer_ch_ack(
                            message.id, BRIDGE_TOPIC_NOT_FOUND, fmt::format("Channel not found: host.{}", route));
                    return m_state->host->dispatch_host_ch_open(
                        *this, page, work, message.id, std::move(route), std::move(message.params));
                }
                // Copied because the id is moved into the command but is still needed for the
                // negative acknowledgement if forwarding fails.
                auto id = message.id;
                auto forwarded = forward_js_message(page, AppServiceCommand { AppServiceCommand::ChOpen {
                    work.work, std::move(message.id), std::move(message.topic), std::move(message.params), work.outbound } });
                if (!forwarded)
                    return answer_ch_ack(id, BRIDGE_INTERNAL_ERROR, forwarded.error().to_string());
                return {};
            } else if constexpr (std::is_same_v<T, ChDataMsg>) {
                if (stale() || !work.work)
                    return {};
                // The host dispatcher is asked first, and true means the channel was its own. The
                // payload is not moved here, since the backend needs it when the answer is false.
                if (m_state->host && m_state->host->deliver_host_channel_data(*work.work, message.id, message.payload))
                    return {};
                return forward_js_message(page, AppServiceCommand { AppServiceCommand::ChData {
                    work.work, std::move(message.id), std::move(message.payload) } });
            } else if constexpr (std::is_same_v<T, ChCloseMsg>) {
                if (stale() || !work.work)
                    return {};
                // Same order as for data: a channel the host does not claim is closed through the
                // backend.
                if (m_state->host && m_state->host->close_host_channel(*work.work, message.id, message.code, message.reason))
                    return {};
                return forward_js_message(page, AppServiceCommand { AppServiceCommand::ChClose {
                    work.work, std::move(message.id), std::move(message.code), std::move(message.reason) } });
            } else if constexpr (std::is_same_v<T, StateAckMsg>) {
                if (stale())
                    return {};
                return forward_js_message(page,
                    AppServiceCommand { AppServiceCommand::StateAck { work.work, std::move(message.scope), message.rev } });
            } else {
                static_assert(std::is_same_v<T, InvalidMsg>);
                // Without an id there is nothing the page could match an answer to.
                if (stale() || !message.id)
                    return {};
                // The decoder's own error takes precedence, then the unknown kind, then a general
                // text. A kind of "foo" with no error gives "Unknown kind: foo".
                std::string text = message.error ? *message.error
                    : message.kind                ? fmt::format("Unknown kind: {}", *message.kind)
                                                  : std::string("Unknown message");
                return answer_res(*message.id, BRIDGE_MALFORMED_MESSAGE, std::move(text));
            }
        },
        decoded.message);
}

// Handles two handshakes. For a bound document, install_binding has already created the session
// and the hello only confirms it; in the legacy protocol the hello itself creates a session and
// replaces the one before.
std::expected<void, NyAppError> PageBridge::execute_hello(
    BridgePage& page, DecodedIncoming& decoded, HelloMsg const& hello) const
{
    auto const& captured = decoded.work;
    auto nonce_matches = [&] {
        auto expected = page.bridge_nonce();
        return !expected || *expected == hello.nonce;
    };
    auto supports = [&](std::uint32_t version) {
        return std::find(hello.protocols_supported.begin(), hello.protocols_supported.end(), version)
            != hello.protocols_supported.end();
    };

    if (decoded.bound) {
        if (!is_current(captured))
            return {};
        if (!supports(BOUND_VERSION))
            return std::unexpected(NyAppError::bridge("V3 hello does not negotiate V3"));
        if (hello.role != "view")
            return std::unexpected(NyAppError::bridge("Unexpected V3 hello role"));
        if (!nonce_matches())
            return std::unexpected(NyAppError::bridge("Nonce mismatch"));
        if (!decoded.bound_session_id)
            return std::unexpected(NyAppError::bridge("missing V3 bridge binding"));
        auto const& session_id = *decoded.bound_session_id;
        // A hello repeated after ready skips this block, so the backend is not bootstrapped twice,
        // yet the page still gets its acknowledgement and ready message. If two hellos were both
        // decoded before ready, the later one fails to set the flag and ends here without an
        // answer.
        if (!decoded.ready) {
            if (!captured.work || !set_ready_if_current(*captured.work, session_id))
                return {};
            // A failure is only logged; the handshake with the page goes on.
            if (auto ready = forward_js_message(
                    page, AppServiceCommand { AppServiceCommand::BridgeReady { captured.work, captured.outbound } });
                !ready)
                warn_for_page(fmt::format("bridge ready bootstrap failed: {}", ready.error().to_string()),
                    m_state->app.get(), page);
        }
        if (auto sent = send_hello_ack(page, captured, captured.outbound, hello.nonce, session_id); !sent)
            return sent;
        if (!captured.caller) {
            // The bound path always supplies the caller; its absence is a broken invariant.
            fatal("bound session work always has a caller");
        }
        return send_ready(page, captured, captured.outbound, session_id, *captured.caller);
    }

    if (!supports(LEGACY_VERSION))
        return std::unexpected(NyAppError::bridge("Protocol 2 not in supported list"));
    if (hello.role != "view")
        return std::unexpected(NyAppError::bridge(fmt::format("Unexpected role: {}", hello.role)));
    if (!nonce_matches())
        return std::unexpected(NyAppError::bridge("Nonce mismatch"));
    // Everything up to here only reads, so a hello with a wrong version, role or nonce leaves the
    // running session as it is.
    if (!is_current(captured))
        return {};

    // Id, work and connection are built before the lock is taken, which keeps the locked section
    // down to the check, the begin command and the swap. Losing the race below costs only unused
    // numbers.
    auto session_id = legacy_session_id(m_state->session_counter.fetch_add(1));
    auto work = next_session_work_id();
    auto connection
        = std::make_shared<BridgeConnection const>(BridgeConnection { session_caller(m_state->app), std::nullopt, work });
    std::shared_ptr<BridgeConnection const> old;
    {
        std::lock_guard lock(m_state->handshake);
        // Checked again because another hello may have installed its connection since the test
        // above. The locked variant is needed: is_current_work would take the same mutex a second
        // time.
        if (!m_state->is_current_locked(captured.work))
            return {};
        // Must precede the swap, so that a refusal by the backend leaves the old session in place.
        if (auto begun = begin_work_locked(page, work); !begun)
            return begun;
        old = std::exchange(m_state->connection, connection);
        m_state->clear_session_locked();
    }
    // The new connection is already published, so nothing registered for the old work from now on
    // passes its staleness check.
    if (old)
        cancel_work(page, old, "Session replaced");

    CapturedSessionWork current { work, std::nullopt, connection->caller, nullptr };
    // Here the acknowledgement goes out before the session turns ready, so a failed send leaves it
    // not ready. The bound path sets the flag first.
    if (auto sent = send_hello_ack(page, current, std::nullopt, hello.nonce, session_id); !sent)
        return sent;
    if (!set_ready_if_current(work, session_id))
        return {};
    if (auto ready = forward_js_message(page, AppServiceCommand { AppServiceCommand::BridgeReady { work, std::nullopt } });
        !ready)
        warn_for_page(
            fmt::format("bridge ready bootstrap failed: {}", ready.error().to_string()), m_state->app.get(), page);
    return send_ready(page, current, std::nullopt, session_id, connection->caller);
}

std::expected<void, NyAppError> PageBridge::send_hello_ack(BridgePage& page, CapturedSessionWork const& work,
    std::optional<OutboundContext> const& outbound, std::string nonce, std::string session_id) const
{
    // Uses the same test as send_json_for_context, so the version announced agrees with the
    // framing of the message that carries it.
    bool bound = outbound && outbound->session_id;
    HelloAck ack { std::move(nonce), bound ? BOUND_VERSION : LEGACY_VERSION, std::move(session_id) };
    return send_json_for_context(page, work.work, outbound, ack);
}

std::expected<void, NyAppError> PageBridge::send_ready(BridgePage& page, CapturedSessionWork const& work,
    std::optional<OutboundContext> const& outbound, std::string session_id, AuthenticatedCaller const& caller) const
{
    ReadyMsg ready { std::move(session_id), {}, {} };
    // Fills in the routes for this caller; without a host dispatcher the lists stay empty.
    if (m_state->host)
        m_state->host->list_routes(caller, ready);
    return send_json_for_context(page, work.work, outbound, ready);
}

std::expected<void, NyAppError> PageBridge::deliver(
    BridgePage& page, std::optional<OutboundContext> const& outbound, std::string text) const
{
    // With an outbound context the text is addressed to one document by its generation and gate;
    // without one it goes to the view.
    if (outbound)
        return page.post_message_to_document(outbound->document_generation, outbound->gate, std::move(text));
    return page.post_message_to_view(std::move(text));
}

std::expected<void, NyAppError> PageBridge::send_json_for_context(BridgePage& page, std::optional<SessionWorkId> work,
    std::optional<OutboundContext> const& outbound, OutboundBody const& body) const
{
    // Stale work counts as success and the message is dropped, so a successful return does not
    // prove that anything was posted.
    if (!is_current_work(work))
        return {};
    if (outbound && outbound->session_id) {
        auto text = VELMORA_TRY(serialize_bound(body, *outbound->session_id));
        return deliver(page, outbound, std::move(text));
    }
    return deliver(page, outbound, serialize_legacy(body));
}

std::expected<void, NyAppError> PageBridge::send_res_ok_for_context(BridgePage& page, std::optional<SessionWorkId> work,
    std::optional<OutboundContext> const& outbound, std::string const& id, std::string result) const
{
    // The result is checked, not parsed, and goes on as it is: its tree, a copy of the text, the
    // frame's own tree and the text written from it were each the result's size again.
    if (auto parsed = json::check(result, { .duplicate_keys = json::DuplicateKeys::KeepLast }); !parsed) {
        // A result that is no JSON (a handler's own text, or a string with a lone surrogate) can
        // not be the answer, but the call must still end: left unanswered, the page's promise
        // would wait for ever. The failure is reported to the caller all the same.
        auto refused = NyAppError::bridge(parsed.error().text());
        (void)send_res_err_for_context(page, work, outbound, id,
            bridge_error(BRIDGE_INTERNAL_ERROR, fmt::format("Result is not valid JSON: {}", parsed.error().text())));
        return std::unexpected(std::move(refused));
    }
    // Comes after the JSON check, so a malformed result is reported to the caller even for stale
    // work, while the error frame for the page is then dropped by the sender.
    if (!is_current_work(work))
        return {};
    // The result text is moved into the frame, which is why this method chooses the framing itself
    // and does not go through send_json_for_context.
    if (outbound && outbound->session_id)
        return deliver(page, outbound, serialize_bound_res_ok(id, std::move(result), *outbound->session_id));
    return deliver(page, outbound, serialize_legacy(Res { id, true, std::move(result), std::nullopt }));
}

std::expected<void, NyAppError> PageBridge::send_res_err_for_context(BridgePage& page, std::optional<SessionWorkId> work,
    std::optional<OutboundContext> const& outbound, std::string const& id, RpcError const& error) const
{
    return send_json_for_context(page, work, outbound, Res { id, false, std::nullopt, to_bridge_error(error) });
}

std::expected<void, NyAppError> PageBridge::send_ch_ack_err_for_context(BridgePage& page,
    std::optional<SessionWorkId> work, std::optional<OutboundContext> const& outbound, std::string const& id,
    RpcError const& error) const
{
    return send_json_for_context(page, work, outbound, ChAck { id, false, to_bridge_error_text_code(error) });
}

std::expected<void, NyAppError> PageBridge::send_ch_close_for_context(BridgePage& page, SessionWorkId work,
    std::optional<OutboundContext> const& outbound, std::string const& id, std::optional<std::string> code,
    std::optional<std::string> reason) const
{
    return send_json_for_context(page, work, outbound, ChCloseOut { id, std::move(code), std::move(reason) });
}

std::expected<void, NyAppError> PageBridge::send_seq_frame_with_payload_for_context(BridgePage& page,
    std::optional<SessionWorkId> work, std::optional<OutboundContext> const& outbound, OutboundKind kind,
    std::string const& id, std::uint64_t seq, std::string_view payload) const
{
    // Tested before the payload is copied, so a frame for a stale session costs no copy. The
    // owning variant tests again, because it can be called directly and the session may change in
    // between.
    if (!is_current_work(work))
        return {};
    return send_owned_seq_frame_for_context(page, work, outbound, kind, id, seq, std::string(payload));
}

std::expected<void, NyAppError> PageBridge::send_owned_seq_frame_for_context(BridgePage& page,
    std::optional<SessionWorkId> work, std::optional<OutboundContext> const& outbound, OutboundKind kind,
    std::string const& id, std::uint64_t seq, std::string&& payload) const
{
    if (!is_current_work(work))
        return {};
    if (outbound && outbound->session_id) {
        // The bound serializer consumes the payload while the legacy one only reads it, so a
        // caller must not rely on its string's content after the call.
        auto text = VELMORA_TRY(serialize_bound_seq_frame(kind, id, seq, std::move(payload), *outbound->session_id));
        return deliver(page, outbound, std::move(text));
    }
    return deliver(page, outbound, serialize_seq_frame_with_payload(wire_name(kind), id, seq, payload));
}

std::expected<void, NyAppError> PageBridge::send_event_for_context(BridgePage& page, std::optional<SessionWorkId> work,
    std::optional<OutboundContext> const& outbound, std::string const& id, std::uint64_t seq,
    std::string_view payload) const
{
    return send_seq_frame_with_payload_for_context(page, work, outbound, OutboundKind::Event, id, seq, payload);
}

// The connection must already be swapped out of the state and the handshake lock released. Then no
// new request can slip past the staleness checks, and the callees are free to take the lock.
// Pending requests are cancelled first, then host notifications, view calls and channels, and the
// backend is told last.
void PageBridge::cancel_work(
    BridgePage& page, std::shared_ptr<BridgeConnection const> connection, std::string const& reason) const
{
    auto work = connection->work;
    // Each table is emptied under its own lock; signals and frames go out after it is released.
    m_state->pending->cancel_work(work);
    if (m_state->host)
        m_state->host->cancel_notifies(work);
    page.cancel_view_calls(work, bridge_error(BRIDGE_CANCELED, "Document session revoked"));
    if (m_state->host)
        m_state->host->cancel_channels(*this, page, work, reason);
    (void)forward_js_message(page, AppServiceCommand { AppServiceCommand::CancelSessionWork { work } });
    connection.reset();
}

void PageBridge::reset_document(BridgePage& page, std::string const& reason) const
{
    std::shared_ptr<BridgeConnection const> connection;
    {
        std::lock_guard lock(m_state->handshake);
        m_state->clear_session_locked();
        // The exchange hands the connection to exactly one caller, so concurrent resets cancel it
        // once. A reset with no connection only clears the session fields.
        connection = std::exchange(m_state->connection, nullptr);
    }
    if (connection)
        cancel_work(page, std::move(connection), reason);
}

std::expected<void, NyAppError> PageBridge::check_required_v3_binding(V3InboundBinding const& binding) const
{
    std::lock_guard lock(m_state->handshake);
    if (!m_state->binding)
        return std::unexpected(NyAppError::bridge("required V3 protocol is not bound"));
    // A matching binding is not enough: without a connection there is no session to act for, and
    // that is reported as not current.
    if (!m_state->binding->authenticates(binding) || !m_state->connection)
        return std::unexpected(NyAppError::bridge("browser document binding is not current"));
    return {};
}

bool PageBridge::revoke_binding(BridgePage& page, V3InboundBinding const& binding, std::string const& reason) const
{
    std::shared_ptr<BridgeConnection const> connection;
    {
        std::lock_guard lock(m_state->handshake);
        // A late revoke for an earlier document must not end the session of its successor. False
        // means that nothing was changed.
        if (!m_state->binding || !m_state->binding->authenticates(binding))
            return false;
        connection = std::exchange(m_state->connection, nullptr);
        m_state->clear_session_locked();
    }
    // NB: cancelling sends frames and tells the logic; never under the handshake lock.
    if (connection)
        cancel_work(page, std::move(connection), reason);
    return true;
}

// Starts a session for an already authenticated document and returns its work id. The session is
// not ready yet; the document's hello has to follow.
std::expected<SessionWorkId, NyAppError> PageBridge::install_binding(
    BridgePage& page, BoundV3Protocol binding, OutboundContext outbound, AuthenticatedCaller caller) const
{
    if (binding.session_id().empty())
        return std::unexpected(NyAppError::bridge(std::string(to_string(V3CodecError::InvalidOutboundBinding))));
    // Its presence is what makes the senders choose bound framing, so it has to be set before the
    // context goes into the const connection.
    outbound.session_id = binding.session_id();
    auto work = next_session_work_id();
    auto connection = std::make_shared<BridgeConnection const>(BridgeConnection { std::move(caller), std::move(outbound), work });
    std::shared_ptr<BridgeConnection const> replaced;
    {
        std::lock_guard lock(m_state->handshake);
        // A refusal leaves the previous connection and binding untouched, as nothing has been
        // swapped yet.
        VELMORA_TRY_VOID(begin_work_locked(page, work));
        replaced = std::exchange(m_state->connection, connection);
        // Has to come before the new binding is stored, since clearing also resets the binding.
        m_state->clear_session_locked();
        m_state->binding.emplace(std::move(binding));
    }
    // Cancelled with the lock released, because cancelling calls into the page, the host
    // dispatcher and the backend.
    if (replaced)
        cancel_work(page, std::move(replaced), "Browser document revoked");
    return work;
}

}
