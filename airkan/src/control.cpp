#include "http_options.h"
#include "excerpt.h"
#include "log.h"

#include <airkan/client.h>

#include <velmora/base/net/curl_easy.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <curl/curl.h>
#include <openssl/hmac.h>

#include <chrono>
#include <limits>
#include <mutex>

namespace airkan::client {

using error::Error;
using error::ErrorKind;
using nlohmann::json;

namespace {
int on_transfer_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto const* cancelled = static_cast<std::function<bool()> const*>(user);
    return (*cancelled)() ? 1 : 0;
}
}

std::expected<HttpReply, HttpFailure> http_get(HttpClient const& http, std::string const& url, std::size_t limit, bool* too_large,
    std::function<bool()> const& cancelled)
{
    velmora::base::curl::Easy easy;
    if (!easy)
        return std::unexpected(HttpFailure { CURLE_FAILED_INIT, "cannot start a transfer" });
    detail::BodySink sink;
    sink.limit = limit;
    auto* curl = easy.get();
    detail::set_client_options(curl, http, url);
    detail::collect_body(curl, sink);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limit));
    if (cancelled) {
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_transfer_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &cancelled);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    easy.keep_error_detail();
    CURLcode rc = easy.perform();
    long status = easy.response_code();
    if (rc == CURLE_FILESIZE_EXCEEDED || sink.over) {
        if (too_large) {
            *too_large = true;
            return HttpReply { status, {} };
        }
        return std::unexpected(HttpFailure { CURLE_FILESIZE_EXCEEDED, fmt::format("answer too large (more than {} bytes)", limit),
            false, false, true });
    }
    if (rc != CURLE_OK) {
        HttpFailure f;
        f.code = rc;
        f.text = easy.error_text(rc);
        f.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        f.connect = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST;
        f.body = status != 0 && (rc == CURLE_RECV_ERROR || rc == CURLE_PARTIAL_FILE || rc == CURLE_BAD_CONTENT_ENCODING || rc == CURLE_WRITE_ERROR);
        return std::unexpected(std::move(f));
    }
    return HttpReply { status, std::move(sink.body) };
}

std::string status_text(long status)
{
    static const std::pair<long, char const*> REASONS[] = { { 200, "OK" }, { 201, "Created" }, { 204, "No Content" },
        { 301, "Moved Permanently" }, { 302, "Found" }, { 304, "Not Modified" }, { 400, "Bad Request" }, { 401, "Unauthorized" },
        { 403, "Forbidden" }, { 404, "Not Found" }, { 405, "Method Not Allowed" }, { 408, "Request Timeout" }, { 409, "Conflict" },
        { 413, "Payload Too Large" }, { 429, "Too Many Requests" }, { 500, "Internal Server Error" }, { 501, "Not Implemented" },
        { 502, "Bad Gateway" }, { 503, "Service Unavailable" }, { 504, "Gateway Timeout" } };
    for (auto [code, reason] : REASONS)
        if (code == status)
            return fmt::format("{} {}", status, reason);
    return std::to_string(status);
}

error::Error http_error(std::string_view operation, HttpFailure const& f)
{
    ErrorKind kind = f.timed_out ? ErrorKind::Timeout : f.connect ? ErrorKind::Unreachable : f.body ? ErrorKind::Protocol : ErrorKind::Unreachable;
    return Error(kind, fmt::format("{}: {}", operation, f.text));
}

error::Result<Client> ClientBuilder::build() const
{
    auto inner = std::make_shared<ClientInner>();
    inner->probe_timeout = probe_timeout;
    inner->http = { connect_timeout, request_timeout, stall_timeout };
    inner->upload_http = { connect_timeout, upload_timeout, stall_timeout };
    inner->store = store ? store : std::make_shared<store::MemoryStore>();
    inner->probe_concurrency = std::max<std::size_t>(probe_concurrency, 1);
    inner->control_port = control_port;
    inner->install_port = install_port;
    inner->data_port = data_port;
    inner->texts = texts;
    Client c;
    c.m_inner = std::move(inner);
    return c;
}

Tv Client::tv(store::Ipv4 ip) const { return Tv(*this, ip); }

