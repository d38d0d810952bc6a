// ny.pickFile, ny.pickFiles, ny.pickDirectory and ny.openFile over a file service double: what
// the person picks comes back as the app's own address or a new read-only grant, and a file is
// shown as a preview or, failing that, by its default application.

#include "fs_fixture.h"

#include <velmora/platform/desktop_services.h>
#include <velmora/platform/file_service.h>

namespace velmora::logic::testing {
namespace {

namespace stdfs = std::filesystem;

// Drives the ny file dialogs from script while a double stands in for the desktop's file service.
// A test sets the double's answer and runs a script; the picker call reaches the double, which
// logs it and replies at once, and the script's result is compared as JSON. The fixture installs
// the double after the base setup and takes it out before the base teardown. Because the answer
// and the log persist between calls, steps within one test depend on their order.
class FakeFiles final : public platform::FileService {
public:
    // Holds the canceled flag followed by the chosen paths. It is read when a dialog is requested,
    // so it must be set before the script runs, and it stays in force until replaced.
    platform::FileDialogResult answer;
    bool review_fails = false;
    std::vector<std::string> calls;
    // Only pick_file stores its request here; a directory pick leaves the previous one in place.
    platform::PickFileRequest last_request;

    // The callback runs before this function returns, so the caller gets its result before it has
    // a dialog handle, and the handle is null.
    std::shared_ptr<platform::FileDialog> pick_file(
        platform::PickFileRequest request, platform::FileDone<platform::FileDialogResult> done) override
    {
        last_request = request;
        calls.push_back(request.multiple ? "pick files" : "pick file");
        done(answer);
        return nullptr;
    }
    std::shared_ptr<platform::FileDialog> pick_directory(
        platform::PickDirectoryRequest, platform::FileDone<platform::FileDialogResult> done) override
    {
        calls.push_back("pick directory");
        done(answer);
        return nullptr;
    }
    void reveal_in_file_manager(std::string, platform::FileDone<void> done) override { done({}); }
    // Logs the bare file name, which keeps the expected entries independent of the temporary
    // directory, and "-" when no MIME type was given.
    void review_file(platform::ReviewFileRequest request, platform::FileDone<void> done) override
    {
        calls.push_back("review " + stdfs::path(request.path).filename().string() + " " + request.mime_type.value_or("-"));
        if (review_fails)
            done(std::unexpected(platform::PlatformError::platform("Failed to review file")));
        else
            done({});
    }
    void open_external(platform::ReviewFileRequest request, platform::FileDone<void> done) override
    {
        calls.push_back("external " + stdfs::path(request.path).filename().string());
        done({});
    }
};

class Pickers : public MiniAppFilesTest {
protected:
    void SetUp() override
    {
        MiniAppFilesTest::SetUp();
        platform::install_desktop_services({ .files = m_files });
    }
    // Undoes the setup in reverse: an empty set of services replaces the double before the base
    // fixture shuts down.
    void TearDown() override
    {
        platform::install_desktop_services({});
        MiniAppFilesTest::TearDown();
    }
    // Created with the fixture object, so it already exists when SetUp hands it to the services.
    std::shared_ptr<FakeFiles> m_files = std::make_shared<FakeFiles>();
};

TEST_F(Pickers, PickedItemsAreGrantsOrTheAppsOwnAddresses)
{
    auto const outside = m_dir.path() / "picked";
    stdfs::create_directories(outside / "sub");
    std::ofstream(outside / "photo.png") << "png";
    std::ofstream(outside / "sub" / "inner.txt") << "inner";
    std::ofstream(userdata() / "mine.txt") << "mine";

    m_files->answer = { false, { (outside / "photo.png").string() } };
    EXPECT_EQ(run(R"(
        const picked = await ny.pickFile({ filters: [{ name: "Images", extensions: [" .PNG", "..", "jpg"] }, { name: "None" }] });
        return [picked.status, picked.uri.startsWith("ny://temp/"), picked.name, await ny.fs.file(picked.uri).text()];
    )"),
        json::Value::parse(R"(["ok", true, "photo.png", "png"])"));
    // Extensions are trimmed, stripped of the leading dot and lowercased: " .PNG" becomes "png",
    // and ".." leaves nothing and is dropped. The filter without extensions disappears entirely,
    // so one of the two remains.
    ASSERT_EQ(m_files->last_request.filters.size(), 1u);
    EXPECT_EQ(m_files->last_request.filters[0].extensions, (std::vector<std::string> { "png", "jpg" }));

    m_files->answer = { false, { (userdata() / "mine.txt").string(), (outside / "photo.png").string() } };
    EXPECT_EQ(run("const r = await ny.pickFiles(); return [r.status, r.files.length, r.files[0].uri, r.files[1].name];"),
        json::Value::parse(R"(["ok", 2, "ny://userdata/mine.txt", "photo.png"])"));

    // With the trailing slash, the path's last component is empty, yet the reported name still has
    // to be "sub".
    m_files->answer = { false, { (outside / "sub").string() + "/" } };
    EXPECT_EQ(run(R"(
        const dir = await ny.pickDirectory();
        const text = await ny.fs.file(dir.uri + "/inner.txt").text();
        let refused = "";
        try { await ny.fs.write(dir.uri + "/inner.txt", "x", { overwrite: true }); } catch (e) { refused = e.data.detail; }
        return [dir.name, text, refused];
    )"),
        json::Value::parse(R"(["sub", "inner", "fs.write path must target Velmora-managed storage"])"));
    // Read from disk again to prove that the refused write changed nothing. The script asked for
    // overwrite, so the existing file was not the reason for the refusal.
    std::ifstream inner(outside / "sub" / "inner.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(inner), {}), "inner");

    m_files->answer = { true, {} };
    EXPECT_EQ(run("return await ny.pickFile();"), json::Value::parse(R"({"status": "canceled"})"));
    // Not canceled yet without a path is a contradictory answer, reported as an internal error and
    // not as a cancellation.
    m_files->answer = { false, {} };
    EXPECT_EQ(run("return await ny.pickFile();"),
        failure("E_INTERNAL", 1005, "pickFile invalid payload: non-canceled result must include at least one path"));
    m_files->answer = { false, { "relative/x" } };
    EXPECT_EQ(run("return await ny.pickFile();"), failure("E_INTERNAL", 1005, "pickFile returned an inaccessible path: relative/x"));
    // There is no await here: the bad argument throws from the call itself instead of rejecting a
    // promise.
    EXPECT_EQ(eval("(() => { try { ny.pickFile(5); } catch (e) { return e.message; } })()"), "Not JS Object");
}

TEST_F(Pickers, AStartFolderThatIsNotTextIsRefusedAtTheCall)
{
    struct Case {
        std::string_view call, message;
    };
    // The object with a toString method shows that values are not coerced to text. The message
    // names the field default_path although scripts write defaultPath.
    Case const cases[] = {
        { "ny.pickFile({ defaultPath: 5 })", "Failed to convert field 'default_path': expected a string, got number" },
        { "ny.pickFiles({ defaultPath: true })", "Failed to convert field 'default_path': expected a string, got boolean" },
        { "ny.pickDirectory({ defaultPath: { toString() { return 'ny://userdata'; } } })",
            "Failed to convert field 'default_path': expected a string, got object" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.call);
        // Doubled braces are fmt's escape for literal ones. If the call did not throw, the script
        // would yield 'returned' and the comparison would fail.
        EXPECT_EQ(eval(fmt::format("(() => {{ try {{ {}; return 'returned'; }} catch (e) {{ return [e.name, e.code, e.message]; }} }})()", c.call)),
            json::Value::array({ "TypeError", "E_INVALID_ARG", std::string(c.message) }));
    }
    EXPECT_TRUE(m_files->calls.empty()) << "no dialog opens for a refused call";

    // Null counts as no start folder, so the dialog does open and its canceled answer comes back.
    m_files->answer = { true, {} };
    EXPECT_EQ(run("return await ny.pickDirectory({ defaultPath: null });"), json::Value::parse(R"({"status": "canceled"})"));
}

TEST_F(Pickers, OpenFilePreviewsAndFallsBackToTheDefaultApplication)
{
    std::ofstream(userdata() / "doc.pdf") << "%PDF";
    EXPECT_EQ(run("return await ny.openFile({ filePath: 'ny://userdata/doc.pdf', fileType: 'PDF', mode: 'review' });"), nullptr);
    m_files->review_fails = true;
    EXPECT_EQ(run("return await ny.openFile({ filePath: 'ny://userdata/doc.pdf' });"), nullptr);
    // The first call stops after a successful preview; the second previews, fails and goes on to
    // the default application. The file type 'PDF' was mapped to application/pdf regardless of
    // case, and the second call gave none, hence "-".
    EXPECT_EQ(m_files->calls, (std::vector<std::string> { "review doc.pdf application/pdf", "review doc.pdf -", "external doc.pdf" }));
    // Mode names are case-sensitive. No file "x" was created, yet the complaint is about the mode,
    // so the mode is checked first.
    EXPECT_EQ(run("return await ny.openFile({ filePath: 'x', mode: 'AUTO' });"),
        failure("E_INVALID_ARG", 1002, "openFile requires mode to be auto, review, or external"));
    EXPECT_EQ(run("return await ny.openFile({ filePath: 'https://example.com/a.pdf' });")["error"][2],
        "https URLs are not supported here: download the file first (for example with ny.downloadFile) and pass the returned ny:// path");
    EXPECT_EQ(run("return await ny.openFile({ filePath: '/etc/passwd' });"), failure("E_NOT_FOUND", 1003, "Access denied: /etc/passwd"));
}

}
}
