/*
 * Takes the raw body of a web message, classifies it as a console line or a bridge frame, and lets
 * it through when its session id, secret and context match the document session held for the
 * native view. Console lines go to the environment's log under a rate limit. Bridge frames go to
 * an InboundBridgePort, which is bound on a first hello and then prepares and executes the frame.
 * Session state is read and changed under the sessions lock, while execution starts after that
 * lock is released. A refusal is counted by reason and returned; an empty result means the frame
 * raised no rejection.
 */
#include <velmora/browser/inbound.h>

#include <velmora/json/decode.h>
#include <velmora/json/text.h>
#include <velmora/log/log_message.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/pages/required_v3.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <limits>

namespace velmora::browser {

namespace {

constexpr std::string_view INBOUND_LOG_TARGET = "velmora::browser";

// "console" is not in this list, so that kind passes only together with the console flag. The
// array size has to equal the number of words, because a spare slot would be an empty string and
// would match an empty kind.
constexpr std::array<std::string_view, 9> INBOUND_KINDS
    = { "hello", "req", "res", "notify", "cancel", "ch.open", "ch.data", "ch.close", "state.ack" };

json::Result decode(json::Value const& value, EnvelopeProbe& out)
{
    json::RecordReader record(value, "struct BorrowedEnvelopeProbe");
    record.optional("v", out.v);
    record.optional("kind", out.kind);
    record.optional("sessionId", out.session_id);
    record.optional("secret", out.secret);
    record.optional("__velmora_console__", out.console);
    record.optional("level", out.level);
    record.optional("message", out.message);
    return record.finish();
}

// Absent, empty and overlong fields fail alike, so after true the caller may dereference the
// optional. Length is in bytes, and exactly MAX_BINDING_FIELD_BYTES still passes.
bool binding_field_fits(std::optional<std::string> const& field)
{
    return field && !field->empty() && field->size() <= MAX_BINDING_FIELD_BYTES;
}

int console_level_of(std::optional<std::string> const& level)
{
    return log::console_delegate_level(level.value_or(""));
}

}

std::optional<EnvelopeProbe> read_envelope_probe(std::string_view body)
{
    auto value = json::parse(body);
    // Strings, numbers, booleans and null stop here. An array goes on to decode, where the
    // RecordReader has the say on it.
    if (!value || !(value->is_object() || value->is_array()))
        return std::nullopt;
    EnvelopeProbe probe;
    if (!decode(*value, probe))
        return std::nullopt;
    return probe;
}

std::expected<ClassifiedFrame, InboundRejection> classify_inbound_frame(std::string_view body)
{
    // Measured before parsing, so an oversized body costs no JSON work.
    if (body.size() > MAX_INBOUND_FRAME_BYTES)
        return std::unexpected(InboundRejection::Oversized);
    auto probe = read_envelope_probe(body);
    if (!probe)
        return std::unexpected(InboundRejection::MalformedEnvelope);
    // Checked before the binding fields, so a frame with both a wrong version and no secret
    // reports UnsupportedVersion.
    if (probe->v != INBOUND_PROTOCOL_VERSION)
        return std::unexpected(InboundRejection::UnsupportedVersion);
    if (!binding_field_fits(probe->session_id) || !binding_field_fits(probe->secret))
        return std::unexpected(InboundRejection::MalformedEnvelope);
    ClassifiedFrame frame;
    frame.console = probe->console.value_or(false);
    // binding_field_fits has shown that both optionals hold a value, so they can be dereferenced
    // and moved from.
    frame.session_id = std::move(*probe->session_id);
    frame.secret = std::move(*probe->secret);
    if (frame.console) {
        // The flag and the kind must agree: "req" with the flag set is refused here, and "console"
        // without the flag is refused by the list check further down.
        if (probe->kind != "console")
            return std::unexpected(InboundRejection::UnsupportedKind);
        // An empty message is allowed; a missing one is not.
        if (!probe->message)
            return std::unexpected(InboundRejection::MalformedEnvelope);
        frame.kind = "console";
        frame.console_level = console_level_of(probe->level);
        frame.message = std::move(*probe->message);
        return frame;
    }
    if (!probe->kind || std::ranges::find(INBOUND_KINDS, *probe->kind) == INBOUND_KINDS.end())
        return std::unexpected(InboundRejection::UnsupportedKind);
    frame.kind = std::move(*probe->kind);
    return frame;
}

// Returns the count after this rejection. The reason's numeric value is the index into m_counts,
// so a new reason needs a slot there.
std::uint64_t BrowserInboundDiagnostics::reject(InboundRejection reason)
{
    std::uint64_t count = 0;
    bool counted = false;
    {
        std::lock_guard lock(m_mutex);
        auto& slot = m_counts[static_cast<std::size_t>(reason)];
        // A full counter stays at its maximum instead of wrapping to zero.
        if (slot != std::numeric_limits<std::uint64_t>::max()) {
            ++slot;
            counted = true;
        }
        // Copied out so that the log line is written without holding the mutex.
        count = slot;
    }
    // Logs when the count is a power of two: 1, 2, 4, 8 and so on. A thousand rejections for one
    // reason give ten lines, the last at 512.
    if (counted && std::has_single_bit(count))
        VELMORA_LOG_WARN(INBOUND_LOG_TARGET, "[BrowserInbound] rejected reason={} count={}", inbound_rejection_word(reason),
            count);
    return count;
}

std::uint64_t BrowserInboundDiagnostics::count(InboundRejection reason) const
{
    std::lock_guard lock(m_mutex);
    return m_counts[static_cast<std::size_t>(reason)];
}

// Takes no lock itself, so callers must serialise it, as console_path does with m_console_mutex. A
// refused message does not raise the count.
bool ConsoleWindow::admit(Clock::time_point now)
{
    // The new window starts at this message and not at a multiple of CONSOLE_WINDOW, so the full
    // allowance runs from now.
    if (now - m_start >= CONSOLE_WINDOW) {
        m_start = now;
        m_count = 0;
    }
    if (m_count >= CONSOLE_MESSAGES_PER_WINDOW)
        return false;
    ++m_count;
    return true;
}

InboundFrameHandler::InboundFrameHandler(std::shared_ptr<BrowserDocumentSessions> sessions, Environment environment,
    ConsoleWindow::Clock::time_point created)
    : m_sessions(std::move(sessions))
    , m_environment(std::move(environment))
    , m_console(created)
{
}

// Counts the reason and hands it back, so a refusal in the handler is a single return statement.
std::optional<InboundRejection> InboundFrameHandler::rejected(InboundRejection reason)
{
    m_diagnostics.reject(reason);
    return reason;
}

std::optional<InboundRejection> InboundFrameHandler::handle(webview::IncomingWebMessage message,
    InboundContext const& context, ConsoleWindow::Clock::time_point now)
{
    auto frame = classify_inbound_frame(message.body);
    if (!frame)
        return rejected(frame.error());
    if (frame->console)
        return console_path(*frame, context, now);
    return bridge_path(std::move(message), *frame, context);
}

std::optional<InboundRejection> InboundFrameHandler::console_path(ClassifiedFrame const& frame,
    InboundContext const& context, ConsoleWindow::Clock::time_point now)
{
    auto view = m_environment.native_view ? m_environment.native_view() : std::nullopt;
    if (!m_sessions || !view)
        return rejected(InboundRejection::SessionNotReady);
    auto held = m_sessions->lock();
    auto const* state = m_sessions->registry(held).state(*view);
    // A console line cannot activate a session the way a hello can; until then it is refused.
    if (!state || state->kind != DocumentSessionState::Kind::Active)
        return rejected(InboundRejection::SessionNotReady);
    if (auto refused = validate_context(context, *view, state->document_generation))
        return rejected(*refused);
    if (auto refused = validate_binding(*state->authority, frame.session_id, frame.secret))
        return rejected(*refused);
    // Taken after the binding checks, so a frame with a wrong secret uses up none of the
    // allowance. This lock and the sessions lock are both still held when the log callback runs,
    // so the callback must not re-enter this path.
    std::lock_guard window(m_console_mutex);
    if (!m_console.admit(now))
        return rejected(InboundRejection::ConsoleRateLimited);
    if (m_environment.log)
        m_environment.log(log::delegate_log_level(frame.console_level), frame.message);
    return std::nullopt;
}

std::optional<InboundRejection> InboundFrameHandler::bridge_path(webview::IncomingWebMessage message,
    ClassifiedFrame const& frame, InboundContext const& context)
{
    auto native = m_environment.native_view ? m_environment.native_view() : std::nullopt;
    auto port = m_environment.resolve_page ? m_environment.resolve_page() : nullptr;
    if (!port || !m_sessions || !native)
        return rejected(InboundRejection::SessionNotReady);
    webview::NativeWebViewId const view = *native;
    DocumentMaterial authority;
    bool set_aside = false;
    bool prepared = false;
    {
        auto held = m_sessions->lock();
        auto& registry = m_sessions->registry(held);
        auto const* state = registry.state(view);
        if (!state)
            return rejected(InboundRejection::SessionNotReady);
        // Evaluated afresh at each use, so host authority that lapses between binding and
        // activation is noticed.
        auto host_live = [&] { return m_sessions->host_authority().validate(); };
        if (frame.kind != "hello") {
            if (state->kind != DocumentSessionState::Kind::Active)
                return rejected(InboundRejection::SessionNotReady);
            if (auto refused = validate_context(context, view, state->document_generation))
                return rejected(*refused);
            if (auto refused = validate_binding(*state->authority, frame.session_id, frame.secret))
                return rejected(*refused);
        } else if (state->kind == DocumentSessionState::Kind::Admitted) {
            // First hello for an admitted document. Context and secret are checked before the port
            // is bound, and the port is bound before the session is activated, so a wrong secret
            // changes neither.
            if (auto refused = validate_context(context, view, state->document_generation))
                return rejected(*refused);
            auto lease = m_sessions->lease_for(view, *state);
            if (auto refused = validate_binding(*state->authority, frame.session_id, frame.secret))
                return rejected(*refused);
            if (!host_live() || !port->bind_document(state->authority, lease))
                return rejected(InboundRejection::SessionNotReady);
            // bind_document has replaced whatever connection the port had; the port is told to
            // cancel that work once the lock is gone.
            set_aside = true;
            if (!registry.activate(view, frame.session_id, frame.secret))
                return rejected(InboundRejection::SessionNotReady);
            if (!host_live() || !port->bound_to(state->authority))
                return rejected(InboundRejection::SessionNotReady);
        } else if (state->kind == DocumentSessionState::Kind::Active) {
            // A repeated hello on an active document keeps the existing binding. There is no
            // bind_document and nothing set aside, just another activation and a check that the
            // port is still bound to this authority.
            if (auto refused = validate_context(context, view, state->document_generation))
                return rejected(*refused);
            if (auto refused = validate_binding(*state->authority, frame.session_id, frame.secret))
                return rejected(*refused);
            if (!registry.activate(view, frame.session_id, frame.secret))
                return rejected(InboundRejection::SessionNotReady);
            if (!host_live() || !port->bound_to(state->authority))
                return rejected(InboundRejection::SessionNotReady);
        } else {
            return rejected(InboundRejection::SessionNotReady);
        }
        // Copied because state belongs to the registry and is used under its lock, while
        // register_execution needs the authority afterwards.
        authority = state->authority;
        // Runs under the same lock as the checks, so another holder of that lock cannot change the
        // session between validation and preparation.
        prepared = port->prepare(message, authority, authority->control()->shared_gate());
    }
    // Comes before the prepared check because the old connection was replaced even when this frame
    // turns out malformed.
    if (set_aside)
        port->cancel_set_aside();
    if (!prepared)
        return rejected(InboundRejection::MalformedEnvelope);
    // A refused registration ends the frame quietly: nothing is executed and no rejection is
    // counted.
    if (!authority->register_execution())
        return std::nullopt;
    if (!port->execute())
        return rejected(InboundRejection::DispatchFailed);
    return std::nullopt;
}

namespace {

class PageBridgePort final : public InboundBridgePort {
public:
    PageBridgePort(nyapp::bridge::PageBridge const& bridge, std::shared_ptr<nyapp::bridge::BridgePage> page,
        nyapp::NativeControlPlaneAuthority host_authority)
        : m_bridge(bridge)
        , m_page(std::move(page))
        , m_host_authority(std::move(host_authority))
    {
    }

