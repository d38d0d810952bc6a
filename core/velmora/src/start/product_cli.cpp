#include <velmora/start/product_cli.h>

#include <velmora/base/threads/thread.h>
#include <velmora/control_commands/client.h>
#include <velmora/control_commands/extra.h>
#include <velmora/host/host_addon.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace velmora::product_cli {

namespace {

[[noreturn]] void fatal(std::string const& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}

std::string check_command_name(std::string_view name)
{
    auto invalid = fmt::format("invalid product CLI command name `{}`; use lowercase ASCII words separated by `-`", name);
    std::size_t start = 0;
    while (true) {
        auto end = name.find('-', start);
        auto piece = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece.empty() || !is_lower(piece.front()))
            return invalid;
        if (!std::ranges::all_of(piece, [](char c) { return is_lower(c) || is_digit(c); }))
            return invalid;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (std::ranges::find(RESERVED_WORDS, name) != std::end(RESERVED_WORDS))
        return fmt::format("product CLI command `{}` is reserved by Velmora", name);
    return {};
}

ProductCli& ProductCli::command(std::string name, std::string about, CommandHandler handler)
{
    if (auto problem = check_command_name(name); !problem.empty())
        fatal(problem);
    if (!m_names.insert(name).second)
        fatal(fmt::format("product CLI command `{}` was registered more than once", name));
    control_commands::extra::register_command({ std::move(name), std::move(about), std::move(handler) });
    return *this;
}

int product_run_cli_if_invoked(std::filesystem::path const& data_dir, std::vector<std::string> const& args)
{
    {
        ProductCli cli;
        host_addon::for_each_host_addon([&](host_addon::HostAddon& addon) { addon.install_product_cli(cli); });
    }

    std::optional<int> status;
    std::exception_ptr failure;
    auto thread = base::Thread::spawn({ .name = "cli", .stack_size = CLI_STACK_SIZE }, [&] {
        try {
            if (auto const* client = control_commands::installed_client())
                status = (*client)(data_dir, args);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (!thread)
        fatal("spawn the command-line thread");
    thread->join();
    if (failure)
        std::rethrow_exception(failure);
    return status.value_or(-1);
}

}
