/*
 * Checks the fingermark of an install: a hash, in hex, of app id, channel, device fingerprint and
 * environment joined by bars. The expected values are worked out here independently from the
 * joined text, and a missing fingerprint must give the same result as an empty one, with a
 * warning.
 */
#include <velmora/app_context/app_config.h>
#include <velmora/app_context/service_env.h>
#include <velmora/base/ids/siphash.h>
#include <velmora/nyapp/store/install_fingermark.h>

#include "warning_capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using velmora::app_context::AppEnv;
using velmora::update::Channel;
namespace nyapp = velmora::nyapp;

namespace {

// Room for 16 digits and the terminator. There is no padding, so 0x0ab becomes "ab".
std::string fmt_hex(std::uint64_t value)
{
    char text[17];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

// The byte 0xff is appended after the text before hashing; without it each expected value would
// differ from hash_text.
std::uint64_t hash_of(std::string const& text)
{
    std::vector<unsigned char> bytes(text.begin(), text.end());
    bytes.push_back(0xff);
    return velmora::base::siphash_1_3(0, 0, bytes);
}

}

TEST(InstallFingermark, IsTheLowerHexHashOfTheJoinedInputs)
{
    // `text` is the joined form expected for the other four. An empty fingerprint still keeps its
    // place, which gives two bars in a row: "notes|release||dev".
    struct Case { std::string_view appid; Channel channel; std::string_view fingerprint; AppEnv env; std::string text; };
    for (auto const& c : {
             Case { "notes", Channel::Release, "F", AppEnv::Prod, "notes|release|F|prod" },
             Case { "notes", Channel::Draft, "F", AppEnv::Prod, "notes|draft|F|prod" },
             Case { "notes", Channel::Release, "", AppEnv::Dev, "notes|release||dev" },
             Case { "app.velmora.browser", Channel::Release, "device-1", AppEnv::Prod, "app.velmora.browser|release|device-1|prod" },
         }) {
        SCOPED_TRACE(c.text);
        auto const fingermark = nyapp::nyapp_fingermark_of(c.appid, c.channel, c.fingerprint, c.env);
        EXPECT_EQ(fingermark, fmt_hex(hash_of(c.text)));
    }
    EXPECT_EQ(nyapp::hash_text("notes|release|F|prod"), hash_of("notes|release|F|prod"));
}

TEST(InstallFingermark, ChangesWithEachInputAndHasNoLeadingZeros)
{
    auto const base = nyapp::nyapp_fingermark_of("notes", Channel::Release, "F", AppEnv::Prod);
    EXPECT_EQ(base, nyapp::nyapp_fingermark_of("notes", Channel::Release, "F", AppEnv::Prod));
    EXPECT_NE(base, nyapp::nyapp_fingermark_of("notes2", Channel::Release, "F", AppEnv::Prod));
    EXPECT_NE(base, nyapp::nyapp_fingermark_of("notes", Channel::Draft, "F", AppEnv::Prod));
    EXPECT_NE(base, nyapp::nyapp_fingermark_of("notes", Channel::Release, "G", AppEnv::Prod));
    EXPECT_NE(base, nyapp::nyapp_fingermark_of("notes", Channel::Release, "F", AppEnv::Dev));

    // Hex digits only, 1 to 16 of them, never a leading zero: find names whose hash has a
    // high zero nibble and check that the text is shorter.
    int short_ones = 0;
    // About one hash in sixteen starts with a zero digit, so 200 names should give around a dozen
    // short ones. The names are fixed, so the outcome is the same on each run.
    for (int i = 0; i < 200; ++i) {
        auto const fingermark = nyapp::nyapp_fingermark_of("app" + std::to_string(i), Channel::Release, "", AppEnv::Prod);
        ASSERT_GE(fingermark.size(), 1u);
        ASSERT_LE(fingermark.size(), 16u);
        EXPECT_NE(fingermark.front(), '0');
        EXPECT_EQ(fingermark.find_first_not_of("0123456789abcdef"), std::string::npos);
        short_ones += fingermark.size() < 16;
    }
    EXPECT_GT(short_ones, 0);
}

TEST(InstallFingermark, UsesTheEmptyFingerprintAfterAWarningWhenThereIsNone)
{
    // Has to exist before the calls, as it collects the warnings they log.
    velmora::testing::WarningCapture capture;
    auto const env = velmora::app_context::service_env();
    // An empty source and one that returns an error both fall back to the empty fingerprint; only
    // the reason in the warning differs.
    auto const none = nyapp::nyapp_fingermark("notes", Channel::Release, nyapp::FingerprintSource());
    auto const refused = nyapp::nyapp_fingermark("notes", Channel::Release,
        [] { return std::expected<std::string, std::string>(std::unexpected(std::string("offline"))); });
    auto const present = nyapp::nyapp_fingermark("notes", Channel::Release,
        [] { return std::expected<std::string, std::string>(std::string("F")); });

    EXPECT_EQ(none, refused);
    // Two entries for three calls: the source that delivers "F" logs nothing.
    EXPECT_EQ(capture.warnings(), (std::vector<std::string> { "Device fingerprint unavailable: device_id_unavailable",
                                      "Device fingerprint unavailable: offline" }));
    EXPECT_EQ(none, nyapp::nyapp_fingermark_of("notes", Channel::Release, "", env));
    EXPECT_EQ(present, nyapp::nyapp_fingermark_of("notes", Channel::Release, "F", env));
}
