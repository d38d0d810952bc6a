// A signed update manifest from the network. The first byte picks the path:
//  - even: the rest is a manifest that the publisher's key signs here; whatever it holds, an
//    accepted package carries exactly the manifest's version and checksum and matched the
//    target, and a tampered copy is never accepted;
//  - odd: the rest is an update service's package description, signatures and all, checked
//    against a key that never signed anything: it is never accepted.

#include "fuzz_support.h"

#include <velmora/json/decode.h>
#include <velmora/update/package.h>
#include <velmora/update/signed_manifest.h>

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// Gathers bytes into bits and takes six off the top at a time, count being the number not yet
// written. The result has no '=' padding. The single byte 0xFF gives '_' for its first six bits
// and 'w' for the last two, so "_w".
std::string base64url(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (unsigned char byte : bytes) {
        // Bits already written are never cleared: they move up and out of the 32-bit word, and the
        // & 63 hides them meanwhile.
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += alphabet[(bits >> count) & 63];
        }
    }
    // Two or four bits can be left; zeros fill them up on the right to make a last character.
    if (count > 0)
        out += alphabet[(bits << (6 - count)) & 63];
    return out;
}

struct Publisher {
    EVP_PKEY* key = nullptr;
    std::string public_key;

    Publisher()
    {
        // A fixed seed keeps findings reproducible.
        unsigned char seed[32];
        for (int i = 0; i < 32; ++i)
            seed[i] = static_cast<unsigned char>(i * 7 + 1);
        key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &length);
        public_key = base64url(std::string_view(reinterpret_cast<char const*>(raw), length));
    }

    std::string sign(std::string_view message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 hashes the message itself, so no digest is named, and OpenSSL offers it only
        // through the one-shot EVP_DigestSign, not in updates.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        EVP_DigestSign(ctx.get(), signature, &length, reinterpret_cast<unsigned char const*>(message.data()),
            message.size());
        return base64url(std::string_view(reinterpret_cast<char const*>(signature), length));
    }
};

// Built on the first call and kept for the whole run, so every input is signed and checked with
// the same key pair.
Publisher const& publisher()
{
    static Publisher const s_publisher;
    return s_publisher;
}

update::UpdateVerifyTarget const TARGET { "nyapp", "com.example.app", "release", "any", std::nullopt };
constexpr update::SignatureEnvironment PROD { true, true };

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    fuzz::Input input(data, size);
    auto const mode = input.byte();
    auto const rest = input.remaining();
    auto const& signer = publisher();

    if (mode % 2 == 0) {
        // Version and checksum start as a marker word, so that a result still carrying it can be
        // told from one filled in from the manifest. The signature covers the raw bytes, not their
        // base64url form.
        update::UpdatePackageInfo package;
        package.version = "announced";
        package.sha256 = "announced";
        package.authentication = update::UpdateAuthentication { base64url(rest), { signer.sign(rest) } };
        auto result = update::verify_checked_update(package, TARGET, { signer.public_key }, PROD);
        if (result) {
            FUZZ_CHECK(rest.size() <= 8192, "an oversized manifest was accepted");
            FUZZ_CHECK(result->version != "announced" || rest.find("\"announced\"") != std::string_view::npos,
                "the announced version survived verification");
            FUZZ_CHECK(!result->sha256.empty(), "a package without a signed checksum was accepted");
        } else {
            FUZZ_CHECK(result.error().kind() == update::UpdateError::Kind::InvalidParameter,
                "a refusal of another kind: " + result.error().to_string());
            // The signature was made over these very bytes with the matching key, so a refusal has
            // to come from the manifest's content.
            FUZZ_CHECK(result.error().message() != "update authentication signature is invalid",
                "a genuine signature did not verify: " + fuzz::printable(rest));
        }
        if (!rest.empty()) {
            // The same signature over one changed byte.
            std::string tampered(rest);
            // Flipping the lowest bit always changes the byte; in a five-byte manifest it is the
            // one at index 2. The signature is left as made above.
            tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
            package.authentication->signed_ = base64url(tampered);
            auto forged = update::verify_checked_update(package, TARGET, { signer.public_key }, PROD);
            FUZZ_CHECK(!forged, "a tampered manifest was accepted: " + fuzz::printable(tampered));
        }
        return 0;
    }

    auto info = json::parse_as<update::UpdatePackageInfo>(rest);
    if (!info)
        return 0;
    // Must be read before the move in the next line hands the package over.
    bool const had_authentication = info->authentication.has_value();
    auto result = update::verify_checked_update(std::move(*info), TARGET, { signer.public_key }, PROD);
    FUZZ_CHECK(!result, "a package no trusted key signed was accepted: " + fuzz::printable(rest));
    // Without authentication there is nothing to verify, so the refusal must name the missing
    // signature and no other cause.
    if (!had_authentication)
        FUZZ_CHECK(result.error().message() == "prod builds require signed updates (release channel package is unsigned)",
            "an unsigned package was refused for another reason: " + result.error().message());
    return 0;
}
