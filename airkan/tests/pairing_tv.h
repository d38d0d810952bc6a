/*
 * Answers the pairing requests as a television would, with real cryptography, so a client passes
 * only if its key derivation and encryption agree with this side. requestAuth returns the
 * television's public key encrypted under a key made from pin, additional and PAIRING_TEXT.
 * completeAuth decrypts the client's payload with the private key and records the client key found
 * in it. Tests read the recorded members afterwards to see what arrived.
 */
#pragma once

// A television's side of PIN pairing over the fake control service, for the client's tests and
// for the tests of the components above it.

#include "fake_tv.h"

#include <airkan/crypto.h>
#include <airkan/store.h>

#include <fmt/format.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <regex>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view PAIRING_TEXT = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
constexpr airkan::store::Ipv4 PAIRING_TV { 127, 0, 0, 1 };

// Returns the raw text after the first `key=`, without percent-decoding, or an empty string if
// there is none. In "/x?a=12&b=345" key "a" is found at 3, the value starts at 5 and ends before
// the '&' at 7, giving "12". For "b" no '&' follows, so the count becomes huge and substr stops at
// the end, giving "345".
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
    // Owned by this object and freed in the destructor. The mutex and the atomic make the struct
    // non-copyable, so no second owner can arise.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    std::string key_text;
    // Set as soon as the payload matches, before the magic is checked, so it can be filled even
    // when the answer is 60003.
    std::string client_pub;
    std::atomic<int> cancels { 0 };
    std::vector<std::string> request_ids;
    std::mutex mutex;

    explicit PairingTv(std::string host = "127.0.0.1", int port = 0)
        : http(std::move(host), port)
    {
        // With a null pointer i2d_PUBKEY allocates the buffer itself, which is why OPENSSL_free
        // releases it once the text has been made.
        unsigned char* der = nullptr;
        int len = i2d_PUBKEY(key, &der);
        key_text = airkan::crypto::custom_base64_encode(std::span<std::uint8_t const>(der, std::size_t(len)));
        OPENSSL_free(der);
        http.on("/requestAuth", [this](httplib::Request const& req) {
            std::lock_guard lock(mutex);
            request_ids.push_back(req.get_param_value("device_id"));
            // pin and additional are read at request time, so a test can change them between two
            // requests. Doubled braces are fmt's way to print single ones.
            return FakeTv::Reply { 200, fmt::format(R"({{"code":60000,"msg":"","resp_data":{{"public_key":"{}","verify_code_additional":"{}"}}}})", encrypted(), additional) };
        });
        http.on("/cancelAuth", [this](httplib::Request const&) {
            ++cancels;
            return FakeTv::Reply { 200, "{}" };
        });
        http.on("/completeAuth", [this](httplib::Request const& req) {
            auto cipher = airkan::crypto::custom_base64_decode(query_value(req.target, "encrypt"));
            if (!cipher)
                return FakeTv::Reply { 200, R"({"code":60001,"msg":"bad base64"})" };
            auto text = raw_decrypt(*cipher);
            std::smatch m;
            // The whole text has to match, so any byte left before or after the payload, or
            // another serial number, gives 60002. The match refers into text, which must therefore
            // stay a named variable.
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
        // The client reaches the same key and IV only with the same three inputs; a different PIN
        // makes its decryption useless.
        auto k = *airkan::crypto::derive_key(pin, additional, PAIRING_TEXT);
        std::string plain = "airkan0123456789abcdef" + key_text;
        // CBC padding adds 1 to 16 bytes, hence the spare 16. A plain text of 414 bytes gives n1 =
        // 400 and n2 = 16, and out then shrinks from 430 to 416.
        std::vector<std::uint8_t> out(plain.size() + 16);
        int n1 = 0, n2 = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, k.key.data(), k.iv.data());
        EVP_EncryptUpdate(ctx, out.data(), &n1, reinterpret_cast<unsigned char const*>(plain.data()), int(plain.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(std::size_t(n1 + n2));
        return airkan::crypto::custom_base64_encode(out);
    }

    std::string raw_decrypt(std::vector<std::uint8_t> const& c) const { return rsa_raw_decrypt(key, c); }
};

}
