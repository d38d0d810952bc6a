/*
 * Fixes the exact strings and counts that lifecycle and key events use. Event names must match by
 * case and spacing, arguments must serialise to one fixed JSON text, and key listener counts are
 * kept under an app id and session number. The key event test is one sequence in which later
 * checks rely on the counts left by earlier calls.
 */
#include <velmora/nyapp/app/lifecycle_events.h>

#include <gtest/gtest.h>

namespace velmora::nyapp {
namespace {

TEST(LifecycleEvents, AppEventNamesMatchExactly)
{
    EXPECT_EQ(app_service_event_from_name("onLaunch"), AppServiceEvent::OnLaunch);
    EXPECT_EQ(app_service_event_from_name("onShow"), AppServiceEvent::OnShow);
    EXPECT_EQ(app_service_event_from_name("onHide"), AppServiceEvent::OnHide);
    EXPECT_EQ(app_service_event_from_name("onUserCaptureScreen"), AppServiceEvent::OnUserCaptureScreen);
    // "onLoad" is a page event, so the app service lookup does not know it.
    for (std::string_view other : { "onshow", " onShow", "onLoad", "" })
        EXPECT_EQ(app_service_event_from_name(other), std::nullopt) << other;
    EXPECT_EQ(to_string(AppServiceEvent::OnUserCaptureScreen), "onUserCaptureScreen");

    std::string names;
    // Casting 0 to 5 checks the numeric order of the enum as well as the names: swapping two
    // enumerators would change the joined text.
    for (int i = 0; i <= 5; ++i)
        names += std::string(as_str(static_cast<PageLifecycleEvent>(i))) + " ";
    EXPECT_EQ(names, "onLoad onReady onShow onHide onUnload onPullDownRefresh ");
}

TEST(LifecycleEvents, ArgumentsAreCompactJsonInKeyOrder)
{
    EXPECT_EQ(AppServiceEventArgs::to_json_string(AppEventSource::NyApp, AppEventReason::Close),
        R"({"source":"nyapp","reason":"close"})");
    EXPECT_EQ(AppServiceEventArgs::to_json_string(AppEventSource::Host, AppEventReason::Background),
        R"({"source":"host","reason":"background"})");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((AppServiceEventArgs { AppEventSource::NyApp, AppEventReason::SwitchAway }.to_json_string()),
        R"({"source":"nyapp","reason":"switch_away"})");
}

TEST(KeyEvents, CountsPerSessionAndDropsAnEntryOnlyWhenBothCountersAreZero)
{
    using key_events::KeyEventKind;
    key_events::inc("app.keys", 1, KeyEventKind::KeyDown);
    key_events::inc("app.keys", 1, KeyEventKind::KeyDown);
    key_events::inc("app.keys", 1, KeyEventKind::KeyUp);
    key_events::inc("app.keys", 2, KeyEventKind::KeyDown);
    // Key-down is the first number and key-up the second; the call for session 2 does not show up
    // here.
    EXPECT_EQ(key_events::get("app.keys", 1), (key_events::ListenerCounts { 2, 1 }));

    key_events::set("app.keys", 1, KeyEventKind::KeyDown, 0);
    // One counter at zero keeps the entry, because the other kind still has a listener.
    EXPECT_EQ(key_events::get("app.keys", 1), (key_events::ListenerCounts { 0, 1 }));
    key_events::set("app.keys", 1, KeyEventKind::KeyUp, 0);
    EXPECT_EQ(key_events::get("app.keys", 1), std::nullopt);
    EXPECT_EQ(key_events::get("app.keys", 2), (key_events::ListenerCounts { 1, 0 }));

    // Setting zero for an unknown session creates no entry, so get() still reports none.
    key_events::set("app.keys", 3, KeyEventKind::KeyUp, 0);
    EXPECT_EQ(key_events::get("app.keys", 3), std::nullopt);
    key_events::set("app.keys", 3, KeyEventKind::KeyUp, 3);
    EXPECT_EQ(key_events::get("app.keys", 3), (key_events::ListenerCounts { 0, 3 }));

    key_events::remove("app.keys", 2);
    EXPECT_EQ(key_events::get("app.keys", 2), std::nullopt);
    EXPECT_EQ(key_events::get("app.keys", 3), (key_events::ListenerCounts { 0, 3 }));
}

}
}
