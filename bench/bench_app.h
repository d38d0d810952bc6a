#pragma once

// An installed mini-app for the logic benches: its folder under `root`'s data folder, made as the
// store would lay it out, with `logic` as its logic script and no store record behind it.

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/platform/platform.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::bench {

inline std::shared_ptr<nyapp::NyApp> install_bench_app(std::filesystem::path const& root,
    std::shared_ptr<platform::Platform> const& platform, std::shared_ptr<nyapp::NyAppWorkers> workers,
    std::string const& id, char const* logic)
{
    auto dir = root / "data" / "velmora" / "nyapps" / ("fp-" + id);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "nyapp.json") << R"({"appId": ")" << id
                                      << R"(", "appName": "Bench", "version": "1.0.0", "pages": [{"name": "home", "path": "pages/home/index.html"}]})";
    std::ofstream(dir / "logic.js") << logic;
    nyapp::NyAppStoreAccess store {
        .installed_record = [](std::string_view, update::Channel) { return std::nullopt; },
        .fingermark = [](std::string_view appid, update::Channel) { return "fp-" + std::string(appid); },
        .bundled_asset_available = [](std::string_view) { return false; },
    };
    auto made = nyapp::NyApp::new_(id, platform, std::move(workers), update::Channel::Release, store);
    if (!made) {
        std::fprintf(stderr, "bench app: %s\n", made.error().to_string().c_str());
        std::abort();
    }
    std::shared_ptr<nyapp::NyApp> shared = std::move(*made);
    nyapp::NyApp::bind_and_seal_resource_grants(shared);
    return shared;
}

}
