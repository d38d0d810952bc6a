#pragma once

// The launch campaign: artwork a product may show for a moment once the Home mini-app's first
// page is ready, in place of going straight from the launch face to Home. The framework knows
// no campaign; it asks the host add-ons on a thread of its own, checks their answer, finds the
// picture on disk and leaves it in the campaign hand-off. Whichever comes first under the
// hand-off's lock decides: the picture (it is shown) or the Home page (this launch shows none).
// Start-up is never held up by it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace velmora::platform {
class UiCallbacks;
}

namespace velmora::splash {

inline constexpr std::uint32_t DEFAULT_DISPLAY_MS = 3000;
inline constexpr std::uint32_t MAX_DISPLAY_MS = 8000;
inline constexpr std::size_t MAX_CACHE_KEY_LENGTH = 128;

// LAUNCH_DARK: the launch face the user interface shows. 0 light, 1 dark, 255 not reported.
inline constexpr std::uint8_t LAUNCH_FACE_NOT_REPORTED = 255;
std::uint8_t launch_dark();
// The reported face (true for dark), or none before the user interface reported it.
std::optional<bool> launch_face();
// What the bridge's splash_mark_launch_face does: records the face and marks the launch face
// visible.
void mark_launch_face(bool dark);

// Runs the campaign selection on a new, detached thread and returns at once. Start-up calls it
// once, when an add-on is registered, the launch face is known and the data directory too.
// A thread that cannot be started means no campaign this launch.
void resolve_campaign(std::filesystem::path data_dir, bool dark);

// The page layer's call when the Home mini-app's first page is ready: marks Home ready and
// shows the pending campaign (show_splash_campaign) or, without one, tells the user interface
// that Home is ready (on_home_first_ready). Does nothing before a platform is installed.
void signal_home_first_ready();
// The same over a given user interface.
void signal_home_first_ready(platform::UiCallbacks& ui);

}
