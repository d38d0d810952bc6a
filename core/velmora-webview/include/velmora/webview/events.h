/*
 * Defines the plain values that pass through EventNormalizer: the engine's reports go in as
 * NativeSignal, and the alternatives of NormalizerOutput come out. A value that covers several
 * cases holds a kind beside the fields of all its cases, and the kind decides which fields mean
 * anything. The structs are open aggregates, so nothing enforces that pairing for a value put
 * together by hand; the static functions do it. Signals refer to a navigation by the engine's
 * optional key, outputs by a NavigationId.
 */
#pragma once

// Navigation events: what the engine reports (native signals) and the ordered, normalised
// events delegates receive. The normaliser between them lives in normalizer.h.

#include <velmora/webview/tag.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace velmora::webview {

// Refused: the engine would not follow where the site sent the load, an address a web page may
// not open (a redirect to a file or a data: address).
enum class LoadErrorKind : unsigned char { Dns, Network, Timeout, Security, InvalidUrl, NotFound, Unknown, Refused };

// Equality covers the message and address too, so two failures of the same kind can still differ.
struct LoadError {
    std::string message;
    std::optional<std::string> url;
    LoadErrorKind kind = LoadErrorKind::Unknown;
    friend bool operator==(LoadError const&, LoadError const&) = default;
};

// The numbers are written out and skip 1, so they don't follow from an entry's position. Keep them
// fixed where the number itself is used.
enum class CancelReason : std::uint8_t { Superseded = 0, WebViewReset = 2, CancelledByEngine = 3 };

// "nav#<n>".
std::string format_navigation_id(NavigationId id);

struct NavigationEvent {
    enum class Kind : unsigned char { Started, Finished, Failed, Cancelled };
    Kind kind = Kind::Started;
    NavigationId id = 0;
    std::string url;                 // Started, Finished
    std::optional<LoadError> error;  // Failed
    CancelReason reason = CancelReason::CancelledByEngine; // Cancelled

    // The lists here are positional, so a field added or moved in the struct means changing all
    // four functions. The last {} sets reason to the enum's zero, Superseded, and not to the
    // member's default CancelledByEngine. Read reason only for Cancelled, and build events through
    // these functions, since == compares reason for every kind.
    static NavigationEvent started(std::string url, NavigationId id) { return { Kind::Started, id, std::move(url), {}, {} }; }
    static NavigationEvent finished(std::string url, NavigationId id) { return { Kind::Finished, id, std::move(url), {}, {} }; }
    // The event's own url stays empty; the address, when known, is in error->url.
    static NavigationEvent failed(LoadError error, NavigationId id) { return { Kind::Failed, id, {}, std::move(error), {} }; }
    static NavigationEvent cancelled(NavigationId id, CancelReason reason) { return { Kind::Cancelled, id, {}, {}, reason }; }
    friend bool operator==(NavigationEvent const&, NavigationEvent const&) = default;
};

struct WebViewStateChange {
    enum class Kind : unsigned char { UrlChanged, TitleChanged, FaviconChanged, NavigationStateChanged };
    Kind kind = Kind::UrlChanged;
    std::optional<std::string> text; // URL, title or favicon
    bool can_go_back = false;
    bool can_go_forward = false;

    static WebViewStateChange url(std::string u) { return { Kind::UrlChanged, std::move(u), false, false }; }
    // No title and an empty title are different values here, and == tells them apart. The same
    // holds for favicons.
    static WebViewStateChange title(std::optional<std::string> t) { return { Kind::TitleChanged, std::move(t), false, false }; }
    static WebViewStateChange favicon(std::optional<std::string> f) { return { Kind::FaviconChanged, std::move(f), false, false }; }
    // The two flags mean something for this kind alone; in the other kinds false does not say that
    // there is no history.
    static WebViewStateChange history(bool back, bool forward) { return { Kind::NavigationStateChanged, {}, back, forward }; }
    friend bool operator==(WebViewStateChange const&, WebViewStateChange const&) = default;
};

// Names no web view, because EventNormalizer::Deliver hands over the normaliser along with the
// output, and its native_id() tells which one.
struct DocumentCommitted {
    DocumentGeneration generation = 0;
    NavigationId navigation = 0;
    friend bool operator==(DocumentCommitted const&, DocumentCommitted const&) = default;
};

// Holds the generation and navigation that DocumentCommitted has, plus the native id and the
// intent, so a receiver can match the document to the load it reserved with reserve_trusted_load.
struct TrustedDocumentAdmitted {
    NativeWebViewId native_id = 0;
    DocumentGeneration generation = 0;
    NavigationId navigation = 0;
    TrustedLoadIntent intent = 0;
    friend bool operator==(TrustedDocumentAdmitted const&, TrustedDocumentAdmitted const&) = default;
};

using NormalizerOutput = std::variant<NavigationEvent, WebViewStateChange, DocumentCommitted, TrustedDocumentAdmitted>;

struct NativeNavigationResult {
    enum class Kind : unsigned char { Finished, Failed, Cancelled };
    Kind kind = Kind::Finished;
    std::string url;                      // Finished
    std::optional<LoadError> error;       // Failed
    std::optional<CancelReason> reason;   // Cancelled; the engine's cancellation carries none

    static NativeNavigationResult finished(std::string url) { return { Kind::Finished, std::move(url), {}, {} }; }
    static NativeNavigationResult failed(LoadError e) { return { Kind::Failed, {}, std::move(e), {} }; }
    // The reason may be absent here but not in NavigationEvent::cancelled, so whoever turns one
    // into the other has to choose a reason first.
    static NativeNavigationResult cancelled(std::optional<CancelReason> r = {}) { return { Kind::Cancelled, {}, {}, r }; }
};

struct NativeSignal {
    enum class Kind : unsigned char { Started, Committed, Completed, UrlChanged, TitleChanged, HistoryChanged, Reset, Destroyed };
    Kind kind = Kind::Reset;
    // Only the functions for Started, Committed and Completed take a key, and even there it may be
    // none, so test it before use. The other signals are tied to no particular navigation.
    std::optional<NativeNavigationKey> key;
    std::string url;                   // Started, UrlChanged
    std::optional<std::string> title;  // TitleChanged
    // In the other kinds this still reads as Finished with an empty address, its default, so check
    // kind before taking it as a navigation's end.
    NativeNavigationResult result;     // Completed
    bool can_go_back = false;
    bool can_go_forward = false;

    static NativeSignal started(std::optional<NativeNavigationKey> key, std::string url);
    static NativeSignal committed(std::optional<NativeNavigationKey> key);
    static NativeSignal completed(std::optional<NativeNavigationKey> key, NativeNavigationResult result);
    static NativeSignal url_changed(std::string url);
    static NativeSignal title_changed(std::optional<std::string> title);
    static NativeSignal history_changed(bool back, bool forward);
    static NativeSignal reset();
    static NativeSignal destroyed();
};

// A small tracker for delegates: the navigation being watched and whether it has ended.
struct NavigationProgress {
    // Being optional keeps "nothing watched" apart from an id of 0.
    std::optional<NavigationId> watched;
    bool finished = false;
    void apply(NavigationEvent const& event);
};

}
