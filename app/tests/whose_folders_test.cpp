// Whose folders brevon runs on: started as one user on folders another user owns (root with a
// person's HOME, as `su` without `-`, `sudo -E` or a root shell leave it), it says whose they are
// and stops before it makes anything, and no remedy it names hands the person's files to anyone
// else. These tests run as root: a folder given to another uid is the person's.

#include "brevon_env.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/odd_entries.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using velmora::testing::Child;
using velmora::testing::OTHER_OWNER;
using velmora::testing::TempDir;
namespace fs = std::filesystem;

namespace {

std::string const PERSON = std::to_string(OTHER_OWNER);

// A person's home in a folder every user may pass through, as /home is.
struct PersonsHome {
    TempDir root { "brevon-persons-home" };
    fs::path home = root.path() / "home";

    PersonsHome()
    {
        ::chmod(root.path().c_str(), 0755);
        fs::create_directory(home);
    }
    // Gives everything below the home, and the home, to the person.
    bool give_to_person() const
    {
        bool given = ::chown(home.c_str(), OTHER_OWNER, OTHER_OWNER) == 0;
        for (auto const& entry : fs::recursive_directory_iterator(home))
            given = given && ::lchown(entry.path().c_str(), OTHER_OWNER, OTHER_OWNER) == 0;
        return given;
    }
    // brevon's environment on this home, with no display or session bus: these starts end
    // before either is needed.
    std::vector<std::string> env() const
    {
        return { "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
            "XDG_CACHE_HOME=" + (home / ".cache").string(), "XDG_CONFIG_HOME=" + (home / ".config").string(), "DISPLAY",
            "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR" };
    }
    std::vector<fs::path> entries() const
    {
        std::vector<fs::path> found;
        for (auto const& entry : fs::recursive_directory_iterator(home))
            found.push_back(entry.path());
        return found;
    }
};

std::string refusal(fs::path const& folder)
{
    return "brevon: cannot start \xE2\x80\x94 " + folder.string() + " belongs to " + PERSON
        + ", and brevon is running as root: what it made there would be root's, and " + PERSON
        + " could not use it; run brevon as " + PERSON;
}

// The person's start on a folder of root's that the start would use, told how to give it back.
std::string give_back(fs::path const& folder, char const* mode)
{
    return "brevon: cannot start \xE2\x80\x94 " + folder.string() + " belongs to root with mode " + mode
        + ", and brevon, running as " + PERSON + ", may not use it; to give it back, run: sudo chown -R " + PERSON + " '"
        + folder.string() + "'";
}

// brevon started as the person.
Child start_as_person(PersonsHome const& persons)
{
    return Child::spawn({ "/usr/bin/setpriv", "--reuid=" + PERSON, "--regid=" + PERSON, "--clear-groups", BREVON_BIN },
        persons.env());
}

}

// On a fresh home of the person's, where it started and left its folders, its lock and
// ~/Downloads root's (and the person's next start ended "Permission denied").
TEST(WhoseFolders, ARunAsRootOnAPersonsFreshHomeSaysWhoseItIsAndMakesNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a home of another user's needs a run as root";
    PersonsHome persons;
    ASSERT_TRUE(persons.give_to_person());
    auto brevon = Child::spawn({ BREVON_BIN }, persons.env());
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 1) << brevon.output;
    EXPECT_NE(brevon.output.find(refusal(persons.home)), std::string::npos) << brevon.output;
    EXPECT_EQ(persons.entries(), std::vector<fs::path> {}) << "nothing made in the person's home";
}

