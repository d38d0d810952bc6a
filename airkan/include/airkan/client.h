#pragma once

// airkan, the television protocol client: it finds televisions on the local network, pairs
// with them, controls them, installs packages on them and takes their screenshots.

#include <airkan/error.h>
#include <airkan/store.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace airkan::client {

using Duration = std::chrono::milliseconds;

// The settings of one HTTP client: no proxy, no redirects, these time-outs. A transfer that
// moves no byte for the stall time ends, whatever is left of its total time.
struct HttpClient {
    Duration connect_timeout { 3000 };
    Duration total_timeout { 5000 };
    Duration stall_timeout { 30000 };
};

// The most of one control answer read into memory: the television answers small JSON.
inline constexpr std::size_t MAX_ANSWER = 4 * 1024 * 1024;

// A reply of the HTTP client: status, reason phrase and body, or the transfer's failure.
struct HttpReply {
    long status = 0;
    std::string body;
};
struct HttpFailure {
    int code = 0;          // the library's result code
    std::string text;      // its description
    bool timed_out = false;
    bool connect = false;  // the connection could not be made
    bool body = false;     // the failure came while reading the body
};
// A GET whose body is read into memory up to `limit` bytes. Past it the transfer ends: with
// `too_large` given, that flag is set and the reply has no body; else it fails with "answer too
// large". `cancelled`, when given, is asked while the transfer runs (at least once a second)
// and ends it, with its connection, once true.
std::expected<HttpReply, HttpFailure> http_get(HttpClient const& http, std::string const& url, std::size_t limit = MAX_ANSWER,
    bool* too_large = nullptr, std::function<bool()> const& cancelled = {});
// "404 Not Found", "500 Internal Server Error", ...
std::string status_text(long status);
// The operation's failure from the HTTP client's: Timeout, Unreachable or Protocol.
error::Error http_error(std::string_view operation, HttpFailure const& failure);

// The texts the television firmware shares with its clients: settings, not constants in code.
struct ProtocolTexts {
    std::string derivation_text;  // pairing key derivation (UUID form)
    std::string signing_key;      // screenshot signing (32 hexadecimal digits)
    std::string capture_token;    // screenshot capture token (32 hexadecimal digits)
};

struct ClientInner;
class Tv;

struct ClientBuilder {
    Duration request_timeout { 5000 };
    Duration connect_timeout { 3000 };
    Duration upload_timeout { 600000 };
    Duration stall_timeout { 30000 };
    Duration probe_timeout { 1500 };
    std::shared_ptr<store::Store> store;
    std::size_t probe_concurrency = 256;
    std::uint16_t control_port = 6095;
    std::uint16_t install_port = 9095;
    std::uint16_t data_port = 6093;
    ProtocolTexts texts;

    error::Result<class Client> build() const;
};

class Client {
public:
    Tv tv(store::Ipv4 ip) const;
    std::shared_ptr<ClientInner> const& inner() const { return m_inner; }

private:
    friend struct ClientBuilder;
    std::shared_ptr<ClientInner> m_inner;
};

struct ClientInner {
    Duration probe_timeout;
    HttpClient http;
    HttpClient upload_http;
    std::shared_ptr<store::Store> store;
    std::size_t probe_concurrency;
    std::uint16_t control_port, install_port, data_port;
    ProtocolTexts texts;
};

}

namespace airkan::control {

enum class ProtocolGeneration { First, Second };

struct Status {
    std::optional<std::uint64_t> version;
    std::optional<ProtocolGeneration> generation;
    friend bool operator==(Status const&, Status const&) = default;
};
// The liveness reply's data.version and its generation; never fails.
Status parse_status(std::string_view body);
std::optional<ProtocolGeneration> generation_of(std::optional<std::uint64_t> version);

struct RawSystem {
    std::string devicename;
    std::string deviceid;
    std::int64_t ptf = 0;
    std::int64_t codever = 0;
    std::string wifimac;
    std::string ethmac;
};
struct RawTop {
    std::string app_name;
    std::string activity_name;
};

// The signed capture or download parameters: "&timestamp=", then "&opaque=" and the HMAC-SHA1.
std::string sign_screenshot_param(std::string_view param, std::string_view token, std::uint64_t millis, std::string_view signing_key);

// The HTTP control channel of one television.
class Control {
public:
    Control(std::string base, client::HttpClient http)
        : m_base(std::move(base))
        , m_http(http)
    {
    }
    std::string const& base() const { return m_base; }
    // The body of a 2xx answer, refused past `limit` bytes.
    error::Result<std::string> get_text(std::string_view path, std::string_view operation,
        std::size_t limit = client::MAX_ANSWER) const;
    error::Result<std::vector<std::uint8_t>> fetch(std::string const& url, std::string_view operation, std::size_t limit) const;

private:
    std::string m_base;
    client::HttpClient m_http;
};

}

namespace airkan::client {

// One television: its control channel, install base, address and data port.
class Tv {
public:
    Tv(Client client, store::Ipv4 ip);
    control::Control const& control() const { return m_control; }
    std::string const& install_base() const { return m_install_base; }
    store::Ipv4 ip() const { return m_ip; }
    std::uint16_t data_port() const { return m_data_port; }
    Client const& client() const { return m_client; }
    client::HttpClient const& control_http() const { return m_client.inner()->http; }

    error::Result<std::optional<store::Credentials>> credentials() const;
    error::Result<control::Status> probe() const;
    error::Result<control::RawSystem> system_info() const;
    error::Result<control::RawTop> foreground() const;
    error::Result<void> launch(std::string_view package) const;
    error::Result<void> launch_activity(std::string_view package, std::string_view activity) const;
    error::Result<void> press(Key key) const;
    error::Result<void> press_seq(std::vector<Key> const& keys) const;
    error::Result<std::vector<std::uint8_t>> screenshot() const;

private:
    Client m_client;
    control::Control m_control;
    std::string m_install_base;
    store::Ipv4 m_ip;
    std::uint16_t m_data_port;
};

}

namespace airkan::apps {

struct App {
    std::optional<std::int64_t> order;
    std::string package_name;
    std::string name;
    std::optional<std::string> icon_url;
    bool used = false;
    std::optional<bool> system;
    friend bool operator==(App const&, App const&) = default;
};

// The installed apps from the control channel, then their system flags from the data channel.
error::Result<std::vector<App>> list(client::Tv const& tv);
error::Result<std::vector<App>> with_system(client::Tv const& tv, std::vector<App> apps);
// Removes a package over the data channel and waits (at most 15 s) until it leaves the list.
error::Result<void> uninstall(client::Tv const& tv, std::string_view package);

}
