#pragma once

// The small HTTP client of the host services over libcurl: one request with a whole-request
// deadline, a connect deadline and a cap on the body it keeps. Only http and https.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velmora::service::http {

struct Response {
    long status = 0;
    std::string reason;
    std::map<std::string, std::string> headers; // names lower-cased; the last value of a name
    std::string body;
    bool body_truncated = false; // more than max_body bytes arrived; the rest was not read
};

struct Request {
    std::string method = "GET"; // "GET" or "HEAD"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::seconds timeout { 30 };
    std::chrono::seconds connect_timeout { 10 };
    std::size_t max_body = 0; // the body is read up to one byte beyond this
};

// The response, or the transport failure's text.
std::expected<Response, std::string> send(Request const& request);

}
