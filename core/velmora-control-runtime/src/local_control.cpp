#include <velmora/control_runtime/local_control.h>

#include <velmora/base/period_tally.h>
#include <velmora/base/net/accept_retry.h>
#include <velmora/base/files/descriptor_limit.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/control_protocol/message.h>
#include <velmora/control_protocol/paths.h>
#include <velmora/control_runtime/activity.h>
#include <velmora/control_runtime/dispatch.h>
#include <velmora/log/plain.h>
#include <velmora/platform/control_session.h>
#include <velmora/platform/ui_callbacks.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <malloc.h>
#include <poll.h>
#include <sstream>
#include <thread>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::control_runtime::local_control {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TARGET = "velmora_control_runtime::local_control";
// Connections taken from the backlog at one wake of the accept thread.
constexpr std::size_t ACCEPT_BATCH = 64;
// How long a serving thread waits for the next line of the connection it has just answered.
constexpr std::chrono::milliseconds LINGER { 20 };
// A switch-off waits at most this many rounds of STOP_ROUND (two seconds) for the accept thread.
constexpr int STOP_ROUNDS = 400;
constexpr std::chrono::milliseconds STOP_ROUND { 5 };

IoError errno_error(std::string const& what)
{
    auto const code = std::error_code(errno, std::system_category());
    return { code, fmt::format("{}: {}", what, code.message()) };
}

IoError io_error(std::error_code code, std::string message) { return { code, std::move(message) }; }

using Clock = std::chrono::steady_clock;

// The accept thread's listening socket; closing it removes the socket file, unless a later
// server has bound its own there since (an accept thread that ended late).
struct Listener {
    std::string path;
    int fd = -1;
    // The socket file once ready (none while it is being set up): a file system may give a
    // later file the number of a removed one, not within the same change time as well.
    struct stat file {};
    void bound() { (void)::lstat(path.c_str(), &file); }
    bool still_ours() const
    {
        struct stat now {};
        if (file.st_ino == 0)
            return true;
        return ::lstat(path.c_str(), &now) == 0 && now.st_dev == file.st_dev && now.st_ino == file.st_ino
            && now.st_ctim.tv_sec == file.st_ctim.tv_sec && now.st_ctim.tv_nsec == file.st_ctim.tv_nsec;
    }
    ~Listener()
    {
        if (fd < 0)
            return;
        if (still_ours())
            ::unlink(path.c_str());
        ::close(fd);
    }
};

// One client connection and the bytes it sent that no answer has used yet. Whoever holds it
// (the accept thread while it waits for a line, a serving thread while its lines are
// answered) owns the descriptor.
struct Peer {
    int fd = -1;
    std::string pending;
    // How much of `pending` has been searched for a line end already.
    std::size_t scanned = 0;
    // Inside a line that outgrew MAX_LINE_BYTES, whose bytes are thrown away up to its end.
    bool skipping = false;
    bool at_end = false;
    // Holds a request to answer and waits for a serving thread.
    bool ready = false;
    // The part of its last answer the peer has not read yet. While there is one, no further
    // line of the peer is read or answered: a peer that does not read costs one answer.
    std::string unsent;
    Clock::time_point deadline;

    Peer() = default;
    explicit Peer(int taken)
        : fd(taken)
    {
    }
    Peer(Peer&& other) noexcept
        : fd(std::exchange(other.fd, -1))
        , pending(std::move(other.pending))
        , scanned(other.scanned)
        , skipping(other.skipping)
        , at_end(other.at_end)
        , ready(other.ready)
        , unsent(std::move(other.unsent))
        , deadline(other.deadline)
    {
    }
    Peer& operator=(Peer&& other) noexcept
    {
        if (this != &other) {
            close();
            fd = std::exchange(other.fd, -1);
            pending = std::move(other.pending);
            scanned = other.scanned;
            skipping = other.skipping;
            at_end = other.at_end;
            ready = other.ready;
            unsent = std::move(other.unsent);
            deadline = other.deadline;
        }
        return *this;
    }
    ~Peer() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(std::exchange(fd, -1));
    }
};

