// A mini-app's logic on the real logic workers uses its files and the network: it writes,
// reads, lists, renames and removes files, downloads from a loopback server into its user
// data and its temporary storage, follows a download's progress, cancels one, and uploads a
// file as a multipart form, all through the app's network guard.

#include "logic_fixture.h"
#include "worker_app_fixture.h"

#include <velmora/service/host_calls.h>
#include <velmora/testing/child_process.h>
#include <velmora/testing/persons_umask.h>
#include <velmora/transfer/browser_downloads.h>
#include <velmora/transfer/downloads_store.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::logic::testing {
namespace {

namespace stdfs = std::filesystem;
using velmora::testing::mode_of;

// Three entry points for the tests below: scenario, readers and startForQuit. An eval does not
// wait for a promise, so each leaves its end in a global (outcome, readersOutcome, quitReady) that
// the test polls. In scenario the order of the steps is the order of the values the test expects,
// so a step added here needs its value there. The slow download is canceled after its first
// progress event, when it is known to be running.
constexpr std::string_view LOGIC = R"JS(
globalThis.outcome = null;
globalThis.scenario = async (base) => {
  const steps = [];
  await ny.fs.write("notes/a.txt", "alpha");
  await ny.fs.rename("notes/a.txt", "notes/b.txt");
  steps.push((await ny.fs.readDir("notes")).map((e) => e.name).join(","));
  steps.push(await ny.fs.file("notes/b.txt").text());
  await ny.fs.remove("notes", { recursive: true });
  steps.push(await ny.fs.exists("notes"));

  const task = ny.downloadFile({ url: base + "/data.bin", filePath: "downloads/data.bin" });
  const kinds = [];
  for await (const event of task.progress) kinds.push(event.kind);
  const saved = await task.result;
  steps.push(kinds[kinds.length - 1], saved.uri, saved.storage, saved.sizeBytes);
  steps.push((await ny.fs.stat(saved.uri)).size);

  const temp = await ny.downloadFile({ url: base + "/image" }).result;
  steps.push(temp.storage, temp.uri.startsWith("ny://temp/"), temp.mimeType, (await ny.fs.file(temp.uri).bytes()).length);

  try {
    await ny.downloadFile({ url: base + "/missing.bin", filePath: "missing.bin" }).result;
  } catch (error) {
    steps.push(error.code, error.data.bizCode);
  }
  try {
    ny.downloadFile({ url: base + "/data.bin", filePath: "../escape.bin" });
  } catch (error) {
    steps.push(error.data.detail);
  }

  const slow = ny.downloadFile({ url: base + "/slow.bin", filePath: "slow.bin" });
  const first = await slow.progress[Symbol.asyncIterator]().next();
  await slow.cancel();
  try { await slow.result; } catch (error) { steps.push(error.name, error.code); }
  steps.push(await ny.fs.exists("slow.bin"));

  const sent = await ny.uploadFile({ url: base + "/upload", filePath: saved.uri, 
    formData: { note: "x\"y" }, fileName: "report.bin" }).result;
  steps.push(sent.statusCode, sent.data);

  // The guard's reason reaches the script whole (a name without a dot is refused before any lookup).
  for (const attempt of [
    () => ny.downloadFile({ url: "http://intranet/x.bin", filePath: "denied.bin" }),
    () => ny.uploadFile({ url: "http://intranet/up", filePath: saved.uri }),
  ]) {
    try { await attempt().result; steps.push("sent"); } catch (error) { steps.push(error.data.bizCode, error.data.detail); }
  }
  // An already aborted signal cancels the task before its transfer could fail on its own, even
  // when reading the signal takes a while, and gives its output back at once.
  const slowlyAborted = {
    get aborted() { const until = Date.now() + 100; while (Date.now() < until); return true; },
    addEventListener() {},
    removeEventListener() {},
  };
  const endings = new Set();
  for (const [signal, filePath] of [[AbortSignal.abort(), "aborted.bin"], [slowlyAborted, undefined], [AbortSignal.abort(), "aborted.bin"]]) {
    try {
      await ny.downloadFile({ url: "http://intranet/x.bin", filePath, signal }).result;
      endings.add("completed");
    } catch (error) {
      endings.add(error.name + " " + (error.data?.detail ?? error.code));
    }
  }
  steps.push([...endings].join(","));
  return steps;
};

// Several readers of one upload's progress at once: one waits, the others are refused, until
// the upload is canceled.
globalThis.readersOutcome = null;
globalThis.readers = async (base) => {
  await ny.fs.write("one.txt", "x");
  const task = ny.uploadFile({ url: base + "/held", filePath: "one.txt" });
  task.result.catch(() => {});
  const progress = task.progress[Symbol.asyncIterator]();
  const reads = [];
  for (let i = 0; i < 6; ++i)
    reads.push(progress.next().then(() => null, (error) => error.data?.detail ?? error.message));
  await task.cancel();
  const refusals = (await Promise.all(reads)).filter((text) => text && text.includes("receiver"));
  return [refusals.length > 0, [...new Set(refusals)]];
};

// A transfer that has just started, as the process quits.
globalThis.quitReady = false;
globalThis.startForQuit = async (base, kind) => {
  await ny.fs.write("quit.txt", "x");
  const task = kind === "upload" ? ny.uploadFile({ url: base + "/held", filePath: "quit.txt" })
    : ny.downloadFile({ url: base + "/slow.bin", filePath: "quit.bin" });
  task.result.catch(() => {});
  quitReady = true;
};
)JS";

