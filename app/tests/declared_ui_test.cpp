// The application's declared user interface as the launch reads it: a bundle whose "ui.json"
// the user interface cannot present ends the launch with the declaration's message.

#include "brevon_env.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

// A copy of the shipped bundle (its entries linked) with another declaration.
void bundle_with_declaration(TempDir const& home, std::string_view declaration)
{
    auto const bundle = home / "bundle";
    std::filesystem::create_directories(bundle);
    for (auto const& entry : std::filesystem::directory_iterator(BREVON_RESOURCES))
        if (entry.path().filename() != "ui.json")
            std::filesystem::create_symlink(entry.path(), bundle / entry.path().filename());
    home.write("bundle/ui.json", declaration);
}

}

TEST(DeclaredUi, ALaunchWithADeclarationThatCannotBePresentedEndsWithItsMessage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    struct Case {
        std::string declaration;
        std::string message;
    };
    std::vector<Case> const cases {
        { R"({"launch":{"initialSurface":"home"},"surfaces":[
              {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.brevon.home"}},
              {"id":"more","role":"main","content":{"kind":"url","url":"https://example.org"}}],"activators":[]})",
            "Unsupported app UI config: Linux app UI requires exactly one declared main surface" },
        { R"({"launch":{"initialSurface":"home"},"surfaces":[]})",
            "Invalid app UI config: failed to decode generated bundle config: activators" },
    };
    for (auto const& c : cases) {
        TempDir home("brevon-declared-ui");
        bundle_with_declaration(home, c.declaration);
        auto brevon = Child::spawn({ BREVON_BIN },
            brevon_env(bus, home.path(), { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() }));
        EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 1) << brevon.output;
        EXPECT_NE(brevon.output.find("brevon: cannot start \xE2\x80\x94 " + c.message), std::string::npos) << brevon.output;
    }
}