// What the accept thread shares with the serving threads: the connections they give back once
// their lines are answered, and how many are being served.
struct Hub {
    std::mutex lock;
    std::vector<Peer> returned;
    std::size_t serving = 0;
    bool stopped = false;
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Hub()
    {
        if (wake >= 0)
            ::close(wake);
    }
    void poke()
    {
        std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }
};

struct Running {
    std::string endpoint;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<std::atomic<bool>> finished;
    std::shared_ptr<Listener> listener;
    std::shared_ptr<Hub> hub;
    std::unique_ptr<base::Thread> accept;
};

struct Server {
    std::mutex control_dir_lock;
    std::optional<fs::path> control_dir;
    std::mutex running_lock;
    std::optional<Running> running;
    std::atomic<std::uint64_t> epoch { 0 };
    std::atomic<std::uint64_t> next_temporary { 0 };
    std::once_flag indicator;
};

Server& server()
{
    static auto* instance = new Server;
    return *instance;
}

std::optional<fs::path> installed_dir()
{
    auto& s = server();
    std::lock_guard guard(s.control_dir_lock);
    return s.control_dir;
}

bool is_live(std::optional<Running> const& running)
{
    return running && running->running->load() && running->accept && !running->finished->load();
}

// Writes what the socket takes now of the peer's unsent answer, never waiting for the peer to
// read; false when the connection failed.
bool write_unsent(Peer& peer)
{
    std::size_t sent = 0;
    while (sent < peer.unsent.size()) {
        auto const written = ::send(peer.fd, peer.unsent.data() + sent, peer.unsent.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) {
            sent += static_cast<std::size_t>(written);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        break;
    }
    peer.unsent.erase(0, sent);
    return true;
}

// Sends an answer as far as the socket takes it at once. The rest waits with the connection,
// which goes back to the accept thread to be written as the peer reads, within
// ANSWER_DEADLINE: no thread waits on a peer that reads slowly or not at all.
void answer(Peer& peer, ControlResponse const& response, bool& open)
{
    peer.unsent = control_protocol::write_message(response);
    peer.unsent.push_back('\n');
    open = write_unsent(peer);
    if (!peer.unsent.empty())
        peer.deadline = Clock::now() + ANSWER_DEADLINE;
}

ControlResponse oversized()
{
    return ControlResponse::error_response({}, "bad_request", fmt::format("request line longer than {} bytes", MAX_LINE_BYTES));
}

// Each JSON value of a line becomes a node of its own when the line is read, many times the
// bytes it took on the line; counting the values (roughly: every array, object and separator
// outside strings) before reading bounds that growth.
bool too_many_values(std::string_view line)
{
    std::size_t values = 1;
    bool in_string = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char const c = line[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if ((c == ',' || c == '[' || c == '{') && ++values > MAX_LINE_VALUES) {
            return true;
        }
    }
    return false;
}

ControlResponse overfull()
{
    return ControlResponse::error_response({}, "bad_request", fmt::format("request line holds more than {} values", MAX_LINE_VALUES));
}

// Answers every whole line the peer has sent, on a serving thread; false when the connection
// is over (the peer finished, left or sent what is not text, or the server was switched off).
bool answer_lines(Peer& peer, std::uint64_t epoch)
{
    auto& s = server();
    bool open = true;
    while (open && peer.unsent.empty()) {
        std::string line;
        if (auto const newline = peer.pending.find('\n'); newline != std::string::npos) {
            line = peer.pending.substr(0, newline);
            peer.pending.erase(0, newline + 1);
            if (line.ends_with('\r'))
                line.pop_back();
        } else if (peer.at_end && !peer.pending.empty()) {
            line = std::move(peer.pending);
            peer.pending.clear();
        } else {
            break;
        }
        if (line.size() > MAX_LINE_BYTES) {
            if (s.epoch.load() != epoch)
                return false;
            answer(peer, oversized(), open);
            continue;
        }
        if (!base::is_valid_utf8(line)) {
            VELMORA_LOG_DEBUG(TARGET, "control connection closed: {}", "stream did not contain valid UTF-8");
            return false;
        }
        if (base::trim(line).empty())
            continue;
        if (s.epoch.load() != epoch)
            return false;
        if (too_many_values(line)) {
            answer(peer, overfull(), open);
            continue;
        }
        answer(peer, dispatch_line(line), open);
    }
    // Lines left behind an unsent answer are searched again once it is read.
    peer.scanned = peer.unsent.empty() ? peer.pending.size() : 0;
    peer.ready = false;
    return open && (!peer.at_end || !peer.unsent.empty());
}

// Whether the peer has a request to answer: a whole line, or the rest once it finished.
bool line_waiting(Peer& peer)
{
    if (peer.pending.find('\n', peer.scanned) != std::string::npos || (peer.at_end && !peer.pending.empty()))
        return true;
    peer.scanned = peer.pending.size();
    return false;
}

// Reads what has come from a waiting peer, never past the first line end it finds; false when
// the connection is over.
bool read_from(Peer& peer, std::uint64_t epoch)
{
    char buffer[65536];
    auto const got = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        VELMORA_LOG_DEBUG(TARGET, "control connection closed: {}", std::strerror(errno));
        return false;
    }
    std::string_view came(buffer, static_cast<std::size_t>(got));
    if (got == 0)
        peer.at_end = true;
    if (peer.skipping) {
        auto const newline = came.find('\n');
        if (newline != std::string_view::npos) {
            peer.skipping = false;
            came.remove_prefix(newline + 1);
        } else {
            came = {};
        }
    }
    peer.pending.append(came);
    // Only the bytes that came now are searched: a line sent in many small pieces costs its
    // length once, not once a piece.
    if (peer.pending.find('\n', peer.scanned) != std::string::npos) {
        peer.ready = true;
        return true;
    }
    peer.scanned = peer.pending.size();
    if (peer.pending.size() > MAX_LINE_BYTES && !peer.skipping) {
        // A line this long is not a request any client means to send; answer it once and throw
        // the rest of it away rather than hold it all in memory.
        if (server().epoch.load() != epoch)
            return false;
        bool open = true;
        answer(peer, oversized(), open);
        if (!open)
            return false;
        peer.skipping = true;
        peer.pending.clear();
        peer.scanned = 0;
    }
    if (peer.at_end) {
        if (peer.pending.empty() || peer.skipping)
            return !peer.unsent.empty();
        peer.ready = true;
    }
    return true;
}

