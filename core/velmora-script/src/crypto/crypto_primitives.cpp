/*
 * Wraps OpenSSL behind stateless functions for hashing, HMAC, AES, RSA, Ed25519, random data and
 * base64url, with results and failures returned as values. RSA keys travel between calls as DER
 * and Ed25519 keys as raw 32-byte values, so an operation rebuilds its OpenSSL key from bytes,
 * uses it and drops it. Failures carry a DOM exception name and a message. The state shared
 * between calls is OpenSSL's error queue, which the failure helpers empty, as do the verify
 * functions once they have a verdict. The helpers in the unnamed namespace do the parsing,
 * encoding and cipher steps that the public functions combine.
 */
#include "crypto_primitives.h"

#include <velmora/base/text/base64.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <velmora/base/try.h>

#include <fmt/format.h>

#include <array>
#include <memory>

namespace velmora::script::crypto {

namespace {

// Deleters for the owning pointers below, so that an early return on failure still releases
// whatever OpenSSL objects were created by then. unique_ptr calls them only for non-null pointers.
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct PkeyCtxFree { void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); } };
struct MdCtxFree { void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); } };
struct CipherCtxFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
// Wipes the number before freeing it, because Bn also holds private RSA values such as d, p and q.
struct BnFree { void operator()(BIGNUM* p) const { BN_clear_free(p); } };
struct ParamBldFree { void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); } };
struct ParamFree { void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); } };
struct P8Free { void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); } };

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The queued OpenSSL errors as one line, and the queue emptied, so that a failure never
// leaks into the report of a later, unrelated one.
std::string openssl_reason()
{
    std::string text;
    // ERR_get_error removes the oldest entry and returns 0 once the queue is empty, so the loop
    // both collects and clears.
    while (unsigned long code = ERR_get_error()) {
        std::array<char, 256> buffer {};
        ERR_error_string_n(code, buffer.data(), buffer.size());
        if (!text.empty())
            text += "; ";
        text += buffer.data();
    }
    return text;
}

// For failures whose message is fixed. The queued OpenSSL errors are discarded rather than
// reported, and the caller chooses the DOM exception name.
Failure fail(std::string_view dom_name, std::string_view message)
{
    (void)openssl_reason();
    return Failure { std::string(dom_name), std::string(message) };
}

// For failures where OpenSSL's own reason helps: it is appended after a colon, or left out when
// nothing was queued. The name is always OperationError.
Failure operation_failed(std::string_view what)
{
    // This empties the queue, so the text has to be kept in a variable: a second call would return
    // an empty string.
    auto reason = openssl_reason();
    return Failure { "OperationError", reason.empty() ? std::string(what) : fmt::format("{}: {}", what, reason) };
}

// Names match exactly, including case and hyphen: "SHA-256" is found, "sha256" gives nullptr. The
// returned digests are static OpenSSL objects and must not be freed.
EVP_MD const* hash_md(std::string_view hash)
{
    if (hash == "SHA-1")
        return EVP_sha1();
    if (hash == "SHA-256")
        return EVP_sha256();
    if (hash == "SHA-384")
        return EVP_sha384();
    if (hash == "SHA-512")
        return EVP_sha512();
    return nullptr;
}

// Turns an unknown name into NotSupportedError, so callers can use the returned pointer without a
// null check.
Result<EVP_MD const*> require_md(std::string_view hash)
{
    if (auto const* md = hash_md(hash))
        return md;
    return std::unexpected(fail("NotSupportedError", fmt::format("unsupported hash {}", hash)));
}

// OpenSSL wants non-null pointers even for empty inputs.
unsigned char const* ptr(View data)
{
    // Static, so the address stays valid after the function returns. It is paired with a length of
    // 0, so the byte is not read as data.
    static unsigned char const empty = 0;
    return data.empty() ? &empty : data.data();
}

// Big-endian bytes with no leading zeros: 65537 becomes 01 00 01. Zero has no significant bytes
// and gives an empty result.
Bytes bn_bytes(BIGNUM const* bn)
{
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    return out;
}

// Reads big-endian bytes; leading zeros do not change the value and an empty view gives zero. The
// result is null if OpenSSL cannot allocate the number.
Bn bn_of(View bytes)
{
    return Bn(BN_bin2bn(ptr(bytes), static_cast<int>(bytes.size()), nullptr));
}

