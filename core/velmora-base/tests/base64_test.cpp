#include <velmora/base/text/base64.h>

#include <gtest/gtest.h>

namespace velmora::base {
namespace {

TEST(Base64, EncodesTheStandardVectorsInBothAlphabetsWithAndWithoutPadding)
{
    struct Case {
        std::string_view bytes, padded, bare;
    };
    for (auto const& c : { Case { "", "", "" }, Case { "f", "Zg==", "Zg" }, Case { "fo", "Zm8=", "Zm8" },
             Case { "foo", "Zm9v", "Zm9v" }, Case { "foob", "Zm9vYg==", "Zm9vYg" }, Case { "fooba", "Zm9vYmE=", "Zm9vYmE" },
             Case { "foobar", "Zm9vYmFy", "Zm9vYmFy" } }) {
        EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::standard, true), c.padded);
        EXPECT_EQ(base64_encode(c.bytes, Base64Alphabet::url, false), c.bare);
        EXPECT_EQ(base64_decode_symbols(c.bare, Base64Alphabet::standard).value(), c.bytes);
    }
    std::string_view const high = "\xfb\xff\xfe";
    EXPECT_EQ(base64_encode(high, Base64Alphabet::standard, true), "+//+");
    EXPECT_EQ(base64_encode(high, Base64Alphabet::url, true), "-__-");
    EXPECT_EQ(base64_decode_symbols("-__-", Base64Alphabet::url).value(), high);
}

TEST(Base64, DecodingNamesTheFirstFault)
{
    struct Case {
        std::string_view symbols;
        Base64Alphabet alphabet;
        Base64Fault::Kind kind;
        std::size_t offset;
    };
    for (auto const& c : {
             Case { "Zm9v+", Base64Alphabet::url, Base64Fault::Kind::symbol, 4 },
             Case { "Zm-v", Base64Alphabet::standard, Base64Fault::Kind::symbol, 2 },
             Case { "Zg==", Base64Alphabet::standard, Base64Fault::Kind::symbol, 2 },
             Case { "Zm9vY", Base64Alphabet::standard, Base64Fault::Kind::length, 5 },
             Case { "Zh", Base64Alphabet::standard, Base64Fault::Kind::trailing_bits, 1 },
         }) {
        auto const decoded = base64_decode_symbols(c.symbols, c.alphabet);
        ASSERT_FALSE(decoded.has_value()) << c.symbols;
        EXPECT_EQ(decoded.error().kind, c.kind) << c.symbols;
        EXPECT_EQ(decoded.error().offset, c.offset) << c.symbols;
    }
}

}
}
