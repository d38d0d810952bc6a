#pragma once

#include <velmora/cloud/transport.h>

#include <curl/curl.h>

#include <chrono>

namespace velmora::cloud::detail {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Bodies larger than this are refused (none when 0).
    std::size_t max_body = 0;
    // The whole exchange; the authentication requests set none of their own.
    std::chrono::milliseconds timeout { 60000 };
};

inline constexpr std::string_view USER_AGENT = "Brevon-Cloud/1 (Velmora)";

// The options every request of the cloud client starts from: the address, HTTP or HTTPS only,
// no signals and the client's user agent.
void set_request_basics(CURL* handle, std::string const& url);

// Whether the text parses as an absolute URL.
bool valid_url(std::string const& url);
// A request that cannot be sent, no connection or a body that does not arrive whole:
// "E_NETWORK" "Cannot reach the cloud service.", the cause dropped. A service that does not
// answer in time: "E_TIMEOUT" "Request failed: Timeout was reached".
Result<HttpAnswer> send(HttpRequest const& request);

}