// Encodes the public half of a key as SubjectPublicKeyInfo. It also works on a full key pair,
// which rsa_generate relies on.
Result<Bytes> spki_der(EVP_PKEY* key)
{
    // With a null output pointer the encoder only reports the size, so the buffer can be allocated
    // exactly.
    int const length = i2d_PUBKEY(key, nullptr);
    if (length <= 0)
        return std::unexpected(operation_failed("public key encoding failed"));
    Bytes out(static_cast<std::size_t>(length));
    // The encoder moves the pointer it is given past the written bytes, so it gets a copy and not
    // the buffer's own pointer.
    unsigned char* cursor = out.data();
    i2d_PUBKEY(key, &cursor);
    return out;
}

// Encodes the private key as unencrypted PKCS#8, measuring first and then writing, as spki_der
// does. The key must hold its private half.
Result<Bytes> pkcs8_der(EVP_PKEY* key)
{
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(EVP_PKEY2PKCS8(key));
    if (!info)
        return std::unexpected(operation_failed("private key encoding failed"));
    int const length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
    if (length <= 0)
        return std::unexpected(operation_failed("private key encoding failed"));
    Bytes out(static_cast<std::size_t>(length));
    unsigned char* cursor = out.data();
    i2d_PKCS8_PRIV_KEY_INFO(info.get(), &cursor);
    return out;
}

// Parses DER that must be consumed whole: trailing bytes make the key data invalid.
Pkey parse_spki(View der)
{
    unsigned char const* cursor = ptr(der);
    // The decoder advances cursor to the first byte it did not use. A valid key followed by one
    // extra byte therefore leaves cursor one short of the end, and the key is dropped.
    Pkey key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
    if (key && cursor != ptr(der) + der.size())
        key.reset();
    return key;
}

// Parses in two stages: the DER becomes a PKCS#8 structure, which must use up the whole input, and
// that structure becomes a key. Null means that either stage failed.
Pkey parse_pkcs8(View der)
{
    unsigned char const* cursor = ptr(der);
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    if (!info || cursor != ptr(der) + der.size())
        return nullptr;
    return Pkey(EVP_PKCS82PKEY(info.get()));
}

// Common entry for RSA operations on stored keys. Well-formed DER of another key type, such as
// Ed25519, gets the same DataError as broken DER.
Result<Pkey> rsa_key(bool is_private, View der)
{
    Pkey key = is_private ? parse_pkcs8(der) : parse_spki(der);
    if (!key || !EVP_PKEY_is_a(key.get(), "RSA"))
        return std::unexpected(fail("DataError", is_private ? "invalid RSA private key" : "invalid RSA public key"));
    return key;
}

// Builds the description handed to callers by encoding the key again, so the DER comes from the
// parsed key and is not a copy of the caller's input.
Result<RsaKeyInfo> rsa_info(EVP_PKEY* key, bool is_private)
{
    RsaKeyInfo info;
    info.is_private = is_private;
    info.der = VELMORA_TRY(is_private ? pkcs8_der(key) : spki_der(key));
    info.modulus_bits = static_cast<unsigned>(EVP_PKEY_get_bits(key));
    // Starts as null so that OpenSSL allocates the number. The caller then owns it, hence the
    // wrapper right after the call.
    BIGNUM* e = nullptr;
    if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e))
        return std::unexpected(operation_failed("RSA key has no public exponent"));
    Bn owned(e);
    info.public_exponent = bn_bytes(e);
    return info;
}

// Checks the length before the call, so seed.data() is known to point at 32 bytes and needs no
// ptr().
Result<Pkey> ed25519_private_key(View seed)
{
    if (seed.size() != 32)
        return std::unexpected(fail("DataError", "Ed25519 private keys are 32 bytes"));
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    if (!key)
        return std::unexpected(fail("DataError", "invalid Ed25519 private key"));
    return key;
}

Result<Bytes> ed25519_raw_public(EVP_PKEY* key)
{
    Bytes out(32);
    std::size_t length = out.size();
    if (!EVP_PKEY_get_raw_public_key(key, out.data(), &length) || length != 32)
        return std::unexpected(operation_failed("Ed25519 public key unavailable"));
    return out;
}

