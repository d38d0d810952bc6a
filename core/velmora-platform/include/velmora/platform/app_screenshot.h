#pragma once

// The application's own windows as automation sees them: listed, picked as the target of a
// request, drawn into a PNG picture and raised. Only this application's windows are visible
// here; other applications' windows and the screen as a whole are never captured. Windows are
// named by the decimal window identifier that mouse and keyboard requests take as well.

#include <velmora/platform/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

struct WindowInfo {
    std::string id;
    std::string title;
    bool focused = false;
    bool main = false;
    bool visible = false;
    std::uint32_t width = 0; // of the window's content, in points
    std::uint32_t height = 0;
    bool operator==(WindowInfo const&) const = default;
};

// A content extent in points as a window entry holds it: the fraction dropped, zero for values
// at or below zero and for NaN, saturated at the largest 32-bit value.
std::uint32_t window_extent(double points);

// {"id","title","focused","main","visible","width","height"}, in this order.
std::string to_json(WindowInfo const& window);
std::string to_json(std::vector<WindowInfo> const& windows);

template<typename T>
using WindowDone = std::move_only_function<void(std::expected<T, PlatformError>)>;

// Each operation answers exactly once through `done`, possibly on the main thread before it
// returns; failures are platform errors carrying the text of the failing step.
class AppScreenshot {
public:
    virtual ~AppScreenshot() = default;

    virtual void list_app_windows(WindowDone<std::vector<WindowInfo>> done) = 0;
    // The PNG bytes of the window's content, web pages included; none names the focused
    // window, else the main one, else the first.
    virtual void take_app_screenshot(std::optional<std::string> window_id, WindowDone<std::string> done) = 0;

    // The window a request acts on: the listed one with exactly that identifier ("window id
    // does not belong to this app: {}"), or without one the first focused and visible window,
    // else the first main and visible, else the first visible, else the first ("no app window
    // is available" when there is none).
    void resolve_app_window(std::optional<std::string> window_id, WindowDone<WindowInfo> done);
    // Raises the resolved window (de-iconifying it, and making it the focused window when
    // `activate`), then answers its entry read again ("window {} closed" when it went away).
    void bring_app_window_to_front(std::optional<std::string> window_id, bool activate, WindowDone<WindowInfo> done);

protected:
    // Brings the window with that number to the front; "window {} no longer exists".
    virtual void raise_window(std::int64_t number, bool activate, WindowDone<void> done) = 0;
};

// The choice of resolve_app_window over a listing.
std::expected<WindowInfo, PlatformError> pick_app_window(
    std::vector<WindowInfo> const& windows, std::optional<std::string> const& window_id);

}
