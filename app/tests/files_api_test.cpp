// A mini-app's files and storage in the running program: its logic writes, renames, lists,
// reads and removes files in its own storage, is refused a path outside it, and keeps a
// counter in its key-value storage across two launches.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>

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