// Runs one whole message through a context that is already set up. It serves CBC and CTR; GCM has
// its own path because of the tag and the additional data.
Result<Bytes> cipher_run(EVP_CIPHER_CTX* ctx, View data)
{
    // Leaves room for one extra block, since CBC encryption pads by 1 to 16 bytes: 20 bytes become
    // 32, and 16 also become 32.
    Bytes out(data.size() + 16);
    int written = 0;
    if (!EVP_CipherUpdate(ctx, out.data(), &written, ptr(data), static_cast<int>(data.size())))
        return std::unexpected(operation_failed("cipher failed"));
    int tail = 0;
    if (!EVP_CipherFinal_ex(ctx, out.data() + written, &tail))
        return std::unexpected(operation_failed("cipher failed"));
    // Trims to what was really written: CTR leaves the spare 16 bytes unused, and CBC decryption
    // removes the padding.
    out.resize(static_cast<std::size_t>(written + tail));
    return out;
}

// The mode is 'g' for GCM and 'c' for CBC; any other letter selects CTR, for which aes_ctr passes
// 't'. Key lengths other than 16, 24 or 32 bytes give nullptr, which callers report as an invalid
// key length.
EVP_CIPHER const* aes_cipher(char mode, std::size_t key_bytes)
{
    switch (key_bytes) {
    case 16: return mode == 'g' ? EVP_aes_128_gcm() : mode == 'c' ? EVP_aes_128_cbc() : EVP_aes_128_ctr();
    case 24: return mode == 'g' ? EVP_aes_192_gcm() : mode == 'c' ? EVP_aes_192_cbc() : EVP_aes_192_ctr();
    case 32: return mode == 'g' ? EVP_aes_256_gcm() : mode == 'c' ? EVP_aes_256_cbc() : EVP_aes_256_ctr();
    default: return nullptr;
    }
}

// Uses the same digest for the padding and for its mask function MGF1, so both sides of an
// exchange need to agree on one hash only. The context must already be initialised and have its
// padding mode set.
Result<void> set_rsa_hash(EVP_PKEY_CTX* ctx, EVP_MD const* md, bool oaep)
{
    int const ok = oaep ? EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) : EVP_PKEY_CTX_set_signature_md(ctx, md);
    if (ok <= 0 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) <= 0)
        return std::unexpected(operation_failed("RSA parameters refused"));
    return {};
}

}

// Block size in bits, not digest size: SHA-256 gives 64 * 8 = 512 and SHA-512 gives 128 * 8 =
// 1024. An unknown hash gives 0 and not a failure, so callers must check for it.
std::size_t hash_block_bits(std::string_view hash)
{
    auto const* md = hash_md(hash);
    return md ? static_cast<std::size_t>(EVP_MD_get_block_size(md)) * 8 : 0;
}

Result<void> random_fill(std::span<std::uint8_t> target)
{
    if (target.empty())
        return {};
    if (RAND_bytes(target.data(), static_cast<int>(target.size())) != 1)
        return std::unexpected(operation_failed("random source failed"));
    return {};
}

std::string random_uuid()
{
    std::array<std::uint8_t, 16> bytes {};
    if (RAND_bytes(bytes.data(), bytes.size()) != 1)
        // The generator has no way to fail in script; the OS source is the fallback.
        RAND_priv_bytes(bytes.data(), bytes.size());
    // Keeps the low four bits and forces the high four to 4: 0xab becomes 0x4b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    // Keeps the low six bits and forces the top two to binary 10: 0xff becomes 0xbf.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits plus 4
        // dashes are the 36 characters reserved above.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text;
}

// Hashes the whole input in one call. Empty data is valid and gives the digest of the empty
// message.
Result<Bytes> digest(std::string_view hash, View data)
{
    auto const* md = VELMORA_TRY(require_md(hash));
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int length = 0;
    if (!EVP_Digest(ptr(data), data.size(), out.data(), &length, md, nullptr))
        return std::unexpected(operation_failed("digest failed"));
    out.resize(length);
    return out;
}

Result<Bytes> hmac_sign(std::string_view hash, View key, View data)
{
    auto const* md = VELMORA_TRY(require_md(hash));
    Pkey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_HMAC, nullptr, ptr(key), key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, pkey.get()) != 1)
        return std::unexpected(operation_failed("HMAC setup failed"));
    // Large enough for the biggest digest OpenSSL supports. length goes in as the capacity and
    // comes out as the real size, for example 32 for SHA-256.
    Bytes out(EVP_MAX_MD_SIZE);
    std::size_t length = out.size();
    if (EVP_DigestSign(ctx.get(), out.data(), &length, ptr(data), data.size()) != 1)
        return std::unexpected(operation_failed("HMAC failed"));
    out.resize(length);
    return out;
}

