#pragma once

// The process-wide registry of the browser's trusted documents: the pages of its own user
// interface, which the core loads into a tab's web view as HTML carrying a fresh binding. For
// every native web view it records which trusted document the core waits for or talks to, tied
// to one navigation, one document generation and one bridge session. Everything that crosses
// the bridge is checked against it; when the document goes away its state is revoked and every
// piece of work bound to it is told to stop.
//
// Start-up creates it bound to the browser's native control authority when the mini-app runtime
// hands the authorities over.

#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/pages/control_document.h>
#include <velmora/webview/tag.h>
#include <velmora/webview/traits.h>
#include <velmora/webview/webview.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::browser {

// Why an inbound page frame of a tab was refused, by number.
enum class InboundRejection : std::uint8_t {
    Oversized,
    MalformedEnvelope,
    UnsupportedVersion,
    UnsupportedKind,
    WrongBinding,
    WrongNativeView,
    StaleGeneration,
    ChildFrame,
    UnprovenFrame,
    UnsupportedTransport,
    Android2122UnprovenTransport,
    SessionNotReady,
    ConsoleRateLimited,
    DispatchFailed,
};
inline constexpr std::size_t INBOUND_REJECTION_COUNT = 14;
// "oversized", "malformed_envelope", ...
std::string_view inbound_rejection_word(InboundRejection reason);

// The page an internal URL shows: the browser mini-app's start page (its initial route) or a
// registered page (its entry asset).
struct InternalPageTarget {
    enum class Kind : unsigned char { StartPage, RegisteredPage };
    Kind kind = Kind::StartPage;
    std::string route;
    friend bool operator==(InternalPageTarget const&, InternalPageTarget const&) = default;
};

// The binding of one trusted document and the list of work running under it. Revoking it ends
// that work and refuses any later work.
class DocumentAuthority {
public:
    explicit DocumentAuthority(std::shared_ptr<nyapp::ControlDocumentAuthority const> control);
    // Session id: 16 random bytes, secret: 32, both base64url without padding. Fails with
    // "secure random generation for control document bootstrap failed".
    static std::expected<std::shared_ptr<DocumentAuthority>, std::string> generate();

    std::shared_ptr<nyapp::ControlDocumentAuthority const> const& control() const { return m_control; }
    bool accepts(std::string_view session_id, std::string_view secret) const;
    // Revoking comes in two halves: marking refuses later work at once; ending the permits runs
    // their work's cancellations, which may come back for the registry lock, so the registry
    // ends them only once that lock is released.
    void mark_revoked();
    void end_executions();
    bool revoked() const;
    // A gate for one frame's work: none once revoked.
    std::shared_ptr<nyapp::RequiredV3ExecutionGate> register_execution();

private:
    std::shared_ptr<nyapp::ControlDocumentAuthority const> m_control;
    mutable std::mutex m_mutex;
    bool m_revoked = false;
};

using DocumentMaterial = std::shared_ptr<DocumentAuthority>;

struct DocumentSessionState {
    enum class Kind : unsigned char { Reserved, Admitted, Active, Revoked };
    Kind kind = Kind::Revoked;
    InternalPageTarget target;
    DocumentMaterial authority;
    std::uint64_t tab_session = 0;
    std::uint64_t tab_generation = 0;
    webview::TrustedLoadIntent intent = 0;
    std::optional<webview::NavigationId> navigation;
    webview::DocumentGeneration document_generation = 0;
    std::string bridge_session_id;
    std::uint64_t activation = 0;
};

// What a message's context tells about where it came from. Frame kinds: 0 main, 1 child;
// transport kinds 0, 1, 3 and 4 are proven, 2 is not.
struct InboundContext {
    webview::NativeWebViewId native_view = 0;
    std::uint8_t frame_kind = 0;
    std::uint8_t transport_kind = 0;
    std::optional<webview::DocumentGeneration> document_generation;
};
InboundContext inbound_context_of(webview::WebMessageContext const& context);

// The registry proper; every operation expects the registry lock held by the caller.
class DocumentSessionRegistry {
public:
    DocumentMaterial reserve(webview::NativeWebViewId view, InternalPageTarget target, DocumentMaterial authority,
        std::uint64_t tab_session, std::uint64_t tab_generation, webview::TrustedLoadIntent intent);
    // Bound when the view's reservation now waits for `navigation`; otherwise the state is
    // revoked and its authority returned for the page's revocation.
    std::pair<bool, DocumentMaterial> bind_started(webview::NativeWebViewId view, webview::NavigationId navigation);
    void admit(webview::NativeWebViewId view, webview::DocumentGeneration document_generation,
        webview::NavigationId navigation, webview::TrustedLoadIntent intent, std::uint64_t tab_session,
        std::uint64_t tab_generation);
    bool activate(webview::NativeWebViewId view, std::string_view session_id, std::string_view secret);
    DocumentMaterial revoke_navigation_if_matches(webview::NativeWebViewId view, webview::NavigationId navigation);
    bool revoke_if_matches(webview::NativeWebViewId view, std::uint64_t tab_session, std::uint64_t tab_generation,
        webview::TrustedLoadIntent intent);
    DocumentMaterial destroy_native_view(webview::NativeWebViewId view);
    void force_revoke(webview::NativeWebViewId view);
    DocumentMaterial material_for(webview::NativeWebViewId view) const;
    DocumentSessionState const* state(webview::NativeWebViewId view) const;

