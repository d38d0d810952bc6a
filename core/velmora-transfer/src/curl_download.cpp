/*
 * Downloads a package with libcurl on a thread of its own, appending to the partial file and
 * renaming it to the destination once whole. start fills a Transfer and hands it to the thread;
 * run sets curl up, and curl calls on_body with the same Transfer as bytes arrive. A refusal found
 * in on_body is left there as the failure text, which run reads before curl's own result. The
 * outcome goes back through the completion, while start itself answers only whether the thread
 * could be created.
 */
#include <velmora/base/thread.h>
#include <velmora/transfer/package_download.h>

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <thread>

namespace velmora::transfer::package_download {

namespace fs = std::filesystem;

namespace {

// The file and curl pointers are borrowed: their owners are locals of run, so they may be used
// only while it runs.
struct Transfer {
    TransferRequest request;
    fs::path partial;
    std::FILE* file = nullptr;
    std::uint64_t offset = 0;
    CURL* curl = nullptr;
    bool started_body = false;
    std::string failure; // set when the body was refused
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    auto const length = size * count;
    if (!transfer.started_body) {
        transfer.started_body = true;
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        // Checked at the first chunk, before a byte is written, so the error page of a 404 is not
        // added to the partial file. Returning 0 for a chunk that has bytes makes curl stop with a
        // write error.
        if (status < 200 || status > 299) {
            transfer.failure = "http status: " + std::to_string(status);
            return 0;
        }
        // A server that ignores the range sends the whole package again: start the file over.
        if (transfer.offset > 0 && status != 206) {
            if (std::fflush(transfer.file) != 0 || ::ftruncate(::fileno(transfer.file), 0) != 0
                || std::fseek(transfer.file, 0, SEEK_SET) != 0) {
                transfer.failure = "write " + transfer.partial.string() + ": cannot restart the partial file";
                return 0;
            }
        }
    }
    if (std::fwrite(data, 1, length, transfer.file) != length) {
        transfer.failure = "write " + transfer.partial.string() + ": the disk refused the data";
        return 0;
    }
    if (transfer.request.observer)
        transfer.request.observer->on_chunk(length);
    return length;
}

// Curl's detailed message is preferred, its general text for the code being used when the detail
// is empty. A code without its own case, such as a refused connection, begins with "request
// failed".
std::string transport_error(CURLcode code, char const* detail)
{
    std::string const text = detail && *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return "request timeout: " + text;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
        return "read frame: " + text;
    case CURLE_SEND_ERROR:
        return "stream task: " + text;
    default:
        return "request failed: " + text;
    }
}

std::expected<void, std::string> run(Transfer& transfer)
{
    static std::once_flag curl_ready;
    // Transfers run on separate threads, so the global setup is guarded to be done once here.
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return std::unexpected(std::string("request failed: cannot create a transfer"));
    transfer.curl = curl.get();

    std::error_code dir_error;
    if (auto parent = transfer.partial.parent_path(); !parent.empty())
        fs::create_directories(parent, dir_error);
    // Append mode creates the file or keeps its bytes, and the size found below becomes the
    // offset: 4096 bytes held ask the server for the rest from byte 4096. A parent directory that
    // could not be made shows up as a failed open.
    transfer.file = std::fopen(transfer.partial.c_str(), "ab");
    if (!transfer.file)
        return std::unexpected("write " + transfer.partial.string() + ": cannot open the partial file");
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(transfer.file, std::fclose);
    std::fseek(transfer.file, 0, SEEK_END);
    transfer.offset = static_cast<std::uint64_t>(std::ftell(transfer.file));

    char detail[CURL_ERROR_SIZE] = {};
    auto* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, transfer.request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    // Without this curl may use signals for time-outs, which does not suit a process with several
    // threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.request.request_timeout.count() * 1000));
    curl_easy_setopt(
        handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer.request.connect_timeout.count() * 1000));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    if (transfer.offset > 0)
        curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(transfer.offset));

    auto const code = curl_easy_perform(handle);
    if (!transfer.failure.empty())
        return std::unexpected(transfer.failure);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // An answer without a body does not call on_body, so the status is tested here too, for an
    // empty 404 for instance.
    if (code == CURLE_OK && (status < 200 || status > 299))
        return std::unexpected("http status: " + std::to_string(status));
    if (code == CURLE_RANGE_ERROR || (code != CURLE_OK && status >= 400))
        return std::unexpected("http status: " + std::to_string(status == 0 ? 416 : status));
    if (code != CURLE_OK)
        return std::unexpected(transport_error(code, detail));

    // The data is flushed to disk and the file closed before the rename, so the destination's name
    // does not appear over unwritten content. A failure up to here leaves the partial file under
    // its own name.
    if (std::fflush(transfer.file) != 0 || ::fsync(::fileno(transfer.file)) != 0)
        return std::unexpected("write " + transfer.partial.string() + ": cannot flush the partial file");
    file.reset();
    transfer.file = nullptr;
    std::error_code rename_error;
    fs::rename(transfer.partial, transfer.request.destination, rename_error);
    if (rename_error)
        return std::unexpected("rename " + transfer.partial.string() + ": " + rename_error.message());
    return {};
}

class CurlDownloadFacility final : public DownloadFacility {
public:
    std::expected<void, std::string> start(TransferRequest request, Completion done) override
    {
        auto transfer = std::make_shared<Transfer>();
        // Must come before the request is moved away on the next line.
        transfer->partial = partial_path(request.destination);
        transfer->request = std::move(request);
        try {
            // Nobody joins the detached thread; its share of the pointer keeps the Transfer alive
            // until run has ended.
            std::thread([transfer, done = std::move(done)]() mutable {
                base::set_current_thread_name("velmora-download");
                auto result = run(*transfer);
                if (transfer->request.observer)
                    transfer->request.observer->on_end(result.has_value());
                done.send(std::move(result));
            }).detach();
        } catch (std::system_error const& error) {
            return std::unexpected(std::string(error.what()));
        }
        return {};
    }
};

}

// One facility serves all callers: it holds no state, as start makes a new Transfer for each
// download.
std::shared_ptr<DownloadFacility> curl_download_facility()
{
    static auto const facility = std::make_shared<CurlDownloadFacility>();
    return facility;
}

}
