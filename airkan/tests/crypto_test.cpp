#include <airkan/crypto.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <set>

using namespace airkan;
using namespace airkan::crypto;

namespace {

// A derivation text of the protocol's form for the tests; the television's own is a setting.
constexpr std::string_view DERIVATION = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

std::string hex(std::span<std::uint8_t const> b)
{
    std::string out;
    for (auto c : b)
        out += fmt::format("{:02x}", c);
    return out;
}

// Known answers computed apart from this code (HMAC-SHA-256 chain, base64, AES-128-CBC with
// PKCS#7) for the derivation text above.
TEST(AirkanPairingCrypto, KeyDerivationKnownAnswers)
{
    struct Case {
        std::string_view pin, additional, digest, text, key, iv;
    } cases[] = {
        { "123456", "", "ad39300b38fe2268d74330f64ad2006cf526e37fa135734ce58063bf96b201c6", "rTkwCzj+ImjXQzD2StIAbPUm43+hNXNM5YBjv5ayAcY$",
            "rTkwCzj+ImjXQzD2", "Um43+hNXNM5YBjv5" },
        { "000000", "xyz", "e464bf1531fd89219ba843a52ad370353c9c7d681207fae8067e581d47734dc1", "5GS/FTH9iSGbqEOlKtNwNTycfWgSB/roBn5YHUdzTcE$",
            "5GS/FTH9iSGbqEOl", "ycfWgSB/roBn5YHU" },
        { "987654", "additional-text", "a95c9a7c194c1c5423a35d8f371df8af26dad6bfc6dd60e4403482c9c2dce8ef",
            "qVyafBlMHFQjo12PNx34ryba1r/G3WDkQDSCycLc6O8$", "qVyafBlMHFQjo12P", "ba1r/G3WDkQDSCyc" },
    };
    for (auto const& c : cases) {
        auto digest = derive_digest(c.pin, c.additional, DERIVATION);
        EXPECT_EQ(hex(digest), c.digest) << c.pin;
        EXPECT_EQ(custom_base64_encode(digest), c.text) << c.pin;
        auto k = derive_key(c.pin, c.additional, DERIVATION);
        ASSERT_TRUE(k);
        EXPECT_EQ(std::string(k->key.begin(), k->key.end()), c.key) << c.pin;
        EXPECT_EQ(std::string(k->iv.begin(), k->iv.end()), c.iv) << c.pin;
    }
}

TEST(AirkanPairingCrypto, CipherKnownAnswer)
{
    constexpr std::string_view CIPHER = "5+5GDcy1ZTVXGHMRVy1u5YO9nKwdeHzPjm7Hh7zv3fI726GnAm1t7RC3q7LsbiJ6R8pSw2/YsE4M0goH1qWSKA$$";
    auto key = decrypt_tv_public_key("123456", "xyz", CIPHER, DERIVATION);
    ASSERT_TRUE(key) << key.error().display();
    EXPECT_EQ(*key, "MFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAK");
    auto wrong = decrypt_tv_public_key("123457", "xyz", CIPHER, DERIVATION);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "the PIN does not match the one shown on the TV (wrong code)");
    auto garbage = decrypt_tv_public_key("123456", "xyz", "YWI$", DERIVATION);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().kind(), error::ErrorKind::WrongCode);
}

TEST(AirkanPairingCrypto, ProtocolBase64)
{
    EXPECT_EQ(custom_base64_encode(std::string_view("ab")), "YWI$");
    for (auto text : { "YWI$", "YWI=" }) {
        auto d = custom_base64_decode(text);
        ASSERT_TRUE(d) << text;
        EXPECT_EQ(std::string(d->begin(), d->end()), "ab");
    }
    for (auto bad : { "YWI", "YWJ$", "Y$$$", "YW*$" }) {
        auto d = custom_base64_decode(bad);
        ASSERT_FALSE(d) << bad;
        EXPECT_TRUE(d.error().message().starts_with("Base64 decode failed: ")) << d.error().message();
        EXPECT_EQ(d.error().kind(), error::ErrorKind::Crypto);
    }
}

struct TvKey {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    ~TvKey() { EVP_PKEY_free(pkey); }
    std::string text() const
    {
        unsigned char* der = nullptr;
        int len = i2d_PUBKEY(pkey, &der);
        auto t = custom_base64_encode(std::span<std::uint8_t const>(der, std::size_t(len)));
        OPENSSL_free(der);
        return t;
    }
    std::vector<std::uint8_t> raw_decrypt(std::vector<std::uint8_t> const& c) const
    {
        BIGNUM *n = nullptr, *d = nullptr;
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_D, &d);
        BIGNUM* cb = BN_bin2bn(c.data(), int(c.size()), nullptr);
        BIGNUM* m = BN_new();
        BN_CTX* ctx = BN_CTX_new();
        BN_mod_exp(m, cb, d, n, ctx);
        std::vector<std::uint8_t> out(std::size_t(BN_num_bytes(m)));
        BN_bn2bin(m, out.data());
        BN_free(n);
        BN_free(d);
        BN_free(cb);
        BN_free(m);
        BN_CTX_free(ctx);
        return out;
    }
};

TEST(AirkanPairingCrypto, RawRsaWithTheTelevisionKey)
{
    TvKey tv;
    std::string payload = "airkandevicePublicKey=" + std::string(128, 'K') + "&serial_num=1";
    ASSERT_EQ(payload.size(), 163u);
    auto c = rsa_encrypt_with_tv_pubkey(std::span(reinterpret_cast<std::uint8_t const*>(payload.data()), payload.size()), tv.text());
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(c->size(), 344u);
    EXPECT_TRUE(c->ends_with("$$"));
    auto block = custom_base64_decode(*c);
    ASSERT_TRUE(block);
    auto plain = tv.raw_decrypt(*block);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), payload);

    std::vector<std::uint8_t> too_long(256, 1);
    auto big = rsa_encrypt_with_tv_pubkey(too_long, tv.text());
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "payload does not fit in one RSA block");
    auto bad = rsa_encrypt_with_tv_pubkey(too_long, "YWI$");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("Failed to parse TV RSA public key: "));
}

TEST(AirkanPairingCrypto, MagicHasSixDigitsAndANonZeroSecond)
{
    for (int i = 0; i < 500; ++i) {
        auto m = generate_magic();
        ASSERT_GE(m, 100000u);
        ASSERT_LE(m, 999999u);
        ASSERT_NE(m / 10000 % 10, 0u);
        std::array<std::uint32_t, 4> middle { m / 10000 % 10, m / 1000 % 10, m / 100 % 10, m / 10 % 10 };
        ASSERT_EQ(m / 100000, default_magic_check(middle));
    }
}

TEST(AirkanPairingCrypto, DeviceIdRule)
{
    EXPECT_TRUE(check_device_id(std::string(128, 'a')));
    EXPECT_TRUE(check_device_id("client-01_A"));
    for (std::string bad : { std::string(), std::string(129, 'a'), std::string("a.b"), std::string("a b") }) {
        auto r = check_device_id(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().message(), fmt::format("client id '{}' contains unsupported characters", bad));
    }
}

}
