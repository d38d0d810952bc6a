#include <pelidu/crypto.h>

#include <velmora/base/text/base64.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace pelidu::crypto {

namespace {

using error::Error;

std::string ssl_error_text()
{
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "unknown error";
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

std::string errno_text(int code)
{
    return error::IoError::from_errno(code).text;
}

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

std::filesystem::path sibling(std::filesystem::path const& key, char const* ext)
{
    auto p = key;
    p.replace_extension(ext);
    return p;
}

}

KeyPair::~KeyPair() { EVP_PKEY_free(static_cast<EVP_PKEY*>(m_pkey)); }

std::expected<std::shared_ptr<KeyPair const>, error::Error> KeyPair::from_pem(std::string const& pem)
{
    EVP_PKEY* pkey = nullptr;
    auto decode = [&](char const* label) -> EVP_PKEY* {
        if (pem.find(fmt::format("-----BEGIN {}-----", label)) == std::string::npos)
            return nullptr;
        BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
        EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (k && EVP_PKEY_get_base_id(k) != EVP_PKEY_RSA) {
            EVP_PKEY_free(k);
            k = nullptr;
        }
        ERR_clear_error();
        return k;
    };
    pkey = decode("PRIVATE KEY");
    if (!pkey)
        pkey = decode("RSA PRIVATE KEY");
    if (!pkey)
        return std::unexpected(Error::key("Failed to parse private key PEM (neither PKCS#8 nor PKCS#1)"));
    return std::shared_ptr<KeyPair const>(new KeyPair(pkey));
}

std::expected<std::shared_ptr<KeyPair const>, error::Error> KeyPair::load_or_create(std::filesystem::path const& path)
{
    std::error_code ec;
    auto file = std::filesystem::is_directory(path, ec) ? path / "adbkey" : path;
    std::ifstream in(file, std::ios::binary);
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        if (in.bad())
            return std::unexpected(Error::key(fmt::format("cannot read {}: {}", file.string(), errno_text(errno))));
        auto key = from_pem(text.str());
        if (!key)
            return std::unexpected(Error::key(fmt::format("{} is not a usable key: {}", file.string(), key.error().message())));
        return key;
    }
    if (errno != ENOENT)
        return std::unexpected(Error::key(fmt::format("cannot read {}: {}", file.string(), errno_text(errno))));

    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    if (!pkey)
        return std::unexpected(Error::key(fmt::format("Failed to generate RSA key: {}", ssl_error_text())));
    std::shared_ptr<KeyPair const> key(new KeyPair(pkey));
    std::string pem;
    {
        BIO* bio = BIO_new(BIO_s_mem());
        if (!bio || PEM_write_bio_PKCS8PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
            BIO_free(bio);
            return std::unexpected(Error::key(fmt::format("Failed to export PKCS#8 PEM: {}", ssl_error_text())));
        }
        char* data = nullptr;
        long len = BIO_get_mem_data(bio, &data);
        pem.assign(data, std::size_t(len));
        BIO_free(bio);
    }

    auto save_failed = [&](std::string const& why) {
        return std::unexpected(Error::key(fmt::format("cannot save key to {}: {}", file.string(), why)));
    };
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec)
            return save_failed(ec.message());
    }
    auto tmp = sibling(file, "tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return save_failed(errno_text(errno));
        out << pem;
        out.flush();
        if (!out)
            return save_failed(errno_text(errno));
    }
    if (::chmod(tmp.c_str(), 0600) != 0)
        return save_failed(errno_text(errno));
    std::filesystem::rename(tmp, file, ec);
    if (ec)
        return save_failed(ec.message());

    auto pub = VELMORA_TRY(key->android_pubkey_string());
    while (!pub.empty() && pub.back() == '\0')
        pub.pop_back();
    std::ofstream out(sibling(file, "pub"), std::ios::binary | std::ios::trunc);
    if (out)
        out << pub;
    if (!out)
        return std::unexpected(Error::key(fmt::format("cannot save public key next to {}: {}", file.string(), errno_text(errno))));
    return key;
}

