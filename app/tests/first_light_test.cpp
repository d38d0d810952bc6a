// The real application, started as a user starts it: it opens the Home mini-app, whose logic
// runs on a worker and fills the page in, and it ends cleanly on SIGTERM.

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::vector<std::string> error_lines(std::string const& log)
{
    std::vector<std::string> errors;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" ERROR ") != std::string::npos || line.find("CRITICAL") != std::string::npos)
            errors.push_back(line);
    return errors;
}

}

TEST(FirstLight, BrevonShowsTheHomeMiniAppAndEndsCleanlyOnSigterm)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-first-light");
    auto const report = home.path() / "report";
    auto brevon = Child::spawn({ BREVON_BIN },
        {
            bus.env(),
            "XDG_DATA_HOME=" + (home.path() / "data").string(),
            "XDG_CACHE_HOME=" + (home.path() / "cache").string(),
            "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
            "HOME=" + home.path().string(),
            "BREVON_FIRST_PAGE_REPORT=" + report.string(),
            // Only this process runs WebKit without its sandbox (containers refuse it).
            "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
        });
    ASSERT_TRUE(brevon.wait_for_output("First page report written", std::chrono::seconds(60))) << brevon.output;

    // The page's texts came from its document after the logic's setData reached it.
    auto page = nlohmann::json::parse(read_file(report / "page.json"), nullptr, false);
    ASSERT_TRUE(page.is_object()) << read_file(report / "page.json");
    EXPECT_EQ(page.value("title", ""), "Brevon");
    EXPECT_FALSE(page.value("greeting", "").empty());

    // The window was drawn into a picture.
    auto png = read_file(report / "window.png");
    ASSERT_GT(png.size(), 8u) << brevon.output;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
    EXPECT_EQ(error_lines(brevon.output), std::vector<std::string> {}) << brevon.output;
}
