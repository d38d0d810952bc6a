// The transfer engine against a loopback server: resume after a cut connection, retries, a
// changed entity tag, failure kinds, pause and cancel, shared transfers, and a process killed
// in the middle of a download.

#include "loopback_server.h"

#include <velmora/transfer/download_manager.h>
#include <velmora/transfer/downloads_store.h>

#include <velmora/base/text/strings.h>
#include <velmora/testing/file_access.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/testing/test_again.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::transfer::download {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::pattern_bytes;
using testing::part_of;
using testing::read_file;
using namespace std::chrono_literals;

DownloadBehavior quick(std::uint32_t retries = 3)
{
    return { .request_timeout = 20'000ms, .connect_timeout = std::nullopt, .max_retries = retries, .retry_delay = 10ms };
}

class DownloadEngine : public ::testing::Test {
protected:
    velmora::testing::TempDir m_dir { "download-engine" };
    LoopbackServer m_server;
    fs::path target(std::string const& name = "out.bin") const { return m_dir.path() / "downloads" / name; }
    DownloadPersistence persistence(std::string id) const
    {
        return { m_dir.path() / "state", std::move(id), { DownloadOwnerKind::NyApp, "app.test", std::nullopt, std::nullopt }, true };
    }
};

TEST_F(DownloadEngine, ACutConnectionIsResumedFromThePartFileWithTheEntityTag)
{
    auto const body = pattern_bytes(600 * 1024);
    m_server.set_body(body, "\"v1\"");
    m_server.cut_next_after(200 * 1024);
    std::vector<std::uint64_t> seen;
    auto result = download_to_path_with_behavior(target(), { m_server.url(), {} }, persistence("resume-1"), std::nullopt,
        quick(), [&](std::uint64_t done, std::optional<std::uint64_t>) { seen.push_back(done); });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->size, body.size());
    EXPECT_TRUE(read_file(target()) == body);
    EXPECT_FALSE(fs::exists(part_of(target())));
    auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "-");
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(200 * 1024) + "-");
    EXPECT_EQ(requests[1].if_range, "\"v1\"");
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

    auto store = downloads_store(m_dir.path() / "state");
    ASSERT_TRUE(store);
    auto record = (*store)->get_record("resume-1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, DownloadStatus::Completed);
    EXPECT_EQ(record->downloaded_bytes, body.size());
    EXPECT_EQ((*store)->get_request_context("resume-1")->resume, ResumeMetadata {});
}

TEST_F(DownloadEngine, AChangedEntityTagRestartsFromTheFirstByte)
{
    auto const old_body = pattern_bytes(300 * 1024);
    m_server.set_body(old_body, "\"v1\"");
    m_server.cut_next_after(100 * 1024);
    // One attempt only: the cut leaves a part file and resume data behind.
    auto first = download_to_path_with_behavior(target(), { m_server.url(), {} }, persistence("etag-1"), std::nullopt,
        quick(0), nullptr);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind, 5) << first.error().message;
    EXPECT_EQ(fs::file_size(part_of(target())), 100u * 1024);

    auto const new_body = std::string(250 * 1024, 'n');
    m_server.set_body(new_body, "\"v2\"");
    std::optional<std::uint64_t> total;
    auto second = download_to_path_with_behavior(target(), { m_server.url(), {} }, persistence("etag-1"), std::nullopt,
        quick(0), [&](std::uint64_t, std::optional<std::uint64_t> t) { total = t; });
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_TRUE(read_file(target()) == new_body);
    EXPECT_EQ(total, new_body.size());
    EXPECT_EQ(m_server.requests().back().if_range, "\"v1\"");
}

