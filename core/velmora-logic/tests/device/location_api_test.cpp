// ny.getLocation over a scripted location service: the options as the platform receives them,
// the service's failures as script errors, the answer read into the script's shape, and the
// GCJ-02 conversion where it applies.

#include "fs_fixture.h"

#include "device/device_members.h"

#include <velmora/platform/location_access.h>

#include <mutex>

namespace velmora::logic::testing {
namespace {

class Location : public MiniAppFilesTest {
protected:
    void SetUp() override
    {
        // Installed before the base SetUp and removed after the base TearDown, so the service is
        // there for as long as the fixture's platform and app are. The lambda captures `this`, so
        // it must be uninstalled before the fixture object is destroyed.
        platform::install_location_service([this](platform::LocationRequest const& request) -> std::expected<std::string, platform::PlatformError> {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            return m_answer;
        });
        MiniAppFilesTest::SetUp();
    }
    void TearDown() override
    {
        MiniAppFilesTest::TearDown();
        platform::install_location_service(nullptr);
    }

    // Sets what the service returns from the next request on. It stays in force until it is
    // replaced, so one answer can serve several calls.
    void answer(std::expected<std::string, platform::PlatformError> next)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(next);
    }
    // Returns a copy made under the lock, which the caller can then examine without holding it.
    std::vector<platform::LocationRequest> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Guards `m_answer` and `m_requests`, which the test body and the service callback both use,
    // possibly from different threads.
    std::mutex m_mutex;
    std::expected<std::string, platform::PlatformError> m_answer = R"({"latitude":52.5,"longitude":13.25})";
    std::vector<platform::LocationRequest> m_requests;
};

TEST_F(Location, OptionsAreReadAtTheCallAndHandedOn)
{
    EXPECT_EQ(run("return await ny.getLocation();"), json::Value::parse(R"({"latitude":52.5,"longitude":13.25})"));
    EXPECT_EQ(run("return await ny.getLocation(undefined);"), json::Value::parse(R"({"latitude":52.5,"longitude":13.25})"));
    // A null `coordinateSystem` is taken as absent, and the fraction of the timeout is cut off:
    // 2500.9 arrives as 2500.
    run("await ny.getLocation({ coordinateSystem: null, altitude: true, isHighAccuracy: true, timeoutMs: 2500.9 });");
    // As an unsigned 32-bit value -1 becomes 2^32 - 1, which is 4294967295.
    run("await ny.getLocation({ timeoutMs: -1 });");
    auto const seen = requests();
    // The checks below index into the list, so a wrong count has to stop the test here.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_FALSE(seen[0].altitude);
    EXPECT_FALSE(seen[0].is_high_accuracy);
    EXPECT_EQ(seen[0].high_accuracy_expire_time, std::nullopt) << "absent is the service's 10 s";
    EXPECT_TRUE(seen[2].altitude);
    EXPECT_TRUE(seen[2].is_high_accuracy);
    EXPECT_EQ(seen[2].high_accuracy_expire_time, 2500u);
    EXPECT_EQ(seen[3].high_accuracy_expire_time, 4294967295u) << "ToUint32 wraps";

    struct Case {
        char const* options;
        json::Value thrown;
    };
    // `null` is refused although `undefined` and a missing argument are accepted. Fields are not
    // coerced: 1 is no boolean and '5' is no number. The errors name the fields in their native
    // spelling, so `timeoutMs` appears as `high_accuracy_expire_time`.
    Case const refused[] = {
        { "null", json::Value::array({ "E_TYPE", "Not JS Object" }) },
        { "5", json::Value::array({ "E_TYPE", "Not JS Object" }) },
        { "{ altitude: 1 }", json::Value::array({ "E_INVALID_ARG", "Failed to convert field 'altitude': " }) },
        { "{ isHighAccuracy: 'yes' }", json::Value::array({ "E_INVALID_ARG", "Failed to convert field 'is_high_accuracy': " }) },
        { "{ timeoutMs: '5' }", json::Value::array({ "E_INVALID_ARG", "Failed to convert field 'high_accuracy_expire_time': " }) },
    };
    for (auto const& c : refused) {
        auto const got = run(fmt::format(
            "try {{ ny.getLocation({}); return 'returned'; }} catch (e) {{ return [e.code, e.message]; }}", c.options));
        // The call must throw at once. If it returned a promise instead, the script would give the
        // string 'returned', which is not an array.
        ASSERT_TRUE(got.is_array()) << c.options << " " << got.dump();
        EXPECT_EQ(got[0], c.thrown[0]) << c.options;
        EXPECT_TRUE(got[1].get<std::string>().starts_with(c.thrown[1].get<std::string>())) << c.options << " " << got.dump();
    }
    for (auto const* system : { "'GCJ02'", "5", "' wgs84'" }) {
        auto const got = run(fmt::format("return await ny.getLocation({{ coordinateSystem: {} }});", system));
        // Strips the script quotes to get the text the message should contain: "'GCJ02'" has 7
        // characters, so 5 are taken from index 1. The unquoted 5 is used as it stands. The space
        // in ' wgs84' stays, as the value is not trimmed.
        auto const text = std::string(system).find('\'') == 0 ? std::string(system).substr(1, std::strlen(system) - 2) : std::string(system);
        EXPECT_EQ(got, failure("E_INVALID_ARG", 1002, "getLocation invalid coordinateSystem: " + text)) << system;
    }
    EXPECT_EQ(requests().size(), 4u) << "refused options never reach the service";
}

TEST_F(Location, TheServicesFailuresAndBadAnswersRejectWithTheirCodes)
{
    struct Case {
        std::uint32_t code;
        char const* kind;
    };
    // The service's code reaches the script unchanged, and the error kind is chosen from it.
    for (auto const& c : { Case { 4001, "E_INVALID_STATE" }, Case { 3002, "E_PERMISSION_DENIED" },
             Case { 5002, "E_TIMEOUT" }, Case { 1001, "E_INTERNAL" } }) {
        answer(std::unexpected(platform::PlatformError::business(c.code)));
        auto const got = run("return await ny.getLocation();");
        ASSERT_TRUE(got.contains("error")) << got.dump();
        EXPECT_EQ(got["error"][0], c.kind) << c.code;
        EXPECT_EQ(got["error"][1], c.code);
    }
    answer(std::unexpected(platform::PlatformError::callback_dropped()));
    EXPECT_EQ(run("return await ny.getLocation();"), failure("E_INTERNAL", 1006, "callback dropped"));

    answer("{broken");
    auto const broken = run("return await ny.getLocation();");
    ASSERT_TRUE(broken.contains("error")) << broken.dump();
    EXPECT_EQ(broken["error"][1], 1005);
    EXPECT_TRUE(broken["error"][2].get<std::string>().starts_with("getLocation invalid payload: ")) << broken.dump();
    // A number in quotes is not converted, so this latitude is treated the same as a missing one.
    answer(R"({"latitude":"52.5","longitude":13.25})");
    EXPECT_EQ(run("return await ny.getLocation();"), failure("E_INTERNAL", 1005, "getLocation payload missing numeric `latitude`"));
    answer(R"({"latitude":52.5})");
    EXPECT_EQ(run("return await ny.getLocation();"), failure("E_INTERNAL", 1005, "getLocation payload missing numeric `longitude`"));
}

TEST_F(Location, TheAnswerKeepsWhatTheServiceMeasuredInTheScriptsNames)
{
    // `altitude` is dropped because it is not a number, and `extra` because it is not a known
    // field. Unlike the two coordinates, a bad optional value does not fail the call.
    answer(R"({"latitude":1.5,"longitude":2.5,"speed":3,"accuracy":4,"altitude":"high","vertical_accuracy":6,"horizontal_accuracy":7,"extra":8})");
    auto const got = run("const fix = await ny.getLocation(); return [Object.keys(fix), fix];");
    // `Object.keys` is compared as an array, so the order of the fields in the answer is checked
    // along with their names.
    EXPECT_EQ(got[0], json::Value::parse(R"(["latitude","longitude","speed","accuracy","verticalAccuracy","horizontalAccuracy"])"));
    EXPECT_EQ(got[1], json::Value::parse(R"({"latitude":1.5,"longitude":2.5,"speed":3,"accuracy":4,"verticalAccuracy":6,"horizontalAccuracy":7})"));
}

// The last two table rows lie outside the box and come back unchanged. For 55.8272 the latitude
// alone is too far north, as its longitude of 116.4 is converted in the first row, so one
// coordinate outside is enough to leave both alone.
TEST_F(Location, Gcj02MovesOnlyPositionsInsideItsBox)
{
    struct Case {
        double latitude, longitude;
        double expected_latitude, expected_longitude;
    };
    Case const cases[] = {
        { 39.9, 116.4, 39.901403530, 116.406242785 },
        { 30.0, 72.004, 29.996900344, 72.007885971 }, // on the western edge: converted
        { 48.85, 2.35, 48.85, 2.35 },
        { 55.8272, 116.4, 55.8272, 116.4 },
    };
    for (auto const& c : cases) {
        auto const moved = location::wgs84_to_gcj02(c.latitude, c.longitude);
        // The tolerance of 1e-8 degrees is about a millimetre on the ground, while the first row's
        // shift is about 0.0014 degrees of latitude, so a skipped conversion can't pass.
        EXPECT_NEAR(moved.latitude, c.expected_latitude, 1e-8) << c.latitude << "," << c.longitude;
        EXPECT_NEAR(moved.longitude, c.expected_longitude, 1e-8) << c.latitude << "," << c.longitude;
    }
    // The same position as the table's first row, now sent through the whole call, so the script
    // has to receive the same converted numbers.
    answer(R"({"latitude":39.9,"longitude":116.4,"speed":2})");
    auto const got = run("return await ny.getLocation({ coordinateSystem: 'gcj02' });");
    EXPECT_NEAR(got["latitude"].get<double>(), 39.901403530, 1e-8);
    EXPECT_NEAR(got["longitude"].get<double>(), 116.406242785, 1e-8);
    EXPECT_EQ(got["speed"], 2) << "only the coordinates move";
    // Asking for 'wgs84' returns the service's latitude exactly, with no conversion and no
    // rounding.
    EXPECT_EQ(run("return (await ny.getLocation({ coordinateSystem: 'wgs84' })).latitude;"), json::Value(39.9));
}

}
}
