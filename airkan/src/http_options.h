#pragma once

// The options every transfer of the HTTP client carries, whatever it sends: the address, no
// proxy, no redirects, no signals, and the client's time-outs.

#include <airkan/client.h>

#include <curl/curl.h>

#include <string>

namespace airkan::detail {

inline void set_client_options(CURL* curl, client::HttpClient const& http, std::string const& url)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(http.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(http.total_timeout.count()));
}

}
