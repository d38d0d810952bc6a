/*
 * Calls production_wiring() and checks both what it returns and what it leaves installed for the
 * whole process. The returned services must be the very objects their accessors give. The download
 * control and the fingermarks are then exercised through the public functions, to show that the
 * installed pieces are reached.
 */
#include <velmora/start/bootstrap.h>

#include <velmora/service/host_app_update_service.h>
#include <velmora/service/host_calls.h>
#include <velmora/service/navigation_intent_store.h>
#include <velmora/service/navigation_service.h>

#include <velmora/app_context/service_env.h>
#include <velmora/nyapp/store/install_fingermark.h>
#include <velmora/nyapp/store/provider_access.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/transfer/downloads_store.h>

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

namespace velmora::bootstrap {
namespace {

TEST(ServiceWiring, StartUpInstallsTheEnginesDownloadControl)
{
    (void)production_wiring();
    auto control = service::downloads::download_control();
    ASSERT_EQ(control, transfer::download::engine_download_control());

    // Through the installed control a pause of a download that is not running answers from
    // the engine's store.
    velmora::testing::TempDir state;
    // The state folder is new and holds no task, so the error text with the id shows that the call
    // got as far as the store's lookup.
    auto missing = service::downloads::pause(*control, state.path(), "no-such-task");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "download not found: no-such-task");
}

}
}

namespace velmora::bootstrap {
namespace {

// An install fingermark carries the device fingerprint of the provider installed when it is
// computed: none before the cloud client links its provider, the provider's after.
TEST(ServiceWiring, InstallFingermarksTakeTheInstalledProvidersFingerprint)
{
    (void)production_wiring();
    auto const env = app_context::service_env();
    // This check must precede register_provider below: it expects an empty fingerprint, and the
    // registered provider stays in place for the process.
    EXPECT_EQ(nyapp::nyapp_fingermark("notes", update::Channel::Release),
        nyapp::nyapp_fingermark_of("notes", update::Channel::Release, "", env));

    // The smallest provider that can be told apart: it reports no update and has the fixed
    // fingerprint "F".
    struct Fingerprinted final : update::UpdateProvider {
        void check_update(update::UpdateTarget const&, update::ProviderCheckDone done) override { done(std::nullopt); }
        std::optional<std::string> get_fingerprint() override { return "F"; }
    };
    // The same call as above now has to give the fingermark computed with "F", so the provider is
    // looked up at each call and not remembered from the first.
    nyapp::register_provider(std::make_shared<Fingerprinted>());
    EXPECT_EQ(nyapp::nyapp_fingermark("notes", update::Channel::Release),
        nyapp::nyapp_fingermark_of("notes", update::Channel::Release, "F", env));
}

}
}
