// A mini-app's logic on the real logic workers uses its files and the network: it writes,
// reads, lists, renames and removes files, downloads from a loopback server into its user
// data and its temporary storage, follows a download's progress, cancels one, and uploads a
// file as a multipart form, all through the app's network guard.

#include "logic_fixture.h"

#include <velmora/logic/ny_api.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/workers/logic_extensions.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/recording_ui.h>
#include <velmora/testing/temp_dir.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace velmora::logic::testing {
namespace {

namespace stdfs = std::filesystem;

// The scenario awaits its steps one after another and pushes each result into one flat array,
// which the test compares element by element, so a push added or moved here shifts the expected
// list too. The global outcome stays null until the handlers that the test attaches to the
// returned promise set it; that null is what the polling loop waits to see replaced.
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
  return steps;
};
)JS";

// An HTTP server on its own thread. Its handlers run on the server's threads while the test reads
// from another, so what the upload handler records is kept under m_mutex and handed out as copies.
class LoopbackPeer {
public:
    LoopbackPeer()
    {
        m_server.Get("/data.bin", [](httplib::Request const&, httplib::Response& response) {
            // 300 * 1024 is 307200 bytes, the number that comes back as sizeBytes, as the stat
            // size, as the size of the uploaded part and as the file size on disk. Change them
            // together.
            response.set_content(std::string(300 * 1024, 'd'), "application/octet-stream");
        });
        m_server.Get("/image", [](httplib::Request const&, httplib::Response& response) {
            response.set_content(std::string("\x89PNG", 4), "image/png");
        });
        m_server.Get("/slow.bin", [](httplib::Request const&, httplib::Response& response) {
            // 8 MiB in chunks of 16 KiB makes 512 chunks, each after a 20 ms pause, so the whole
            // body takes over ten seconds. The script cancels after the first progress event,
            // while most of the body is still unsent.
            response.set_content_provider(8 * 1024 * 1024, "application/octet-stream",
                [](std::size_t, std::size_t, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    std::string chunk(16 * 1024, 's');
                    // A failed write returns false, which ends the response once the client has
                    // gone away.
                    return sink.write(chunk.data(), chunk.size());
                });
        });
        m_server.Post("/upload", [this](httplib::Request const& request, httplib::Response& response) {
            {
                std::lock_guard lock(m_mutex);
                m_upload_type = request.get_header_value("Content-Type");
                m_fields.clear();
                // The parts are held in a map ordered by name, so "file" is recorded before "note"
                // whatever their order in the request body.
                for (auto const& [name, part] : request.files)
                    m_fields.push_back(name + "|" + part.filename + "|" + std::to_string(part.content.size()) + "|"
                        + (part.content.size() < 16 ? part.content : std::string()));
            }
            response.set_content("stored", "text/plain");
        });
        // The system picks a free port, so runs side by side do not collide. Binding happens
        // before the thread starts, so m_port is final by the time base() or the server thread can
        // need it.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits for the accept loop to run, so that the destructor's stop() has a running loop to
        // end; otherwise its join() could wait without end.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackPeer()
    {
        // stop() makes listen_after_bind() return. It has to come before join(), which waits for
        // just that.
        m_server.stop();
        m_thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The content type, then "name|filename|size|short content" of each part.
    std::pair<std::string, std::vector<std::string>> upload()
    {
        std::lock_guard lock(m_mutex);
        return { m_upload_type, m_fields };
    }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_upload_type;
    std::vector<std::string> m_fields;
};

class TransferOnWorkers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The list of extensions outlives a single suite, so a repeated run in the same process
        // finds the runtime by name and does not register it twice.
        for (auto const& registered : nyapp::logic_extensions())
            if (registered.extension && registered.extension->name() == "NyLogicRuntime")
                return;
        nyapp::register_logic_extension(std::make_shared<NyLogicRuntime>(), true);
    }
    void SetUp() override { ::setenv("VELMORA_DEV_WS_URL", "ws://127.0.0.1:5173", 1); }
    // The environment belongs to the whole process; without this the value would reach the tests
    // that run later.
    void TearDown() override { ::unsetenv("VELMORA_DEV_WS_URL"); }

