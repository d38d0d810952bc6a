#include "fake_tv.h"

#include <airkan/crypto.h>
#include <airkan/pairing.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <regex>

using namespace airkan;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view PAIRING_TEXT = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr store::Ipv4 PAIRING_TV { 127, 0, 0, 1 };

std::string query_value(std::string const& target, std::string const& key)
{
    auto at = target.find(key + "=");
    if (at == std::string::npos)
        return {};
    auto start = at + key.size() + 1;
    return target.substr(start, target.find('&', start) - start);
}

// The television's side of pairing: a PIN, its own RSA key sent encrypted under the PIN's key,
// and the check of the client's key in completeAuth.
struct PairingTv {
    FakeTv http;
    std::string pin = "246810";
    std::string additional = "extra";
    EVP_PKEY* key = EVP_RSA_gen(2048);
    std::string key_text;
    std::string client_pub;
    std::atomic<int> cancels { 0 };
    std::vector<std::string> request_ids;
    std::mutex mutex;

    PairingTv()
    {
        unsigned char* der = nullptr;
        int len = i2d_PUBKEY(key, &der);
        key_text = crypto::custom_base64_encode(std::span<std::uint8_t const>(der, std::size_t(len)));
        OPENSSL_free(der);
        http.on("/requestAuth", [this](httplib::Request const& req) {
            std::lock_guard lock(mutex);
            request_ids.push_back(req.get_param_value("device_id"));
            return FakeTv::Reply { 200, fmt::format(R"({{"code":60000,"msg":"","resp_data":{{"public_key":"{}","verify_code_additional":"{}"}}}})", encrypted(), additional) };
        });
        http.on("/cancelAuth", [this](httplib::Request const&) {
            ++cancels;
            return FakeTv::Reply { 200, "{}" };
        });
        http.on("/completeAuth", [this](httplib::Request const& req) {
            auto cipher = crypto::custom_base64_decode(query_value(req.target, "encrypt"));
            if (!cipher)
                return FakeTv::Reply { 200, R"({"code":60001,"msg":"bad base64"})" };
            auto text = raw_decrypt(*cipher);
            std::smatch m;
            if (!std::regex_match(text, m, std::regex("airkandevicePublicKey=(.*)&serial_num=1")))
                return FakeTv::Reply { 200, R"({"code":60002,"msg":"bad payload"})" };
            client_pub = m[1];
            auto magic = query_value(req.target, "magic");
            if (magic.size() != 6)
                return FakeTv::Reply { 200, R"({"code":60003,"msg":"bad magic"})" };
            return FakeTv::Reply { 200, R"({"code":60000,"resp_data":{"tv_id":"tv-77"}})" };
        });
        http.reply("/controller?getsysteminfo", 200, R"({"status":0,"data":{"deviceid":"TVDEV1"}})");
    }
    ~PairingTv() { EVP_PKEY_free(key); }

    std::string encrypted() const
    {
        auto k = *crypto::derive_key(pin, additional, PAIRING_TEXT);
        std::string plain = "airkan0123456789abcdef" + key_text;
        std::vector<std::uint8_t> out(plain.size() + 16);
        int n1 = 0, n2 = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k.key.data(), k.iv.data());
        EVP_EncryptUpdate(ctx, out.data(), &n1, reinterpret_cast<unsigned char const*>(plain.data()), int(plain.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(std::size_t(n1 + n2));
        return crypto::custom_base64_encode(out);
    }

    std::string raw_decrypt(std::vector<std::uint8_t> const& c) const { return rsa_raw_decrypt(key, c); }
};

struct Fixture {
    PairingTv tv;
    std::shared_ptr<store::MemoryStore> store = std::make_shared<store::MemoryStore>();
    client::Tv handle = [this] {
        client::ClientBuilder b;
        b.control_port = tv.http.port();
        b.store = store;
        b.texts.derivation_text = std::string(PAIRING_TEXT);
        return b.build()->tv(PAIRING_TV);
    }();
};

TEST(AirkanPairing, PinDialogueToStoredCredentials)
{
    Fixture f;
    auto prompt = pairing::pair(f.handle);
    ASSERT_TRUE(prompt) << prompt.error().display();
    ASSERT_TRUE(prompt->has_value());
    auto& p = **prompt;
    EXPECT_EQ(p.device_id(), *f.store->client_id());
    for (auto bad : { "12345", "1234567", "12a456" }) {
        auto r = p.submit(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "the PIN has 6 digits (wrong code)");
    }
    auto wrong = p.submit("135790");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "the PIN does not match the one shown on the TV (wrong code)");
    EXPECT_TRUE(p.pending());
    auto ok = p.submit("  246810 ");
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_FALSE(p.pending());
    auto again = p.submit("246810");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "this PIN dialogue is already finished (cancelled)");

    auto stored = f.store->load(PAIRING_TV);
    ASSERT_TRUE(stored && *stored);
    auto const& c = **stored;
    EXPECT_EQ(c.serial_num, 200u);
    EXPECT_EQ(c.tv_id, "tv-77");
    EXPECT_EQ(c.tv_pubkey_b64, f.tv.key_text);
    EXPECT_EQ(c.tv_device_id, "TVDEV1");
    ASSERT_TRUE(c.client_pub_b64);
    EXPECT_EQ(c.client_pub_b64->size(), 128u);
    EXPECT_TRUE(c.client_pub_b64->ends_with("$$"));
    EXPECT_EQ(*c.client_pub_b64, f.tv.client_pub);
    EXPECT_EQ(f.tv.cancels.load(), 0);
}