std::expected<std::array<std::uint8_t, 524>, error::Error> android_pubkey_record(
    std::span<std::uint8_t const> modulus_be, std::uint64_t exponent)
{
    std::size_t skip = 0;
    while (skip < modulus_be.size() && modulus_be[skip] == 0)
        ++skip;
    auto n_be = modulus_be.subspan(skip);
    if (n_be.size() > 256)
        return std::unexpected(Error::key("Modulus exceeds 2048 bits"));
    std::array<std::uint8_t, 524> record {};
    std::uint32_t b = 0;
    for (std::size_t i = 0; i < 4 && i < n_be.size(); ++i)
        b |= std::uint32_t(n_be[n_be.size() - 1 - i]) << (8 * i);
    if ((b & 1) == 0)
        return std::unexpected(Error::key("Modulus is even, invalid RSA key"));
    std::uint32_t x = 1;
    for (int i = 0; i < 5; ++i)
        x = x * (2 - b * x);
    std::uint32_t n0inv = std::uint32_t(0) - x;

    Bn n(BN_bin2bn(n_be.data(), int(n_be.size()), nullptr));
    Bn rr(BN_new());
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    if (!n || !rr || !ctx || !BN_set_bit(rr.get(), 4096) || !BN_mod(rr.get(), rr.get(), n.get(), ctx.get()))
        return std::unexpected(Error::key(fmt::format("R^2 mod n: {}", ssl_error_text())));
    if (BN_num_bytes(rr.get()) > 256)
        return std::unexpected(Error::key("R^2 mod n exceeds 2048 bits"));

    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            record[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    put32(0, 64);
    put32(4, n0inv);
    for (std::size_t i = 0; i < n_be.size(); ++i)
        record[8 + i] = n_be[n_be.size() - 1 - i];
    BN_bn2lebinpad(rr.get(), &record[264], 256);
    put32(520, exponent > 0xFFFFFFFFu ? 65537u : std::uint32_t(exponent));
    return record;
}

std::expected<std::string, error::Error> KeyPair::android_pubkey_string() const
{
    auto* pkey = static_cast<EVP_PKEY*>(m_pkey);
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    if (!EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) || !EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e)) {
        BN_free(n);
        BN_free(e);
        return std::unexpected(Error::key(fmt::format("cannot read the public key: {}", ssl_error_text())));
    }
    Bn n_owned(n), e_owned(e);
    std::vector<std::uint8_t> n_be(std::size_t(BN_num_bytes(n)));
    BN_bn2bin(n, n_be.data());
    std::uint64_t exponent = BN_num_bits(e) > 32 ? 0x1'0000'0000ULL : BN_get_word(e);
    auto record = VELMORA_TRY(android_pubkey_record(n_be, exponent));
    auto text = velmora::base::base64_encode(std::span<std::uint8_t const>(record), velmora::base::Base64Alphabet::standard, true);
    text += " pelidu@client";
    text += '\0';
    return text;
}

std::expected<std::vector<std::uint8_t>, error::Error> KeyPair::sign_token(std::span<std::uint8_t const> token) const
{
    auto fail = [](std::string const& why) { return std::unexpected(Error::key(fmt::format("Failed to sign token: {}", why))); };
    if (token.size() != 20)
        return fail(fmt::format("the token has {} bytes, not 20", token.size()));
    static constexpr std::uint8_t PREFIX[15] = { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14 };
    std::vector<std::uint8_t> digest_info(PREFIX, PREFIX + 15);
    digest_info.insert(digest_info.end(), token.begin(), token.end());
    auto* pkey = static_cast<EVP_PKEY*>(m_pkey);
    if (EVP_PKEY_get_size(pkey) < 46)
        return fail("the key is too small for a SHA-1 signature");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    std::vector<std::uint8_t> sig(std::size_t(EVP_PKEY_get_size(pkey)));
    std::size_t len = sig.size();
    bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
        && EVP_PKEY_sign(ctx, sig.data(), &len, digest_info.data(), digest_info.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return fail(ssl_error_text());
    sig.resize(len);
    return sig;
}

}