    // Lays out an installed app on disk, a manifest and the script, then opens it as the home app.
    // Returns null after recording a failure, so callers must check the pointer.
    std::shared_ptr<nyapp::NyApp> home_app()
    {
        auto const appid = "com.example.transfer";
        auto const dir = m_dir.path() / "data" / "velmora" / "nyapps" / "installed";
        stdfs::create_directories(dir);
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete before the app is created from them.
        std::ofstream(dir / "nyapp.json") << R"({"appId": "com.example.transfer", "appName": "T", "version": "1.0.0",
            "pages": [{"name": "home", "path": "pages/home/index.html"}]})";
        std::ofstream(dir / "logic.js") << LOGIC;
        nyapp::NyAppStoreAccess store {
            .installed_record = [](std::string_view, update::Channel) { return std::optional<nyapp::metadata::NyAppRecord>(); },
            .fingermark = [](std::string_view, update::Channel) { return std::string("installed"); },
            .bundled_asset_available = [](std::string_view) { return false; },
        };
        auto made = nyapp::NyApp::new_as_home(appid, m_platform, m_pool, update::Channel::Release, store);
        // An ASSERT macro returns without a value and would not compile in this function, hence
        // the expectation followed by an explicit return.
        EXPECT_TRUE(made) << made.error().to_string();
        if (!made)
            return nullptr;
        std::shared_ptr<nyapp::NyApp> app = std::move(*made);
        nyapp::NyApp::bind_and_seal_resource_grants(app);
        return app;
    }

    // Turns the pool's callback into a blocking call with a limit of ten seconds, reported as a
    // runtime error when it passes.
    nyapp::EvalReply eval(std::shared_ptr<nyapp::NyApp> const& app, std::string code)
    {
        // Shared with the callback, because a reply may arrive after the wait has timed out and
        // this function has returned; the promise must still exist then.
        auto promise = std::make_shared<std::promise<nyapp::EvalReply>>();
        auto answer = promise->get_future();
        m_pool->eval_app_service(app, std::move(code), [promise](nyapp::EvalReply reply) { promise->set_value(std::move(reply)); });
        if (answer.wait_for(10s) != std::future_status::ready)
            return std::unexpected(nyapp::NyAppError::runtime("timed out"));
        return answer.get();
    }

    // Declared first because the platform's directories are built from its path, and so destroyed
    // last, after the pool and the platform.
    velmora::testing::TempDir m_dir { "transfer-workers" };
    std::shared_ptr<platform::Platform> m_platform = platform::Platform::create({
        .data_dir = (m_dir.path() / "data").string(),
        .cache_dir = (m_dir.path() / "cache").string(),
        .market_name = "test",
        .ui = std::make_shared<platform::testing::RecordingUi>(),
    });
    std::shared_ptr<nyapp::LogicWorkerPool> m_pool = nyapp::LogicWorkerPool::init({}).value();
};

TEST_F(TransferOnWorkers, ALogicUsesItsFilesDownloadsAndUploadsThroughTheWorkers)
{
    // Declared before the app, so the server is still there until the app's pointer has been
    // released.
    LoopbackPeer peer;
    auto app = home_app();
    ASSERT_TRUE(app);
    ASSERT_TRUE(m_pool->create_app_svc(app));
    // The trailing "; true" makes the evaluation answer at once while the scenario goes on. A
    // rejection also fills outcome, with a "failed:" text, so the loop below ends early instead of
    // running to its deadline.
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
    // Parsed twice: the reply is the JSON form of a script string, and that string is itself the
    // JSON text of the steps.
    auto const steps = json::Value::parse(json::Value::parse(*outcome).get<std::string>());
    EXPECT_EQ(steps, json::Value::parse(R"([
        "b.txt", "alpha", false,
        "completed", "ny://userdata/downloads/data.bin", "userdata", 307200, 307200,
        "temp", true, "image/png", 4,
        "E_NETWORK", 5003,
        "downloadFile filePath must not contain empty, '.' or '..' segments",
        "AbortError", "E_ABORT", false,
        200, "stored"])"))
        << steps.dump();

    auto const [type, parts] = peer.upload();
    EXPECT_TRUE(type.starts_with("multipart/form-data; boundary=velmora-")) << type;
    EXPECT_EQ(parts, (std::vector<std::string> { "file|report.bin|307200|", "note||3|x\"y" }));
    EXPECT_EQ(stdfs::file_size(app->user_data_dir() / "downloads" / "data.bin"), 300u * 1024);
    // No staging file or partial file is left behind, the canceled one's included once its
    // worker has seen the cancel.
    auto const leftovers = [&] {
        std::vector<std::string> names;
        // Directories may remain, since only regular files are counted. The iterator throws if the
        // staging directory does not exist, so the downloads must have created it.
        for (auto const& entry : stdfs::recursive_directory_iterator(app->temp_dir() / ".download-staging"))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        return names;
    };
    auto const settle_by = std::chrono::steady_clock::now() + 10s;
    while (!leftovers().empty() && std::chrono::steady_clock::now() < settle_by)
        std::this_thread::sleep_for(20ms);
    // Compares the list instead of testing for emptiness, so a failure prints the names of the
    // files left.
    EXPECT_EQ(leftovers(), std::vector<std::string> {});
}

}
}
