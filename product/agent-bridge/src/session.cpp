/*
 * Runs agent programs as sessions and lets callers exchange lines with them. spawn_for starts the
 * process, registers a Session and gives it two reader threads and a supervisor; the readers turn
 * output into events in a bounded buffer, which read drains, at once or by parking a callback
 * until something arrives. The supervisor reaps the process, lets the readers finish and then
 * appends the Exit event, after which nothing more is added. kill stops the process group but
 * leaves the session readable, while dispose also takes it out of the registry. Threads and timers
 * share ownership of a Session, so it may outlive its registration.
 */
#include <brevon/agent_bridge/session.h>

#include <brevon/agent_bridge/line_reader.h>
#include <brevon/agent_bridge/mcp.h>
#include <brevon/agent_bridge/process.h>
#include <brevon/agent_bridge/search_dirs.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/ids/siphash.h>
#include <velmora/base/threads/async.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/host/observe.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace brevon::agent_bridge::session {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view TARGET = "brevon_agent_bridge::session";
constexpr std::size_t READ_CHUNK = 65'536;
// How long the readers may go on after the agent itself was reaped, before they are cancelled.
constexpr auto READER_GRACE = std::chrono::milliseconds(500);
// Bounds the wait for the supervisor after SIGKILL, so that a kill returns even if the exit is not
// seen.
constexpr auto AFTER_FORCED_KILL = std::chrono::seconds(5);
constexpr auto DISPOSE_GRACE = std::chrono::seconds(2);

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Wall-clock time, for values shown outside and for ids. Deadlines use the steady Clock instead,
// as this one can jump.
std::uint64_t now_ms()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string lossy(std::string_view bytes) { return locate::display(fs::path(std::string(bytes))); }

// The share of an event in Session::bytes. It has to be the same when an event enters and when it
// leaves, so it is taken before the event is moved. Events without text count as 0.
std::uint64_t text_size(ProcEvent const& event)
{
    if (auto const* e = std::get_if<Line>(&event))
        return e->line.size();
    if (auto const* e = std::get_if<Stderr>(&event))
        return e->text.size();
    if (auto const* e = std::get_if<Error>(&event))
        return e->message.size();
    if (auto const* e = std::get_if<Mcp>(&event))
        return e->line.size();
    return 0;
}

// What may be thrown away when the buffer is full. Exit, Error, Overflow and connection changes
// stay, so a slow reader still learns of them.
bool droppable(ProcEvent const& event)
{
    return std::holds_alternative<Line>(event) || std::holds_alternative<Stderr>(event) || std::holds_alternative<Mcp>(event);
}

json event_json(ProcEvent const& event)
{
    // Each braced list of pairs becomes a JSON object, with its keys in the order written here.
    // The strings must be valid UTF-8, because dump() throws on others.
    return std::visit(
        [](auto const& e) -> json {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Line>)
                return { { "kind", "line" }, { "line", e.line } };
            else if constexpr (std::is_same_v<T, Stderr>)
                return { { "kind", "stderr" }, { "text", e.text } };
            else if constexpr (std::is_same_v<T, Exit>)
                return { { "kind", "exit" }, { "code", e.code ? json(*e.code) : json(nullptr) },
                    { "signal", e.signal ? json(*e.signal) : json(nullptr) }, { "atMs", e.at_ms } };
            else if constexpr (std::is_same_v<T, Overflow>)
                return { { "kind", "overflow" }, { "dropped", e.dropped } };
            else if constexpr (std::is_same_v<T, Error>)
                return { { "kind", "error" }, { "message", e.message } };
            else if constexpr (std::is_same_v<T, Mcp>)
                return { { "kind", "mcp" }, { "channel", e.channel }, { "line", e.line } };
            else
                return { { "kind", "mcp-connection" }, { "channel", e.channel }, { "connected", e.connected } };
        },
        event);
}

// The process is ending: what is left of an agent's group is the watchdog's to stop once this
// process is gone, so nothing disarms it from now on.
bool process_ending() { return velmora::base::host_shutdown_token().stop_requested(); }

// A read parked until events arrive, the session closes or its timer fires. The token tells the
// timer whether this is still the read it was started for.
struct PendingRead {
    std::uint64_t token = 0;
    std::size_t max = 0;
    ReadDone done;
};

// One agent process and all that belongs to it. exit_lock, buffer_lock, stdin_lock and stop_lock
// each guard the fields next to them and are separate, so that a blocked write to the agent holds
// up neither its output nor its exit.
struct Session {
    std::optional<Owner> owner;
    std::string id;
    std::string cwd;
    std::optional<std::string> label;
    // Borrowed from the spawn options, not owned.
    locate::Program const* program = nullptr;
    std::uint64_t started_at = 0;
    pid_t pid = -1;
    std::unique_ptr<process::ProcessTree> tree;
    std::shared_ptr<mcp::Relay> relay;

