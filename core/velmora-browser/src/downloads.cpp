/*
 * Runs browser downloads on the host executor and keeps a process-wide list of those in progress.
 * Each engine event passes through recording_of, which updates the list in note_running_download
 * before it publishes the event. When a run returns, end_running_download removes whatever entry
 * the events left behind. Retries check the stored record first and then take the same recording
 * path. Callbacks and the context provider are copied under their slot's mutex and called after it
 * is released, so they may call back into these functions.
 */
#include <velmora/browser/downloads.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/try.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/transfer/download_manager.h>
#include <velmora/webview/web_value.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace velmora::browser {

namespace download = transfer::download;

namespace {

constexpr std::string_view DOWNLOADS_LOG_TARGET = "velmora::browser";

// The mutex guards all the other fields. Changes to running and last_ended made by one event
// happen under one lock, so a reader does not see a finished download in both.
struct RunningSlot {
    std::mutex mutex;
    std::vector<RunningDownload> running;
    std::optional<EndedDownload> last_ended;
    std::function<void()> changed;
};

RunningSlot& running_slot()
{
    // Downloads run on the host executor, which may outlive the process's static objects.
    static auto* slot = new RunningSlot;
    return *slot;
}

// Negative numbers, fractions and strings count as absent: 5 gives 5, while -1, 5.0 and "5" give
// nullopt.
std::optional<std::uint64_t> count_of(nlohmann::json const& event, char const* key)
{
    auto found = event.find(key);
    return found != event.end() && found->is_number_unsigned() ? std::optional(found->get<std::uint64_t>()) : std::nullopt;
}

// A download whose run ended leaves the running ones, whatever its last event said: one that
// ended without a word of it would otherwise stay in the toolbar for good.
void end_running_download(std::string const& task_id)
{
    std::function<void()> changed;
    {
        auto& slot = running_slot();
        std::lock_guard lock(slot.mutex);
        // Usually the closing event has already removed the entry. Returning here then spares the
        // watcher a second call for the same ending.
        if (std::erase_if(slot.running, [&](RunningDownload const& running) { return running.task_id == task_id; }) == 0)
            return;
        // Copied so that it can run after the unlock; a watcher that calls running_downloads from
        // inside would otherwise lock the same mutex twice.
        changed = slot.changed;
    }
    if (changed)
        changed();
}

download::BrowserRecording recording_of(BrowserDownloadContext const& context)
{
    return { context.data_dir,
        [publish = context.publish](download::BrowserDownloadEvent const& event) {
            // The list is updated first, so a listener that reads running_downloads on this event
            // already finds the new state.
            note_running_download(event.name, event.payload);
            if (publish)
                publish(event.name, event.payload);
        },
        false };
}

download::DownloadsError refused(download::DownloadsError::Kind kind, std::string text)
{
    return { kind, std::move(text) };
}

// Guarded by its own mutex, apart from the running list, so a slow reader of one does not hold up
// the other.
struct ContextProviderSlot {
    std::mutex mutex;
    BrowserDownloadContextProvider provider;
};

ContextProviderSlot& context_provider_slot()
{
    // Retries run on the host executor, which may outlive the process's static objects.
    static auto* slot = new ContextProviderSlot;
    return *slot;
}

// The browser's start-up failure as a download refusal, sorted by the browser's kind nearest to
// it, so that a failure the runtime passed on reads the same as one the browser made.
download::DownloadsError downloads_error_of(BrowserError const& failure)
{
    using Kind = download::DownloadsError::Kind;
    switch (failure.nearest_kind()) {
    case BrowserError::Kind::ResourceNotFound:
        return refused(Kind::NotFound, failure.text());
    case BrowserError::Kind::InvalidParameter:
        return refused(Kind::InvalidParameter, failure.text());
    case BrowserError::Kind::UnsupportedOperation:
        return refused(Kind::Unsupported, failure.text());
    default:
        return refused(Kind::Runtime, failure.text());
    }
}

}

download::DownloadRequest download_request_of(webview::DownloadRequest const& request)
{
    download::DownloadRequest out;
    out.url = request.url;
    out.user_agent = request.user_agent;
    out.content_disposition = request.content_disposition;
    out.mime_type = request.mime_type;
    // The server's own name, read by the transfer's one rule, wins over the web view's
    // suggestion, which mangles a quoted `filename*` ("_report.pdf_") or drops a leading dot.
    if (!(request.content_disposition && download::content_disposition_filename(*request.content_disposition)))
        out.suggested_filename = request.suggested_file_name;
    out.source_page_url = request.source_page_url;
    // The layer's eighth field carries the request's cookie.
    out.cookie = request.eighth;
    return out;
}

