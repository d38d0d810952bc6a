#pragma once

// The rules of dragging one pane onto another: which half of the pane under the pointer a
// drop takes, the highlight of that half, and the grip's gesture that starts a drag only
// after the pointer has really moved. Coordinates here have y growing upward, as the pane's.

#include <velmora/ui/terminal/workspace_model.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::ui::terminal {

// The drag's payload type; its data is the dragged pane's id as upper-case UUID text.
inline constexpr std::string_view PANE_DRAG_TYPE = "dev.velmora.terminal-pane";

// The pane id a drop carries, or nothing when the text is not a UUID.
std::optional<std::string> pane_id_of_drop(std::string_view text);

// The half a drop at (x, y) in a pane of the given size takes, given the half offered now: the
// nearest edge's half within 35 % of the size, kept while the pointer stays within 41 % of its
// own edge unless another edge becomes clearly nearer.
std::optional<SplitDirection> nearest_drop_direction(
    double x, double y, double width, double height, std::optional<SplitDirection> keeping);

struct DropFrame {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(DropFrame const&) const = default;
};
DropFrame drop_overlay_frame(SplitDirection direction, double width, double height);

// The grip's press-and-drag: a press is remembered while the grip is enabled, and a drag of
// at least four points from it starts the pane drag once.
class PaneDragGesture {
public:
    static constexpr double THRESHOLD = 4;

    bool enabled() const { return m_enabled; }
    void set_enabled(bool enabled);
    void press(double x, double y);
    // True exactly when this motion starts the drag.
    bool motion(double x, double y);
    void release() { m_pressed.reset(); }
    bool pending() const { return m_pressed.has_value(); }

private:
    struct Point {
        double x, y;
    };
    bool m_enabled = false;
    std::optional<Point> m_pressed;
};

}