// Writes more of a waiting peer's unsent answer, now that its socket takes some; once all of it
// is out, the peer's next line is waited for (or answered, when it came already). False when
// the connection is over.
bool write_more(Peer& peer, Clock::time_point now)
{
    if (!write_unsent(peer))
        return false;
    if (!peer.unsent.empty())
        return true;
    peer.deadline = now + LINE_DEADLINE;
    peer.ready = line_waiting(peer);
    return peer.ready || !peer.at_end;
}

// Connections let go, told in the log without letting a program that connects without end
// fill it: the first of a kind is logged at once, those that follow within REFUSAL_PERIOD are
// counted and told as one line when the period ends. Used by the accept thread alone.
class Refusals {
public:
    enum class Kind : unsigned char { Idle, Unread, Crowded, Heavy, Reserve };
    static constexpr std::chrono::seconds REFUSAL_PERIOD { 5 };

    void refused(Kind kind, Clock::time_point now)
    {
        if (m_tally.first(static_cast<std::size_t>(kind), now, tell))
            VELMORA_LOG_WARN(TARGET, "control connection {}", what(kind));
    }

    // Tells the counts of the periods that have ended (every count, once the server stops).
    void flush(Clock::time_point now, bool ending = false) { m_tally.flush(now, ending, tell); }

    std::optional<Clock::time_point> next_due() const { return m_tally.next_due(); }

private:
    static void tell(std::size_t kind, std::uint64_t counted)
    {
        VELMORA_LOG_WARN(TARGET, "control connection {}: {} more in the last {} s", what(static_cast<Kind>(kind)), counted,
            REFUSAL_PERIOD.count());
    }

    static std::string what(Kind kind)
    {
        switch (kind) {
        case Kind::Idle:
            return fmt::format("without a whole request line within {} s dropped", LINE_DEADLINE.count());
        case Kind::Unread:
            return fmt::format("that did not read its answer within {} s dropped", ANSWER_DEADLINE.count());
        case Kind::Crowded:
            return fmt::format("dropped: more than {} connections were waiting", MAX_WAITING);
        case Kind::Heavy:
            return fmt::format("that did not read its answer dropped: the answers held passed {} MiB", MAX_HELD_ANSWER_BYTES >> 20);
        case Kind::Reserve:
            break;
        }
        return "refused: the descriptors left are kept for the browser";
    }