    std::mutex exit_lock;
    std::condition_variable exit_changed;
    // Atomic, so that is_exited() needs no lock. It is set shortly after exited, which is guarded
    // by buffer_lock and closes the buffer.
    std::atomic<bool> exited_signal { false };

    std::mutex buffer_lock;
    std::deque<ProcEvent> events;
    std::uint64_t bytes = 0;
    bool exited = false;
    bool disposed = false;
    std::optional<PendingRead> pending;
    std::uint64_t next_read_token = 0;
    // Claimed by read without the buffer lock, and cleared wherever a read is answered. It covers
    // the time before pending is filled, so two reads cannot both park.
    std::atomic<bool> read_pending { false };

    std::mutex stdin_lock;
    // Is -1 once closed, which send reports as a closed session.
    int stdin_fd = -1;

    // While a stop is under way the watchdog stays armed after the agent itself has gone, so
    // that the application ending mid-stop still takes the rest of the group down.
    std::mutex stop_lock;
    int stopping = 0;
    // Set by the supervisor. Together with stopping it decides who disarms the watchdog: the
    // supervisor when no stop is running, else the last stop to finish.
    bool leader_reaped = false;

    // An eventfd that makes both readers give up. They hold the session, so it is not closed while
    // they poll it.
    int cancel_fd = -1;

    ~Session()
    {
        // Deliberately leaks the tree, since its destructor would disarm the watchdog that must
        // still stop the group.
        if (process_ending())
            (void)tree.release();
        if (stdin_fd >= 0)
            ::close(stdin_fd);
        if (cancel_fd >= 0)
            ::close(cancel_fd);
    }

    bool is_exited() const { return exited_signal.load(); }

    // Takes up to `max` events; closed when disposed, or exited with nothing left. Buffer locked.
    ReadResult drain(std::size_t max)
    {
        ReadResult result;
        while (!events.empty() && result.events.size() < max) {
            bytes -= text_size(events.front());
            result.events.push_back(std::move(events.front()));
            events.pop_front();
        }
        // With exited set, closed stays false while events remain: of 300 events a read for 256
        // takes the first part, and the next one takes 44 and reports closed.
        result.closed = disposed || (exited && events.empty());
        return result;
    }

    // Hands the waiting read what is there now, if anything is. Buffer locked; the answer is
    // given by the caller once the lock is released.
    std::optional<std::pair<ReadDone, ReadResult>> wake_locked()
    {
        if (!pending)
            return std::nullopt;
        auto result = drain(pending->max);
        if (result.events.empty() && !result.closed)
            return std::nullopt;
        // The callback is moved out and the slot freed under the lock, so each parked read is
        // answered once and a new read may follow at once.
        auto done = std::move(pending->done);
        pending.reset();
        read_pending = false;
        return std::pair { std::move(done), std::move(result) };
    }

    // Must run without buffer_lock, because the callback may itself call read, which takes that
    // lock.
    static void answer(std::optional<std::pair<ReadDone, ReadResult>> woken)
    {
        if (woken)
            woken->first(std::move(woken->second));
    }

    void push(ProcEvent event)
    {
        std::optional<std::pair<ReadDone, ReadResult>> woken;
        {
            std::lock_guard lock(buffer_lock);
            // Exit stays the last event; anything a relay or a late reader still brings is
            // ignored.
            if (exited)
                return;
            bytes += text_size(event);
            events.push_back(std::move(event));
            std::uint64_t removed = 0;
            while (events.size() > MAX_EVENTS || bytes > MAX_BUFFER_BYTES) {
                // The oldest droppable event goes first. If none is left the loop stops, even with
                // the buffer above its limits.
                auto it = std::find_if(events.begin(), events.end(), droppable);
                if (it == events.end())
                    break;
                bytes -= text_size(*it);
                events.erase(it);
                ++removed;
            }
            if (removed > 0) {
                // Losses are added up in one event at the front: Overflow 3 becomes Overflow 5
                // after two more drops. Once a read has taken that event, the next loss starts a
                // new one.
                if (auto* first = events.empty() ? nullptr : std::get_if<Overflow>(&events.front()))
                    first->dropped += removed;
                else
                    events.push_front(Overflow { removed });
            }
            woken = wake_locked();
        }
        answer(std::move(woken));
    }

    void close_relay()
    {
        if (relay)
            relay->shutdown();
    }

    // Returns true if the exit was signalled within the limit, and immediately if it already was.
    // A limit of zero is just a check.
    bool wait_exit(Clock::duration limit)
    {
        std::unique_lock lock(exit_lock);
        return exit_changed.wait_for(lock, limit, [&] { return exited_signal.load(); });
    }
};

