#pragma once

// The HTTP client behind the script runtime's network APIs (fetch, server-sent events). One
// process-wide network thread drives every transfer with libcurl's multi interface, so a
// script thread never blocks on the network; what a transfer produces goes to its Sink on that
// thread, and the sink hands it on to the script thread that asked for it.
//
// A transfer is exactly one request and one response: redirects are not followed here, so that
// the fetch algorithm can apply its own rules and the network guard to every hop.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <velmora/base/threads/kept_past_exit.h>

namespace velmora::script::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    HeaderList headers;
    // Sent as is, with a Content-Length; none sends no body at all.
    std::optional<std::string> body;
    // When not empty, the only addresses (IPv4 or IPv6 text) the connection may go to: the
    // URL's host name resolves to these and nothing else, a connection to any other address is
    // refused, and no proxy is used.
    std::vector<std::string> addresses;
};

struct ResponseHead {
    long status = 0;
    // The reason phrase of the status line; empty over HTTP/2 and later, which have none.
    std::string status_text;
    // In the order received; names as the server wrote them.
    HeaderList headers;
};

// Receives one transfer's events on the network thread, in order: at most one head, then data,
// then exactly one `on_done`, unless the transfer is cancelled first (then nothing more comes).
class Sink {
public:
    virtual ~Sink() = default;
    virtual void on_head(ResponseHead head) = 0;
    // Returns false to pause the transfer; after `Transport::resume` the same bytes come again.
    virtual bool on_data(std::span<char const> bytes) = 0;
    // After the `on_data` calls of what the socket had for now: a sink that gathers bytes can
    // hand them on here, once, rather than after every call.
    virtual void on_data_end() { }
    // `error` is the transport's description of a failure; none when the body ended normally.
    virtual void on_done(std::optional<std::string> error) = 0;
};

class Transport {
public:
    using Id = std::uint64_t;

    // The process-wide transport, never destroyed (logic workers may start transfers until they
    // are joined at exit); its thread starts on first use and ends, failing the transfers still
    // under way and those started from then on, when the host shuts down.
    static Transport& shared();

    // Any thread. Starts the transfer; its events go to `sink`.
    Id start(Request request, std::shared_ptr<Sink> sink);
    // Any thread. Continues a transfer that its sink paused; nothing for an unknown id.
    void resume(Id id);
    // Any thread. Stops the transfer and drops its sink. Events already under way on the network
    // thread may still reach the sink, so a sink must tolerate calls after it was cancelled.
    void cancel(Id id);
    // Any thread. From now on the network thread runs `task` about once a second, busy or idle,
    // for housekeeping of what transfers leave behind.
    void every_second(std::function<void()> task);

    ~Transport();
    Transport(Transport const&) = delete;
    Transport& operator=(Transport const&) = delete;

    struct Impl;

private:
    friend class base::KeptPastExit<Transport>;
    Transport();
    std::unique_ptr<Impl> m_impl;
};

}
