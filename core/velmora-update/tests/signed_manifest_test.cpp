/*
 * Checks verify_checked_update and the decoding helpers beside it with Ed25519 keys generated
 * during the run. A test builds manifest JSON, signs that text, encodes text and signature as
 * base64url and wraps them with package(), whose announced values differ from the signed ones.
 * Accepted results are then compared with the signed values, while refusals pass through refusal()
 * so that the exact message can be compared. The signature covers the JSON text and not its
 * encoded form, so the same string must go to both the encoder and the signer. Tests that need
 * keys make their own signers, so no state passes between them.
 */
#include <velmora/update/signed_manifest.h>

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

using namespace velmora::update;

namespace {

// Encodes without padding by collecting bytes in a bit buffer and emitting a symbol for each six
// bits. For "ab" the bits 011000 010110 0010 give Y and W, and the four left over give I, hence
// "YWI".
std::string base64url(std::vector<unsigned char> const& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (auto byte : bytes) {
        // Old bits may run off the top of the unsigned buffer harmlessly: at most 4 bits are
        // pending when a byte arrives, so only the low 12 matter.
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += alphabet[(bits >> count) & 63];
        }
    }
    // Two or four bits can remain. They are shifted up so that the unused low bits are zero,
    // because the decoder refuses a last symbol with non-zero trailing bits.
    if (count > 0)
        out += alphabet[(bits << (6 - count)) & 63];
    return out;
}

std::string base64url(std::string const& text) { return base64url(std::vector<unsigned char>(text.begin(), text.end())); }

// A publisher's key pair.
class Signer {
public:
    // Each Signer generates its own key pair, so two signers in one test stand for two unrelated
    // publishers.
    Signer()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
        // Starting from null makes EVP_PKEY_keygen allocate the key; m_key then takes ownership,
        // and the key outlives the generating context.
        EVP_PKEY* key = nullptr;
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &key);
        m_key.reset(key);
    }
    // The raw key is 32 bytes, which become 43 symbols: 42 full groups of six bits and one for the
    // last four bits.
    std::string public_key() const
    {
        std::vector<unsigned char> raw(32);
        std::size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(m_key.get(), raw.data(), &length);
        return base64url(raw);
    }
    // Returns the 64 bytes unencoded, R in the first 32 and the little-endian scalar s in the last
    // 32; StrictEd25519 takes them apart at that boundary.
    std::vector<unsigned char> sign_raw(std::string const& message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 does its own hashing, so the digest argument must stay null and the message is
        // signed in a single call, not in pieces.
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get());
        std::vector<unsigned char> signature(64);
        std::size_t length = signature.size();
        EVP_DigestSign(ctx.get(), signature.data(), &length, reinterpret_cast<unsigned char const*>(message.data()),
            message.size());
        return signature;
    }
    std::string sign(std::string const& message) const { return base64url(sign_raw(message)); }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key { nullptr, EVP_PKEY_free };
};

// The defaults agree with app_target(). Arguments are spliced in unescaped, so they must already
// be valid inside a JSON string, and a non-empty extra must bring its own leading comma because it
// follows the sha256 value directly.
std::string manifest(std::string const& version = "1.2.4", std::string const& sha = "ab12", std::string const& kind = "nyapp",
    std::string const& extra = "")
{
    return "{\"v\":1,\"kind\":\"" + kind + "\",\"targetId\":\"com.example.app\",\"channel\":\"release\","
        "\"platform\":\"any\",\"version\":\"" + version + "\",\"sha256\":\"" + sha + "\"" + extra + "}";
}

// Without a version the target accepts whichever version is signed; with one, the signed version
// has to equal it.
UpdateVerifyTarget app_target(std::optional<std::string> version = std::nullopt)
{
    return { "nyapp", "com.example.app", "release", "any", std::move(version) };
}

// Expects signed_text already encoded. No manifest signed here contains "9.9.9" or "announced", so
// a result showing 1.2.4 must have taken it from the signed text.
UpdatePackageInfo package(std::string const& signed_text, std::vector<std::string> signatures)
{
    UpdatePackageInfo info;
    info.version = "9.9.9";
    info.download_url = "https://example.invalid/pkg.tar.zst";
    info.sha256 = "announced";
    info.authentication = UpdateAuthentication { signed_text, std::move(signatures) };
    return info;
}

// An unsigned nyapp is refused under PROD but accepted under PROD_ON_DEV and DEV. An unsigned app
// is still refused under PROD_ON_DEV.
constexpr SignatureEnvironment PROD { true, true };
constexpr SignatureEnvironment PROD_ON_DEV { true, false };
constexpr SignatureEnvironment DEV { false, true };

