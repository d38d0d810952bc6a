/*
 * Checks when a development session counts as active: an address in the environment is enough, and
 * blank text is not.
 */
#include <velmora/nyapp/manager/dev_session.h>

#include <gtest/gtest.h>

#include <cstdlib>

using velmora::nyapp::dev_session_active;

TEST(DevSession, FollowsTheEnvironmentThenTheRecordedAddress)
{
    unsetenv("VELMORA_DEV_WS_URL");
    EXPECT_FALSE(dev_session_active());

    setenv("VELMORA_DEV_WS_URL", "  \t ", 1);
    EXPECT_FALSE(dev_session_active()) << "blank text is no session";

    setenv("VELMORA_DEV_WS_URL", "ws://127.0.0.1:9000", 1);
    EXPECT_TRUE(dev_session_active());

    unsetenv("VELMORA_DEV_WS_URL");
    // This comes last because no later recording replaces it: even a blank first value shuts out
    // the address after it.
    velmora::nyapp::record_dev_session_url("   ");
    EXPECT_FALSE(dev_session_active()) << "a blank recorded address is no session";
    velmora::nyapp::record_dev_session_url("ws://later");
    EXPECT_FALSE(dev_session_active()) << "the first recording is kept";
}
