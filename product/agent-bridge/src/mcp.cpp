#include <brevon/agent_bridge/mcp.h>

#include <brevon/agent_bridge/line_reader.h>
#include <brevon/agent_bridge/locate.h>

#include <velmora/base/period_tally.h>
#include <velmora/base/net/accept_retry.h>
#include <velmora/base/threads/thread.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace brevon::agent_bridge::mcp {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view TARGET = "brevon_agent_bridge::mcp";
constexpr std::size_t TOKEN_LINE = 256;
constexpr std::size_t CHANNEL_LINE = 66;
// What a channel's peer has not read yet; past it the mini-app's sends to that channel fail.
constexpr std::size_t UNREAD_LIMIT = 4'194'304;
constexpr std::size_t WRITE_PIECE = 65'536;
constexpr std::size_t READ_BUFFER = 8'192;
constexpr std::size_t MAX_STATE_SOCKET_DIR = 80;
// Connections taken from the backlog at one wake of the loop, so that a flood of them cannot
// keep the handshakes already waiting from being read.
constexpr std::size_t ACCEPT_BATCH = 64;

std::string errno_text(int error) { return std::strerror(error); }

bool same_token(std::string_view given, std::string_view token)
{
    if (given.size() != token.size())
        return false;
    // Every byte is compared whatever came before, so the time taken tells nothing.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ token[i]);
    return difference == 0;
}

// One connection in the handshake: its token line, then its channel line, read as the bytes
// come by the accept loop, which holds no thread for it and keeps at most one line of it.
struct Handshake {
    enum class Stage : unsigned char { Token, Channel };
    enum class Outcome : unsigned char { Waiting, Admitted, BadToken, BadChannel };

    int fd = -1;
    std::chrono::steady_clock::time_point deadline;
    Stage stage = Stage::Token;
    std::string line;
    std::string channel;

    Outcome refused() const { return stage == Stage::Token ? Outcome::BadToken : Outcome::BadChannel; }

    // Reads what has come, never past the end of the channel line: what follows it is the
    // peer's first message.
    Outcome advance(std::string const& token)
    {
        char buffer[TOKEN_LINE];
        while (true) {
            std::size_t const limit = stage == Stage::Token ? TOKEN_LINE : CHANNEL_LINE;
            auto const peeked = ::recv(fd, buffer, limit - line.size(), MSG_PEEK | MSG_DONTWAIT);
            if (peeked < 0 && errno == EINTR)
                continue;
            if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return Outcome::Waiting;
            if (peeked < 0)
                return refused();
            bool const ended = peeked == 0;
            std::string_view const came(buffer, static_cast<std::size_t>(peeked));
            auto const feed = came.find('\n');
            std::size_t const take = feed == std::string_view::npos ? came.size() : feed + 1;
            if (take > 0 && ::recv(fd, buffer, take, MSG_DONTWAIT) != static_cast<ssize_t>(take))
                return refused();
            line.append(buffer, take);
            bool const complete = feed != std::string_view::npos || line.size() >= limit || ended;
            if (!complete)
                continue;
            if (stage == Stage::Token) {
                // A token cut off by the end of the stream is compared as it came.
                std::string_view given = line;
                if (given.ends_with('\n'))
                    given.remove_suffix(1);
                if (given.ends_with('\r'))
                    given.remove_suffix(1);
                if (!same_token(given, token))
                    return Outcome::BadToken;
                stage = Stage::Channel;
                line.clear();
                if (ended)
                    return Outcome::BadChannel;
                continue;
            }
            if (!line.ends_with('\n'))
                return Outcome::BadChannel;
            line.pop_back();
            if (line.ends_with('\r'))
                line.pop_back();
            if (!valid_channel(line))
                return Outcome::BadChannel;
            channel = std::move(line);
            return Outcome::Admitted;
        }
    }
};

