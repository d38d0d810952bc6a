// The transfer engine's download of a 200 MB body from a loopback server into a file, measured
// against the floor for that work: a raw libcurl transfer (one easy handle with the engine's
// receive buffer, a write callback that writes each chunk to the file) of the same body from the
// same server.
//
// Both run in the same process, in interleaved rounds; the figures are the medians over the
// rounds. Reported: the time of each, the engine's throughput as a ratio of the raw transfer's
// (1 is as fast as the floor), and the peak resident memory the engine's download adds, as a
// ratio of the body's size (it streams: far below 1).
//
// The store's road as well: a 1 GiB body downloaded as the browser downloads it, through the
// engine with its downloads store (the record, the resume data and their progress), against
// curl's own `--output` of the same body from the same server in the same run.
//
// Usage: transfer_bench [rounds]

#define VELMORA_LOOPBACK_SERVER_ONLY
#include "loopback_server.h"

#include "bench_measure.h"

#include <velmora/transfer/browser_downloads.h>
#include <velmora/transfer/download_manager.h>
#include <velmora/transfer/downloads_store.h>

#include <curl/curl.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace velmora::bench;

constexpr std::size_t BODY_SIZE = 200 * 1024 * 1024;
constexpr std::size_t STORE_BODY_SIZE = std::size_t { 1 } << 30;
constexpr double MIB = 1024.0 * 1024.0;

// The floor: libcurl's own transfer with the settings the engine gives its transfers (a 256 KiB
// receive buffer), every chunk written to the file as it comes with write(2), as the engine
// writes it, without a stdio buffer in between.
std::optional<double> raw_transfer_ms(std::string const& url, fs::path const& file)
{
    int const fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::nullopt;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &fd);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t size, std::size_t count, void* user) {
        int const out = *static_cast<int*>(user);
        std::size_t const length = size * count;
        for (std::size_t written = 0; written < length;) {
            auto const n = ::write(out, data + written, length - written);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return std::size_t { 0 };
            }
            written += static_cast<std::size_t>(n);
        }
        return length;
    });
    auto const start = Clock::now();
    CURLcode const result = curl_easy_perform(easy);
    ::close(fd);
    double const elapsed = ms_since(start);
    curl_easy_cleanup(easy);
    std::error_code error;
    if (result != CURLE_OK || fs::file_size(file, error) != BODY_SIZE)
        return std::nullopt;
    fs::remove(file, error);
    return elapsed;
}

struct EngineRun {
    double ms = 0;
    double peak_added = 0;
};

std::optional<EngineRun> engine_transfer(std::string const& url, fs::path const& file)
{
    reset_peak();
    auto const before = resident();
    auto const start = Clock::now();
    auto result = velmora::transfer::download::download_to_path_with_behavior(file, { url, {} }, std::nullopt, std::nullopt,
        { .request_timeout = std::chrono::minutes(10), .connect_timeout = std::nullopt, .max_retries = 0,
            .retry_delay = std::chrono::milliseconds(0) },
        nullptr);
    double const elapsed = ms_since(start);
    if (!result || result->size != BODY_SIZE) {
        std::fprintf(stderr, "the engine's download failed: %s\n", result ? "short body" : result.error().message.c_str());
        return std::nullopt;
    }
    std::error_code error;
    fs::remove(file, error);
    return EngineRun { elapsed, static_cast<double>(peak_resident()) - static_cast<double>(before) };
}

// curl's own command writing the body to a file, as a person would fetch it instead.
std::optional<double> curl_output_ms(std::string const& url, fs::path const& file)
{
    std::string const output = file.string();
    char const* const argv[] = { "curl", "--silent", "--show-error", "--fail", "--output", output.c_str(), url.c_str(), nullptr };
    auto const start = Clock::now();
    pid_t child = 0;
    if (::posix_spawnp(&child, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return std::nullopt;
    int status = 0;
    ::waitpid(child, &status, 0);
    double const elapsed = ms_since(start);
    std::error_code error;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || fs::file_size(file, error) != STORE_BODY_SIZE)
        return std::nullopt;
    fs::remove(file, error);
    return elapsed;
}

// A browser's download: the engine with its downloads store, each event recorded as the
// browser's, the file placed in the person's folder.
std::optional<double> store_road_ms(std::string const& url, fs::path const& dir, int round)
{
    namespace dl = velmora::transfer::download;
    auto const data = dir / "browser-data";
    auto const id = "bench-" + std::to_string(round);
    auto task = dl::DownloadTask::create(url, dir / "Downloads").with_browser_persistence(data, id);
    task.request.suggested_filename = "store-road.bin";
    task.behavior = { .request_timeout = std::chrono::minutes(10), .connect_timeout = std::nullopt, .max_retries = 0,
        .retry_delay = std::chrono::milliseconds(0) };
    auto commands = dl::register_active_download(id);
    auto const start = Clock::now();
    auto result = dl::run_browser_download_task(std::move(task), commands, id, "tab-1", dl::BrowserRecording { data, {} });
    double const elapsed = ms_since(start);
    dl::unregister_active_download(id);
    if (!result || result->size != STORE_BODY_SIZE) {
        std::fprintf(stderr, "the store's download failed: %s\n", result ? "short body" : result.error().message.c_str());
        return std::nullopt;
    }
    std::error_code error;
    fs::remove(result->path, error);
    return elapsed;
}

}

