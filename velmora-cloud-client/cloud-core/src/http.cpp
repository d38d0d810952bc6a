/*
 * Runs single HTTP exchanges over libcurl, with a bound on the body, a time limit and support for
 * aborts. send is the complete path: it checks the URL, sets up the transfer, performs it and
 * turns the curl code into a cloud error or an answer. The smaller helpers are shared with the
 * manifest request in host_functions.cpp, which builds its own transfer. Callbacks receive
 * pointers to the caller's objects, which must outlive the transfer.
 */
#include "http.h"

#include <velmora/base/net/curl_easy.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>

namespace velmora::cloud::detail {

namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto* sink = static_cast<BoundedBody*>(user);
    auto const bytes = size * count;
    // Subtracting is safe from wrap-around because the body never grows past the limit. With 304
    // bytes of room left, a piece of 304 is appended and one of 305 is refused whole; returning 0
    // makes libcurl stop.
    if (bytes > sink->limit - sink->body.size()) {
        sink->over = true;
        return 0;
    }
    sink->body.append(data, bytes);
    return bytes;
}

Error unreachable() { return cloud_error("E_NETWORK", "Cannot reach the cloud service."); }

// libcurl asks this while the exchange runs, also while nothing arrives (then about once a
// second); a non-zero answer ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return is_aborted(*static_cast<AbortHandle const*>(user)) ? 1 : 0;
}

}

void collect_bounded(CURL* handle, BoundedBody& sink)
{
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    // Stops early when the declared length is already too big. An answer that declares no length
    // is caught by on_body instead.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
}

bool too_large(CURLcode code, BoundedBody const& sink) { return sink.over || code == CURLE_FILESIZE_EXCEEDED; }

// The shift rounds down to whole MiB: 4194304 gives 4.
std::string too_large_text(std::size_t limit) { return fmt::format("answer too large (over {} MiB)", limit >> 20); }

void set_request_basics(CURL* handle, std::string const& url)
{
    // libcurl copies string options, so neither the URL nor the temporary user agent string has to
    // outlive this call.
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
}

bool valid_url(std::string const& url)
{
    base::curl::global_init();
    std::unique_ptr<CURLU, base::curl::UrlFree> handle(curl_url());
    // With no flags set, the parser requires a scheme, so a bare host name is refused.
    return handle && curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
}

Result<HttpAnswer> send(HttpRequest const& request)
{
    if (!valid_url(request.url))
        return std::unexpected(unreachable());
    base::curl::Easy curl;
    if (!curl)
        return std::unexpected(unreachable());
    for (auto const& [name, value] : request.headers)
        curl.add_header(name + ": " + value);
    BoundedBody sink;
    sink.limit = request.max_body;
    auto* h = curl.get();
    set_request_basics(h, request.url);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    auto timeout = request.timeout;
    if (request.abort) {
        if (request.abort->aborted())
            return std::unexpected(aborted_error());
        // The deadline ends the exchange exactly; the progress check ends it on an abort.
        if (auto const deadline = request.abort->deadline()) {
            // Rounding up keeps the transfer from ending just before the deadline. The floor of 1
            // ms matters when the deadline has passed, because libcurl takes 0 as no time-out.
            // With 1500 ms left of the default 60000, the time-out becomes 1500.
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - AbortSource::Clock::now());
            timeout = std::min(timeout, std::max(left, std::chrono::milliseconds(1)));
        }
        // libcurl leaves progress calls off by default; without this line on_progress would not
        // run.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.abort);
    }
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    collect_bounded(h, sink);
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // Unlike string options, the POST data is not copied, so request.body must stay unchanged
        // until perform returns. The explicit size allows null bytes in it.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    auto const code = curl.perform();
    // Comes first because a body cut off by on_body also surfaces as a write error, which would
    // otherwise be reported as an unreachable service.
    if (too_large(code, sink))
        return std::unexpected(answer_too_large_error(fmt::format("Cloud service {}.", too_large_text(sink.limit))));
    // A time-out that the deadline set is the deadline's, not the service's.
    bool const by_deadline = code == CURLE_OPERATION_TIMEDOUT && timeout < request.timeout;
    if (code == CURLE_ABORTED_BY_CALLBACK || by_deadline)
        return std::unexpected(aborted_error());
    if (code == CURLE_OPERATION_TIMEDOUT)
        return std::unexpected(cloud_error("E_TIMEOUT", std::string("Request failed: ") + curl_easy_strerror(code)));
    if (code != CURLE_OK)
        return std::unexpected(unreachable());
    return HttpAnswer { static_cast<std::uint16_t>(curl.response_code()), std::move(sink.body) };
}

}
