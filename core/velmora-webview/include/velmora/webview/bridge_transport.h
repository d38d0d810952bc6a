#pragma once

// The downstream stream of a web view: posted frames are kept in a numbered log of 4096 and
// written by one writer thread per transport as NDJSON lines into the page's open request on
// "ny-apple://bridge/downstream"; a reconnecting page resumes from its last frame or is told
// to start over.

#include <velmora/webview/error.h>
#include <velmora/webview/scheme.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::webview {

inline constexpr std::size_t FRAME_LOG_LIMIT = 4096;
inline constexpr std::string_view DOWNSTREAM_SCHEME = "ny-apple";

struct RetainedFrame {
    std::string line; // final line feed included
    std::uint64_t seq = 0;
};

class FrameLog {
public:
    enum class Cursor : unsigned char { OutOfWindow, CaughtUp, Behind };

    std::uint64_t earliest() const { return m_frames.empty() ? m_next : m_frames.front().seq; }
    std::uint64_t next() const { return m_next; }
    std::size_t size() const { return m_frames.size(); }
    Cursor cursor_state(std::uint64_t cursor) const;
    RetainedFrame const* frame(std::uint64_t seq) const;
    // Appends `{"nyff":N,"m":<message>}` and drops the oldest frames beyond the limit.
    std::uint64_t push(std::string_view message);
    void drop_through(std::uint64_t seq);
    void reset();

private:
    std::deque<RetainedFrame> m_frames;
    std::uint64_t m_next = 1;
};

struct DownstreamQuery {
    std::uint64_t from = 0;
    std::optional<std::string> doc;
};

bool is_bridge_downstream_request(SchemeRequest const& request);
DownstreamQuery parse_downstream_query(std::string_view uri);
// Whether the request comes from a document the stream serves: one whose origin is a mini-app's
// ("ny://") or the browser's own ("velmora://"). A web page's, an opaque one ("null") and a
// request without an origin are not.
bool is_bridge_document_origin(SchemeRequest const& request);
std::string bridge_downstream_cors_origin(SchemeRequest const& request);
std::string_view shutdown_frame();
// The 200 answer a downstream request of a replaced web view gets: one shutdown line.
WebResourceResponse downstream_shutdown_response(SchemeRequest const& request);

class BridgeTransport : public std::enable_shared_from_this<BridgeTransport> {
public:
    // How long a draining answer stays open after its last frame, for frames that follow it.
    static constexpr std::chrono::milliseconds DRAIN_GRACE { 10 };

    // Starts the writer thread. A test that must keep its frames within the grace on a loaded
    // machine gives a longer one.
    static std::expected<std::shared_ptr<BridgeTransport>, WebViewError> create(
        std::string tag, std::chrono::milliseconds drain_grace = DRAIN_GRACE);
    ~BridgeTransport();

    std::expected<void, WebViewError> post_message(std::string_view message);
    // Answers a downstream request (main thread).
    WebResourceResponse connect(SchemeRequest const& request);
    // Sends the shutdown line to an open answer and ends the writer; final.
    void close();

    std::size_t retained() const;
    std::uint64_t earliest() const;

    BridgeTransport(std::string tag, std::chrono::milliseconds drain_grace);

private:
    struct Connection;
    void writer_loop();
    // The writer thread waits for a posting thread's write into the socket to end.
    void await_write(std::unique_lock<std::mutex>& lock);

    std::string m_tag;
    std::chrono::milliseconds m_drain_grace;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    FrameLog m_log;
    std::optional<std::string> m_doc;
    std::unique_ptr<Connection> m_connection;
    std::uint64_t m_connection_counter = 0;
    bool m_closed = false;
    bool m_writer_awaits_write = false;
    // Posts that found the backlog over its warning mark; warned of at powers of two.
    std::uint64_t m_backlogged_posts = 0;
};

}
