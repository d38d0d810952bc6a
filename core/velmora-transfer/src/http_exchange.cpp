#include "http_exchange.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/net/curl_easy.h>
#include <velmora/base/net/curl_pinning.h>
#include <velmora/transfer/network_scope.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace velmora::transfer::http {

namespace {

struct Hop {
    Exchange* exchange = nullptr;
    CURL* easy = nullptr;
    Response response;
    bool head_done = false;
    bool redirecting = false;
    std::optional<std::string> stopped; // the caller's text that ended the exchange
    base::curl::PinnedAddresses pins;
    // When the exchange last moved: a byte of the head or body arrived, or the request body
    // took more bytes.
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
};

// How long one wait for the socket may last: short enough that a stall is seen soon after
// the time-out, and that the caller's poll runs often.
constexpr std::chrono::milliseconds WAIT_SLICE { 50 };

std::string duration_text(std::chrono::milliseconds span)
{
    return span.count() % 1000 == 0 ? fmt::format("{} s", span.count() / 1000) : fmt::format("{} ms", span.count());
}

// Runs the transfer to its end, or until nothing has moved for the whole time-out: then the
// time-out's text. The time-out bounds the wait for the answer and every stall of either body,
// never the length of a steady transfer; a time-out of 0 or less ends the exchange at its first
// wait. A stall limit shorter than the time-out takes its place, and names the stall.
std::expected<CURLcode, std::string> run_transfer(CURL* easy, Hop& hop, std::chrono::milliseconds request_timeout,
    std::optional<std::chrono::milliseconds> stall_timeout)
{
    bool const stall_bound = stall_timeout && *stall_timeout < request_timeout;
    auto const timeout = stall_bound ? *stall_timeout : request_timeout;
    base::curl::MultiPtr multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK)
        return CURLE_FAILED_INIT;
    hop.last_activity = std::chrono::steady_clock::now();
    std::expected<CURLcode, std::string> outcome = CURLE_OK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            outcome = CURLE_FAILED_INIT;
            break;
        }
        bool done = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                outcome = message->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;
        auto const idle = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - hop.last_activity);
        if (idle >= timeout) {
            outcome = std::unexpected(stall_bound
                    ? fmt::format("{}: no byte arrived for {}", download::STALLED_TEXT, duration_text(timeout))
                    : fmt::format("request timeout: nothing arrived or left for {} ms", std::max<long long>(timeout.count(), 0)));
            break;
        }
        auto const wait = std::min<std::chrono::milliseconds>(timeout - idle, WAIT_SLICE);
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 1)), nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy);
    return outcome;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    out = base::to_ascii_lower(out);
    return out;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& hop = *static_cast<Hop*>(user);
    hop.last_activity = std::chrono::steady_clock::now();
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        hop.response = {};
        auto const space = line.find(' ');
        if (space != std::string_view::npos)
            hop.response.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        return size * count;
    }
    auto const colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto name = lower(line.substr(0, colon));
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        hop.response.headers.try_emplace(std::move(name), std::string(value));
    }
    return size * count;
}

// The head of the final response is complete once its first body byte arrives, or once the
// exchange ends without a body.
std::optional<std::string> finish_head(Hop& hop)
{
    if (hop.head_done)
        return std::nullopt;
    hop.head_done = true;
    auto const status = hop.response.status;
    if (hop.exchange->follow_redirects && status >= 300 && status < 400 && hop.response.headers.contains("location")) {
        hop.redirecting = true;
        return std::nullopt;
    }
    if (hop.exchange->on_head)
        return hop.exchange->on_head(hop.response);
    return std::nullopt;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& hop = *static_cast<Hop*>(user);
    hop.last_activity = std::chrono::steady_clock::now();
    auto const length = size * count;
    if (auto stop = finish_head(hop)) {
        hop.stopped = std::move(stop);
        return CURL_WRITEFUNC_ERROR;
    }
    if (hop.redirecting)
        return length;
    if (hop.exchange->on_data) {
        if (auto stop = hop.exchange->on_data(std::span<char const>(data, length))) {
            hop.stopped = std::move(stop);
            return CURL_WRITEFUNC_ERROR;
        }
    }
    return length;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto& hop = *static_cast<Hop*>(user);
    auto read = hop.exchange->read_body(std::span<char>(buffer, size * count));
    if (!read)
        return CURL_READFUNC_ABORT;
    hop.last_activity = std::chrono::steady_clock::now();
    return *read;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    auto& hop = *static_cast<Hop*>(user);
    if (!hop.exchange->poll)
        return 0;
    if (auto stop = hop.exchange->poll(static_cast<std::uint64_t>(sent))) {
        hop.stopped = std::move(stop);
        return 1;
    }
    return 0;
}

