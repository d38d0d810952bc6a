#include <airkan/crypto.h>

#include <velmora/base/text/base64.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>

namespace airkan::crypto {

using error::Error;
using error::ErrorKind;

namespace {
std::string ssl_text()
{
    auto code = ERR_get_error();
    ERR_clear_error();
    if (!code)
        return "unknown error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}
}

std::string custom_base64_encode(std::span<std::uint8_t const> bytes)
{
    auto text = velmora::base::base64_encode(bytes, velmora::base::Base64Alphabet::standard, true);
    for (char& c : text)
        if (c == '=')
            c = '$';
    return text;
}

error::Result<std::vector<std::uint8_t>> custom_base64_decode(std::string_view text)
{
    std::string t(text);
    for (char& c : t)
        if (c == '$')
            c = '=';
    auto fail = [](std::string why) { return std::unexpected(Error::crypto(fmt::format("Base64 decode failed: {}", why))); };
    if (t.size() % 4 != 0)
        return fail("Invalid padding");
    std::size_t pad = 0;
    while (pad < 2 && pad < t.size() && t[t.size() - 1 - pad] == '=')
        ++pad;
    auto symbols = std::string_view(t).substr(0, t.size() - pad);
    auto decoded = velmora::base::base64_decode_symbols(symbols, velmora::base::Base64Alphabet::standard);
    if (!decoded) {
        switch (decoded.error().kind) {
        case velmora::base::Base64Fault::Kind::symbol:
            return fail(fmt::format("Invalid symbol {}, offset {}.", int(static_cast<unsigned char>(t[decoded.error().offset])), decoded.error().offset));
        case velmora::base::Base64Fault::Kind::length:
            return fail("Invalid input length.");
        case velmora::base::Base64Fault::Kind::trailing_bits:
            return fail(fmt::format("Invalid last symbol {}, offset {}.", int(static_cast<unsigned char>(t[decoded.error().offset])), decoded.error().offset));
        }
    }
    // The padding must be exactly what the symbol count needs.
    if ((symbols.size() + pad) % 4 != 0 || (symbols.size() % 4 == 0 && pad != 0) || (symbols.size() % 4 != 0 && 4 - symbols.size() % 4 != pad))
        return fail("Invalid padding");
    return std::vector<std::uint8_t>(decoded->begin(), decoded->end());
}

std::array<std::uint8_t, 32> derive_digest(std::string_view pin, std::string_view additional, std::string_view derivation_text)
{
    std::string input = std::string(pin) + std::string(additional);
    std::vector<std::uint8_t> message(1024, 0);
    if (!input.empty())
        for (std::size_t i = 0; i < 1000; ++i)
            message[i] = std::uint8_t(input[i % input.size()]);
    std::array<std::uint8_t, 32> digest {};
    unsigned len = 32;
    HMAC(EVP_sha256(), derivation_text.data(), int(derivation_text.size()), message.data(), message.size(), digest.data(), &len);
    for (int round = 1; round < 10000; ++round) {
        std::array<std::uint8_t, 32> next;
        HMAC(EVP_sha256(), derivation_text.data(), int(derivation_text.size()), digest.data(), digest.size(), next.data(), &len);
        digest = next;
    }
    return digest;
}

error::Result<DerivedKey> derive_key(std::string_view pin, std::string_view additional, std::string_view derivation_text)
{
    auto digest = derive_digest(pin, additional, derivation_text);
    auto text = custom_base64_encode(digest);
    if (text.size() < 32)
        return std::unexpected(Error::crypto(fmt::format("Derived string too short: len={}", text.size())));
    auto mid = text.size() / 2;
    if (text.size() - mid < 16)
        return std::unexpected(Error::crypto("Key or IV string segment too short"));
    DerivedKey k;
    std::memcpy(k.key.data(), text.data(), 16);
    std::memcpy(k.iv.data(), text.data() + mid, 16);
    return k;
}

error::Result<std::string> decrypt_tv_public_key(std::string_view pin, std::string_view additional,
    std::string_view encrypted, std::string_view derivation_text)
{
    auto key = VELMORA_TRY(derive_key(pin, additional, derivation_text));
    auto cipher = VELMORA_TRY(custom_base64_decode(encrypted));
    Error wrong(ErrorKind::WrongCode, "the PIN does not match the one shown on the TV");
    if (cipher.empty() || cipher.size() % 16 != 0)
        return std::unexpected(wrong);
    std::vector<std::uint8_t> plain(cipher.size());
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key.data(), key.iv.data()) == 1
        && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1
        && EVP_DecryptUpdate(ctx, plain.data(), &n1, cipher.data(), int(cipher.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::unexpected(wrong);
    plain.resize(std::size_t(n1));
    std::uint8_t pad = plain.empty() ? 0 : plain.back();
    if (pad < 1 || pad > 16 || pad > plain.size())
        return std::unexpected(wrong);
    for (std::size_t i = plain.size() - pad; i < plain.size(); ++i)
        if (plain[i] != pad)
            return std::unexpected(wrong);
    plain.resize(plain.size() - pad);
    std::string text(plain.begin(), plain.end());
    if (!velmora::base::is_valid_utf8(text))
        return std::unexpected(wrong);
    if (!text.starts_with("airkan") || text.size() < 23)
        return std::unexpected(wrong);
    return text.substr(22);
}

error::Result<std::string> rsa_encrypt_with_tv_pubkey(std::span<std::uint8_t const> payload, std::string_view tv_key)
{
    auto der = VELMORA_TRY(custom_base64_decode(tv_key));
    unsigned char const* p = der.data();
    EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, long(der.size()));
    auto parse_fail = [](std::string why) { return std::unexpected(Error::crypto(fmt::format("Failed to parse TV RSA public key: {}", why))); };
    if (!pkey)
        return parse_fail(ssl_text());
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    bool rsa = EVP_PKEY_get_base_id(pkey) == EVP_PKEY_RSA && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n)
        && EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e);
    EVP_PKEY_free(pkey);
    struct Free {
        BIGNUM* a;
        BIGNUM* b;
        ~Free()
        {
            BN_free(a);
            BN_free(b);
        }
    } guard { n, e };
    if (!rsa)
        return parse_fail("not an RSA key");
    int bits = BN_num_bits(n);
    if (bits < 1024 || bits > 8192)
        return parse_fail(fmt::format("modulus of {} bits", bits));
    if (8 * payload.size() >= std::size_t(bits))
        return std::unexpected(Error::crypto("payload does not fit in one RSA block"));
    BIGNUM* m = BN_bin2bn(payload.data(), int(payload.size()), nullptr);
    BIGNUM* c = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    bool ok = m && c && ctx && BN_mod_exp(c, m, e, n, ctx) == 1;
    std::vector<std::uint8_t> out;
    if (ok) {
        std::size_t len = std::size_t(BN_num_bytes(c));
        out.assign(std::max<std::size_t>(len, 256), 0);
        BN_bn2bin(c, out.data() + (out.size() - len));
    }
    BN_free(m);
    BN_free(c);
    BN_CTX_free(ctx);
    if (!ok)
        return std::unexpected(Error::crypto(fmt::format("RSA input error: {}", ssl_text())));
    return custom_base64_encode(out);
}

