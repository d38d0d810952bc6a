/*
 * Sends one request as a line of JSON over a Unix stream socket, reads one line back, and turns it
 * into a result or an error. Each request opens a connection of its own and closes it on return.
 * The time allowed grows by the wait that the params ask for. Exit statuses are later found by
 * searching the error text, so the wording of the messages built here decides what the process
 * returns.
 */
#include <velmora/control_commands/browser.h>
#include <velmora/control_commands/transport.h>

#include <velmora/control_protocol/message.h>
#include <velmora/control_protocol/paths.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace velmora::control_commands {

namespace {

// Exit status for each category. exit_code searches in this order, so the earlier entry wins when
// a message matches two.
constexpr std::array<std::pair<std::string_view, int>, 9> CATEGORIES { {
    { "usage", 2 }, { "not_found", 3 }, { "ambiguous", 4 }, { "timeout", 5 }, { "permission", 6 },
    { "unsupported", 7 }, { "unavailable", 8 }, { "stale", 9 }, { "failed", 10 },
} };

// Closes the descriptor on each way out of request; -1 means none was opened. It must not be
// copied, since both copies would close the same descriptor.
struct Socket {
    int fd = -1;
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}

std::string resolve_endpoint(std::filesystem::path const& data_dir)
{
    return control_protocol::resolve_endpoint(control_protocol::directory(data_dir));
}

ControlSocket::ControlSocket(std::string endpoint, RequestLimits limits)
    : m_endpoint(std::move(endpoint))
    , m_limits(limits)
{
}

// Only stores the directory; the endpoint is worked out when it is first needed.
ControlSocket ControlSocket::of_data_dir(std::filesystem::path data_dir, RequestLimits limits)
{
    ControlSocket socket;
    socket.m_data_dir = std::move(data_dir);
    socket.m_limits = limits;
    return socket;
}

std::string const& ControlSocket::endpoint()
{
    // The exchange empties m_data_dir, so the directory is resolved once and later calls return
    // the stored endpoint.
    if (m_data_dir)
        m_endpoint = resolve_endpoint(*std::exchange(m_data_dir, std::nullopt));
    return m_endpoint;
}

std::expected<Result, CommandError> ControlSocket::request(std::string_view method, std::optional<json::Value> params)
{
    using Clock = std::chrono::steady_clock;
    auto const& path = endpoint();
    auto unreachable = [&](std::string cause) {
        return std::unexpected(CommandError { fmt::format("failed to reach the control socket at {}", path), std::move(cause) });
    };
    // A wait the request asks the application for is waited on top of the deadline.
    auto allowed = m_limits.deadline;
    // Only a non-negative integer counts. The cap of 365 days keeps a huge value from overflowing
    // the time arithmetic. With a deadline of 5000 ms and timeout_ms at 2000, the allowance is
    // 7000 ms.
    if (params && params->is_object())
        if (auto const asked = params->find("timeout_ms"); asked != params->end() && asked->is_number_integer() && *asked >= 0)
            allowed += std::chrono::milliseconds(std::min<std::uint64_t>(asked->get<std::uint64_t>(), 365ull * 24 * 3600 * 1000));
    auto const deadline = Clock::now() + allowed;
    auto timed_out = [&] {
        return std::unexpected(CommandError { fmt::format("{} failed (timeout): the app did not answer within {} ms", method, allowed.count()), {} });
    };
    auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };

