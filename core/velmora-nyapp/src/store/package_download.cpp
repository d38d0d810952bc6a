#include <velmora/nyapp/store/package_download.h>

#include <velmora/base/strings.h>

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>

namespace velmora::nyapp {

namespace fs = std::filesystem;

namespace {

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

}

std::expected<void, NyAppError> download_package(std::string_view url, fs::path const& destination,
    std::string_view sha256, PackageDownloadOptions const& options)
{
    auto const expected = base::trim(sha256);
    if (expected.empty())
        return std::unexpected(NyAppError::invalid_parameter("a package download needs its SHA-256 checksum"));
    std::error_code error;
    fs::create_directories(destination.parent_path(), error);
    auto downloaded = transfer::package_download::download_package(std::string(url), destination, expected, {}, options);
    if (!downloaded)
        return std::unexpected(NyAppError::io(fmt::format("Failed to download {}: {}", url, downloaded.error())));
    return {};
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