// Recomputes the signature and compares. A mismatch is the value false; an unsupported hash or an
// OpenSSL error is a failure.
Result<bool> hmac_verify(std::string_view hash, View key, View signature, View data)
{
    auto expected = VELMORA_TRY(hmac_sign(hash, key, data));
    // The sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both
    // sides. Its running time does not depend on where the bytes differ, which an ordinary
    // comparison would reveal.
    return signature.size() == expected.size() && CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) == 0;
}

// The tag sits directly after the ciphertext, both in what encryption returns and in what
// decryption expects. With a 16-byte tag, 20 bytes of plaintext give 36 bytes, and those 36 split
// back into 20 and 16.
Result<Bytes> aes_gcm(bool encrypt, View key, View iv, View additional_data, std::size_t tag_bytes, View data)
{
    auto const* cipher = aes_cipher('g', key.size());
    if (!cipher)
        return std::unexpected(fail("OperationError", "invalid AES key length"));
    if (iv.empty())
        return std::unexpected(fail("OperationError", "the AES-GCM iv must not be empty"));
    // Without this check data.size() - tag_bytes below would wrap round to a huge unsigned number.
    if (!encrypt && data.size() < tag_bytes)
        return std::unexpected(fail("OperationError", "the data is shorter than the tag"));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The order matters: the cipher is chosen first, then the iv length is set, and only then are
    // key and iv loaded, because the iv is read using the length in force at that moment. The -1
    // keeps the direction set by the first call.
    if (!ctx || !EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0)
        || !EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr)
        || !EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), iv.data(), -1))
        return std::unexpected(operation_failed("AES-GCM setup failed"));
    int ignored = 0;
    // A null output pointer marks the bytes as additional data: authenticated but not encrypted.
    // GCM needs them before the first byte of the body.
    if (!additional_data.empty()
        && !EVP_CipherUpdate(ctx.get(), nullptr, &ignored, additional_data.data(), static_cast<int>(additional_data.size())))
        return std::unexpected(operation_failed("AES-GCM failed"));

    View body = encrypt ? data : data.first(data.size() - tag_bytes);
    Bytes out(body.size() + tag_bytes);
    int written = 0;
    if (!EVP_CipherUpdate(ctx.get(), out.data(), &written, ptr(body), static_cast<int>(body.size())))
        return std::unexpected(operation_failed("AES-GCM failed"));
    if (!encrypt) {
        // The expected tag must be set before the final call, which does the comparison. It is
        // copied because the control call takes a non-const pointer.
        Bytes tag(data.end() - static_cast<std::ptrdiff_t>(tag_bytes), data.end());
        if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes), tag.data()))
            return std::unexpected(operation_failed("AES-GCM failed"));
    }
    int tail = 0;
    // When decrypting, this is where the tag is checked. On a mismatch the function returns
    // without out, so plaintext that failed authentication does not reach the caller.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1)
        return std::unexpected(fail("OperationError", "the data could not be authenticated"));
    written += tail;
    if (encrypt) {
        // The tag exists only after the final call. It is written straight behind the ciphertext,
        // into the tag_bytes reserved when out was sized.
        if (!EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes), out.data() + written))
            return std::unexpected(operation_failed("AES-GCM tag unavailable"));
        written += static_cast<int>(tag_bytes);
    }
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// Uses OpenSSL's default PKCS#7 padding, so encryption output is always longer than its input, and
// decryption fails if the length is not a multiple of 16 or the padding is wrong.
Result<Bytes> aes_cbc(bool encrypt, View key, View iv, View data)
{
    auto const* cipher = aes_cipher('c', key.size());
    if (!cipher)
        return std::unexpected(fail("OperationError", "invalid AES key length"));
    if (iv.size() != 16)
        return std::unexpected(fail("OperationError", "the AES-CBC iv must be 16 bytes"));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || !EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0))
        return std::unexpected(operation_failed("AES-CBC setup failed"));
    auto out = cipher_run(ctx.get(), data);
    // Replaces the error from cipher_run with a fixed message, so OpenSSL's reason for a failed
    // decryption is not passed on.
    if (!out && !encrypt)
        return std::unexpected(fail("OperationError", "the data could not be decrypted"));
    return out;
}