// Reduces a result to one string. "<accepted>" equals no expected message, so an unwanted success
// fails with a readable difference. The kind check is non-fatal, so the message is still returned
// and compared.
std::string refusal(std::expected<UpdatePackageInfo, UpdateError> const& result)
{
    if (result)
        return "<accepted>";
    EXPECT_EQ(result.error().kind(), UpdateError::Kind::InvalidParameter);
    return result.error().message();
}

// With the first flag false the tested kinds need no signature. With it true, the second flag
// decides for nyapp and nyplugin, while app needs a signature even when the second is false.
TEST(SignedManifest, SignaturePolicyByEnvironmentAndKind)
{
    EXPECT_FALSE(package_requires_signature(false, true, "app"));
    EXPECT_FALSE(package_requires_signature(false, false, "nyapp"));
    EXPECT_TRUE(package_requires_signature(true, true, "nyapp"));
    EXPECT_TRUE(package_requires_signature(true, true, "nyplugin"));
    EXPECT_FALSE(package_requires_signature(true, false, "nyapp"));
    EXPECT_FALSE(package_requires_signature(true, false, "nyplugin"));
    EXPECT_TRUE(package_requires_signature(true, false, "app"));
}

TEST(SignedManifest, UnsignedPackagesFollowThePolicy)
{
    UpdatePackageInfo unsigned_package;
    unsigned_package.version = "1.0.0";
    Signer signer;
    EXPECT_EQ(verify_checked_update(unsigned_package, app_target(), {}, DEV).value(), unsigned_package);
    // Having a key does not by itself make a signature compulsory.
    EXPECT_EQ(verify_checked_update(unsigned_package, app_target(), { signer.public_key() }, DEV).value(), unsigned_package);
    EXPECT_TRUE(verify_checked_update(unsigned_package, app_target(), {}, PROD_ON_DEV));
    // The channel is placed in the message as it stands, so the empty channel of this target
    // leaves only a space after the parenthesis.
    EXPECT_EQ(refusal(verify_checked_update(unsigned_package, { "app", "", "", "macos", std::nullopt }, {}, PROD_ON_DEV)),
        "prod builds require signed updates ( channel package is unsigned)");
    EXPECT_EQ(refusal(verify_checked_update(unsigned_package, app_target(), {}, PROD)),
        "prod builds require signed updates (release channel package is unsigned)");
    // Signed but no key where one is required.
    auto const text = manifest();
    EXPECT_EQ(refusal(verify_checked_update(package(base64url(text), { signer.sign(text) }), app_target(), {}, PROD)),
        "no trusted update public keys are embedded in this build");
    // No key and nothing required: the block is not examined.
    EXPECT_TRUE(verify_checked_update(package("!!", {}), app_target(), {}, DEV));
}

TEST(SignedManifest, AVerifiedManifestRewritesVersionAndChecksum)
{
    Signer signer;
    auto const text = manifest("1.2.4", " AB12 ");
    // White space around the encoded manifest is tolerated; the signature is made over the JSON
    // text alone.
    auto result = verify_checked_update(package("  " + base64url(text) + "\n", { signer.sign(text) }), app_target(),
        { signer.public_key() }, PROD);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->version, "1.2.4");
    // The checksum is handed on exactly as signed, with neither its spaces trimmed nor its case
    // changed.
    EXPECT_EQ(result->sha256, " AB12 ");
    // The address is not part of the manifest, so the announced one is kept.
    EXPECT_EQ(result->download_url, "https://example.invalid/pkg.tar.zst");

    // A dev build with keys still verifies a signed package fully.
    EXPECT_EQ(refusal(verify_checked_update(package(base64url(text), { signer.sign(text + " ") }), app_target(),
                  { signer.public_key() }, DEV)),
        "update authentication signature is invalid");

    // An extra key (an expiry) is ignored; the host application may sign without a checksum.
    auto const app_text = "{\"v\":1,\"kind\":\"app\",\"targetId\":\"\",\"channel\":\"\",\"platform\":\"macos\","
                          "\"version\":\"3.0.0\",\"sha256\":\"\",\"expiresAt\":1}";
    auto app = verify_checked_update(package(base64url(app_text), { signer.sign(app_text) }),
        { "app", "", "", "macos", std::nullopt }, { signer.public_key() }, PROD);
    ASSERT_TRUE(app) << app.error().to_string();
    EXPECT_EQ(app->sha256, "");
}

