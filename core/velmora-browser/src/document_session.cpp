/*
 * Tracks which document session each native web view holds and checks page messages against it. A
 * session moves through reserve, bind_started, admit and activate in that order; a call out of
 * turn is refused, ignored or, in bind_started, revokes the entry. Revoking has two steps: the
 * authority is marked and queued at once, and its executions are ended later, once the Lock has
 * released the mutex. A lease copies the identity of one session and runs an action only while
 * that same session is active. The process-wide instance must be installed before
 * browser_document_sessions can return it.
 */
#include <velmora/browser/document_sessions.h>

#include <velmora/base/text/base64.h>
#include <velmora/base/ids/random.h>
#include <velmora/base/threads/set_once.h>

#include <array>

namespace velmora::browser {

namespace {

// The words stand in the order of the InboundRejection values, because the lookup indexes by the
// value itself. A new reason needs its word at the matching position; with too few words the last
// entries would be empty views, not a compile error.
constexpr std::array<std::string_view, INBOUND_REJECTION_COUNT> REJECTION_WORDS = {
    "oversized",
    "malformed_envelope",
    "unsupported_version",
    "unsupported_kind",
    "wrong_binding",
    "wrong_native_view",
    "stale_generation",
    "child_frame",
    "unproven_frame",
    "unsupported_transport",
    "android_21_22_unproven_transport",
    "session_not_ready",
    "console_rate_limited",
    "dispatch_failed",
};

// The size counts raw random bytes before encoding, so 16 bytes give at least 22 characters of
// text. A failed random source yields nullopt, never text made from the zero-filled buffer.
std::optional<std::string> random_token(std::size_t bytes)
{
    std::string buffer(bytes, '\0');
    if (!base::random_bytes({ reinterpret_cast<unsigned char*>(buffer.data()), bytes }))
        return std::nullopt;
    return base::base64_encode(buffer, base::Base64Alphabet::url, false);
}

base::SetOnce<std::shared_ptr<BrowserDocumentSessions>>& sessions_slot()
{
    static base::SetOnce<std::shared_ptr<BrowserDocumentSessions>> slot;
    return slot;
}

}

std::string_view inbound_rejection_word(InboundRejection reason)
{
    return REJECTION_WORDS[static_cast<std::size_t>(reason)];
}

DocumentAuthority::DocumentAuthority(std::shared_ptr<nyapp::ControlDocumentAuthority const> control)
    : m_control(std::move(control))
{
}

// One failed draw fails the whole call, so the caller never receives an authority with half of its
// credentials.
std::expected<std::shared_ptr<DocumentAuthority>, std::string> DocumentAuthority::generate()
{
    auto session_id = random_token(16);
    auto secret = random_token(32);
    if (!session_id || !secret)
        return std::unexpected(std::string("secure random generation for control document bootstrap failed"));
    return std::make_shared<DocumentAuthority>(
        std::make_shared<nyapp::ControlDocumentAuthority const>(std::move(*session_id), std::move(*secret)));
}

bool DocumentAuthority::accepts(std::string_view session_id, std::string_view secret) const
{
    return m_control->matches(session_id, secret);
}

// From here on register_execution hands out no gate. Executions already running are left alone
// until end_executions, which lets this step run while the registry mutex is held.
void DocumentAuthority::mark_revoked()
{
    std::lock_guard lock(m_mutex);
    m_revoked = true;
}

void DocumentAuthority::end_executions() { m_control->gate().revoke_all(); }

// Ends the executions of authorities that were revoked but not yet taken by a Lock, so a queued
// revocation is not lost with the registry.
DocumentSessionRegistry::~DocumentSessionRegistry()
{
    for (auto const& authority : take_revocations())
        authority->end_executions();
}

// The mark stops new executions immediately, while the queue keeps the authority alive after its
// entry has been overwritten or erased. An empty state has no authority and queues nothing.
void DocumentSessionRegistry::revoke_state(DocumentSessionState const& state)
{
    if (!state.authority)
        return;
    state.authority->mark_revoked();
    m_revocations.push_back(state.authority);
}

BrowserDocumentSessions::Lock::~Lock()
{
    if (!m_lock.owns_lock())
        return;
    // The queue is emptied while the mutex is still held, but the gates are revoked after the
    // unlock. Whatever revoke_all sets off therefore does not run under the registry mutex.
    auto revoked = m_shared->registry.take_revocations();
    m_lock.unlock();
    for (auto const& authority : revoked)
        authority->end_executions();
}

bool DocumentAuthority::revoked() const
{
    std::lock_guard lock(m_mutex);
    return m_revoked;
}

// The flag is tested and the gate handed out under one lock, so a caller either gets the gate
// before mark_revoked, and is reached by the later revoke_all, or gets null.
std::shared_ptr<nyapp::RequiredV3ExecutionGate> DocumentAuthority::register_execution()
{
    std::lock_guard lock(m_mutex);
    if (m_revoked)
        return nullptr;
    return m_control->shared_gate();
}

// The zero is a transport kind that validate_context accepts. The frame is passed on as its
// number, and there 0 passes and 1 is refused as a child frame.
InboundContext inbound_context_of(webview::WebMessageContext const& context)
{
    // The web view layer delivers page messages through one transport, the engine's script
    // message handler, which names the frame and web view that posted each message.
    return { context.native_id, static_cast<std::uint8_t>(context.frame), 0, context.document_generation };
}

// Puts the view back at the start of the sequence, whatever it held before. The previous authority
// is revoked and also returned, null if there was none; it is copied out first because the
// assignment replaces the entry.
DocumentMaterial DocumentSessionRegistry::reserve(webview::NativeWebViewId view, InternalPageTarget target,
    DocumentMaterial authority, std::uint64_t tab_session, std::uint64_t tab_generation,
    webview::TrustedLoadIntent intent)
{
    DocumentSessionState state;
    state.kind = DocumentSessionState::Kind::Reserved;
    state.target = std::move(target);
    state.authority = std::move(authority);
    state.tab_session = tab_session;
    state.tab_generation = tab_generation;
    state.intent = intent;
    DocumentMaterial previous;
    if (auto found = m_states.find(view); found != m_states.end()) {
        previous = found->second.authority;
        revoke_state(found->second);
        found->second = std::move(state);
    } else {
        m_states.emplace(view, std::move(state));
    }
    return previous;
}

// The first navigation to start claims the reservation, and a repeat of the same one is accepted
// without change. Anything else, such as navigation 8 after 7 was bound, or a start when the
// session is already active, revokes the view and returns the authority it had.
std::pair<bool, DocumentMaterial> DocumentSessionRegistry::bind_started(webview::NativeWebViewId view,
    webview::NavigationId navigation)
{
    auto material = material_for(view);
    if (auto found = m_states.find(view); found != m_states.end()
        && found->second.kind == DocumentSessionState::Kind::Reserved) {
        if (!found->second.navigation) {
            found->second.navigation = navigation;
            return { true, nullptr };
        }
        if (*found->second.navigation == navigation)
            return { true, nullptr };
    }
    force_revoke(view);
    return { false, material };
}

// A mismatch is ignored and leaves the entry as it was. An entry with no bound navigation compares
// unequal to every id, so bind_started has to come first.
void DocumentSessionRegistry::admit(webview::NativeWebViewId view, webview::DocumentGeneration document_generation,
    webview::NavigationId navigation, webview::TrustedLoadIntent intent, std::uint64_t tab_session,
    std::uint64_t tab_generation)
{
    auto found = m_states.find(view);
    if (found == m_states.end())
        return;
    auto& state = found->second;
    if (state.kind != DocumentSessionState::Kind::Reserved || state.navigation != navigation
        || state.tab_session != tab_session || state.tab_generation != tab_generation || state.intent != intent)
        return;
    state.kind = DocumentSessionState::Kind::Admitted;
    state.document_generation = document_generation;
}

bool DocumentSessionRegistry::activate(webview::NativeWebViewId view, std::string_view session_id,
    std::string_view secret)
{
    auto found = m_states.find(view);
    if (found == m_states.end())
        return false;
    auto& state = found->second;
    // A repeat with the same credentials succeeds and keeps the existing activation number. Other
    // credentials on an active session fall through to the Admitted test below and are refused,
    // while the session stays active.
    if (state.kind == DocumentSessionState::Kind::Active && state.bridge_session_id == session_id
        && state.authority->accepts(session_id, secret))
        return true;
    // Activation numbers are not reused: at the maximum the call refuses instead of wrapping to 0.
    // A number is drawn before the credentials are checked, so a refused attempt leaves a gap in
    // the sequence.
    if (m_next_activation == std::numeric_limits<std::uint64_t>::max())
        return false;
    auto activation = m_next_activation++;
    if (state.kind != DocumentSessionState::Kind::Admitted || !state.authority->accepts(session_id, secret))
        return false;
    state.kind = DocumentSessionState::Kind::Active;
    state.bridge_session_id = std::string(session_id);
    state.activation = activation;
    return true;
}

DocumentMaterial DocumentSessionRegistry::revoke_navigation_if_matches(webview::NativeWebViewId view,
    webview::NavigationId navigation)
{
    auto found = m_states.find(view);
    if (found == m_states.end())
        return nullptr;
    // Copied before force_revoke, which empties the entry and would leave nothing to return.
    auto material = found->second.authority;
    if (found->second.kind == DocumentSessionState::Kind::Revoked || found->second.navigation != navigation)
        return nullptr;
    force_revoke(view);
    return material;
}

// Withdraws a reservation that has not been admitted yet. Once the document is admitted or active
// this returns false and changes nothing, so a late cancel cannot end a live session.
bool DocumentSessionRegistry::revoke_if_matches(webview::NativeWebViewId view, std::uint64_t tab_session,
    std::uint64_t tab_generation, webview::TrustedLoadIntent intent)
{
    auto found = m_states.find(view);
    if (found == m_states.end())
        return false;
    auto const& state = found->second;
    if (state.kind != DocumentSessionState::Kind::Reserved || state.tab_session != tab_session
        || state.tab_generation != tab_generation || state.intent != intent)
        return false;
    force_revoke(view);
    return true;
}

// Unlike force_revoke, this removes the entry altogether. The state is moved out before the erase
// so that its authority can still be revoked and returned.
DocumentMaterial DocumentSessionRegistry::destroy_native_view(webview::NativeWebViewId view)
{
    auto found = m_states.find(view);
    if (found == m_states.end())
        return nullptr;
    auto state = std::move(found->second);
    m_states.erase(found);
    revoke_state(state);
    return state.authority;
}

// Leaves a default state in the map, and creates one for an unknown view. With no authority in it,
// a second call queues nothing more.
void DocumentSessionRegistry::force_revoke(webview::NativeWebViewId view)
{
    auto& slot = m_states[view];
    auto old = std::exchange(slot, DocumentSessionState {});
    revoke_state(old);
}

DocumentMaterial DocumentSessionRegistry::material_for(webview::NativeWebViewId view) const
{
    auto found = m_states.find(view);
    return found == m_states.end() ? nullptr : found->second.authority;
}

// The pointer leads into the map entry, so it must be used while the registry mutex is held and
// not kept past a change to that view.
DocumentSessionState const* DocumentSessionRegistry::state(webview::NativeWebViewId view) const
{
    auto found = m_states.find(view);
    return found == m_states.end() ? nullptr : &found->second;
}

// Checks run in the order view, transport, frame, generation, and the first mismatch decides the
// answer. A message with transport 0, frame 1 and an old generation is reported as ChildFrame, not
// StaleGeneration; transport 2 is refused whatever its frame.
std::optional<InboundRejection> validate_context(InboundContext const& context, webview::NativeWebViewId view,
    webview::DocumentGeneration expected_generation)
{
    if (context.native_view != view)
        return InboundRejection::WrongNativeView;
    switch (context.transport_kind) {
    case 0:
    case 1:
    case 3:
    case 4:
        if (context.frame_kind == 0) {
            if (context.document_generation != expected_generation)
                return InboundRejection::StaleGeneration;
            return std::nullopt;
        }
        return context.frame_kind == 1 ? InboundRejection::ChildFrame : InboundRejection::UnprovenFrame;
    case 2:
        return InboundRejection::Android2122UnprovenTransport;
    default:
        return InboundRejection::UnsupportedTransport;
    }
}

std::optional<InboundRejection> validate_binding(DocumentAuthority const& authority, std::string_view session_id,
    std::string_view secret)
{
    if (authority.accepts(session_id, secret))
        return std::nullopt;
    return InboundRejection::WrongBinding;
}

// A state without a navigation gives a lease holding 0. Such a lease does not match that state in
// run_if_active, since an empty optional is unequal to 0.
std::shared_ptr<PendingDocumentLease> BrowserDocumentSessions::lease_for(webview::NativeWebViewId view,
    DocumentSessionState const& state) const
{
    return std::make_shared<PendingDocumentLease>(state.target, m_shared, state.authority, view, state.tab_session,
        state.tab_generation, state.intent, state.navigation.value_or(0), state.document_generation);
}

PendingDocumentLease::PendingDocumentLease(InternalPageTarget target,
    std::weak_ptr<BrowserDocumentSessions::Shared> registry, DocumentMaterial authority,
    webview::NativeWebViewId view, std::uint64_t tab_session, std::uint64_t tab_generation,
    webview::TrustedLoadIntent intent, webview::NavigationId navigation,
    webview::DocumentGeneration document_generation)
    : m_target(std::move(target))
    , m_registry(std::move(registry))
    , m_authority(std::move(authority))
    , m_view(view)
    , m_tab_session(tab_session)
    , m_tab_generation(tab_generation)
    , m_intent(intent)
    , m_navigation(navigation)
    , m_document_generation(document_generation)
{
}

// The lease holds the registry weakly, so false can also mean that the sessions are gone. The
// authority is compared by pointer: a new reservation with a different authority object fails even
// if every number is the same.
bool PendingDocumentLease::run_if_active(std::function<void()> const& action) const
{
    auto shared = m_registry.lock();
    if (!shared)
        return false;
    std::lock_guard lock(shared->mutex);
    auto const* state = shared->registry.state(m_view);
    if (!state || state->kind != DocumentSessionState::Kind::Active || state->tab_session != m_tab_session
        || state->tab_generation != m_tab_generation || state->intent != m_intent || state->navigation != m_navigation
        || state->document_generation != m_document_generation || state->authority != m_authority)
        return false;
    // Runs with the mutex held, so the session cannot be revoked halfway through. The action
    // should be short and must not take this mutex again.
    action();
    return true;
}

// The first installation stays for the life of the process, and a later one gets an error instead
// of replacing it.
std::expected<void, std::string> install_browser_document_sessions(std::shared_ptr<BrowserDocumentSessions> sessions)
{
    if (!sessions_slot().set(std::move(sessions)))
        return std::unexpected(std::string("browser native control authority was already installed"));
    return {};
}

std::expected<std::shared_ptr<BrowserDocumentSessions>, std::string> browser_document_sessions()
{
    auto const* sessions = sessions_slot().get();
    if (!sessions)
        return std::unexpected(std::string("browser native authority must be installed before runtime use"));
    return *sessions;
}

}
