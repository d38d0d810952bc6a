#include "temp_dir.h"

#include <pelidu/crypto.h>

#include <velmora/base/text/base64.h>

#include <gtest/gtest.h>

#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <sys/stat.h>

using namespace pelidu;
using crypto::KeyPair;

namespace {

std::vector<std::uint8_t> decode_record(std::string const& pub)
{
    auto b64 = pub.substr(0, pub.find(' '));
    std::vector<std::uint8_t> out(b64.size());
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<unsigned char const*>(b64.data()), int(b64.size()));
    out.resize(std::size_t(n));
    while (!b64.empty() && b64.back() == '=') {
        out.pop_back();
        b64.pop_back();
    }
    return out;
}

std::string pkcs1_pem(KeyPair const& key)
{
    auto* pkey = static_cast<EVP_PKEY*>(key.evp_pkey());
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(pkey, OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM", "type-specific", nullptr);
    unsigned char* data = nullptr;
    std::size_t len = 0;
    OSSL_ENCODER_to_data(ctx, &data, &len);
    std::string pem(reinterpret_cast<char*>(data), len);
    OPENSSL_free(data);
    OSSL_ENCODER_CTX_free(ctx);
    return pem;
}

// One generated key for the tests that only read it: generating costs noticeable time.
std::shared_ptr<KeyPair const> const& shared_key()
{
    static TempDir dir;
    static auto key = *KeyPair::load_or_create(dir / "adbkey");
    return key;
}

TEST(AdbKeyPair, FirstUseCreatesKeyAndPublicFile)
{
    TempDir dir;
    auto file = dir / "state/nested/adbkey";
    auto key = KeyPair::load_or_create(file);
    ASSERT_TRUE(key) << key.error().display();
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(read_file(file).starts_with("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_FALSE(std::filesystem::exists(dir / "state/nested/adbkey.tmp"));
    auto pub = read_file(dir / "state/nested/adbkey.pub");
    EXPECT_EQ(pub.size(), 714u);
    EXPECT_TRUE(pub.ends_with(" pelidu@client"));
    auto string = (*key)->android_pubkey_string();
    ASSERT_TRUE(string);
    EXPECT_EQ(string->size(), 715u);
    EXPECT_EQ(*string, pub + std::string(1, '\0'));

    // The second load keeps the key and leaves the public file alone, even when it is gone.
    std::filesystem::remove(dir / "state/nested/adbkey.pub");
    auto again = KeyPair::load_or_create(file);
    ASSERT_TRUE(again);
    EXPECT_EQ(*(*again)->android_pubkey_string(), *string);
    EXPECT_FALSE(std::filesystem::exists(dir / "state/nested/adbkey.pub"));
}

TEST(AdbKeyPair, DirectoryPathUsesAdbkeyInside)
{
    TempDir dir;
    ASSERT_TRUE(KeyPair::load_or_create(dir.path));
    EXPECT_TRUE(std::filesystem::exists(dir / "adbkey"));
    EXPECT_TRUE(std::filesystem::exists(dir / "adbkey.pub"));
}

TEST(AdbKeyPair, PublicRecordLayout)
{
    auto record = decode_record(*shared_key()->android_pubkey_string());
    ASSERT_EQ(record.size(), 524u);
    EXPECT_EQ((std::vector<std::uint8_t>(record.begin(), record.begin() + 4)), (std::vector<std::uint8_t> { 0x40, 0, 0, 0 }));
    EXPECT_EQ((std::vector<std::uint8_t>(record.end() - 4, record.end())), (std::vector<std::uint8_t> { 1, 0, 1, 0 }));
    // n0inv: n * x = -1 mod 2^32.
    std::uint32_t n0 = std::uint32_t(record[8]) | std::uint32_t(record[9]) << 8 | std::uint32_t(record[10]) << 16 | std::uint32_t(record[11]) << 24;
    std::uint32_t x = std::uint32_t(record[4]) | std::uint32_t(record[5]) << 8 | std::uint32_t(record[6]) << 16 | std::uint32_t(record[7]) << 24;
    EXPECT_EQ(std::uint32_t(n0 * x), 0xFFFFFFFFu);
}

TEST(AdbKeyPair, Pkcs1FileIsAcceptedAndKept)
{
    TempDir dir;
    auto pem = pkcs1_pem(*shared_key());
    ASSERT_TRUE(pem.starts_with("-----BEGIN RSA PRIVATE KEY-----"));
    write_file(dir / "adbkey", pem);
    auto key = KeyPair::load_or_create(dir / "adbkey");
    ASSERT_TRUE(key) << key.error().display();
    EXPECT_EQ(*(*key)->android_pubkey_string(), *shared_key()->android_pubkey_string());
    EXPECT_EQ(read_file(dir / "adbkey"), pem);
}

TEST(AdbKeyPair, UnusableFileFailsAndStays)
{
    TempDir dir;
    write_file(dir / "adbkey", "not a key\n");
    auto key = KeyPair::load_or_create(dir / "adbkey");
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().kind(), error::ErrorKind::Key);
    EXPECT_EQ(key.error().message(), (dir / "adbkey").string() + " is not a usable key: Failed to parse private key PEM (neither PKCS#8 nor PKCS#1)");
    EXPECT_EQ(read_file(dir / "adbkey"), "not a key\n");
}

TEST(AdbKeyPair, BadModulusForms)
{
    std::vector<std::uint8_t> even(256, 0xAB);
    even.back() = 0x10;
    auto r = crypto::android_pubkey_record(even, 65537);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Modulus is even, invalid RSA key");
    std::vector<std::uint8_t> big(257, 0xFF);
    r = crypto::android_pubkey_record(big, 65537);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Modulus exceeds 2048 bits");
    // A smaller key is zero-filled with the word count still 64.
    std::vector<std::uint8_t> small(128, 0xC3);
    r = crypto::android_pubkey_record(small, 3);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0], 64);
    EXPECT_EQ((*r)[8 + 127], 0xC3);
    EXPECT_EQ((*r)[8 + 128], 0);
    EXPECT_EQ((*r)[520], 3);
}

TEST(AdbKeyPair, SignsTwentyByteTokensOnly)
{
    auto const& key = shared_key();
    for (std::size_t n : { 19u, 21u }) {
        std::vector<std::uint8_t> token(n, 7);
        auto sig = key->sign_token(token);
        ASSERT_FALSE(sig);
        EXPECT_TRUE(sig.error().message().starts_with("Failed to sign token: ")) << sig.error().message();
    }
    std::vector<std::uint8_t> token(20);
    for (std::size_t i = 0; i < 20; ++i)
        token[i] = std::uint8_t(i * 13);
    auto sig = key->sign_token(token);
    ASSERT_TRUE(sig);
    ASSERT_EQ(sig->size(), 256u);
    auto* pkey = static_cast<EVP_PKEY*>(key->evp_pkey());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
    EXPECT_EQ(EVP_PKEY_verify(ctx, sig->data(), sig->size(), token.data(), token.size()), 1);
    EVP_PKEY_CTX_free(ctx);
}

}
