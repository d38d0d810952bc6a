// ny.clipboard over a recording user interface: what each call asks of the desktop's clipboard,
// how the answers become script values, and which argument and answer faults become which
// errors.

#include "fs_fixture.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velmora::logic::testing {
namespace {

namespace stdfs = std::filesystem;
using platform::testing::RecordingUi;

class Clipboard : public MiniAppFilesTest {
protected:
    // The cast is to a reference, so a platform built with another user interface ends the test
    // with `std::bad_cast` instead of handing out a null pointer.
    RecordingUi& ui() { return dynamic_cast<RecordingUi&>(m_platform->ui()); }
    // Filters by the name prefix, so calls made to the user interface for other reasons don't
    // disturb the counts and indexes the tests rely on. Call order is kept.
    std::vector<RecordingUi::Call> clipboard_calls()
    {
        std::vector<RecordingUi::Call> out;
        for (auto const& call : ui().calls())
            if (call.name.starts_with("clipboard_"))
                out.push_back(call);
        return out;
    }
};

TEST_F(Clipboard, WritesSendTheTextOrTheResolvedImageFile)
{
    // Creating the subfolder also creates the userdata directory above it if that is missing,
    // which opening a file for writing would not do.
    stdfs::create_directories(userdata() / "folder");
    std::ofstream(userdata() / "pic.png") << "png";
    EXPECT_EQ(run(R"(return await ny.clipboard.writeText(42);)"), json::Value());
    EXPECT_EQ(run(R"(return await ny.clipboard.write({ type: "text", text: "hello" });)"), json::Value());
    EXPECT_EQ(run(R"(return await ny.clipboard.write({ type: "image", filePath: "  ny://userdata/pic.png " });)"), json::Value());
    EXPECT_EQ(run(R"(return await ny.clipboard.writeText("é".repeat(524288));)"), json::Value()) << "exactly the limit in bytes";
    auto calls = clipboard_calls();
    ASSERT_EQ(calls.size(), 4u);
    // Each for the calling app: its picture is decoded in that app's share.
    EXPECT_EQ(calls[0], (RecordingUi::Call { "clipboard_write", { "text", "42", "com.example.files" } }));
    EXPECT_EQ(calls[1], (RecordingUi::Call { "clipboard_write", { "text", "hello", "com.example.files" } }));
    // The expected path is made canonical because the call hands on the resolved path, which
    // differs from the plain one where the temporary directory is reached through a symbolic link.
    EXPECT_EQ(calls[2],
        (RecordingUi::Call { "clipboard_write", { "image", stdfs::canonical(userdata() / "pic.png").string(), "com.example.files" } }));
    // The limit counts UTF-8 bytes, not characters: "é" takes two, so 524288 of them make 1048576.
    EXPECT_EQ(calls[3].args[1].size(), 1048576u);
}

// The first case is the accepted maximum plus one "a", 1048577 bytes. A missing `type` and a
// `type` that is present but undefined give different errors: the first is reported as required,
// the second as an unknown type named 'undefined'. Type names are matched with their case, so
// "TEXT" is refused.
TEST_F(Clipboard, BadItemsAreRefusedBeforeTheClipboardIsTouched)
{
    stdfs::create_directories(userdata() / "folder");
    // The file really exists, so its refusal comes from where it lies and not from a failed
    // lookup. The folder made above plays the same part for the "is not a file" case: its address
    // resolves, but to a directory.
    std::ofstream(m_dir.path() / "outside.png") << "png";
    auto const outside = "file://" + (m_dir.path() / "outside.png").string();
    struct Case {
        std::string call;
        std::string detail;
    };
    std::vector<Case> const cases {
        { R"(ny.clipboard.writeText("é".repeat(524288) + "a"))", "clipboard text exceeds 1048576 bytes" },
        { R"(ny.clipboard.write("text"))", "clipboard.write item must be an object" },
        { R"(ny.clipboard.write({ text: "a" }))", "clipboard.write item requires type: 'text' | 'image'" },
        { R"(ny.clipboard.write({ type: undefined, text: "a" }))", "unknown clipboard type 'undefined'; expected text, image" },
        { R"(ny.clipboard.write({ type: "TEXT", text: "a" }))", "unknown clipboard type 'TEXT'; expected text, image" },
        { R"(ny.clipboard.write({ type: "text" }))", "clipboard.write text item requires string `text`" },
        { R"(ny.clipboard.write({ type: "image" }))", "clipboard.write image item requires string `filePath`" },
        { R"(ny.clipboard.write({ type: "image", filePath: "  " }))", "clipboard image filePath is required" },
        { R"(ny.clipboard.write({ type: "image", filePath: "/etc/passwd" }))",
            "clipboard image filePath must be an ny:// path or a file returned by ny.pickFile/ny.pickMedia" },
        { R"(ny.clipboard.write({ type: "image", filePath: ")" + outside + R"(" }))",
            "clipboard image filePath must be an ny:// path or a file returned by ny.pickFile/ny.pickMedia" },
        { R"(ny.clipboard.write({ type: "image", filePath: "ny://userdata/folder" }))",
            "clipboard image filePath is not a file: " + stdfs::canonical(userdata() / "folder").string() },
        { R"(ny.clipboard.read(null))", "clipboard.read options must be an object" },
        { R"(ny.clipboard.read("text"))", "clipboard.read options must be an object" },
        { R"(ny.clipboard.read({ type: "html" }))", "unknown clipboard type 'html'; expected text, image" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(run("return await " + c.call + ";"), failure("E_INVALID_ARG", 1002, c.detail)) << c.call;
    // Checked once after the loop, so a clipboard call made by any one of the cases fails here.
    EXPECT_TRUE(clipboard_calls().empty());
}

// An empty string and an absent text are different answers: the first is "ok" with "", the second
// "empty". A cancelled answer wins over a text that came with it, and error 2000 is turned into
// the status "canceled" instead of a rejection. For images an empty path counts as no image.
TEST_F(Clipboard, ReadsTurnTheAnswerIntoStatusObjects)
{
    struct Case {
        velmora::platform::NativeClipboardReply reply;
        std::string call;
        std::string expected;
    };
    std::vector<Case> const cases {
        { { .ok = true, .text = "hi" }, "readText()", R"({"status":"ok","text":"hi"})" },
        { { .ok = true, .text = "" }, "readText()", R"({"status":"ok","text":""})" },
        { { .ok = true }, "readText()", R"({"status":"empty"})" },
        { { .ok = true, .canceled = true, .text = "x" }, "readText()", R"({"status":"canceled"})" },
        { { .ok = false, .error = 2000 }, "read()", R"({"status":"canceled"})" },
        { { .ok = true, .image_path = "" }, "read({})", R"({"status":"empty"})" },
        { { .ok = true, .text = "t" }, "read({ type: 'text' })", R"({"status":"ok","items":[{"type":"text","text":"t"}]})" },
    };
    // The reply is stored under the call's name and replaced in each round, so it has to be set
    // before the script runs.
    for (auto const& c : cases) {
        ui().clipboard_replies["clipboard_read"] = c.reply;
        EXPECT_EQ(run("return await ny.clipboard." + c.call + ";"), json::Value::parse(c.expected)) << c.call;
    }
    // A text read names no image file and makes no folder for one.
    stdfs::remove_all(m_app->temp_dir() / "clipboard");
    ui().clipboard_replies["clipboard_read"] = { .ok = true, .text = "t" };
    run("return await ny.clipboard.read({ type: 'text' });");
    // The second argument is the path where an image may be saved. It is empty here because a text
    // read can't bring an image back.
    EXPECT_EQ(ui().last_call()->args, (std::vector<std::string> { "text", "" }));
    EXPECT_FALSE(stdfs::exists(m_app->temp_dir() / "clipboard"));
}

TEST_F(Clipboard, AnImageReadComesBackAsTheAppsOwnAddressAfterTheText)
{
    // The hook both fills in the reply and writes the picture, so it must run before the reply is
    // looked up. Writing the file works only if the `clipboard` folder is already there, since
    // opening a stream creates no directories; the read of the file further down would otherwise
    // fail.
    ui().on_call = [this](std::string const& name) {
        if (name != "clipboard_read")
            return;
        // The user interface answers with the image it saved in the folder the core made.
        auto const folder = m_app->temp_dir() / "clipboard";
        ui().clipboard_replies["clipboard_read"]
            = { .ok = true, .text = "caption", .image_path = (folder / "saved.png").string() };
        std::ofstream(folder / "saved.png") << "png";
    };
    auto const read = run(R"(const r = await ny.clipboard.read(); return r;)");
    ASSERT_EQ(read["status"], "ok") << read.dump();
    ASSERT_EQ(read["items"].size(), 2u) << read.dump();
    // The text comes first in `items`, then the image, when the answer has both.
    EXPECT_EQ(read["items"][0], json::Value::parse(R"({"type":"text","text":"caption"})"));
    EXPECT_EQ(read["items"][1]["type"], "image");
    // Reading the file through `ny.fs` shows that the returned address is one the app can open
    // itself. `dump()` puts the path in quotes and escapes it, which makes it a valid string
    // literal in the script.
    EXPECT_EQ(run("return await ny.fs.file(" + read["items"][1]["filePath"].dump() + ").text();"), json::Value("png"));
    auto const asked = ui().last_call()->args;
    ASSERT_EQ(asked.size(), 2u);
    // An empty type asks for whatever is there, because `read()` was called without one.
    EXPECT_EQ(asked[0], "");
    // The core proposes a name of the form `ny_….png` in the app's clipboard folder. The hook
    // saved under `saved.png` instead, and the read still found it, so the path in the answer
    // counts and not the proposed one.
    EXPECT_EQ(stdfs::path(asked[1]).parent_path(), m_app->temp_dir() / "clipboard");
    EXPECT_TRUE(stdfs::path(asked[1]).filename().string().starts_with("ny_"));
    EXPECT_EQ(stdfs::path(asked[1]).extension(), ".png");
}

// An image's picture is drawn for seconds (for many on a starved machine), and the app's worker
// waited for it: the app's other calls waited as long. It is written off the worker, and the
// app's changes asked after it wait their turn behind it, so that the last asked stays.
TEST_F(Clipboard, AnImageIsWrittenOffTheWorkerAndTheChangesAfterItWaitTheirTurn)
{
    std::ofstream(userdata() / "pic.png") << "png";
    // The user interface draws the image until the test lets it go.
    auto const drawing = std::make_shared<std::promise<void>>();
    // A shared future can be copied into the hook, and each copy waits on the same promise.
    auto const drawn = drawing->get_future().share();
    // Atomic because the hook increments it on the thread that performs the write while the test
    // thread polls it.
    std::atomic<int> writes { 0 };
    // The first write alone waits, since `writes++` is 0 just once. The wait is bounded, so a test
    // that fails before it opens the gate still comes to an end.
    ui().on_call = [drawn, &writes](std::string const& name) {
        if (name == "clipboard_write" && writes++ == 0)
            drawn.wait_for(std::chrono::seconds(60));
    };
    // The promises are kept in globals and not awaited. Awaiting the image here would hold up the
    // script until the gate opens, and the test opens it only after this call has returned.
    EXPECT_EQ(run(R"(globalThis.image = ny.clipboard.write({ type: "image", filePath: "ny://userdata/pic.png" });
        globalThis.text = ny.clipboard.writeText("after");
        globalThis.cleared = ny.clipboard.clear();
        return "asked";)"),
        json::Value("asked"));
    EXPECT_EQ(run("return 1 + 1;"), json::Value(2)) << "another call of the app";
    // The blocking pool takes the image up on its own time.
    for (auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         writes.load() == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The text write would raise the count to 2 when it reached the hook, so 1 means it is still
    // queued behind the image.
    EXPECT_EQ(writes.load(), 1) << "the image is being drawn, and nothing after it";
    // The list is empty even though the image write has begun, because a call is recorded after
    // its hook returns.
    EXPECT_TRUE(clipboard_calls().empty()) << "a change made before the image it was asked after";
    drawing->set_value();
    // The three promises resolve to undefined, which becomes null inside a JSON array.
    EXPECT_EQ(run("return [await image, await text, await cleared];"), json::Value::parse("[null, null, null]"));
    auto const calls = clipboard_calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args.front(), "image");
    EXPECT_EQ(calls[1], (RecordingUi::Call { "clipboard_write", { "text", "after", "com.example.files" } }));
    EXPECT_EQ(calls[2].name, "clipboard_clear");
}

// The reported types are cut to the known ones without repeats, in the order they first appear:
// image, text, image, html becomes image, text. An answer without types gives an empty array, not
// an error.
TEST_F(Clipboard, TypesAndHostFailuresFollowTheAnswer)
{
    ui().clipboard_replies["clipboard_types"] = { .ok = true, .types = { "image", "text", "image", "html" } };
    EXPECT_EQ(run("return await ny.clipboard.types();"), json::Value::parse(R"(["image","text"])"));
    ui().clipboard_replies["clipboard_types"] = { .ok = true };
    EXPECT_EQ(run("return await ny.clipboard.types();"), json::Value::array());
    ui().clipboard_replies["clipboard_types"] = { .ok = true, .canceled = true };
    EXPECT_EQ(run("return await ny.clipboard.types();"),
        failure("E_INTERNAL", 1005, "clipboard host reported dismissal for a type peek"));

    // The same error 2000 that a read turns into the status "canceled" is an internal error for a
    // clear, which shows nothing that could be dismissed.
    ui().clipboard_replies["clipboard_clear"] = { .ok = false, .error = 2000 };
    EXPECT_EQ(run("return await ny.clipboard.clear();"),
        failure("E_INTERNAL", 1005, "clipboard host reported dismissal without a prompt"));
    // The host's own detail text becomes the error message.
    ui().clipboard_replies["clipboard_write"] = { .ok = false, .detail = "not an image" };
    EXPECT_EQ(run("return await ny.clipboard.writeText('a');"), failure("E_INTERNAL", 1005, "not an image"));
    // A non-zero error code decides even when `ok` is true, so this write rejects with the
    // permission error.
    ui().clipboard_replies["clipboard_write"] = { .ok = true, .error = 3001 };
    EXPECT_EQ(run("return (await ny.clipboard.writeText('a').catch((e) => e.code));"), json::Value("E_PERMISSION_DENIED"));
}

TEST_F(Clipboard, AnEndedAppRefusesEveryCallButAnOverlongTextIsRefusedFirst)
{
    // Drops the fixture's reference to the app while the script context stays up, so `ny` can
    // still be called but finds its app gone.
    m_app.reset();
    auto const ended = run("return await ny.clipboard.readText();");
    ASSERT_TRUE(ended.contains("error")) << ended.dump();
    // A failed run reports its error as an array of kind, code and message, so index 2 is the
    // message.
    EXPECT_EQ(ended["error"][2], "NyApp has been released");
    // One byte over the limit. The argument's error wins over the ended app's, which fixes the
    // order of the two checks.
    EXPECT_EQ(run(R"(return await ny.clipboard.writeText("a".repeat(1048577));)"),
        failure("E_INVALID_ARG", 1002, "clipboard text exceeds 1048576 bytes"));
}

}
}
