/*
 * One blocking libcurl transfer is run and its status, headers and capped body are gathered into a
 * Response. send points both callbacks at a single Exchange on its stack, which they fill while
 * perform runs. The body callback aborts the transfer once the cap is passed, and send turns that
 * particular abort back into a success.
 */
#include "http_client.h"

#include <velmora/base/net/curl_easy.h>
#include <velmora/base/text/strings.h>

#include <curl/curl.h>

#include <memory>

namespace velmora::service::http {

namespace {

struct Exchange {
    Response response;
    std::size_t max_body = 0;
    bool first_status_line = true;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or an interim answer) starts over.
        exchange.response.headers.clear();
        // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason is "Not Found";
        // without a second space it is empty.
        auto const first_space = line.find(' ');
        auto const second_space = first_space == std::string_view::npos ? first_space : line.find(' ', first_space + 1);
        exchange.response.reason
            = second_space == std::string_view::npos ? std::string() : std::string(base::trim_ascii(line.substr(second_space + 1)));
        return line.size();
    }
    // Only the first colon splits the line, so a URL in the value stays whole. The blank line that
    // ends the headers has no colon and is ignored.
    auto const colon = line.find(':');
    if (colon != std::string_view::npos) {
        exchange.response.headers[base::to_ascii_lower(base::trim_ascii(line.substr(0, colon)))]
            = std::string(base::trim_ascii(line.substr(colon + 1)));
    }
    // libcurl fails the transfer if the callback reports fewer bytes than it was given, so skipped
    // lines count as handled too.
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& exchange = *static_cast<Exchange*>(user);
    auto const length = size * count;
    auto& body = exchange.response.body;
    // With max_body 10, 8 bytes held and 5 arriving, room is 11 - 8 = 3, so 11 bytes are kept.
    if (body.size() + length > exchange.max_body) {
        // Keep one byte past the cap so the caller sees the body was too large, then stop.
        auto const room = exchange.max_body + 1 - std::min(body.size(), exchange.max_body + 1);
        body.append(data, std::min(room, length));
        exchange.response.body_truncated = true;
        return 0;
    }
    body.append(data, length);
    return length;
}

}

std::expected<Response, std::string> send(Request const& request)
{
    base::curl::Easy curl;
    if (!curl)
        return std::unexpected(std::string("cannot create a transfer"));
    Exchange exchange;
    exchange.max_body = request.max_body;

    for (auto const& [name, value] : request.headers)
        curl.add_header(name + ": " + value);

    auto* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count() * 1000));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count() * 1000));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    if (request.method == "HEAD")
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);

    auto const code = curl.perform();
    // Returning 0 from on_body surfaces as a write error, which is expected after truncation. HTTP
    // error statuses such as 404 also count as a response, not a failure.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.response.body_truncated))
        return std::unexpected(std::string(curl_easy_strerror(code)));
    exchange.response.status = curl.response_code();
    return std::move(exchange.response);
}

}