TEST_F(DownloadEngine, FailuresCarryTheirKindAndOnlyTransientOnesAreRetried)
{
    m_server.set_body("payload", "\"p\"");
    struct Case {
        std::vector<int> statuses;
        std::size_t requests;
        std::uint8_t kind;
        std::string message;
    };
    std::vector<Case> const cases = {
        { { 404 }, 1, 4, "http status 404" },
        { { 403 }, 1, 4, "http status 403" },
        { { 501 }, 1, 4, "http status 501" },
        { { 500, 500, 500, 500 }, 4, 4, "http status 500" },
        { { 503, 429 }, 3, 0, "" }, // two transient refusals, then the file
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.statuses.front());
        auto const before = m_server.requests().size();
        m_server.answer(c.statuses);
        auto result = download_to_path_with_behavior(target("f" + std::to_string(n++)), { m_server.url(), {} },
            std::nullopt, std::nullopt, quick(), nullptr);
        EXPECT_EQ(m_server.requests().size() - before, c.requests);
        if (c.message.empty()) {
            ASSERT_TRUE(result) << result.error().message;
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().message, c.message);
    }
    // Nothing listens: a refused connection is not retried.
    auto refused = download_to_path_with_behavior(target("none"), { "http://127.0.0.1:1/x", {} }, std::nullopt, std::nullopt,
        quick(), nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, 5) << refused.error().message;
    auto empty = download_to_path_with_behavior(target("e"), { "   ", {} }, std::nullopt, std::nullopt, quick(), nullptr);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, 0);
    EXPECT_EQ(empty.error().message, "download url cannot be empty");
}

// The time-out bounds the wait for the answer and every stall of the body, never the length of
// a steady transfer; a time-out rounded down to nothing waits for nothing. The steady transfer
// lasts longer than its time-out, in gaps of a two-hundredth of it; the stalled one's server
// says nothing more until the test ends, so only the time-out ends it.
TEST_F(DownloadEngine, TheTimeOutBoundsStallsNotTheWholeTransfer)
{
    constexpr auto TIMEOUT = 2000ms;
    constexpr auto SILENT = 120'000ms;
    auto const long_body = pattern_bytes(250 * 16 * 1024);
    auto const stalled_body = pattern_bytes(2 * 16 * 1024);
    auto const timed = [&](std::string const& name, DownloadBehavior const& behavior) {
        auto const started = std::chrono::steady_clock::now();
        auto outcome = download_to_path_with_behavior(target(name), { m_server.url(), {} }, std::nullopt, std::nullopt, behavior,
            nullptr);
        return std::pair(std::move(outcome), std::chrono::steady_clock::now() - started);
    };
    auto behavior = quick(0);
    behavior.request_timeout = TIMEOUT;
    m_server.set_body(long_body, "\"t\"");
    m_server.set_chunk_delay(10ms);
    auto [steady, lasted] = timed("steady.bin", behavior);
    ASSERT_TRUE(steady) << steady.error().message;
    EXPECT_TRUE(read_file(target("steady.bin")) == long_body);
    EXPECT_GT(lasted, TIMEOUT) << "250 chunks 10 ms apart";

    m_server.set_body(stalled_body, "\"s\"");
    m_server.set_chunk_delay(SILENT);
    for (auto const timeout : { TIMEOUT, 0ms }) {
        SCOPED_TRACE(timeout.count());
        behavior.request_timeout = timeout;
        auto [stalled, waited] = timed("stalled" + std::to_string(timeout.count()), behavior);
        ASSERT_FALSE(stalled);
        EXPECT_EQ(stalled.error().kind, 2) << stalled.error().message;
        EXPECT_GE(waited, timeout);
        EXPECT_LT(waited, SILENT);
    }

    // Every download bears a silence for its stall limit at most, however long its time-out;
    // the failure names the stall.
    behavior.request_timeout = 3 * SILENT;
    behavior.stall_timeout = TIMEOUT;
    m_server.set_body(long_body, "\"t\"");
    m_server.set_chunk_delay(10ms);
    auto [bounded, bounded_lasted] = timed("stall-limit-steady", behavior);
    ASSERT_TRUE(bounded) << bounded.error().message;
    EXPECT_GT(bounded_lasted, TIMEOUT);
    m_server.set_body(stalled_body, "\"s\"");
    m_server.set_chunk_delay(SILENT);
    auto [silent, waited] = timed("stall-limit-silent", behavior);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message, std::string(STALLED_TEXT) + ": no byte arrived for 2 s");
    EXPECT_EQ(silent.error().kind, 2);
    EXPECT_GE(waited, TIMEOUT);
    EXPECT_LT(waited, SILENT);
}

