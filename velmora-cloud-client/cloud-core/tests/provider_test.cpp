// The registry and update provider against the loopback cloud service: request paths, the
// records and packages read from the answers, and the errors of failed answers.

#include <velmora/cloud/provider.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace velmora::cloud;
using velmora::testing::CloudTestServer;
using velmora::testing::ScriptedAnswer;
namespace provider = velmora::provider;
namespace update = velmora::update;

// The result has two levels: an error, or a success that may hold no record. An unknown app, a
// blank id and a server that trims to nothing are successes without a record; a failed or
// undecodable answer is an error.
TEST(CloudRegistry, RecordsAreReadAndFailedAnswersClassified)
{
    CloudTestServer server;
    // Blanks and every trailing slash of the configured server are dropped.
    auto const configured = "  " + server.base_url() + "// ";
    // The status is in capitals with a trailing blank and still reads as Published. The blank name
    // counts as absent.
    server.set_registry_record("shop app", { { "appId", "shop app" }, { "status", "PUBLISHED " }, { "name", "  " },
                                                { "permissions", { { "trustedDomains", { "a.example" } } } } });
    auto record = registry::fetch_registry_info(configured, " shop app ", false);
    ASSERT_TRUE(record) << record.error().to_string();
    ASSERT_TRUE(*record);
    EXPECT_EQ((*record)->status, provider::NyAppStatus::Published);
    EXPECT_FALSE((*record)->name);
    ASSERT_TRUE((*record)->permissions);
    EXPECT_EQ((*record)->permissions->network, provider::NyAppNetworkPermission { { "a.example" } });
    EXPECT_FALSE((*record)->permissions->privileges);
    // The test server lists requests by their decoded path, so the blank inside the id is plain
    // here, while those around the requested id are gone.
    auto const sent = server.requests("/api/v2/nyapp/shop app");
    ASSERT_EQ(sent.size(), 1u);
    // The false passed to the lookup asks for the release channel.
    EXPECT_EQ(sent[0].form.at("channel"), "release");

    // The slash has to be escaped as %2F, or it would split the id into two path segments.
    EXPECT_EQ(registry::registry_path("a b/c", "draft"), "/api/v2/nyapp/a%20b%2Fc?channel=draft");
    // An error would not compare equal to nullopt, so these lines demand a success without a
    // record. "///" loses its slashes and leaves no server to ask.
    EXPECT_EQ(registry::fetch_registry_info(configured, "missing", true), std::nullopt);
    EXPECT_EQ(registry::fetch_registry_info(configured, "  ", false), std::nullopt);
    EXPECT_EQ(registry::fetch_registry_info(std::string("///"), "shop", false), std::nullopt);
    // A blank appId in an answer counts as no record, while a missing one is a decoding error, as
    // the last case below shows.
    server.set_registry_record("blank", { { "appId", " " } });
    EXPECT_EQ(registry::fetch_registry_info(configured, "blank", false), std::nullopt);

    struct Case {
        ScriptedAnswer answer;
        provider::ProviderError expected;
    };
    // The status picks the code: 403 is PermissionDenied, 500 Server, 400 InvalidRequest. The text
    // is the trimmed message or else error. Where neither is usable, the JSON body with message 5
    // is given whole, and the plain "oops" gives way to the status line. The last case is a 200
    // that cannot be decoded, which counts as a server error.
    Case const cases[] = {
        { { .status = 403, .body = R"({"message": "  not yours "})" }, { "not yours", provider::ProviderErrorCode::PermissionDenied } },
        { { .status = 500, .body = R"({"error": "down"})" }, { "down", provider::ProviderErrorCode::Server } },
        { { .status = 500, .body = "oops", .content_type = "text/plain" }, { "API error: HTTP 500 Internal Server Error", provider::ProviderErrorCode::Server } },
        { { .status = 400, .body = R"({"message":5})" }, { R"({"message":5})", provider::ProviderErrorCode::InvalidRequest } },
        { { .status = 200, .body = R"({"name": "x"})" },
            { "decode registry response failed: missing field `appId` of struct RegistryItem", provider::ProviderErrorCode::Server } },
    };
    for (auto const& c : cases) {
        server.script("/api/v2/nyapp/shop", c.answer);
        auto failed = registry::fetch_registry_info(configured, "shop", false);
        ASSERT_FALSE(failed) << c.answer.body;
        EXPECT_EQ(failed.error(), c.expected) << c.answer.body;
    }
    // The kind is read from the text, without regard to case: one that says "timed out" is
    // Timeout, a failed connection Network.
    EXPECT_EQ(classify_transport_error("Operation TIMED OUT").code, provider::ProviderErrorCode::Timeout);
    EXPECT_EQ(classify_transport_error("Couldn't connect").code, provider::ProviderErrorCode::Network);
    std::vector<std::pair<std::string, std::string>> headers;
    // Values are trimmed, and a blank one or "unknown" in any case adds no header, so only c is
    // left.
    push_header(headers, "a", " UNKNOWN ");
    push_header(headers, "b", "  ");
    push_header(headers, "c", " v ");
    EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>> { { "c", "v" } }));
}

