#pragma once

#include <velmora/testing/child_process.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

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