// A limit on the file's size ends the transfer where it is known to pass: at the announced
// length before any of the body is read, or as the body of an unannounced length passes it.
// Neither is retried.
TEST_F(DownloadEngine, AByteLimitEndsTheTransferAtTheLimit)
{
    auto limited = quick();
    limited.max_bytes = 100 * 1024;
    m_server.set_body(pattern_bytes(300 * 1024), "\"b\"");
    auto announced = download_to_path_with_behavior(target("announced.bin"), { m_server.url(), {} }, std::nullopt,
        std::nullopt, limited, nullptr);
    ASSERT_FALSE(announced);
    EXPECT_EQ(announced.error().message, "download exceeds the limit of 102400 bytes");
    EXPECT_EQ(announced.error().kind, 8);
    EXPECT_EQ(m_server.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(target("announced.bin")));
    EXPECT_FALSE(fs::exists(part_of(target("announced.bin"))));

    m_server.set_stream(std::size_t { 64 } << 20);
    limited.max_bytes = 1 << 20;
    auto streamed = download_to_path_with_behavior(target("streamed.bin"), { m_server.url("/stream.bin"), {} },
        std::nullopt, std::nullopt, limited, nullptr);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().message, "download exceeds the limit of 1048576 bytes");
    EXPECT_EQ(m_server.requests().size(), 2u);
    EXPECT_FALSE(fs::exists(part_of(target("streamed.bin")))) << "nothing can resume it, and its part stayed";
    EXPECT_LT(m_server.streamed(), std::size_t { 32 } << 20) << "the transfer went on past the limit";

    // A file of the limit's size is within it.
    m_server.set_body(pattern_bytes(100 * 1024), "\"c\"");
    limited.max_bytes = 100 * 1024;
    auto exact = download_to_path_with_behavior(target("exact.bin"), { m_server.url(), {} }, std::nullopt, std::nullopt,
        limited, nullptr);
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->size, 100u * 1024);
}

// A download leaves its margin free on the disk: a body without end was written until the disk
// was full. One whose announced length would take the margin is refused before its body, and
// one whose body comes to it is stopped, its part file removed; neither is retried. The test
// runs itself again on a file system of its own (a 64 MiB memory file system in a mount
// namespace), so that the free space it counts on is not moved by other programs writing or
// freeing on a shared disk meanwhile.
TEST_F(DownloadEngine, ADownloadThatWouldLeaveLessThanItsMarginFreeIsStopped)
{
    constexpr char const* ROOM = "VELMORA_TEST_DOWNLOAD_ROOM";
    char const* room = std::getenv(ROOM);
    if (!room) {
        auto const dir = m_dir.path() / "room";
        fs::create_directories(dir);
        velmora::testing::expect_passes_again(velmora::testing::on_own_memory_file_system(dir, "64m"),
            { std::string(ROOM) + "=" + dir.string() }, 60s);
        return;
    }
    auto const at = [&](char const* name) { return fs::path(room) / name; };
    auto const free_now = fs::space(room).available;
    ASSERT_GT(free_now, std::uint64_t { 48 } << 20) << "not the memory file system of the first run";
    ASSERT_LT(free_now, std::uint64_t { 80 } << 20) << "not the memory file system of the first run";
    auto guarded = quick();
    guarded.keep_free_bytes = free_now - (std::uint64_t { 8 } << 20);
    auto const text = fmt::format("not enough free disk space: {} MB must stay free", guarded.keep_free_bytes >> 20);

    m_server.set_body(pattern_bytes(32 << 20), "\"big\"");
    auto announced = download_to_path_with_behavior(at("announced.bin"), { m_server.url(), {} }, std::nullopt,
        std::nullopt, guarded, nullptr);
    ASSERT_FALSE(announced);
    EXPECT_EQ(announced.error().message, text);
    EXPECT_EQ(m_server.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(part_of(at("announced.bin"))));

    m_server.set_stream(std::size_t { 256 } << 20);
    auto streamed = download_to_path_with_behavior(at("streamed.bin"), { m_server.url("/stream.bin"), {} },
        std::nullopt, std::nullopt, guarded, nullptr);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().message, text);
    EXPECT_EQ(m_server.requests().size(), 2u);
    EXPECT_FALSE(fs::exists(part_of(at("streamed.bin"))));
    EXPECT_FALSE(fs::exists(at("streamed.bin")));
    EXPECT_LT(m_server.streamed(), std::size_t { 64 } << 20) << "the transfer went on past the margin";
}

