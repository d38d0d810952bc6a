// Dragging a pane onto another: the half a drop takes, its highlight, the grip's threshold
// and the payload a drop carries.

#include <velmora/ui/terminal/pane_drag.h>

#include <gtest/gtest.h>

using namespace velmora::ui::terminal;

// Checks the geometry and input rules of dragging one pane onto another. nearest_drop_direction
// picks a half from the pointer position and the half offered before, drop_overlay_frame gives the
// rectangle for that half, PaneDragGesture decides when a press becomes a drag, and
// pane_id_of_drop accepts or refuses the dropped text.
TEST(PaneDrag, TheDropTakesTheNearestHalfAndKeepsAnOfferedOne)
{
    using D = SplitDirection;
    struct Case {
        double x, y;
        // The half offered before holds on a little longer. At x = 152 (0.38 of the width) left
        // stays, though it would not be offered afresh. At 132, 75 left is 0.33 away and down
        // 0.25, enough to switch; at 120, 75 the gap of 0.30 to 0.25 is not.
        std::optional<D> keeping;
        // A fresh offer reaches 35% of the way in: 140 of 400 is left, 141 is nothing. In a
        // corner, left and right win the tie over up and down.
        std::optional<D> expected;
    };
    // A pane of 400 x 300 points, y growing upward.
    Case const cases[] = {
        { 20, 150, std::nullopt, D::left },
        { 200, 150, std::nullopt, std::nullopt },
        { 200, 290, std::nullopt, D::up },
        { 0, 0, std::nullopt, D::left },
        { 400, 300, std::nullopt, D::right },
        { 140, 150, std::nullopt, D::left },
        { 141, 150, std::nullopt, std::nullopt },
        { 152, 150, D::left, D::left },
        { 120, 75, D::left, D::left },
        { 132, 75, D::left, D::down },
        { 200, 10, D::left, D::down },
        { 200, 150, D::up, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(nearest_drop_direction(c.x, c.y, 400, 300, c.keeping), c.expected) << c.x << "," << c.y;
    // A pane without size still gives an answer.
    EXPECT_EQ(nearest_drop_direction(0, 0, 0, 0, std::nullopt), D::left);
}

TEST(PaneDrag, TheHighlightCoversTheHalfTheDropTakes)
{
    EXPECT_EQ(drop_overlay_frame(SplitDirection::left, 400, 300), (DropFrame { 0, 0, 200, 300 }));
    EXPECT_EQ(drop_overlay_frame(SplitDirection::right, 400, 300), (DropFrame { 200, 0, 200, 300 }));
    // As y grows upward, the upper half is the one that starts at 150.
    EXPECT_EQ(drop_overlay_frame(SplitDirection::up, 400, 300), (DropFrame { 0, 150, 400, 150 }));
    EXPECT_EQ(drop_overlay_frame(SplitDirection::down, 400, 300), (DropFrame { 0, 0, 400, 150 }));
}

TEST(PaneDrag, TheGripStartsADragOnlyAfterFourPointsWhileEnabled)
{
    PaneDragGesture gesture;
    gesture.press(10, 10);
    EXPECT_FALSE(gesture.motion(20, 20)) << "a disabled grip ignores presses";

    gesture.set_enabled(true);
    gesture.press(10, 10);
    EXPECT_FALSE(gesture.motion(13.9, 10));
    // The threshold is inclusive: 14 - 10 is exactly 4 and starts the drag, 3.9 does not.
    EXPECT_TRUE(gesture.motion(14, 10));
    EXPECT_FALSE(gesture.motion(30, 10)) << "one drag per press";

    gesture.press(10, 10);
    gesture.release();
    EXPECT_FALSE(gesture.motion(30, 10)) << "a release ends the gesture";

    gesture.press(10, 10);
    gesture.set_enabled(false);
    gesture.set_enabled(true);
    EXPECT_FALSE(gesture.motion(30, 10)) << "disabling cancels the pending press";
}

TEST(PaneDrag, TheDropCarriesAPaneIdOnlyAsUuidText)
{
    EXPECT_EQ(pane_id_of_drop("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_FALSE(pane_id_of_drop(""));
    EXPECT_FALSE(pane_id_of_drop("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f"));
    // Still 36 characters long, but a 0 stands where the first hyphen belongs.
    EXPECT_FALSE(pane_id_of_drop("0a1b2c3d04e5f-6071-8293-a4b5c6d7e8f9"));
    EXPECT_FALSE(pane_id_of_drop("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8fg"));
}