Tv::Tv(Client client, store::Ipv4 ip)
    : m_client(std::move(client))
    , m_control(fmt::format("http://{}:{}", store::ip_text(ip), m_client.inner()->control_port), m_client.inner()->http)
    , m_install_base(fmt::format("http://{}:{}", store::ip_text(ip), m_client.inner()->install_port))
    , m_ip(ip)
    , m_data_port(m_client.inner()->data_port)
{
}

error::Result<std::optional<store::Credentials>> Tv::credentials() const { return m_client.inner()->store->load(m_ip); }

}

namespace airkan::control {

using error::Error;
using error::ErrorKind;
using nlohmann::json;

std::optional<ProtocolGeneration> generation_of(std::optional<std::uint64_t> version)
{
    if (!version || *version < 16777489u)
        return std::nullopt;
    return *version < 16777493u ? ProtocolGeneration::First : ProtocolGeneration::Second;
}

Status parse_status(std::string_view body)
{
    json doc = velmora::json::parse_lenient<json>(body);
    std::optional<std::uint64_t> version;
    if (doc.is_object() && doc.contains("data") && doc["data"].is_object() && doc["data"].contains("version")) {
        auto const& v = doc["data"]["version"];
        if (v.is_number_unsigned()) {
            version = v.get<std::uint64_t>();
        } else if (v.is_string()) {
            std::string_view t = v.get_ref<std::string const&>();
            while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
                t.remove_prefix(1);
            while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
                t.remove_suffix(1);
            if (t.starts_with('+'))
                t.remove_prefix(1);
            bool ok = !t.empty();
            std::uint64_t value = 0;
            for (char c : t) {
                if (c < '0' || c > '9' || value > (std::numeric_limits<std::uint64_t>::max() - std::uint64_t(c - '0')) / 10) {
                    ok = false;
                    break;
                }
                value = value * 10 + std::uint64_t(c - '0');
            }
            if (ok)
                version = value;
        }
    }
    return { version, generation_of(version) };
}

std::string sign_screenshot_param(std::string_view param, std::string_view token, std::uint64_t millis, std::string_view key)
{
    std::string message = param.empty() ? fmt::format("timestamp={}", millis) : fmt::format("{}&timestamp={}", param, millis);
    std::string signed_text = message + "&token=" + std::string(token);
    unsigned char mac[20];
    unsigned len = 20;
    HMAC(EVP_sha1(), key.data(), int(key.size()), reinterpret_cast<unsigned char const*>(signed_text.data()), signed_text.size(), mac, &len);
    std::string hex;
    for (unsigned i = 0; i < len; ++i)
        hex += fmt::format("{:02x}", mac[i]);
    return message + "&opaque=" + hex;
}

error::Result<std::string> Control::get_text(std::string_view path, std::string_view operation, std::size_t limit) const
{
    auto url = m_base + std::string(path);
    detail::log_debug("airkan::control", fmt::format("GET {}", url));
    auto reply = client::http_get(m_http, url, limit);
    if (!reply)
        return std::unexpected(client::http_error(operation, reply.error()));
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(Error(ErrorKind::Rejected, fmt::format("{}: HTTP {}: {}", operation, client::status_text(reply->status), detail::excerpt(reply->body))));
    return std::move(reply->body);
}

namespace {

// The envelope {status, msg, data} with strict types; data stays raw JSON for its reader.
struct Envelope {
    std::int32_t status = 0;
    std::string msg;
    std::optional<json> data;
};

std::expected<Envelope, std::string> read_envelope(std::string const& body)
{
    try {
        auto doc = velmora::json::parse_lenient_or_throw<json>(body);
        if (!doc.is_object())
            return std::unexpected(std::string("the reply is not an object"));
        Envelope e;
        if (auto s = doc.find("status"); s != doc.end()) {
            if (!s->is_number_integer() || s->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min()
                || s->get<std::int64_t>() > std::numeric_limits<std::int32_t>::max())
                return std::unexpected(std::string("invalid type: status is not a 32-bit integer"));
            e.status = std::int32_t(s->get<std::int64_t>());
        }
        if (auto m = doc.find("msg"); m != doc.end()) {
            if (!m->is_string())
                return std::unexpected(std::string("invalid type: msg is not a string"));
            e.msg = m->get<std::string>();
        }
        if (auto d = doc.find("data"); d != doc.end() && !d->is_null())
            e.data = *d;
        return e;
    } catch (json::exception const& ex) {
        return std::unexpected(std::string(ex.what()));
    }
}

error::Result<std::optional<json>> controller(Control const& c, std::string_view action, std::string_view operation)
{
    auto body = VELMORA_TRY(c.get_text(fmt::format("/controller?action={}", action), operation));
    auto e = read_envelope(body);
    if (!e)
        return std::unexpected(Error::protocol(fmt::format("{}: unexpected response ({}): {}", operation, detail::excerpt(e.error()), detail::excerpt(body))));
    if (e->status != 0 && !e->data)
        return std::unexpected(Error(ErrorKind::Rejected, fmt::format("{}: TV returned status {}: {}", operation, e->status, e->msg)));
    return e->data;
}

// Typed readers of data records: absent keys take defaults, another type fails.
std::string text_field(json const& o, char const* key)
{
    auto it = o.find(key);
    if (it == o.end())
        return {};
    if (!it->is_string())
        throw std::runtime_error(fmt::format("invalid type: {} is not a string", key));
    return it->get<std::string>();
}
std::int64_t int_field(json const& o, char const* key)
{
    auto it = o.find(key);
    if (it == o.end())
        return 0;
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
        throw std::runtime_error(fmt::format("invalid type: {} is not an integer", key));
    return it->get<std::int64_t>();
}

template<typename T, typename F>
error::Result<T> required(Control const& c, std::string_view action, std::string_view operation, F read)
{
    auto body = VELMORA_TRY(c.get_text(fmt::format("/controller?action={}", action), operation));
    auto e = read_envelope(body);
    if (!e)
        return std::unexpected(Error::protocol(fmt::format("{}: unexpected response ({}): {}", operation, detail::excerpt(e.error()), detail::excerpt(body))));
    T record;
    if (e->data) {
        if (!e->data->is_object())
            return std::unexpected(Error::protocol(fmt::format("{}: unexpected response (invalid type: data is not an object): {}", operation, detail::excerpt(body))));
        try {
            record = read(*e->data);
        } catch (std::exception const& ex) {
            return std::unexpected(Error::protocol(fmt::format("{}: unexpected response ({}): {}", operation, detail::excerpt(ex.what()), detail::excerpt(body))));
        }
    }
    if (e->status != 0 && !e->data)
        return std::unexpected(Error(ErrorKind::Rejected, fmt::format("{}: TV returned status {}: {}", operation, e->status, e->msg)));
    if (!e->data)
        return std::unexpected(Error::protocol(fmt::format("{}: TV returned no data", operation)));
    return record;
}

std::uint64_t now_millis()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : std::uint64_t(ms);
}

std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}

