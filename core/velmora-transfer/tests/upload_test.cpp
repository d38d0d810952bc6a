// The upload engine against a loopback server: raw and multipart bodies, the checks made
// before anything is sent, refused answers and cancellation.

#include "loopback_server.h"

#include <velmora/transfer/upload.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fstream>

namespace velmora::transfer::upload {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;

// Runs real uploads of a temporary file against an in-process server and compares the returned
// result, the reported events and what the server recorded. The fixture gives every test that uses
// it a fresh directory, file and server, so request counts start at zero. Outcomes are matched by
// numeric error kind and message text, which makes both part of the contract checked here. The
// last test needs no fixture, because it calls the text helpers directly.
class UploadEngine : public ::testing::Test {
protected:
    // The temporary stream is destroyed at the end of the statement, so all 102400 bytes are
    // flushed and closed before a test body opens the file.
    void SetUp() override { std::ofstream(m_file) << std::string(100 * 1024, 'u'); }
    velmora::testing::TempDir m_dir { "upload-engine" };
    // Initialised from m_dir, so it must stay declared after it.
    fs::path m_file = m_dir.path() / "report.bin";
    LoopbackServer m_server;
};

TEST_F(UploadEngine, ARawBodyIsTheFileAndProgressEndsAtTheTotal)
{
    // The blanks around the address must be removed by the engine, or the request would not reach
    // the server.
    UploadRequest request { .url = "  " + m_server.url("/upload") + " ", .file_path = m_file };
    request.raw = true;
    request.headers = { { "Content-Type", "application/x-report" }, { "Host", "evil.example" } };
    std::vector<std::size_t> kinds;
    std::uint64_t last = 0;
    auto result = upload_file_with_behavior(request, {}, nullptr, [&](UploadEvent const& event) {
        // Records the variant's alternative index, so reordering the event alternatives breaks the
        // checks on 0 and 2 below.
        kinds.push_back(event.index());
        if (auto const* progress = std::get_if<event::Progress>(&event))
            last = progress->uploaded;
    });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, R"({"ok":true})");
    auto const seen = m_server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two 100 KiB strings.
    EXPECT_TRUE(seen[0].body == std::string(100 * 1024, 'u'));
    EXPECT_EQ(seen[0].content_type, "application/x-report");
    EXPECT_EQ(last, 100u * 1024);
    // Start, at least one progress and completion make three; the assertion also keeps front() and
    // back() off an empty vector.
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), 0u); // started
    EXPECT_EQ(kinds.back(), 2u);  // completed
}

TEST_F(UploadEngine, RequestsAreCheckedBeforeAnythingIsSent)
{
    struct Case {
        UploadRequest request;
        std::uint8_t kind;
        std::string message;
    };
    // Builds a new valid request per call, so a case differs from a good upload only in what it
    // changes.
    auto base = [&] { return UploadRequest { .url = m_server.url("/upload"), .file_path = m_file }; };
    std::vector<Case> cases;
    cases.push_back({ UploadRequest { .url = "   ", .file_path = m_file }, 0, "upload url cannot be empty" });
    auto raw_form = base();
    raw_form.raw = true;
    raw_form.form_data = { { "a", "b" } };
    cases.push_back({ raw_form, 0, "raw upload does not support form fields" });
    auto field = base();
    field.field_name = "a\nb";
    cases.push_back({ field, 0, "upload fieldName cannot contain control characters" });
    auto value = base();
    value.form_data = { { "note", "line\nbreak" } };
    cases.push_back({ value, 0, "upload form field values cannot contain control characters" });
    auto name = base();
    // The literal is split because a hex escape takes every hex digit after it: "\x7fb" would be
    // read as one escape.
    name.file_name = "a\x7f" "b";
    cases.push_back({ name, 0, "upload fileName cannot contain control characters" });
    auto directory = base();
    // The directory exists, so this reaches the file check and yields kind 1, where malformed
    // request fields yield 0.
    directory.file_path = m_dir.path();
    cases.push_back({ directory, 1, "upload filePath must point to a regular file" });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        bool events = false;
        auto result = upload_file_with_behavior(c.request, {}, nullptr, [&](UploadEvent const&) { events = true; });
        // Must stop the test here, since reading error() from a successful result is undefined.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_FALSE(events);
    }
    EXPECT_TRUE(m_server.requests().empty());
}

