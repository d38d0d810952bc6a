#pragma once

// The television protocol's cryptography: its base64, the key derived from the PIN, the
// television's public key and the request numbers.

#include <airkan/error.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace airkan::crypto {

// Standard padded base64 with every "=" written as "$".
std::string custom_base64_encode(std::span<std::uint8_t const> bytes);
inline std::string custom_base64_encode(std::string_view bytes)
{
    return custom_base64_encode(std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
}
// Accepts "$" or "=" padding; canonical padding and zero trailing bits are required.
error::Result<std::vector<std::uint8_t>> custom_base64_decode(std::string_view text);

// The AES-128 key and IV a PIN unlocks: 10000 chained HMAC-SHA-256 rounds keyed with the
// protocol's derivation text over the 1024-byte buffer of the repeated PIN and additional text.
struct DerivedKey {
    std::array<std::uint8_t, 16> key;
    std::array<std::uint8_t, 16> iv;
};
std::array<std::uint8_t, 32> derive_digest(std::string_view pin, std::string_view additional, std::string_view derivation_text);
error::Result<DerivedKey> derive_key(std::string_view pin, std::string_view additional, std::string_view derivation_text);

// The television's public key text from its encrypted form; WrongCode when the PIN is not the one.
error::Result<std::string> decrypt_tv_public_key(std::string_view pin, std::string_view additional,
    std::string_view encrypted, std::string_view derivation_text);

// Raw RSA (no padding) of the payload under the television's DER key, as a 256-byte block in
// the protocol's base64.
error::Result<std::string> rsa_encrypt_with_tv_pubkey(std::span<std::uint8_t const> payload, std::string_view tv_key);

// The check digit the television expects in front of the second to fifth digits of a magic.
// The rule is shared with the television's firmware and is therefore a setting.
using MagicCheckRule = std::function<std::uint32_t(std::array<std::uint32_t, 4> const& digits)>;
std::uint32_t default_magic_check(std::array<std::uint32_t, 4> const& digits);
std::uint32_t generate_magic(MagicCheckRule const& rule = default_magic_check);

// 1 to 128 bytes of ASCII letters, digits, '-' and '_'.
error::Result<void> check_device_id(std::string_view id);

}