TEST_F(DownloadEngine, PauseKeepsThePartFileAndCancelEndsTheRun)
{
    m_server.set_body(pattern_bytes(1024 * 1024), "\"slow\"");
    m_server.set_chunk_delay(20ms);
    for (auto command : { ActiveDownloadCommand::Pause, ActiveDownloadCommand::Cancel }) {
        SCOPED_TRACE(static_cast<int>(command));
        auto const id = command == ActiveDownloadCommand::Pause ? std::string("paused-1") : std::string("canceled-1");
        std::promise<void> first_bytes;
        bool signalled = false;
        auto running = std::async(std::launch::async, [&] {
            return download_to_path_with_behavior(target(id), { m_server.url(), {} }, persistence(id), std::nullopt, quick(),
                [&](std::uint64_t done, std::optional<std::uint64_t>) {
                    if (done > 0 && !signalled) {
                        signalled = true;
                        first_bytes.set_value();
                    }
                });
        });
        ASSERT_EQ(first_bytes.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(send_active_download_command(id, command));
        auto result = running.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, 7);
        EXPECT_FALSE(fs::exists(target(id)));
        EXPECT_TRUE(fs::exists(part_of(target(id))));
        EXPECT_FALSE(is_active_download(id));
        auto record = (*downloads_store(m_dir.path() / "state"))->get_record(id);
        ASSERT_TRUE(record);
        if (command == ActiveDownloadCommand::Pause) {
            EXPECT_EQ(result.error().message, "Download paused");
            EXPECT_EQ(record->status, DownloadStatus::Paused);
        } else {
            EXPECT_EQ(result.error().message, "Download canceled");
            EXPECT_EQ(record->status, DownloadStatus::Failed);
        }
    }
    EXPECT_FALSE(send_active_download_command("nobody", ActiveDownloadCommand::Pause));
}

// What a record carried from an earlier run: a pause clears its failure and completion, which
// the Downloads page would show beside "paused"; a failure is offered for retry exactly when its
// request is kept to run again, whatever the flag said before, so that a page following the
// record's changes offers the retry as a listing does.
TEST_F(DownloadEngine, APauseClearsAStaleFailureAndAFailureIsRetryableWhenItsRequestIsKept)
{
    auto const seed = [&](std::string const& id, DownloadStatus status, bool retry) {
        DownloadRecord record;
        record.task_id = id;
        record.owner = persistence(id).owner;
        record.url = m_server.url();
        record.file_name = id;
        record.target_path = target(id).string();
        record.status = status;
        record.retry = retry;
        record.error = "http status 500";
        record.created_at_ms = 1;
        record.updated_at_ms = 1;
        record.completed_at_ms = 2;
        ASSERT_TRUE((*downloads_store(m_dir.path() / "state"))->upsert_record(record, store::DownloadEventKind::Failed));
    };
    auto const stored = [&](std::string const& id) { return (*downloads_store(m_dir.path() / "state"))->get_record(id); };

    // Paused while it waits to try again after a refusal: no started record was written this run.
    seed("stale-1", DownloadStatus::Failed, true);
    m_server.set_body("payload", "\"p\"");
    m_server.answer({ 503, 503, 503, 503 });
    auto const before = m_server.requests().size();
    auto slow = quick();
    slow.retry_delay = 5'000ms;
    auto running = std::async(std::launch::async, [&] {
        return download_to_path_with_behavior(target("stale-1"), { m_server.url(), {} }, persistence("stale-1"),
            std::nullopt, slow, nullptr);
    });
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (m_server.requests().size() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_GT(m_server.requests().size(), before);
    while (!send_active_download_command("stale-1", ActiveDownloadCommand::Pause) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
    auto paused = running.get();
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message, "Download paused");
    auto record = stored("stale-1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, DownloadStatus::Paused);
    EXPECT_EQ(record->error, std::nullopt);
    EXPECT_EQ(record->completed_at_ms, std::nullopt);
    EXPECT_TRUE(record->retry);

    // Refused outright (nothing kept to run again), or cut after its start with no retries left
    // (its request kept): failed, retryable only in the second case.
    struct Case {
        std::string id;
        bool retry;
        bool cut;
        std::string message;
        bool retryable;
    };
    m_server.set_body(pattern_bytes(256 * 1024), "\"q\"");
    for (auto const& c : std::vector<Case> { { "refused-yes", true, false, "http status 404", false },
             { "refused-no", false, false, "http status 404", false }, { "cut-yes", true, true, "", true },
             { "cut-no", false, true, "", true } }) {
        SCOPED_TRACE(c.id);
        seed(c.id, DownloadStatus::Paused, c.retry);
        if (c.cut)
            m_server.cut_next_after(1000);
        else
            m_server.answer({ 404 });
        auto result = download_to_path_with_behavior(target(c.id), { m_server.url(), {} }, persistence(c.id),
            std::nullopt, quick(0), nullptr);
        ASSERT_FALSE(result);
        if (!c.message.empty()) {
            EXPECT_EQ(result.error().message, c.message);
        }
        auto failed = stored(c.id);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, DownloadStatus::Failed);
        EXPECT_EQ(failed->error, result.error().message);
        EXPECT_EQ(failed->retry, c.retryable);
    }
}

// A download folder the person may not write to is named as such, whichever file the engine
// was making in it: the folder itself, the reserved name of a new download, or the part file
// beside a chosen target. Root's right to pass over permissions is dropped so the folder refuses.
TEST_F(DownloadEngine, AFolderThatRefusesWritesIsNamedInTheFailure)
{
    m_server.set_body("payload", "\"p\"");
    auto const locked = m_dir.path() / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec
            | fs::perms::others_read | fs::perms::others_exec);
    std::string const refused = "the downloads folder cannot be written: Permission denied (os error 13)";
    velmora::testing::WithoutPermissionOverride unprivileged;
    auto const probe = locked / "probe";
    ASSERT_FALSE(std::ofstream(probe)) << "the folder still takes writes";

    auto in_new_folder = run_download_task(DownloadTask::create(m_server.url(), locked / "sub"), std::nullopt, nullptr);
    ASSERT_FALSE(in_new_folder);
    EXPECT_EQ(in_new_folder.error().message, "create download dir failed: " + (locked / "sub").string() + ": " + refused);
    auto new_name = run_download_task(DownloadTask::create(m_server.url(), locked), std::nullopt, nullptr);
    ASSERT_FALSE(new_name);
    EXPECT_EQ(new_name.error().message, "reserve download path failed: " + refused);
    auto chosen = download_to_path_with_behavior(locked / "out.bin", { m_server.url(), {} }, std::nullopt, std::nullopt,
        quick(0), nullptr);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().message, "open temp file failed: " + refused);
    EXPECT_TRUE(fs::is_empty(locked));
}

