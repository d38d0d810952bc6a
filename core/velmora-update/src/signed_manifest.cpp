/*
 * Decides whether an update package may be accepted and, when its signature is checked, takes the
 * version and checksum from the signed manifest. The build and service environment settle whether
 * a signature is required; the base64url helpers then turn manifest, keys and signatures into
 * bytes. Point and scalar checks run ahead of OpenSSL's Ed25519 verification, and the manifest is
 * parsed and compared with the target only after a signature has verified. The curve constants are
 * the shared state here, built once and then only read.
 */
#include <velmora/update/signed_manifest.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/app_context/service_env.h>
#include <velmora/base/text/base64.h>
#include <velmora/base/try.h>
#include <velmora/json/decode.h>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <memory>

namespace velmora::update {

namespace {

// The limit applies to the decoded manifest bytes, not to the longer base64url text.
constexpr std::size_t MAX_MANIFEST_BYTES = 8192;

// The manifest's wire form: seven required fields, other keys ignored.
struct ManifestWire {
    std::uint32_t v = 0;
    std::string kind;
    std::string target_id;
    std::string channel;
    std::string platform;
    std::string version;
    std::string sha256;
};

json::Result decode(json::Value const& value, ManifestWire& out)
{
    json::RecordReader record(value, "struct ManifestWire");
    record.required("v", out.v);
    record.required("kind", out.kind);
    record.required("targetId", out.target_id);
    record.required("channel", out.channel);
    record.required("platform", out.platform);
    record.required("version", out.version);
    record.required("sha256", out.sha256);
    return record.finish();
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, so it must not outlive that text.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

UpdateError invalid(std::string message) { return UpdateError::invalid_parameter(std::move(message)); }

// Field arithmetic over GF(2^255 - 19) through OpenSSL's big numbers, enough to tell whether a
// 32-byte encoding is a valid Edwards point and whether that point has small order. The
// signature check itself is OpenSSL's; these checks make it strict.
struct BnDeleter {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// BN_hex2bn allocates the number because n starts as null; the returned pointer then owns it.
Bn bn_hex(char const* hex)
{
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, hex);
    return Bn(n);
}

// Ed25519 stores both coordinates and scalars with the least significant byte first, hence the
// little-endian read.
Bn bn_le(unsigned char const* bytes, std::size_t length) { return Bn(BN_lebin2bn(bytes, static_cast<int>(length), nullptr)); }

struct Curve {
    // The field prime p, the curve coefficient d and the order l of the base point. check_point
    // works modulo p, while scalar_canonical compares against l.
    Bn p = bn_hex("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
    Bn d = bn_hex("52036cee2b6ffe738cc740797779e89800700a4d4141d8ab75eb4dca135978a3");
    Bn l = bn_hex("1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
    // The y coordinate of the points of order 8; its negation is the other one.
    Bn y8 = bn_hex("7a03ac9277fdc74ec6cc392cfa53202a0f67100d760b3cba4fd84d3d706a17c7");
};

// The constants are parsed on the first call. Initialisation of a local static is thread-safe, so
// concurrent first callers share one finished object.
Curve const& curve()
{
    static Curve const s_curve;
    return s_curve;
}

enum class PointCheck { Valid, NotAPoint, SmallOrder };

// Classifies a compressed point without computing x itself. The low 255 bits are y and the top bit
// is the sign of x. For example, a first byte of 1 followed by 31 zero bytes gives y = 1 and x^2 =
// 0, hence SmallOrder; the same bytes with the top bit set give NotAPoint.
PointCheck check_point(std::span<unsigned char const, 32> encoded)
{
    auto const& c = curve();
    std::array<unsigned char, 32> bytes {};
    std::copy(encoded.begin(), encoded.end(), bytes.begin());
    bool const sign = (bytes[31] & 0x80) != 0;
    // The sign bit has to go before the bytes are read as a number, or it would add 2^255 to y.
    bytes[31] &= 0x7f;
    std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
    Bn y = bn_le(bytes.data(), bytes.size());
    if (!ctx || !y)
        return PointCheck::NotAPoint;
    // A y of p or more is a second spelling of a smaller value: p + 1 still fits in 255 bits and
    // would otherwise pass as 1.
    if (BN_cmp(y.get(), c.p.get()) >= 0)
        return PointCheck::NotAPoint;

    // Small order: y is 0, 1, -1 or the order-8 coordinate or its negation.
    Bn minus_one(BN_new());
    Bn minus_y8(BN_new());
    BN_sub(minus_one.get(), c.p.get(), BN_value_one());
    BN_sub(minus_y8.get(), c.p.get(), c.y8.get());
    bool const small = BN_is_zero(y.get()) || BN_is_one(y.get()) || BN_cmp(y.get(), minus_one.get()) == 0
        || BN_cmp(y.get(), c.y8.get()) == 0 || BN_cmp(y.get(), minus_y8.get()) == 0;

    // x^2 = (y^2 - 1) / (d y^2 + 1) must be a square, and x = 0 must not carry a sign.
    Bn y2(BN_new()), u(BN_new()), v(BN_new()), v_inv(BN_new()), x2(BN_new()), exponent(BN_new()), legendre(BN_new());
    BN_mod_sqr(y2.get(), y.get(), c.p.get(), ctx.get());
    BN_mod_sub(u.get(), y2.get(), BN_value_one(), c.p.get(), ctx.get());
    BN_mod_mul(v.get(), c.d.get(), y2.get(), c.p.get(), ctx.get());
    BN_mod_add(v.get(), v.get(), BN_value_one(), c.p.get(), ctx.get());
    // BN_mod_inverse returns null when there is no inverse, and then x^2 cannot be computed.
    if (!BN_mod_inverse(v_inv.get(), v.get(), c.p.get(), ctx.get()))
        return PointCheck::NotAPoint;
    BN_mod_mul(x2.get(), u.get(), v_inv.get(), c.p.get(), ctx.get());
    // Zero needs its own branch: the power computed below would be 0 rather than 1, and the point
    // would be rejected as a non-square.
    if (BN_is_zero(x2.get()))
        return sign ? PointCheck::NotAPoint : (small ? PointCheck::SmallOrder : PointCheck::Valid);
    // Euler's criterion: a nonzero x^2 raised to (p - 1) / 2 is 1 exactly when it is a square
    // modulo p. Any other result means that no x fits this y.
    BN_sub(exponent.get(), c.p.get(), BN_value_one());
    BN_rshift1(exponent.get(), exponent.get());
    BN_mod_exp(legendre.get(), x2.get(), exponent.get(), c.p.get(), ctx.get());
    if (!BN_is_one(legendre.get()))
        return PointCheck::NotAPoint;
    return small ? PointCheck::SmallOrder : PointCheck::Valid;
}

// Requires the scalar to be below l. Adding l to a scalar leaves the verification equation
// satisfied, so without this bound one signature could be written in more than one way.
bool scalar_canonical(std::span<unsigned char const> s)
{
    Bn value = bn_le(s.data(), s.size());
    return value && BN_cmp(value.get(), curve().l.get()) < 0;
}

// The key must hold at least 32 bytes and the signature 64, because the spans below are built from
// raw pointers without a length check. verify_checked_update ensures this with decode_fixed.
bool ed25519_verify(std::vector<unsigned char> const& key, std::vector<unsigned char> const& signature,
    std::vector<unsigned char> const& message)
{
    if (check_point(std::span<unsigned char const, 32>(key.data(), 32)) != PointCheck::Valid)
        return false;
    // The first half of a signature encodes a curve point and the second half a scalar, so each
    // gets its own check.
    if (check_point(std::span<unsigned char const, 32>(signature.data(), 32)) != PointCheck::Valid)
        return false;
    if (!scalar_canonical(std::span(signature).subspan(32)))
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Ed25519 takes the whole message in one call. Only 1 means success; OpenSSL reports failures
    // as 0 or a negative value, so a plain truth test would accept some errors.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

}

// With no app config the build counts as production, which selects the stricter signature rules.
SignatureEnvironment current_signature_environment()
{
    auto const* config = app_context::app_config();
    return { .production_build = !config || config->env == app_context::AppEnv::Prod,
        .production_service = app_context::service_env() == app_context::AppEnv::Prod };
}

// A non-production build never requires a signature, and a production build on the production
// service requires one for every kind. A production build on another service exempts just "nyapp"
// and "nyplugin", so "app" still needs one there.
bool package_requires_signature(bool production_build, bool production_service, std::string_view kind)
{
    if (!production_build)
        return false;
    if (production_service)
        return true;
    return kind != "nyapp" && kind != "nyplugin";
}

// Without a config the list is empty; verify_checked_update then fails if a signature is required.
std::vector<std::string> embedded_update_public_keys()
{
    auto const* config = app_context::app_config();
    return config ? config->update_trusted_public_keys : std::vector<std::string> {};
}

// Surrounding blanks are removed first, so the offsets and lengths in the error messages refer to
// the trimmed text.
std::expected<std::vector<unsigned char>, UpdateError> decode_base64url(std::string_view text)
{
    text = trim(text);
    auto decoded = base::base64_decode_symbols(text, base::Base64Alphabet::url);
    if (!decoded) {
        auto const fault = decoded.error();
        if (fault.kind == base::Base64Fault::Kind::symbol)
            return std::unexpected(invalid(fmt::format("invalid base64url: invalid symbol {:?} at offset {}",
                text[fault.offset], fault.offset)));
        if (fault.kind == base::Base64Fault::Kind::length)
            return std::unexpected(invalid(fmt::format("invalid base64url: invalid length {}", text.size())));
        return std::unexpected(invalid("invalid base64url: non-zero trailing bits"));
    }
    return std::vector<unsigned char>(decoded->begin(), decoded->end());
}

// The length counts decoded bytes, not characters: a 32-byte key is 43 base64url symbols without
// padding. The label only names the value in the error message.
std::expected<std::vector<unsigned char>, UpdateError> decode_fixed(std::string_view text, std::size_t length,
    std::string_view label)
{
    auto bytes = decode_base64url(text);
    if (!bytes)
        return bytes;
    if (bytes->size() != length)
        return std::unexpected(invalid(fmt::format("{} must be {} bytes", label, length)));
    return bytes;
}

// Uses the environment of the running process; the overload below takes it as an argument, so the
// rules can be exercised for any combination.
std::expected<UpdatePackageInfo, UpdateError> verify_checked_update(UpdatePackageInfo package,
    UpdateVerifyTarget const& target, std::vector<std::string> const& trusted_keys)
{
    return verify_checked_update(std::move(package), target, trusted_keys, current_signature_environment());
}

std::expected<UpdatePackageInfo, UpdateError> verify_checked_update(UpdatePackageInfo package,
    UpdateVerifyTarget const& target, std::vector<std::string> const& trusted_keys, SignatureEnvironment environment)
{
    bool const required
        = package_requires_signature(environment.production_build, environment.production_service, target.kind);
    // Where no signature is required, an unsigned package is returned unchanged, even if trusted
    // keys are configured.
    if (!package.authentication) {
        if (required)
            return std::unexpected(invalid(fmt::format("{} builds require signed updates ({} channel package is unsigned)",
                environment.production_build ? "prod" : "dev", target.channel)));
        return package;
    }
    // With neither a key nor a requirement, a signed package is returned with its signatures
    // unread. Once a key is configured, a signature that is present must verify, even in a
    // development build.
    if (trusted_keys.empty() && !required)
        return package;

    auto const& authentication = *package.authentication;
    if (authentication.signatures.empty() || authentication.signatures.size() > 2)
        return std::unexpected(invalid("authentication must include 1 or 2 signatures"));
    // Reached only when a signature is required, since the early return above took the other case.
    if (trusted_keys.empty())
        return std::unexpected(invalid("no trusted update public keys are embedded in this build"));
    if (trusted_keys.size() > 2)
        return std::unexpected(invalid("at most two trusted update public keys are allowed"));

    // Signatures cover these decoded bytes, not the base64url text. The same buffer is parsed
    // later, so what was verified is what is read.
    auto manifest_bytes = VELMORA_TRY(decode_base64url(authentication.signed_));
    if (manifest_bytes.size() > MAX_MANIFEST_BYTES)
        return std::unexpected(invalid("signed manifest is too large"));

    // Every key is decoded before any signature is tried, so one malformed key fails the whole
    // call even if the other key would have verified.
    std::vector<std::vector<unsigned char>> keys;
    for (auto const& text : trusted_keys) {
        auto key = VELMORA_TRY(decode_fixed(text, 32, "public key"));
        switch (check_point(std::span<unsigned char const, 32>(key.data(), 32))) {
        case PointCheck::NotAPoint:
            return std::unexpected(invalid("invalid Ed25519 public key: not a point on the curve"));
        case PointCheck::SmallOrder:
        case PointCheck::Valid:
            // A small-order key is a point; it only never verifies.
            break;
        }
        keys.push_back(std::move(key));
    }

    bool verified = false;
    // One signature that verifies under one key is enough, with at most four pairs to try.
    // Signatures are decoded as they are reached: a malformed first one ends the call with an
    // error, while a second one is not looked at once the first has verified.
    for (auto const& text : authentication.signatures) {
        auto signature = VELMORA_TRY(decode_fixed(text, 64, "signature"));
        for (auto const& key : keys) {
            if (ed25519_verify(key, signature, manifest_bytes)) {
                verified = true;
                break;
            }
        }
        if (verified)
            break;
    }
    if (!verified)
        return std::unexpected(invalid("update authentication signature is invalid"));

    std::string_view const manifest_text(reinterpret_cast<char const*>(manifest_bytes.data()), manifest_bytes.size());
    auto manifest = json::parse_as<ManifestWire>(manifest_text);
    if (!manifest)
        return std::unexpected(invalid(fmt::format("signed manifest is not JSON: {}", manifest.error().text())));
    // From here the manifest is tied to the request. The comparisons are exact, so a manifest
    // signed for one channel or platform cannot be used for another.
    if (manifest->v != 1)
        return std::unexpected(invalid("signed manifest v must be 1"));
    if (manifest->kind != target.kind)
        return std::unexpected(invalid("signed kind does not match target"));
    if (manifest->target_id != target.target_id)
        return std::unexpected(invalid("signed targetId does not match target"));
    if (manifest->channel != target.channel)
        return std::unexpected(invalid("signed channel does not match target"));
    if (manifest->platform != target.platform)
        return std::unexpected(invalid("signed platform does not match target"));
    // A target without a version accepts whichever version was signed.
    if (target.version && manifest->version != *target.version)
        return std::unexpected(invalid("signed version does not match requested targetVersion"));
    // Only the "app" kind may leave the checksum out. A value made of blanks counts as missing,
    // though a present one is stored untrimmed.
    if (target.kind != "app" && trim(manifest->sha256).empty())
        return std::unexpected(invalid("signed package manifest requires sha256"));

    package.version = std::move(manifest->version);
    package.sha256 = std::move(manifest->sha256);
    // Version and checksum now come from the signed manifest; the other fields are still those the
    // caller passed in.
    return package;
}

}