TEST(CloudUpdates, AnOfferedPackageIsReadAndAnIncompleteOneRefused)
{
    CloudTestServer server;
    auto const configured = server.base_url() + "/";
    auto const exact = update::UpdateTarget::nyapp(" shop ", update::Channel::Draft, update::NyAppUpdateQuery::exact("1.2.0"));
    // The server has no update for shop yet, and that is a success without a package, not an
    // error. The request it received shows the trimmed id in the path and the exact version as
    // targetVersion.
    EXPECT_EQ(update_client::check_update(configured, exact), std::nullopt);
    auto const sent = server.requests("/api/v2/nyapp/shop/update");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].form.at("channel"), "draft");
    EXPECT_EQ(sent[0].form.at("targetVersion"), "1.2.0");
    EXPECT_EQ(sent[0].headers.at("x-ny-arch"), "x86_64");

    auto const latest = update::UpdateTarget::nyapp("shop", update::Channel::Release, update::NyAppUpdateQuery::latest());
    // The negative size and the blank minRuntime are left out of the package instead of spoiling
    // the offer. The sha256 is taken as it stands: two characters pass, so its length is not
    // checked at this stage.
    server.set_update_answer("shop", { { "updateInfo",
        { { "version", "1.3.0" }, { "downloadUrl", "http://127.0.0.1/shop.nyapp" }, { "sha256", "ab" }, { "packageSize", -1 },
            { "minRuntime", "  " }, { "releaseNotes", { "faster" } } } } });
    auto offered = update_client::check_update(configured, latest);
    ASSERT_TRUE(offered) << offered.error().to_string();
    ASSERT_TRUE(*offered);
    EXPECT_EQ((*offered)->version, "1.3.0");
    EXPECT_FALSE((*offered)->package_size);
    EXPECT_FALSE((*offered)->min_runtime);
    EXPECT_EQ((*offered)->release_notes, std::vector<std::string> { "faster" });

    struct Case {
        char const* body;
        std::string message;
    };
    // In the first body both fields are blank, and downloadUrl is the one reported, so it is
    // checked before sha256. The third repeats updateInfo: a parser that kept the last value would
    // read null and report no update, so the duplicate has to be an error.
    Case const refused[] = {
        { R"({"updateInfo": {"version": "2", "downloadUrl": " ", "sha256": " "}})", "check_update response requires downloadUrl for nyapp updates" },
        { R"({"updateInfo": {"version": "2", "downloadUrl": "http://x"}})", "check_update response requires sha256 for downloadable updates" },
        { R"({"updateInfo": {"version": "2"}, "updateInfo": null})", "decode check_update response failed: duplicate field `updateInfo`" },
    };
    for (auto const& c : refused) {
        server.script("/api/v2/nyapp/shop/update", { .status = 200, .body = c.body });
        auto failed = update_client::check_update(configured, latest);
        ASSERT_FALSE(failed) << c.body;
        EXPECT_EQ(failed.error(), (update::ProviderError { update::ProviderError::Kind::Server, c.message })) << c.body;
    }
    // An empty updateInfo is an offer without its fields and therefore an error. An answer without
    // updateInfo, as in the next script, means no update.
    server.script("/api/v2/nyapp/shop/update", { .status = 200, .body = R"({"updateInfo": {}})" });
    auto empty = update_client::check_update(configured, latest);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, update::ProviderError::Kind::Server);
    server.script("/api/v2/nyapp/shop/update", { .status = 200, .body = R"({"other": 1})" });
    EXPECT_EQ(update_client::check_update(configured, latest), std::nullopt);
    // With an empty body the message falls back to the status line, and 504 is told apart from
    // other server errors as Timeout.
    server.script("/api/v2/nyapp/shop/update", { .status = 504, .body = "" });
    auto slow = update_client::check_update(configured, latest);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error(), (update::ProviderError { update::ProviderError::Kind::Timeout, "API error: HTTP 504 Gateway Timeout" }));

    // A blank id is an invalid request here, while the registry lookup answers it with no record.
    auto const blank = update::UpdateTarget::nyapp(" ", update::Channel::Release, update::NyAppUpdateQuery::latest());
    EXPECT_EQ(update_client::check_update(configured, blank).error(),
        (update::ProviderError { update::ProviderError::Kind::InvalidRequest, "nyapp id is required" }));
    // This server trims to nothing, which again means no update and not an error.
    EXPECT_EQ(update_client::check_update(std::string(" / "), latest), std::nullopt);
}

