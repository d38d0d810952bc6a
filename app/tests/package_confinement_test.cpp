// A mini-app folder run with VELMORA_NYAPP_PATH that carries links out of itself: the real
// application shows its pages, serves the files its links keep inside, and neither runs nor
// serves anything its links lead to outside.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace fs = std::filesystem;

namespace {

// `probe` returns at once and the answer appears in the paragraph later. Clearing the paragraph
// keeps one probe's answer from passing for the next one's, and resetting `seen` makes a script
// that loads without setting it read `ran nothing`.
constexpr std::string_view PAGE = R"(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>first</title></head>
<body data-page="first">
<p id="probe"></p>
<script>
  // Loads a script of the package and writes what it ran, or that it was refused.
  window.probe = (path) => {
    const out = document.getElementById("probe");
    out.textContent = "";
    window.seen = "nothing";
    const script = document.createElement("script");
    script.onload = () => { out.textContent = "ran " + window.seen; };
    script.onerror = () => { out.textContent = "refused"; };
    script.src = path;
    document.body.appendChild(script);
    return true;
  };
</script>
</body>
</html>
)";

void write(fs::path const& file, std::string_view text)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Two steps, one to start the load and one to read its answer. `path` lands inside a single-quoted
// JavaScript string, so it must hold no quote or backslash.
nlohmann::json probe(std::string const& path, std::string const& answer)
{
    return nlohmann::json::array({
        { { "eval", "window.probe('" + path + "')" }, { "expect", true } },
        { { "eval", "document.getElementById('probe').textContent" }, { "expect", answer } },
    });
}

// The folder's parent holds what the links of the folder reach for; `y` is the folder and `x` its
// parent, though each link alone looks inside.
fs::path write_bundle(fs::path const& parent)
{
    auto const bundle = parent / "app.test.confined";
    // This message is the mark the second test looks for: it appears in the output only if this
    // file has run.
    write(parent / "logic.js", "console.error('logic from outside the package ran');");
    write(parent / "secret.js", "window.seen = 'secret';");
    write(bundle / "nyapp.json", R"({"appId": "app.test.confined", "appName": "Confined", "version": "1.0.0",
        "pages": [{ "name": "first", "path": "pages/first/index.html" }]})");
    write(bundle / "pages" / "first" / "index.html", PAGE);
    // The path must match the page's entry in `nyapp.json`. The file sits in `src` because each
    // test makes its own `logic.js` link at the top of the folder.
    write(bundle / "src" / "logic.js", R"(__registerPage("pages/first/index.html", { data: {} });)");
    write(bundle / "notes" / "inside.js", "window.seen = 'inside';");
    fs::create_directory_symlink(".", bundle / "y");
    // Read as text, `y/..` comes back to the folder; followed on disk, `y` is the folder itself
    // and `..` then climbs to its parent.
    fs::create_symlink("y/..", bundle / "x");
    // Goes through both links: `chained.js` to `x/secret.js`, to `y/../secret.js`, to the parent's
    // `secret.js`.
    fs::create_symlink("x/secret.js", bundle / "chained.js");
    fs::create_symlink(parent / "secret.js", bundle / "absolute.js");
    // The one script link that stays inside. It must be served, so refusing every link would not
    // pass the test.
    fs::create_symlink("notes/inside.js", bundle / "alias.js");
    return bundle;
}

}

TEST(PackageConfinement, PagesServeOnlyTheFilesWhoseLinksStayInsideTheFolder)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-confinement");
    auto const bundle = write_bundle(home.path() / "work");
    // The logic is itself reached through a link, one that stays inside, so the page opening also
    // shows that such logic loads.
    fs::create_symlink("src/logic.js", bundle / "logic.js");

    nlohmann::json steps = nlohmann::json::array({ brevon_steps::page_is("first") });
    // The page lies two folders down, so `../../` leads to the top of the package. The last path
    // has a linked folder in its middle instead of a linked file at its end. `probe` returns an
    // array, so its steps are added one by one to keep the list flat.
    for (auto const& [path, answer] : { std::pair { "../../alias.js", "ran inside" }, std::pair { "../../chained.js", "refused" },
             std::pair { "../../absolute.js", "refused" }, std::pair { "../../x/secret.js", "refused" } })
        for (auto const& step : probe(path, answer))
            steps.push_back(step);
    brevon_steps::run_brevon_steps(bus, home.path(), bundle.string(), steps);
}

TEST(PackageConfinement, LogicLinkedOutOfTheFolderIsNotRun)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-confinement");
    auto const bundle = write_bundle(home.path() / "work");
    // `x` is the parent folder, so this leads to the `logic.js` that lies beside the package.
    fs::create_symlink("x/logic.js", bundle / "logic.js");

    // No steps are given here, so the test ends the program itself with SIGTERM and expects an
    // orderly exit with status 0.
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "VELMORA_NYAPP_PATH=" + bundle.string() }));
    // Only an expectation, so a missing message still lets the test go on to stop the program.
    EXPECT_TRUE(brevon.wait_for_output("path leads outside its folder", std::chrono::seconds(60))) << brevon.output;
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
    EXPECT_NE(brevon.output.find("Failed to load logic source: "), std::string::npos) << brevon.output;
    // The refusal message alone would not show that the outside logic stayed unrun; the absence of
    // its mark does.
    EXPECT_EQ(brevon.output.find("logic from outside the package ran"), std::string::npos) << brevon.output;
}
