/*
 * Builds a platform over a temporary directory and opens apps against a store made of callbacks. A
 * test writes a package into one of the folders, sets `record` and `bundled`, then calls open().
 * The store's callbacks read those two fields at call time, so a later change shows in the next
 * answer. installed_dir() and the fingermark callback share fingermark_of(), so a package written
 * there lies under the name the store reports. The callbacks hold a pointer to the bed, which must
 * outlive whatever still calls them.
 */
#pragma once

// A running-app test bed: a platform whose data and cache folders live in a temporary
// directory, a recording user interface, and a store whose installed record the test sets.

#include <velmora/testing/recording_ui.h>

#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/temp_dir.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace velmora::nyapp::testing {

namespace fs = std::filesystem;

class AppBed {
public:
    // Declared first because the platform's paths are built from it; members die in reverse order,
    // so the bed lets go of its platform before the directory.
    velmora::testing::TempDir dir { "nyapp-app" };
    std::shared_ptr<platform::testing::RecordingUi> ui = std::make_shared<platform::testing::RecordingUi>();
    std::shared_ptr<platform::Platform> platform = platform::Platform::create({
        .data_dir = (dir.path() / "data").string(),
        .cache_dir = (dir.path() / "cache").string(),
        .market_name = "test",
        .bundle_dirs = { dir.path() / "bundle" },
        .ui = ui,
    });
    std::optional<metadata::NyAppRecord> record;
    bool bundled = false;

    // A fresh app id per call, so that process-wide tables never mix tests.
    static std::string unique_id(std::string_view stem)
    {
        static std::atomic<int> next { 0 };
        return std::string(stem) + "." + std::to_string(next.fetch_add(1));
    }

    static std::string fingermark_of(std::string_view appid) { return "fp-" + std::string(appid); }

    NyAppStoreAccess store()
    {
        return {
            .installed_record = [this](std::string_view, update::Channel) { return record; },
            .fingermark = [](std::string_view appid, update::Channel) { return fingermark_of(appid); },
            .bundled_asset_available = [this](std::string_view) { return bundled; },
        };
    }

    fs::path bundle(std::string_view appid) const { return dir.path() / "bundle" / std::string(appid); }
    fs::path data() const { return dir.path() / "data"; }
    fs::path cache() const { return dir.path() / "cache"; }
    fs::path installed_dir(std::string_view appid) const { return data() / "velmora" / "nyapps" / fingermark_of(appid); }

    // Writes a package under `root` whose manifest names `appid` (or none when empty).
    void write_package(fs::path const& root, std::string_view appid, std::string_view extra = "") const
    {
        std::string manifest = "{";
        if (!appid.empty())
            manifest += "\"appId\": \"" + std::string(appid) + "\", ";
        manifest += R"("appName": "Bed", "version": "2.3.4", "pages": [
            {"name": "home", "path": "pages/home/index.html"},
            {"name": "list", "path": "pages/list/index.tsx"},
            {"name": "more", "path": "pages/more/index.html?tab=1"}])";
        // Goes in straight after the pages array, so a non-empty `extra` must bring its own
        // leading comma, as in `, "logic": true`.
        manifest += extra;
        manifest += "}";
        fs::create_directories(root);
        std::ofstream(root / "nyapp.json") << manifest;
        fs::create_directories(root / "pages" / "home");
        // Only home gets a file; list and more exist in the manifest alone.
        std::ofstream(root / "pages" / "home" / "index.html") << "<html></html>";
    }

    std::expected<std::shared_ptr<NyApp>, NyAppError> open(std::string const& appid,
        update::Channel channel = update::Channel::Release)
    {
        auto app = NyApp::new_(appid, platform, nullptr, channel, store());
        if (!app)
            return std::unexpected(app.error());
        // Sealing the grants takes a shared pointer, so ownership moves into one first.
        std::shared_ptr<NyApp> shared = std::move(*app);
        NyApp::bind_and_seal_resource_grants(shared);
        return shared;
    }
};

}
