#include <velmora/nyapp/store/package_download.h>

#include <velmora/nyapp/store/archive.h>

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <thread>

namespace velmora::nyapp {

namespace fs = std::filesystem;

namespace {

struct Transfer {
    CURL* curl = nullptr;
    int fd = -1;
    curl_off_t resumed_from = 0;
    bool checked_status = false;
    bool failed_write = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.checked_status) {
        transfer.checked_status = true;
        long status = 0;
        curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
        // A server that ignores the range sends the whole body again: start over.
        if (transfer.resumed_from > 0 && status == 200) {
            if (::ftruncate(transfer.fd, 0) != 0 || ::lseek(transfer.fd, 0, SEEK_SET) != 0) {
                transfer.failed_write = true;
                return 0;
            }
        }
    }
    std::size_t const total = size * count;
    std::size_t done = 0;
    while (done < total) {
        auto const written = ::write(transfer.fd, data + done, total - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            transfer.failed_write = true;
            return 0;
        }
        done += static_cast<std::size_t>(written);
    }
    return total;
}

void global_init()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The options every transfer shares: web protocols only, a few redirects, an HTTP error status
// fails the transfer, and the reason lands in `error_text`.
void set_common_options(CURL* curl, char const* url, char* error_text)
{
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
}

std::string failure_text(CURLcode code, char const* error_text)
{
    return error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
}

// One attempt; answers the error text, or nothing when the body arrived whole.
std::optional<std::string> attempt(std::string const& url, fs::path const& partial, PackageDownloadOptions const& options)
{
    int const fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::error_code(errno, std::generic_category()).message();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    Transfer transfer { curl.get(), fd, static_cast<curl_off_t>(::lseek(fd, 0, SEEK_END)) };
    if (transfer.resumed_from < 0)
        transfer.resumed_from = 0;
    char error_text[CURL_ERROR_SIZE] = {};
    set_common_options(curl.get(), url.c_str(), error_text);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME,
        std::max(1L, static_cast<long>(options.stall_timeout.count() / 1000)));
    curl_easy_setopt(curl.get(), CURLOPT_RESUME_FROM_LARGE, transfer.resumed_from);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    auto const code = curl_easy_perform(curl.get());
    ::close(fd);
    if (transfer.failed_write)
        return std::string("Failed to write the download");
    if (code == CURLE_OK)
        return std::nullopt;
    // A range past the end: what is there may already be the whole file; the checksum decides.
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status == 416 && transfer.resumed_from > 0)
            return std::nullopt;
        return fmt::format("HTTP status {}", status);
    }
    return failure_text(code, error_text);
}

}

std::expected<void, NyAppError> download_package(std::string_view url, fs::path const& destination,
    fs::path const& partial, std::string_view sha256, PackageDownloadOptions const& options)
{
    if (sha256.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return std::unexpected(NyAppError::invalid_parameter("a package download needs its SHA-256 checksum"));
    global_init();
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    std::string const target(url);
    std::string last_error = "no attempt made";
    int const attempts = std::max(1, options.attempts);
    auto failed = [&](int round, std::string text) {
        last_error = std::move(text);
        if (round + 1 < attempts && options.on_retry)
            options.on_retry(round + 1, attempts, last_error);
    };
    for (int round = 0; round < attempts; ++round) {
        if (round > 0) {
            auto const index = static_cast<std::size_t>(round - 1);
            std::this_thread::sleep_for(
                index < options.retry_delays.size() ? options.retry_delays[index] : options.retry_delay * round);
        }
        auto failure = attempt(target, partial, options);
        if (failure) {
            failed(round, *failure);
            continue;
        }
        if (auto verified = verify_sha256(partial, sha256); !verified) {
            // A wrong body is not resumed: start the next attempt from nothing.
            fs::remove(partial, error);
            failed(round, verified.error().text());
            continue;
        }
        fs::rename(partial, destination, error);
        if (error)
            return std::unexpected(NyAppError::from(error));
        return {};
    }
    fs::remove(partial, error);
    return std::unexpected(NyAppError::io(fmt::format("Failed to download {}: {}", url, last_error)));
}

std::expected<void, std::string> download_file(std::string_view url, fs::path const& destination,
    std::chrono::milliseconds total, std::chrono::milliseconds connect)
{
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        return std::unexpected(std::string("could not start a transfer"));
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(destination.c_str(), "wb"), std::fclose);
    if (!file)
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    std::string const target(url);
    char error_text[CURL_ERROR_SIZE] = {};
    set_common_options(curl.get(), target.c_str(), error_text);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, file.get());
    auto const code = curl_easy_perform(curl.get());
    if (std::fflush(file.get()) != 0 && code == CURLE_OK)
        return std::unexpected(std::error_code(errno, std::generic_category()).message());
    if (code != CURLE_OK)
        return std::unexpected(failure_text(code, error_text));
    return {};
}

}
