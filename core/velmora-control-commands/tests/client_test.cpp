/*
 * Checks the command line from its argument words through to the exit status, the printed text and
 * the outgoing requests, with no app behind it. Most tests go through run_cli, which passes the
 * words to run_command_line over a ScriptedTransport and captures both output streams, while the
 * requests collect in sent. A method with no entry in answers succeeds with an empty Result, so a
 * test scripts just the answers it depends on. Both answers and sent live as long as the
 * transport, so the order of runs within a test matters. The exit status, parsing and PNG tests
 * call their functions directly.
 */
#include <velmora/control_commands/command_line.h>
#include <velmora/control_commands/extra.h>
#include <velmora/control_commands/host_window.h>

#include "scripted_transport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace velmora::control_commands {
namespace {

using json::Value;

using testing::ScriptedTransport;
using testing::answer;
using testing::run_cli;

TEST(ExitStatus, CategoriesComeFromTheMessageInTableOrder)
{
    struct Case {
        std::string message;
        // Fills the third field of CommandError. When set it outranks the category in the text:
        // the last row says not_found, which gives 3 in the first row, yet its status is 6.
        bool guard;
        int status;
    };
    // The category is the word in the "(word):" part of the message. The sixth row holds two:
    // timeout stands first in the text, but usage wins with 2, so table order decides and not
    // position. A message without such a part, like the control socket one, ends at 10.
    Case const cases[] = {
        { "browser.close failed (not_found): no tab", false, 3 },
        { "browser.close failed (unavailable): later", false, 8 },
        { "app.windows failed (not_declared): appUse is not declared by this product", false, 6 },
        { "x failed (request_failed): boom", false, 10 },
        { "x failed (not_open): boom", false, 10 },
        { "(timeout): and (usage): both", false, 2 },
        { "failed to reach the control socket at /x", false, 10 },
        { "destructive (not_found): ", true, 6 },
    };
    for (auto const& c : cases)
        EXPECT_EQ(exit_code({ c.message, {}, c.guard }), c.status) << c.message;
    // Here the bare category is passed, without a message around it. A word with no status of its
    // own, such as "other", shares 10 with "failed".
    EXPECT_EQ(exit_code_for("failed"), 10);
    EXPECT_EQ(exit_code_for("permission"), 6);
    EXPECT_EQ(exit_code_for("other"), 10);
}

TEST(CommandLine, AWordNoGroupKnowsIsNamedBeforeTheGroupsCommands)
{
    struct Case {
        std::vector<std::string> words;
        std::string named; // empty: no word to name, the list alone
        std::string listed;
    };
    // The list printed depends on how far the words matched. "tabs" matches nothing at the top, so
    // the top-level list with browser is shown; "mouse wiggle" gets as far as mouse, so wiggle is
    // named and the list is that of mouse, with click.
    Case const cases[] = {
        { { "tabs" }, "tabs", "browser" },
        { { "mouse", "wiggle" }, "wiggle", "click" },
        { { "browser", "tabz" }, "tabz", "open" },
        { { "mouse" }, "", "click" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.words.front() + " " + c.named);
        auto parsed = parse_command_line(c.words);
        ASSERT_EQ(parsed.exit_status, 2);
        EXPECT_NE(parsed.err.find(c.listed), std::string::npos) << parsed.err;
        if (c.named.empty()) {
            // A group given alone is incomplete but names no wrong word, so the status is still 2
            // while no "error:" line may appear.
            EXPECT_EQ(parsed.err.find("error:"), std::string::npos) << parsed.err;
        } else {
            EXPECT_NE(parsed.err.find("error: " + c.named + " is not a command of"), std::string::npos) << parsed.err;
        }
    }
}

TEST(HostWindowCommands, DoctorAndWindowsPrintTheirTables)
{
    ScriptedTransport transport;
    // Nothing is scripted yet, so this run fixes what an empty Result prints: "-" for absent text,
    // "no" for absent capabilities and "unsupported" for the modifiers.
    auto doctor = run_cli(transport, { "doctor" });
    EXPECT_EQ(doctor.status, 0);
    EXPECT_EQ(doctor.out, "platform     -\ncoordinates  -\nwindows      no\nscreenshot   no\nmouse        no\nkeyboard     no\n"
                          "modifiers    unsupported\n");
    EXPECT_EQ(run_cli(transport, { "doctor", "--json" }).out, "{}\n");

    // mouse carries the string "true" instead of a boolean and must print "no"; screenshot is left
    // out and prints "no" as well.
    transport.answers["app.doctor"] = answer(R"({"platform":"linux","capabilities":{"windows":{"supported":true},)"
                                            R"("mouse":{"supported":"true"},"keyboard_modifiers":{"reliability":"native"}},)"
                                            R"("coordinate_spaces":{"window":"window_content_points"}})");
    EXPECT_EQ(run_cli(transport, { "doctor" }).out, "platform     linux\ncoordinates  window_content_points\nwindows      yes\n"
                                                 "screenshot   no\nmouse        no\nkeyboard     no\nmodifiers    native\n");

    EXPECT_EQ(run_cli(transport, { "windows" }).out, "No windows reported by host app.\n");
    EXPECT_EQ(run_cli(transport, { "windows", "--json" }).out, "[]\n");
    // The first window lacks a title and flags, the second an id, so each default shows up in the
    // table. Width and height are judged separately: 800.5 is not a whole number and prints as 0,
    // while the 3 beside it is kept, giving 0x3.
    transport.answers["app.windows"] = answer(R"([{"id":"w1","focused":true,"width":800,"height":600},)"
                                             R"({"title":"Two","main":true,"visible":true,"width":800.5,"height":3}])");
    EXPECT_EQ(run_cli(transport, { "windows" }).out,
        "ID            FOCUS  MAIN   VISIBLE  SIZE       TITLE\n"
        "w1            yes    no     no       800x600    \n"
        "-             no     yes    yes      0x3        Two\n");
    // An answer that is not an array can't fill the table, so it is printed as JSON even without
    // --json.
    transport.answers["app.windows"] = answer(R"({"odd":1})");
    EXPECT_EQ(run_cli(transport, { "windows" }).out, "{\"odd\":1}\n");
    EXPECT_EQ(transport.sent.front(), "app.doctor none");
}

TEST(HostWindowCommands, MouseAndKeySendTheirActions)
{
    ScriptedTransport transport;
    transport.answers["app.mouse"] = answer(R"({"window_id":"42","action":"click"})");
    auto click = run_cli(transport, { "mouse", "click", "--x", "10", "--y", "20", "--window", "42", "--json" });
    EXPECT_EQ(click.status, 0);
    EXPECT_EQ(click.out, "{\"window_id\":\"42\",\"action\":\"click\"}\n");
    // One click sends two requests, a move to the point and then the click, both carrying the
    // window id, though the answer is printed once. The comparison is on text, so key order counts
    // too: window_id must come before action.
    EXPECT_EQ(transport.sent, (std::vector<std::string> {
                                  R"(app.mouse {"window_id":"42","action":{"kind":"move","x":10.0,"y":20.0}})",
                                  R"(app.mouse {"window_id":"42","action":{"kind":"click","x":10.0,"y":20.0,"button":"left","click_count":1}})",
                              }));

    // Drops the two requests above, so that the emptiness check below speaks for the zero count
    // alone.
    transport.sent.clear();
    // Zero parses as a number and is refused afterwards with status 10, before the move is sent. A
    // count of 256 or -1 is a usage error with status 2 in the next test.
    auto zero = run_cli(transport, { "mouse", "click", "--x", "1", "--y", "1", "--click-count", "0" });
    EXPECT_EQ(zero.status, 10);
    EXPECT_EQ(zero.err, "Error: --click-count must be greater than zero\n");
    EXPECT_TRUE(transport.sent.empty());

    // JSON has no infinity, so the x recorded below is null.
    EXPECT_EQ(run_cli(transport, { "mouse", "move", "--x", "inf", "--y", "1" }).status, 0);
    EXPECT_EQ(run_cli(transport, { "key", "press", "tab" }).status, 0);
    EXPECT_EQ(run_cli(transport, { "key", "press", "return", "--modifiers", "command", "--modifiers", "shift" }).status, 0);
    EXPECT_EQ(run_cli(transport, { "mouse", "scroll", "--x", "5", "--y", "5", "--dy", "-120" }).status, 0);
    // The "=" form lets a negative --x through, whereas "--x" followed by "-5" as a separate word
    // is a usage error. The --dx delta takes its negative value either way, and the missing --dy
    // is sent as 0.0.
    EXPECT_EQ(run_cli(transport, { "mouse", "scroll", "--x=-5", "--y", "5", "--dx", "-1.5" }).status, 0);
    EXPECT_EQ(run_cli(transport, { "key", "type", "-hello" }).status, 0);
    EXPECT_EQ(transport.sent, (std::vector<std::string> {
                                  R"(app.mouse {"action":{"kind":"move","x":null,"y":1.0}})",
                                  R"(app.keyboard {"action":{"kind":"press","key":"tab","modifiers":[]}})",
                                  R"(app.keyboard {"action":{"kind":"press","key":"return","modifiers":["command","shift"]}})",
                                  R"(app.mouse {"action":{"kind":"scroll","x":5.0,"y":5.0,"dx":0.0,"dy":-120.0}})",
                                  R"(app.mouse {"action":{"kind":"scroll","x":-5.0,"y":5.0,"dx":-1.5,"dy":0.0}})",
                                  R"(app.keyboard {"action":{"kind":"type","text":"-hello"}})",
                              }));
}

TEST(HostWindowCommands, UsageErrorsHelpAndFailuresGiveTheirStatuses)
{
    ScriptedTransport transport;
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    Case const cases[] = {
        { {}, 2 },
        { { "--help" }, 0 },
        { { "help" }, 2 },
        { { "bogus" }, 2 },
        { { "browser" }, 2 },
        { { "mouse" }, 2 },
        { { "key" }, 2 },
        { { "mouse", "click", "--x", "1", "--y", "1", "--click-count", "256" }, 2 },
        { { "mouse", "click", "--x", "1", "--y", "1", "--button", "Left" }, 2 },
        { { "mouse", "move", "--y", "1" }, 2 },
        { { "key", "press", "tab", "--modifiers", "Shift" }, 2 },
        // A value that begins with "-" is taken apart only by the deltas and the typed text.
        { { "mouse", "move", "--x", "-5", "--y", "3" }, 2 },
        { { "mouse", "move", "--x", "1", "--y", "-3" }, 2 },
        { { "mouse", "click", "--x", "1", "--y", "1", "--click-count", "-1" }, 2 },
        { { "mouse", "drag", "--from-x", "-1", "--from-y", "1", "--to-x", "2", "--to-y", "2" }, 2 },
        { { "key", "type", "-h" }, 0 },
    };
    for (auto const& c : cases) {
        auto outcome = run_cli(transport, c.args);
        EXPECT_EQ(outcome.status, c.status) << ::testing::PrintToString(c.args) << outcome.err;
    }
    auto help = run_cli(transport, { "--help" });
    // Gives the first position of a word in the help. A word that is absent gives npos, the
    // largest value, so a missing doctor or mouse fails its comparison.
    auto at = [&](std::string_view word) { return help.out.find(word); };
    EXPECT_LT(at("doctor"), at("screenshot"));
    EXPECT_LT(at("mouse"), at("browser"));
    // Covers the whole table as well as the help run. For "key type -h" it shows that status 0
    // came without typing "-h" into the app.
    EXPECT_TRUE(transport.sent.empty());

    transport.answers["app.windows"] = std::unexpected(CommandError { "app.windows failed (unavailable): no display", {} });
    auto failed = run_cli(transport, { "windows" });
    EXPECT_EQ(failed.status, 8);
    EXPECT_EQ(failed.err, "Error: app.windows failed (unavailable): no display\n");
}

TEST(ProductCommands, TheFirstWordRunsARegisteredCommandWithTheRest)
{
    std::vector<std::string> seen;
    // The handler's return value becomes the exit status, and args starts after the command's own
    // word.
    extra::register_command({ "apps", "List apps", [&](Transport&, std::vector<std::string> const& args) {
                                 seen = args;
                                 return 4;
                             } });
    ScriptedTransport transport;
    EXPECT_EQ(run_cli(transport, { "apps", "list", "--all" }).status, 4);
    EXPECT_EQ(seen, (std::vector<std::string> { "list", "--all" }));
    EXPECT_NE(run_cli(transport, { "--help" }).out.find("List apps"), std::string::npos);
}

TEST(PngOutput, DecodesStrictBase64AndWritesWhereAsked)
{
    struct Case {
        std::string_view result;
        std::string_view failure; // empty: decodes
    };
    // The good payload is the four bytes 89 50 4E 47. The bad ones differ in one point each: a
    // line break inside the data (the \n is a JSON escape, decoded by the parse), one "=" too few,
    // stray bits, and a final group of padding alone. In "Rx==" x is 49, binary 110001, whose low
    // four bits belong to no byte and must be zero; w is 48, 110000, and passes.
    Case const cases[] = {
        { R"({"image":{"data":"iVBORw=="}})", "" },
        { R"({"image":{}})", "app.screenshot response missing image.data" },
        { R"({"image":{"data":5}})", "app.screenshot response missing image.data" },
        { R"({})", "app.screenshot response missing image.data" },
        { R"({"image":{"data":"iVBO\nRw=="}})", "failed to base64-decode screenshot payload" },
        { R"({"image":{"data":"iVBORw="}})", "failed to base64-decode screenshot payload" },
        { R"({"image":{"data":"iVBORx=="}})", "failed to base64-decode screenshot payload" },
        { R"({"image":{"data":"iVBO===="}})", "failed to base64-decode screenshot payload" },
    };
    for (auto const& c : cases) {
        auto const result = Value::parse(c.result);
        auto bytes = decode_png_payload("app.screenshot", &result);
        EXPECT_EQ(bytes ? std::string() : bytes.error().message, c.failure) << c.result;
        if (bytes) {
            EXPECT_EQ(*bytes, "\x89PNG");
        }
    }

    // The process id keeps test processes running at the same time apart, and remove_all clears
    // what an earlier process with the same id may have left.
    auto const dir = std::filesystem::temp_directory_path() / ("png-out-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // The default output folder and relative paths resolve against the working directory, which
    // the whole process shares, so it is saved here and put back at the end.
    auto const before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(write_png(std::nullopt, "app-linux-1.png", "abc"));
    EXPECT_TRUE(write_png("shots/a.png", "unused", "abcd"));
    auto const printed = ::testing::internal::GetCapturedStdout();
    // Without a path the file goes under .velmora/screenshots and is reported by its full path; a
    // path that was asked for is echoed as given and the default name is ignored.
    EXPECT_EQ(printed, (dir / ".velmora/screenshots/app-linux-1.png").string() + "  (3 bytes)\nshots/a.png  (4 bytes)\n");
    // The temporary stream closes at the end of this statement, leaving a regular file where the
    // next call needs a folder. The error then names that folder, not the image.
    std::ofstream(dir / "plain") << "x";
    auto refused = write_png("plain/b.png", "unused", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "failed to create plain");
    std::filesystem::current_path(before);
    std::filesystem::remove_all(dir);
}

}
}