std::uint32_t default_magic_check(std::array<std::uint32_t, 4> const& d)
{
    static constexpr std::uint32_t WEIGHTS[4] = { 7, 3, 9, 1 };
    std::uint32_t sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += d[std::size_t(i)] * WEIGHTS[i];
    return sum % 9 + 1;
}

std::uint32_t generate_magic(MagicCheckRule const& rule)
{
    std::uint8_t r[5];
    if (RAND_bytes(r, sizeof r) != 1)
        std::memset(r, 0, sizeof r);
    std::uint32_t second = std::min<std::uint32_t>(r[0] % 10 + 1, 9);
    std::array<std::uint32_t, 4> digits { second, std::uint32_t(r[1] % 10), std::uint32_t(r[2] % 10), std::uint32_t(r[3] % 10) };
    std::uint32_t check = rule(digits) % 10;
    if (check == 0)
        check = 1;
    std::uint32_t sixth = r[4] % 10;
    return ((((check * 10 + digits[0]) * 10 + digits[1]) * 10 + digits[2]) * 10 + digits[3]) * 10 + sixth;
}

error::Result<void> check_device_id(std::string_view id)
{
    bool ok = !id.empty() && id.size() <= 128;
    for (char c : id)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    if (!ok)
        return std::unexpected(Error(ErrorKind::InvalidArg, fmt::format("client id '{}' contains unsupported characters", id)));
    return {};
}

}
