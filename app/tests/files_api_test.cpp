// A mini-app's files and storage in the running program: its logic writes, renames, lists,
// reads and removes files in its own storage, is refused a path outside it, and keeps a
// counter in its key-value storage across two launches.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>
#include <velmora/testing/usual_umask.h>

#include <sys/stat.h>

#include <filesystem>

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

TEST(MiniAppFiles, TheLogicUsesItsFilesAndKeepsItsStorageAcrossLaunches)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-files");
    run_brevon_steps(bus, home.path(), BREVON_FILES_FIXTURE,
        nlohmann::json::array({
            page_is("home"),
            run("files"),
            outcome_is("final.txt|first words|E_INVALID_ARG|true"),
            run("storage"),
            outcome_is("launches=1 keys=launches"),
        }));

    run_brevon_steps(bus, home.path(), BREVON_FILES_FIXTURE,
        nlohmann::json::array({ page_is("home"), run("storage"), outcome_is("launches=2 keys=launches") }));
}

// What a mini-app writes is the person's alone under the usual umask, in a storage folder made
// open to others before the first start too: its files 0600, its folders 0700.
TEST(MiniAppFiles, WhatTheLogicWritesIsThePersonsAloneUnderTheUsualUmask)
{
    namespace fs = std::filesystem;
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-files-modes");
    auto const userdata = home.path() / "data" / "app.brevon" / "velmora" / "userdata";
    {
        velmora::testing::UsualUmask const usual;
        fs::create_directories(userdata);
        run_brevon_steps(bus, home.path(), BREVON_FILES_FIXTURE,
            nlohmann::json::array({ page_is("home"), run("keep"), outcome_is("kept") }));
    }
    auto const mode = [](fs::path const& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0777u;
    };
    std::vector<std::pair<std::string, unsigned>> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home.path() / "data" / "app.brevon" / "velmora", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink(ec) && (mode(it->path()) & 077) != 0)
            found.emplace_back(it->path().string(), mode(it->path()));
    EXPECT_EQ(found, (std::vector<std::pair<std::string, unsigned>> {}));
    std::size_t kept = 0;
    for (auto it = fs::recursive_directory_iterator(userdata, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        kept += it->path().filename() == "note.txt" || it->path().filename() == "copy.txt";
    EXPECT_EQ(kept, 2u) << "the files the walk looked at are there";
    EXPECT_EQ(mode(userdata), 0700u);
}
