// ny.pickMedia, the photo-album saves and ny.scanCode over a recording user interface and a
// scanner double: what the chooser is asked, and what its answers become for the script.

#include "fs_fixture.h"

#include <velmora/messaging/callback_registry.h>
#include <velmora/platform/desktop_services.h>
#include <velmora/platform/file_service.h>

namespace velmora::logic::testing {
namespace {

namespace stdfs = std::filesystem;
using platform::testing::RecordingUi;

// Scripts call the media functions while the test plays the other side: a recording user interface
// notes the request and answers it from a hook, and a scanner double hands back a prepared result.
// Tests set the answer first and run the script second, since the reply is given while the request
// is being made. They then check both directions, the request as strings and the outcome as JSON.
class MediaPick : public MiniAppFilesTest {
protected:
    // The cast to a reference throws std::bad_cast if the platform was set up with another user
    // interface, so a wrong setup fails at once.
    RecordingUi& ui() { return dynamic_cast<RecordingUi&>(m_platform->ui()); }

    // The chooser answers every request with `answer` (success) or the failure code.
    void answer_with(std::string answer) { answer_chooser(messaging::CallbackResult::success(std::move(answer))); }
    void answer_chooser(messaging::CallbackResult result)
    {
        // The result is captured by value because the hook runs later, after this method has
        // returned. It answers each pick_media request until it is replaced, and leaves callbacks
        // of other names unanswered.
        ui().on_callback_id = [result](std::string const& name, std::uint64_t id) {
            if (name == "pick_media")
                messaging::invoke_callback(id, result);
        };
    }
};

TEST_F(MediaPick, OptionsBecomeTheChoosersRequest)
{
    // An empty selection is reported as canceled, so each case below has the same outcome and
    // differs only in what was sent.
    answer_with("[]");
    struct Case {
        char const* options;
        std::vector<std::string> sent; // count, kind, sources, camera, duration
    };
    // Empty lists act like absent ones, tokens are matched without regard to case, and repeated
    // kinds collapse into one. A count of 0 is passed on as it is. Durations are rounded to whole
    // seconds, 10.5 to 11 and 2.4 to 2; 1e12 is held at 4294967295, the largest 32-bit unsigned
    // value, and zero, even negative, means no limit.
    Case const cases[] = {
        { "", { "9", "mix", "album", "back", "none" } },
        { "{ mediaType: ['IMAGE'] }", { "9", "image", "album", "back", "none" } },
        { "{ mediaType: ['video', 'Video'], count: 0 }", { "0", "video", "album", "back", "none" } },
        { "{ mediaType: [] , sourceType: [] }", { "9", "mix", "album", "back", "none" } },
        { "{ sourceType: ['camera'], camera: 'FRONT' }", { "9", "mix", "camera", "front", "none" } },
        { "{ camera: 'rear', maxDurationSeconds: 10.5 }", { "9", "mix", "album", "back", "11" } },
        { "{ maxDurationSeconds: 2.4 }", { "9", "mix", "album", "back", "2" } },
        { "{ maxDurationSeconds: 1e12 }", { "9", "mix", "album", "back", "4294967295" } },
        { "{ maxDurationSeconds: -0 }", { "9", "mix", "album", "back", "none" } },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(run(fmt::format("return await ny.pickMedia({});", c.options)), json::Value::parse(R"({"status": "canceled"})"))
            << c.options;
        EXPECT_EQ(ui().last_call(), (RecordingUi::Call { "pick_media", c.sent })) << c.options;
    }

    EXPECT_EQ(run("return await ny.pickMedia({ mediaType: ['photo'] });"),
        failure("E_INVALID_ARG", 1002, R"(pickMedia invalid mediaType token "photo")"));
    // "mix" is what the chooser is sent when no kind is chosen, yet a script may not name it. The
    // message shows the token in lower case, after normalising.
    EXPECT_EQ(run("return await ny.pickMedia({ mediaType: ['MIX'] });"),
        failure("E_INVALID_ARG", 1002, R"(pickMedia invalid mediaType token "mix")"));
    EXPECT_EQ(run("return await ny.pickMedia({ sourceType: ['roll'] });"),
        failure("E_INVALID_ARG", 1002, R"(pickMedia invalid sourceType token "roll")"));
    // Leaving the argument out is fine, as the first case shows, but an explicit null is thrown as
    // a type error before there is a promise.
    EXPECT_EQ(eval("(() => { try { ny.pickMedia(null); } catch (e) { return e.code; } })()"), "E_TYPE");
    EXPECT_EQ(eval("(() => { try { ny.pickMedia({ count: '3' }); } catch (e) { return e.message; } })()"),
        "Failed to convert field 'count': expected a number, got string");
}

TEST_F(MediaPick, ChosenItemsBecomeAddressesTheAppCanRead)
{
    // This folder lies outside the app's storage, so the script has no address for the file until
    // it is copied in.
    auto const outside = m_dir.path() / "pictures";
    stdfs::create_directories(outside);
    std::ofstream(outside / "cat.jpg") << "jpeg";
    std::ofstream(userdata() / "mine.png") << "png";

    answer_with(nlohmann::json::array({
        { { "uri", "file://" + (outside / "cat.jpg").string() }, { "fileType", "image" } },
        { { "uri", (userdata() / "mine.png").string() }, { "fileType", "image" }, { "isOriginal", false } },
        nlohmann::json::array({ "ny://userdata/mine.png", "video" }),
        { { "uri", "  " } },
    }).dump());
    auto const picked = run(R"(
        const r = await ny.pickMedia();
        return [r.status, r.entries.length, r.entries[0].uri.startsWith('ny://temp/'), await ny.fs.file(r.entries[0].uri).text(),
            r.entries[1], r.entries[2]];
    )");
    EXPECT_EQ(picked, json::Value::parse(R"(["ok", 3, true, "jpeg",
        {"uri": "ny://userdata/mine.png", "fileType": "image", "isOriginal": false},
        {"uri": "ny://userdata/mine.png", "fileType": "video", "isOriginal": true}])"));

    struct Case {
        std::string answer;
        json::Value expected;
    };
    // A selection with only unusable entries is an error, unlike the empty one, which counts as
    // canceled. The third case catches a script object that was turned into a string: it is
    // recognised in any letter case and reported in the usual spelling.
    Case const cases[] = {
        { R"([{"uri": " "}])", failure("E_INTERNAL", 1005, "pickMedia invalid payload: every selected entry was unusable") },
        { R"({"uri": "/a.jpg"})", failure("E_INTERNAL", 1005, "pickMedia invalid payload: expected array") },
        { R"([{"uri": "[OBJECT object]"}])",
            failure("E_INTERNAL", 1005, "pickMedia invalid payload: media uri must be string path, got [object Object]") },
        { R"([{"uri": "album://42", "fileType": "video", "fileExt": ".MOV"}])",
            failure("E_INTERNAL", 1005, "copy_album_media_to_file is only supported on iOS") },
    };
    for (auto const& c : cases) {
        answer_with(c.answer);
        EXPECT_EQ(run("return await ny.pickMedia();"), c.expected) << c.answer;
    }
    // The copy's folder was made before the platform refused.
    EXPECT_TRUE(stdfs::is_directory(m_app->temp_dir() / "media-video"));
    // The refused copy leaves no partial file behind.
    EXPECT_TRUE(stdfs::is_empty(m_app->temp_dir() / "media-video"));

    // The comma operator sets the answer before the script runs. A numeric uri fails while the
    // entries are being parsed, and only the start of the message is compared because the rest is
    // the parser's own text.
    auto malformed = (answer_with(R"([{"uri": 5}])"), run("return await ny.pickMedia();"));
    EXPECT_TRUE(malformed["error"][2].get<std::string>().starts_with("pickMedia invalid media array payload: ")) << malformed.dump();

    // Failure code 2000 is the user backing out and becomes a normal canceled result. Another
    // code, such as 2001, reaches the script as an error with that number.
    answer_chooser(messaging::CallbackResult::failure(2000));
    EXPECT_EQ(run("return await ny.pickMedia();"), json::Value::parse(R"({"status": "canceled"})"));
    answer_chooser(messaging::CallbackResult::failure(2001));
    EXPECT_EQ(run("return await ny.pickMedia();")["error"][1], 2001);
    // Nothing in this test switches the flag back on, so this check has to stay last.
    ui().flags["pick_media"] = false;
    EXPECT_EQ(run("return await ny.pickMedia();")["error"][1], 1005);
}

TEST_F(MediaPick, SavingToThePhotoAlbumIsRefusedOnTheDesktop)
{
    // The file exists and its address is valid, so the refusal seen next comes from the platform
    // and not from the path. The video call gets the same PNG and fails in the same way, so the
    // kind of file is not what stops it.
    std::ofstream(userdata() / "pic.png") << "png";
    EXPECT_EQ(run("return await ny.saveImageToPhotosAlbum({ filePath: 'ny://userdata/pic.png' });"),
        failure("E_INTERNAL", 1005, "save_image_to_photos_album is only supported on iOS"));
    EXPECT_EQ(run("return await ny.saveVideoToPhotosAlbum({ filePath: 'ny://userdata/pic.png' });"),
        failure("E_INTERNAL", 1005, "save_video_to_photos_album is only supported on iOS"));
    // The path is checked before the platform is asked.
    EXPECT_NE(run("return await ny.saveImageToPhotosAlbum({ filePath: 'ny://userdata/../../x.png' });")["error"][1], 1005);
    // As with the other options, the message uses the snake_case name, file_path for filePath.
    EXPECT_EQ(eval("(() => { try { ny.saveImageToPhotosAlbum({}); } catch (e) { return [e.code, e.message]; } })()"),
        json::Value::parse(R"(["E_MISSING_PROPERTY", "Required field 'file_path' is missing"])"));
}

// Replies at once, inside the call, with whatever answer holds, and keeps the kinds and the app id
// of each request at the same index of two lists. The bool of scan_picked_image is not recorded,
// so these tests do not check what is passed there.
class FakeScanner final : public platform::CodeScanner {
public:
    // Three states matter: an error is a failed scan, an empty optional is a canceled one, and a
    // value is a code that was read. It starts as canceled.
    std::expected<std::optional<platform::ScanCodeResult>, platform::PlatformError> answer = std::optional<platform::ScanCodeResult> {};
    std::vector<std::vector<std::string>> asked;
    std::vector<std::string> askers;
    // The tests expect ny.scanCode to go through scan_picked_image. A call that came here instead
    // would show up as a failure with the text "unused".
    void scan_code(std::string, platform::FileDone<platform::ScanCodeResult> done) override
    {
        done(std::unexpected(platform::PlatformError::platform("unused")));
    }
    void scan_picked_image(std::vector<std::string> kinds, bool, std::string appid,
        platform::FileDone<std::optional<platform::ScanCodeResult>> done) override
    {
        asked.push_back(kinds);
        askers.push_back(std::move(appid));
        done(answer);
    }
};

TEST_F(MediaPick, ScanningReadsThePickedImagesCode)
{
    // The test keeps its own share of the scanner, so it can change the answer and read the
    // requests after installing it.
    auto scanner = std::make_shared<FakeScanner>();
    platform::install_desktop_services({ .scanner = scanner });

    EXPECT_EQ(run("return await ny.scanCode();"), json::Value::parse(R"({"status": "canceled"})"));
    scanner->answer = std::optional(platform::ScanCodeResult { "QR_CODE", "hello" });
    EXPECT_EQ(run("return await ny.scanCode({ scanType: ['qrCode', 'qrCode', 'barCode'], onlyFromCamera: false });"),
        json::Value::parse(R"({"status": "ok", "scanResult": "hello", "scanType": "QR_CODE"})"));
    // Without options the list of kinds is empty. With them, the repeated qrCode is sent once and
    // the order of first appearance is kept.
    EXPECT_EQ(scanner->asked, (std::vector<std::vector<std::string>> { {}, { "qrCode", "barCode" } }));
    // For the calling app: its picture is decoded in that app's share.
    EXPECT_EQ(scanner->askers, (std::vector<std::string> { "com.example.files", "com.example.files" }));

    // Scan tokens are case-sensitive, unlike the media tokens above, and are checked before the
    // scanner is asked, so the count of requests stays at 2.
    EXPECT_EQ(run("return await ny.scanCode({ scanType: ['QRCode'] });"), failure("E_INVALID_ARG", 1002, "invalid scanType token"));
    EXPECT_EQ(scanner->asked.size(), 2u) << "no picker for a bad token";
    // The scanner's own error text reaches the script unchanged as the detail, under the general
    // code 1005.
    scanner->answer = std::unexpected(platform::PlatformError::platform("No code matching requested scan types found in image"));
    EXPECT_EQ(run("return await ny.scanCode({ scanType: ['qrCode'] });"),
        failure("E_INTERNAL", 1005, "No code matching requested scan types found in image"));
    // A single string is not taken as a list of one.
    EXPECT_EQ(eval("(() => { try { ny.scanCode({ scanType: 'qrCode' }); } catch (e) { return e.code; } })()"), "E_INVALID_ARG");
    EXPECT_EQ(eval("(() => { try { ny.scanCode(null); } catch (e) { return e.code; } })()"), "E_TYPE");
    scanner->answer = std::optional(platform::ScanCodeResult { "CODE_128", "12345" });
    // Inside the options, null and undefined count as absent fields, although null for the whole
    // argument is an error.
    EXPECT_EQ(run("return (await ny.scanCode({ scanType: null, onlyFromCamera: undefined })).scanResult;"), "12345");
    // Replaces the fake with an empty set of services, so that later tests in the same process do
    // not reach this scanner.
    platform::install_desktop_services({});
}

}
}
