#pragma once

// A transport for the command line's tests: it records every request as "method params" and
// answers each method from a table; and a run of the command line with what it printed.

#include <velmora/control_commands/command_line.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::control_commands::testing {

class ScriptedTransport : public Transport {
public:
    std::map<std::string, std::expected<Result, CommandError>> answers;
    std::vector<std::string> sent;

    std::expected<Result, CommandError> request(std::string_view method, std::optional<json::Value> params) override
    {
        sent.push_back(std::string(method) + " " + (params ? params->dump() : "none"));
        auto found = answers.find(std::string(method));
        if (found == answers.end())
            return Result {};
        return found->second;
    }
};

inline Result answer(std::string_view text) { return std::make_shared<json::Value const>(json::Value::parse(text)); }

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline Outcome run_cli(ScriptedTransport& transport, std::vector<std::string> args)
{
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int const status = run_command_line(transport, args);
    std::fflush(stdout);
    std::fflush(stderr);
    auto out = ::testing::internal::GetCapturedStdout();
    auto err = ::testing::internal::GetCapturedStderr();
    return { status, out, err };
}

}
