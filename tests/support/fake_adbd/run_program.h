#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_peers {

// Runs a program with extra environment variables, its output collected, killed at the deadline.
struct ProgramResult {
    int status = -1;      // exit status, or -1 when it was killed or could not start
    std::string output;   // standard output and standard error together
    bool timed_out = false;
};
ProgramResult run_program(std::vector<std::string> const& argv, std::map<std::string, std::string> const& env,
    std::chrono::milliseconds timeout);
// The path of a program on PATH, or none.
std::optional<std::string> find_program(std::string const& name);

}
