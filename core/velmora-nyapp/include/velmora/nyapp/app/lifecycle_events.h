#pragma once

// The events the host delivers to a mini-app's logic (the method names the logic defines on
// its app and page objects), the argument object of app events, and the per-session count of
// key-event listeners the logic has registered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::nyapp {

enum class AppServiceEvent : std::uint8_t { OnLaunch = 0, OnShow = 1, OnHide = 2, OnUserCaptureScreen = 3 };

// "onLaunch", "onShow", "onHide", "onUserCaptureScreen".
std::string_view to_string(AppServiceEvent event);
// The event whose name is exactly `name` (no trimming, case matters), or none.
std::optional<AppServiceEvent> app_service_event_from_name(std::string_view name);

enum class PageLifecycleEvent : std::uint8_t { OnLoad = 0, OnReady, OnShow, OnHide, OnUnload, OnPullDownRefresh };

// "onLoad", "onReady", "onShow", "onHide", "onUnload", "onPullDownRefresh".
std::string_view as_str(PageLifecycleEvent event);

// A page event waiting to fire, with its JSON argument text when it has one.
using PageLifecycleEntry = std::pair<PageLifecycleEvent, std::optional<std::string>>;

enum class AppEventSource : std::uint8_t { Host = 0, NyApp = 1 };
enum class AppEventReason : std::uint8_t {
    Foreground = 0,
    Background = 1,
    Screenshot = 2,
    Open = 3,
    Close = 4,
    SwitchBack = 5,
    SwitchAway = 6,
};

std::string_view as_str(AppEventSource source);  // "host", "nyapp"
std::string_view as_str(AppEventReason reason);  // "foreground", ..., "switch_away"

struct AppServiceEventArgs {
    AppEventSource source = AppEventSource::Host;
    AppEventReason reason = AppEventReason::Foreground;

    // {"source":"...","reason":"..."}, compact, in that order.
    static std::string to_json_string(AppEventSource source, AppEventReason reason);
    std::string to_json_string() const { return to_json_string(source, reason); }
};

namespace key_events {

enum class KeyEventKind : std::uint8_t { KeyDown = 0, KeyUp = 1 };

// "KeyDown", "KeyUp": the event names on the app's event bus.
std::string_view event_name(KeyEventKind kind);

struct ListenerCounts {
    std::uint64_t key_down = 0;
    std::uint64_t key_up = 0;
    friend bool operator==(ListenerCounts const&, ListenerCounts const&) = default;
};

// One more listener of the kind for the app session.
void inc(std::string_view app_id, std::uint64_t session_id, KeyEventKind kind);
// The number of listeners that remain; zero drops the entry once both counters are zero.
void set(std::string_view app_id, std::uint64_t session_id, KeyEventKind kind, std::uint64_t count);
// The session's counters; nothing when it has no entry.
std::optional<ListenerCounts> get(std::string_view app_id, std::uint64_t session_id);
// Forgets the session outright (its shutdown).
void remove(std::string_view app_id, std::uint64_t session_id);

}

}