int main(int argc, char** argv)
{
    int const rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::string const block(1 << 20, 'v');
    velmora::script::testing::LoopbackServer server([&](auto const&, auto& reply) {
        reply.head(200, "OK", { { "Content-Type", "application/octet-stream" } }, BODY_SIZE);
        for (std::size_t at = 0; at < BODY_SIZE; at += block.size())
            if (!reply.write(block))
                return;
    });
    velmora::script::testing::LoopbackServer big_server([&](auto const&, auto& reply) {
        reply.head(200, "OK", { { "Content-Type", "application/octet-stream" } }, STORE_BODY_SIZE);
        for (std::size_t at = 0; at < STORE_BODY_SIZE; at += block.size())
            if (!reply.write(block))
                return;
    });
    auto const url = server.url("/big");
    auto const big_url = big_server.url("/big.bin");
    auto const dir = fs::temp_directory_path() / ("transfer-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    // The browser's store is open before any download starts (it lists them): made here, as
    // brevon makes it at its start, and not timed with the first download.
    if (auto opened = velmora::transfer::download::downloads_store(dir / "browser-data"); !opened) {
        std::fprintf(stderr, "the downloads store did not open: %s\n", opened.error().display().c_str());
        fs::remove_all(dir);
        return 1;
    }
    std::vector<double> raw, engine, engine_peak, curl_cli, store_road;
    for (int round = 0; round < rounds; ++round) {
        auto const floor = raw_transfer_ms(url, dir / "raw.bin");
        auto const ours = engine_transfer(url, dir / "engine.bin");
        if (!floor || !ours) {
            std::fprintf(stderr, "round %d failed\n", round);
            fs::remove_all(dir);
            return 1;
        }
        raw.push_back(*floor);
        engine.push_back(ours->ms);
        engine_peak.push_back(ours->peak_added);
        // Each goes first in every other round: the one that follows meets the page cache and
        // the write-back the other left.
        std::optional<double> by_curl, by_store;
        if (round % 2 == 0) {
            by_curl = curl_output_ms(big_url, dir / "curl.bin");
            by_store = store_road_ms(big_url, dir, round);
        } else {
            by_store = store_road_ms(big_url, dir, round);
            by_curl = curl_output_ms(big_url, dir / "curl.bin");
        }
        if (!by_curl || !by_store) {
            std::fprintf(stderr, "round %d of the store's road failed\n", round);
            fs::remove_all(dir);
            return 1;
        }
        curl_cli.push_back(*by_curl);
        store_road.push_back(*by_store);
    }
    fs::remove_all(dir);

    double const floor_ms = median(raw);
    double const engine_ms = median(engine);
    auto const mb_per_s = [](double ms) { return static_cast<double>(BODY_SIZE) / MIB / (ms / 1000.0); };
    double const added = *std::max_element(engine_peak.begin(), engine_peak.end());
    std::printf("download of %.0f MiB from loopback into a file, medians of %d interleaved rounds\n", BODY_SIZE / MIB, rounds);
    std::printf("%-26s %8.1f ms %8.0f MiB/s\n", "raw libcurl", floor_ms, mb_per_s(floor_ms));
    std::printf("%-26s %8.1f ms %8.0f MiB/s   throughput ratio %5.2fx of raw\n", "transfer engine", engine_ms,
        mb_per_s(engine_ms), floor_ms / engine_ms);
    std::printf("%-26s %8.1f MiB added at peak (%.3fx the body)\n", "engine memory", added / MIB, added / BODY_SIZE);
    double const curl_ms = median(curl_cli);
    double const road_ms = median(store_road);
    auto const big_mb_per_s = [](double ms) { return static_cast<double>(STORE_BODY_SIZE) / MIB / (ms / 1000.0); };
    std::printf("download of %.0f MiB from loopback as the browser downloads it, medians of %d interleaved rounds\n",
        STORE_BODY_SIZE / MIB, rounds);
    std::printf("%-26s %8.1f ms %8.0f MiB/s\n", "curl --output", curl_ms, big_mb_per_s(curl_ms));
    std::printf("%-26s %8.1f ms %8.0f MiB/s   throughput ratio %5.2fx of curl (goal 0.8x or more)\n",
        "engine with its store", road_ms, big_mb_per_s(road_ms), curl_ms / road_ms);
    curl_global_cleanup();
    return 0;
}
