#pragma once

// Keeps the shell window where it is while panels change, and saves its frame to the core.
// Every panel operation runs inside a bracket that pins the window's minimum sizes to its
// current size, puts the frame back afterwards and checks again twice later (on the next pass
// of the main loop and 0.28 s after that); a generation counter ends those checks as soon as the
// user moves or resizes the window, or another bracket starts. Frame changes are saved 0.3 s
// after the last one. Main thread only.

#include <velmora/ui/shell/shell_persistence.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::shell {

// The window as the keeper needs it.
class ShellWindowPort {
public:
    virtual ~ShellWindowPort() = default;
    // None while there is no window.
    virtual std::optional<Rect> frame() const = 0;
    virtual void set_frame(Rect const& frame) = 0;
    virtual Size min_frame_size() const = 0;
    virtual void set_min_frame_size(Size size) = 0;
    virtual Size min_content_size() const = 0;
    virtual void set_min_content_size(Size size) = 0;
    virtual Size content_size() const = 0;
    virtual bool in_live_resize() const = 0;
    virtual bool is_zoomed() const = 0;
    virtual bool is_fullscreen() const = 0;
    virtual bool is_visible() const = 0;
    virtual void zoom() = 0;
};

// Runs work later on the main loop; a returned cancel function drops it when it has not run.
class MainLoopTimer {
public:
    virtual ~MainLoopTimer() = default;
    virtual std::function<void()> after(double seconds, std::function<void()> work) = 0;
};

// Diagnostic lines (level 2) and the error line that also reaches the core's log (level 4).
struct ShellLog {
    std::function<void(std::string const&)> debug;
    std::function<void(std::string const&)> error;
};

class WindowFrameKeeper : public std::enable_shared_from_this<WindowFrameKeeper> {
public:
    static constexpr double SETTLE_DELAY = 0.28;
    static constexpr double SAVE_DELAY = 0.3;

    static std::shared_ptr<WindowFrameKeeper> create(
        std::shared_ptr<ShellWindowPort> window, std::shared_ptr<MainLoopTimer> timer, ShellLog log = {});

    // Two frames are the same when each of x, y, width and height differ by 0.5 or less.
    static bool same_frame(Rect const& a, Rect const& b);

    void preserve_window_frame_during_panel_layout(std::string const& reason, std::function<void()> const& operation);
    void restore_window_frame_if_needed(Rect const& frame, std::string const& reason);

    void save_window_frame();
    void schedule_window_frame_save();
    void apply_restored_zoom_if_needed();

    // The user started a live resize or moved the window (a move the keeper made itself does
    // not count), or automation changed it: pending checks end.
    void window_changed_by_user();
    void window_moved();

    bool persists_window_frame = true;
    bool restores_zoom_on_show = false;
    std::optional<Rect> last_normal_window_frame;
    std::optional<RestoredFrame> last_saved_window_frame;
    std::uint64_t generation() const { return m_generation; }

private:
    WindowFrameKeeper(std::shared_ptr<ShellWindowPort> window, std::shared_ptr<MainLoopTimer> timer, ShellLog log);
    void check(std::uint64_t generation, std::string const& reason, Rect const& before, bool settled);
    void debug(std::string const& line) const;

    std::shared_ptr<ShellWindowPort> m_window;
    std::shared_ptr<MainLoopTimer> m_timer;
    ShellLog m_log;
    std::uint64_t m_generation = 0;
    bool m_suppress_move = false;
    std::function<void()> m_cancel_save;
};

}
