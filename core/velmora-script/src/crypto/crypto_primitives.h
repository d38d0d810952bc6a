#pragma once

// The cryptographic operations behind `crypto.subtle`, on plain bytes, over OpenSSL. Nothing
// here knows about script values: the script layer checks algorithms, usages and key types
// and hands over bytes it already copied. A failure names the web's exception for it
// ("OperationError", "DataError", ...) so that the script layer can throw the right
// DOMException.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::script::crypto {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<std::uint8_t const>;

struct Failure {
    std::string dom_name; // "OperationError", "DataError", "NotSupportedError"
    std::string message;
};

template<typename T>
using Result = std::expected<T, Failure>;

// Hash names as the web spells them: "SHA-1", "SHA-256", "SHA-384", "SHA-512".
std::size_t hash_block_bits(std::string_view hash);

Result<void> random_fill(std::span<std::uint8_t> target);
std::string random_uuid();

Result<Bytes> digest(std::string_view hash, View data);

Result<Bytes> hmac_sign(std::string_view hash, View key, View data);
Result<bool> hmac_verify(std::string_view hash, View key, View signature, View data);

Result<Bytes> aes_gcm(bool encrypt, View key, View iv, View additional_data, std::size_t tag_bytes, View data);
Result<Bytes> aes_cbc(bool encrypt, View key, View iv, View data);
// `length_bits` low bits of the 16-byte counter block count blocks; they wrap without carrying
// into the rest of the block.
Result<Bytes> aes_ctr(View key, View counter, unsigned length_bits, View data);

// RSA keys travel as DER: SubjectPublicKeyInfo for public keys, PKCS #8 for private keys.
struct RsaKeyInfo {
    Bytes der;
    bool is_private = false;
    unsigned modulus_bits = 0;
    Bytes public_exponent; // big-endian, no leading zeros
};
struct RsaComponents { // big-endian unsigned integers, as JSON Web Keys carry them
    Bytes n, e, d, p, q, dp, dq, qi;
};
Result<RsaKeyInfo> rsa_parse(bool is_private, View der);
Result<RsaKeyInfo> rsa_from_components(RsaComponents const& components);
Result<RsaComponents> rsa_components(RsaKeyInfo const& key);
struct RsaKeyPair {
    RsaKeyInfo public_key;
    RsaKeyInfo private_key;
};
Result<RsaKeyPair> rsa_generate(unsigned modulus_bits, View public_exponent);

enum class RsaSignature { Pkcs1v15, Pss };
Result<Bytes> rsa_sign(RsaSignature scheme, std::string_view hash, View private_der, std::size_t salt_length, View data);
Result<bool> rsa_verify(RsaSignature scheme, std::string_view hash, View public_der, std::size_t salt_length,
    View signature, View data);
Result<Bytes> rsa_oaep(bool encrypt, std::string_view hash, View key_der, View label, View data);

// Ed25519 keys: 32-byte raw public key, 32-byte private seed.
struct Ed25519Pair {
    Bytes public_key;
    Bytes private_seed;
};
Result<Bytes> ed25519_public_from_spki(View der);
Result<Ed25519Pair> ed25519_from_pkcs8(View der);
Result<Bytes> ed25519_public_of(View private_seed);
Result<Bytes> ed25519_spki(View public_key);
Result<Bytes> ed25519_pkcs8(View private_seed);
Result<Ed25519Pair> ed25519_generate();
Result<Bytes> ed25519_sign(View private_seed, View data);
Result<bool> ed25519_verify(View public_key, View signature, View data);

// Unpadded base64 with the URL-safe alphabet, as JSON Web Keys use it. Decoding refuses any
// other character, padding included, and a length that leaves stray bits.
std::string base64url_encode(View data);
Result<Bytes> base64url_decode(std::string_view text);

}
