#pragma once

// The values of the mini-app layer: sessions and open requests, navigation, controller events,
// interceptors and host-view identities, events and commands. Each has a fixed JSON form so a
// host can pass it to a page or another process: an enumeration of plain cases is its raw
// string; one whose cases carry values is an object with exactly one member named after the
// case; an identifier is {"rawValue": ...}. Decoders answer the decoding failure's text.

#include <velmora/ui/nyapp/core/json_value.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::ui::nyapp {

template <typename T>
using Decoded = std::expected<T, std::string>;

// The text every decoder of a one-member variant answers for a wrong member count.
inline constexpr std::string_view INVALID_KEY_COUNT = "Invalid number of keys found, expected one.";

struct Uuid {
    std::array<std::uint8_t, 16> bytes {};
    static Uuid random();
    // The 36-character hyphenated form, either case.
    static std::optional<Uuid> parse(std::string_view text);
    // Upper-case hexadecimal in groups of 8-4-4-4-12.
    std::string to_string() const;
    auto operator<=>(Uuid const&) const = default;
};

// One open of a mini-app: the core's session number; 0 is never a session.
struct NyAppSessionID {
    std::uint64_t raw_value = 0;
    auto operator<=>(NyAppSessionID const&) const = default;
    // "NyAppSessionID(rawValue: 5)"
    std::string description() const;
};

struct NyAppControllerID {
    Uuid raw_value = Uuid::random();
    auto operator<=>(NyAppControllerID const&) const = default;
};

struct NyAppHostViewID {
    Uuid raw_value = Uuid::random();
    auto operator<=>(NyAppHostViewID const&) const = default;
};

enum class NyAppOpenPresentation { Normal, Panel };
std::string_view raw_value(NyAppOpenPresentation presentation);
std::optional<NyAppOpenPresentation> presentation_from_raw(std::string_view raw);
// What the core's open takes: 0 normal, 1 panel.
std::int32_t core_code(NyAppOpenPresentation presentation);

enum class NyAppAnimation { None, Push, Pop, Fade };
std::string_view raw_value(NyAppAnimation animation);
std::optional<NyAppAnimation> animation_from_raw(std::string_view raw);
// The core's animation type: 1 push, 2 pop, anything else none (the core never asks for fade).
NyAppAnimation animation_from_core(std::int32_t type);

enum class NyAppNavigationAction { Back, Home };
std::string_view raw_value(NyAppNavigationAction action);
std::optional<NyAppNavigationAction> navigation_action_from_raw(std::string_view raw);

enum class NyAppCapsuleAction { Close, CleanCacheRestart, Restart, Uninstall };
std::string_view raw_value(NyAppCapsuleAction action);
std::optional<NyAppCapsuleAction> capsule_action_from_raw(std::string_view raw);

enum class NyAppControllerInterceptor { WillOpen, ShouldClose };
std::string_view raw_value(NyAppControllerInterceptor kind);
std::optional<NyAppControllerInterceptor> interceptor_from_raw(std::string_view raw);

struct NyAppOpenRequest {
    std::string app_id;
    std::string path;
    NyAppOpenPresentation presentation = NyAppOpenPresentation::Normal;
    std::optional<std::string> panel_id;
    UserInfo user_info;
};

struct NyAppSession {
    NyAppSessionID id;
    std::string app_id;
    std::string path;
    NyAppOpenPresentation presentation = NyAppOpenPresentation::Normal;
    UserInfo user_info;
    std::chrono::system_clock::time_point opened_at;
    bool operator==(NyAppSession const&) const = default;

    // The "pageInstanceId" user-info entry when it is a string.
    std::optional<std::string> page_instance_id() const;
};

struct NyAppNavigateRequest {
    NyAppSessionID session_id;
    std::string path;
    std::optional<std::string> page_instance_id;
    NyAppAnimation animation = NyAppAnimation::None;
};

struct NyAppControllerEvent {
    struct WillOpen {
        NyAppOpenRequest request;
    };
    struct DidOpen {
        NyAppSession session;
    };
    struct DidNavigate {
        NyAppSessionID session_id;
        std::string to;
        std::optional<std::string> page_instance_id;
        NyAppAnimation animation = NyAppAnimation::None;
    };
    struct DidClose {
        NyAppSession session;
    };
    struct DidFailOpen {
        NyAppOpenRequest request;
        NyAppErrorPayload error;
    };
    std::variant<WillOpen, DidOpen, DidNavigate, DidClose, DidFailOpen> value;
};

struct NyAppInterceptContext {
    NyAppControllerID controller_id;
    NyAppJSONValue payload;
};

struct NyAppInterceptDecision {
    struct Handled { };
    struct MountInHost {
        NyAppHostViewID id;
    };
    struct Reject {
        std::string reason;
    };
    std::variant<Handled, MountInHost, Reject> value;
};

struct NyAppHostViewCommand {
    struct TriggerCapsuleAction {
        NyAppCapsuleAction action;
    };
    struct Reload { };
    struct GoBack { };
    struct ScrollToTop { };
    std::variant<TriggerCapsuleAction, Reload, GoBack, ScrollToTop> value;
};

struct NyAppHostViewEvent {
    struct DidChangeTitle {
        std::optional<std::string> title;
    };
    struct DidUpdateCanGoBack {
        bool can_go_back = false;
    };
    struct DidStartLoading { };
    struct DidFinishLoading { };
    struct DidFail {
        NyAppErrorPayload error;
    };
    std::variant<DidChangeTitle, DidUpdateCanGoBack, DidStartLoading, DidFinishLoading, DidFail> value;
};

// JSON forms.
std::string to_json(NyAppSessionID const& id);
std::string to_json(NyAppControllerID const& id);
std::string to_json(NyAppHostViewID const& id);
std::string to_json(NyAppOpenRequest const& request);
std::string to_json(NyAppSession const& session);
std::string to_json(NyAppNavigateRequest const& request);
std::string to_json(NyAppControllerEvent const& event);
std::string to_json(NyAppInterceptContext const& context);
std::string to_json(NyAppInterceptDecision const& decision);
std::string to_json(NyAppHostViewCommand const& command);
std::string to_json(NyAppHostViewEvent const& event);

Decoded<NyAppSessionID> session_id_from_json(std::string_view text);
Decoded<NyAppControllerID> controller_id_from_json(std::string_view text);
Decoded<NyAppHostViewID> host_view_id_from_json(std::string_view text);
Decoded<NyAppOpenRequest> open_request_from_json(std::string_view text);
Decoded<NyAppSession> session_from_json(std::string_view text);
Decoded<NyAppNavigateRequest> navigate_request_from_json(std::string_view text);
Decoded<NyAppControllerEvent> controller_event_from_json(std::string_view text);
Decoded<NyAppInterceptContext> intercept_context_from_json(std::string_view text);
Decoded<NyAppInterceptDecision> intercept_decision_from_json(std::string_view text);
Decoded<NyAppHostViewCommand> host_view_command_from_json(std::string_view text);
Decoded<NyAppHostViewEvent> host_view_event_from_json(std::string_view text);

// Sets "pageInstanceId" to the page instance when it is present and not empty, else removes it.
UserInfo with_page_instance(UserInfo info, std::optional<std::string> const& page_instance_id);

}
