/*
 * Checks the two halves of deciding whether the bundled home app must be installed:
 * home_install_reason compares versions and gives a reason or none, and inspect_installed_home
 * finds out which version, if any, is usable on disk. The second reads the metadata record first
 * and then the folder it points to, so the tests write both. The metadata database is shared by
 * the process, which is why the ids are made unique.
 */
#include "manager/manager_doubles.h"

#include <velmora/nyapp/runtime/runtime_bootstrap.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/testing/log_records.h>

#include <gtest/gtest.h>

#include <fstream>

namespace velmora::nyapp {
namespace {

namespace fs = std::filesystem;
using testing::AppBed;
using velmora::testing::LogRecords;

// value() throws on text that does not parse, so a typing mistake in a test fails loudly.
update::Version version(std::string_view text) { return update::Version::parse(text).value(); }

TEST(HomeInstall, ADevelopmentSessionWinsThenAMissingInstallThenANewerBundle)
{
    struct Case {
        char const* what;
        bool dev_session;
        std::optional<std::string_view> installed;
        std::optional<std::string> reason;
    };
    // The bundle is 2.0.0 in each case. A dev session is decided first, so even an installed 9.0.0
    // is refreshed; without one, 1.9.9 gives a reason while 2.0.0 and 2.0.1 give none.
    for (auto const& c : {
             Case { "dev session over a newer install", true, "9.0.0", "dev session active; refreshing from bundled assets" },
             Case { "dev session, nothing installed", true, std::nullopt, "dev session active; refreshing from bundled assets" },
             Case { "not installed", false, std::nullopt, "home nyapp is not installed or install is invalid" },
             Case { "older install", false, "1.9.9", "bundled version 2.0.0 is newer than installed 1.9.9" },
             Case { "same version", false, "2.0.0", std::nullopt },
             Case { "newer install", false, "2.0.1", std::nullopt },
         }) {
        SCOPED_TRACE(c.what);
        std::optional<update::Version> installed;
        if (c.installed)
            installed = version(*c.installed);
        EXPECT_EQ(home_install_reason(c.dev_session, installed, version("2.0.0")), c.reason);
    }
}

// The metadata database is process-wide; this one lives as long as the process.
void open_metadata()
{
    // Allocated once and not deleted, so the folder is not removed while the database may still
    // use it.
    static auto* dir = new velmora::testing::TempDir("home-install-metadata");
    ASSERT_TRUE(metadata::open_database(dir->path()));
}

TEST(HomeInstall, AnInstalledCopyCountsOnlyWithItsFolderAValidManifestAndPages)
{
    open_metadata();
    AppBed bed;
    auto record = [&](std::string const& id, fs::path const& dir) {
        ASSERT_TRUE(metadata::upsert({ .nyappid = id, .release_type = Channel::Release,
            .version = update::SemanticVersion::from(version("1.2.3")), .fingermark = "fp", .install_path = dir }));
    };
    // value() throws if the lookup itself fails, so false means that there is no record.
    auto recorded = [](std::string const& id) { return metadata::get(id, Channel::Release).value().has_value(); };

    auto const good = AppBed::unique_id("app.home.good");
    bed.write_package(bed.dir.path() / good, good);
    record(good, bed.dir.path() / good);
    EXPECT_EQ(inspect_installed_home(good), version("1.2.3"));

    auto const absent = AppBed::unique_id("app.home.none");
    EXPECT_EQ(inspect_installed_home(absent), std::nullopt);

    auto const gone = AppBed::unique_id("app.home.gone");
    record(gone, bed.dir.path() / "no-such-folder");
    EXPECT_EQ(inspect_installed_home(gone), std::nullopt);
    EXPECT_FALSE(recorded(gone)) << "a record without its folder is dropped";

    // Starts after the absent and gone cases, so the exact list at the end covers just the broken
    // and the empty package, in that order.
    LogRecords records;
    auto const broken = AppBed::unique_id("app.home.broken");
    fs::create_directories(bed.dir.path() / broken);
    // A lone brace makes the parser run out of input at column 1, as the expected log text says.
    std::ofstream(bed.dir.path() / broken / "nyapp.json") << "{";
    record(broken, bed.dir.path() / broken);
    EXPECT_EQ(inspect_installed_home(broken), std::nullopt);
    EXPECT_TRUE(recorded(broken)) << "an unreadable manifest keeps its record";

    auto const empty = AppBed::unique_id("app.home.empty");
    fs::create_directories(bed.dir.path() / empty);
    // This manifest parses, but its empty page list fails validation.
    std::ofstream(bed.dir.path() / empty / "nyapp.json")
        << R"({"appId": ")" << empty << R"(", "appName": "Bed", "version": "1.2.3", "pages": []})";
    record(empty, bed.dir.path() / empty);
    EXPECT_EQ(inspect_installed_home(empty), std::nullopt) << "a Home app without pages is installed again";
    EXPECT_EQ(records.texts(), (std::vector<std::string> {
        "Failed to inspect installed home nyapp version: EOF while parsing an object at line 1 column 1",
        "Failed to inspect installed home nyapp version: \"pages\" must not be empty",
    }));
}

}
}