    // The lease must not be null: its generation is read here, and the lease itself goes into the
    // outbound context. Errors shrink to false, which the handler reports as SessionNotReady.
    bool bind_document(DocumentMaterial const& authority, std::shared_ptr<PendingDocumentLease> lease) override
    {
        auto binding = authority->control()->v3_inbound_binding();
        nyapp::bridge::OutboundContext outbound { lease->document_generation(), lease, binding.session_id() };
        // The connection this replaces has its work cancelled by the bridge itself.
        return m_bridge
            .install_binding(*m_page, nyapp::bridge::BoundV3Protocol(binding.session_id(), binding.secret()),
                std::move(outbound), nyapp::BrowserCaller { authority->control() })
            .has_value();
    }
    bool bound_to(DocumentMaterial const& authority) const override
    {
        return m_bridge.check_required_v3_binding(authority->control()->v3_inbound_binding()).has_value();
    }
    bool prepare(webview::IncomingWebMessage const& message, DocumentMaterial const& authority,
        std::shared_ptr<nyapp::RequiredV3ExecutionGate> const& gate) override
    {
        auto prepared
            = nyapp::pages::prepare_required_v3_incoming(m_bridge, m_host_authority, message, authority->control(), gate);
        if (!prepared)
            return false;
        // Replaces work left from an earlier prepare, so the port holds one frame at a time for
        // execute to consume.
        m_prepared.emplace(std::move(*prepared));
        return true;
    }
    // Empty because install_binding, called from bind_document, has dealt with the replaced
    // connection by then.
    void cancel_set_aside() override { }
    bool execute() override
    {
        if (!m_prepared)
            return false;
        auto& work = m_prepared->decoded.work;
        // Work that is no longer current, or whose permit was withdrawn, is dropped and still
        // counts as success, so the handler does not report DispatchFailed for a frame that was
        // merely overtaken.
        if (!m_bridge.is_current_work(work.work) || (work.permit && !work.permit->is_valid()))
            return true;
        return m_bridge.execute_decoded_incoming(*m_page, std::move(m_prepared->decoded)).has_value();
    }

private:
    // Held by reference, so the bridge must outlive the port; the page is kept alive by shared
    // ownership.
    nyapp::bridge::PageBridge const& m_bridge;
    std::shared_ptr<nyapp::bridge::BridgePage> m_page;
    nyapp::NativeControlPlaneAuthority m_host_authority;
    std::optional<nyapp::pages::PreparedRequiredV3Incoming> m_prepared;
};

}

std::unique_ptr<InboundBridgePort> make_page_bridge_port(nyapp::bridge::PageBridge const& bridge,
    std::shared_ptr<nyapp::bridge::BridgePage> page, nyapp::NativeControlPlaneAuthority host_authority)
{
    return std::make_unique<PageBridgePort>(bridge, std::move(page), std::move(host_authority));
}

}
