/*
 * Drives one toast state through successive show and hide calls and checks what each call reports,
 * what is then shown and when it should end. Every test builds its own state, so the order of
 * calls within a test is what matters: each result depends on the toast left by the call before.
 */
#include <velmora/ui/nyapp/chrome/toast_state.h>

#include <gtest/gtest.h>

using velmora::platform::ToastIcon;
using velmora::platform::ToastOptions;
using velmora::platform::ToastPosition;
using velmora::ui::ToastState;

namespace {

ToastOptions toast(std::string title, double duration = 1.5, ToastPosition position = ToastPosition::Center,
    std::string image = "")
{
    return { .title = std::move(title), .icon = ToastIcon::Success, .image = std::move(image), .duration = duration,
        .mask = false, .position = position };
}

}

TEST(ToastState, TheSameLookRetitlesAndAnyOtherLookReplaces)
{
    ToastState state;
    // Nothing is shown yet, so the first toast counts as a replacement. The next differs only in
    // title and duration, which are not part of the look, so it retitles.
    EXPECT_EQ(state.show(toast("one", 2)), ToastState::Change::Replaced);
    EXPECT_EQ(state.show(toast("two", 3)), ToastState::Change::Retitled);
    ASSERT_TRUE(state.shown());
    EXPECT_EQ(state.shown()->title, "two");
    EXPECT_EQ(state.hide_after(), 3.0) << "the end moves to the second duration";

    EXPECT_EQ(state.show(toast("top", 3, ToastPosition::Top)), ToastState::Change::Replaced);
    EXPECT_EQ(state.show(toast("image", 3, ToastPosition::Top, "a.png")), ToastState::Change::Replaced);
    EXPECT_EQ(state.show(toast("no image", 3, ToastPosition::Top)), ToastState::Change::Replaced);
    EXPECT_EQ(state.shown()->image, std::nullopt) << "an empty image text is no image";
}

TEST(ToastState, ADurationOfZeroOrLessKeepsTheToastUntilAnotherLook)
{
    ToastState state;
    for (double duration : { 0.0, -5.0 }) {
        SCOPED_TRACE(duration);
        state.show(toast("stays", duration));
        EXPECT_TRUE(state.shown());
        EXPECT_EQ(state.hide_after(), std::nullopt);
    }
    // The endless toast has the same look, so a positive duration gives it an end again without
    // replacing it.
    EXPECT_EQ(state.show(toast("timed again", 1.5)), ToastState::Change::Retitled);
    EXPECT_EQ(state.hide_after(), 1.5);
    state.hide();
    EXPECT_FALSE(state.shown());
    EXPECT_EQ(state.hide_after(), std::nullopt);
}
