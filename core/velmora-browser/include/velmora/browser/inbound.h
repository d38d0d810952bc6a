#pragma once

// Inbound page frames of browser tabs. Pages in a tab post messages to the core; only the
// trusted internal document the core itself loaded into that very web view may reach the page
// bridge, and only its console output reaches the log. Every other message is dropped and
// counted under its rejection reason.

#include <velmora/browser/document_sessions.h>
#include <velmora/log/log_message.h>
#include <velmora/nyapp/bridge/page_bridge.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/webview/traits.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::browser {

inline constexpr std::size_t MAX_INBOUND_FRAME_BYTES = 65536;
inline constexpr std::size_t MAX_BINDING_FIELD_BYTES = 512;
inline constexpr std::uint8_t INBOUND_PROTOCOL_VERSION = 3;
inline constexpr std::uint32_t CONSOLE_MESSAGES_PER_WINDOW = 32;
inline constexpr auto CONSOLE_WINDOW = std::chrono::seconds(1);

// The envelope members a frame is judged by; every other member is skipped.
struct EnvelopeProbe {
    std::optional<std::uint8_t> v;
    std::optional<std::string> kind;
    std::optional<std::string> session_id;
    std::optional<std::string> secret;
    std::optional<bool> console;
    std::optional<std::string> level;
    std::optional<std::string> message;
};
// An object with those members, or an array holding them in that order; nothing for anything
// else (a duplicated member, a member of the wrong type or range, trailing text).
std::optional<EnvelopeProbe> read_envelope_probe(std::string_view body);

// A frame that passed the checks that need no document.
struct ClassifiedFrame {
    bool console = false;
    std::string kind;
    std::string session_id;
    std::string secret;
    int console_level = 2; // verbose 0, debug 1, info 2, warn 3, error 4
    std::string message;
};
// Size, envelope, version, binding fields and kind, in that order.
std::expected<ClassifiedFrame, InboundRejection> classify_inbound_frame(std::string_view body);

// Rejection counters of one tab's delegate; each is logged at its 1st, 2nd, 4th, 8th... count.
class BrowserInboundDiagnostics {
public:
    // Counts the rejection; returns the new count.
    std::uint64_t reject(InboundRejection reason);
    std::uint64_t count(InboundRejection reason) const;

private:
    mutable std::mutex m_mutex;
    std::array<std::uint64_t, INBOUND_REJECTION_COUNT> m_counts {};
};

// At most 32 console messages per window; a window lasts until a message arrives 1 s or more
// after it started.
class ConsoleWindow {
public:
    using Clock = std::chrono::steady_clock;
    explicit ConsoleWindow(Clock::time_point start)
        : m_start(start)
    {
    }
    bool admit(Clock::time_point now);

private:
    Clock::time_point m_start;
    std::uint32_t m_count = 0;
};

// The page bridge of the tab's page, as the bridge path uses it.
class InboundBridgePort {
public:
    virtual ~InboundBridgePort() = default;
    // Binds the page's bridge to the admitted document, beginning a new session work with the
    // lease as outbound gate; the work of an earlier document is set aside. False on failure.
    virtual bool bind_document(DocumentMaterial const& authority, std::shared_ptr<PendingDocumentLease> lease) = 0;
    // Whether the bridge is bound to this document's binding with an outbound gate.
    virtual bool bound_to(DocumentMaterial const& authority) const = 0;
    // Prepares the frame for the bound document; false when the bridge refuses it.
    virtual bool prepare(webview::IncomingWebMessage const& message, DocumentMaterial const& authority,
        std::shared_ptr<nyapp::RequiredV3ExecutionGate> const& gate)
        = 0;
    // Cancels work set aside by bind_document ("Session replaced").
    virtual void cancel_set_aside() = 0;
    // Executes the prepared frame when its work is still current; false when execution failed.
    virtual bool execute() = 0;
};

// The port over a page's bridge: binds the trusted document with its own binding and the
// lease as outbound gate, and prepares and executes its frames as the browser document.
std::unique_ptr<InboundBridgePort> make_page_bridge_port(nyapp::bridge::PageBridge const& bridge,
    std::shared_ptr<nyapp::bridge::BridgePage> page, nyapp::NativeControlPlaneAuthority host_authority);

// handle_post_message of a tab's delegate.
class InboundFrameHandler {
public:
    struct Environment {
        // The native identity of the tab's web view; none until it is ready.
        std::function<std::optional<webview::NativeWebViewId>()> native_view;
        // The tab page's bridge; none when the page cannot be resolved.
        std::function<std::unique_ptr<InboundBridgePort>()> resolve_page;
        // Console output of the trusted document.
        std::function<void(log::LogLevel, std::string const&)> log;
    };

    InboundFrameHandler(std::shared_ptr<BrowserDocumentSessions> sessions, Environment environment,
        ConsoleWindow::Clock::time_point created);

    // Consumes the message; the rejection reason when it was refused.
    std::optional<InboundRejection> handle(webview::IncomingWebMessage message, InboundContext const& context,
        ConsoleWindow::Clock::time_point now);
    BrowserInboundDiagnostics const& diagnostics() const { return m_diagnostics; }

private:
    std::optional<InboundRejection> console_path(ClassifiedFrame const& frame, InboundContext const& context,
        ConsoleWindow::Clock::time_point now);
    std::optional<InboundRejection> bridge_path(webview::IncomingWebMessage message, ClassifiedFrame const& frame,
        InboundContext const& context);
    std::optional<InboundRejection> rejected(InboundRejection reason);

    std::shared_ptr<BrowserDocumentSessions> m_sessions;
    Environment m_environment;
    std::mutex m_console_mutex;
    ConsoleWindow m_console;
    BrowserInboundDiagnostics m_diagnostics;
};

}