// Shared by all callers. Where both are needed, lock is taken before retired_lock; the resolver
// has its own lock and is not tied to that order.
struct Registry {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<Session>> sessions;
    std::mutex retired_lock;
    std::unordered_set<Owner> retired;
    std::mutex resolver_lock;
    Resolver resolver;
};

// Reader threads and supervisors may still run while the process ends; the registry is never
// destroyed so that they never touch freed state.
Registry& registry()
{
    static auto* instance = new Registry;
    return *instance;
}

// The caller holds reg.lock. Exited sessions stay in the map until they are disposed of, so they
// are skipped here rather than counted.
std::size_t running_locked(Registry& reg)
{
    std::size_t count = 0;
    for (auto const& [id, session] : reg.sessions)
        count += session->is_exited() ? 0 : 1;
    return count;
}

// Returns a shared reference, so the session stays valid for the caller even if it is disposed of
// meanwhile.
std::shared_ptr<Session> find(std::string const& id)
{
    auto& reg = registry();
    std::lock_guard lock(reg.lock);
    auto it = reg.sessions.find(id);
    return it == reg.sessions.end() ? nullptr : it->second;
}

std::expected<std::shared_ptr<Session>, AgentError> get(std::string const& id)
{
    if (auto session = find(id))
        return session;
    return std::unexpected(AgentError::session_not_found(id));
}

// The resolver used when none was set. A given path that is not blank is used on its own;
// otherwise the program is looked up in the search directories and application folders.
std::expected<locate::Resolved, AgentError> plain_resolve(locate::Program const& program, std::optional<std::string> const& program_path)
{
    auto const base = locate::base_dirs();
    auto const dirs = locate::search_dirs(base);
    auto joined = [&](locate::Located const& located) {
        std::vector<fs::path> all = located.path_prepend;
        all.insert(all.end(), dirs.begin(), dirs.end());
        std::string path;
        for (auto const& dir : locate::dedup(all)) {
            // PATH has no way to escape a colon, so such a directory would be read as two others.
            if (locate::display(dir).find(':') != std::string::npos)
                continue;
            if (!path.empty())
                path += ':';
            path += dir.string();
        }
        return locate::Resolved { located.exe, path, {}, located.launcher };
    };
    std::string trimmed = program_path.value_or("");
    // For blank text find_first_not_of gives npos and this erases everything; the next line then
    // gets npos + 1, which is 0, and has nothing to remove.
    trimmed.erase(0, trimmed.find_first_not_of(" \t\r\n\v\f"));
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n\v\f") + 1);
    if (!trimmed.empty()) {
        auto located = VELMORA_TRY(locate::locate_path(trimmed, dirs));
        return joined(located);
    }
    auto located = VELMORA_TRY(locate::locate_any(program, dirs, base.roots));
    return joined(located);
}

