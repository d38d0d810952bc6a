#pragma once

// Downloads started from browser tabs: a download a tab's web view hands over, or one the user
// interface asks for, runs as a task of the transfer engine with browser persistence, so that
// it is stored as a browser-owned download, and every engine event is recorded in the
// downloads store and published to the browser mini-app, whose downloads page shows it.

#include <velmora/browser/error.h>
#include <velmora/transfer/browser_downloads.h>
#include <velmora/transfer/downloads_store.h>
#include <velmora/webview/traits.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::browser {

// What a download run needs of the running system.
struct BrowserDownloadContext {
    // The platform's data directory: its downloads store and, through the host settings, the
    // download directory.
    std::filesystem::path data_dir;
    // The script runtime's user agent, sent when the request names none.
    std::optional<std::string> default_user_agent;
    // Publishes a browser download event on the browser mini-app's event bus.
    std::function<void(std::string const& name, std::string const& payload)> publish;
};

// The engine's request for a download a web view handed over.
transfer::download::DownloadRequest download_request_of(webview::DownloadRequest const& request);

// How a download ended for whoever asked for it: the reason of a failure, or nothing when the
// file is whole or the download was paused (a paused download can still be resumed).
using DownloadEnded = std::move_only_function<void(std::optional<std::string> failure)>;

// Runs the whole download under a new task id (blocking) and returns the task id; `ended`, when
// given, hears how it ended.
std::string browser_download_resource(BrowserDownloadContext const& context, std::string const& tab_id,
    transfer::download::DownloadRequest request, DownloadEnded ended = {});
// Spawns browser_download_resource on the host executor and returns at once.
void start_native_browser_download(BrowserDownloadContext context, std::string tab_id,
    transfer::download::DownloadRequest request, DownloadEnded ended = {});
// Starts the retry of a stored paused or failed download that allows it. Refusals:
// "download not found: {}", "download is not retryable", "download cannot be retried",
// "download is already active", "download retry context is unavailable".
std::expected<void, transfer::download::DownloadsError> retry_browser_owned_download(
    BrowserDownloadContext const& context, std::string const& task_id);

// The context of the running browser, starting the browser mini-app when needed; start-up
// installs it. Later installations replace earlier ones.
using BrowserDownloadContextProvider = std::function<std::expected<BrowserDownloadContext, BrowserError>()>;
void install_browser_download_context_provider(BrowserDownloadContextProvider provider);
// The retry above in the running browser's context: what the transfer engine's browser retry
// handler calls. The browser's start-up errors are refusals too: not found stays not found,
// invalid and conflicting requests are invalid parameters, unsupported and locked ones
// unsupported, anything else a runtime error; no provider is a runtime error.
std::expected<void, transfer::download::DownloadsError> retry_browser_owned_download(std::string const& task_id);

// A download of the browser's that runs, as the browser window shows it to the person: its
// file's name, the bytes written so far and the length when the server gave one.
struct RunningDownload {
    std::string task_id;
    std::string file_name;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    bool operator==(RunningDownload const&) const = default;
};

// How a download's run ended.
enum class DownloadEnd {
    Completed,
    Failed,
    // By the person, who can resume a paused download and drop a canceled one on the
    // downloads page.
    Paused,
    Canceled,
};

// The browser download that ended last, which the browser window tells the person of once none
// runs. `serial` grows with each end, so that a watcher tells one end from the next, even of a
// download retried under the same task id.
struct EndedDownload {
    std::uint64_t serial = 0;
    std::string task_id;
    std::string file_name;
    DownloadEnd end = DownloadEnd::Completed;
    // Why a failed download failed, as the engine words it; empty for the other ends.
    std::string reason;
    bool operator==(EndedDownload const&) const = default;
};

// The running downloads and the last end, read at one moment: a watcher that read them apart
// could take an end for one it had seen while another still ran.
struct DownloadsNow {
    std::vector<RunningDownload> running;
    std::optional<EndedDownload> last_ended;
};

// The browser's downloads that run now, in the order they began. Every browser download counts
// from its start event until it completed, failed or was paused, whoever started it (a page, the
// context menu, a retry from the downloads page).
std::vector<RunningDownload> running_downloads();
// Those and the download that ended last (none before the first end).
DownloadsNow downloads_now();
// `changed` hears, on the download's own thread, that the list above or its last end changed; a
// later call replaces it, and an empty one ends it.
void watch_running_downloads(std::function<void()> changed);
// Takes one browser download event (its name and JSON payload) into the list above and its last
// end; what does not read as such an event, and the end of a download that was not running,
// change nothing.
void note_running_download(std::string const& name, std::string const& payload);

}