// Blocks until the run is over, so it belongs on a thread that may wait. The id comes back whether
// the download succeeded or not; the outcome is reported through ended.
std::string browser_download_resource(BrowserDownloadContext const& context, std::string const& tab_id,
    download::DownloadRequest request, DownloadEnded ended)
{
    auto task_id = base::random_uuid_v4();
    // Registered before the run starts, so the commands can reach it from its first moment, and
    // taken back once it returns. retry_browser_owned_download relies on this to refuse a task
    // that is still running.
    auto commands = download::register_active_download(task_id);
    // Copied because the request is moved into the task below, while the log line still needs the
    // address.
    auto url = request.url;
    auto task = download::DownloadTask::create(url, download::download_root(context.data_dir));
    task.request = std::move(request);
    task.user_agent = context.default_user_agent;
    task = std::move(task).with_browser_persistence(context.data_dir, task_id);
    auto outcome = download::run_browser_download_task(std::move(task), commands, task_id, tab_id, recording_of(context));
    download::unregister_active_download(task_id);
    end_running_download(task_id);
    // A pause comes back as an error with a fixed text but is not a failure: nothing is logged and
    // ended receives nullopt, just as after success.
    bool const failed = !outcome && outcome.error().message != download::PAUSED_TEXT;
    if (failed)
        VELMORA_LOG_WARN(DOWNLOADS_LOG_TARGET, "[InternalBrowser] download task failed tab_id={} url={} reason={}", tab_id,
            webview::WebValue::logged(url), outcome.error().message);
    if (ended)
        ended(failed ? std::optional(outcome.error().message) : std::nullopt);
    return task_id;
}

void start_native_browser_download(BrowserDownloadContext context, std::string tab_id,
    download::DownloadRequest request, DownloadEnded ended)
{
    // The job runs after this call may have returned, so it owns all its arguments. It is mutable
    // so that request and ended can be moved on instead of copied.
    base::host_executor()->spawn_blocking([context = std::move(context), tab_id = std::move(tab_id),
                                              request = std::move(request), ended = std::move(ended)]() mutable {
        browser_download_resource(context, tab_id, std::move(request), std::move(ended));
    });
}

// Success means that the retry was queued, not that it downloaded anything. The checks run from
// the stored record to the stored request context, and the first that fails names the refusal.
std::expected<void, download::DownloadsError> retry_browser_owned_download(BrowserDownloadContext const& context,
    std::string const& task_id)
{
    using Kind = download::DownloadsError::Kind;
    auto record = VELMORA_TRY(download::get_record(context.data_dir, task_id));
    if (!record)
        return std::unexpected(refused(Kind::NotFound, "download not found: " + task_id));
    auto status = record->status;
    if (status != download::DownloadStatus::Paused && status != download::DownloadStatus::Failed)
        return std::unexpected(refused(Kind::Unsupported, "download is not retryable"));
    if (!record->retry)
        return std::unexpected(refused(Kind::Unsupported, "download cannot be retried"));
    // The stored status alone does not settle this, since a run may be registered while its record
    // still says paused or failed.
    if (download::is_active_download(task_id))
        return std::unexpected(refused(Kind::Unsupported, "download is already active"));
    auto request_context = VELMORA_TRY(download::get_request_context(context.data_dir, task_id));
    if (!request_context)
        return std::unexpected(refused(Kind::Unsupported, "download retry context is unavailable"));
    base::host_executor()->spawn_blocking([recording = recording_of(context), task_id] {
        // The engine logs a failed retry itself.
        (void)download::retry_stored_download(task_id, recording);
        // Called whatever the retry returned, so an entry without a closing event does not linger.
        end_running_download(task_id);
    });
    return {};
}

void install_browser_download_context_provider(BrowserDownloadContextProvider provider)
{
    auto& slot = context_provider_slot();
    std::lock_guard lock(slot.mutex);
    slot.provider = std::move(provider);
}