    base::PeriodTally<5> m_tally { REFUSAL_PERIOD };
};

// Keeps the answers held for peers that have not read them within MAX_HELD_ANSWER_BYTES: the
// connections of the oldest go (with the part they were sent), and their answers with them.
// Memory the freed answers took goes back to the system, where the allocator would keep it for
// answers that may never come.
template <typename Dropped>
void hold_within_bytes(std::vector<Peer>& waiting, Dropped dropped)
{
    std::size_t held = 0;
    for (auto const& peer : waiting)
        held += peer.unsent.size();
    if (held <= MAX_HELD_ANSWER_BYTES)
        return;
    while (held > MAX_HELD_ANSWER_BYTES) {
        Peer* oldest = nullptr;
        for (auto& peer : waiting)
            if (!peer.unsent.empty() && peer.fd >= 0 && (!oldest || peer.deadline < oldest->deadline))
                oldest = &peer;
        if (!oldest)
            break;
        held -= oldest->unsent.size();
        oldest->close();
        oldest->unsent = {};
        dropped();
    }
    std::erase_if(waiting, [](Peer const& peer) { return peer.fd < 0; });
    ::malloc_trim(0);
}

// Waits a moment on the serving thread for the peer's next line: a client that sends its
// requests one after another, each once the last is answered, then costs one thread for the
// run rather than a thread and two hand-overs a request. A peer that sends no whole line
// within LINGER (part of one, or nothing) goes back to the accept thread, so that no peer holds
// a serving thread for longer than that past its last answer.
enum class NextLine : unsigned char { Came, Quiet, Gone };
NextLine next_line_soon(Peer& peer, std::uint64_t epoch)
{
    auto const until = Clock::now() + LINGER;
    while (!peer.ready && peer.unsent.empty()) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return NextLine::Quiet;
        pollfd readable { peer.fd, POLLIN, 0 };
        auto const woke = ::poll(&readable, 1, static_cast<int>(left));
        if (woke < 0 && errno != EINTR)
            return NextLine::Gone;
        if (woke > 0 && !read_from(peer, epoch))
            return NextLine::Gone;
    }
    return peer.ready ? NextLine::Came : NextLine::Quiet;
}

// Hands a peer with a request to a serving thread of its own, when fewer than MAX_SERVING are
// busy; false (the peer untouched) when none is free.
bool start_serving(std::shared_ptr<Hub> const& hub, Peer& peer, std::uint64_t epoch)
{
    {
        std::lock_guard guard(hub->lock);
        if (hub->serving >= MAX_SERVING)
            return false;
        ++hub->serving;
    }
    auto work = [hub, epoch, served = std::move(peer)]() mutable {
        bool goes_on = answer_lines(served, epoch);
        // One whose answer is not all out goes back at once, to be written as it reads.
        for (auto next = NextLine::Came; goes_on && next == NextLine::Came && served.unsent.empty();) {
            next = next_line_soon(served, epoch);
            goes_on = next == NextLine::Came ? answer_lines(served, epoch) : next == NextLine::Quiet;
        }
        // Its next line is waited for from now; an answer it has not read yet has its own
        // deadline already.
        if (served.unsent.empty())
            served.deadline = Clock::now() + LINE_DEADLINE;
        std::lock_guard guard(hub->lock);
        --hub->serving;
        if (goes_on && !hub->stopped)
            hub->returned.push_back(std::move(served));
        hub->poke();
    };
    if (!base::Thread::detached({ .name = "velmora-control-conn" }, std::move(work))) {
        // The peer went with the refused body; its slot is free again.
        std::lock_guard guard(hub->lock);
        --hub->serving;
    }
    return true;
}

