#pragma once

#include <velmora/testing/child_process.h>

#include <fmt/format.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The environment of a brevon started by a test: its own session bus, a private home with its
// own data, cache and configuration folders, and the test's own variables. Only this process
// runs WebKit without its sandbox (containers refuse it).
inline std::vector<std::string> brevon_env(velmora::testing::SessionBus const& bus, std::filesystem::path const& home,
    std::initializer_list<std::string> extra)
{
    std::vector<std::string> env {
        bus.env(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "HOME=" + home.string(),
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
    };
    env.insert(env.end(), extra);
    return env;
}

// An address on a loopback port nothing listens on any more: a connection to it is refused at
// once. Empty when no port could be had.
inline std::string closed_loopback_url(std::string_view path)
{
    int const probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bool const bound = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (probe >= 0)
        ::close(probe);
    return bound ? fmt::format("http://127.0.0.1:{}{}", ntohs(address.sin_port), path) : std::string();
}
