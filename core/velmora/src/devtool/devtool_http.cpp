#include "devtool_internal.h"

#include <velmora/devtool/devtool.h>

#include <velmora/base/net/curl_easy.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include <arpa/inet.h>

#include <memory>
#include <optional>
#include <string>

namespace velmora::devtool::detail {

std::string exchange_failure_text(int client_code, std::string const& url, std::string const& reason)
{
    if (client_code == CURLE_SEND_ERROR)
        return fmt::format("failed to send request {}: {}", url, reason);
    return fmt::format("failed to read response {}: {}", url, reason);
}

}

namespace velmora::devtool::sync {

namespace {

constexpr long CONNECT_TIMEOUT_MS = 3000;
constexpr long STALL_SECONDS = 3;

using CurlText = std::unique_ptr<char, base::curl::TextFree>;

struct Body {
    std::string bytes;
    std::uint64_t limit = 0;
    bool exceeded = false;
};

size_t collect(char* data, size_t size, size_t count, void* context)
{
    auto& body = *static_cast<Body*>(context);
    auto const length = size * count;
    if (body.bytes.size() + length > body.limit) {
        body.exceeded = true;
        return 0; // makes the transfer fail with a write error
    }
    body.bytes.append(data, length);
    return length;
}

struct UrlParts {
    std::string host; // IPv6 addresses in brackets
    std::string port;
    std::optional<std::string> fallback; // an IP address from the "fallback" query parameter
};

bool is_ip_address(std::string const& text)
{
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

std::optional<std::string> fallback_address(std::string_view query)
{
    while (!query.empty()) {
        auto const end = query.find('&');
        auto const pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        auto const equals = pair.find('=');
        if (equals == std::string_view::npos || pair.substr(0, equals) != "fallback")
            continue;
        int length = 0;
        auto const value = pair.substr(equals + 1);
        CurlText decoded(curl_easy_unescape(nullptr, value.data(), static_cast<int>(value.size()), &length));
        if (!decoded || length == 0)
            continue;
        std::string address(decoded.get(), static_cast<size_t>(length));
        if (is_ip_address(address))
            return address;
    }
    return std::nullopt;
}

std::optional<UrlParts> parse_url(std::string const& url)
{
    std::unique_ptr<CURLU, base::curl::UrlFree> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return std::nullopt;
    CurlText host_text(host);
    if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return std::nullopt;
    CurlText port_text(port);
    UrlParts parts { host_text.get(), port_text.get(), std::nullopt };
    char* query = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_QUERY, &query, 0) == CURLUE_OK) {
        CurlText query_text(query);
        parts.fallback = fallback_address(query_text.get());
    }
    return parts;
}

struct Attempt {
    std::expected<HttpResponse, std::string> result;
    bool connect_failed = false;
};

Attempt attempt(std::string const& url, std::uint64_t max_body, curl_slist* connect_to)
{
    base::curl::Easy curl;
    if (!curl)
        return { std::unexpected(fmt::format("failed to connect {}: cannot create an HTTP client", url)), false };

    Body body { .limit = max_body };
    auto* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // The development server is reached directly: a proxy from the environment would see
    // (and could answer for) every file of the bundle.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, STALL_SECONDS);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl.keep_error_detail();
    if (connect_to)
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connect_to);

    auto const code = curl.perform();
    std::string const reason = curl.error_text(code);
    switch (code) {
    case CURLE_OK: {
        long const status = curl.response_code();
        if (status < 100 || status > 999)
            return { std::unexpected(fmt::format("invalid HTTP status from {}", url)), false };
        return { HttpResponse { static_cast<std::uint16_t>(status), std::move(body.bytes) }, false };
    }
    case CURLE_FILESIZE_EXCEEDED:
        return { std::unexpected(fmt::format("response from {} exceeds {} bytes", url, max_body)), false };
    case CURLE_WRITE_ERROR:
        if (body.exceeded)
            return { std::unexpected(fmt::format("response from {} exceeds {} bytes", url, max_body)), false };
        break;
    case CURLE_URL_MALFORMAT:
        return { std::unexpected(fmt::format("bad URL {}", url)), false };
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return { std::unexpected(fmt::format("failed to connect {}: {}", url, reason)), true };
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected_after = 0;
        curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected_after);
        if (connected_after == 0)
            return { std::unexpected(fmt::format("failed to connect {}: {}", url, reason)), true };
        break;
    }
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return { std::unexpected(fmt::format("invalid HTTP response from {}", url)), false };
    default:
        break;
    }
    return { std::unexpected(detail::exchange_failure_text(code, url, reason)), false };
}

}

std::expected<HttpResponse, std::string> http_get(std::string const& url, std::uint64_t max_body)
{
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme))
        return std::unexpected(fmt::format("dev bundle URL must use http://, got {}", url));
    auto const authority = std::string_view(url).substr(scheme.size());
    if (authority.empty() || authority.front() == '/' || authority.front() == '?')
        return std::unexpected(fmt::format("missing host in URL {}", url));

    base::curl::global_init();
    auto const parts = parse_url(url);
    if (!parts)
        return std::unexpected(fmt::format("bad URL {}", url));

    auto first = attempt(url, max_body, nullptr);
    if (!first.connect_failed || !parts->fallback || parts->host == *parts->fallback
        || parts->host == "[" + *parts->fallback + "]")
        return std::move(first.result);

    // The URL's own host could not be reached: connect to the fallback address on the same
    // port and try once more, keeping the Host header the server expects.
    auto const address = parts->fallback->find(':') != std::string::npos ? "[" + *parts->fallback + "]" : *parts->fallback;
    base::curl::SlistPtr connect_to(
        curl_slist_append(nullptr, fmt::format("::{}:{}", address, parts->port).c_str()));
    auto second = attempt(url, max_body, connect_to.get());
    return std::move(second.result);
}

}