TEST_F(UploadEngine, RefusedAndCanceledUploadsAreClassified)
{
    // Already set before the call, so the outcome does not depend on timing.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    bool canceled_event = false;
    auto canceled = upload_file_with_behavior(UploadRequest { .url = m_server.url("/upload"), .file_path = m_file }, {}, cancel,
        [&](UploadEvent const& event) { canceled_event |= std::holds_alternative<event::Canceled>(event); });
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().kind, 7);
    EXPECT_EQ(canceled.error().message, "aborted");
    EXPECT_TRUE(canceled_event);

    // A null observer is accepted as well as a null cancel flag.
    auto missing = upload_file_with_behavior(UploadRequest { .url = m_server.url("/nowhere"), .file_path = m_file }, {}, nullptr, nullptr);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, 4);
    EXPECT_TRUE(missing.error().message.starts_with("http status 404")) << missing.error().message;
}

// The answer is kept for the caller, so its size is bounded: a flood ends the upload once it
// passes the limit, and the rest of it is never read.
TEST_F(UploadEngine, AnAnswerPastTheLimitEndsTheUpload)
{
    bool failed_event = false;
    auto flooded = upload_file_with_behavior(UploadRequest { .url = m_server.url("/flood"), .file_path = m_file }, {}, nullptr,
        [&](UploadEvent const& event) { failed_event |= std::holds_alternative<event::Failed>(event); });
    ASSERT_FALSE(flooded);
    EXPECT_EQ(flooded.error().kind, 8);
    // The default settings give 16 * 1024 * 1024 = 16777216.
    EXPECT_EQ(flooded.error().message, "upload response exceeds the 16777216 byte limit");
    EXPECT_TRUE(failed_event);
    // The answer stopped being read at the limit: of the 48 MiB, no more went out than the
    // limit and what the sockets' buffers hold.
    EXPECT_LT(m_server.flood_sent(), 40u * 1024 * 1024);

    UploadSettings small;
    // The body {"ok":true} is exactly 11 bytes, so the limit is inclusive: 11 passes and 10 fails.
    small.max_response_bytes = 11;
    auto exact = upload_file_with_behavior(UploadRequest { .url = m_server.url("/upload"), .file_path = m_file }, small, nullptr, nullptr);
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->body, R"({"ok":true})");
    small.max_response_bytes = 10;
    auto over = upload_file_with_behavior(UploadRequest { .url = m_server.url("/upload"), .file_path = m_file }, small, nullptr, nullptr);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "upload response exceeds the 10 byte limit");
}

TEST(MultipartText, EscapingAndControlCharacters)
{
    EXPECT_EQ(escape_multipart_value(R"(a"b\c)"), R"(a\"b\\c)");
    EXPECT_TRUE(invalid_multipart_value("a\tb"));
    // The bytes C2 85 are U+0085, a control character beyond ASCII, so testing single bytes below
    // 0x20 would miss it.
    EXPECT_TRUE(invalid_multipart_value("a\xc2\x85"));
    // Quotes are allowed because they are escaped, and other non-ASCII letters pass.
    EXPECT_FALSE(invalid_multipart_value("résumé \"q\""));
    // The kind is derived from the message text alone, so rewording a transport message can change
    // its class.
    EXPECT_EQ(classify_transport_upload_failure("aborted"), 7);
    EXPECT_EQ(classify_transport_upload_failure("request timeout: x"), 2);
    EXPECT_EQ(classify_transport_upload_failure("connection reset: x"), 5);
    EXPECT_EQ(classify_transport_upload_failure("access denied: x"), 6);
}

}
}
