// The browser's downloads on the engine: events named for the browser, recorded in the
// downloads store, handed to the browser's pages; retries of stored downloads.

#include <velmora/transfer/browser_downloads.h>

#include "download_json.h"

#include <velmora/base/try.h>
#include <velmora/transfer/network_scope.h>

#include <velmora/base/threads/set_once.h>
#include <velmora/base/text/strings.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>

#include <nlohmann/json.hpp>

#include <chrono>

namespace velmora::transfer::download {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using json_form::now_ms;
using json_form::optional_of;

namespace {

constexpr std::string_view LOG_TARGET = "velmora_transfer::download";
// These names are written by map_browser_download_event and matched by record_bridge_event, and
// they also reach the pages through publish, so a changed text is no longer recognised by a page
// listening for the old one.
constexpr std::string_view STARTED = "BrowserDownloadStarted";
constexpr std::string_view PROGRESS = "BrowserDownloadProgress";
constexpr std::string_view COMPLETED = "BrowserDownloadCompleted";
constexpr std::string_view PAUSED = "BrowserDownloadPaused";
constexpr std::string_view FAILED = "BrowserDownloadFailed";

base::SetOnce<TabPathResolver>& resolver_slot()
{
    static base::SetOnce<TabPathResolver> slot;
    return slot;
}

base::SetOnce<BrowserRetryHandler>& retry_slot()
{
    static base::SetOnce<BrowserRetryHandler> slot;
    return slot;
}

// An absent value becomes a JSON null, not a missing key: an unknown size gives "totalBytes":
// null.
Json optional_json(std::optional<std::string> const& value) { return value ? Json(*value) : Json(); }
Json optional_json(std::optional<std::uint64_t> const& value) { return value ? Json(*value) : Json(); }
std::string path_text(fs::path const& path) { return base::utf8_lossy(path.native()); }

DownloadsError json_error(std::string text) { return { DownloadsError::Kind::Json, std::move(text) }; }

}

bool install_browser_tab_path_resolver(TabPathResolver resolver) { return resolver_slot().set(std::move(resolver)); }

bool install_browser_retry_handler(BrowserRetryHandler handler) { return retry_slot().set(std::move(handler)); }

// Nothing is retried here: the installed handler does the work and its answer is passed back
// unchanged. A slot never filled and a slot holding an empty function both answer Unsupported.
std::expected<void, DownloadsError> retry_browser_owned_download(std::string const& task_id)
{
    auto const* handler = retry_slot().get();
    if (!handler || !*handler)
        return std::unexpected(DownloadsError { DownloadsError::Kind::Unsupported, "browser download retry handler is unavailable" });
    return (*handler)(task_id);
}

// The page path comes from the installed resolver; when there is none, or it gives no path, one is
// made from the tab id, so tab "7" gets "/tabs/7". This runs code installed from elsewhere, which
// is why record_bridge_event calls it before its store updates.
DownloadOwner tab_download_owner(std::string const& tab_id)
{
    std::optional<std::string> page_path;
    if (auto const* resolver = resolver_slot().get(); resolver && *resolver)
        page_path = (*resolver)(tab_id);
    return { DownloadOwnerKind::Browser, std::string(BROWSER_APP_ID), page_path ? *page_path : "/tabs/" + tab_id, tab_id };
}

// Turns an engine event into the name and JSON text that record_bridge_event reads back. What the
// store is to keep must be put in here: a required field dropped or renamed in a branch makes the
// matching read there fail, and an optional one comes out as absent.
BrowserDownloadEvent map_browser_download_event(std::string const& task_id, std::string const& tab_id,
    DownloadRequest const& request, DownloadBehavior const& behavior, DownloadEvent const& event)
{
    Json out = Json::object();
    out["taskId"] = task_id;
    out["tabId"] = tab_id;
    std::string_view name;
    std::visit(
        [&](auto const& e) {
            using E = std::decay_t<decltype(e)>;
            out["url"] = e.url;
            // A start carries the request's details and behaviour beside the file's data, because
            // the recorder fills the stored request context from this event, and
            // retry_stored_download later runs from that context.
            if constexpr (std::is_same_v<E, event::Started>) {
                name = STARTED;
                out["fileName"] = e.file_name;
                out["targetPath"] = path_text(e.target_path);
                out["mimeType"] = optional_json(e.mime_type);
                out["totalBytes"] = optional_json(e.total);
                out["resumedBytes"] = e.resumed_bytes;
                out["userAgent"] = optional_json(request.user_agent);
                out["suggestedFilename"] = optional_json(request.suggested_filename);
                out["sourcePageUrl"] = optional_json(request.source_page_url);
                out["cookie"] = optional_json(request.cookie);
                out["behavior"] = json_form::behavior_json(behavior);
            } else if constexpr (std::is_same_v<E, event::Completed>) {
                name = COMPLETED;
                out["path"] = path_text(e.target_path);
                out["fileName"] = e.file_name;
                out["downloadedBytes"] = e.downloaded;
                out["totalBytes"] = optional_json(e.total);
            } else if constexpr (std::is_same_v<E, event::Failed>) {
                name = FAILED;
                out["error"] = e.message;
                out["downloadedBytes"] = e.downloaded;
                out["totalBytes"] = optional_json(e.total);
            } else {
                // Progress and pause have the same payload and differ in name alone. An event type
                // newly added to the variant with these members would also land here and be called
                // progress, so it needs its own branch.
                name = std::is_same_v<E, event::Paused> ? PAUSED : PROGRESS;
                out["downloadedBytes"] = e.downloaded;
                out["totalBytes"] = optional_json(e.total);
            }
        },
        event);
    // What a page or server named may hold any bytes (a name that is not UTF-8, a NUL): each
    // stands as the replacement character, so that the download still has its record and its
    // word, never an exception in place of both.
    return { std::string(name), out.dump(-1, ' ', false, Json::error_handler_t::replace) };
}

// Writes one event into the store under data_dir. Required fields are read before the first write,
// so a payload lacking one leaves the stored records unchanged and answers a Json error.
std::expected<void, DownloadsError> record_bridge_event(fs::path const& data_dir, std::string_view name,
    std::string_view payload)
{
    auto opened = VELMORA_TRY(downloads_store(data_dir));
    auto& db = *opened;
    // Other names are answered with success and not written. The test comes before parsing, so
    // their payload need not be JSON, but after the opening, so a store that cannot be opened is
    // still an error.
    if (name != STARTED && name != PROGRESS && name != COMPLETED && name != PAUSED && name != FAILED)
        return {};
    Json json;
    try {
        json = velmora::json::parse_lenient_or_throw<Json>(payload);
    } catch (std::exception const& error) {
        return std::unexpected(json_error(error.what()));
    }
    auto const now = now_ms();
    try {
        auto const task_id = json.at("taskId").get<std::string>();
        auto const total = optional_of<std::uint64_t>(json, "totalBytes");
        if (name == STARTED) {
            auto const tab_id = json.at("tabId").get<std::string>();
            auto const owner = tab_download_owner(tab_id);
            DownloadRecord started;
            started.task_id = task_id;
            started.owner = owner;
            started.tab_id = tab_id;
            started.url = json.at("url").get<std::string>();
            started.file_name = json.at("fileName").get<std::string>();
            started.target_path = json.at("targetPath").get<std::string>();
            started.mime_type = optional_of<std::string>(json, "mimeType");
            started.total_bytes = total;
            // A resumed start begins its count at the bytes already held: with 1000 resumed of
            // 5000 the record shows 1000 downloaded before the first progress event.
            started.resumed_bytes = started.downloaded_bytes = json.at("resumedBytes").get<std::uint64_t>();
            started.status = DownloadStatus::Downloading;
            started.updated_at_ms = now;
            DownloadRequestContext request;
            request.owner = owner;
            request.user_agent = optional_of<std::string>(json, "userAgent");
            request.suggested_filename = optional_of<std::string>(json, "suggestedFilename");
            request.source_page_url = optional_of<std::string>(json, "sourcePageUrl");
            request.cookie = optional_of<std::string>(json, "cookie");
            if (json.contains("behavior") && !json.at("behavior").is_null())
                request.behavior = json_form::behavior_of(json.at("behavior"));
            // The context goes in before the record, and a failure here returns before the record
            // is touched, so a start is not recorded without the request that a retry would need.
            auto written = db.update_request_context(task_id, [&](DownloadRequestContext& context, bool) {
                // The assignment below replaces the whole context and the payload holds no resume
                // data; copying it first keeps what the store already had.
                request.resume = context.resume;
                context = request;
            });
            if (!written)
                return written;
            return db.update_record(task_id, store::DownloadEventKind::Started, true,
                [&](DownloadRecord& record, bool stored) {
                    // A download started again keeps its first creation time: created at 100 and
                    // restarted at 900, it holds created 100 and updated 900. The rest is
                    // replaced, so an error or completion time of an earlier run does not survive.
                    started.created_at_ms = stored ? record.created_at_ms : now;
                    record = started;
                });
        }
        if (name == PROGRESS) {
            auto const downloaded = json.at("downloadedBytes").get<std::uint64_t>();
            // Progress changes the counts and the state and leaves the owner, address and file as
            // stored, so the tabs are not asked. An event without a total sets the stored total to
            // none.
            return db.update_record(task_id, store::DownloadEventKind::Progress, false,
                [&](DownloadRecord& record, bool) {
                    record.downloaded_bytes = downloaded;
                    record.total_bytes = total;
                    record.status = DownloadStatus::Downloading;
                    record.retry = false;
                    record.updated_at_ms = now;
                });
        }
        auto const tab_id = json.at("tabId").get<std::string>();
        // Asked of the tabs before the store's lock is taken, as for a start.
        auto const owner = tab_download_owner(tab_id);
        auto const url = json.at("url").get<std::string>();
        auto const downloaded = json.at("downloadedBytes").get<std::uint64_t>();
        // The checks above leave only completed, paused and failed, so the last branch can stand
        // for failed without comparing the name.
        auto const kind = name == COMPLETED ? store::DownloadEventKind::Completed
            : name == PAUSED                ? store::DownloadEventKind::Paused
                                            : store::DownloadEventKind::Failed;
        std::optional<std::string> file_name, path, error;
        // A failed download whose request is kept can be run again: its record says so from the
        // failure on, as a listing would, so that the pages following it offer the retry.
        bool const retryable = db.get_request_context(task_id).has_value();
        // Read here and not inside the update, so that a missing field throws before the record is
        // changed; the completed case can then dereference both without a test.
        if (kind == store::DownloadEventKind::Completed) {
            file_name = json.at("fileName").get<std::string>();
            path = json.at("path").get<std::string>();
        } else if (kind == store::DownloadEventKind::Failed) {
            error = json.at("error").get<std::string>();
        }
        return db.update_record(task_id, kind, true, [&](DownloadRecord& record, bool stored) {
            // A download that failed before it started (too many redirects, a refused address)
            // still has its record, so that the downloads page shows it with its error; its
            // file name is the one the address suggests, and it has no file yet.
            if (!stored) {
                record.created_at_ms = now;
                record.file_name = suggest_filename(DownloadRequest { .url = url });
            }
            record.owner = owner;
            record.tab_id = tab_id;
            record.url = url;
            record.downloaded_bytes = downloaded;
            record.total_bytes = total;
            record.updated_at_ms = now;
            switch (kind) {
            case store::DownloadEventKind::Completed:
                record.file_name = *file_name;
                record.target_path = *path;
                record.status = DownloadStatus::Completed;
                record.retry = false;
                record.error.reset();
                record.completed_at_ms = now;
                break;
            case store::DownloadEventKind::Paused:
                // A pause is not an error: the record is marked as one that can be run again, and
                // an error or completion time left from before is cleared.
                record.status = DownloadStatus::Paused;
                record.retry = true;
                record.error.reset();
                record.completed_at_ms.reset();
                break;
            default:
                // File name and target path stay as the start wrote them, because a retry takes
                // its destination from the record.
                record.status = DownloadStatus::Failed;
                record.retry = retryable;
                record.error = error;
                break;
            }
        });
    } catch (nlohmann::json::exception const& error) {
        return std::unexpected(json_error(error.what()));
    }
}

// Runs the task through the engine with a sink that maps an event, records it if due, then
// publishes it. A failed write to the store is only logged: the transfer goes on and the pages
// still get the event.
std::expected<DownloadSuccess, DownloadFailure> run_browser_download_task(DownloadTask task, CommandReceiver commands,
    std::string const& task_id, std::string const& tab_id, BrowserRecording const& recording)
{
    // Copied because the task is moved into run_download_task below while the sink still needs
    // both for the start event.
    auto const request = task.request;
    auto const behavior = task.behavior;
    // Each record written commits the store with its flush: progress is recorded about once a
    // second (its start, pause, failure and end always), and every event still reaches the
    // pages.
    std::optional<std::chrono::steady_clock::time_point> progress_recorded;
    EventSink sink = [&](DownloadEvent const& event) {
        auto mapped = map_browser_download_event(task_id, tab_id, request, behavior, event);
        bool record = true;
        if (std::holds_alternative<event::Progress>(event)) {
            auto const now = std::chrono::steady_clock::now();
            // Progress events at 0, 0.4, 0.9 and 1.2 s are recorded at 0 and 1.2. The time is
            // noted before the write is attempted, so a failing store is not tried again for
            // progress until a second has passed.
            record = !progress_recorded || now - *progress_recorded >= std::chrono::seconds(1);
            if (record)
                progress_recorded = now;
        }
        auto const recorded = record ? record_bridge_event(recording.data_dir, mapped.name, mapped.payload)
                                     : std::expected<void, DownloadsError> {};
        if (!recorded) {
            if (recording.retry)
                VELMORA_LOG_WARN(LOG_TARGET, "[InternalBrowser] failed to record retry download event task_id={} event={} error={}",
                    task_id, mapped.name, recorded.error().display());
            else
                VELMORA_LOG_WARN(LOG_TARGET, "[InternalBrowser] failed to record download event task_id={} event={} error={}",
                    task_id, mapped.name, recorded.error().display());
        }
        // Published after the write, so a page that reads the store on hearing of a recorded event
        // finds it there, unless the write failed.
        if (recording.publish)
            recording.publish(mapped);
    };
    return run_download_task(std::move(task), std::move(commands), sink);
}

// Runs a paused or failed download again from what the store kept, and returns when that run is
// over. The browser's own go through run_browser_download_task with its events; the others are
// fetched under their app's network owner. Success means finished or paused again.
std::expected<void, std::string> retry_stored_download(std::string const& task_id, BrowserRecording const& recording)
{
    auto found = get_record(recording.data_dir, task_id);
    if (!found)
        return std::unexpected(found.error().display());
    if (!*found)
        return std::unexpected("download not found: " + task_id);
    auto const record = std::move(**found);
    if (record.status != DownloadStatus::Paused && record.status != DownloadStatus::Failed)
        return std::unexpected(std::string("download is not paused or failed"));
    auto context = get_request_context(recording.data_dir, task_id);
    if (!context)
        return std::unexpected(context.error().display());
    // A missing context is not an error: the retry then runs with the defaults of an empty one.
    auto const stored = context->value_or(DownloadRequestContext {});
    fs::path const target(record.target_path);
    // Only chooses the wording of the warning at the end; paused and failed downloads are run by
    // the same calls.
    bool const resume = record.status == DownloadStatus::Paused;

    std::optional<std::string> failure;
    if (record.owner.kind == DownloadOwnerKind::Browser) {
        auto task = DownloadTask::create(record.url, target.parent_path())
                        .with_target_path(target)
                        .with_browser_persistence(recording.data_dir, task_id);
        task.request.user_agent = stored.user_agent;
        task.request.suggested_filename = stored.suggested_filename;
        task.request.source_page_url = stored.source_page_url;
        task.request.cookie = stored.cookie;
        task.request.mime_type = record.mime_type;
        task.headers = stored.headers;
        task.behavior = stored.behavior;
        auto retry_recording = recording;
        retry_recording.retry = true;
        // The run is registered under its id while it lasts. The call after it takes the entry out
        // whether the run succeeded or not, so a return put between the two would leave an entry
        // for a download that has ended.
        auto commands = register_active_download(task_id);
        auto outcome = run_browser_download_task(std::move(task), commands, task_id, record.tab_id, retry_recording);
        unregister_active_download(task_id);
        // A pause ends the engine's run as an error with PAUSED_TEXT; it is no failure here, so a
        // retry that is paused answers success.
        if (!outcome && outcome.error().message != PAUSED_TEXT)
            failure = outcome.error().message;
    } else {
        // Of a mini-app's downloads only those into the person's Downloads folder keep a record:
        // retried, the file becomes the person's once whole, as the first run's did.
        DownloadPersistence persistence { .store_root = recording.data_dir, .task_id = task_id, .owner = record.owner,
            .managed = true };
        auto outcome = scope_network_owner(record.owner.appid, [&] {
            return download_to_path_with_behavior(target, { record.url, stored.headers }, std::move(persistence),
                stored.user_agent, stored.behavior, {});
        });
        if (!outcome && outcome.error().message != PAUSED_TEXT) {
            failure = outcome.error().message;
        } else if (outcome && stored.destination) {
            // Fetched into its staging file, the whole file goes where the first run's would
            // have: under the server's name when the app named none.
            auto const wanted = stored.server_names ? server_named_destination(*stored.destination, outcome->content_disposition)
                                                    : fs::path(*stored.destination);
            // A file that cannot be placed counts as a failed retry even though its bytes arrived.
            // Without a stored destination it stays where it was fetched.
            if (auto placed = place_persons_download(recording.data_dir, task_id, outcome->path, wanted); !placed)
                failure = placed.error();
        }
    }
    if (!failure)
        return {};
    if (record.owner.kind == DownloadOwnerKind::Browser)
        VELMORA_LOG_WARN(LOG_TARGET, "[InternalBrowser] retry download task failed task_id={} url={} reason={}", task_id,
            record.url, *failure);
    else if (resume)
        VELMORA_LOG_WARN(LOG_TARGET, "[Downloads] resume download task failed task_id={} url={} reason={}", task_id,
            record.url, *failure);
    else
        VELMORA_LOG_WARN(LOG_TARGET, "[Downloads] retry download task failed task_id={} url={} reason={}", task_id,
            record.url, *failure);
    return std::unexpected(*failure);
}

}
