/*
 * Supports dragging one terminal pane onto another to split it. PaneDragGesture decides when a
 * press has become a drag, pane_id_of_drop checks the dropped text, nearest_drop_direction picks
 * the side under the pointer, and drop_overlay_frame gives the half of the pane to mark for that
 * side. Coordinates have y growing upwards, so "up" is the half with the larger y.
 */
#include <velmora/ui/terminal/pane_drag.h>

#include <velmora/base/text/strings.h>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace velmora::ui::terminal {

// Accepts 36 characters in the 8-4-4-4-12 UUID layout, hex digits in either case, and returns them
// in upper case so that equal ids compare equal as strings.
std::optional<std::string> pane_id_of_drop(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::string id;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        bool const dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(c))
            return std::nullopt;
        id += base::to_ascii_upper(static_cast<char>(c));
    }
    return id;
}

std::optional<SplitDirection> nearest_drop_direction(
    double x, double y, double width, double height, std::optional<SplitDirection> keeping)
{
    // The floor of 1 avoids dividing by zero for a pane that has no size yet, and the clamp treats
    // a pointer outside the pane as being on its edge.
    double const nx = std::clamp(x / std::max(1.0, width), 0.0, 1.0);
    double const ny = std::clamp(y / std::max(1.0, height), 0.0, 1.0);
    auto distance = [&](SplitDirection direction) {
        switch (direction) {
        case SplitDirection::left:
            return nx;
        case SplitDirection::right:
            return 1 - nx;
        case SplitDirection::up:
            return 1 - ny;
        case SplitDirection::down:
            return ny;
        }
        return 1.0;
    };
    auto best = SplitDirection::left;
    // The strict comparison settles ties by order: left, then right, up, down.
    for (auto direction : { SplitDirection::right, SplitDirection::up, SplitDirection::down })
        if (distance(direction) < distance(best))
            best = direction;
    double const nearest = distance(best);
    if (keeping) {
        double const own = distance(*keeping);
        // The side already shown is held a little longer so that it does not flicker. With left
        // kept at 0.30, a lower edge at 0.26 does not win, since 0.30 <= 0.32, but one at 0.23
        // does. At 0.40 left stays if no side is within 0.35, though it could not be newly chosen
        // there.
        if (own <= 0.41 && (nearest > 0.35 || own <= nearest + 0.06))
            return keeping;
    }
    if (nearest <= 0.35)
        return best;
    return std::nullopt;
}

DropFrame drop_overlay_frame(SplitDirection direction, double width, double height)
{
    switch (direction) {
    case SplitDirection::left:
        return { 0, 0, width / 2, height };
    case SplitDirection::right:
        return { width / 2, 0, width / 2, height };
    case SplitDirection::up:
        return { 0, height / 2, width, height / 2 };
    case SplitDirection::down:
        return { 0, 0, width, height / 2 };
    }
    return {};
}

void PaneDragGesture::set_enabled(bool enabled)
{
    // Forgetting the press keeps a later enable from resuming an old drag.
    if (!enabled)
        m_pressed.reset();
    m_enabled = enabled;
}

void PaneDragGesture::press(double x, double y)
{
    if (m_enabled)
        m_pressed = Point { x, y };
}

bool PaneDragGesture::motion(double x, double y)
{
    if (!m_enabled || !m_pressed)
        return false;
    if (std::hypot(x - m_pressed->x, y - m_pressed->y) < THRESHOLD)
        return false;
    // Clearing the press makes motion report the start of a drag once; further movement gives
    // false until the next press.
    m_pressed.reset();
    return true;
}

}