// Some cases have several defects, and the expected message then fixes which check runs first.
// "three signatures" also has three unusable keys, yet the signature count is reported; "three
// keys" also has undecodable text, yet the key count is reported.
TEST(SignedManifest, RefusalsInTheirOrder)
{
    Signer signer;
    Signer other;
    auto const key = signer.public_key();
    auto const text = manifest();
    auto const good = signer.sign(text);
    auto const signed_text = base64url(text);

    std::string padded_text = base64url(std::string("{}"));
    // One byte above the accepted 8,192, counted after decoding. The text is neither JSON nor
    // covered by the signature used with it, so the size check must precede both.
    std::string const big(8193, ' ');
    // Here keys come before target, the reverse of the parameter order of verify_checked_update.
    struct Case {
        std::string name;
        UpdatePackageInfo package;
        std::vector<std::string> keys;
        UpdateVerifyTarget target;
        std::string message;
    };
    // Signs whatever it is given correctly, so that a case gets past the signature and reaches the
    // checks on the manifest's contents.
    auto sign_manifest = [&](std::string const& m) { return package(base64url(m), { signer.sign(m) }); };
    // Offsets count from zero: in "YWI=" the '=' is at 3. "YWJ" differs from the valid "YWI" only
    // in its last symbol, J being 001001, whose two surplus bits are 01. From the "v" case on the
    // signatures are valid, and one field differs from what is demanded.
    std::vector<Case> const cases {
        { "no signatures", package(signed_text, {}), { key }, app_target(), "authentication must include 1 or 2 signatures" },
        { "three signatures", package(signed_text, { good, good, good }), { "x", "y", "z" }, app_target(),
            "authentication must include 1 or 2 signatures" },
        { "three keys", package("!!", { good }), { key, key, key }, app_target(),
            "at most two trusted update public keys are allowed" },
        { "padding", package(base64url(std::string("ab")) + "=", { good }), { key }, app_target(),
            "invalid base64url: invalid symbol '=' at offset 3" },
        { "standard alphabet", package("ab+/", { good }), { key }, app_target(),
            "invalid base64url: invalid symbol '+' at offset 2" },
        { "trailing bits", package("YWJ", { good }), { key }, app_target(), "invalid base64url: non-zero trailing bits" },
        { "too large", package(base64url(big), { good }), { key }, app_target(), "signed manifest is too large" },
        { "short key", package(signed_text, { good }), { base64url(std::string(31, 'k')) }, app_target(),
            "public key must be 32 bytes" },
        { "first signature short", package(signed_text, { base64url(std::string(63, 's')), good }), { key },
            app_target(), "signature must be 64 bytes" },
        { "untrusted signer", package(signed_text, { other.sign(text) }), { key }, app_target(),
            "update authentication signature is invalid" },
        { "tampered manifest", package(base64url(manifest("1.2.5")), { good }), { key }, app_target(),
            "update authentication signature is invalid" },
        { "v", sign_manifest("{\"v\":2,\"kind\":\"nyapp\",\"targetId\":\"com.example.app\",\"channel\":\"release\","
                             "\"platform\":\"any\",\"version\":\"1\",\"sha256\":\"a\"}"),
            { key }, app_target(), "signed manifest v must be 1" },
        { "kind case", sign_manifest(manifest("1.2.4", "ab", "NyApp")), { key }, app_target(),
            "signed kind does not match target" },
        { "target id", sign_manifest(manifest()), { key }, { "nyapp", "com.example.other", "release", "any", {} },
            "signed targetId does not match target" },
        { "channel", sign_manifest(manifest()), { key }, { "nyapp", "com.example.app", "draft", "any", {} },
            "signed channel does not match target" },
        { "platform", sign_manifest(manifest()), { key }, { "nyapp", "com.example.app", "release", "linux", {} },
            "signed platform does not match target" },
        { "version", sign_manifest(manifest("1.2.3")), { key }, app_target("1.2.4"),
            "signed version does not match requested targetVersion" },
        { "blank checksum", sign_manifest(manifest("1.2.4", "  ")), { key }, app_target(),
            "signed package manifest requires sha256" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(verify_checked_update(c.package, c.target, c.keys, PROD)), c.message);
    }

    auto not_json = refusal(verify_checked_update(sign_manifest("{\"v\":1} x"), app_target(), { key }, PROD));
    EXPECT_TRUE(not_json.starts_with("signed manifest is not JSON: ")) << not_json;
    // Valid JSON that lacks required fields is reported with the same prefix as text that does not
    // parse.
    auto missing = refusal(verify_checked_update(sign_manifest("{\"v\":1}"), app_target(), { key }, PROD));
    EXPECT_TRUE(missing.starts_with("signed manifest is not JSON: ")) << missing;
}