    // The authorities revoked since the last call, whose work is still to be ended.
    std::vector<DocumentMaterial> take_revocations() { return std::exchange(m_revocations, {}); }
    ~DocumentSessionRegistry();

private:
    void revoke_state(DocumentSessionState const& state);

    std::map<webview::NativeWebViewId, DocumentSessionState> m_states;
    std::vector<DocumentMaterial> m_revocations;
    std::uint64_t m_next_activation = 1;
};

std::optional<InboundRejection> validate_context(InboundContext const& context, webview::NativeWebViewId view,
    webview::DocumentGeneration expected_generation);
std::optional<InboundRejection> validate_binding(DocumentAuthority const& authority, std::string_view session_id,
    std::string_view secret);

class PendingDocumentLease;

class BrowserDocumentSessions : public std::enable_shared_from_this<BrowserDocumentSessions> {
public:
    explicit BrowserDocumentSessions(nyapp::NativeControlPlaneAuthority host_authority)
        : m_host_authority(std::move(host_authority))
    {
    }
    nyapp::NativeControlPlaneAuthority const& host_authority() const { return m_host_authority; }

    struct Shared {
        std::mutex mutex;
        DocumentSessionRegistry registry;
    };
    // The registry lock. Its release ends the work of the documents revoked while it was held,
    // after unlocking: a cancelled stream posts its end to its document through the lease,
    // which takes this lock.
    class Lock {
    public:
        explicit Lock(Shared& shared)
            : m_shared(&shared)
            , m_lock(shared.mutex)
        {
        }
        Lock(Lock&&) = default;
        Lock& operator=(Lock&&) = delete;
        ~Lock();

    private:
        Shared* m_shared;
        std::unique_lock<std::mutex> m_lock;
    };
    std::shared_ptr<Shared> const& shared() const { return m_shared; }
    Lock lock() const { return Lock(*m_shared); }
    DocumentSessionRegistry& registry(Lock const&) const { return m_shared->registry; }

    // A lease on the view's current active document, for the bridge's outbound frames.
    std::shared_ptr<PendingDocumentLease> lease_for(webview::NativeWebViewId view, DocumentSessionState const& state) const;

private:
    nyapp::NativeControlPlaneAuthority m_host_authority;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// The outbound gate of one active document: actions run only while that very document is the
// view's active one.
class PendingDocumentLease final : public webview::DocumentOutboundGate {
public:
    PendingDocumentLease(InternalPageTarget target, std::weak_ptr<BrowserDocumentSessions::Shared> registry,
        DocumentMaterial authority, webview::NativeWebViewId view, std::uint64_t tab_session,
        std::uint64_t tab_generation, webview::TrustedLoadIntent intent, webview::NavigationId navigation,
        webview::DocumentGeneration document_generation);

    // Runs `action` under the registry lock while the document is active; true when it ran.
    bool run_if_active(std::function<void()> const& action) const;
    void with_active(std::function<void()> const& action) override { run_if_active(action); }
    DocumentMaterial const& authority() const { return m_authority; }
    webview::DocumentGeneration document_generation() const { return m_document_generation; }

private:
    InternalPageTarget m_target;
    std::weak_ptr<BrowserDocumentSessions::Shared> m_registry;
    DocumentMaterial m_authority;
    webview::NativeWebViewId m_view;
    std::uint64_t m_tab_session;
    std::uint64_t m_tab_generation;
    webview::TrustedLoadIntent m_intent;
    webview::NavigationId m_navigation;
    webview::DocumentGeneration m_document_generation;
};

// Fills BROWSER_DOCUMENT_SESSIONS once; a second call keeps the first registry and fails
// with "browser native control authority was already installed".
std::expected<void, std::string> install_browser_document_sessions(std::shared_ptr<BrowserDocumentSessions> sessions);
// The installed registry. Start-up installs it before anything uses the browser; a use before
// that fails with "browser native authority must be installed before runtime use".
std::expected<std::shared_ptr<BrowserDocumentSessions>, std::string> browser_document_sessions();

}