std::string own_executable()
{
    std::error_code error;
    auto path = fs::read_symlink("/proc/self/exe", error);
    return error ? std::string() : lossy(path.native());
}

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// One output pipe until its end, or until the supervisor cancels it after the program ended.
void read_lines(std::shared_ptr<Session> session, int fd, bool from_stderr)
{
    // Over-long output differs by stream: standard error keeps the cut text with an ellipsis,
    // while a line of standard output is dropped whole and counted as one lost event.
    auto emit = [&](std::string_view bytes, bool truncated) {
        if (from_stderr) {
            session->push(Stderr { lossy(bytes) + (truncated ? "\u2026" : "") });
        } else if (truncated) {
            session->push(Overflow { 1 });
        } else {
            session->push(Line { lossy(bytes) });
        }
    };
    LineReader reader(from_stderr ? MAX_STDERR_TEXT : MAX_STDOUT_LINE,
        from_stderr ? LineReader::OverLong::Cut : LineReader::OverLong::Drop, emit);
    std::string buffer(READ_CHUNK, '\0');
    while (true) {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { session->cancel_fd, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Tested before the output, so cancelling works even while a grandchild keeps writing. The
        // eventfd is not read, so it stays readable and stops the other reader too.
        if (fds[1].revents)
            break;
        auto const got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            session->push(Error { fmt::format("{} read failed: {}", from_stderr ? "stderr" : "stdout", std::strerror(errno)) });
            break;
        }
        if (got == 0) {
            // Only a true end of the pipe finishes the reader, which may still hold a last line
            // without a newline.
            reader.finish();
            break;
        }
        reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    ::close(fd);
}

// The two readers of a session's output pipes; one the system refused is null.
struct Readers {
    std::unique_ptr<velmora::base::Thread> out;
    std::unique_ptr<velmora::base::Thread> err;
};

// Sees a session through its end. The order matters: reap the process, let the output drain, close
// standard input, append Exit, signal the exit, and only then wake the parked read, so that its
// callback already finds the session exited.
void supervise(std::shared_ptr<Session> session, std::shared_ptr<Readers> pipes)
{
    auto status = process::wait_child(session->pid);
    {
        std::lock_guard lock(session->stop_lock);
        session->leader_reaped = true;
        // With a stop under way the watchdog stays armed, and kill_session disarms it when the
        // stop is over.
        if (session->stopping == 0 && !process_ending())
            session->tree->leader_exited();
    }
    // The readers end at the pipes' end; a grandchild that kept them open is not waited for.
    auto readers = velmora::base::run_async({ .name = "agent-readers" }, [&] {
        for (auto* reader : { pipes->out.get(), pipes->err.get() })
            if (reader)
                reader->join();
    });
    // Normally the pipes end with the agent. If a grandchild still holds one open, the cancel
    // descriptor ends both readers, and the second wait is then short.
    if (readers.wait_for(READER_GRACE) != std::future_status::ready) {
        std::uint64_t one = 1;
        (void)!::write(session->cancel_fd, &one, sizeof one);
        readers.wait();
    }
    {
        std::lock_guard lock(session->stdin_lock);
        if (session->stdin_fd >= 0)
            ::close(session->stdin_fd);
        session->stdin_fd = -1;
    }
    Exit exit;
    if (!status) {
        session->push(Error { fmt::format("wait failed: {}", status.error()) });
    } else if (WIFEXITED(*status)) {
        exit.code = WEXITSTATUS(*status);
    } else if (WIFSIGNALED(*status)) {
        exit.signal = signal_name(WTERMSIG(*status));
    }
    VELMORA_LOG_INFO(TARGET, "agent-cli: {} pid {} exited (code {}, signal {})", session->id, session->pid,
        exit.code ? std::to_string(*exit.code) : "none", exit.signal.value_or("none"));
    std::optional<std::pair<ReadDone, ReadResult>> woken;
    {
        // Exit and the flag go in under one lock, so no event can land after Exit. The push
        // bypasses the size limits.
        std::lock_guard lock(session->buffer_lock);
        exit.at_ms = now_ms();
        session->events.push_back(std::move(exit));
        session->exited = true;
    }
    {
        // Setting the flag under exit_lock keeps a waiter that has just tested it from missing the
        // notification.
        std::lock_guard lock(session->exit_lock);
        session->exited_signal = true;
    }
    session->exit_changed.notify_all();
    session->close_relay();
    {
        std::lock_guard lock(session->buffer_lock);
        woken = session->wake_locked();
    }
    Session::answer(std::move(woken));
}

void stop_group(Session& session, std::chrono::milliseconds grace);

// Does nothing for an exited session. Stops may overlap: each raises the counter, and the watchdog
// is disarmed by the one that brings it back to 0.
void kill_session(Session& session, std::chrono::milliseconds grace)
{
    if (session.is_exited())
        return;
    {
        std::lock_guard lock(session.stop_lock);
        ++session.stopping;
    }
    stop_group(session, grace);
    std::lock_guard lock(session.stop_lock);
    // If the agent is not yet reaped, the supervisor finds the counter at 0 later and disarms the
    // watchdog itself.
    if (--session.stopping == 0 && session.leader_reaped && !process_ending())
        session.tree->leader_exited();
}

void stop_group(Session& session, std::chrono::milliseconds grace)
{
    session.close_relay();
    // A send blocked on a full pipe holds this lock, and waiting for it would hold up the stop.
    // The supervisor closes the descriptor later in that case.
    if (std::unique_lock lock(session.stdin_lock, std::try_to_lock); lock.owns_lock()) {
        if (session.stdin_fd >= 0)
            ::close(session.stdin_fd);
        session.stdin_fd = -1;
    }
    session.tree->terminate();
    // A stop is for the whole group: what the agent started and that ignores SIGTERM goes too once
    // the grace is over, even when the agent itself obeyed.
    auto const deadline = Clock::now() + grace;
    constexpr auto STEP = std::chrono::milliseconds(20);
    while (!process_ending()) {
        auto const now = Clock::now();
        // Leaving early takes both: the agent's exit has been handled and nobody in its group is
        // left.
        if (session.is_exited() && !session.tree->group_alive())
            return;
        if (now >= deadline)
            break;
        auto const step = std::min<Clock::duration>(STEP, deadline - now);
        // Once the exit is signalled, wait_exit returns at once and the loop would spin, so the
        // rest of the group is polled with a sleep.
        if (session.is_exited())
            std::this_thread::sleep_for(step);
        else
            session.wait_exit(step);
    }
    // The process is going away, and the watchdog, still armed, finishes the stop.
    if (process_ending())
        return;
    // Read before the kill: with the agent already gone there is no exit to wait for afterwards.
    bool const leader_gone = session.is_exited();
    // Whole seconds are shown as such: 2000 gives "2s", 1500 gives "1500ms" and 0 gives "0ms".
    VELMORA_LOG_INFO(TARGET, "agent-cli: {} did not exit within {}; killing", session.id,
        grace.count() % 1000 == 0 && grace.count() > 0 ? fmt::format("{}s", grace.count() / 1000) : fmt::format("{}ms", grace.count()));
    session.tree->force_kill();
    if (!leader_gone)
        session.wait_exit(AFTER_FORCED_KILL);
}

// A missing, infinite or NaN value takes the fallback; others are cut to whole milliseconds and
// limited to 0 to 60000. So 1500.9 gives 1500, -5 gives 0 and 90000 gives 60000.
std::chrono::milliseconds clamp_ms(std::optional<double> value, double fallback)
{
    double ms = value && std::isfinite(*value) ? std::trunc(*value) : fallback;
    ms = std::clamp(ms, 0.0, 60'000.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

}

std::string event_json_text(ProcEvent const& event) { return event_json(event).dump(); }

std::string to_json_text(ReadResult const& result)
{
    json events = json::array();
    for (auto const& event : result.events)
        events.push_back(event_json(event));
    return json { { "events", std::move(events) }, { "closed", result.closed } }.dump();
}

std::string mcp_json_text(McpServer const& server)
{
    json env = json::array();
    for (auto const& [name, value] : server.env)
        env.push_back({ { "name", name }, { "value", value } });
    return json { { "name", server.name }, { "command", server.command }, { "args", server.args }, { "env", std::move(env) } }
        .dump();
}

// Starts at 1, and a number is not handed out twice, which matters because retired owners stay in
// the registry's set for good.
Owner next_owner()
{
    static std::atomic<Owner> counter { 1 };
    return counter.fetch_add(1);
}

// Affects later spawns. An empty resolver brings plain_resolve back.
void set_resolver(Resolver resolver)
{
    auto& reg = registry();
    std::lock_guard lock(reg.resolver_lock);
    reg.resolver = std::move(resolver);
}

// Signals outside the list get their number: 40 becomes "SIG40".
std::string signal_name(int signal)
{
    switch (signal) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGQUIT:
        return "SIGQUIT";
    case SIGILL:
        return "SIGILL";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGABRT:
        return "SIGABRT";
    case SIGFPE:
        return "SIGFPE";
    case SIGKILL:
        return "SIGKILL";
    case SIGBUS:
        return "SIGBUS";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGPIPE:
        return "SIGPIPE";
    case SIGALRM:
        return "SIGALRM";
    case SIGTERM:
        return "SIGTERM";
    case SIGUSR1:
        return "SIGUSR1";
    case SIGUSR2:
        return "SIGUSR2";
    default:
        return fmt::format("SIG{}", signal);
    }
}

namespace {

template<typename T>
void put_le(std::vector<unsigned char>& out, T value, std::size_t bytes)
{
    // Lowest byte first: 0x0102 in two bytes gives 02, 01. bytes must not exceed the size of T, or
    // the shift would be wider than the value.
    for (std::size_t i = 0; i < bytes; ++i)
        out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
}

}

// Gives "ap_" and 26 base-32 characters laid out like a ULID, with the time in front, so ids from
// different milliseconds sort by age as long as the clock does not go back.
std::string new_session_id()
{
    static constexpr char ALPHABET[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    static std::atomic<std::uint64_t> counter { 0 };
    // Drawn once per process; the hash of counter, pid and time below is keyed with them.
    static auto const keys = [] {
        std::random_device device;
        auto const word = [&] { return (static_cast<std::uint64_t>(device()) << 32) ^ device(); };
        return std::pair { word(), word() };
    }();
    std::uint64_t const before = counter.fetch_add(1);
    std::uint64_t const time = now_ms() & 0xFFFF'FFFF'FFFFull;
    std::vector<unsigned char> input;
    put_le(input, before, 8);
    put_le(input, static_cast<std::uint32_t>(::getpid()), 4);
    put_le(input, time, 8);
    put_le(input, std::uint64_t { 0 }, 8);
    std::uint64_t const hash = velmora::base::siphash_1_3(keys.first, keys.second, input);
    // From the top: 48 bits of time, 64 bits of hash and the low 16 bits of the counter, which
    // wraps from 65535 to 0. Together they fill the 128 bits.
    unsigned __int128 number = (static_cast<unsigned __int128>(time) << 80) | (static_cast<unsigned __int128>(hash) << 16)
        | ((before + 1) & 0xFFFF);
    std::string id = "ap_";
    // 26 characters of 5 bits make 130 bits, two more than there are. The first shift of 125
    // therefore leaves 3 bits, so that character lies between 0 and 7; the last shift is 0.
    for (int i = 0; i < 26; ++i)
        id += ALPHABET[static_cast<unsigned>((number >> (125 - 5 * i)) & 31)];
    return id;
}

std::expected<SessionInfo, AgentError> spawn_for(std::optional<Owner> owner, SpawnOptions const& options)
{
    std::error_code error;
    if (options.cwd.empty() || options.cwd.front() != '/' || !fs::is_directory(options.cwd, error))
        return std::unexpected(AgentError::cwd_invalid(fmt::format("{} is not an absolute path to an existing directory", options.cwd)));
    auto& reg = registry();
    {
        // An early check that saves starting a process in vain; the binding one is made again at
        // the registration.
        std::lock_guard lock(reg.lock);
        if (running_locked(reg) >= AgentError::MAX_RUNNING_SESSIONS)
            return std::unexpected(AgentError::too_many_sessions());
    }
    for (auto const& [name, value] : options.env) {
        // The environment is built as "name=value" C strings: the name "A=B" with value "c" would
        // arrive as A with "B=c", and a null byte would cut the entry short.
        if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos)
            return std::unexpected(AgentError::spawn_failed(fmt::format("invalid environment variable name {}", debug_quoted(name))));
    }
    Resolver resolver;
    {
        // The resolver is copied and called outside the lock, so a slow one does not block
        // set_resolver.
        std::lock_guard lock(reg.resolver_lock);
        resolver = reg.resolver;
    }
    auto resolved = VELMORA_TRY(resolver ? resolver(*options.program, options.program_path) : plain_resolve(*options.program, options.program_path));
    auto command = process::command(resolved, options.args);
    command.cwd = options.cwd;
    // Later entries replace earlier ones of the same name, so the caller's variables below can
    // override this one and also PATH.
    command.env.emplace_back("BREVON_HOST_PID", std::to_string(::getpid()));
    for (auto const& [name, value] : options.env)
        command.env.emplace_back(name, value);
    auto child = process::start(command, {});
    if (!child)
        return std::unexpected(AgentError::spawn_failed(fmt::format("{}: {}", locate::display(resolved.exe), child.error())));
    if (child->pid <= 0)
        return std::unexpected(AgentError::spawn_failed("child has no pid"));

    auto session = std::make_shared<Session>();
    session->tree = process::ProcessTree::guard(child->pid);
    session->pid = child->pid;
    session->stdin_fd = child->in;
    session->cancel_fd = ::eventfd(0, EFD_CLOEXEC);
    // Undoes a start that has not reached its threads: kills the group, closes the output ends no
    // reader has taken over yet and reaps the child. Standard input, the relay and the watchdog go
    // with the session object.
    auto fail = [&](AgentError error) -> std::expected<SessionInfo, AgentError> {
        session->tree->force_kill();
        ::close(child->out);
        ::close(child->err);
        (void)process::wait_child(child->pid);
        return std::unexpected(std::move(error));
    };
    if (child->in < 0 || child->out < 0 || child->err < 0)
        return fail(AgentError::spawn_failed("stdio pipes unavailable"));
    session->owner = owner;
    session->cwd = options.cwd;
    session->label = options.label;
    session->program = options.program;
    session->started_at = now_ms();
    session->id = new_session_id();
    if (options.mcp) {
        // Weak, because the session owns the relay that is given this sink; a strong reference
        // could keep both alive for ever.
        std::weak_ptr<Session> weak = session;
        auto sink = [weak, relayed = options.relayed](mcp::RelayEvent event) {
            auto alive = weak.lock();
            if (!alive)
                return;
            switch (event.kind) {
            case mcp::RelayEvent::Kind::Line:
                // Must come before the push, which moves the channel and line out of the event.
                if (relayed)
                    relayed(alive->id, event.channel, event.line);
                alive->push(Mcp { std::move(event.channel), std::move(event.line) });
                break;
            case mcp::RelayEvent::Kind::Overflow:
                alive->push(Overflow { 1 });
                break;
            case mcp::RelayEvent::Kind::ConnectionChanged:
                alive->push(McpConnection { std::move(event.channel), event.connected });
                break;
            }
        };
        std::optional<fs::path> state_dir;
        if (auto dir = velmora::app::state_dir())
            state_dir = *dir;
        auto relay = mcp::Relay::open(std::move(sink), state_dir);
        if (!relay)
            return fail(relay.error());
        session->relay = std::move(*relay);
    }
    {
        std::lock_guard lock(reg.lock);
        // Counted under the same lock as the insertion. With one place left, two spawns can both
        // pass the first check, but only one passes here.
        if (running_locked(reg) >= AgentError::MAX_RUNNING_SESSIONS)
            return fail(AgentError::too_many_sessions());
        if (owner) {
            std::lock_guard retired(reg.retired_lock);
            // retire_owner marks the owner and lists its sessions under reg.lock, so this spawn is
            // either in that list or sees the mark and gives up.
            if (reg.retired.contains(*owner))
                return fail(AgentError::session_closed_because("the nyapp that spawned this session was unloaded"));
        }
        reg.sessions.emplace(session->id, session);
    }
    auto pipes = std::make_shared<Readers>();
    pipes->out = velmora::base::Thread::spawn({ .name = "agent-stdout" }, [session, fd = child->out] { read_lines(session, fd, false); });
    pipes->err = velmora::base::Thread::spawn({ .name = "agent-stderr" }, [session, fd = child->err] { read_lines(session, fd, true); });
    if (!pipes->out || !pipes->err)
        VELMORA_LOG_WARN(TARGET, "agent-cli: {} runs with an output unread: the system refused a reader thread", session->id);
    if (!velmora::base::Thread::detached({ .name = "agent-supervise" }, [session, pipes] { supervise(session, pipes); })) {
        // Nobody joins the readers then; they end with the pipes.
        for (auto* reader : { pipes->out.get(), pipes->err.get() })
            if (reader)
                reader->detach();
        VELMORA_LOG_WARN(TARGET, "agent-cli: {} is not supervised: the system refused its thread", session->id);
    }
    VELMORA_LOG_INFO(TARGET, "agent-cli: spawned {} pid {} as {} in {}", options.program->name, session->pid, session->id, session->cwd);

    SessionInfo info { session->id, session->label, std::string(options.program->name), static_cast<std::uint32_t>(session->pid),
        session->cwd, session->started_at, std::nullopt };
    if (session->relay) {
        // The settings with which an agent starts this executable as its MCP server; relay_cli
        // reads both variables. No channel is set here, and relay_cli then sends an empty one.
        info.mcp = McpServer { "brevon", own_executable(), { "--cli", "agent-mcp" },
            { { "BREVON_AGENT_MCP", session->relay->socket_path_text() }, { "BREVON_AGENT_MCP_TOKEN", session->relay->token() } } };
    }
    return info;
}

// Answers exactly one callback per call, perhaps before returning and perhaps on another thread. A
// session takes one waiting read at a time; a second gets read_busy.
void read(std::string const& id, ReadOptions const& options, ReadDone done)
{
    auto session = find(id);
    if (!session) {
        done(std::unexpected(AgentError::session_not_found(id)));
        return;
    }
    if (session->read_pending.exchange(true)) {
        done(std::unexpected(AgentError::read_busy(id)));
        return;
    }
    auto const wait = clamp_ms(options.timeout_ms, 20'000);
    double max = options.max && std::isfinite(*options.max) ? std::trunc(*options.max) : 256;
    // Without a usable value 256 is taken. 0 becomes 1, as a read for no events could not make
    // progress, and 5000 becomes 2048.
    auto const limit = static_cast<std::size_t>(std::clamp(max, 1.0, 2048.0));
    std::uint64_t token = 0;
    {
        std::unique_lock lock(session->buffer_lock);
        auto result = session->drain(limit);
        // A wait of 0 makes this a poll that may return no events. The flag is cleared and the
        // lock released before the callback, so that it can read again.
        if (!result.events.empty() || result.closed || wait.count() == 0) {
            session->read_pending = false;
            lock.unlock();
            done(std::move(result));
            return;
        }
        token = ++session->next_read_token;
        session->pending = PendingRead { token, limit, std::move(done) };
    }
    // The timer is not cancelled when the read is answered sooner; it then runs to its end and
    // holds the session until that time.
    velmora::base::host_executor()->spawn_after(wait, [session, token] {
        std::optional<ReadDone> expired;
        {
            std::lock_guard lock(session->buffer_lock);
            // Suppose read 1 is answered after a second and read 2 is waiting: the timer of read 1
            // finds token 2 and leaves it alone.
            if (!session->pending || session->pending->token != token)
                return;
            expired = std::move(session->pending->done);
            session->pending.reset();
            session->read_pending = false;
        }
        (*expired)(ReadResult {});
    });
}

// Blocks until the read is answered, which keeps the promise on this stack alive for the callback
// that refers to it.
std::expected<ReadResult, AgentError> read_wait(std::string const& id, ReadOptions const& options)
{
    std::promise<std::expected<ReadResult, AgentError>> answer;
    auto future = answer.get_future();
    read(id, options, [&answer](std::expected<ReadResult, AgentError> result) { answer.set_value(std::move(result)); });
    return future.get();
}

// A line break is the message separator, so one inside the text would be taken as two messages.
// The size limit does not count the newline added later.
std::expected<void, AgentError> check_line(std::string_view line)
{
    if (line.find('\n') != std::string_view::npos)
        return std::unexpected(AgentError::line_invalid("line must not contain '\\n'"));
    if (line.size() > MAX_SEND_LINE)
        return std::unexpected(AgentError::line_invalid(fmt::format("line is {} bytes; the limit is {}", line.size(), MAX_SEND_LINE)));
    return {};
}

std::expected<void, AgentError> send(std::string const& id, std::string_view line)
{
    if (auto checked = check_line(line); !checked)
        return checked;
    auto session = VELMORA_TRY(get(id));
    auto& s = *session;
    if (s.is_exited())
        return std::unexpected(AgentError::session_closed(id));
    // Held for the whole line, so lines from several threads do not mix when a write is split. It
    // may block for as long as the agent does not read.
    std::lock_guard lock(s.stdin_lock);
    if (s.stdin_fd < 0)
        return std::unexpected(AgentError::session_closed(id));
    std::string bytes(line);
    bytes += '\n';
    std::string_view rest = bytes;
    while (!rest.empty()) {
        auto const wrote = ::write(s.stdin_fd, rest.data(), rest.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            // The text is made first, as the exit checks may change errno. A write that failed
            // because the agent has exited is reported as a closed session, not as a write error.
            std::string const text = wrote == 0 ? "write accepted zero bytes" : std::strerror(errno);
            if (s.is_exited() || s.wait_exit(std::chrono::milliseconds(0)))
                return std::unexpected(AgentError::session_closed(id));
            return std::unexpected(AgentError::write_failed(text));
        }
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

std::expected<void, AgentError> send_mcp(std::string const& id, std::string const& channel, std::string_view line)
{
    if (auto checked = check_line(line); !checked)
        return checked;
    auto session = VELMORA_TRY(get(id));
    if (session->is_exited())
        return std::unexpected(AgentError::session_closed(id));
    if (!session->relay)
        return std::unexpected(AgentError::write_failed(fmt::format("{} was not spawned with mcp: true", id)));
    return session->relay->send(id, channel, line);
}

std::expected<void, AgentError> kill(std::string const& id, KillOptions const& options)
{
    auto session = VELMORA_TRY(get(id));
    kill_session(*session, clamp_ms(options.grace_ms, 2'000));
    return {};
}

// Blocks for the stop, then removes the session. Unknown ids are ignored, so calling it twice is
// fine. Threads that still hold the session can finish with it.
void dispose(std::string const& id)
{
    auto session = find(id);
    if (!session)
        return;
    kill_session(*session, DISPOSE_GRACE);
    {
        auto& reg = registry();
        std::lock_guard lock(reg.lock);
        reg.sessions.erase(id);
    }
    session->close_relay();
    std::optional<std::pair<ReadDone, ReadResult>> woken;
    {
        std::lock_guard lock(session->buffer_lock);
        // Buffered events are discarded, and a parked read is answered with closed and no events.
        // New reads by id no longer find the session.
        session->disposed = true;
        session->events.clear();
        session->bytes = 0;
        woken = session->wake_locked();
    }
    Session::answer(std::move(woken));
}

void dispose_ids(std::vector<std::string> const& ids)
{
    std::vector<std::unique_ptr<velmora::base::Thread>> disposals;
    for (auto const& id : ids) {
        VELMORA_LOG_INFO(TARGET, "agent-cli: disposing {}: its nyapp context was torn down", id);
        // One thread for each, so that several stubborn agents share the grace period: three that
        // need 2 seconds take about 2 instead of 6. If no thread can be had, the disposal runs
        // here.
        if (auto disposal = velmora::base::Thread::spawn({ .name = "agent-dispose" }, [id] { dispose(id); }))
            disposals.push_back(std::move(disposal));
        else
            dispose(id);
    }
    for (auto& disposal : disposals)
        disposal->join();
}

// Bars the owner from further spawns and returns its sessions, exited ones included, for instance
// for dispose_ids. It stops nothing itself.
std::vector<std::string> retire_owner(Owner owner)
{
    auto& reg = registry();
    std::lock_guard lock(reg.lock);
    {
        std::lock_guard retired(reg.retired_lock);
        reg.retired.insert(owner);
    }
    std::vector<std::string> ids;
    for (auto const& [id, session] : reg.sessions) {
        if (session->owner == owner)
            ids.push_back(id);
    }
    return ids;
}

std::size_t running_count()
{
    auto& reg = registry();
    std::lock_guard lock(reg.lock);
    return running_locked(reg);
}

// Stays true after the agent has exited, until the session is disposed of.
bool is_registered(std::string const& id) { return find(id) != nullptr; }

}
