#include <velmora/ui/workspace/animation.h>

#include <algorithm>
#include <cmath>

namespace velmora::ui::workspace {

namespace {

// One coordinate of the cubic curve from (0, 0) to (1, 1) with control points p1 and p2.
double bezier(double p1, double p2, double s)
{
    double const u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

double bezier_slope(double p1, double p2, double s)
{
    double const u = 1 - s;
    return 3 * u * u * p1 + 6 * u * s * (p2 - p1) + 3 * s * s * (1 - p2);
}

// The curve's height where its horizontal coordinate is `x`: Newton's steps from a good first
// guess, falling back to bisection where the slope is too flat to trust.
double cubic_timing(double x1, double y1, double x2, double y2, double x)
{
    double s = x;
    for (int i = 0; i < 8; ++i) {
        double const error = bezier(x1, x2, s) - x;
        if (std::abs(error) < 1e-7)
            return bezier(y1, y2, s);
        double const slope = bezier_slope(x1, x2, s);
        if (std::abs(slope) < 1e-6)
            break;
        s -= error / slope;
    }
    double low = 0;
    double high = 1;
    s = x;
    for (int i = 0; i < 60; ++i) {
        double const value = bezier(x1, x2, s);
        if (std::abs(value - x) < 1e-7)
            break;
        if (value < x)
            low = s;
        else
            high = s;
        s = (low + high) / 2;
    }
    return bezier(y1, y2, s);
}

}

double timing_progress(TimingFunction timing, double t)
{
    if (!(t > 0))
        return 0;
    if (t >= 1)
        return 1;
    switch (timing) {
    case TimingFunction::ease_out:
        return 1 - (1 - t) * (1 - t);
    case TimingFunction::ease_in_ease_out:
        return cubic_timing(0.42, 0, 0.58, 1, t);
    case TimingFunction::ease_in:
        return t * t;
    }
    return t;
}

double Tween::value_at(double now) const
{
    if (finished(now))
        return to;
    double const progress = timing_progress(timing, (now - start) / duration);
    return from + (to - from) * progress;
}

}
