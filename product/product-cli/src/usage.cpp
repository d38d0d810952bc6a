#include <brevon/product_cli/usage.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

namespace brevon::product_cli {

std::string usage_name(std::string_view command)
{
    // The name the process was started under: a renamed or linked executable is named so.
    std::string program = "brevon";
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::string first;
    if (cmdline && std::getline(cmdline, first, '\0') && !first.empty())
        if (auto stem = std::filesystem::path(first).stem().string(); !stem.empty())
            program = std::move(stem);
    return fmt::format("{} --cli {}", program, command);
}

}