// On the person's existing data, where it refused only after it had made the missing cache
// folder root's, and told root to run "sudo chown -R root" on the person's state folder.
TEST(WhoseFolders, ARunAsRootOnAPersonsDataSaysWhoseItIsAndLeavesEverythingTheirs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a home of another user's needs a run as root";
    PersonsHome persons;
    auto const data = persons.home / ".local/share/app.brevon";
    fs::create_directories(data / "app_state");
    std::ofstream(data / "app_state" / "settings.json") << "{}";
    ASSERT_TRUE(persons.give_to_person());
    auto const before = persons.entries();
    auto brevon = Child::spawn({ BREVON_BIN }, persons.env());
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 1) << brevon.output;
    EXPECT_NE(brevon.output.find(refusal(persons.home)), std::string::npos) << brevon.output;
    EXPECT_EQ(brevon.output.find("chown"), std::string::npos) << "no remedy gives the person's files to root";
    EXPECT_EQ(persons.entries(), before) << "no cache folder made, nothing moved";
    for (auto const& entry : persons.entries()) {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.c_str(), &info), 0) << entry;
        EXPECT_EQ(info.st_uid, OTHER_OWNER) << entry;
    }
}

// The other way round: the person's own start on a data folder an earlier run as root left
// root's names it with its owner, mode and the command that gives it back to the person, where
// it ended "open …/instance.lock: Permission denied"; it makes nothing before, and leaves it.
TEST(WhoseFolders, APersonsStartOnADataFolderARootRunLeftSaysHowToGiveItBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a start as another user needs a run as root";
    PersonsHome persons;
    auto const data = persons.home / ".local/share/app.brevon";
    fs::create_directories(data.parent_path());
    ASSERT_TRUE(persons.give_to_person());
    fs::create_directory(data);
    ::chmod(data.c_str(), 0700);
    auto brevon = start_as_person(persons);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 1) << brevon.output;
    EXPECT_NE(brevon.output.find(give_back(data, "0700")), std::string::npos) << brevon.output;
    EXPECT_FALSE(fs::exists(persons.home / ".cache/app.brevon")) << "nothing of brevon's made before";
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "left as it is";
}

// The person's own start on a home where a base folder the start makes its folders in is root's
// (a program run with `sudo` and the person's HOME made a missing one so) names it with its
// owner, mode and the command that gives it back, where it said "run brevon as root" (and that
// start then said "run brevon as" the person); it makes nothing before. A configuration folder of
// root's, which the start does not use, does not stop it.
TEST(WhoseFolders, APersonsStartOnABaseFolderARootRunLeftSaysHowToGiveItBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a start as another user needs a run as root";
    struct Case {
        char const* name;
        char const* roots;
        bool refused;
    };
    Case const cases[] = {
        { "the cache folder", ".cache", true },
        { "the data folder's base", ".local/share", true },
        { "the folder above the data folder's base", ".local", true },
        { "the configuration folder", ".config", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        PersonsHome persons;
        auto const roots = persons.home / c.roots;
        fs::create_directories(roots.parent_path());
        ASSERT_TRUE(persons.give_to_person());
        fs::create_directory(roots);
        ::chmod(roots.c_str(), 0755);
        auto const before = persons.entries();
        auto brevon = start_as_person(persons);
        if (c.refused) {
            EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 1) << brevon.output;
            EXPECT_NE(brevon.output.find(give_back(roots, "0755")), std::string::npos) << brevon.output;
            EXPECT_EQ(persons.entries(), before) << "nothing made";
        } else {
            EXPECT_TRUE(brevon.wait_for_output("Brevon is running", std::chrono::seconds(60))) << brevon.output;
            ::kill(brevon.pid, SIGTERM);
            EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 0) << brevon.output;
            EXPECT_TRUE(fs::is_empty(roots)) << "nothing made in it";
        }
        struct stat info {};
        ASSERT_EQ(::stat(roots.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u) << "left as it is";
    }
}