// Encryption and decryption are the same operation in CTR mode, so there is no direction flag.
// Example: length_bits 8, last counter byte 0xfe and 50 bytes of data make 4 blocks. Two remain
// before the wrap (0xfe, 0xff), so 32 bytes run from the given counter and the other 18 from a
// counter whose last byte is 0.
Result<Bytes> aes_ctr(View key, View counter, unsigned length_bits, View data)
{
    auto const* cipher = aes_cipher('t', key.size());
    if (!cipher)
        return std::unexpected(fail("OperationError", "invalid AES key length"));
    if (counter.size() != 16)
        return std::unexpected(fail("OperationError", "the AES-CTR counter must be 16 bytes"));
    if (length_bits == 0 || length_bits > 128)
        return std::unexpected(fail("OperationError", "the AES-CTR length must be between 1 and 128"));

    // OpenSSL increments the whole block; the web increments only the low `length_bits` bits.
    // So the input is split where those bits wrap round, and the second part starts again from
    // a counter whose low bits are zero.
    std::array<std::uint8_t, 16> block {};
    std::copy(counter.begin(), counter.end(), block.begin());
    // Rounds up, because a partial last block uses up a counter value too: 33 bytes count as 3
    // blocks.
    std::size_t const blocks = (data.size() + 15) / 16;
    std::size_t before_wrap = blocks; // blocks until the low bits wrap
    if (length_bits <= 64) {
        std::uint64_t low = 0;
        // Reads the last eight bytes of the block as a big-endian number, enough to hold the
        // counter bits for lengths up to 64.
        for (std::size_t i = 8; i < 16; ++i)
            low = (low << 8) | block[i];
        // A shift by 64 is undefined for a 64-bit type, so the full mask is written out
        // separately.
        std::uint64_t const mask = length_bits == 64 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << length_bits) - 1;
        // More blocks than counter values would reuse keystream: with length_bits 1 there are 2
        // values, so 33 bytes are refused. Length 64 is left out because mask + 1 would overflow
        // to 0.
        if (length_bits < 64 && blocks > mask + 1)
            return std::unexpected(fail("OperationError", "the counter would repeat"));
        // Wraps to 0 when the counter bits are all zero and the length is 64 (2^64 blocks).
        std::uint64_t const remaining = mask - (low & mask) + 1;
        if (remaining != 0 && remaining < blocks)
            before_wrap = static_cast<std::size_t>(remaining);
    }
    // Longer counters cannot wrap within any input that fits in memory.

    Bytes out;
    out.reserve(data.size());
    // Gives each part its own context, so its keystream begins exactly at the block passed in, and
    // appends the result to out.
    auto run = [&](std::array<std::uint8_t, 16> const& start, View part) -> Result<void> {
        CipherCtx ctx(EVP_CIPHER_CTX_new());
        if (!ctx || !EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), start.data()))
            return std::unexpected(operation_failed("AES-CTR setup failed"));
        auto chunk = VELMORA_TRY(cipher_run(ctx.get(), part));
        out.insert(out.end(), chunk.begin(), chunk.end());
        return {};
    };
    // If a second part follows, first is a multiple of 16, so the split falls on a block boundary
    // and no keystream is lost between the parts.
    std::size_t const first = std::min(data.size(), before_wrap * 16);
    VELMORA_TRY_VOID(run(block, data.first(first)));
    if (first < data.size()) {
        // Clear the low `length_bits` bits: the counter wrapped to zero.
        for (unsigned bit = 0; bit < length_bits; ++bit)
            block[15 - bit / 8] = static_cast<std::uint8_t>(block[15 - bit / 8] & ~(1u << (bit % 8)));
        VELMORA_TRY_VOID(run(block, data.subspan(first)));
    }
    return out;
}

// Checks imported DER by parsing it, then returns the key encoded afresh together with its size
// and exponent.
Result<RsaKeyInfo> rsa_parse(bool is_private, View der)
{
    auto key = VELMORA_TRY(rsa_key(is_private, der));
    return rsa_info(key.get(), is_private);
}