// Serves callers that know just the task id. The provider may fail or take its time, so it is
// copied under the lock and called outside it.
std::expected<void, download::DownloadsError> retry_browser_owned_download(std::string const& task_id)
{
    BrowserDownloadContextProvider provider;
    {
        auto& slot = context_provider_slot();
        std::lock_guard lock(slot.mutex);
        provider = slot.provider;
    }
    if (!provider)
        return std::unexpected(refused(download::DownloadsError::Kind::Runtime, "the browser is not available"));
    auto context = provider();
    if (!context)
        return std::unexpected(downloads_error_of(context.error()));
    return retry_browser_owned_download(*context, task_id);
}

std::vector<RunningDownload> running_downloads()
{
    auto& slot = running_slot();
    std::lock_guard lock(slot.mutex);
    return slot.running;
}

// Both values are copied under one lock, so they describe the same moment; two separate reads
// could miss an ending in between.
DownloadsNow downloads_now()
{
    auto& slot = running_slot();
    std::lock_guard lock(slot.mutex);
    return { slot.running, slot.last_ended };
}

// There is one watcher, and a new one replaces it; an empty function turns notification off. A
// call that had already copied the old watcher can still arrive afterwards.
void watch_running_downloads(std::function<void()> changed)
{
    auto& slot = running_slot();
    std::lock_guard lock(slot.mutex);
    slot.changed = std::move(changed);
}

// Payloads that are not objects with a string taskId are dropped, as are unknown event names, and
// neither wakes the watcher.
void note_running_download(std::string const& name, std::string const& payload)
{
    auto parsed = json::parse(payload);
    if (!parsed || !parsed->is_object() || !parsed->contains("taskId") || !(*parsed)["taskId"].is_string())
        return;
    auto const& event = *parsed;
    auto const task_id = event["taskId"].get<std::string>();
    std::function<void()> changed;
    {
        auto& slot = running_slot();
        std::lock_guard lock(slot.mutex);
        auto found = std::ranges::find(slot.running, task_id, &RunningDownload::task_id);
        if (name == "BrowserDownloadStarted") {
            // A repeated start reuses the entry, which keeps one row for each task. The iterator
            // is taken from insert because growing the vector may invalidate the old one.
            if (found == slot.running.end())
                found = slot.running.insert(slot.running.end(), RunningDownload { .task_id = task_id });
            if (auto file = event.find("fileName"); file != event.end() && file->is_string())
                found->file_name = file->get<std::string>();
            // A start resets the counts: resumedBytes 1024 begins at 1024, a missing value at 0,
            // and a missing total clears the old one. Progress below keeps the last known values
            // instead.
            found->downloaded_bytes = count_of(event, "resumedBytes").value_or(0);
            found->total_bytes = count_of(event, "totalBytes");
        } else if (name == "BrowserDownloadProgress") {
            // A download counts from its start event on: a stray progress report names nothing.
            if (found == slot.running.end())
                return;
            found->downloaded_bytes = count_of(event, "downloadedBytes").value_or(found->downloaded_bytes);
            if (auto total = count_of(event, "totalBytes"))
                found->total_bytes = total;
        } else if (name == "BrowserDownloadCompleted" || name == "BrowserDownloadFailed" || name == "BrowserDownloadPaused") {
            if (found == slot.running.end())
                return;
            // The serial rises with each recorded ending, so a task that pauses twice gives, say,
            // 4 and then 5, and a reader can tell the endings apart. The file name is moved out
            // because the entry is erased below.
            EndedDownload ended { .serial = slot.last_ended ? slot.last_ended->serial + 1 : 1,
                .task_id = task_id,
                .file_name = std::move(found->file_name) };
            if (name == "BrowserDownloadCompleted") {
                // The engine may have given the file another name than it announced.
                if (auto file = event.find("fileName"); file != event.end() && file->is_string() && !file->empty())
                    ended.file_name = file->get<std::string>();
            } else if (name == "BrowserDownloadPaused") {
                ended.end = DownloadEnd::Paused;
            } else {
                auto error = event.find("error");
                ended.reason = error != event.end() && error->is_string() ? error->get<std::string>() : std::string();
                // A cancel arrives as a failed event and is recognised by its text alone. The
                // reason is then cleared, so it is not shown as an error.
                ended.end = ended.reason == download::CANCELED_TEXT ? DownloadEnd::Canceled : DownloadEnd::Failed;
                if (ended.end == DownloadEnd::Canceled)
                    ended.reason.clear();
            }
            slot.running.erase(found);
            slot.last_ended = std::move(ended);
        } else {
            return;
        }
        changed = slot.changed;
    }
    if (changed)
        changed();
}

}
