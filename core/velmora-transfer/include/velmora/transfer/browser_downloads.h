#pragma once

// The engine's side of the browser's downloads. The browser hands a download that starts in
// one of its tabs to `run_browser_download_task`: every engine event becomes a named browser
// event with a JSON payload, which is recorded in the downloads store of the browser's data
// directory (the records of browser downloads are written only from these events) and then
// handed to the browser's pages, whether or not recording worked.
//
//     auto commands = register_active_download(task_id);
//     auto outcome = run_browser_download_task(
//         std::move(task).with_browser_persistence(data_dir, task_id), commands, task_id, tab_id,
//         { data_dir, publish_to_pages, false });
//     unregister_active_download(task_id);

#include <velmora/transfer/download_manager.h>
#include <velmora/transfer/downloads_store.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::transfer::download {

// The browser's own mini-app, which owns the downloads of its tabs.
inline constexpr std::string_view BROWSER_APP_ID = "app.velmora.browser";

// The browser's answer for a tab's page path; it installs one at start-up. The first
// installation holds.
using TabPathResolver = std::function<std::optional<std::string>(std::string const& tab_id)>;
bool install_browser_tab_path_resolver(TabPathResolver resolver);

// The browser's retry of one of its stored downloads by task id; it installs one at start-up.
// The first installation holds. Success means the retry was started.
using BrowserRetryHandler = std::function<std::expected<void, DownloadsError>(std::string const& task_id)>;
bool install_browser_retry_handler(BrowserRetryHandler handler);
// Hands a browser-owned download to the browser's retry handler. Unsupported "browser download
// retry handler is unavailable" while none is installed.
std::expected<void, DownloadsError> retry_browser_owned_download(std::string const& task_id);

// Owner of a tab's downloads: the browser's mini-app, the tab's page path ("/tabs/{tab id}"
// while no resolver answers) and the tab.
DownloadOwner tab_download_owner(std::string const& tab_id);

// A browser event: its name ("BrowserDownloadStarted", "...Progress", "...Completed",
// "...Paused", "...Failed") and its payload as compact JSON text.
struct BrowserDownloadEvent {
    std::string name;
    std::string payload;
    bool operator==(BrowserDownloadEvent const&) const = default;
};

BrowserDownloadEvent map_browser_download_event(std::string const& task_id, std::string const& tab_id,
    DownloadRequest const& request, DownloadBehavior const& behavior, DownloadEvent const& event);

// Applies one browser event to the downloads store of `data_dir`. Another event name changes
// nothing; a payload that does not read is a json error; a progress event for a task without a
// record changes nothing, every other event creates the record.
std::expected<void, DownloadsError> record_bridge_event(
    std::filesystem::path const& data_dir, std::string_view name, std::string_view payload);

// What the browser lends a run of one of its downloads.
struct BrowserRecording {
    // The browser mini-app's data directory, whose downloads store holds its downloads.
    std::filesystem::path data_dir;
    // Hands a browser event to the browser's pages (the browser's publish_browser_download_event).
    std::function<void(BrowserDownloadEvent const&)> publish;
    // A retry of a stored download (changes only the wording of the log line).
    bool retry = false;
};

// Runs the task (which carries the browser persistence) with its command channel, recording
// and publishing every event.
std::expected<DownloadSuccess, DownloadFailure> run_browser_download_task(DownloadTask task, CommandReceiver commands,
    std::string const& task_id, std::string const& tab_id, BrowserRecording const& recording);

// Runs a stored paused or failed download again under its task id: a record the browser owns
// as a browser download (publishing its events), a mini-app's as that mini-app's managed
// download to the same path (no browser events). Blocks until the run ends; the error text
// when there is nothing to retry or the run failed.
std::expected<void, std::string> retry_stored_download(std::string const& task_id, BrowserRecording const& recording);

}