// The one thread of a switched-on server. A connection waiting for its next line costs a
// descriptor and what it sent, and is waited on together with every other: idle peers,
// however many, hold no thread, at most MAX_WAITING are kept (the oldest makes room), and each
// is let go at its deadline. Only a connection with a whole line is served on a thread, at most
// MAX_SERVING at once, and comes back here once its lines are answered, or with the part of an
// answer it has not read yet, which is written here as it reads.
void accept_loop(std::shared_ptr<Listener> listener, std::shared_ptr<Hub> hub, std::shared_ptr<std::atomic<bool>> running,
    std::shared_ptr<std::atomic<bool>> finished, std::uint64_t epoch)
{
    struct MarkStopped {
        std::shared_ptr<std::atomic<bool>> running;
        std::shared_ptr<std::atomic<bool>> finished;
        ~MarkStopped()
        {
            running->store(false);
            finished->store(true);
        }
    } mark { running, finished };

    std::vector<Peer> waiting;
    std::vector<pollfd> polled;
    std::vector<std::size_t> polled_peer;
    Refusals refusals;
    base::AcceptRetry retry;
    std::optional<Clock::time_point> paused_until;
    bool give_up = false;
    // Makes room for one more by letting the oldest peer without a request go.
    auto make_room = [&](Clock::time_point now) {
        if (waiting.size() < MAX_WAITING)
            return true;
        auto oldest = waiting.end();
        for (auto it = waiting.begin(); it != waiting.end(); ++it)
            if (!it->ready && (oldest == waiting.end() || it->deadline < oldest->deadline))
                oldest = it;
        if (oldest == waiting.end())
            return false;
        refusals.refused(Refusals::Kind::Crowded, now);
        waiting.erase(oldest);
        return true;
    };
    while (!give_up && running->load()) {
        auto now = Clock::now();
        {
            std::vector<Peer> back;
            {
                std::lock_guard guard(hub->lock);
                back.swap(hub->returned);
            }
            for (auto& peer : back) {
                if (make_room(now))
                    waiting.push_back(std::move(peer));
                else
                    refusals.refused(Refusals::Kind::Crowded, now);
            }
            hold_within_bytes(waiting, [&] { refusals.refused(Refusals::Kind::Heavy, now); });
        }
        for (auto& peer : waiting)
            if (peer.ready && !start_serving(hub, peer, epoch))
                break;
        std::erase_if(waiting, [](Peer const& peer) { return peer.fd < 0; });

        if (paused_until && now >= *paused_until)
            paused_until.reset();
        std::optional<Clock::time_point> wake_at = paused_until;
        if (auto due = refusals.next_due(); due && (!wake_at || *due < *wake_at))
            wake_at = due;
        polled.clear();
        polled_peer.clear();
        polled.push_back({ hub->wake, POLLIN, 0 });
        polled.push_back({ paused_until ? -1 : listener->fd, POLLIN, 0 });
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i].ready)
                continue;
            if (!wake_at || waiting[i].deadline < *wake_at)
                wake_at = waiting[i].deadline;
            polled.push_back({ waiting[i].fd, short(waiting[i].unsent.empty() ? POLLIN : POLLOUT), 0 });
            polled_peer.push_back(i);
        }
        int timeout = -1;
        if (wake_at)
            timeout = static_cast<int>(std::max<std::int64_t>(0,
                std::chrono::duration_cast<std::chrono::milliseconds>(*wake_at - now).count() + 1));
        if (::poll(polled.data(), polled.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            VELMORA_LOG_ERROR(TARGET, "control socket stopped: {}", std::strerror(errno));
            break;
        }
        if (polled[0].revents) {
            std::uint64_t count = 0;
            (void)!::read(hub->wake, &count, sizeof count);
        }
        if (!running->load())
            break;
        now = Clock::now();
        refusals.flush(now);

        for (std::size_t slot = 0; slot < polled_peer.size(); ++slot) {
            auto& peer = waiting[polled_peer[slot]];
            if (polled[slot + 2].revents && !(peer.unsent.empty() ? read_from(peer, epoch) : write_more(peer, now))) {
                peer.close();
                continue;
            }
            if (!peer.ready && now >= peer.deadline) {
                refusals.refused(peer.unsent.empty() ? Refusals::Kind::Idle : Refusals::Kind::Unread, now);
                peer.close();
            }
        }
        std::erase_if(waiting, [](Peer const& peer) { return peer.fd < 0; });

        if (!(polled[1].revents & POLLIN))
            continue;
        // A bounded batch at a wake, so that a flood of connections cannot keep the lines of
        // those already taken from being read.
        for (std::size_t taken = 0; taken < ACCEPT_BATCH; ++taken) {
            int const fd = ::accept4(listener->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                int const error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK)
                    break;
                auto const failure = retry.failed(error);
                if (failure.then == base::AcceptFailure::Then::Retry)
                    continue;
                if (failure.report && failure.shortage)
                    VELMORA_LOG_WARN(TARGET, "control socket accept failed: {}; waiting for connections to close", std::strerror(error));
                else if (failure.report)
                    VELMORA_LOG_WARN(TARGET, "control socket accept failed: {}", std::strerror(error));
                if (failure.then == base::AcceptFailure::Then::GiveUp) {
                    VELMORA_LOG_ERROR(TARGET, "control socket giving up after repeated accept failures.");
                    give_up = true;
                } else {
                    // The waiting peers go on meanwhile; only the listener rests.
                    paused_until = Clock::now() + failure.pause;
                }
                break;
            }
            retry.accepted();
            Peer peer(fd);
            now = Clock::now();
            if (!base::leaves_descriptor_reserve()) {
                refusals.refused(Refusals::Kind::Reserve, now);
                continue;
            }
            if (!make_room(now)) {
                refusals.refused(Refusals::Kind::Crowded, now);
                continue;
            }
            peer.deadline = now + LINE_DEADLINE;
            waiting.push_back(std::move(peer));
        }
    }
    {
        std::lock_guard guard(hub->lock);
        hub->stopped = true;
        hub->returned.clear();
    }
    waiting.clear();
    refusals.flush(Clock::now(), true);
    // The listener goes with the last reference, removing the socket file.
    listener.reset();
}

