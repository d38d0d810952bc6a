#include <airkan/store.h>

#include <velmora/base/try.h>
#include <velmora/json/lenient.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <openssl/rand.h>
#include <set>
#include <sstream>
#include <unistd.h>

namespace airkan::store {

using error::Error;
using error::ErrorKind;
using nlohmann::json;
using nlohmann::ordered_json;

std::string ip_text(Ipv4 ip) { return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]); }

std::optional<Ipv4> parse_ip(std::string_view text)
{
    Ipv4 ip {};
    std::size_t part = 0;
    std::size_t i = 0;
    while (part < 4) {
        std::size_t start = i;
        unsigned v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            v = v * 10 + unsigned(text[i++] - '0');
        if (i == start || v > 255 || (i - start > 1 && text[start] == '0'))
            return std::nullopt;
        ip[part++] = std::uint8_t(v);
        if (part < 4) {
            if (i >= text.size() || text[i] != '.')
                return std::nullopt;
            ++i;
        }
    }
    if (i != text.size())
        return std::nullopt;
    return ip;
}

std::string new_client_id()
{
    std::uint64_t r = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
    return fmt::format("airkan-{:016x}", r);
}

namespace {
Error not_paired(Ipv4 ip) { return Error(ErrorKind::NotPaired, "no pairing stored for " + ip_text(ip)); }

std::uint32_t advance(std::uint32_t serial) { return serial > 0xFFFFFFFFu - 10 ? 0xFFFFFFFFu : serial + 10; }
}

struct FileStore::Entry {
    std::string tv_ip;
    std::string device_id;
    std::optional<std::string> client_pub_b64;
    std::optional<std::string> tv_id;
    std::optional<std::string> tv_pubkey_b64;
    std::uint32_t serial_num = 0;
    std::optional<std::string> tv_device_id;

    std::optional<Credentials> credentials() const
    {
        if (!tv_pubkey_b64)
            return std::nullopt;
        return Credentials { device_id, *tv_pubkey_b64, tv_id, client_pub_b64, tv_device_id, serial_num };
    }
};

struct FileStore::Data {
    std::optional<std::string> client_id;
    std::map<std::string, Entry> devices;
};

FileStore::FileStore(std::filesystem::path path)
    : m_path(std::move(path))
{
}

namespace {

std::optional<std::string> optional_text(json const& entry, char const* key)
{
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw std::runtime_error(fmt::format("{} is not a string", key));
    return it->get<std::string>();
}

}

error::Result<FileStore::Data> FileStore::read() const
{
    std::ifstream in(m_path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT)
            return Data {};
        return std::unexpected(Error(ErrorKind::Store, fmt::format("cannot read {}: {}", m_path.string(), Error::io(errno).message())));
    }
    std::stringstream text;
    text << in.rdbuf();
    auto invalid = [&](std::string const& why) {
        return std::unexpected(Error(ErrorKind::Store, fmt::format("{} is not a valid store: {}", m_path.string(), why)));
    };
    try {
        // A top-level member given twice makes the file invalid; a device given twice keeps the later.
        std::set<std::string> top_keys;
        bool duplicate = false;
        auto doc = velmora::json::parse_lenient_or_throw<json>(text.str(), [&](int depth, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::key && depth == 1 && !top_keys.insert(parsed.get<std::string>()).second)
                duplicate = true;
            return true;
        });
        if (duplicate)
            return invalid("a top-level member is given twice");
        if (!doc.is_object())
            return invalid("the document is not an object");
        Data data;
        data.client_id = optional_text(doc, "client_id");
        if (auto d = doc.find("devices"); d != doc.end()) {
            if (!d->is_object())
                return invalid("devices is not an object");
            for (auto const& [key, value] : d->items()) {
                if (!value.is_object())
                    return invalid(fmt::format("device {} is not an object", key));
                Entry e;
                e.tv_ip = optional_text(value, "tv_ip").value_or("");
                auto id = value.find("device_id");
                if (id == value.end() || !id->is_string())
                    return invalid(fmt::format("device {} has no device_id", key));
                e.device_id = id->get<std::string>();
                e.client_pub_b64 = optional_text(value, "client_pub_b64");
                e.tv_id = optional_text(value, "tv_id");
                e.tv_pubkey_b64 = optional_text(value, "tv_pubkey_b64");
                e.tv_device_id = optional_text(value, "tv_device_id");
                if (auto s = value.find("serial_num"); s != value.end()) {
                    if (!s->is_number_unsigned() || s->get<std::uint64_t>() > 0xFFFFFFFFu)
                        return invalid(fmt::format("device {} has a bad serial_num", key));
                    e.serial_num = std::uint32_t(s->get<std::uint64_t>());
                }
                data.devices[key] = std::move(e);
            }
        }
        return data;
    } catch (std::exception const& e) {
        return invalid(e.what());
    }
}

