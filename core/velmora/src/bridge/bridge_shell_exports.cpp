/*
 * Gives the user interface access to the shell's pins, sidebar chrome, sidebar actions and window
 * frame, all of which live behind `shell::runtime`. Apart from the initial window size, which is
 * plain arithmetic, each export runs its body through `guarded` with a fallback value and reduces
 * the runtime's answer to an optional, a bool or a small code. The pin calls that take a kind and
 * a key first turn them into a target with `shell_pin_target`, and showing, querying and adding
 * pins treat the home app specially.
 */
#include <velmora/bridge/shell_exports.h>

#include "bridge_guard.h"

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/bridge/surface_menu.h>
#include <velmora/host/host_shell.h>
#include <velmora/log/plain.h>
#include <velmora/shell/runtime.h>
#include <velmora/shell/window_state.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace velmora::bridge {

namespace {

constexpr std::string_view LOG_TARGET = "velmora::apple";

// Takes 85% of the screen, at most `cap`, but no less than `floor` or the screen itself, whichever
// is smaller. With cap 800 and floor 480, a screen of 900 gives 765, one of 500 gives 480 (425 is
// under the floor), and one of 400 gives 400.
std::int64_t initial_extent(double screen, double cap, double floor)
{
    // An unknown screen size falls back to the cap; this also keeps NaN and infinity away from the
    // integer conversion below.
    if (!std::isfinite(screen) || screen <= 0)
        return static_cast<std::int64_t>(cap);
    return static_cast<std::int64_t>(std::round(std::max(std::min(0.85 * screen, cap), std::min(screen, floor))));
}

}

std::optional<std::vector<platform::ShellPinItem>> shell_pins()
{
    using Pins = std::optional<std::vector<platform::ShellPinItem>>;
    return guarded<Pins>("shell_pins", Pins(), [&]() -> Pins {
        auto pins = shell::runtime::pins();
        if (!pins)
            return std::nullopt;
        // The home app id goes into the filter, so the list shown can differ from the one the
        // runtime holds.
        return shell_pins_for_ui(visible_shell_pins(*pins, app_context::home_app_id()));
    });
}

bool shell_is_pinned(std::string_view kind, std::string_view key)
{
    VELMORA_BRIDGE_TEXT(kind, key);
    return guarded<bool>("shell_is_pinned", false, [&]() -> bool {
        // The home app reads as not pinned whatever the runtime holds, and so does a failed lookup
        // further down.
        if (shell_pin_is_home_nyapp(kind, key))
            return false;
        auto target = shell_pin_target(kind, key);
        if (!target)
            return false;
        auto pinned = shell::runtime::is_pinned(*target);
        return pinned && *pinned;
    });
}

// Answers 1 when the runtime took the change, -1 when the pin limit stopped it, and 0 for any
// other refusal or failure.
std::int32_t shell_set_pinned(std::string_view kind, std::string_view key, bool pinned)
{
    VELMORA_BRIDGE_TEXT(kind, key);
    return guarded<std::int32_t>("shell_set_pinned", 0, [&]() -> std::int32_t {
        // Only pinning the home app is refused; a request to unpin it still goes through.
        if (pinned && shell_pin_is_home_nyapp(kind, key))
            return 0;
        auto target = shell_pin_target(kind, key);
        if (!target)
            return 0;
        auto changed = shell::runtime::set_pinned(*target, pinned);
        if (changed)
            return 1;
        if (changed.error().kind() == shell::ShellError::Kind::PinLimit)
            return -1;
        VELMORA_LOG_WARN(LOG_TARGET, "failed to update shell Pin: {}", changed.error().to_string());
        return 0;
    });
}

bool shell_move_pin(std::string_view kind, std::string_view key, std::int32_t index)
{
    VELMORA_BRIDGE_TEXT(kind, key);
    return guarded<bool>("shell_move_pin", false, [&]() -> bool {
        auto target = shell_pin_target(kind, key);
        auto pins = shell::runtime::pins();
        if (!target || !pins)
            return false;
        // The new order is worked out from the runtime's full list, not from the filtered one
        // `shell_pins` returns. Without an order nothing is sent to the runtime.
        auto order = shell_pins_with_move(*pins, app_context::home_app_id(), *target, index);
        if (!order)
            return false;
        auto reordered = shell::runtime::reorder_pins(std::move(*order));
        if (!reordered)
            VELMORA_LOG_WARN(LOG_TARGET, "failed to move shell Pin: {}", reordered.error().to_string());
        return reordered.has_value();
    });
}

bool shell_activate(std::uint64_t generation, std::string_view action_id)
{
    VELMORA_BRIDGE_TEXT(action_id);
    return guarded<bool>("shell_activate", false, [&]() -> bool {
        auto id = base::trim(action_id);
        if (id.empty())
            return false;
        return shell::runtime::activate(generation, id).has_value();
    });
}

bool shell_reapply_chrome()
{
    return guarded<bool>("shell_reapply_chrome", false, [&]() -> bool {
        auto manager = shell::runtime::manager();
        // Having no manager, or no published sidebar actions, means there is nothing to reapply,
        // which counts as success. False is left for a reapply that failed.
        if (!manager)
            return true;
        if (!(*manager)->snapshot().sidebar_actions.published)
            return true;
        return shell::runtime::apply_current_sidebar_actions().has_value();
    });
}

std::optional<shell::SidebarChrome> shell_sidebar_chrome()
{
    using Chrome = std::optional<shell::SidebarChrome>;
    return guarded<Chrome>("shell_sidebar_chrome", Chrome(), [] { return Chrome(shell::runtime::sidebar_chrome()); });
}

bool shell_set_sidebar_chrome(bool expanded, double expanded_width)
{
    return guarded<bool>("shell_set_sidebar_chrome", false,
        [&] { return shell::runtime::set_sidebar_chrome(expanded, expanded_width).has_value(); });
}

std::optional<shell::WindowFrame> shell_window_frame()
{
    using Frame = std::optional<shell::WindowFrame>;
    return guarded<Frame>("shell_window_frame", Frame(), [] { return shell::runtime::window_frame(); });
}

bool shell_set_window_frame(double x, double y, double width, double height, bool maximized)
{
    return guarded<bool>("shell_set_window_frame", false, [&]() -> bool {
        shell::WindowFrame frame { .x = x, .y = y, .width = width, .height = height, .maximized = maximized };
        // An invalid frame is turned away here, so it never reaches the runtime.
        if (!shell::WindowFrame::valid(frame))
            return false;
        return shell::runtime::set_window_frame(frame).has_value();
    });
}

ShellWindowSize shell_initial_main_window_size(double screen_width, double screen_height)
{
    // A 1440 by 900 screen gives 1200 by 765: the width hits its cap (1224 before it), the height
    // does not.
    return { .width = static_cast<double>(initial_extent(screen_width, 1200, 480)),
        .height = static_cast<double>(initial_extent(screen_height, 800, 480)) };
}

}