// The person's home, where their Downloads folder is, at `path` while it lives.
struct PersonsHome {
    // HOME belongs to the whole process, so the tests make this object before the app and its
    // downloads, and it goes after them.
    explicit PersonsHome(stdfs::path at)
        : path(std::move(at))
    {
        stdfs::create_directories(path);
        ::setenv("HOME", path.c_str(), 1);
    }
    ~PersonsHome()
    {
        // An unset HOME and an empty one are kept apart: nothing remembered means that the
        // variable is removed again, not set to "".
        if (was)
            ::setenv("HOME", was->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    // A copy would put HOME back twice, the first time while the other object still needs it.
    PersonsHome(PersonsHome const&) = delete;
    PersonsHome& operator=(PersonsHome const&) = delete;
    // Members are initialized before the constructor's body runs, so this reads the old HOME
    // before setenv replaces it.
    std::optional<std::string> const was = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    stdfs::path const path;
};

// An HTTP server on a thread of its own. Its handlers run on the server's threads while the test
// reads from its own, so what they share (the release flag and the last upload) is kept under
// m_mutex.
class LoopbackPeer {
public:
    LoopbackPeer()
    {
        m_server.Get("/data.bin", [](httplib::Request const&, httplib::Response& response) {
            // 300 * 1024 is 307200 bytes, the size the tests look for in the result, in stat and
            // on disk.
            response.set_content(std::string(300 * 1024, 'd'), "application/octet-stream");
        });
        m_server.Get("/image", [](httplib::Request const&, httplib::Response& response) {
            // The length is given because the content is bytes, not text; the script counts 4 of
            // them in its temporary file.
            response.set_content(std::string("\x89PNG", 4), "image/png");
        });
        // 8 MiB in pieces of 16 KiB are 512 pieces, and at 20 ms before each the whole takes over
        // 10 s. That is the time in which a test can pause or cancel the download part way.
        m_server.Get("/slow.bin", [](httplib::Request const&, httplib::Response& response) {
            response.set_content_provider(8 * 1024 * 1024, "application/octet-stream",
                [](std::size_t, std::size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    std::string chunk(16 * 1024, 's');
                    // A write to a client that has gone gives false, which ends the sending, so a
                    // canceled download does not hold its server thread for the rest of the 10 s.
                    return sink.write(chunk.data(), chunk.size());
                });
        });
        // Answers only once the test has finished with the upload, or after 5 s.
        m_server.Post("/held", [this](httplib::Request const&, httplib::Response& response) {
            std::unique_lock lock(m_mutex);
            // The wait gives up the mutex while it sleeps, so the destructor can set the flag. The
            // predicate covers a release that came before the wait and a wake without cause.
            m_released_signal.wait_for(lock, std::chrono::seconds(5), [&] { return m_released; });
            response.set_content("late", "text/plain");
        });
        m_server.Post("/upload", [this](httplib::Request const& request, httplib::Response& response) {
            {
                // The block ends the lock before the answer is filled in, and the fields are
                // stored before the client can hear "stored". A test that has seen the upload's
                // result can therefore read them at once.
                std::lock_guard lock(m_mutex);
                m_upload_type = request.get_header_value("Content-Type");
                // Only the latest upload is kept, so a second one does not add to the first one's
                // parts.
                m_fields.clear();
                // The parts are held by field name, so they come in that order whatever order they
                // were sent in: "file" before "note". Content of 16 bytes or more is left out, and
                // the 307200-byte file reads "file|report.bin|307200|".
                for (auto const& [name, part] : request.files)
                    m_fields.push_back(name + "|" + part.filename + "|" + std::to_string(part.content.size()) + "|"
                        + (part.content.size() < 16 ? part.content : std::string()));
            }
            response.set_content("stored", "text/plain");
        });
        // Binding comes before the thread starts, so the port is known to base() as soon as the
        // constructor returns, and a port picked by the system cannot clash with another test's.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // The constructor returns with the server running, so neither a test's first transfer nor
        // the destructor's stop() can come too early for it.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The order matters: held uploads are let go first, then the server is stopped, then its
    // thread is joined. Without the release, the join could wait out the 5 s of a held handler.
    ~LoopbackPeer()
    {
        {
            // The flag is set under the mutex, so a handler that has just checked it and is about
            // to sleep cannot miss the notify that follows.
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_released_signal.notify_all();
        m_server.stop();
        m_thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The content type, then "name|filename|size|short content" of each part.
    std::pair<std::string, std::vector<std::string>> upload()
    {
        // Copies are returned, made under the lock, so the caller holds nothing that a later
        // upload could change.
        std::lock_guard lock(m_mutex);
        return { m_upload_type, m_fields };
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_released_signal;
    // Goes from false to true once, in the destructor, and never back.
    bool m_released = false;
    std::string m_upload_type;
    std::vector<std::string> m_fields;
};

// A loopback port whose connections the system takes and nobody answers: a transfer to it stays
// at its start, its request sent, waiting for the answer.
struct SilentPeer {
    // A step that fails leaves the port at 0, as a constructor cannot use gtest's ASSERT; the user
    // of the peer checks for 0 before it starts.
    SilentPeer()
    {
        // The zeroed address leaves the port at 0, which asks the system for a free one;
        // getsockname then tells which it was.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The calls run from left to right and the first failure stops the rest. Nothing ever
        // accepts, so the connections stay in the listen queue, and its length of 128 has to hold
        // those of all 30 rounds.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 128) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~SilentPeer() { ::close(fd); }
    // A copy would close the same descriptor twice.
    SilentPeer(SilentPeer const&) = delete;
    SilentPeer& operator=(SilentPeer const&) = delete;
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    // Opened before the constructor's body, which binds it. SOCK_CLOEXEC keeps the descriptor out
    // of the processes the test starts, which are to be clients and not owners of the port.
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
};

// The engine's control, which refuses every command while `refusing` is set (a transfer that
// cannot be reached, as when it has not started yet or has just ended) and cannot read its
// store while `store_failing` is.
class RefusingControl final : public transfer::download::DownloadControl {
public:
    // One control for the whole process: it is made and installed at the first call, and later
    // calls give the same one. It outlives every test, so a flag left set would carry over into
    // the next.
    static RefusingControl& installed()
    {
        static auto const control = [] {
            auto made = std::make_shared<RefusingControl>();
            EXPECT_TRUE(service::downloads::install_download_control(made));
            return made;
        }();
        return *control;
    }
    bool send_command(std::string const& task_id, transfer::download::ActiveDownloadCommand command) override
    {
        // While refusing, the command stops here and the engine does not hear of it, so the
        // download itself runs on.
        return !refusing && m_engine->send_command(task_id, command);
    }
    std::expected<std::optional<transfer::download::DownloadRecord>, transfer::download::DownloadError> get_record(
        stdfs::path const& state_dir, std::string const& task_id) override
    {
        // The error is the store's kind, with a text of its own by which the test recognizes it in
        // what the script is told.
        if (store_failing)
            return std::unexpected(transfer::download::DownloadError { transfer::download::DownloadError::Kind::Store,
                "downloads store unreadable" });
        return m_engine->get_record(state_dir, task_id);
    }
    std::expected<void, transfer::download::DownloadError> record_managed_download_paused(stdfs::path const& state_dir,
        std::string const& task_id, std::uint64_t downloaded_bytes, std::optional<std::uint64_t> total_bytes) override
    {
        return m_engine->record_managed_download_paused(state_dir, task_id, downloaded_bytes, total_bytes);
    }
    // The test's thread sets the flags and the commands may arrive on other threads, so they are
    // atomic.
    std::atomic<bool> refusing { false };
    std::atomic<bool> store_failing { false };

private:
    // Taken while this object is being made, before it is installed, so that it is the engine's
    // own control and the calls passed on do not come back here.
    std::shared_ptr<transfer::download::DownloadControl> m_engine = transfer::download::engine_download_control();
};

// Runs the script on the real workers. WorkerApp lends the temporary folder, the pool and the
// running app; this class adds the ways to start something in the script and to wait for its end.
class TransferOnWorkers : public ::testing::Test, protected WorkerApp {
protected:
    TransferOnWorkers()
        : WorkerApp("transfer-workers")
    {
    }
    // Done once, before the first test, so that the refusing control is in place before any
    // transfer starts.
    static void SetUpTestSuite()
    {
        register_ny_runtime();
        RefusingControl::installed();
    }
    // The variable is seen by the whole process, so TearDown takes it away again for the suites
    // that run after this one.
    void SetUp() override { ::setenv("VELMORA_DEV_WS_URL", "ws://127.0.0.1:5173", 1); }
    void TearDown() override { ::unsetenv("VELMORA_DEV_WS_URL"); }

    // The app alone cannot run scripts yet: each test goes on to create its service in the pool
    // before the first eval.
    std::shared_ptr<nyapp::NyApp> home_app() { return running_app("com.example.transfer", LOGIC, true); }
    // The 10 s bound one evaluation, not the work it starts. Longer work is started by a script
    // that ends in "true" and is then polled.
    nyapp::EvalReply eval(std::shared_ptr<nyapp::NyApp> const& app, std::string code)
    {
        return eval_on_worker(app, std::move(code), std::chrono::seconds(10));
    }
    // Run again in a process of its own (`VELMORA_TEST_QUIT_DURING` names the transfer), the test
    // starts the transfer against the first run's peer and quits the process at once; the first
    // run does that 30 times and wants every process to end whole, by itself.
    void quit_as_a_transfer_starts(std::string const& kind, std::string const& test)
    {
        // The variable tells the two runs apart. It is set for the child alone, so the child takes
        // this branch and starts no children of its own.
        if (char const* quitting = std::getenv(QUIT_DURING)) {
            auto app = home_app();
            ASSERT_TRUE(app);
            ASSERT_TRUE(m_pool->create_app_svc(app));
            auto started = eval(app, fmt::format("startForQuit(\"{}\", \"{}\"); true", std::getenv(QUIT_PEER), quitting));
            ASSERT_TRUE(started) << started.error().to_string();
            auto const deadline = std::chrono::steady_clock::now() + 30s;
            // A short pause between the looks puts the quit as close to the transfer's start as
            // can be. A failed eval counts as not ready yet.
            while (eval(app, "quitReady").value_or("") != "true" && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            std::printf("%s started, quitting\n", quitting);
            // Written out before the exit, so the parent gets the line even if the exit then hangs
            // or crashes.
            std::fflush(stdout);
            // exit() runs the destructors of the statics but leaves this function's locals as they
            // are: the app is still up and its transfer under way, which is the state a quit
            // meets.
            std::exit(0);
        }
        SilentPeer peer;
        // A peer that could not listen would have the transfers refused at once, and the rounds
        // would test nothing.
        ASSERT_NE(peer.port, 0);
        // The child is this same test program, found through the link that Linux keeps to the
        // running executable.
        auto const self = stdfs::read_symlink("/proc/self/exe").string();
        // Whether the exit meets the transfer's thread is a matter of timing, so one good round
        // proves little.
        for (int round = 0; round < 30; ++round) {
            auto child = velmora::testing::Child::spawn({ self, "--gtest_filter=TransferOnWorkers." + test },
                { std::string(QUIT_DURING) + "=" + kind, std::string(QUIT_PEER) + "=" + peer.base() });
            // 120 s leave room for the child's own wait of up to 30 s. No status after that means
            // that the exit hangs, and the threads' stacks show where.
            auto const status = child.wait_exit(120s);
            ASSERT_TRUE(status) << "round " << round << ": the quit hung" << child.thread_stacks();
            child.read_written();
            // A status of 0 is not enough: by default gtest also ends with 0 when the filter
            // matches no test. The line proves that the child got as far as the quit.
            ASSERT_NE(child.output.find(kind + " started, quitting"), std::string::npos) << "round " << round << ": " << child.output;
            ASSERT_EQ(*status, 0) << "round " << round << ": " << child.output;
        }
    }
    static constexpr char const* QUIT_DURING = "VELMORA_TEST_QUIT_DURING";
    static constexpr char const* QUIT_PEER = "VELMORA_TEST_QUIT_PEER";

    // Runs `call` (a promise) and gives its outcome as JSON text once it settles.
    std::string settled(std::shared_ptr<nyapp::NyApp> const& app, std::string const& call)
    {
        // The outcome is set back to null first, so an earlier call's answer cannot be taken for
        // this one's; for the same reason one app can have one call in flight here. JSON.stringify
        // gives no text for undefined, so a promise without a value is noted as 'resolved'. A
        // rejection becomes an array of three: 'rejected', the code and the detail or message.
        auto started = eval(app, "outcome = null; (" + call
                + ").then((v) => { outcome = JSON.stringify(v === undefined ? 'resolved' : v); }, (e) => { outcome = JSON.stringify(['rejected', e.code, e.data ? e.data.detail : e.message]); }); true");
        if (!started)
            return "not started: " + started.error().to_string();
        auto const deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto outcome = eval(app, "outcome");
            // A reply is itself JSON text: null while the promise is open, then a quoted string.
            // Parsing takes off that outer layer, so the reply "\"progress\"" comes back as
            // "progress" with its quotes, which is still JSON for the caller.
            if (outcome && *outcome != "null")
                return json::Value::parse(*outcome).get<std::string>();
            std::this_thread::sleep_for(20ms);
        }
        // Like "not started", this is plain words and not JSON, so it cannot equal an outcome a
        // test expects.
        return "not settled";
    }
};

TEST_F(TransferOnWorkers, APauseOrCancelTheTransferDoesNotTakeIsRefusedAndTheDownloadGoesOn)
{
    LoopbackPeer peer;
    auto app = home_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(m_pool->create_app_svc(app));
    // The comma lets one expression start the download, keep it in a global and give the promise
    // of its first event. The event proves that the transfer is running before any command is
    // refused.
    EXPECT_EQ(settled(app, fmt::format(R"(globalThis.slow = ny.downloadFile({{ url: "{}/slow.bin", filePath: "refused.bin" }}),
        slow.progress[Symbol.asyncIterator]().next().then((step) => step.value.kind))", peer.base())), R"("progress")");

    auto& control = RefusingControl::installed();
    control.refusing = true;
    // The store can still be read here, so the refusal is put down to a download that is not
    // found; the cancel below meets a store that fails and must give that reason instead.
    auto const paused = json::Value::parse(settled(app, "slow.pause()"));
    control.store_failing = true;
    auto const canceled = json::Value::parse(settled(app, "slow.cancel()"));
    // Both flags are cleared before the first ASSERT, which would leave the test on failure and
    // keep them set for the tests after it.
    control.refusing = false;
    control.store_failing = false;
    ASSERT_TRUE(paused.is_array() && paused.size() == 3) << paused.dump();
    EXPECT_EQ(paused[1], "E_INTERNAL");
    // The text goes on with the task's id, which differs from run to run, so just its start is
    // compared.
    EXPECT_TRUE(paused[2].get<std::string>().starts_with("download pause failed: download not found: download_")) << paused.dump();
    EXPECT_EQ(canceled, json::Value::parse(R"(["rejected", "E_INTERNAL", "download cancel failed: downloads store unreadable"])"));

    // Still running: the next cancel reaches the transfer and ends the task.
    EXPECT_EQ(settled(app, "slow.cancel().then(() => slow.result).then(() => 'completed', (e) => e.name + ' ' + e.code)"),
        R"("AbortError E_ABORT")");
}

// One script goes through files, downloads and uploads and returns a flat list, which is compared
// whole; then the server's view of the upload and the folders on disk are checked from outside the
// script.
TEST_F(TransferOnWorkers, ALogicUsesItsFilesDownloadsAndUploadsThroughTheWorkers)
{
    LoopbackPeer peer;
    auto app = home_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(m_pool->create_app_svc(app));
    // A failure is written as plain text with the error's message and data, so the poll below ends
    // at once and does not run into its deadline.
    auto started = eval(app, "scenario(" + fmt::format("\"{}\"", peer.base())
            + ").then((v) => { outcome = JSON.stringify(v); }, (e) => { outcome = 'failed: ' + e.message + ' ' + JSON.stringify(e.data); }); true");
    ASSERT_TRUE(started) << started.error().to_string();
    nyapp::EvalReply outcome;
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        outcome = eval(app, "outcome");
        if (outcome && *outcome != "null")
            break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(outcome && *outcome != "null");
    // Parsed twice: once for the eval's reply and once for the text that the script made with
    // JSON.stringify.
    auto const steps = json::Value::parse(json::Value::parse(*outcome).get<std::string>());
    // 307200 stands twice, from the result and from stat. The last entry covers three aborted
    // downloads: their endings went into a set, so one text means that all three ended alike. The
    // first and the third used the same filePath, so an output still held by the first would have
    // shown as a second ending.
    EXPECT_EQ(steps, json::Value::parse(R"([
        "b.txt", "alpha", false,
        "completed", "ny://userdata/downloads/data.bin", "userdata", 307200, 307200,
        "temp", true, "image/png", 4,
        "E_NETWORK", 5003,
        "downloadFile filePath must not contain empty, '.' or '..' segments",
        "AbortError", "E_ABORT", false,
        200, "stored",
        3000, "Network access denied: domain 'intranet' is not allowed by nyapp security policy",
        3000, "Network access denied: domain 'intranet' is not allowed by nyapp security policy",
        "AbortError E_ABORT"])"))
        << steps.dump();

    auto const [type, parts] = peer.upload();
    EXPECT_TRUE(type.starts_with("multipart/form-data; boundary=velmora-")) << type;
    // The file part carries the name given as fileName, not data.bin. The note has no file name,
    // and its 3 bytes are x, a quote and y, so the quote arrived unharmed.
    EXPECT_EQ(parts, (std::vector<std::string> { "file|report.bin|307200|", "note||3|x\"y" }));
    EXPECT_EQ(stdfs::file_size(app->user_data_dir() / "downloads" / "data.bin"), 300u * 1024);
    // No staging file or partial file is left behind, the canceled one's included once its
    // worker has seen the cancel.
    auto const leftovers = [&] {
        std::vector<std::string> names;
        for (auto const& entry : stdfs::recursive_directory_iterator(app->temp_dir() / ".download-staging"))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        return names;
    };
    auto const settle_by = std::chrono::steady_clock::now() + 10s;
    while (!leftovers().empty() && std::chrono::steady_clock::now() < settle_by)
        std::this_thread::sleep_for(20ms);
    // Looked at once more after the wait, and compared with an empty list so that a failure prints
    // the names left.
    EXPECT_EQ(leftovers(), std::vector<std::string> {});
}

// A file a mini-app saves into the person's Downloads folder is the person's, as their other
// programs' files are: it and the folder made for it take the person's umask, where the process's
// narrowed one made them 0600 and 0700, and its record on the downloads page names it there. The
// app's staging folder and the downloads records stay brevon's, owner-only.
TEST_F(TransferOnWorkers, AFileSavedIntoTheDownloadsFolderTakesThePersonsUmask)
{
    struct Case {
        mode_t persons_umask;
        mode_t file;
        mode_t folder;
    };
    velmora::testing::NarrowedUmask umasks;
    // Set before the app starts, and inside the test's temporary folder, so the real Downloads
    // folder is not touched.
    PersonsHome const person(m_dir.path() / "home");
    auto const& home = person.path;
    LoopbackPeer peer;
    auto app = home_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(m_pool->create_app_svc(app));
    // The Downloads grant holds while the app's session is open.
    app->session().set_status(nyapp::NyAppSessionStatus::Opened);
    auto const downloads = home / "Downloads";
    // A new file asks for 0666 and a folder for 0777, less the umask: 022 gives 0644 and 0755, 027
    // gives 0640 and 0750. With two masks, a fixed mode in the code could not pass both.
    for (auto const& c : { Case { 022, 0644, 0755 }, Case { 027, 0640, 0750 } }) {
        SCOPED_TRACE(c.persons_umask);
        // The folder has to be made anew under this round's umask, and the name report.bin has to
        // be free, or the second download would get a numbered name.
        stdfs::remove_all(downloads);
        umasks.set_persons(c.persons_umask);
        auto const saved = settled(app,
            fmt::format(R"(ny.downloadFile({{ url: "{}/data.bin", destination: "downloads", suggestedName: "report.bin" }}).result)",
                peer.base()));
        auto const file = downloads / "report.bin";
        EXPECT_EQ(json::Value::parse(saved),
            json::Value::parse(fmt::format(R"({{"uri": "{}", "storage": "downloads", "mimeType": "application/octet-stream", "sizeBytes": 307200}})",
                file.string())))
            << saved;
        EXPECT_EQ(mode_of(file), c.file);
        EXPECT_EQ(mode_of(downloads), c.folder);
        // Its record names the file where it now is, not the staging file it left, which read as
        // removed from disk.
        auto const listed = transfer::download::list_downloads(app->app_data_dir());
        ASSERT_TRUE(listed);
        // Any match will do, as the list can also hold the other round's record.
        EXPECT_TRUE(std::ranges::any_of(listed->downloads, [&](auto const& record) {
            return record.target_path == file.string() && record.status == transfer::download::DownloadStatus::Completed;
        })) << "no completed record of " << file;
        for (auto const& own : { app->temp_dir() / ".download-staging", app->app_data_dir() / "app_state" }) {
            ASSERT_TRUE(stdfs::is_directory(own)) << own;
            // 077 picks out the bits of group and others; none may be set on the folder, nor on
            // anything below it.
            EXPECT_EQ(mode_of(own) & 077, 0u) << own;
            for (auto const& entry : stdfs::recursive_directory_iterator(own))
                EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path();
        }
    }
}

// A download into the person's Downloads folder that stopped part way (paused, as brevon's end
// pauses it) and is resumed from the downloads page ends in that folder under the name the first
// run had, as a run that went through does: not in the app's staging folder it is fetched into.
TEST_F(TransferOnWorkers, AResumedDownloadIntoTheDownloadsFolderEndsThere)
{
    PersonsHome const person(m_dir.path() / "home");
    LoopbackPeer peer;
    auto app = home_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(m_pool->create_app_svc(app));
    app->session().set_status(nyapp::NyAppSessionStatus::Opened);
    // The empty catch keeps a rejected result from going unhandled. The loop over the progress
    // runs on by itself and notes the pause in a global, and the last "true" is what the eval
    // returns.
    auto const started = eval(app,
        fmt::format(R"(globalThis.saving = ny.downloadFile({{ url: "{}/slow.bin", destination: "downloads", suggestedName: "report.bin" }});
            saving.result.catch(() => {{}});
            globalThis.heardPaused = false;
            (async () => {{ for await (const event of saving.progress) if (event.kind === "paused") heardPaused = true; }})();
            true)",
            peer.base()));
    ASSERT_TRUE(started) << started.error().to_string();
    // The one record of the app's downloads, once `holds` of it.
    auto const record_when = [&](std::function<bool(transfer::download::DownloadRecord const&)> const& holds) {
        std::optional<transfer::download::DownloadRecord> found;
        auto const deadline = std::chrono::steady_clock::now() + 60s;
        while (!found && std::chrono::steady_clock::now() < deadline) {
            if (auto listed = transfer::download::list_downloads(app->app_data_dir());
                listed && listed->downloads.size() == 1 && holds(listed->downloads.front()))
                found = listed->downloads.front();
            else
                std::this_thread::sleep_for(20ms);
        }
        return found;
    };
    // Some bytes must have arrived, or the pause would not stop the download part way and the
    // resume would be a plain first run.
    ASSERT_TRUE(record_when([](auto const& record) { return record.downloaded_bytes > 0; })) << "the download never began";
    ASSERT_TRUE(eval(app, "saving.pause(); true"));
    // The app hears the pause once the transfer let go of its staging file.
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    while (eval(app, "heardPaused").value_or("") != "true" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(eval(app, "heardPaused").value_or(""), "true") << "the app never heard the pause";
    // The event and the stored record are two things, and the resume below works from the record,
    // so that is waited for as well.
    auto const paused = record_when([](auto const& record) { return record.status == transfer::download::DownloadStatus::Paused; });
    ASSERT_TRUE(paused) << "the download's record is not paused";

    // The call is given the task's id and the data folder but no destination, so where the file
    // belongs has to come from what was stored. It returns when the download has ended, which is
    // why the file is checked right after it.
    auto const resumed = transfer::download::retry_stored_download(paused->task_id, { .data_dir = app->app_data_dir() });
    ASSERT_TRUE(resumed) << resumed.error();
    auto const file = person.path / "Downloads" / "report.bin";
    ASSERT_TRUE(stdfs::is_regular_file(file)) << "the resumed download is not in the Downloads folder";
    // Exactly 8 MiB: what the first run fetched and what the second added fit together with
    // nothing missing or doubled.
    EXPECT_EQ(stdfs::file_size(file), 8u * 1024 * 1024);
    for (auto const& entry : stdfs::recursive_directory_iterator(app->temp_dir() / ".download-staging"))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " stayed in the staging folder";
    auto const stored = transfer::download::get_record(app->app_data_dir(), paused->task_id);
    // Two checks: the store could be read, and it has a record with this id.
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->status, transfer::download::DownloadStatus::Completed);
    EXPECT_EQ((*stored)->target_path, file.string());
}

// A download into the Downloads folder that the app paused and resumed, the person having saved
// a file of its name meanwhile: it is saved beside that file as "report (1).bin", which the
// result and the record name, and the person's file stays. It failed at its very end with
// "destination already exists", and what it had fetched was thrown away.
TEST_F(TransferOnWorkers, ADownloadResumedAfterThePersonTookItsNameIsSavedBesideTheirFile)
{
    PersonsHome const person(m_dir.path() / "home");
    LoopbackPeer peer;
    auto app = home_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(m_pool->create_app_svc(app));
    app->session().set_status(nyapp::NyAppSessionStatus::Opened);
    // Both ends of the result are written to one global as text, so the poll stops on a failure
    // too, and the failure's reason is shown.
    auto const started = eval(app,
        fmt::format(R"(globalThis.saving = ny.downloadFile({{ url: "{}/slow.bin", destination: "downloads", suggestedName: "report.bin" }});
            globalThis.saved = null;
            saving.result.then((r) => {{ saved = JSON.stringify(r); }}, (e) => {{ saved = "failed: " + (e.data ? e.data.detail : e.message); }});
            globalThis.heard = [];
            (async () => {{ for await (const event of saving.progress) heard.push(event.kind); }})();
            true)",
            peer.base()));
    ASSERT_TRUE(started) << started.error().to_string();
    // Waits for a script expression to be true. It is evaluated once more at the end, so the
    // answer is the state now and not the way the loop ended.
    auto const until = [&](std::string const& test) {
        auto const deadline = std::chrono::steady_clock::now() + 120s;
        while (eval(app, test).value_or("") != "true" && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return eval(app, test).value_or("") == "true";
    };
    ASSERT_TRUE(until("heard.includes('progress')")) << "the download never began";
    ASSERT_TRUE(eval(app, "saving.pause(); true"));
    // The person's file is to appear while the download rests, so the pause has to be complete
    // before it is written.
    ASSERT_TRUE(until("heard.includes('paused')")) << "the app never heard the pause";
    auto const downloads = person.path / "Downloads";
    // While it is fetched the download lies in the staging folder, so the Downloads folder need
    // not exist yet.
    stdfs::create_directories(downloads);
    std::ofstream(downloads / "report.bin") << "the person's own";

    // Resumed through the app's own task, so the same result promise settles; the test before this
    // one resumes from the stored record.
    ASSERT_TRUE(eval(app, "saving.resume(); true"));
    ASSERT_TRUE(until("saved !== null")) << "the download never ended";
    auto const file = downloads / "report (1).bin";
    // If the eval fails, the fallback parses to an empty string, which the next check turns down.
    auto const saved = json::Value::parse(eval(app, "saved").value_or("\"\"")).get<std::string>();
    // A failed download's text begins with "failed: " and is printed here, before it could break
    // the parse below.
    ASSERT_TRUE(saved.starts_with("{")) << saved;
    EXPECT_EQ(json::Value::parse(saved),
        json::Value::parse(fmt::format(R"({{"uri": "{}", "storage": "downloads", "mimeType": "application/octet-stream", "sizeBytes": {}}})",
            file.string(), 8 * 1024 * 1024)))
        << saved;
    std::ifstream kept(downloads / "report.bin");
    // Compared inside EXPECT_TRUE, so a file written over does not put its 8 MiB into the test's
    // output.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(kept), {}) == "the person's own") << "the person's file was written over";
    EXPECT_EQ(stdfs::file_size(file), 8u * 1024 * 1024);
    auto const listed = transfer::download::list_downloads(app->app_data_dir());
    ASSERT_TRUE(listed);
    // One record: the resume goes on with the first run's entry and adds none.
    ASSERT_EQ(listed->downloads.size(), 1u);
    EXPECT_EQ(listed->downloads.front().target_path, file.string());
    EXPECT_EQ(listed->downloads.front().status, transfer::download::DownloadStatus::Completed);
}

// The held upload keeps its progress open while six reads are started on one iterator, then it is
// canceled so that the waiting read ends too.
TEST_F(TransferOnWorkers, ASecondReaderOfAnUploadIsRefusedAsTheUploadsOwn)
{
    LoopbackPeer peer;
    auto app = home_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(m_pool->create_app_svc(app));
    auto started = eval(app, "readers(" + fmt::format("\"{}\"", peer.base())
            + ").then((v) => { readersOutcome = JSON.stringify(v); }, (e) => { readersOutcome = 'failed: ' + e.message; }); true");
    ASSERT_TRUE(started) << started.error().to_string();
    nyapp::EvalReply outcome;
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        outcome = eval(app, "readersOutcome");
        if (outcome && *outcome != "null")
            break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(outcome);
    ASSERT_NE(*outcome, "null");
    // The script returns whether any read was refused and the different texts of the refusals. How
    // many were refused depends on timing and is not checked; a single text means that they all
    // gave the upload's own reason.
    EXPECT_EQ(json::Value::parse(json::Value::parse(*outcome).get<std::string>()),
        json::Value::parse(R"([true, ["upload iterator receiver unexpectedly missing"]])"));
}

// A quit as an upload or a download starts ends the process whole: the exit waits for the
// transfer's thread, which the quit ended, before the statics it reads go.
TEST_F(TransferOnWorkers, AQuitAsAnUploadStartsEndsTheProcessWhole)
{
    // The second argument becomes the child's gtest filter, so it has to stay the same as this
    // test's name.
    quit_as_a_transfer_starts("upload", "AQuitAsAnUploadStartsEndsTheProcessWhole");
}

TEST_F(TransferOnWorkers, AQuitAsADownloadStartsEndsTheProcessWhole)
{
    // The child takes the kind from its environment and starts quit.bin from the silent peer, so
    // no byte of the download has arrived when the process quits.
    quit_as_a_transfer_starts("download", "AQuitAsADownloadStartsEndsTheProcessWhole");
}

}
}