TEST(AirkanPairing, AlreadyTrustedAndFreshIds)
{
    Fixture f;
    f.tv.http.reply("/requestAuth", 200, R"({"code":60000,"resp_data":{}})");
    // Nothing stored and "already paired": one fresh id is tried, then the protocol error.
    auto r = pairing::pair(f.handle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "the TV reports a brand-new client id as already paired (protocol)");
    auto reqs = f.tv.http.requests();
    ASSERT_EQ(reqs.size(), 2u);
    auto id = *f.store->client_id();
    EXPECT_TRUE(std::regex_match(reqs[1], std::regex("/requestAuth\\?device_id=" + id + "-[0-9a-f]{4}"))) << reqs[1];
    // With credentials stored the same reply means trusted: no prompt, nothing more sent.
    ASSERT_TRUE(f.store->save(PAIRING_TV, { "stored-id", "K", std::nullopt, std::nullopt, std::nullopt, 200 }));
    auto trusted = pairing::pair(f.handle);
    ASSERT_TRUE(trusted);
    EXPECT_FALSE(trusted->has_value());
    EXPECT_EQ(f.tv.http.requests().back(), "/requestAuth?device_id=stored-id");
}

TEST(AirkanPairing, RetryCodeCancelsOnceThenFails)
{
    Fixture f;
    f.tv.http.reply("/requestAuth", 200, R"({"code":60006,"msg":"busy"})");
    auto start = std::chrono::steady_clock::now();
    auto r = pairing::pair(f.handle);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "requestAuth: TV returned code 60006: busy (rejected)");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(f.tv.cancels.load(), 1);
    EXPECT_EQ(f.tv.http.requests().size(), 3u);
}

TEST(AirkanPairing, ReplyChecks)
{
    struct Case {
        int status;
        std::string body;
        std::string error;
    } cases[] = {
        { 404, "", "requestAuth: HTTP 404 Not Found (rejected)" },
        { 200, R"({"code":60000,"resp_data":null})", "requestAuth: response has no resp_data (protocol)" },
        { 200, "nope", "requestAuth: unexpected response (" },
    };
    for (auto const& c : cases) {
        Fixture f;
        f.tv.http.reply("/requestAuth", c.status, c.body);
        auto r = pairing::pair(f.handle);
        ASSERT_FALSE(r) << c.body;
        EXPECT_TRUE(r.error().display().starts_with(c.error)) << r.error().display();
    }
}

TEST(AirkanPairing, DroppingAnOpenDialogueCancelsItOnce)
{
    Fixture f;
    {
        auto prompt = pairing::pair(f.handle);
        ASSERT_TRUE(prompt && prompt->has_value());
    }
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (f.tv.cancels.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(f.tv.cancels.load(), 1);
    {
        auto prompt = pairing::pair(f.handle);
        ASSERT_TRUE(prompt && prompt->has_value());
        std::move(**prompt).cancel();
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(f.tv.cancels.load(), 2) << "cancel sends one cancelAuth and the drop after it none";
}

}
