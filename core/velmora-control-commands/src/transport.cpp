#include <velmora/control_commands/browser.h>
#include <velmora/control_commands/transport.h>

#include <velmora/control_protocol/message.h>
#include <velmora/control_protocol/paths.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::control_commands {

namespace {

constexpr std::array<std::pair<std::string_view, int>, 9> CATEGORIES { {
    { "usage", 2 }, { "not_found", 3 }, { "ambiguous", 4 }, { "timeout", 5 }, { "permission", 6 },
    { "unsupported", 7 }, { "unavailable", 8 }, { "stale", 9 }, { "failed", 10 },
} };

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

ControlSocket::ControlSocket(std::string endpoint)
    : m_endpoint(std::move(endpoint))
{
}

std::expected<Result, CommandError> ControlSocket::request(std::string_view method, std::optional<json::Value> params)
{
    auto unreachable = [&](std::string cause) {
        return std::unexpected(CommandError { fmt::format("failed to reach the control socket at {}", m_endpoint), std::move(cause) });
    };
    Socket socket;
    socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket.fd < 0)
        return unreachable(std::strerror(errno));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (m_endpoint.size() >= sizeof address.sun_path)
        return unreachable("path too long for a socket address");
    std::memcpy(address.sun_path, m_endpoint.c_str(), m_endpoint.size() + 1);
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return unreachable(std::strerror(errno));

    // The request always names its params, null when the command has none.
    json::Value line = json::Value::object();
    line["type"] = "request";
    line["id"] = "1";
    line["method"] = method;
    line["params"] = params ? std::move(*params) : json::Value(nullptr);
    auto const text = json::write_compact(line) + "\n";
    for (std::string_view rest = text; !rest.empty();) {
        auto const written = ::send(socket.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return std::unexpected(CommandError { std::strerror(errno), {} });
        rest.remove_prefix(static_cast<std::size_t>(written));
    }

    std::string answer;
    char buffer[8192];
    while (answer.find('\n') == std::string::npos) {
        auto const got = ::recv(socket.fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(CommandError { std::strerror(errno), {} });
        if (got == 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    if (answer.empty())
        return std::unexpected(CommandError { "the app closed the connection without answering", {} });
    if (auto end = answer.find('\n'); end != std::string::npos)
        answer.resize(end + 1);

    auto message = control_protocol::read_message(answer);
    if (!message)
        return std::unexpected(CommandError { fmt::format("{} returned invalid JSON", method), message.error().text() });
    auto* response = std::get_if<control_protocol::ControlResponse>(&*message);
    if (!response)
        return std::unexpected(CommandError { fmt::format("{} returned a request instead of a response", method), {} });
    if (response->error)
        return std::unexpected(CommandError { fmt::format("{} failed ({}): {}", method, response->error->code, response->error->message), {} });
    if (!response->result || response->result->is_null())
        return Result {};
    return std::make_shared<json::Value const>(std::move(*response->result));
}

int exit_code_for(std::string_view category)
{
    for (auto const& [name, status] : CATEGORIES)
        if (name == category)
            return status;
    return 10;
}

int exit_code(CommandError const& error)
{
    if (error.guard)
        return exit_code_for("permission");
    for (auto const& [name, status] : CATEGORIES)
        if (error.message.find(fmt::format("({}): ", name)) != std::string::npos)
            return status;
    if (error.message.find("(not_declared): ") != std::string::npos)
        return 6;
    return 10;
}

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