TEST_F(DownloadEngine, IdenticalRequestsForOnePathShareOneTransfer)
{
    m_server.set_body(pattern_bytes(512 * 1024), "\"s\"");
    m_server.set_chunk_delay(30ms);
    auto leader = std::async(std::launch::async, [&] {
        return download_to_path_with_behavior(target(), { m_server.url(), { { "X-A", "1" }, { "x-b", " 2 " } } }, std::nullopt,
            std::nullopt, quick(), nullptr);
    });
    while (m_server.requests().empty())
        std::this_thread::sleep_for(1ms);
    auto different = download_to_path_with_behavior(target(), { m_server.url(), {} }, std::nullopt, std::nullopt, quick(1),
        nullptr);
    auto follower = download_to_path_with_behavior(target(), { m_server.url() + "  ", { { "X-B", "2" }, { "x-a", "1" } } },
        std::nullopt, std::nullopt, quick(), nullptr);
    auto led = leader.get();
    ASSERT_TRUE(led && follower);
    EXPECT_EQ(follower->path, led->path);
    EXPECT_EQ(follower->size, led->size);
    ASSERT_FALSE(different);
    EXPECT_EQ(different.error().kind, 1);
    EXPECT_EQ(different.error().message, "download target path is already in use: " + target().string());
    EXPECT_EQ(m_server.requests().size(), 1u);
    // Later, the finished file is reused without a request.
    auto again = download_to_path_with_behavior(target(), { m_server.url(), {} }, std::nullopt, std::nullopt, quick(), nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(m_server.requests().size(), 1u);
}

TEST_F(DownloadEngine, AKilledDownloadLeavesNoFileUnderTheTargetName)
{
    m_server.set_body(pattern_bytes(2 * 1024 * 1024), "\"k\"");
    m_server.set_chunk_delay(10ms);
    auto const out = target("killed.bin");
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto result = download_to_path_with_behavior(out, { m_server.url(), {} }, std::nullopt, std::nullopt, quick(), nullptr);
        ::_exit(result ? 0 : 1);
    }
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    std::error_code error;
    auto const received = [&] {
        auto const size = fs::file_size(part_of(out), error);
        return !error && size >= 64 * 1024;
    };
    while (std::chrono::steady_clock::now() < deadline && !received())
        std::this_thread::sleep_for(5ms);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_GE(fs::file_size(part_of(out)), 64u * 1024);
}

