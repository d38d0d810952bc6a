/*
 * Checks the status and error words, the permission builders and the default providers through the
 * public header alone, with no back end or shared setup.
 */
#include <velmora/provider/provider.h>

#include <gtest/gtest.h>

using namespace velmora::provider;

TEST(Provider, StatusWordsAreReadLossily)
{
    EXPECT_EQ(nyapp_status_from_str_lossy("  published \n"), NyAppStatus::Published);
    EXPECT_EQ(nyapp_status_from_str_lossy("PUBLISHED"), NyAppStatus::Published);
    EXPECT_EQ(nyapp_status_from_str_lossy("Suspended"), NyAppStatus::Suspended);
    EXPECT_EQ(nyapp_status_from_str_lossy("retired"), NyAppStatus::Unknown);
    // Empty text matches no status word, so it ends at the same fallback as "retired".
    EXPECT_EQ(nyapp_status_from_str_lossy(""), NyAppStatus::Unknown);
    EXPECT_STREQ(as_str(NyAppStatus::Maintain), "maintain");
}

TEST(Provider, ErrorDisplaysTheBracketedWordThenTheMessage)
{
    // The space after the bracket stays even when the message is empty.
    EXPECT_EQ((ProviderError { "", ProviderErrorCode::Timeout }).to_string(), "[timeout] ");
    EXPECT_EQ((ProviderError { "no", ProviderErrorCode::PermissionDenied }).to_string(), "[permission_denied] no");
    EXPECT_EQ(FingerprintError {}.to_string(), "device_id_unavailable");
}

TEST(Provider, PermissionsTellAbsentFromEmpty)
{
    NyAppPermissions none;
    EXPECT_FALSE(none.network);
    // An empty list still engages the optional, while the untouched privileges stay absent.
    auto empty = NyAppPermissions {}.with_network({});
    ASSERT_TRUE(empty.network);
    EXPECT_TRUE(empty.network->domains.empty());
    EXPECT_FALSE(empty.privileges);
    auto both = NyAppPermissions {}.with_network({ "a.test" }).with_privileges({ "p" });
    EXPECT_EQ(both.network->domains, std::vector<std::string> { "a.test" });
    EXPECT_EQ(both.privileges, std::vector<std::string> { "p" });
}

TEST(Provider, DefaultsDoNothingAndSucceed)
{
    struct Defaults : FingerprintProvider, PushNotificationProvider { } provider;
    EXPECT_FALSE(provider.get_fingerprint());
    bool bound = false;
    // Capturing bound by reference works because the default calls done before it returns; the
    // check below relies on that too.
    provider.bind_push_token("token", [&](std::expected<void, ProviderError> result) { bound = result.has_value(); });
    EXPECT_TRUE(bound);
}