// Refused connections, told in the log without letting a peer that reconnects without end
// fill it: a same-user program retrying in a loop made one line per attempt, a hundred
// megabytes of them in a minute, and the writing cost the relay more than the refusals. The
// first refusal of a kind is logged at once; the ones that follow within REFUSAL_PERIOD are
// only counted, and told as one line when the period ends (and again for each later period
// that had any). Used by the accept loop's thread alone.
class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    enum class Kind : unsigned char { BadToken, BadChannel, OverLimit };
    static constexpr std::chrono::seconds REFUSAL_PERIOD { 5 };

    void refused(Kind kind, Clock::time_point now)
    {
        if (!m_tally.first(static_cast<std::size_t>(kind), now, tell))
            return;
        switch (kind) {
        case Kind::BadToken:
            VELMORA_LOG_WARN(TARGET, "agent-cli: MCP relay connection with a bad token dropped");
            break;
        case Kind::BadChannel:
            VELMORA_LOG_WARN(TARGET, "agent-cli: MCP relay connection without a valid channel dropped");
            break;
        case Kind::OverLimit:
            VELMORA_LOG_WARN(TARGET, "agent-cli: MCP relay connection over the limit of {} dropped", MAX_CONNECTIONS);
            break;
        }
    }

    // Tells the counts of the periods that have ended (every count, at the end of the relay).
    void flush(Clock::time_point now, bool ending = false) { m_tally.flush(now, ending, tell); }

    // When the next count is due to be told, if one is waiting.
    std::optional<Clock::time_point> next_due() const { return m_tally.next_due(); }

private:
    static void tell(std::size_t kind, std::uint64_t counted)
    {
        VELMORA_LOG_WARN(TARGET, "agent-cli: MCP relay connection {} dropped {} more times in the last {} s",
            what(static_cast<Kind>(kind)), counted, REFUSAL_PERIOD.count());
    }

    static std::string what(Kind kind)
    {
        switch (kind) {
        case Kind::BadToken:
            return "with a bad token";
        case Kind::BadChannel:
            return "without a valid channel";
        case Kind::OverLimit:
            break;
        }
        return fmt::format("over the limit of {}", MAX_CONNECTIONS);
    }

    velmora::base::PeriodTally<3> m_tally { REFUSAL_PERIOD };
};

RefusalLog::Kind refusal_of(Handshake::Outcome outcome)
{
    return outcome == Handshake::Outcome::BadToken ? RefusalLog::Kind::BadToken : RefusalLog::Kind::BadChannel;
}

}

struct Relay::Impl : std::enable_shared_from_this<Impl> {
    // The lines on their way to one peer. The mini-app's sends only append here and wake the
    // connection's own thread, which writes as fast as the peer reads: a peer that reads
    // nothing holds up its own channel, never the sender or another channel.
    struct Outbox {
        std::mutex lock;
        // Bytes queued; the first `written` of them have gone out already.
        std::string pending;
        std::size_t written = 0;
        bool closed = false;
        int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ~Outbox()
        {
            if (wake >= 0)
                ::close(wake);
        }
        std::size_t unread() const { return pending.size() - written; }
        void poke()
        {
            std::uint64_t one = 1;
            (void)!::write(wake, &one, sizeof one);
        }
    };
    struct Connection {
        int fd = -1;
        std::uint64_t id = 0;
        std::shared_ptr<Outbox> outbox;
    };

    std::string socket_text;
    std::string token;
    fs::path socket_path;
    Sink sink;

    std::mutex connections_lock;
    std::unordered_map<std::string, Connection> connections;
    std::atomic<std::uint64_t> active { 0 };
    std::atomic<std::uint64_t> next_id { 0 };

    // Every admitted socket this relay serves, so that shutdown can wake them all.
    std::mutex sockets_lock;
    std::unordered_set<int> sockets;
    bool stopped = false;

    // Shared with the accept loop, which may still poll them after the relay is gone.
    struct Fds {
        int listener = -1;
        int stop = -1;
        ~Fds()
        {
            if (listener >= 0)
                ::close(listener);
            if (stop >= 0)
                ::close(stop);
        }
    };
    std::shared_ptr<Fds> fds = std::make_shared<Fds>();

