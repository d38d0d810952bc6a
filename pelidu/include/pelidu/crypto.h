#pragma once

// The client's RSA identity, loaded or made once, and its public key as the device reads it.

#include <pelidu/error.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pelidu::crypto {

// The client's RSA identity. Immutable once loaded and shared read-only by every connection;
// OpenSSL wipes the private key when the last holder lets it go.
class KeyPair {
public:
    // The key file is `path`, or "adbkey" inside it when `path` is a directory. A missing file
    // gets a fresh 2048-bit key (written owner-only through "<name>.tmp") and a "<name>.pub"
    // companion; an unusable file is an error and is left alone.
    static std::expected<std::shared_ptr<KeyPair const>, error::Error> load_or_create(std::filesystem::path const& path);
    // Takes a PEM text (PKCS#8 or PKCS#1) without touching any file.
    static std::expected<std::shared_ptr<KeyPair const>, error::Error> from_pem(std::string const& pem);

    ~KeyPair();
    KeyPair(KeyPair const&) = delete;
    KeyPair& operator=(KeyPair const&) = delete;

    // base64 of the 524-byte public key record, " pelidu@client" and a NUL: 715 bytes.
    std::expected<std::string, error::Error> android_pubkey_string() const;
    // PKCS#1 v1.5 signature over the 20-byte token taken as a SHA-1 digest.
    std::expected<std::vector<std::uint8_t>, error::Error> sign_token(std::span<std::uint8_t const> token) const;

    void* evp_pkey() const { return m_pkey; }

private:
    explicit KeyPair(void* pkey)
        : m_pkey(pkey)
    {
    }
    void* m_pkey;
};

// The 524-byte record of an RSA public key (modulus n little-endian, exponent e).
std::expected<std::array<std::uint8_t, 524>, error::Error> android_pubkey_record(
    std::span<std::uint8_t const> modulus_be, std::uint64_t exponent);

}
