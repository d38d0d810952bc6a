#include <velmora/webview/bridge_transport.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <bit>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace velmora::webview {

namespace {

constexpr char const* TARGET = "velmora_webview::apple::bridge_transport";
constexpr std::string_view SHUTDOWN_LINE = "{\"nyshutdown\":true}\n";
constexpr std::string_view RESET_LINE = "{\"nyreset\":true}\n";
constexpr std::string_view HEARTBEAT_LINE = "{\"nyhb\":1}\n";
constexpr auto HEARTBEAT_AFTER = std::chrono::seconds(15);
// More frames than this waiting for the page is worth a warning.
constexpr std::size_t BACKLOG_WARNING = 2048;

std::string errno_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

void set_send_timeout(int fd, std::chrono::milliseconds timeout)
{
    timeval tv {};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Writes all of `data`; the error text when the peer is gone or the send timed out.
std::optional<std::string> write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno_text(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

WebResourceResponse text_response(std::uint16_t status, std::string body)
{
    WebResourceResponse response;
    response.status = status;
    response.headers = { { "Content-Type", "text/plain; charset=utf-8" } };
    response.body = BytesBody { std::move(body) };
    return response;
}

WebResourceResponse error_response(std::string text)
{
    return text_response(500, WebViewError::generic(std::move(text)).display());
}

bool valid_doc(std::string_view doc)
{
    if (doc.empty() || doc.size() > 64)
        return false;
    for (char c : doc)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// Scheme, host and path of a URI; the path without its query and fragment.
struct UriHead {
    std::string_view scheme, host, path, query;
};
std::optional<UriHead> split_uri(std::string_view uri)
{
    auto sep = uri.find("://");
    if (sep == std::string_view::npos)
        return std::nullopt;
    UriHead head;
    head.scheme = uri.substr(0, sep);
    auto rest = uri.substr(sep + 3);
    auto fragment = rest.find('#');
    if (fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    auto query = rest.find('?');
    if (query != std::string_view::npos) {
        head.query = rest.substr(query + 1);
        rest = rest.substr(0, query);
    }
    auto slash = rest.find('/');
    head.host = rest.substr(0, slash);
    head.path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    return head;
}

}

struct BridgeTransport::Connection {
    std::uint64_t id = 0;
    std::uint64_t cursor = 1;
    // The write end of the answer. A write outside the lock holds its own reference, so that
    // dropping the connection meanwhile cannot close the descriptor under it (nor let a new
    // socket take its number); the answer ends when the last reference goes.
    std::shared_ptr<StreamFd> writer;
    bool drain_and_close = false;
    // A write into the socket is under way outside the lock (by the writer thread or by a
    // posting thread); nobody else writes until it is over, so lines never interleave.
    bool writing = false;
    // Bytes of the cursor's frame already in the socket (a posting thread's write can be cut
    // short by a full socket; the writer thread sends the rest).
    std::size_t written = 0;
    // When the last frame went out whole: a draining answer ends the drain grace after it.
    std::chrono::steady_clock::time_point last_frame_at {};
};

FrameLog::Cursor FrameLog::cursor_state(std::uint64_t cursor) const
{
    if (cursor < earliest() || cursor > m_next)
        return Cursor::OutOfWindow;
    return cursor == m_next ? Cursor::CaughtUp : Cursor::Behind;
}

RetainedFrame const* FrameLog::frame(std::uint64_t seq) const
{
    if (m_frames.empty() || seq < m_frames.front().seq || seq >= m_next)
        return nullptr;
    return &m_frames[seq - m_frames.front().seq];
}

std::uint64_t FrameLog::push(std::string_view message)
{
    auto seq = m_next++;
    std::string line = fmt::format("{{\"nyff\":{},\"m\":{}}}\n", seq, message);
    m_frames.push_back({ std::move(line), seq });
    while (m_frames.size() > FRAME_LOG_LIMIT)
        m_frames.pop_front();
    return seq;
}

void FrameLog::drop_through(std::uint64_t seq)
{
    while (!m_frames.empty() && m_frames.front().seq <= seq)
        m_frames.pop_front();
}

void FrameLog::reset()
{
    m_frames.clear();
    m_next = 1;
}

bool is_bridge_downstream_request(SchemeRequest const& request)
{
    auto head = split_uri(request.uri);
    return head && head->scheme == DOWNSTREAM_SCHEME && base::to_ascii_lower(head->host) == "bridge"
        && head->path == "/downstream";
}

DownstreamQuery parse_downstream_query(std::string_view uri)
{
    DownstreamQuery query;
    auto head = split_uri(uri);
    if (!head)
        return query;
    bool seen_from = false, seen_doc = false;
    std::string_view rest = head->query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        auto eq = pair.find('=');
        auto name = pair.substr(0, eq);
        auto value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (name == "from" && !seen_from) {
            seen_from = true;
            std::uint64_t from = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), from);
            if (ec == std::errc() && end == value.data() + value.size() && !value.empty())
                query.from = from;
        } else if (name == "doc" && !seen_doc) {
            seen_doc = true;
            if (valid_doc(value))
                query.doc = std::string(value);
        }
    }
    return query;
}

bool is_bridge_document_origin(SchemeRequest const& request)
{
    auto const origin = request.header("origin");
    if (!origin)
        return false;
    auto const trimmed = base::trim_ascii(*origin);
    return trimmed.starts_with("velmora://") || trimmed.starts_with("ny://");
}

std::string bridge_downstream_cors_origin(SchemeRequest const& request)
{
    auto origin = request.header("origin");
    if (!origin)
        return "null";
    for (unsigned char c : *origin)
        if (c < 0x20 || c > 0x7e)
            return "null";
    auto trimmed = base::trim_ascii(*origin);
    if (trimmed == "null" || trimmed.starts_with("velmora://") || trimmed.starts_with("ny://"))
        return std::string(trimmed);
    return "null";
}

std::string_view shutdown_frame() { return SHUTDOWN_LINE; }

WebResourceResponse downstream_shutdown_response(SchemeRequest const& request)
{
    WebResourceResponse response;
    response.status = 200;
    response.headers = {
        { "Content-Type", "application/x-ndjson" },
        { "Cache-Control", "no-store" },
        { "X-Velmora-Bridge-Shutdown", "1" },
        { "Access-Control-Allow-Origin", bridge_downstream_cors_origin(request) },
        { "Access-Control-Expose-Headers", "X-Velmora-Bridge-Shutdown" },
    };
    response.body = BytesBody { std::string(SHUTDOWN_LINE) };
    return response;
}

BridgeTransport::BridgeTransport(std::string tag, std::chrono::milliseconds drain_grace)
    : m_tag(std::move(tag))
    , m_drain_grace(drain_grace)
{
}

BridgeTransport::~BridgeTransport() = default;

std::expected<std::shared_ptr<BridgeTransport>, WebViewError> BridgeTransport::create(
    std::string tag, std::chrono::milliseconds drain_grace)
{
    auto transport = std::make_shared<BridgeTransport>(std::move(tag), drain_grace);
    // The writer keeps the transport alive until it is closed.
    if (!base::Thread::detached({ .name = "bridge-writer" }, [transport] { transport->writer_loop(); }))
        return std::unexpected(WebViewError::generic(fmt::format(
            "Failed to start Apple bridge downstream writer for {}: {}", transport->m_tag, "the thread could not be started")));
    return transport;
}

std::expected<void, WebViewError> BridgeTransport::post_message(std::string_view message)
{
    std::size_t retained;
    std::uint64_t backlogged = 0;
    bool wake_writer = true;
    std::unique_lock lock(m_mutex);
    if (m_closed)
        return std::unexpected(WebViewError::generic("Apple bridge downstream is closed for " + m_tag));
    auto const seq = m_log.push(message);
    retained = m_log.size();
    if (retained > BACKLOG_WARNING)
        backlogged = ++m_backlogged_posts;
    // When the open answer already has every earlier frame, this thread puts the frame into the
    // socket itself, without blocking, rather than waiting for the writer thread to wake up for
    // it: one thread hop less on every frame to the page. Whatever does not fit is left to the
    // writer thread, which also times the answer's end (drain and heartbeat).
    auto* connection = m_connection.get();
    if (connection && !connection->writing && connection->cursor == seq && connection->written == 0) {
        auto const id = connection->id;
        auto const writer = connection->writer;
        bool const was_draining = connection->drain_and_close;
        connection->writing = true;
        std::string const line = m_log.frame(seq)->line;
        lock.unlock();
        ssize_t sent;
        do
            sent = ::send(writer->get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (sent < 0 && errno == EINTR);
        int const error = sent < 0 ? errno : 0;
        auto const now = std::chrono::steady_clock::now();
        lock.lock();
        bool const same = m_connection && m_connection->id == id;
        if (same)
            m_connection->writing = false;
        if (sent >= 0 || error == EAGAIN || error == EWOULDBLOCK) {
            auto const whole = static_cast<std::size_t>(std::max<ssize_t>(sent, 0));
            if (same && whole == line.size()) {
                m_connection->cursor = seq + 1;
                m_connection->drain_and_close = true;
                m_connection->last_frame_at = now;
                // A writer already timing the end of this answer sees the later frame when its
                // wait runs out and waits on; only one still waiting for a heartbeat must
                // switch to the short wait now, and one waiting for frames posted meanwhile
                // must go on with them.
                wake_writer = !was_draining || m_log.next() != seq + 1 || m_closed || m_writer_awaits_write;
            } else if (same) {
                m_connection->written = whole;
            }
        } else {
            VELMORA_LOG_DEBUG(TARGET, "Apple bridge downstream write failed webtag={}: {}", m_tag, errno_text(error));
            if (same)
                m_connection.reset();
        }
    }
    lock.unlock();
    // A page that is sent a flood (twenty thousand toasts) is warned of as the inbound
    // rejections are: at the first post over the mark and each power of two after it.
    if (std::has_single_bit(backlogged))
        VELMORA_LOG_WARN(TARGET, "Apple bridge downstream backlog webtag={} retained={} count={}", m_tag, retained, backlogged);
    if (wake_writer)
        m_wake.notify_one();
    return {};
}

std::size_t BridgeTransport::retained() const
{
    std::lock_guard lock(m_mutex);
    return m_log.size();
}

std::uint64_t BridgeTransport::earliest() const
{
    std::lock_guard lock(m_mutex);
    return m_log.earliest();
}

void BridgeTransport::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_wake.notify_all();
}

WebResourceResponse BridgeTransport::connect(SchemeRequest const& request)
{
    if (request.method != "GET")
        return text_response(405, "Bridge downstream only accepts GET.");
    auto query = parse_downstream_query(request.uri);
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return error_response("Apple bridge downstream is closed for " + m_tag);
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return error_response("Failed to create Apple bridge downstream pipe: " + errno_text(errno));
    auto reader = std::make_shared<StreamFd>(fds[0]);
    int writer = fds[1];
    set_send_timeout(writer, std::chrono::seconds(5));
    if (auto failed = write_all(writer, "\n"))
        VELMORA_LOG_DEBUG(TARGET, "Apple bridge downstream priming write failed webtag={}: {}", m_tag, *failed);

    std::string mode_suffix, bootstrap_suffix;
    bool replaced;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            ::close(writer);
            return error_response("Apple bridge downstream is closed for " + m_tag);
        }
        replaced = m_connection != nullptr;
        bool const doc_changed = m_doc && query.doc && *m_doc != *query.doc;
        if (query.doc)
            m_doc = query.doc;
        m_log.drop_through(query.from);
        auto connection = std::make_unique<Connection>();
        connection->writer = std::make_shared<StreamFd>(writer);
        connection->last_frame_at = std::chrono::steady_clock::now();
        if (!doc_changed && query.from < m_log.next() && query.from + 1 >= m_log.earliest()) {
            connection->cursor = query.from + 1;
            if (query.from == 0 || query.from + 1 < m_log.next())
                bootstrap_suffix = " (bootstrap)";
        } else if (query.from == 0) {
            m_log.reset();
            connection->cursor = 1;
            mode_suffix = " (fresh session)";
            bootstrap_suffix = " (bootstrap)";
        } else {
            (void)write_all(writer, RESET_LINE);
            m_log.reset();
            connection->cursor = 1;
            connection->drain_and_close = true;
            mode_suffix = " (unreplayable, reset)";
            bootstrap_suffix = " (bootstrap)";
        }
        connection->id = ++m_connection_counter;
        m_connection = std::move(connection);
    }
    m_wake.notify_all();
    VELMORA_LOG_INFO(TARGET, "Apple bridge downstream connected webtag={} from={}{}{}{}", m_tag, query.from,
        replaced ? " (replaced existing stream)" : "", mode_suffix, bootstrap_suffix);

    WebResourceResponse response;
    response.status = 200;
    response.headers = {
        { "Content-Type", "application/x-ndjson; charset=utf-8" },
        { "Cache-Control", "no-store" },
        { "Access-Control-Allow-Origin", bridge_downstream_cors_origin(request) },
    };
    response.body = StreamBody { std::move(reader) };
    return response;
}