    bool track(int fd)
    {
        std::lock_guard lock(sockets_lock);
        if (stopped)
            return false;
        sockets.insert(fd);
        return true;
    }
    void untrack_and_close(int fd)
    {
        {
            std::lock_guard lock(sockets_lock);
            sockets.erase(fd);
        }
        ::close(fd);
    }

    // Before the token is known a connection may be anyone's, so a handshake costs the relay
    // one descriptor and one short line, waited on together with every other by this one
    // loop: idle peers, however many, neither hold threads nor keep a real peer waiting
    // behind them, and each is dropped at its deadline. Past the handshake a peer has shown
    // the token and is served on a thread of its own.
    static void accept_loop(std::weak_ptr<Impl> weak, std::shared_ptr<Fds> held, std::string token)
    {
        using clock = std::chrono::steady_clock;
        std::vector<Handshake> waiting;
        velmora::base::AcceptRetry retry;
        std::optional<clock::time_point> paused_until;
        bool give_up = false;
        std::vector<pollfd> polled;
        RefusalLog refusals;
        auto drop = [&refusals](Handshake& handshake, Handshake::Outcome outcome) {
            refusals.refused(refusal_of(outcome), clock::now());
            ::close(handshake.fd);
            handshake.fd = -1;
        };
        // Handles the outcome of a step; false when the handshake is over.
        auto settle = [&](Handshake& handshake, Handshake::Outcome outcome) {
            if (outcome == Handshake::Outcome::Waiting)
                return true;
            if (outcome == Handshake::Outcome::Admitted) {
                if (!admit(weak, handshake.fd, std::move(handshake.channel)))
                    refusals.refused(RefusalLog::Kind::OverLimit, clock::now());
            } else {
                drop(handshake, outcome);
            }
            handshake.fd = -1;
            return false;
        };
        while (!give_up) {
            auto const now = clock::now();
            if (paused_until && now >= *paused_until)
                paused_until.reset();
            std::optional<clock::time_point> wake_at = paused_until;
            if (auto due = refusals.next_due(); due && (!wake_at || *due < *wake_at))
                wake_at = due;
            for (auto const& handshake : waiting)
                if (!wake_at || handshake.deadline < *wake_at)
                    wake_at = handshake.deadline;
            int timeout = -1;
            if (wake_at)
                timeout = static_cast<int>(std::max<std::int64_t>(0,
                    std::chrono::duration_cast<std::chrono::milliseconds>(*wake_at - now).count() + 1));
            polled.clear();
            polled.push_back({ held->stop, POLLIN, 0 });
            polled.push_back({ paused_until ? -1 : held->listener, POLLIN, 0 });
            for (auto const& handshake : waiting)
                polled.push_back({ handshake.fd, POLLIN, 0 });
            if (::poll(polled.data(), polled.size(), timeout) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (polled[0].revents)
                break;
            refusals.flush(clock::now());
            // 1. The handshakes that have something to read, or are out of time.
            auto const checked = clock::now();
            for (std::size_t i = 0; i < waiting.size(); ++i) {
                auto& handshake = waiting[i];
                if (polled[i + 2].revents && !settle(handshake, handshake.advance(token)))
                    continue;
                if (checked >= handshake.deadline)
                    drop(handshake, handshake.refused());
            }
            std::erase_if(waiting, [](Handshake const& handshake) { return handshake.fd < 0; });
            // 2. New connections; a peer that wrote its handshake with its connect is let in at once.
            if (!(polled[1].revents & POLLIN))
                continue;
            for (std::size_t taken = 0; taken < ACCEPT_BATCH; ++taken) {
                int const fd = ::accept4(held->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) {
                    int const error = errno;
                    if (error == EAGAIN || error == EWOULDBLOCK)
                        break;
                    auto const failure = retry.failed(error);
                    if (failure.then == velmora::base::AcceptFailure::Then::Retry)
                        continue;
                    if (failure.report && failure.shortage)
                        VELMORA_LOG_WARN(TARGET, "agent-cli: MCP relay accept failed: {}; waiting for connections to close",
                            errno_text(error));
                    else if (failure.report)
                        VELMORA_LOG_WARN(TARGET, "agent-cli: MCP relay accept failed: {}", errno_text(error));
                    if (failure.then == velmora::base::AcceptFailure::Then::GiveUp) {
                        VELMORA_LOG_ERROR(TARGET, "agent-cli: MCP relay giving up after repeated accept failures");
                        give_up = true;
                    } else {
                        // The handshakes go on meanwhile; only the listener rests.
                        paused_until = clock::now() + failure.pause;
                    }
                    break;
                }
                retry.accepted();
                if (waiting.size() >= MAX_HANDSHAKING) {
                    // The oldest has had the longest to speak; a peer with the token speaks at once.
                    auto oldest = std::ranges::min_element(waiting, {}, &Handshake::deadline);
                    drop(*oldest, oldest->refused());
                    waiting.erase(oldest);
                }
                Handshake handshake { .fd = fd, .deadline = clock::now() + HANDSHAKE_DEADLINE };
                if (settle(handshake, handshake.advance(token)))
                    waiting.push_back(std::move(handshake));
            }
        }
        for (auto& handshake : waiting)
            ::close(handshake.fd);
        refusals.flush(clock::now(), true);
        // Peers still waiting in the backlog are refused once the loop has ended.
        ::close(held->listener);
        held->listener = -1;
        if (auto relay = weak.lock())
            relay->shutdown();
    }

    // A peer past the handshake: counted, then served on a thread of its own. False when it
    // was dropped for being over the limit of connections.
    static bool admit(std::weak_ptr<Impl> const& weak, int fd, std::string channel)
    {
        auto relay = weak.lock();
        if (!relay) {
            ::close(fd);
            return true;
        }
        if (relay->active.fetch_add(1) >= MAX_CONNECTIONS) {
            relay->active.fetch_sub(1);
            ::close(fd);
            return false;
        }
        if (!relay->track(fd)) {
            relay->active.fetch_sub(1);
            ::close(fd);
            return true;
        }
        auto serving = velmora::base::Thread::spawn({ .name = "agent-mcp-conn" },
            [weak, fd, channel = std::move(channel)]() mutable { serve_connection(weak, fd, std::move(channel)); });
        if (serving) {
            serving->detach();
            return true;
        }
        relay->active.fetch_sub(1);
        relay->untrack_and_close(fd);
        return true;
    }

    static void serve_connection(std::weak_ptr<Impl> weak, int fd, std::string channel)
    {
        std::uint64_t id = 0;
        auto outbox = std::make_shared<Outbox>();
        {
            auto relay = weak.lock();
            if (!relay) {
                ::close(fd);
                return;
            }
            if (outbox->wake < 0) {
                relay->active.fetch_sub(1);
                relay->untrack_and_close(fd);
                return;
            }
            id = relay->next_id.fetch_add(1);
            {
                std::lock_guard lock(relay->connections_lock);
                auto [it, inserted] = relay->connections.try_emplace(channel, Connection { fd, id, outbox });
                if (!inserted) {
                    // The replaced peer reads the end of the stream; its own reader ends it.
                    ::shutdown(it->second.fd, SHUT_WR);
                    it->second = Connection { fd, id, outbox };
                }
            }
            relay->sink(RelayEvent { RelayEvent::Kind::ConnectionChanged, channel, {}, true });
        }
        serve(weak, fd, channel, *outbox);
        {
            std::lock_guard lock(outbox->lock);
            outbox->closed = true;
            outbox->pending.clear();
            outbox->written = 0;
        }
        auto relay = weak.lock();
        if (!relay) {
            ::close(fd);
            return;
        }
        relay->active.fetch_sub(1);
        bool removed = false;
        {
            std::lock_guard lock(relay->connections_lock);
            auto it = relay->connections.find(channel);
            if (it != relay->connections.end() && it->second.id == id) {
                relay->connections.erase(it);
                removed = true;
            }
        }
        relay->untrack_and_close(fd);
        if (removed)
            relay->sink(RelayEvent { RelayEvent::Kind::ConnectionChanged, channel, {}, false });
    }

    static void serve(std::weak_ptr<Impl> const& weak, int fd, std::string const& channel, Outbox& outbox)
    {
        auto deliver = [&](std::string_view line, bool truncated) {
            auto relay = weak.lock();
            if (!relay)
                return;
            if (truncated)
                relay->sink(RelayEvent { RelayEvent::Kind::Overflow, channel, {}, false });
            else
                relay->sink(RelayEvent { RelayEvent::Kind::Line, channel, locate::display(fs::path(std::string(line))), false });
        };
        LineReader reader(MAX_LINE, LineReader::OverLong::Drop, deliver);
        std::string buffer(READ_BUFFER, '\0');
        while (true) {
            bool writing = false;
            {
                std::lock_guard lock(outbox.lock);
                writing = outbox.unread() > 0;
            }
            pollfd fds[2] = { { fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0 }, { outbox.wake, POLLIN, 0 } };
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                (void)!::read(outbox.wake, &count, sizeof count);
            }
            if (fds[0].revents & POLLOUT) {
                std::lock_guard lock(outbox.lock);
                auto const piece = std::min(outbox.unread(), WRITE_PIECE);
                auto const wrote = ::send(fd, outbox.pending.data() + outbox.written, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return;
                if (wrote > 0)
                    outbox.written += static_cast<std::size_t>(wrote);
                // What went out is dropped once it is all of it or a good part, not per write.
                if (outbox.written == outbox.pending.size() || outbox.written >= UNREAD_LIMIT) {
                    outbox.pending.erase(0, outbox.written);
                    outbox.written = 0;
                }
            }
            if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            auto const got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                continue;
            if (got < 0)
                return;
            if (got == 0) {
                // A line cut off by the end is delivered; an over-long one still being skipped is not.
                reader.finish(false);
                return;
            }
            reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        }
    }

    void shutdown()
    {
        {
            std::lock_guard lock(sockets_lock);
            stopped = true;
            for (int fd : sockets)
                ::shutdown(fd, SHUT_RDWR);
        }
        if (fds->stop >= 0) {
            std::uint64_t one = 1;
            (void)!::write(fds->stop, &one, sizeof one);
        }
        if (std::unique_lock lock(connections_lock, std::try_to_lock); lock.owns_lock())
            connections.clear();
        std::error_code ignored;
        fs::remove(socket_path, ignored);
    }
};

std::expected<std::string, std::string> random_hex(std::size_t n)
{
    std::string bytes(n, '\0');
    std::size_t filled = 0;
    while (filled < n) {
        auto const piece = std::min<std::size_t>(256, n - filled);
        auto const got = ::getrandom(bytes.data() + filled, piece, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(errno_text(errno));
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * n);
    for (unsigned char c : bytes) {
        hex += DIGITS[c >> 4];
        hex += DIGITS[c & 15];
    }
    return hex;
}

bool valid_channel(std::string_view channel)
{
    if (channel.size() > MAX_CHANNEL)
        return false;
    for (char c : channel) {
        bool const ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

fs::path socket_dir(std::optional<fs::path> const& state_dir)
{
    if (state_dir) {
        auto preferred = *state_dir / "agent-mcp";
        if (preferred.native().size() <= MAX_STATE_SOCKET_DIR)
            return preferred;
    }
    char const* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
    return base / fmt::format("brevon-agent-mcp-{}", ::getuid());
}

std::expected<std::shared_ptr<Relay>, AgentError> Relay::open(Sink sink, std::optional<fs::path> state_dir)
{
    auto failed = [](std::string text) { return std::unexpected(AgentError::spawn_failed(fmt::format("MCP relay endpoint: {}", text))); };
    auto token = random_hex(32);
    if (!token)
        return failed(token.error());
    auto relay_id = random_hex(8);
    if (!relay_id)
        return failed(relay_id.error());
    auto const dir = socket_dir(state_dir);
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return failed(error.message());
    // The fallback folder sits in a shared temporary folder: another user could have put a
    // link or a folder of their own there first. Only a real folder of ours is narrowed and used.
    int const dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0)
        return failed(fmt::format("{}: {}", dir.string(), errno_text(errno)));
    struct stat dir_stat {};
    bool const ours = ::fstat(dir_fd, &dir_stat) == 0 && dir_stat.st_uid == ::getuid();
    int const narrowed = ours ? ::fchmod(dir_fd, 0700) : -1;
    int const chmod_errno = errno;
    ::close(dir_fd);
    if (!ours)
        return failed(fmt::format("{} belongs to another user", dir.string()));
    if (narrowed != 0)
        return failed(errno_text(chmod_errno));
    auto const path = dir / fmt::format("{}.sock", *relay_id);
    fs::remove(path, error);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof address.sun_path)
        return failed(fmt::format("socket path {} is too long", path.string()));
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    // Non-blocking, so that the accept loop takes what the backlog holds and goes back to its poll.
    int const listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return failed(errno_text(errno));
    auto impl = std::make_shared<Impl>();
    impl->fds->listener = listener;
    if (::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0 || ::listen(listener, SOMAXCONN) != 0
        || ::chmod(path.c_str(), 0600) != 0) {
        auto const text = errno_text(errno);
        fs::remove(path, error);
        return failed(text);
    }
    impl->fds->stop = ::eventfd(0, EFD_CLOEXEC);
    if (impl->fds->stop < 0) {
        auto const text = errno_text(errno);
        fs::remove(path, error);
        return failed(text);
    }
    impl->socket_text = locate::display(path);
    impl->token = std::move(*token);
    impl->socket_path = path;
    impl->sink = std::move(sink);
    auto accepting = velmora::base::Thread::spawn({ .name = "agent-mcp-relay" },
        [weak = std::weak_ptr<Impl>(impl), held = impl->fds, token = impl->token] { Impl::accept_loop(weak, held, token); });
    if (!accepting) {
        fs::remove(path, error);
        return failed("the relay's thread could not be started");
    }
    accepting->detach();
    return std::shared_ptr<Relay>(new Relay(std::move(impl)));
}

Relay::Relay(std::shared_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

Relay::~Relay() { m_impl->shutdown(); }

std::string const& Relay::socket_path_text() const { return m_impl->socket_text; }
std::string const& Relay::token() const { return m_impl->token; }
fs::path const& Relay::socket_path() const { return m_impl->socket_path; }

std::expected<void, AgentError> Relay::send(std::string const& session_id, std::string const& channel, std::string_view line)
{
    auto not_connected = [&] {
        return std::unexpected(
            AgentError::write_failed(fmt::format("the MCP relay of {} is not connected on channel '{}'", session_id, channel)));
    };
    std::shared_ptr<Impl::Outbox> outbox;
    {
        std::lock_guard lock(m_impl->connections_lock);
        auto it = m_impl->connections.find(channel);
        if (it == m_impl->connections.end())
            return not_connected();
        outbox = it->second.outbox;
    }
    {
        std::lock_guard lock(outbox->lock);
        if (outbox->closed)
            return not_connected();
        if (outbox->unread() >= UNREAD_LIMIT)
            return std::unexpected(AgentError::write_failed(
                fmt::format("MCP relay: the peer on channel '{}' is not reading what it was sent", channel)));
        outbox->pending.append(line);
        outbox->pending += '\n';
    }
    outbox->poke();
    return {};
}

void Relay::shutdown() { m_impl->shutdown(); }

}