// Builds a key from separate big-endian numbers. The presence of d alone decides whether it is
// private, and a private key must then bring all of its CRT values.
Result<RsaKeyInfo> rsa_from_components(RsaComponents const& c)
{
    bool const is_private = !c.d.empty();
    if (c.n.empty() || c.e.empty())
        return std::unexpected(fail("DataError", "RSA keys need n and e"));
    if (is_private && (c.p.empty() || c.q.empty() || c.dp.empty() || c.dq.empty() || c.qi.empty()))
        return std::unexpected(fail("DataError", "RSA private keys need p, q, dp, dq and qi"));

    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
    // The builder keeps only pointers to the numbers, so they must stay alive until
    // OSSL_PARAM_BLD_to_param has copied them. Growth of the vector moves the owning pointers but
    // not the numbers themselves.
    std::vector<Bn> numbers;
    auto push = [&](char const* name, Bytes const& value) {
        numbers.push_back(bn_of(value));
        return numbers.back() && OSSL_PARAM_BLD_push_BN(builder.get(), name, numbers.back().get());
    };
    // The chain stops at the first number that cannot be created or pushed, and a null builder is
    // caught before push uses it.
    bool ok = builder && push(OSSL_PKEY_PARAM_RSA_N, c.n) && push(OSSL_PKEY_PARAM_RSA_E, c.e);
    if (ok && is_private)
        ok = push(OSSL_PKEY_PARAM_RSA_D, c.d) && push(OSSL_PKEY_PARAM_RSA_FACTOR1, c.p)
            && push(OSSL_PKEY_PARAM_RSA_FACTOR2, c.q) && push(OSSL_PKEY_PARAM_RSA_EXPONENT1, c.dp)
            && push(OSSL_PKEY_PARAM_RSA_EXPONENT2, c.dq) && push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, c.qi);
    if (!ok)
        return std::unexpected(operation_failed("RSA parameters refused"));
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0
        || EVP_PKEY_fromdata(ctx.get(), &raw, is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return std::unexpected(fail("DataError", "invalid RSA key"));
    Pkey key(raw);
    if (is_private) {
        // A private key whose numbers do not belong together would sign garbage.
        PkeyCtx check(EVP_PKEY_CTX_new(key.get(), nullptr));
        if (!check || EVP_PKEY_pairwise_check(check.get()) != 1)
            return std::unexpected(fail("DataError", "inconsistent RSA private key"));
    }
    return rsa_info(key.get(), is_private);
}

// The reverse of rsa_from_components, working from the stored DER. For a public key only n and e
// are filled in, and the empty d is what marks the result as public there.
Result<RsaComponents> rsa_components(RsaKeyInfo const& info)
{
    auto key = VELMORA_TRY(rsa_key(info.is_private, info.der));
    RsaComponents out;
    struct Field {
        char const* name;
        Bytes* target;
    };
    std::vector<Field> fields { { OSSL_PKEY_PARAM_RSA_N, &out.n }, { OSSL_PKEY_PARAM_RSA_E, &out.e } };
    if (info.is_private)
        fields.insert(fields.end(),
            { { OSSL_PKEY_PARAM_RSA_D, &out.d }, { OSSL_PKEY_PARAM_RSA_FACTOR1, &out.p },
                { OSSL_PKEY_PARAM_RSA_FACTOR2, &out.q }, { OSSL_PKEY_PARAM_RSA_EXPONENT1, &out.dp },
                { OSSL_PKEY_PARAM_RSA_EXPONENT2, &out.dq }, { OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &out.qi } });
    for (auto const& field : fields) {
        // Reset to null on each pass so that OpenSSL allocates a new number, which owned then
        // frees at the end of the pass.
        BIGNUM* value = nullptr;
        if (!EVP_PKEY_get_bn_param(key.get(), field.name, &value))
            return std::unexpected(fail("OperationError", "the RSA key lacks a component for export"));
        Bn owned(value);
        *field.target = bn_bytes(value);
    }
    return out;
}

Result<RsaKeyPair> rsa_generate(unsigned modulus_bits, View public_exponent)
{
    // Below 512 bits OpenSSL refuses; far above 16384 bits generation would hold the thread for
    // minutes.
    if (modulus_bits < 512 || modulus_bits > 16384)
        return std::unexpected(fail("OperationError", "unsupported RSA modulus length"));
    Bn exponent = bn_of(public_exponent);
    // Compares values and not bytes, so 00 01 00 01 is accepted as 65537. An empty exponent reads
    // as zero and is refused.
    if (!exponent || (!BN_is_word(exponent.get(), 3) && !BN_is_word(exponent.get(), 65537)))
        return std::unexpected(fail("OperationError", "the RSA public exponent must be 3 or 65537"));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0
        || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(modulus_bits)) <= 0
        || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
        return std::unexpected(operation_failed("RSA key generation failed"));
    Pkey key(raw);
    RsaKeyPair pair;
    // Both halves are encoded from the same generated key; the flag only selects
    // SubjectPublicKeyInfo or PKCS#8.
    pair.public_key = VELMORA_TRY(rsa_info(key.get(), false));
    pair.private_key = VELMORA_TRY(rsa_info(key.get(), true));
    return pair;
}