// An update check tells the service the machine's system, its version, brand and model as the
// platform reads them from the machine; a part it cannot tell ("Unknown") is left out.
TEST(CloudUpdates, TheCheckCarriesTheDevicesSystemAndModelAndLeavesOutWhatIsUnknown)
{
    // The platform is one for the whole process. Skipping keeps this test from replacing, and
    // later clearing, one that it did not set up.
    if (velmora::nyapp::get_platform())
        GTEST_SKIP() << "another platform holds the process";
    CloudTestServer server;
    auto const target = update::UpdateTarget::nyapp("shop", update::Channel::Release, update::NyAppUpdateQuery::latest());
    struct Case {
        std::string vendor;
        std::optional<std::string> brand;
    };
    // The newline at the end of the vendor file must not reach the header: "ACME Computers\n" is
    // sent without it, and "Unknown\n" gives no brand header.
    for (auto const& c : { Case { "ACME Computers\n", "ACME Computers" }, Case { "Unknown\n", std::nullopt } }) {
        SCOPED_TRACE(c.vendor);
        velmora::testing::TempDir dir("update-device");
        std::ofstream(dir / "os-release") << "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
        std::ofstream(dir / "sys_vendor") << c.vendor;
        velmora::platform::PlatformOptions options { .data_dir = dir.path().string(), .cache_dir = (dir / "cache").string(),
            .market_name = "test" };
        // Points the platform at files of this pass's directory, so the machine that runs the test
        // does not decide the result. "none" is never created, which leaves the product name and
        // the device tree model without a source.
        options.device_sources = { .os_release = dir / "os-release", .dmi_product_name = dir / "none",
            .dmi_sys_vendor = dir / "sys_vendor", .device_tree_model = dir / "none" };
        // Has to come before the check, which takes no platform as an argument and finds it
        // through the process.
        ASSERT_TRUE(velmora::nyapp::register_platform(velmora::platform::Platform::create(options)));
        (void)update_client::check_update(server.base_url(), target);
        // Cleared before the assertion below, which returns from the test when it fails and would
        // leave the platform to later tests. The directory it reads from also goes away at the end
        // of the pass.
        velmora::nyapp::clear_platform();
        auto const sent = server.requests("/api/v2/nyapp/shop/update");
        ASSERT_FALSE(sent.empty());
        // Both passes share one server, so the last request is the one this pass made.
        auto const& headers = sent.back().headers;
        EXPECT_EQ(headers.at("x-ny-os"), "Debian GNU/Linux");
        EXPECT_EQ(headers.at("x-ny-os-version"), "12");
        // The test wrote no product name, so the expected model is what the platform library
        // itself reports.
        EXPECT_EQ(headers.at("x-ny-device-model"), velmora::platform::get_device_model());
        if (c.brand)
            EXPECT_EQ(headers.at("x-ny-device-brand"), *c.brand);
        else
            EXPECT_FALSE(headers.contains("x-ny-device-brand"));
        EXPECT_EQ(headers.at("x-ny-arch"), "x86_64");
    }
    // Without a platform the service hears of no device.
    (void)update_client::check_update(server.base_url(), target);
    // The same server now sees a check made after the last clear, so a device header here would
    // mean that values were kept from an earlier pass.
    auto const sent = server.requests("/api/v2/nyapp/shop/update");
    ASSERT_FALSE(sent.empty());
    EXPECT_FALSE(sent.back().headers.contains("x-ny-os"));
}
