#pragma once

// The pairings this client keeps, one a television, and the store that holds them.

#include <airkan/error.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace airkan::store {

using Ipv4 = std::array<std::uint8_t, 4>;
std::string ip_text(Ipv4 ip);
std::optional<Ipv4> parse_ip(std::string_view text);

// What one pairing established with one television.
struct Credentials {
    std::string device_id;
    std::string tv_pubkey_b64;
    std::optional<std::string> tv_id;
    std::optional<std::string> client_pub_b64;
    std::optional<std::string> tv_device_id;
    std::uint32_t serial_num = 0;
    friend bool operator==(Credentials const&, Credentials const&) = default;
};

class Store {
public:
    virtual ~Store() = default;
    virtual error::Result<std::string> client_id() = 0;
    virtual error::Result<std::optional<Credentials>> load(Ipv4 ip) = 0;
    virtual error::Result<void> save(Ipv4 ip, Credentials const& credentials) = 0;
    virtual error::Result<void> remove(Ipv4 ip) = 0;
    virtual error::Result<std::uint32_t> next_serial(Ipv4 ip) = 0;
    virtual error::Result<std::vector<std::pair<Ipv4, Credentials>>> list() = 0;
};

// "airkan-" and 16 lower-case hexadecimal digits of a random number.
std::string new_client_id();

// The pairings kept in one JSON file ("airkan.json"), re-read and rewritten whole by every
// operation, through "<name>.json.tmp" and a rename. The file is owner-only.
class FileStore final : public Store {
public:
    explicit FileStore(std::filesystem::path path);
    error::Result<std::string> client_id() override;
    error::Result<std::optional<Credentials>> load(Ipv4 ip) override;
    error::Result<void> save(Ipv4 ip, Credentials const& credentials) override;
    error::Result<void> remove(Ipv4 ip) override;
    error::Result<std::uint32_t> next_serial(Ipv4 ip) override;
    error::Result<std::vector<std::pair<Ipv4, Credentials>>> list() override;

    struct Entry;
    struct Data;

private:
    error::Result<Data> read() const;
    error::Result<void> write(Data const& data) const;
    std::filesystem::path m_path;
    std::mutex m_mutex;
};

class MemoryStore final : public Store {
public:
    error::Result<std::string> client_id() override;
    error::Result<std::optional<Credentials>> load(Ipv4 ip) override;
    error::Result<void> save(Ipv4 ip, Credentials const& credentials) override;
    error::Result<void> remove(Ipv4 ip) override;
    error::Result<std::uint32_t> next_serial(Ipv4 ip) override;
    error::Result<std::vector<std::pair<Ipv4, Credentials>>> list() override;

private:
    std::mutex m_mutex;
    std::optional<std::string> m_client_id;
    std::map<Ipv4, Credentials> m_table;
};

}
