/*
 * Checks how answers from the native UI become results, and how requests are worded on their way
 * to it. The service tests first load a RecordingUi with a canned reply, flag or hook, then build
 * a Platform on it or use the one they have, make the call and read the last recorded call. Share
 * and media requests are answered through the callback registry by the id given to the hook, and
 * an AwaitResult receives the outcome. The remaining tests call plain parsing and naming functions
 * directly.
 */
#include <velmora/platform/clipboard.h>
#include <velmora/platform/media.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/share.h>

#include <velmora/messaging/callback_registry.h>

#include <gtest/gtest.h>

#include "await_result.h"
#include <velmora/testing/recording_ui.h>

using namespace velmora::platform;
using velmora::platform::testing::AwaitResult;
using velmora::platform::testing::RecordingUi;
namespace messaging = velmora::messaging;

// A nonzero code comes first: it wins even over ok = true, and the error is built from the code
// without the detail. Next, ok = false gives a platform error with the detail, or a fixed text
// when there is none. Anything else is a success, including a canceled operation and a default
// reply.
TEST(ClipboardReply, EnsureOkFollowsItsPrecedence)
{
    struct Case {
        char const* name;
        NativeClipboardReply reply;
        std::optional<PlatformError> error; // none: success
    };
    Case const cases[] = {
        { "empty", {}, std::nullopt },
        { "declined", { .ok = true, .canceled = true }, std::nullopt },
        { "failed", { .ok = false }, PlatformError::platform("clipboard operation failed") },
        { "failed with detail", { .ok = false, .detail = "x" }, PlatformError::platform("x") },
        { "code with ok", { .ok = true, .error = 7 }, PlatformError::business(7) },
        { "code with detail", { .ok = false, .error = 1002, .detail = "unknown clipboard type" },
            PlatformError::business(1002) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto ok = c.reply.ensure_ok();
        if (c.error) {
            ASSERT_FALSE(ok);
            EXPECT_EQ(ok.error(), *c.error);
        } else {
            EXPECT_TRUE(ok);
        }
    }
}

TEST(ClipboardReply, KindWordsAreKnownOnesOnceEach)
{
    NativeClipboardReply const reply { .types = { "image", "text", "image", "html" } };
    // The order of first appearance is kept. From image, text, image, html the second image is
    // dropped as a repeat and html as an unknown word, without an error.
    EXPECT_EQ(clipboard_kinds(reply), (std::vector { ClipboardKind::Image, ClipboardKind::Text }));
    EXPECT_EQ(parse_clipboard_kind("text"), ClipboardKind::Text);
    // Words are matched with their case, so "Text" is unknown.
    EXPECT_EQ(parse_clipboard_kind("Text"), std::nullopt);
}

TEST(ClipboardService, SendsKindWordsAndAppliesEnsureOk)
{
    auto ui = std::make_shared<RecordingUi>();
    auto platform = Platform::create({ .market_name = "m", .bundle_dirs = { "/none" }, .ui = ui });
    // Replies are keyed by the same name under which the call is later recorded.
    ui->clipboard_replies["clipboard_read"] = { .ok = true, .text = "hi" };
    auto read = platform->clipboard_read(std::nullopt, std::nullopt);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text, "hi");
    // Arguments that were not given reach the UI as empty strings.
    EXPECT_EQ(ui->last_call(), (RecordingUi::Call { "clipboard_read", { "", "" } }));

    ui->clipboard_replies["clipboard_write"]
        = { .ok = false, .error = 1002, .detail = "clipboard image filePath is not a readable image" };
    EXPECT_EQ(platform->clipboard_write(ClipboardKind::Image, "/x.png", "app.one").error(), PlatformError::business(1002));
    // The request was sent although the reply was a failure, so the refusal came from the reply
    // and not from a check made beforehand.
    EXPECT_EQ(ui->last_call(), (RecordingUi::Call { "clipboard_write", { "image", "/x.png", "app.one" } }));

    ui->clipboard_replies["clipboard_types"] = { .ok = true, .types = { "text", "html", "text" } };
    EXPECT_EQ(platform->clipboard_types(), (std::vector { ClipboardKind::Text }));
}