    Socket socket;
    socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket.fd < 0)
        return unreachable(std::strerror(errno));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The terminating null needs a byte too, so a path exactly as long as sun_path is refused, not
    // cut short.
    if (path.size() >= sizeof address.sun_path)
        return unreachable("path too long for a socket address");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // The connect and the sends wait no longer than the request may: an application whose
    // backlog is full, or that reads nothing, ends the wait at the deadline.
    auto const send_wait = std::chrono::duration_cast<std::chrono::microseconds>(allowed);
    // timeval wants whole seconds and the rest in microseconds: 2500 ms becomes 2 and 500000.
    timeval send_limit { static_cast<time_t>(send_wait.count() / 1'000'000), static_cast<suseconds_t>(send_wait.count() % 1'000'000) };
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    // With a send timeout set, a connect that waits it out fails with EAGAIN, so that error is
    // reported as a timeout and not as an unreachable socket.
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? timed_out() : unreachable(std::strerror(errno));

    // The request always names its params, null when the command has none.
    json::Value line = json::Value::object();
    line["type"] = "request";
    line["id"] = "1";
    line["method"] = method;
    // This moves the value out of params, so the timeout_ms lookup has to come before it.
    line["params"] = params ? std::move(*params) : json::Value(nullptr);
    auto const text = json::write_compact(line) + "\n";
    for (std::string_view rest = text; !rest.empty();) {
        // send may take only part of the text, and rest holds what is still to go. MSG_NOSIGNAL
        // makes a closed peer an error here, where SIGPIPE would by default end the process.
        auto const written = ::send(socket.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return timed_out();
        if (written <= 0)
            return std::unexpected(CommandError { std::strerror(errno), {} });
        rest.remove_prefix(static_cast<std::size_t>(written));
    }

    std::string answer;
    std::array<char, 65536> buffer;
    // Offset of the line feed within answer, npos until it has come.
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
        auto const wait = left();
        if (wait.count() <= 0)
            return timed_out();
        pollfd readable { socket.fd, POLLIN, 0 };
        // left() rounds down, so one millisecond is added to keep poll from waking just short of
        // the deadline. The cap keeps the number within int; a longer wait goes round the loop
        // again.
        auto const ready = ::poll(&readable, 1, static_cast<int>(std::min<std::int64_t>(wait.count() + 1, 60'000)));
        if (ready < 0 && errno != EINTR)
            return std::unexpected(CommandError { std::strerror(errno), {} });
        if (ready <= 0)
            continue;
        // No receive timeout is set, so without MSG_DONTWAIT a read that finds nothing after poll
        // could block past the deadline.
        auto const got = ::recv(socket.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (got < 0)
            return std::unexpected(CommandError { std::strerror(errno), {} });
        // The peer closed. Bytes that came without a line feed are still tried as the answer
        // below.
        if (got == 0)
            break;
        // Only the bytes that came now are searched for the end of the line.
        std::string_view const came(buffer.data(), static_cast<std::size_t>(got));
        // The offset is within the new bytes, so the length already held is added: 100 held and a
        // line feed at 20 give 120.
        if (auto const at = came.find('\n'); at != std::string_view::npos)
            end = answer.size() + at;
        // Once the line feed is found, only the bytes before it count against the limit.
        if ((end == std::string::npos ? answer.size() + came.size() : end) > m_limits.max_answer)
            return std::unexpected(CommandError { fmt::format("{} failed: its answer is longer than {} bytes", method, m_limits.max_answer), {} });
        answer.append(came);
    }
    if (answer.empty())
        return std::unexpected(CommandError { "the app closed the connection without answering", {} });
    // Keeps the line feed and drops what came after it.
    if (end != std::string::npos)
        answer.resize(end + 1);

    auto message = control_protocol::read_message(answer);
    if (!message)
        return std::unexpected(CommandError { fmt::format("{} returned invalid JSON", method), message.error().text() });
    auto* response = std::get_if<control_protocol::ControlResponse>(&*message);
    if (!response)
        return std::unexpected(CommandError { fmt::format("{} returned a request instead of a response", method), {} });
    // exit_code looks for the code in this "(code): " form, so changing the format changes exit
    // statuses.
    if (response->error)
        return std::unexpected(CommandError { fmt::format("{} failed ({}): {}", method, response->error->code, response->error->message), {} });
    // A missing and a null result both become an empty Result, which callers must test before
    // dereferencing.
    if (!response->result || response->result->is_null())
        return Result {};
    return std::make_shared<json::Value const>(std::move(*response->result));
}

int exit_code_for(std::string_view category)
{
    for (auto const& [name, status] : CATEGORIES)
        if (name == category)
            return status;
    // An unknown category gets the same status as "failed".
    return 10;
}

int exit_code(CommandError const& error)
{
    // An error with guard set gives 6, whatever its message says.
    if (error.guard)
        return exit_code_for("permission");
    // A message such as "app.windows failed (stale): gone" contains "(stale): " and gives 9.
    for (auto const& [name, status] : CATEGORIES)
        if (error.message.find(fmt::format("({}): ", name)) != std::string::npos)
            return status;
    // This code is not in CATEGORIES, so it is matched here and shares the status of "permission".
    if (error.message.find("(not_declared): ") != std::string::npos)
        return 6;
    return 10;
}

// Success prints nothing and gives 0; a failure prints its message on standard error and gives the
// matching status.
int report(std::expected<void, CommandError> const& outcome)
{
    if (outcome)
        return 0;
    // Error texts carry what pages wrote (script exceptions, element names): nothing in them
    // reaches the terminal as a control sequence.
    std::fprintf(stderr, "Error: %s\n", sanitize_terminal_text(outcome.error().message).c_str());
    std::fflush(stderr);
    return exit_code(outcome.error());
}

}
