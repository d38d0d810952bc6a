#pragma once

// A package publisher for tests of signed mini-app packages and updates: a fresh Ed25519 key pair
// whose public half a test names as trusted, the unpadded base64url the signed records use, a
// package's SHA-256 digest and the update check's answer offering a signed package.

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::testing {

inline std::string base64url(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char byte : bytes) {
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += alphabet[(bits >> count) & 63];
        }
    }
    if (count > 0)
        out += alphabet[(bits << (6 - count)) & 63];
    return out;
}

// The SHA-256 digest of `bytes`, in lower-case hex as the signed manifests name it.
inline std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

class Publisher {
public:
    Publisher()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &key);
        m_key.reset(key);
    }
    std::string public_key() const
    {
        std::string raw(32, '\0');
        std::size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
        return base64url(raw);
    }
    std::string sign(std::string const& message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get());
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
            reinterpret_cast<unsigned char const*>(message.data()), message.size());
        return base64url(signature);
    }

    // The update check's answer offering `version` of `app_id` at `url`, its manifest, signed
    // by this publisher, naming the digest of `bytes`; with the package's size when given.
    nlohmann::json update_offer(std::string const& app_id, std::string const& version, std::string_view bytes,
        std::string const& url, std::optional<std::size_t> package_size = std::nullopt) const
    {
        auto const digest = sha256_hex(bytes);
        auto const text = std::string(R"({"v":1,"kind":"nyapp","targetId":")") + app_id
            + R"(","channel":"release","platform":"any","version":")" + version + R"(","sha256":")" + digest + R"("})";
        nlohmann::json info = { { "version", version }, { "downloadUrl", url }, { "sha256", digest },
            { "authentication", { { "signed", base64url(text) }, { "signatures", { sign(text) } } } } };
        if (package_size)
            info["packageSize"] = *package_size;
        return { { "updateInfo", std::move(info) } };
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key { nullptr, EVP_PKEY_free };
};

}
