#pragma once

#include <velmora/cloud/abort.h>
#include <velmora/cloud/transport.h>

#include <curl/curl.h>

#include <chrono>

namespace velmora::cloud::detail {

// The most of an answer read into memory, by kind. Packages are streamed to disk instead.
inline constexpr std::size_t JSON_ANSWER_LIMIT = std::size_t(4) << 20;
inline constexpr std::size_t FUNCTION_ANSWER_LIMIT = std::size_t(16) << 20;
inline constexpr std::size_t EXPORT_ANSWER_LIMIT = std::size_t(1) << 20;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Bodies larger than this are refused.
    std::size_t max_body = JSON_ANSWER_LIMIT;
    // The whole exchange; the authentication requests set none of their own.
    std::chrono::milliseconds timeout { 60000 };
    // Ends the exchange when it fires; its deadline, when it has one, shortens the time-out.
    AbortHandle abort;
};

// An answer's body read into memory up to its limit. The transfer ends at the piece that would
// pass it (or at once when the declared length does), with `over` set.
struct BoundedBody {
    std::string body;
    std::size_t limit = JSON_ANSWER_LIMIT;
    bool over = false;
};
void collect_bounded(CURL* handle, BoundedBody& sink);
// Whether the transfer ended because the answer passed its limit.
bool too_large(CURLcode code, BoundedBody const& sink);
// "answer too large (over 4 MiB)".
std::string too_large_text(std::size_t limit);

inline constexpr std::string_view USER_AGENT = "Brevon-Cloud/1 (Velmora)";

// The options every request of the cloud client starts from: the address, HTTP or HTTPS only,
// no signals and the client's user agent.
void set_request_basics(CURL* handle, std::string const& url);

// Whether the text parses as an absolute URL.
bool valid_url(std::string const& url);
// A request that cannot be sent, no connection or a body that does not arrive whole:
// "E_NETWORK" "Cannot reach the cloud service.", the cause dropped. An answer past the request's
// bound: "E_NETWORK" "Cloud service answer too large (over 4 MiB).". A service that does not
// answer in time: "E_TIMEOUT" "Request failed: Timeout was reached". An abort of the request,
// its deadline included: the abort error.
Result<HttpAnswer> send(HttpRequest const& request);

}
