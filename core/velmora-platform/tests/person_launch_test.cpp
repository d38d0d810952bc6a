// A program brevon starts for the person (the application for a link) makes its files with the
// person's umask, though brevon's own are owner-only.

#include <velmora/platform/person_launch.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <gio/gio.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace velmora::platform {
namespace {

std::string read_all(std::filesystem::path const& file)
{
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PersonLaunch, TheApplicationForALinkMakesFilesWithThePersonsUmask)
{
    velmora::testing::TempDir home("velmora-person-launch");
    auto const data = home.path() / "data";
    auto const told = home.path() / "umask-seen";
    std::filesystem::create_directories(data / "applications");
    // The person's handler of the test's own scheme: a program that writes the umask it got.
    std::ofstream(data / "applications" / "umask-probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Probe\nExec=sh -c 'umask > \"$0\"' " << told.string()
        << " %u\nMimeType=x-scheme-handler/velmora-probe;\n";
    std::ofstream(home.path() / "mimeapps.list") << "[Default Applications]\nx-scheme-handler/velmora-probe=umask-probe.desktop\n";
    // Read before GIO looks at any application, which it does once per process.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_DIRS", home.path().c_str(), 1);

    ::umask(022);
    own_files_owner_only();
    GError* error = nullptr;
    ASSERT_TRUE(launch_uri_for_person("velmora-probe://a", &error)) << (error ? error->message : "");
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_all(told).find('\n') == std::string::npos && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_all(told), "0022\n") << "the person's program was started with brevon's own umask";
    // Brevon's own stay owner-only.
    auto const own = ::umask(077);
    EXPECT_EQ(own, mode_t(077));

    EXPECT_FALSE(launch_uri_for_person("velmora-nobody-takes://a", &error));
    ASSERT_TRUE(error);
    g_clear_error(&error);
}

}
}
