/*
 * Checks installed_apps against real folders with manifests: double installs, the Home app, a
 * missing folder and empty input.
 */
#include <brevon/native/home_apps.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

namespace brevon::native {
namespace {

using product_cli::app::AppEntry;

TEST(HomeApps, ListsEachInstalledAppOnceByNameLeavingOutHomeAndBrokenFolders)
{
    velmora::testing::TempDir store;
    // Writes a small package with a manifest and its one page, and returns the folder to be used
    // as install path.
    auto const app = [&](std::string const& folder, std::string const& id, std::string const& name) {
        store.write(folder + "/nyapp.json",
            R"({"appId":")" + id + R"(","appName":")" + name + R"(","version":"1.0.0","pages":[{"name":"home","path":"pages/home/index.html"}]})");
        store.write(folder + "/pages/home/index.html", "<!DOCTYPE html>");
        return store / folder;
    };
    // Two folders share the id "notes" and must give one entry; "gone" is never written, so it has
    // no manifest to read.
    std::set<std::filesystem::path> const paths {
        app("notes-release", "notes", "Notes"),
        app("notes-beta", "notes", "Notes beta"),
        app("mail-release", "mail", "Mail"),
        app("home-release", "app.brevon.home", "Brevon"),
        store / "gone",
    };
    auto const entries = installed_apps(paths, std::string("app.brevon.home"));
    ASSERT_EQ(entries.size(), 2u);
    // "mail" comes before "notes" because the list is in app id order.
    EXPECT_EQ(entries[0], (AppEntry { "mail", "Mail", std::nullopt }));
    EXPECT_EQ(entries[1].app_id, "notes");
    EXPECT_TRUE(installed_apps({}, std::nullopt).empty());
}

}
}
