/*
 * Checks that production_wiring() fills its intent, navigation and host update slots with what the
 * service accessors return; EXPECT_EQ carries on after a mismatch, so one run shows each wrong
 * slot.
 */
#include <velmora/bootstrap.h>

#include <velmora/service/host_app_update_service.h>
#include <velmora/service/navigation_intent_store.h>
#include <velmora/service/navigation_service.h>

#include <gtest/gtest.h>

namespace velmora::bootstrap {
namespace {

TEST(ServiceWiring, StartUpUsesTheRealIntentStoreNavigationAndHostUpdateServices)
{
    auto const wiring = production_wiring();
    EXPECT_EQ(wiring.intents, service::navigation::intent::intent_store());
    EXPECT_EQ(wiring.navigation_delivery, service::navigation::navigation_service());
    EXPECT_EQ(wiring.host_update, service::host_update::host_app_update_service());
}

}
}
