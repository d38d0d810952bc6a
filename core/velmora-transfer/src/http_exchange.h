#pragma once

// One HTTP exchange of the engine over libcurl: the request passes the thread's network
// access check (every redirect hop too) and connects only to the addresses it admitted; the
// response's head and body are handed to the caller as they arrive, and the caller may stop
// the exchange at any callback.

#include <velmora/transfer/download_manager.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace velmora::transfer::http {

struct Response {
    long status = 0;
    // Lower-case names; the first value of each name.
    std::map<std::string, std::string> headers;
    std::optional<std::string> header(std::string const& lower_name) const;
};

struct SendError {
    std::string text;
    bool access_denied = false;
};

struct Exchange {
    std::string method = "GET";
    std::string url;
    download::Headers headers; // sent as given
    // The longest wait for the answer, and the longest stall of either body once it flows; a
    // steady transfer of any length finishes. 0 (or less) waits for nothing.
    download::Millis request_timeout { 90'000 };
    std::optional<download::Millis> connect_timeout;
    // A download's longest silence at any point, before the answer too; when it is the shorter
    // of the two, the exchange it ends fails with download::STALLED_TEXT.
    std::optional<download::Millis> stall_timeout;
    // Unset: the system's proxy settings; empty: direct; else that proxy for every scheme.
    std::optional<std::string> proxy;
    bool follow_redirects = true;
    // The request body: called for more bytes into the buffer; returns the count, 0 at the end,
    // or none to fail the exchange. Absent: no body.
    std::function<std::optional<std::size_t>(std::span<char>)> read_body;
    std::optional<std::uint64_t> body_length;

    // The final response's head, before its body; a text stops the exchange with that text.
    std::function<std::optional<std::string>(Response const&)> on_head;
    // One chunk of the body; a text stops the exchange with that text.
    std::function<std::optional<std::string>(std::span<char const>)> on_data;
    // Asked often while the exchange runs (also while nothing arrives); a text stops it.
    std::function<std::optional<std::string>(std::uint64_t sent)> poll;
};

// Runs the exchange to its end: the final response (its body delivered), or the error.
std::expected<Response, SendError> perform(Exchange& exchange);

}
