#pragma once

// The timing of the workspace's animations, apart from any toolkit: how far along its curve an
// animation is at a point of its duration, and a value that moves from one number to another
// over a duration. The toolkit's frame clock asks for the value at each frame.

namespace velmora::ui::workspace {

enum class TimingFunction {
    // Fast at first, slow as it arrives: panels sliding in and out.
    ease_out,
    // Slow at both ends (the cubic curve through (0.42, 0) and (0.58, 1)): the sidebar's width.
    ease_in_ease_out,
    // Slow at first, fast as it arrives: the sidebar's peek going back to the rail.
    ease_in,
};

// Progress along the curve (0 to 1) at the fraction `t` of the duration; `t` outside 0..1
// counts as its nearest end.
double timing_progress(TimingFunction timing, double t);

// A number moving from `from` to `to` over `duration` seconds from the moment `start` (in
// seconds of a monotonic clock). A duration of 0 or less is at `to` at once.
struct Tween {
    double from = 0;
    double to = 0;
    double start = 0;
    double duration = 0;
    TimingFunction timing = TimingFunction::ease_in_ease_out;

    double value_at(double now) const;
    bool finished(double now) const { return !(duration > 0) || now >= start + duration; }
};

}
