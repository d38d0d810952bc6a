#pragma once

// How the command-line client reaches the running application: one control request per
// connection to its control socket, and how a command's outcome becomes an exit status.

#include <velmora/json/value.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::control_commands {

// A command's failure: the message printed after "Error: ", an optional cause that is not
// printed, and whether the client itself refused (always a permission failure).
struct CommandError {
    std::string message;
    std::string cause;
    bool guard = false;
};

// A JSON result that may be absent, kept behind a pointer so this header stays light.
using Result = std::shared_ptr<json::Value const>;

class Transport {
public:
    virtual ~Transport() = default;
    // Sends one request; the response's result (null when it has none or it is JSON null).
    virtual std::expected<Result, CommandError> request(std::string_view method, std::optional<json::Value> params) = 0;
};

// What one request may cost the client: the time it waits for the answer (the request's own
// "timeout_ms" comes on top, so that a long wait it asked for is not cut short) and the
// longest answer line it reads.
struct RequestLimits {
    std::chrono::milliseconds deadline = std::chrono::seconds(60);
    std::size_t max_answer = 64 * 1024 * 1024;
};

class ControlSocket final : public Transport {
public:
    explicit ControlSocket(std::string endpoint, RequestLimits limits = {});
    // The socket of the application with this data directory, read from its endpoint file at
    // the first request: a command that never reaches the application (its help, an argument
    // error) never reads the file.
    static ControlSocket of_data_dir(std::filesystem::path data_dir, RequestLimits limits = {});
    std::expected<Result, CommandError> request(std::string_view method, std::optional<json::Value> params) override;

private:
    ControlSocket() = default;
    std::string const& endpoint();

    std::optional<std::filesystem::path> m_data_dir;
    std::string m_endpoint;
    RequestLimits m_limits;
};

// The socket a client of the application with this data directory should reach.
std::string resolve_endpoint(std::filesystem::path const& data_dir);

// The status of a failure category ("usage" 2 ... "failed" 10); 10 for any other name.
int exit_code_for(std::string_view category);
// The status of an error: a guard refusal is 6; otherwise the first category of the table
// whose "(category): " appears in the message, "(not_declared): " as 6, else 10.
int exit_code(CommandError const& error);
// Prints "Error: {message}" on standard error for a failure; the exit status.
int report(std::expected<void, CommandError> const& outcome);

}