// The result has three states: true, false and not stated. A missing key and a null both mean not
// stated, and keys that are not known, such as x, are ignored.
TEST(ShareAnswer, ReadsCompletedAndRefusesOtherShapes)
{
    struct Case {
        char const* text;
        std::optional<bool> completed;
    };
    for (auto const& c : { Case { R"({"completed":true})", true }, Case { R"({"completed":false,"x":1})", false },
             Case { "{}", std::nullopt }, Case { R"({"completed":null})", std::nullopt } }) {
        SCOPED_TRACE(c.text);
        auto result = parse_share_answer(c.text);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->completed, c.completed);
    }
    // Broken JSON, a value that is not an object and a completed that is not a boolean are all
    // errors. Only the prefix is compared, which leaves the rest of the message free to change.
    for (char const* bad : { "not json", "[]", R"({"completed":"yes"})" }) {
        SCOPED_TRACE(bad);
        auto result = parse_share_answer(bad);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().text().starts_with("share returned invalid payload: "));
    }
}

TEST(ShareService, PassesEmptyTextsAndAFilesArrayThenReadsTheAnswer)
{
    auto ui = std::make_shared<RecordingUi>();
    // Plays the part of the share sheet: as soon as it is given the callback id, it answers with
    // success.
    ui->on_callback_id = [](std::string const&, std::uint64_t id) {
        messaging::invoke_callback(id, messaging::CallbackResult::success(R"({"completed":true})"));
    };
    auto platform = Platform::create({ .market_name = "m", .bundle_dirs = { "/none" }, .ui = ui });
    AwaitResult<ShareResult> result;
    platform->share({ .files = { "/a", "/b" } }, result.callback());
    auto got = result.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, ShareResult { true });
    // The three texts that were not set are recorded as empty strings, and the two files appear as
    // one word joined by a comma.
    EXPECT_EQ(ui->last_call(), (RecordingUi::Call { "share", { "", "", "", "/a,/b" } }));

    // Now the UI reports that it could not present the sheet. The call must end with that error,
    // though the request is still recorded.
    ui->flags["share"] = false;
    AwaitResult<ShareResult> refused;
    platform->share({ .text = "t" }, refused.callback());
    got = refused.wait();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::unexpected(PlatformError::platform("Failed to present share sheet")));
    EXPECT_EQ(ui->last_call(), (RecordingUi::Call { "share", { "", "t", "", "" } }));
}

TEST(MediaPicker, ForwardsTheRequestAndAnswersWithThePickersText)
{
    auto ui = std::make_shared<RecordingUi>();
    ui->on_callback_id = [](std::string const&, std::uint64_t id) {
        messaging::invoke_callback(id, messaging::CallbackResult::success(R"({"files":[]})"));
    };
    auto platform = Platform::create({ .market_name = "m", .bundle_dirs = { "/none" }, .ui = ui });
    AwaitResult<std::string> result;
    platform->pick_media(
        { .count = 3, .media_type = "mix", .source_types = { "album", "camera" }, .camera = "front" }, result.callback());
    auto got = result.wait();
    ASSERT_TRUE(got);
    // Unlike the share answer, the picker's JSON is handed on as plain text without being parsed.
    EXPECT_EQ(*got, std::string(R"({"files":[]})"));
    // The count is recorded as text, the source types are joined by a comma, and the field left
    // unset in the request shows as "none".
    EXPECT_EQ(ui->last_call(),
        (RecordingUi::Call { "pick_media", { "3", "mix", "album,camera", "front", "none" } }));
}

TEST(MediaPayloads, VideoCommandsAreNamedByThePagesWords)
{
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(video_command_name(VideoPlay {}), "play");
    EXPECT_STREQ(video_command_name(VideoNotifyEnded {}), "notifyEnded");
    EXPECT_STREQ(video_command_name(VideoSeek { 1.5 }), "seek");
    EXPECT_STREQ(video_command_name(VideoSetDuration { 30 }), "setDuration");
    EXPECT_STREQ(video_command_name(VideoExitFullscreen {}), "exitFullscreen");
}

TEST(MediaPayloads, NormalizeUriToPath)
{
    // Outer spaces are removed before anything is decided. That is why a text of spaces alone
    // counts as empty, and why the error for an unsupported scheme quotes the address without
    // them.
    EXPECT_EQ(normalize_uri_to_path(" file:///tmp/a.png "), std::string("/tmp/a.png"));
    EXPECT_EQ(normalize_uri_to_path("/tmp/b"), std::string("/tmp/b"));
    EXPECT_EQ(normalize_uri_to_path("   ").error(), PlatformError::platform("URI is empty"));
    EXPECT_EQ(normalize_uri_to_path(" https://x.test/a ").error(),
        PlatformError::platform("Unsupported URI scheme: https://x.test/a"));
}
