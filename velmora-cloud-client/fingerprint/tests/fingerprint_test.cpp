#include <velmora/cloud/fingerprint.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace fp = velmora::cloud::fingerprint;

TEST(Fingerprint, KnownNameGivesTheKnownUuidWhateverBlanksSurroundTheId)
{
    EXPECT_EQ(fp::fingerprint_of("abc", "00000000-0000-4000-8000-000000000000"), "8ad797ea-fec4-5b7e-b923-c188fb569267");
    EXPECT_EQ(fp::fingerprint_of("  abc \n", "00000000-0000-4000-8000-000000000000"), "8ad797ea-fec4-5b7e-b923-c188fb569267");
}

TEST(Fingerprint, StoredIdsAreReadInTheirUsualSpellings)
{
    struct Case {
        char const* text;
        std::optional<std::string> expected;
    };
    Case const cases[] = {
        { "00000000-0000-4000-8000-00000000ABCD", "00000000-0000-4000-8000-00000000abcd" },
        { "{00000000-0000-4000-8000-00000000abcd}\n", "00000000-0000-4000-8000-00000000abcd" },
        { "000000000000400080000000000000ab", "00000000-0000-4000-8000-0000000000ab" },
        { "urn:uuid:00000000-0000-4000-8000-00000000ABCD", "00000000-0000-4000-8000-00000000abcd" },
        { "URN:UUID:00000000-0000-4000-8000-00000000abcd\n", "00000000-0000-4000-8000-00000000abcd" },
        { "urn:uuid:000000000000400080000000000000ab", std::nullopt },
        { "urn:uuid:{00000000-0000-4000-8000-00000000abcd}", std::nullopt },
        { "urn:uuid:", std::nullopt },
        { "garbage", std::nullopt },
        { "00000000-0000-4000-8000-00000000abc", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(fp::parse_uuid(c.text), c.expected) << c.text;
}

TEST(Fingerprint, RacingComputationsAgreeOnOneInstallationIdAndLeaveNoPendingFile)
{
    velmora::testing::TempDir dir("fingerprint");
    std::optional<std::string> a;
    std::optional<std::string> b;
    std::thread first([&] { a = fp::installation_id(dir.path()); });
    std::thread second([&] { b = fp::installation_id(dir.path()); });
    first.join();
    second.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    int files = 0;
    for (auto const& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename(), "fingerprint_uuid");
        ++files;
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(fp::installation_id(dir.path()), a);
}

TEST(Fingerprint, AGarbageFileIsLeftAloneAndGivesNothing)
{
    velmora::testing::TempDir dir("fingerprint");
    std::ofstream(dir.path() / "fingerprint_uuid") << "not a uuid";
    EXPECT_EQ(fp::installation_id(dir.path()), std::nullopt);
    std::ifstream in(dir.path() / "fingerprint_uuid");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "not a uuid");
}