// Texts the engine's classifiers read: time-outs, unreachable networks, broken connections.
std::string transport_text(CURLcode code, char const* detail)
{
    std::string const text = detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return "request timeout: " + text;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "dns error: " + text;
    case CURLE_COULDNT_CONNECT:
        return text.find("refused") != std::string::npos ? "connection refused: " + text : "connect error: " + text;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
        return "unexpected eof: " + text;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return "connection reset: " + text;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
        return "tls error: " + text;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "builder error: " + text;
    default:
        return "request failed: " + text;
    }
}

}

std::optional<std::string> Response::header(std::string const& lower_name) const
{
    auto found = headers.find(lower_name);
    if (found == headers.end())
        return std::nullopt;
    for (unsigned char c : found->second)
        if (c < 0x20 || c > 0x7e)
            return std::nullopt;
    return found->second;
}

std::expected<Response, SendError> perform(Exchange& exchange)
{
    std::string url = exchange.url;
    for (int hops = 0;; ++hops) {
        if (hops > 10)
            return std::unexpected(SendError { "request failed: too many redirects" });
        std::vector<std::string> admitted;
        if (auto const* check = current_network_access_check()) {
            auto allowed = (*check)(url);
            if (!allowed)
                return std::unexpected(SendError { allowed.error(), true });
            admitted = std::move(*allowed);
        }
        base::curl::Easy easy;
        if (!easy)
            return std::unexpected(SendError { "request failed: cannot create a transfer" });
        Hop hop;
        hop.exchange = &exchange;
        hop.easy = easy.get();
        easy.keep_error_detail();
        CURL* h = easy.get();
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024);
        if (exchange.connect_timeout)
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(exchange.connect_timeout->count()));
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &hop);
        if (exchange.method != "GET")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
        if (exchange.read_body) {
            curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
            curl_easy_setopt(h, CURLOPT_READDATA, &hop);
            if (exchange.body_length)
                curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*exchange.body_length));
        }
        for (auto const& [name, value] : exchange.headers)
            easy.add_header(value.empty() ? name + ";" : name + ": " + value);
        easy.add_header("Expect:");

        base::curl::SlistPtr resolve;
        if (!admitted.empty()) {
            hop.pins = base::curl::pinned_addresses(admitted);
            curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, base::curl::open_pinned_socket);
            curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &hop.pins);
            curl_easy_setopt(h, CURLOPT_PROXY, "");
            if (auto entry = base::curl::resolve_entry(url, admitted)) {
                resolve.reset(curl_slist_append(nullptr, entry->c_str()));
                curl_easy_setopt(h, CURLOPT_RESOLVE, resolve.get());
                curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
            }
        } else if (exchange.proxy) {
            curl_easy_setopt(h, CURLOPT_PROXY, exchange.proxy->c_str());
        }

        auto const ran = run_transfer(h, hop, exchange.request_timeout, exchange.stall_timeout);
        if (hop.stopped)
            return std::unexpected(SendError { *hop.stopped });
        if (!ran)
            return std::unexpected(SendError { ran.error() });
        auto const code = *ran;
        if (code != CURLE_OK)
            return std::unexpected(SendError { transport_text(code, easy.error_detail()) });
        if (auto stop = finish_head(hop))
            return std::unexpected(SendError { *stop });
        if (!hop.redirecting)
            return hop.response;
        char* next = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
        if (!next)
            return hop.response;
        url = next;
        // A body is sent once: a redirected upload is not repeated.
        if (exchange.read_body)
            return hop.response;
    }
}

}