error::Result<std::vector<std::uint8_t>> Control::fetch(std::string const& url, std::string_view operation, std::size_t limit) const
{
    bool too_large = false;
    auto reply = client::http_get(m_http, url, limit, &too_large);
    if (!reply)
        return std::unexpected(client::http_error(operation, reply.error()));
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(Error(ErrorKind::Rejected, fmt::format("{}: HTTP {}", operation, client::status_text(reply->status))));
    if (too_large)
        return std::unexpected(Error::protocol(fmt::format("{}: too large", operation)));
    if (reply->body.empty() || reply->body.size() > limit)
        return std::unexpected(Error::protocol(fmt::format("{}: unexpected size {}", operation, reply->body.size())));
    return std::vector<std::uint8_t>(reply->body.begin(), reply->body.end());
}

}

namespace airkan::client {

using error::Error;
using error::ErrorKind;

error::Result<control::Status> Tv::probe() const
{
    auto body = VELMORA_TRY(m_control.get_text("/request?action=isAlive", "isAlive"));
    return control::parse_status(body);
}

error::Result<control::RawSystem> Tv::system_info() const
{
    return control::required<control::RawSystem>(m_control, "getsysteminfo", "getsysteminfo", [](nlohmann::json const& d) {
        return control::RawSystem { control::text_field(d, "devicename"), control::text_field(d, "deviceid"), control::int_field(d, "ptf"),
            control::int_field(d, "codever"), control::text_field(d, "wifimac"), control::text_field(d, "ethmac") };
    });
}

error::Result<control::RawTop> Tv::foreground() const
{
    return control::required<control::RawTop>(m_control, "gettopappinfo", "gettopappinfo", [](nlohmann::json const& d) {
        return control::RawTop { control::text_field(d, "AppName"), control::text_field(d, "ActivityName") };
    });
}

error::Result<void> Tv::launch(std::string_view package) const
{
    auto r = m_control.get_text(fmt::format("/controller?action=startapp&type=packagename&packagename={}", package), "startapp");
    VELMORA_TRY_VOID(r);
    return {};
}

error::Result<void> Tv::launch_activity(std::string_view package, std::string_view activity) const
{
    std::string cls = activity.starts_with('.') ? fmt::format("{}{}", package, activity) : std::string(activity);
    auto r = m_control.get_text(fmt::format("/controller?action=startactivity&packagename={}&classname={}", package, cls), "startactivity");
    VELMORA_TRY_VOID(r);
    return {};
}

error::Result<void> Tv::press(Key key) const
{
    auto r = control::controller(m_control, fmt::format("keyevent&keycode={}", key_as_str(key)), "keyevent");
    VELMORA_TRY_VOID(r);
    return {};
}

error::Result<void> Tv::press_seq(std::vector<Key> const& keys) const
{
    for (auto k : keys)
        if (auto r = press(k); !r)
            return r;
    return {};
}

error::Result<std::vector<std::uint8_t>> Tv::screenshot() const
{
    auto const& texts = m_client.inner()->texts;
    if (texts.signing_key.empty() || texts.capture_token.empty())
        return std::unexpected(Error(ErrorKind::Unsupported,
            "screenshots need the television firmware's signing key and capture token, which the configuration does not set"));
    auto param = control::sign_screenshot_param("action=capturescreen&compressrate=100", texts.capture_token, control::now_millis(), texts.signing_key);
    std::string op = "capturescreen";
    auto body = VELMORA_TRY(m_control.get_text("/controller?" + param, op));
    auto e = control::read_envelope(body);
    if (!e)
        return std::unexpected(Error::protocol(fmt::format("{}: unexpected response ({}): {}", op, detail::excerpt(e.error()), detail::excerpt(body))));
    std::int32_t code = 0;
    std::string url;
    std::optional<std::string> token;
    if (e->data) {
        try {
            if (!e->data->is_object())
                throw std::runtime_error("invalid type: data is not an object");
            auto const& d = *e->data;
            code = std::int32_t(control::int_field(d, "code"));
            url = control::text_field(d, "url");
            if (auto t = d.find("token"); t != d.end() && !t->is_null()) {
                if (!t->is_string())
                    throw std::runtime_error("invalid type: token is not a string");
                token = t->get<std::string>();
            }
        } catch (std::exception const& ex) {
            return std::unexpected(Error::protocol(fmt::format("{}: unexpected response ({}): {}", op, detail::excerpt(ex.what()), detail::excerpt(body))));
        }
    }
    if (e->status != 0)
        return std::unexpected(Error(ErrorKind::Rejected, fmt::format("{}: status {}: {}", op, e->status, e->msg)));
    if (!e->data)
        return std::unexpected(Error::protocol(fmt::format("{}: no data", op)));
    if (code != 0)
        return std::unexpected(Error(ErrorKind::Rejected, fmt::format("{}: code {}", op, code)));
    std::string download;
    auto const& base = m_control.base();
    if (url.starts_with('/'))
        download = base + url;
    else if (url.starts_with(base + "/"))
        download = url;
    else
        return std::unexpected(Error::protocol(fmt::format("{}: URL is not on the TV: {}", op, control::quoted(url))));
    if (token && !token->empty()) {
        auto q = download.find('?');
        std::string head = q == std::string::npos ? download : download.substr(0, q);
        std::string query = q == std::string::npos ? std::string() : download.substr(q + 1);
        download = head + "?" + control::sign_screenshot_param(query, *token, control::now_millis(), texts.signing_key);
    }
    return m_control.fetch(download, "download screenshot", 33554432);
}

}
