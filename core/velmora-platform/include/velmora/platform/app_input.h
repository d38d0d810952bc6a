#pragma once

// Synthetic mouse and keyboard input for the application's own windows, as the automation
// commands ask for it: one action per request, answered with the window that received it.
// Events go to our windows only; nothing enters the desktop's shared event stream.

#include <velmora/platform/error.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::platform {

enum class AppMouseButton { Left, Right, Middle };

namespace mouse {
struct Move {
    double x = 0, y = 0;
};
struct Down {
    double x = 0, y = 0;
    AppMouseButton button = AppMouseButton::Left;
};
struct Up {
    double x = 0, y = 0;
    AppMouseButton button = AppMouseButton::Left;
};
struct Click {
    double x = 0, y = 0;
    AppMouseButton button = AppMouseButton::Left;
    std::uint8_t click_count = 1;
};
struct Drag {
    double from_x = 0, from_y = 0, to_x = 0, to_y = 0;
    AppMouseButton button = AppMouseButton::Left;
};
struct Scroll {
    double x = 0, y = 0, dx = 0, dy = 0;
};
}

using AppMouseAction = std::variant<mouse::Move, mouse::Down, mouse::Up, mouse::Click, mouse::Drag, mouse::Scroll>;

// Coordinates are points of the window's content, origin top-left, y growing downward.
struct AppMouseRequest {
    std::optional<std::string> window_id; // none: the default window
    AppMouseAction action;
};

struct AppMouseResult {
    std::string window_id;
    std::string action; // "move", "down", "up", "click", "drag", "scroll"
    bool operator==(AppMouseResult const&) const = default;
};

enum class AppKeyboardModifier { Command, Shift, Option, Control };

namespace keyboard {
struct Type {
    std::string text;
};
struct Press {
    std::string key;
    std::vector<AppKeyboardModifier> modifiers;
};
}

using AppKeyboardAction = std::variant<keyboard::Type, keyboard::Press>;

struct AppKeyboardRequest {
    std::optional<std::string> window_id;
    AppKeyboardAction action;
};

struct AppKeyboardResult {
    std::string window_id;
    std::string action; // "type" or "press"
    std::optional<std::string> modifier_reliability; // "native" for a press with modifiers
    bool operator==(AppKeyboardResult const&) const = default;
};

// Reading requests from JSON: an action is an object whose "kind" names the variant (or an
// array of the kind and the fields in order); missing optional fields take their defaults.
// A reader failure is an InvalidParameter error carrying the reader's text.
std::expected<AppMouseRequest, PlatformError> parse_app_mouse_request(std::string_view json);
std::expected<AppKeyboardRequest, PlatformError> parse_app_keyboard_request(std::string_view json);
// {"window_id":..., "action":...} and, for the keyboard, "modifier_reliability" when set.
std::string to_json(AppMouseResult const& result);
std::string to_json(AppKeyboardResult const& result);

std::string_view action_name(AppMouseAction const& action);
std::string_view action_name(AppKeyboardAction const& action);

// A window is named by the decimal text of its number; none selects the default window.
// "window id must be a numeric window number, got: {}" otherwise.
std::expected<std::optional<std::int64_t>, PlatformError> parse_window_id(std::optional<std::string> const& id);

// The checks made before anything is looked up: finite coordinates and deltas, a click count
// above zero.
std::expected<void, PlatformError> validate_app_mouse(AppMouseAction const& action);

// A scroll delta as a wheel value: negated, rounded half away from zero, saturated to 32 bits,
// NaN as 0, so that a positive delta scrolls as a page's positive scroll delta does.
std::int32_t scroll_wheel_value(double delta);

// A named key: its key code on the reference keyboard, its character, and the desktop key
// name that stands for it here. "unknown key name: {}" (lower-cased) for any other name.
struct NamedKey {
    std::uint16_t key_code;
    char32_t character;
    std::string_view desktop_name;
};
std::expected<NamedKey, PlatformError> find_named_key(std::string_view name);

// The reference modifier flags (command 0x100000, shift 0x20000, option 0x80000, control
// 0x40000), ORed.
std::uint32_t modifier_flags(std::vector<AppKeyboardModifier> const& modifiers);

// The main-thread side of the requests: a window system that delivers events to one of the
// application's windows and answers its decimal window number, or a failure text.
class AppInput {
public:
    virtual ~AppInput() = default;
    virtual std::expected<AppMouseResult, PlatformError> perform_app_mouse(AppMouseRequest const& request) = 0;
    virtual std::expected<AppKeyboardResult, PlatformError> perform_app_keyboard(AppKeyboardRequest const& request) = 0;
};

}