// Hashes and signs in one step. salt_length is used only for PSS; otherwise OpenSSL's default
// PKCS#1 v1.5 padding applies.
Result<Bytes> rsa_sign(RsaSignature scheme, std::string_view hash, View private_der, std::size_t salt_length, View data)
{
    auto const* md = VELMORA_TRY(require_md(hash));
    auto key = VELMORA_TRY(rsa_key(true, private_der));
    MdCtx ctx(EVP_MD_CTX_new());
    // Belongs to ctx and is released with it, so it must not be wrapped in a PkeyCtx.
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key.get()) != 1)
        return std::unexpected(operation_failed("RSA signing setup failed"));
    if (scheme == RsaSignature::Pss
        && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0
            || EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, static_cast<int>(salt_length)) <= 0
            || EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) <= 0))
        return std::unexpected(operation_failed("RSA-PSS parameters refused"));
    std::size_t length = 0;
    // With a null output this only asks for the signature size, which follows the modulus: 256
    // bytes for a 2048-bit key.
    if (EVP_DigestSign(ctx.get(), nullptr, &length, ptr(data), data.size()) != 1)
        return std::unexpected(operation_failed("RSA signing failed"));
    Bytes out(length);
    if (EVP_DigestSign(ctx.get(), out.data(), &length, ptr(data), data.size()) != 1)
        return std::unexpected(operation_failed("RSA signing failed"));
    out.resize(length);
    return out;
}

// The PSS settings must match those used in rsa_sign, salt length included; otherwise a genuine
// signature comes out as false.
Result<bool> rsa_verify(RsaSignature scheme, std::string_view hash, View public_der, std::size_t salt_length,
    View signature, View data)
{
    auto const* md = VELMORA_TRY(require_md(hash));
    auto key = VELMORA_TRY(rsa_key(false, public_der));
    MdCtx ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key.get()) != 1)
        return std::unexpected(operation_failed("RSA verification setup failed"));
    if (scheme == RsaSignature::Pss
        && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0
            || EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, static_cast<int>(salt_length)) <= 0
            || EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) <= 0))
        return std::unexpected(operation_failed("RSA-PSS parameters refused"));
    int const verdict = EVP_DigestVerify(ctx.get(), ptr(signature), signature.size(), ptr(data), data.size());
    (void)openssl_reason(); // a wrong signature queues errors; it is an answer, not a failure
    // OpenSSL returns 0 or a negative number for a signature it does not accept, so only exactly 1
    // counts as valid.
    return verdict == 1;
}

Result<Bytes> rsa_oaep(bool encrypt, std::string_view hash, View key_der, View label, View data)
{
    auto const* md = VELMORA_TRY(require_md(hash));
    // Encryption takes the public key and decryption the private one, so key_der must be
    // SubjectPublicKeyInfo or PKCS#8 accordingly.
    auto key = VELMORA_TRY(rsa_key(!encrypt, key_der));
    PkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) <= 0
        || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0)
        return std::unexpected(operation_failed("RSA-OAEP setup failed"));
    VELMORA_TRY_VOID(set_rsa_hash(ctx.get(), md, true));
    if (!label.empty()) {
        // OpenSSL takes ownership of the label buffer.
        auto* copy = static_cast<unsigned char*>(OPENSSL_memdup(label.data(), label.size()));
        if (!copy || EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), copy, static_cast<int>(label.size())) <= 0) {
            // Ownership passes only when the call succeeds, so on failure the copy is still ours
            // to free. Freeing null does nothing.
            OPENSSL_free(copy);
            return std::unexpected(operation_failed("RSA-OAEP label refused"));
        }
    }
    // Called twice: first with a null output to learn the buffer size, then to do the work. When
    // decrypting, the first size is only an upper bound, so the result is trimmed afterwards.
    auto step = [&](unsigned char* out, std::size_t* length) {
        return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, length, ptr(data), data.size())
                       : EVP_PKEY_decrypt(ctx.get(), out, length, ptr(data), data.size());
    };
    std::size_t length = 0;
    if (step(nullptr, &length) <= 0)
        return std::unexpected(operation_failed(encrypt ? "RSA-OAEP encryption failed" : "RSA-OAEP decryption failed"));
    Bytes out(length);
    // OAEP uses up two digests and two bytes of the block: a 2048-bit key with SHA-256 takes at
    // most 256 - 64 - 2 = 190 bytes of data.
    if (step(out.data(), &length) <= 0)
        return std::unexpected(fail("OperationError", encrypt ? "the data is too long for the key" : "the data could not be decrypted"));
    out.resize(length);
    return out;
}

