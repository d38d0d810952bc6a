#include <velmora/base/files/file_beneath.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>

using namespace velmora::base;
namespace fs = std::filesystem;

using velmora::testing::TempDir;

namespace {

void write(fs::path const& file, std::string const& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A package folder inside a parent that holds a secret, with the links a hostile package could
// carry: each escape spelled another way, and links that stay inside.
struct HostileFolder {
    TempDir dir;
    fs::path root = dir.path() / "package";

    HostileFolder()
    {
        write(dir.path() / "secret.js", "secret");
        write(root / "logic.js", "inside");
        write(root / "pages" / "index.html", "page");
        fs::create_directory_symlink(".", root / "y");
        fs::create_symlink("y/..", root / "x");
        fs::create_symlink("../secret.js", root / "up.js");
        fs::create_symlink((dir.path() / "secret.js").string(), root / "absolute.js");
        fs::create_directory_symlink("..", root / "parent");
        fs::create_symlink("pages/index.html", root / "alias.html");
        fs::create_directory_symlink("pages", root / "views");
        fs::create_symlink("../logic.js", root / "pages" / "back.js");
        fs::create_symlink("loop.js", root / "loop.js");
        ::mkfifo((root / "pipe.js").c_str(), 0600);
    }
};

}

TEST(FileBeneath, EscapesAreRefusedAndInsideLinksFollowedByEitherResolver)
{
    struct Case {
        char const* relative;
        std::optional<std::string> content; // none: refused
        bool escape;
    };
    Case const cases[] = {
        { "logic.js", "inside", false },
        { "alias.html", "page", false },
        { "views/index.html", "page", false },
        { "pages/back.js", "inside", false },
        { "y/y/logic.js", "inside", false },
        { "pages/../logic.js", "inside", false },
        { "x/secret.js", std::nullopt, true },
        { "x/package/logic.js", std::nullopt, true },
        { "up.js", std::nullopt, true },
        { "absolute.js", std::nullopt, true },
        { "parent/secret.js", std::nullopt, true },
        { "../secret.js", std::nullopt, true },
        { "y/../../secret.js", std::nullopt, true },
        { "/etc/hostname", std::nullopt, true },
        { "loop.js", std::nullopt, false },
        { "pages", std::nullopt, false },
        { "pipe.js", std::nullopt, false },
        { "missing.js", std::nullopt, false },
    };
    HostileFolder folder;
    for (auto resolver : { BeneathResolver::Best, BeneathResolver::Walk }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.relative << (resolver == BeneathResolver::Walk ? " (walk)" : " (best)"));
            auto read = read_file_beneath(folder.root, c.relative, resolver);
            if (c.content) {
                ASSERT_TRUE(read) << read.error().message();
                EXPECT_EQ(*read, *c.content);
                continue;
            }
            ASSERT_FALSE(read) << "read " << *read;
            EXPECT_EQ(leaves_root(read.error()), c.escape) << read.error().message();
        }
    }
}

TEST(FileBeneath, EscapesAndOtherRefusalsReadClearly)
{
    HostileFolder folder;
    auto escape = read_file_beneath(folder.root, "x/secret.js");
    ASSERT_FALSE(escape);
    EXPECT_EQ(describe_beneath_error(escape.error()), "path leads outside its folder");
    auto directory = read_file_beneath(folder.root, "pages");
    ASSERT_FALSE(directory);
    EXPECT_EQ(describe_beneath_error(directory.error()), "not a regular file");
}
