#include <velmora/cloud/fingerprint.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace velmora::cloud::fingerprint {

namespace {

constexpr auto TARGET = "fingerprint";
constexpr std::array<unsigned char, 16> DNS_NAMESPACE { 0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00,
    0xc0, 0x4f, 0xd4, 0x30, 0xc8 };

std::string format_uuid(unsigned char const* bytes)
{
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out += fmt::format("{:02x}", bytes[i]);
    }
    return out;
}

struct Cache {
    std::mutex id_mutex;
    std::optional<std::string> id;
    std::mutex memo_mutex;
    std::map<std::string, std::string> memo;
};

Cache& cache()
{
    static Cache instance;
    return instance;
}

void persist_warning(std::filesystem::path const& path, std::string const& error)
{
    VELMORA_LOG_WARN(TARGET, "[fingerprint] Failed to persist UUID file '{}': {}", path.string(), error);
}

std::optional<std::string> read_uuid_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return parse_uuid(text.str());
}

}

std::string uuid_v5_dns(std::string_view name)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int size = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr);
    EVP_DigestUpdate(sha.get(), DNS_NAMESPACE.data(), DNS_NAMESPACE.size());
    EVP_DigestUpdate(sha.get(), name.data(), name.size());
    EVP_DigestFinal_ex(sha.get(), digest.data(), &size);
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x50);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
    return format_uuid(digest.data());
}

std::string fingerprint_of(std::string_view velmora_id, std::string_view installation_id)
{
    return uuid_v5_dns(fmt::format("velmora:fingerprint:v1:desktop|{}|{}", base::trim(velmora_id), installation_id));
}

std::optional<std::string> parse_uuid(std::string_view text)
{
    auto trimmed = std::string(base::trim(text));
    // The URN form of RFC 4122 is the hyphenated form behind a prefix whose letters may be of
    // either case.
    constexpr std::string_view URN = "urn:uuid:";
    bool const urn = trimmed.size() > URN.size() && base::starts_with_ignoring_ascii_case(trimmed, URN);
    if (urn)
        trimmed.erase(0, URN.size());
    else if (trimmed.size() >= 2 && trimmed.front() == '{' && trimmed.back() == '}')
        trimmed = trimmed.substr(1, trimmed.size() - 2);
    std::string hex;
    for (char c : trimmed) {
        if (c == '-')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        hex.push_back(base::to_ascii_lower(c));
    }
    if (hex.size() != 32)
        return std::nullopt;
    bool const hyphenated = trimmed.size() == 36 && trimmed[8] == '-' && trimmed[13] == '-' && trimmed[18] == '-' && trimmed[23] == '-';
    if ((urn || trimmed.size() != 32) && !hyphenated)
        return std::nullopt;
    std::array<unsigned char, 16> bytes {};
    for (std::size_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    return format_uuid(bytes.data());
}

std::optional<std::string> installation_id(std::filesystem::path const& data_dir)
{
    auto const path = data_dir / "fingerprint_uuid";
    if (auto stored = read_uuid_file(path))
        return stored;
    auto const fresh = base::random_uuid_v4();
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    if (ec) {
        persist_warning(path, ec.message());
        return std::nullopt;
    }
    auto temp = data_dir / fmt::format(".fingerprint_uuid.{}.pending", fresh);
    int const fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        persist_warning(path, std::strerror(errno));
        return std::nullopt;
    }
    bool const written = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && ::fsync(fd) == 0;
    int const saved = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        persist_warning(path, std::strerror(saved));
        return std::nullopt;
    }
    // The link fails when another computation was first: its id is the one everybody uses.
    int const linked = ::link(temp.c_str(), path.c_str());
    int const link_errno = errno;
    ::unlink(temp.c_str());
    if (linked == 0)
        return fresh;
    if (link_errno == EEXIST) {
        if (auto winner = read_uuid_file(path))
            return winner;
        persist_warning(path, "stored fingerprint UUID is invalid");
        return std::nullopt;
    }
    persist_warning(path, std::strerror(link_errno));
    return std::nullopt;
}

std::optional<std::string> compute_host_fingerprint(std::string_view velmora_id, std::filesystem::path const& data_dir)
{
    auto const id = std::string(base::trim(velmora_id));
    {
        std::lock_guard lock(cache().memo_mutex);
        if (auto it = cache().memo.find(id); it != cache().memo.end())
            return it->second;
    }
    std::optional<std::string> installation;
    {
        std::lock_guard lock(cache().id_mutex);
        installation = cache().id;
    }
    if (!installation) {
        installation = installation_id(data_dir);
        if (!installation)
            return std::nullopt;
        std::lock_guard lock(cache().id_mutex);
        if (!cache().id)
            cache().id = installation;
        installation = cache().id;
    }
    auto fingerprint = fingerprint_of(id, *installation);
    std::lock_guard lock(cache().memo_mutex);
    cache().memo[id] = fingerprint;
    return fingerprint;
}

}