Result<Bytes> ed25519_public_from_spki(View der)
{
    Pkey key = parse_spki(der);
    if (!key || !EVP_PKEY_is_a(key.get(), "ED25519"))
        return std::unexpected(fail("DataError", "invalid Ed25519 public key"));
    return ed25519_raw_public(key.get());
}

// Extracts the 32-byte seed, which is all that the other Ed25519 functions need, and takes the
// public key that OpenSSL derived from it.
Result<Ed25519Pair> ed25519_from_pkcs8(View der)
{
    Pkey key = parse_pkcs8(der);
    if (!key || !EVP_PKEY_is_a(key.get(), "ED25519"))
        return std::unexpected(fail("DataError", "invalid Ed25519 private key"));
    Ed25519Pair pair;
    pair.private_seed.resize(32);
    std::size_t length = 32;
    if (!EVP_PKEY_get_raw_private_key(key.get(), pair.private_seed.data(), &length) || length != 32)
        return std::unexpected(fail("DataError", "invalid Ed25519 private key"));
    pair.public_key = VELMORA_TRY(ed25519_raw_public(key.get()));
    return pair;
}

Result<Bytes> ed25519_public_of(View private_seed)
{
    auto key = VELMORA_TRY(ed25519_private_key(private_seed));
    return ed25519_raw_public(key.get());
}

// Wraps a raw public key in SubjectPublicKeyInfo. The length is left to OpenSSL, which refuses
// anything but 32 bytes, and ptr() covers an empty view.
Result<Bytes> ed25519_spki(View public_key)
{
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, ptr(public_key), public_key.size()));
    if (!key)
        return std::unexpected(operation_failed("invalid Ed25519 public key"));
    return spki_der(key.get());
}

Result<Bytes> ed25519_pkcs8(View private_seed)
{
    auto key = VELMORA_TRY(ed25519_private_key(private_seed));
    return pkcs8_der(key.get());
}

// Any 32 random bytes form a valid Ed25519 seed, so the key is made by filling the seed and
// deriving the public half from it.
Result<Ed25519Pair> ed25519_generate()
{
    Ed25519Pair pair;
    pair.private_seed.resize(32);
    VELMORA_TRY_VOID(random_fill(pair.private_seed));
    pair.public_key = VELMORA_TRY(ed25519_public_of(pair.private_seed));
    return pair;
}

Result<Bytes> ed25519_sign(View private_seed, View data)
{
    auto key = VELMORA_TRY(ed25519_private_key(private_seed));
    MdCtx ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; OpenSSL refuses one here. The
    // message must also be passed in a single call, not in pieces.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::unexpected(operation_failed("Ed25519 signing setup failed"));
    Bytes out(64);
    std::size_t length = out.size();
    if (EVP_DigestSign(ctx.get(), out.data(), &length, ptr(data), data.size()) != 1)
        return std::unexpected(operation_failed("Ed25519 signing failed"));
    out.resize(length);
    return out;
}

Result<bool> ed25519_verify(View public_key, View signature, View data)
{
    if (public_key.size() != 32)
        return std::unexpected(fail("DataError", "Ed25519 public keys are 32 bytes"));
    // A signature of the wrong length cannot match and is answered with false, whereas a public
    // key of the wrong length is a DataError.
    if (signature.size() != 64)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::unexpected(operation_failed("Ed25519 verification setup failed"));
    int const verdict = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), ptr(data), data.size());
    (void)openssl_reason();
    return verdict == 1;
}

std::string base64url_encode(View data) { return base::base64_encode(data, base::Base64Alphabet::url, false); }

Result<Bytes> base64url_decode(std::string_view text)
{
    auto decoded = base::base64_decode_symbols(text, base::Base64Alphabet::url);
    // The Failure is built directly, without fail(), so the OpenSSL error queue is left untouched
    // here.
    if (!decoded)
        return std::unexpected(Failure { "DataError", "invalid base64url text" });
    return Bytes(decoded->begin(), decoded->end());
}

}