void stop_accepting(Running& running)
{
    auto& s = server();
    running.running->store(false);
    s.epoch.fetch_add(1);
    if (!running.accept)
        return;
    // Woken at once, the thread ends within a turn of its poll. One held elsewhere (a log
    // line its sink does not take) is named and left to end by itself rather than hold a
    // switch-off or the exit: it holds only what it shares through its own references, and its
    // listener removes the socket file only while that file is still the one it bound.
    running.hub->poke();
    for (int round = 0; round < STOP_ROUNDS && !running.finished->load(); ++round)
        std::this_thread::sleep_for(STOP_ROUND);
    if (!running.finished->load()) {
        VELMORA_LOG_WARN(TARGET, "control accept thread took longer than two seconds to stop");
        running.accept->detach();
    } else {
        running.accept->join();
    }
    running.accept.reset();
}

IoError not_private(fs::path const& dir)
{
    return io_error(std::make_error_code(std::errc::permission_denied),
        fmt::format("control directory {} is not private to this user", dir.string()));
}

// Creates the directory and makes it ours alone. The directory itself is opened without
// following a link and changed through that handle: a symbolic link in its place, or a
// directory another user owns, is refused before anything about it or its target changes.
std::expected<void, IoError> make_private_directory(fs::path const& dir)
{
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return std::unexpected(io_error(error, fmt::format("failed to create {}: {}", dir.string(), error.message())));
    int const fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return std::unexpected(not_private(dir));
        return std::unexpected(errno_error(fmt::format("failed to inspect {}", dir.string())));
    }
    struct stat info {};
    std::optional<IoError> failure;
    if (::fstat(fd, &info) != 0)
        failure = errno_error(fmt::format("failed to inspect {}", dir.string()));
    else if (info.st_uid != ::geteuid())
        failure = not_private(dir);
    else if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        failure = errno_error(fmt::format("failed to protect {}", dir.string()));
    ::close(fd);
    if (failure)
        return std::unexpected(std::move(*failure));
    return {};
}

