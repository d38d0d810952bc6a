#pragma once

// The options every transfer of the HTTP client carries, whatever it sends: the address, no
// proxy, no redirects, no signals, and the client's time-outs.

#include <airkan/client.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace airkan::detail {

// A body read into memory, up to its limit: the write function refuses the piece that would
// pass it, which ends the transfer with `over` set.
struct BodySink {
    std::string body;
    std::size_t limit = client::MAX_ANSWER;
    bool over = false;
};

inline std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user)
{
    auto* sink = static_cast<BodySink*>(user);
    if (size * n > sink->limit - sink->body.size()) {
        sink->over = true;
        return 0;
    }
    sink->body.append(data, size * n);
    return size * n;
}

inline void collect_body(CURL* curl, BodySink& sink)
{
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
}

inline void set_client_options(CURL* curl, client::HttpClient const& http, std::string const& url)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(http.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(http.total_timeout.count()));
    // Under one byte a second for the whole stall time counts as stalled.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max<std::int64_t>(1, (http.stall_timeout.count() + 999) / 1000)));
}

}