TEST(DownloadNaming, NamesPartFilesAndClassesTable)
{
    // A part file's name is hidden, its download's own, and never one a download is saved
    // under: "photo.jpg" and "photo.png" no longer share "photo.part", and a part is never its
    // own target "x.part".
    for (auto const* target : { "/d/report.pdf", "/d/x.part", "/d/.part", "/d/README", "/d/x (1).part" }) {
        SCOPED_TRACE(target);
        auto const part = new_part_path(target);
        EXPECT_EQ(part.parent_path(), "/d");
        EXPECT_NE(part, fs::path(target));
        EXPECT_TRUE(part.filename().string().starts_with("."));
        EXPECT_EQ(reserved_name_of(part.filename().native()), fs::path(target).filename().native());
        EXPECT_TRUE(is_part_of(part, target));
        EXPECT_NE(new_part_path(target), part) << "two downloads of one name share a part";
    }
    for (auto const* name : { "report.part", "x.part", ".part", ".x.part", ".x.0123abcg.part", "x.0123abcd.part" })
        EXPECT_EQ(reserved_name_of(name), std::nullopt) << name;
    EXPECT_EQ(reserved_name_of(".x.bin.0123abcd.part"), "x.bin");
    EXPECT_EQ(sanitize_filename("notes."), "notes");
    EXPECT_EQ(sanitize_filename("a/b:c?.txt"), "a_b_c_.txt");
    EXPECT_EQ(sanitize_filename(" .. "), "download.bin");
    EXPECT_EQ(sanitize_filename("../../etc/passwd"), ".._.._etc_passwd");
    EXPECT_EQ(split_filename(".bashrc").second, std::nullopt);
    // The URL's last segment is taken as written, never percent-decoded (a decoded "%2F" or
    // "%00" would be a separator or a control character in the name).
    for (auto const& [url, name] : std::vector<std::pair<std::string, std::string>> {
             { "https://h/p/file%20name.zip?x=1", "file%20name.zip" }, { "https://h/p/a%2Fb%00.txt", "a%2Fb%00.txt" },
             { "https://h/p/%2e%2e", "%2e%2e" }, { "https://h/p/", "download.bin" } }) {
        SCOPED_TRACE(url);
        EXPECT_EQ(suggest_filename(DownloadRequest { .url = url }), name);
    }
    // A suggested name decides even when blank.
    for (auto const* blank : { "", "   ", "..." }) {
        SCOPED_TRACE(blank);
        EXPECT_EQ(suggest_filename(DownloadRequest { .url = "https://h/p/file.zip", .suggested_filename = blank }), "download.bin");
    }
    // The starred form wins wherever it stands; its quotes, charset and language are no part of
    // the name, and bytes that are not UTF-8 show as U+FFFD rather than being stored raw.
    for (auto const& [disposition, name] : std::vector<std::pair<std::string, std::string>> {
             { "attachment; filename=\"../evil.sh\"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf", "résumé.pdf" },
             { "attachment; filename=\"../evil.sh\"", ".._evil.sh" },
             { "attachment; FILENAME=\"Report.PDF\"", "Report.PDF" },
             { "attachment; filename*=\"UTF-8''report.pdf\"", "report.pdf" },
             { "attachment; filename*=UTF-8''report.pdf''extra.txt", "report.pdf" },
             { "attachment; filename*=UTF-8''caf%E9.txt", "caf\xEF\xBF\xBD.txt" } }) {
        SCOPED_TRACE(disposition);
        DownloadRequest request { .url = "https://h/p/file%20name.zip?x=1" };
        request.content_disposition = disposition;
        EXPECT_EQ(suggest_filename(request), name);
    }

    struct Kind {
        std::string text;
        std::uint8_t kind;
        bool retryable;
    };
    for (auto const& c : std::vector<Kind> {
             { "Download canceled", 7, false }, { "request timeout: x", 2, true }, { "dns error: x", 3, true },
             { "connection refused: x", 5, false }, { "connection reset: x", 5, true }, { "unexpected eof: x", 5, true },
             { "access denied", 6, false }, { "write chunk failed: x", 8, false } }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(classify_transport_download_failure(c.text), c.kind);
        EXPECT_EQ(is_retryable_transport_error(c.text), c.retryable);
    }
    EXPECT_EQ(retry_delay_for_attempt(750ms, 0), 750ms);
    EXPECT_EQ(retry_delay_for_attempt(750ms, 2), 3000ms);
    EXPECT_EQ(retry_delay_for_attempt(750ms, 3), 5000ms);
    EXPECT_EQ(shared_download_signature(" u ", { { "A", "1" } }, {}), shared_download_signature("u", { { " a ", "1 " }, { "b", " " } }, {}));
}