// A base folder outside the home that the person named by its variable and root owns
// (XDG_CACHE_HOME=/var/cache) said "run brevon as root", and that run was refused with "run
// brevon as" the person: it is named with its owner and a remedy of the person's own. A cache
// folder of the person's own whose mode keeps brevon out said only "Permission denied": its mode
// is named with the chmod that lets brevon in.
TEST(WhoseFolders, APersonsStartOnAFolderTheyNamedOrClosedSaysWhatTheyCanDo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a start as another user needs a run as root";
    {
        SCOPED_TRACE("a root-owned cache folder outside the home, named by its variable");
        PersonsHome persons;
        ASSERT_TRUE(persons.give_to_person());
        auto const system_cache = persons.root.path() / "var-cache";
        fs::create_directory(system_cache);
        ::chmod(system_cache.c_str(), 0755);
        auto env = persons.env();
        for (auto& entry : env)
            if (entry.starts_with("XDG_CACHE_HOME="))
                entry = "XDG_CACHE_HOME=" + system_cache.string();
        auto brevon = Child::spawn(
            { "/usr/bin/setpriv", "--reuid=" + PERSON, "--regid=" + PERSON, "--clear-groups", BREVON_BIN }, env);
        EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 1) << brevon.output;
        EXPECT_NE(brevon.output.find(system_cache.string() + " belongs to root with mode 0755, and brevon, running as " + PERSON
                      + ", may not make its folders in it; XDG_CACHE_HOME names it: set XDG_CACHE_HOME to a folder of yours, "
                        "or unset it to use "
                      + (persons.home / ".cache").string()),
            std::string::npos)
            << brevon.output;
        EXPECT_EQ(brevon.output.find("run brevon as"), std::string::npos) << brevon.output;
        EXPECT_TRUE(fs::is_empty(system_cache));
    }
    {
        SCOPED_TRACE("the person's own cache folder at 0555");
        PersonsHome persons;
        auto const cache = persons.home / ".cache";
        fs::create_directory(cache);
        ASSERT_TRUE(persons.give_to_person());
        ::chmod(cache.c_str(), 0555);
        auto brevon = start_as_person(persons);
        EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 1) << brevon.output;
        EXPECT_NE(brevon.output.find("with mode 0555"), std::string::npos) << brevon.output;
        EXPECT_NE(brevon.output.find("chmod u+rwx '" + cache.string() + "'"), std::string::npos) << brevon.output;
    }
}

// A link the person made at the browser's profile or cache folder, to a good folder of their own
// (a synced folder, another disk), is followed as at every other folder brevon keeps, where the
// start ended "browser profile: not a folder: … Not a directory"; the link stays.
TEST(WhoseFolders, ALinkToAGoodFolderAtTheBrowsersProfileOrCacheIsFollowed)
{
    enum class Link { Absolute, Relative, Chained };
    struct Case {
        char const* name;
        fs::path folder;
        Link link;
    };
    Case const cases[] = {
        { "profile, absolute", "data/app.brevon/app_state/browser-profile", Link::Absolute },
        { "profile, relative", "data/app.brevon/app_state/browser-profile", Link::Relative },
        { "profile, chained", "data/app.brevon/app_state/browser-profile", Link::Chained },
        { "cache, relative", "cache/app.brevon/browser-cache", Link::Relative },
        { "cache, chained", "cache/app.brevon/browser-cache", Link::Chained },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::testing::SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-linked-profile");
        auto const at = home.path() / c.folder;
        auto const elsewhere = home.path() / "synced" / at.filename();
        fs::create_directories(elsewhere);
        ::chmod(elsewhere.c_str(), 0700);
        fs::create_directories(at.parent_path());
        switch (c.link) {
        case Link::Absolute:
            fs::create_symlink(elsewhere, at);
            break;
        case Link::Relative:
            fs::create_symlink(fs::relative(elsewhere, at.parent_path()), at);
            break;
        case Link::Chained:
            fs::create_symlink(elsewhere, home.path() / "hop");
            fs::create_symlink(home.path() / "hop", at);
            break;
        }
        auto const report = home.path() / "report";
        auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_FIRST_PAGE_REPORT=" + report.string() }));
        EXPECT_TRUE(brevon.wait_for_output("First page report written", std::chrono::seconds(60))) << brevon.output;
        ::kill(brevon.pid, SIGTERM);
        EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
        EXPECT_TRUE(fs::is_symlink(at)) << "the link stays";
        if (c.folder.filename() == "browser-profile") {
            EXPECT_TRUE(fs::is_regular_file(elsewhere / "cookies.sqlite")) << "the site data went through the link";
        }
    }
}