std::expected<void, IoError> switch_on_locked(fs::path const& dir, std::optional<Running>& slot)
{
    auto& s = server();
    if (is_live(slot))
        return {};
    if (slot) {
        stop_accepting(*slot);
        slot.reset();
    }
    auto const epoch = s.epoch.load();
    auto const path = endpoint_name(dir);
    if (auto parent = fs::path(path).parent_path(); !parent.empty())
        VELMORA_TRY_VOID(make_private_directory(parent));
    // The directory must be ours alone: a directory that another user owns, or a symbolic
    // link in its place, would hand the socket to someone else.
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0)
        return std::unexpected(errno_error(fmt::format("failed to inspect {}", dir.string())));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return std::unexpected(not_private(dir));
    ::unlink(path.c_str());

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return std::unexpected(io_error(std::make_error_code(std::errc::filename_too_long),
            fmt::format("control socket path is too long: {}", path)));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    auto listener = std::make_shared<Listener>();
    listener->path = path;
    // Never blocking: the accept thread takes what the backlog holds and goes back to its poll.
    int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::unexpected(errno_error("failed to create the control socket"));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        auto error = errno_error(fmt::format("failed to bind {}", path));
        ::close(fd);
        return std::unexpected(error);
    }
    listener->fd = fd;
    if (::listen(fd, SOMAXCONN) != 0)
        return std::unexpected(errno_error(fmt::format("failed to listen on {}", path)));
    if (::chmod(path.c_str(), 0600) != 0)
        return std::unexpected(errno_error(fmt::format("failed to protect {}", path)));
    listener->bound();
    VELMORA_LOG_INFO(TARGET, "control socket listening on {}", path);

    Running running;
    running.endpoint = path;
    running.running = std::make_shared<std::atomic<bool>>(true);
    running.finished = std::make_shared<std::atomic<bool>>(false);
    running.listener = listener;
    running.hub = std::make_shared<Hub>();
    if (running.hub->wake < 0)
        return std::unexpected(errno_error("failed to create the control socket's wake-up"));
    running.accept = base::Thread::spawn({ .name = "velmora-control" },
        [listener, hub = running.hub, flag = running.running, finished = running.finished, epoch]() mutable {
            accept_loop(std::move(listener), std::move(hub), std::move(flag), std::move(finished), epoch);
        });
    if (!running.accept)
        return std::unexpected(io_error(std::make_error_code(std::errc::resource_unavailable_try_again),
            "failed to start the control accept thread"));
    // The accept thread holds the listener now; ours would keep the socket file alive.
    listener.reset();
    if (auto published = publish_endpoint(dir, path); !published) {
        stop_accepting(running);
        clear_published_endpoint(dir);
        return std::unexpected(published.error());
    }
    slot = std::move(running);
    return {};
}

void indicator_listener(activity::ControlEvent const& event)
{
    bool visible = false;
    if (std::holds_alternative<activity::SessionStarted>(event))
        visible = true;
    else if (!std::holds_alternative<activity::SessionEnded>(event))
        return;
    if (!platform::ui_callbacks_installed()) {
        VELMORA_LOG_DEBUG(TARGET, "control session indicator unavailable: {}", "no user interface is installed");
        return;
    }
    platform::ui_callbacks().set_control_session_indicator(visible);
}

void show_sessions_in_shell()
{
    std::call_once(server().indicator, [] {
        platform::set_control_session_stop_handler([] { stop_sessions(); });
        activity::subscribe(std::make_shared<std::function<void(activity::ControlEvent const&)>>(indicator_listener));
    });
}

void remove_file(fs::path const& path, std::optional<std::error_code>& first_error)
{
    std::error_code error;
    fs::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory && !first_error)
        first_error = error;
}

}

std::string IoError::text() const { return message; }

std::string endpoint_name(fs::path const& dir) { return control_protocol::endpoint(dir); }

fs::path control_dir() { return installed_dir().value_or(fs::path()); }

std::uint64_t next_temporary_endpoint_number() { return server().next_temporary.load(); }