// Across file systems a whole download was copied straight into the person's name: a kill 0.3 s
// into the copy of an 805 MB file left a 567 MB "report.bin". The copy goes to a part beside the
// name and takes the name only whole and flushed. The file systems here: the test's folder and
// /dev/shm, a tmpfs, when they differ. The placing child is killed as soon as it makes its first
// entry in the person's folder.
TEST(DownloadPlacing, ACopyAcrossFileSystemsKilledHalfWayLeavesNothingUnderThePersonsName)
{
    velmora::testing::TempDir source("copy-source");
    struct stat here {}, shm {};
    if (::stat(source.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system: /dev/shm is missing or is the test folder's";
    auto const persons = fs::path("/dev/shm") / ("brevon-copy-" + std::to_string(::getpid()));
    fs::remove_all(persons);
    fs::create_directories(persons);
    std::string const body = pattern_bytes(std::size_t { 128 } << 20);
    for (bool const killed : { true, false }) {
        SCOPED_TRACE(killed ? "killed during the copy" : "copied whole");
        auto const whole = source.path() / "whole.bin";
        std::ofstream(whole, std::ios::binary) << body;
        int const watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, persons.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto placed = place_persons_file(whole, persons / "report.bin");
            ::_exit(placed && *placed == persons / "report.bin" ? 0 : 2);
        }
        int status = -1;
        if (killed) {
            pollfd wait { watch, POLLIN, 0 };
            ASSERT_EQ(::poll(&wait, 1, 60'000), 1) << "the child made nothing";
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        } else {
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        ::close(watch);
        // Whatever is under a name the person sees is whole.
        for (auto const& entry : fs::directory_iterator(persons)) {
            auto const name = entry.path().filename().string();
            if (name.starts_with("."))
                continue;
            EXPECT_EQ(name, "report.bin");
            EXPECT_EQ(fs::file_size(entry.path()), body.size()) << name << " is cut short";
        }
        if (!killed) {
            EXPECT_TRUE(read_file(persons / "report.bin") == body);
            EXPECT_FALSE(fs::exists(whole)) << "the original stayed";
            EXPECT_EQ(std::distance(fs::directory_iterator(persons), fs::directory_iterator()), 1) << "a part stayed";
        }
        for (auto const& entry : fs::directory_iterator(persons))
            fs::remove(entry.path());
    }
    fs::remove_all(persons);
}

TEST(DownloadNaming, ReservesTheFirstFreeNameWithItsPartFile)
{
    velmora::testing::TempDir dir("reserve");
    std::ofstream(dir.path() / "report.pdf") << "x";
    std::ofstream(dir.path() / "report (1).pdf") << "x";
    // The person's own "notes.part" is theirs: it holds no name.
    std::ofstream(dir.path() / "notes.part") << "";
    auto reserved = reserve_unique_download_path(dir.path(), "report.pdf");
    ASSERT_TRUE(reserved);
    EXPECT_EQ(reserved->target.filename(), "report (2).pdf");
    EXPECT_EQ(reserved->part, part_of(dir.path() / "report (2).pdf"));
    EXPECT_EQ(reserve_unique_download_path(dir.path(), "notes.txt")->target.filename(), "notes.txt");
    // A name a running download's part holds is not free, though no file has it yet.
    EXPECT_EQ(reserve_unique_download_path(dir.path(), "notes.txt")->target.filename(), "notes (1).txt");
    EXPECT_EQ(reserve_unique_download_path(dir.path(), ".bashrc")->target.filename(), ".bashrc");
    EXPECT_EQ(reserve_unique_download_path(dir.path(), "../../escape.txt")->target.parent_path(), dir.path());
    // A link that leads nowhere takes its name as a file does.
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.bin");
    EXPECT_EQ(reserve_unique_download_path(dir.path(), "dangling.bin")->target.filename(), "dangling (1).bin");
}

// A page may suggest a name longer than a file name can be: it is cut to fit, at a character
// boundary, with its extension, and so is every free name tried after it together with its
// part file, so that the download is saved instead of failing with "File name too long".
TEST(DownloadNaming, ALongSuggestedNameIsCutToFitWithItsExtension)
{
    auto repeat = [](std::string_view piece, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i)
            out += piece;
        return out;
    };
    struct Case {
        std::string name;
        std::string extension; // what the saved name ends with, when it has one
    };
    for (auto const& c : std::vector<Case> {
             { repeat("a", 600) + ".pdf", ".pdf" },
             { repeat("\u00e9", 600) + ".txt", ".txt" },            // two bytes each
             { repeat("\u6587", 300) + ".c", ".c" },                // three bytes each, a short extension
             { repeat("\U0001F600", 200) + ".tar.gz", ".gz" },      // four bytes each
             { repeat("b", 600), "" },                              // no extension
             { "x." + repeat("y", 600), "" },                      // an "extension" longer than any type
             { repeat("c", 251) + ".txt", ".txt" },                 // fits itself, but not its part file
             { repeat("d", 300) + repeat(". ", 20) + "e.md", ".md" } }) {
        SCOPED_TRACE(c.name.substr(0, 12) + "... (" + std::to_string(c.name.size()) + " bytes)");
        auto const name = sanitize_filename(c.name);
        EXPECT_LE(name.size(), 255u);
        EXPECT_LE(new_part_path(name).string().size(), 255u);
        EXPECT_TRUE(name.ends_with(c.extension)) << name;
        EXPECT_TRUE(velmora::base::is_valid_utf8(name)) << name;
        EXPECT_EQ(sanitize_filename(name), name) << "a cut name is cut again";

        // On disk: the name, then the next free names while the earlier ones are taken.
        velmora::testing::TempDir dir("reserve-long");
        for (auto const* expected_suffix : { "", " (1)", " (2)" }) {
            auto reserved = reserve_unique_download_path(dir.path(), c.name);
            ASSERT_TRUE(reserved) << reserved.error().message();
            auto const file = reserved->target.filename().string();
            EXPECT_LE(file.size(), 255u);
            EXPECT_TRUE(file.ends_with(c.extension)) << file;
            EXPECT_NE(file.find(expected_suffix), std::string::npos) << file;
            EXPECT_TRUE(velmora::base::is_valid_utf8(file)) << file;
            EXPECT_TRUE(fs::exists(reserved->part));
            EXPECT_LE(reserved->part.filename().string().size(), 255u);
            std::ofstream(reserved->target) << "taken";
            ASSERT_TRUE(fs::exists(reserved->target));
        }
    }
    // Names that fit are kept as they were, their free names too.
    EXPECT_EQ(sanitize_filename(repeat("f", 240)), repeat("f", 240));
    velmora::testing::TempDir dir("reserve-fit");
    std::ofstream(dir.path() / "x.abcdefghijklmnopqrstuvwxyzabcdefghij") << "x";
    EXPECT_EQ(reserve_unique_download_path(dir.path(), "x.abcdefghijklmnopqrstuvwxyzabcdefghij")->target.filename(),
        "x (1).abcdefghijklmnopqrstuvwxyzabcdefghij");
}

// A name shows what it is: bidirectional controls go (a right-to-left override made
// "\u202Etxt.exe" read as "exe.txt"), and a NUL, which would cut the name short for the
// system, becomes "_", so the search for a free name ends.
TEST(DownloadNaming, NamesKeepNoBidirectionalControlsOrNul)
{
    EXPECT_EQ(sanitize_filename("\u202Etxt.exe"), "txt.exe");
    EXPECT_EQ(sanitize_filename(" \u2067a\u200Fb\u061C\u2069.pdf"), "ab.pdf");
    EXPECT_EQ(sanitize_filename("\u202E"), "download.bin");
    auto const with_nul = std::string("a\0b.txt", 7);
    ASSERT_EQ(sanitize_filename(with_nul), "a_b.txt");
    velmora::testing::TempDir dir("reserve-nul");
    std::ofstream(dir.path() / "a") << "x";
    auto reserved = reserve_unique_download_path(dir.path(), with_nul);
    ASSERT_TRUE(reserved);
    EXPECT_EQ(reserved->target.filename(), "a_b.txt");
}

}
}
