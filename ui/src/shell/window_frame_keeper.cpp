/*
 * Keeps the window's frame in place while a panel layout runs, and saves the frame for the next
 * start. The layout is run between raised minimum sizes, and the frame is then put back at once,
 * on the next turn of the main loop and after a settling delay. m_generation ties those later
 * checks to their layout: a newer layout or a move by the user makes them void. Saves are delayed
 * and merged into one.
 */
#include <velmora/ui/shell/window_frame_keeper.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::shell {

namespace {

char const* flag(bool value) { return value ? "true" : "false"; }

}

std::shared_ptr<WindowFrameKeeper> WindowFrameKeeper::create(
    std::shared_ptr<ShellWindowPort> window, std::shared_ptr<MainLoopTimer> timer, ShellLog log)
{
    return std::shared_ptr<WindowFrameKeeper>(new WindowFrameKeeper(std::move(window), std::move(timer), std::move(log)));
}

WindowFrameKeeper::WindowFrameKeeper(std::shared_ptr<ShellWindowPort> window, std::shared_ptr<MainLoopTimer> timer, ShellLog log)
    : m_window(std::move(window))
    , m_timer(std::move(timer))
    , m_log(std::move(log))
{
}

void WindowFrameKeeper::debug(std::string const& line) const
{
    if (m_log.debug)
        m_log.debug(line);
}

// Differences of up to half a unit on each value count as equal, so rounding does not set off a
// restore.
bool WindowFrameKeeper::same_frame(Rect const& a, Rect const& b)
{
    return std::abs(a.x - b.x) <= 0.5 && std::abs(a.y - b.y) <= 0.5 && std::abs(a.width - b.width) <= 0.5
        && std::abs(a.height - b.height) <= 0.5;
}

void WindowFrameKeeper::preserve_window_frame_during_panel_layout(
    std::string const& reason, std::function<void()> const& operation)
{
    auto before = m_window->frame();
    if (!before) {
        debug("preserveFrame noWindow reason=" + reason);
        operation();
        return;
    }
    auto min_frame = m_window->min_frame_size();
    auto min_content = m_window->min_content_size();
    auto content = m_window->content_size();
    auto generation = ++m_generation;
    // While the operation runs, the minimum is at least the present size, so the layout cannot
    // shrink the window. A window of 900 by 600 with a minimum of 400 by 700 gets 900 by 700.
    m_window->set_min_frame_size({ std::max(before->width, min_frame.width), std::max(before->height, min_frame.height) });
    m_window->set_min_content_size(
        { std::max(min_content.width, content.width), std::max(min_content.height, content.height) });
    debug("preserveFrame begin reason=" + reason + " frame=" + workspace::format_rect(*before));
    operation();
    auto after = m_window->frame().value_or(Rect {});
    debug("preserveFrame afterOperation reason=" + reason + " frame=" + workspace::format_rect(after)
        + " changed=" + flag(!same_frame(after, *before)));
    // Restored once under the raised minimums and again after the old ones are back, because
    // setting a minimum size can itself move or resize the window.
    restore_window_frame_if_needed(*before, reason);
    m_window->set_min_frame_size(min_frame);
    m_window->set_min_content_size(min_content);
    restore_window_frame_if_needed(*before, reason + ":minSize");
    // The timer holds only a weak pointer, so a pending check neither keeps the keeper alive nor
    // runs after it is gone.
    std::weak_ptr<WindowFrameKeeper> weak = weak_from_this();
    m_timer->after(0, [weak, generation, reason, frame = *before] {
        if (auto keeper = weak.lock())
            keeper->check(generation, reason, frame, false);
    });
}

void WindowFrameKeeper::check(std::uint64_t generation, std::string const& reason, Rect const& before, bool settled)
{
    auto current = m_window->frame();
    // A different generation means that the user moved the window or another layout began, so
    // putting the old frame back would undo that. During a live resize the user is in charge as
    // well.
    if (!current || generation != m_generation || m_window->in_live_resize())
        return;
    debug(std::string(settled ? "preserveFrame settledCheck" : "preserveFrame asyncCheck") + " reason=" + reason
        + " frame=" + workspace::format_rect(*current) + " changed=" + flag(!same_frame(*current, before)));
    restore_window_frame_if_needed(before, reason + (settled ? ":settled" : ":async"));
    // The settled check is the last; without this return it would schedule itself forever.
    if (settled)
        return;
    std::weak_ptr<WindowFrameKeeper> weak = weak_from_this();
    m_timer->after(SETTLE_DELAY, [weak, generation, reason, before] {
        if (auto keeper = weak.lock())
            keeper->check(generation, reason, before, true);
    });
}

void WindowFrameKeeper::restore_window_frame_if_needed(Rect const& frame, std::string const& reason)
{
    auto current = m_window->frame();
    if (!current || same_frame(*current, frame))
        return;
    auto text = " reason=" + reason + " before=" + workspace::format_rect(frame) + " current=" + workspace::format_rect(*current);
    if (std::abs(current->width - frame.width) > 0.5 || std::abs(current->height - frame.height) > 0.5) {
        if (m_log.error)
            m_log.error("Panel layout changed window frame; restoring" + text);
    } else {
        debug("preserveFrame pinOrigin" + text);
    }
    // Move notices that arrive while set_frame runs are the keeper's own. Counted as the user's,
    // they would raise m_generation and void the checks still pending.
    m_suppress_move = true;
    m_window->set_frame(frame);
    m_suppress_move = false;
}

void WindowFrameKeeper::window_changed_by_user() { ++m_generation; }

void WindowFrameKeeper::window_moved()
{
    if (!m_suppress_move)
        ++m_generation;
}

void WindowFrameKeeper::save_window_frame()
{
    if (!persists_window_frame)
        return;
    auto current = m_window->frame();
    if (!current)
        return;
    RestoredFrame saved;
    if (m_window->is_fullscreen() || m_window->is_zoomed()) {
        // A zoomed or fullscreen window saves the last normal frame seen by an earlier save, so
        // that leaving that state has a size to return to; without one the current frame has to
        // do.
        saved.frame = last_normal_window_frame.value_or(*current);
        saved.maximized = m_window->is_zoomed() && !m_window->is_fullscreen();
    } else {
        saved.frame = *current;
        last_normal_window_frame = *current;
    }
    // An unchanged frame is not written again.
    if (last_saved_window_frame == saved)
        return;
    last_saved_window_frame = saved;
    NyAppShellPersistence::set_window_frame(saved.frame, saved.maximized);
}

void WindowFrameKeeper::schedule_window_frame_save()
{
    // Each call replaces the pending save, so a run of moves writes once, SAVE_DELAY after the
    // last.
    if (auto cancel = std::exchange(m_cancel_save, nullptr))
        cancel();
    std::weak_ptr<WindowFrameKeeper> weak = weak_from_this();
    m_cancel_save = m_timer->after(SAVE_DELAY, [weak] {
        if (auto keeper = weak.lock()) {
            keeper->m_cancel_save = nullptr;
            keeper->save_window_frame();
        }
    });
}

void WindowFrameKeeper::apply_restored_zoom_if_needed()
{
    if (!restores_zoom_on_show)
        return;
    // Used up by the first call, so showing the window again later does not zoom it again.
    restores_zoom_on_show = false;
    if (!persists_window_frame)
        return;
    if (m_window->frame() && m_window->is_visible() && !m_window->is_zoomed())
        m_window->zoom();
}

}