void BridgeTransport::await_write(std::unique_lock<std::mutex>& lock)
{
    m_writer_awaits_write = true;
    m_wake.wait(lock);
    m_writer_awaits_write = false;
}

void BridgeTransport::writer_loop()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        if (m_closed) {
            // A frame still going out from a posting thread ends before the shutdown line.
            if (m_connection && m_connection->writing) {
                await_write(lock);
                continue;
            }
            auto connection = std::move(m_connection);
            lock.unlock();
            if (connection) {
                set_send_timeout(connection->writer->get(), std::chrono::milliseconds(100));
                if (auto failed = write_all(connection->writer->get(), SHUTDOWN_LINE))
                    VELMORA_LOG_DEBUG(TARGET, "Apple bridge downstream shutdown write failed webtag={}: {}", m_tag, *failed);
            }
            return;
        }
        if (m_connection) {
            auto state = m_log.cursor_state(m_connection->cursor);
            if (state == FrameLog::Cursor::OutOfWindow) {
                VELMORA_LOG_WARN(TARGET,
                    "Apple bridge downstream cursor fell outside replay window webtag={} cursor={} earliest={} next={}",
                    m_tag, m_connection->cursor, m_log.earliest(), m_log.next());
                m_connection.reset();
                continue;
            }
            if (state == FrameLog::Cursor::Behind) {
                if (m_connection->writing) {
                    await_write(lock); // a posting thread is writing this frame
                    continue;
                }
                auto const cursor = m_connection->cursor;
                auto const id = m_connection->id;
                std::string line = m_log.frame(cursor)->line.substr(m_connection->written);
                auto const writer = m_connection->writer;
                m_connection->writing = true;
                lock.unlock();
                auto failed = write_all(writer->get(), line);
                lock.lock();
                bool const same = m_connection && m_connection->id == id;
                if (same)
                    m_connection->writing = false;
                if (failed) {
                    VELMORA_LOG_DEBUG(TARGET, "Apple bridge downstream write failed webtag={}: {}", m_tag, *failed);
                    if (same)
                        m_connection.reset();
                } else if (same) {
                    m_connection->cursor = cursor + 1;
                    m_connection->written = 0;
                    m_connection->drain_and_close = true;
                    m_connection->last_frame_at = std::chrono::steady_clock::now();
                }
                continue;
            }
        }
        // A draining answer ends the drain grace after its last frame. Posting threads that put
        // frames into the socket themselves do not wake this thread for each one: they move
        // the deadline on, and a wait that runs out checks it again.
        bool const draining = m_connection && m_connection->drain_and_close;
        auto const id = m_connection ? m_connection->id : 0;
        auto const deadline = draining ? m_connection->last_frame_at + m_drain_grace
                                       : std::chrono::steady_clock::now() + HEARTBEAT_AFTER;
        if (m_wake.wait_until(lock, deadline) == std::cv_status::no_timeout)
            continue;
        if (!m_connection || m_closed || m_log.cursor_state(m_connection->cursor) != FrameLog::Cursor::CaughtUp)
            continue;
        if (m_connection->drain_and_close) {
            if (m_connection->id != id || std::chrono::steady_clock::now() < m_connection->last_frame_at + m_drain_grace)
                continue;
            VELMORA_LOG_DEBUG(TARGET, "Apple bridge downstream response completed webtag={} connection={}", m_tag,
                m_connection->id);
            m_connection.reset();
            continue;
        }
        auto const current = m_connection->id;
        auto const writer = m_connection->writer;
        m_connection->writing = true;
        lock.unlock();
        auto failed = write_all(writer->get(), HEARTBEAT_LINE);
        lock.lock();
        bool const same = m_connection && m_connection->id == current;
        if (same)
            m_connection->writing = false;
        if (failed) {
            VELMORA_LOG_DEBUG(TARGET, "Apple bridge downstream write failed webtag={}: {}", m_tag, *failed);
        } else {
            VELMORA_LOG_DEBUG(TARGET, "Apple bridge downstream heartbeat webtag={}", m_tag);
        }
        if (same)
            m_connection.reset();
    }
}

}