error::Result<void> FileStore::write(Data const& data) const
{
    auto fail = [&](std::string const& why) {
        return std::unexpected(Error(ErrorKind::Store, fmt::format("cannot write {}: {}", m_path.string(), why)));
    };
    std::error_code ec;
    if (m_path.has_parent_path()) {
        std::filesystem::create_directories(m_path.parent_path(), ec);
        if (ec)
            return fail(ec.message());
    }
    ordered_json doc = ordered_json::object();
    if (data.client_id)
        doc["client_id"] = *data.client_id;
    ordered_json devices = ordered_json::object();
    for (auto const& [key, e] : data.devices) {
        ordered_json entry;
        entry["tv_ip"] = e.tv_ip;
        entry["device_id"] = e.device_id;
        entry["client_pub_b64"] = e.client_pub_b64 ? ordered_json(*e.client_pub_b64) : ordered_json(nullptr);
        entry["tv_id"] = e.tv_id ? ordered_json(*e.tv_id) : ordered_json(nullptr);
        entry["tv_pubkey_b64"] = e.tv_pubkey_b64 ? ordered_json(*e.tv_pubkey_b64) : ordered_json(nullptr);
        entry["serial_num"] = e.serial_num;
        if (e.tv_device_id)
            entry["tv_device_id"] = *e.tv_device_id;
        devices[key] = std::move(entry);
    }
    doc["devices"] = std::move(devices);
    auto text = doc.dump(2);
    auto tmp = m_path;
    tmp.replace_extension("json.tmp");
    // The pairings say which televisions trust this client: owner-only, like every state file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(Error::io(errno).message());
    ::fchmod(fd, 0600);
    std::size_t done = 0;
    while (done < text.size()) {
        auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            ::close(fd);
            return fail(Error::io(code).message());
        }
        done += std::size_t(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return fail(Error::io(errno).message());
    std::filesystem::rename(tmp, m_path, ec);
    if (ec)
        return fail(ec.message());
    return {};
}

error::Result<std::string> FileStore::client_id()
{
    std::lock_guard lock(m_mutex);
    auto data = VELMORA_TRY(read());
    if (data.client_id)
        return *data.client_id;
    data.client_id = new_client_id();
    VELMORA_TRY_VOID(write(data));
    return *data.client_id;
}

error::Result<std::optional<Credentials>> FileStore::load(Ipv4 ip)
{
    std::lock_guard lock(m_mutex);
    auto data = VELMORA_TRY(read());
    auto it = data.devices.find(ip_text(ip));
    if (it == data.devices.end())
        return std::optional<Credentials>();
    return it->second.credentials();
}

error::Result<void> FileStore::save(Ipv4 ip, Credentials const& c)
{
    std::lock_guard lock(m_mutex);
    auto data = VELMORA_TRY(read());
    data.devices[ip_text(ip)] = Entry { ip_text(ip), c.device_id, c.client_pub_b64, c.tv_id, c.tv_pubkey_b64, c.serial_num, c.tv_device_id };
    return write(data);
}

error::Result<void> FileStore::remove(Ipv4 ip)
{
    std::lock_guard lock(m_mutex);
    auto data = VELMORA_TRY(read());
    if (data.devices.erase(ip_text(ip)) == 0)
        return {};
    return write(data);
}

error::Result<std::uint32_t> FileStore::next_serial(Ipv4 ip)
{
    std::lock_guard lock(m_mutex);
    auto data = VELMORA_TRY(read());
    auto it = data.devices.find(ip_text(ip));
    if (it == data.devices.end())
        return std::unexpected(not_paired(ip));
    it->second.serial_num = advance(it->second.serial_num);
    VELMORA_TRY_VOID(write(data));
    return it->second.serial_num;
}

error::Result<std::vector<std::pair<Ipv4, Credentials>>> FileStore::list()
{
    std::lock_guard lock(m_mutex);
    auto data = VELMORA_TRY(read());
    std::vector<std::pair<Ipv4, Credentials>> out;
    for (auto const& [key, e] : data.devices)
        if (auto ip = parse_ip(key))
            if (auto c = e.credentials())
                out.emplace_back(*ip, *c);
    return out;
}

error::Result<std::string> MemoryStore::client_id()
{
    std::lock_guard lock(m_mutex);
    if (!m_client_id)
        m_client_id = new_client_id();
    return *m_client_id;
}

error::Result<std::optional<Credentials>> MemoryStore::load(Ipv4 ip)
{
    std::lock_guard lock(m_mutex);
    auto it = m_table.find(ip);
    if (it == m_table.end())
        return std::optional<Credentials>();
    return std::optional<Credentials>(it->second);
}

error::Result<void> MemoryStore::save(Ipv4 ip, Credentials const& c)
{
    std::lock_guard lock(m_mutex);
    m_table[ip] = c;
    return {};
}

error::Result<void> MemoryStore::remove(Ipv4 ip)
{
    std::lock_guard lock(m_mutex);
    m_table.erase(ip);
    return {};
}

error::Result<std::uint32_t> MemoryStore::next_serial(Ipv4 ip)
{
    std::lock_guard lock(m_mutex);
    auto it = m_table.find(ip);
    if (it == m_table.end())
        return std::unexpected(not_paired(ip));
    it->second.serial_num = advance(it->second.serial_num);
    return it->second.serial_num;
}

error::Result<std::vector<std::pair<Ipv4, Credentials>>> MemoryStore::list()
{
    std::lock_guard lock(m_mutex);
    return std::vector<std::pair<Ipv4, Credentials>>(m_table.begin(), m_table.end());
}

}