TEST(SignedManifest, SizeLimitAndSecondChances)
{
    Signer signer;
    Signer other;
    auto const key = signer.public_key();
    // Exactly 8,192 bytes with trailing white space passes the size test and verifies.
    auto text = manifest();
    // The padding has to be added before signing, since the signature must cover the spaces too.
    // JSON allows them after the closing brace.
    text.resize(8192, ' ');
    EXPECT_TRUE(verify_checked_update(package(base64url(text), { signer.sign(text) }), app_target(), { key }, PROD));

    // A first signature that does not verify is passed over; so is a first key.
    auto const small = manifest();
    // Only a well-formed signature is passed over like this. One of the wrong length refuses the
    // package even when a good one follows, as RefusalsInTheirOrder shows.
    EXPECT_TRUE(verify_checked_update(package(base64url(small), { other.sign(small), signer.sign(small) }), app_target(),
        { key }, PROD));
    EXPECT_TRUE(verify_checked_update(package(base64url(small), { signer.sign(small) }), app_target(),
        { other.public_key(), key }, PROD));
}

// Covers input that satisfies the bare Ed25519 equation and must still be refused, and a key that
// is no curve point.
TEST(SignedManifest, StrictEd25519)
{
    Signer signer;
    auto const key = signer.public_key();
    auto const text = manifest();
    auto const raw = signer.sign_raw(text);

    // s + L: the same signature with a non-canonical scalar.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> s(BN_lebin2bn(raw.data() + 32, 32, nullptr), BN_free);
    BIGNUM* l = nullptr;
    // L is the order of the base point, so adding it to s leaves s times that point unchanged.
    // BN_hex2bn allocates the number because l is null, hence the BN_free below.
    BN_hex2bn(&l, "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
    BN_add(s.get(), s.get(), l);
    BN_free(l);
    std::vector<unsigned char> malleable(raw.begin(), raw.begin() + 32);
    malleable.resize(64);
    // s is below L, so the sum stays below 2^254 and fits in 32 bytes; otherwise the call would
    // return -1 and the test would stop here.
    ASSERT_EQ(BN_bn2lebinpad(s.get(), malleable.data() + 32, 32), 32);
    EXPECT_EQ(refusal(verify_checked_update(package(base64url(text), { base64url(malleable) }), app_target(), { key }, PROD)),
        "update authentication signature is invalid");

    // The identity point as key: a point, but of small order; with the all-identity signature
    // (R = identity, s = 0) a lax verifier would accept any message.
    std::vector<unsigned char> identity(32, 0);
    // A little-endian y of 1 with a clear sign bit encodes the point (0, 1).
    identity[0] = 1;
    std::vector<unsigned char> forged(64, 0);
    // With s = 0 and both R and the key A at the identity, sB = R + hA holds for any hash h, so
    // the equation alone cannot refuse it.
    forged[0] = 1;
    EXPECT_EQ(refusal(verify_checked_update(package(base64url(text), { base64url(forged) }), app_target(),
                  { base64url(identity) }, PROD)),
        "update authentication signature is invalid");

    // y = 2 is not on the curve.
    std::vector<unsigned char> off_curve(32, 0);
    off_curve[0] = 2;
    // The message names the key, whereas the small-order key above is reported as an invalid
    // signature.
    auto const bad_key = refusal(verify_checked_update(package(base64url(text), { base64url(raw) }), app_target(),
        { base64url(off_curve) }, PROD));
    EXPECT_TRUE(bad_key.starts_with("invalid Ed25519 public key: ")) << bad_key;
}

TEST(SignedManifest, DecodeFixed)
{
    // Outer spaces are trimmed, and four A symbols carry 24 zero bits, which make three bytes.
    EXPECT_EQ(decode_fixed(" AAAA ", 3, "thing").value(), std::vector<unsigned char>(3, 0));
    EXPECT_EQ(decode_fixed("AAAA", 4, "thing").error().message(), "thing must be 4 bytes");
    // A lone symbol carries six bits, too few for a byte, whereas empty text is a valid encoding
    // of no bytes.
    EXPECT_FALSE(decode_base64url("A"));
    EXPECT_EQ(decode_base64url("").value(), std::vector<unsigned char> {});
}

}