std::expected<void, IoError> publish_endpoint(fs::path const& dir, std::string const& endpoint)
{
    if (auto made = make_private_directory(dir); !made)
        return made;
    auto const target = control_protocol::endpoint_file(dir);
    for (int attempt = 0; attempt < 32; ++attempt) {
        auto const n = server().next_temporary.fetch_add(1);
        auto temporary = target;
        temporary.replace_extension(fmt::format("tmp-{}-{}", ::getpid(), n));
        int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::unexpected(errno_error(fmt::format("failed to create {}", temporary.string())));
        }
        bool ok = true;
        std::string_view rest = endpoint;
        while (ok && !rest.empty()) {
            auto const written = ::write(fd, rest.data(), rest.size());
            if (written < 0 && errno == EINTR)
                continue;
            ok = written > 0;
            if (ok)
                rest.remove_prefix(static_cast<std::size_t>(written));
        }
        ok = ok && ::fsync(fd) == 0;
        auto failure = ok ? IoError {} : errno_error(fmt::format("failed to write {}", temporary.string()));
        ::close(fd);
        if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
            ok = false;
            failure = errno_error(fmt::format("failed to rename {}", temporary.string()));
        }
        if (!ok) {
            ::unlink(temporary.c_str());
            return std::unexpected(failure);
        }
        return {};
    }
    return std::unexpected(io_error(std::make_error_code(std::errc::file_exists),
        fmt::format("cannot reserve a temporary endpoint file for {}", target.string())));
}

void clear_published_endpoint(fs::path const& dir)
{
    std::error_code ignored;
    fs::remove(control_protocol::endpoint_file(dir), ignored);
}

namespace legacy {

bool is_launcher_name(std::string_view name)
{
    std::string normal;
    bool gap = false;
    for (char c : name) {
        bool const letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool const digit = c >= '0' && c <= '9';
        if (letter || digit) {
            if (gap && !normal.empty())
                normal.push_back('-');
            gap = false;
            normal.push_back(letter ? base::to_ascii_lower(c) : c);
        } else {
            gap = true;
        }
    }
    if (normal.empty())
        normal = "app";
    return normal == name;
}

void clean_up(fs::path const& state_dir)
{
    std::optional<std::error_code> first_error;
    std::ifstream in(state_dir / ".velmora-launcher-name", std::ios::binary);
    if (in) {
        std::ostringstream content;
        content << in.rdbuf();
        auto const text = content.str();
        auto const name = base::trim(text);
        if (!name.empty() && is_launcher_name(name))
            remove_file(state_dir / "bin" / std::string(name), first_error);
    }
    remove_file(state_dir / ".velmora-launcher-name", first_error);
    remove_file(state_dir / "control.sock", first_error);
    std::error_code error;
    fs::remove(state_dir / "bin", error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::directory_not_empty && !first_error)
        first_error = error;
    if (first_error)
        VELMORA_LOG_WARN(TARGET, "legacy product launcher cleanup failed: {}", first_error->message());
}

}

std::expected<void, IoError> install(fs::path const& state_dir)
{
    auto const base = state_dir.parent_path();
    if (base.empty() || base == state_dir)
        return std::unexpected(io_error(std::make_error_code(std::errc::invalid_argument), "app state directory has no parent"));
    {
        auto& s = server();
        std::lock_guard guard(s.control_dir_lock);
        if (!s.control_dir)
            s.control_dir = control_protocol::directory(base);
    }
    // Earlier launchers left their files in the state folder or in the data folder above it;
    // neither set is in use any more.
    legacy::clean_up(state_dir);
    legacy::clean_up(base);
    show_sessions_in_shell();
    if (auto off = switch_server(false); !off)
        return off;
    activity::end(activity::SessionEndReason::Reset);
    return {};
}

std::expected<void, IoError> switch_server(bool on)
{
    auto const dir = installed_dir();
    if (!dir)
        return std::unexpected(io_error(std::make_error_code(std::errc::not_connected), "control socket is not installed"));
    auto& s = server();
    std::lock_guard guard(s.running_lock);
    if (on)
        return switch_on_locked(*dir, s.running);
    if (s.running) {
        stop_accepting(*s.running);
        s.running.reset();
    }
    clear_published_endpoint(*dir);
    ::unlink(endpoint_name(*dir).c_str());
    VELMORA_LOG_INFO(TARGET, "control socket switched off");
    return {};
}

bool listener_is_live()
{
    auto& s = server();
    std::lock_guard guard(s.running_lock);
    return is_live(s.running);
}

void stop_sessions()
{
    if (!listener_is_live()) {
        activity::end(activity::SessionEndReason::Stopped);
        return;
    }
    auto restarted = switch_server(false);
    if (restarted)
        restarted = switch_server(true);
    if (restarted)
        activity::end(activity::SessionEndReason::Stopped);
    else
        VELMORA_LOG_WARN(TARGET, "stopping the agent session failed: {}", restarted.error().text());
}

}
