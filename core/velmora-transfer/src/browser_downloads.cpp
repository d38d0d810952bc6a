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

Json optional_json(std::optional<std::string> const& value) { return value ? Json(*value) : Json(); }
Json optional_json(std::optional<std::uint64_t> const& value) { return value ? Json(*value) : Json(); }
std::string path_text(fs::path const& path) { return base::utf8_lossy(path.native()); }

DownloadsError json_error(std::string text) { return { DownloadsError::Kind::Json, std::move(text) }; }

}

bool install_browser_tab_path_resolver(TabPathResolver resolver) { return resolver_slot().set(std::move(resolver)); }

bool install_browser_retry_handler(BrowserRetryHandler handler) { return retry_slot().set(std::move(handler)); }

std::expected<void, DownloadsError> retry_browser_owned_download(std::string const& task_id)
{
    auto const* handler = retry_slot().get();
    if (!handler || !*handler)
        return std::unexpected(DownloadsError { DownloadsError::Kind::Unsupported, "browser download retry handler is unavailable" });
    return (*handler)(task_id);
}

DownloadOwner tab_download_owner(std::string const& tab_id)
{
    std::optional<std::string> page_path;
    if (auto const* resolver = resolver_slot().get(); resolver && *resolver)
        page_path = (*resolver)(tab_id);
    return { DownloadOwnerKind::Browser, std::string(BROWSER_APP_ID), page_path ? *page_path : "/tabs/" + tab_id, tab_id };
}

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
                name = std::is_same_v<E, event::Paused> ? PAUSED : PROGRESS;
                out["downloadedBytes"] = e.downloaded;
                out["totalBytes"] = optional_json(e.total);
            }
        },
        event);
    return { std::string(name), out.dump() };
}

std::expected<void, DownloadsError> record_bridge_event(fs::path const& data_dir, std::string_view name,
    std::string_view payload)
{
    auto opened = VELMORA_TRY(downloads_store(data_dir));
    auto& db = *opened;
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
        auto current = db.get_record(task_id);
        if (name == STARTED) {
            auto const tab_id = json.at("tabId").get<std::string>();
            auto const owner = tab_download_owner(tab_id);
            DownloadRecord record;
            record.task_id = task_id;
            record.owner = owner;
            record.tab_id = tab_id;
            record.url = json.at("url").get<std::string>();
            record.file_name = json.at("fileName").get<std::string>();
            record.target_path = json.at("targetPath").get<std::string>();
            record.mime_type = optional_of<std::string>(json, "mimeType");
            record.total_bytes = total;
            record.resumed_bytes = record.downloaded_bytes = json.at("resumedBytes").get<std::uint64_t>();
            record.status = DownloadStatus::Downloading;
            record.created_at_ms = current ? current->created_at_ms : now;
            record.updated_at_ms = now;
            DownloadRequestContext context;
            context.owner = owner;
            context.user_agent = optional_of<std::string>(json, "userAgent");
            context.suggested_filename = optional_of<std::string>(json, "suggestedFilename");
            context.source_page_url = optional_of<std::string>(json, "sourcePageUrl");
            context.cookie = optional_of<std::string>(json, "cookie");
            if (json.contains("behavior") && !json.at("behavior").is_null())
                context.behavior = json_form::behavior_of(json.at("behavior"));
            if (auto earlier = db.get_request_context(task_id))
                context.resume = earlier->resume;
            if (auto written = db.upsert_request_context(task_id, context); !written)
                return written;
            return db.upsert_record(record, store::DownloadEventKind::Started);
        }
        if (name == PROGRESS) {
            auto const downloaded = json.at("downloadedBytes").get<std::uint64_t>();
            if (!current)
                return {};
            current->downloaded_bytes = downloaded;
            current->total_bytes = total;
            current->status = DownloadStatus::Downloading;
            current->retry = false;
            current->updated_at_ms = now;
            return db.upsert_record(*current, store::DownloadEventKind::Progress);
        }
        auto const tab_id = json.at("tabId").get<std::string>();
        auto const url = json.at("url").get<std::string>();
        auto const downloaded = json.at("downloadedBytes").get<std::uint64_t>();
        if (name == COMPLETED) {
            auto const file_name = json.at("fileName").get<std::string>();
            auto const path = json.at("path").get<std::string>();
            if (!current) {
                current = DownloadRecord {};
                current->task_id = task_id;
                current->created_at_ms = now;
            }
            current->owner = tab_download_owner(tab_id);
            current->tab_id = tab_id;
            current->url = url;
            current->file_name = file_name;
            current->target_path = path;
            current->downloaded_bytes = downloaded;
            current->total_bytes = total;
            current->status = DownloadStatus::Completed;
            current->retry = false;
            current->error.reset();
            current->updated_at_ms = current->completed_at_ms.emplace(now);
            return db.upsert_record(*current, store::DownloadEventKind::Completed);
        }
        std::optional<std::string> error;
        if (name == FAILED)
            error = json.at("error").get<std::string>();
        // A download that failed before it started (too many redirects, a refused address)
        // still has its record, so that the downloads page shows it with its error; its file
        // name is the one the address suggests, and it has no file yet.
        if (!current) {
            current = DownloadRecord {};
            current->task_id = task_id;
            current->created_at_ms = now;
            current->file_name = suggest_filename(DownloadRequest { .url = url });
        }
        current->owner = tab_download_owner(tab_id);
        current->tab_id = tab_id;
        current->url = url;
        current->downloaded_bytes = downloaded;
        current->total_bytes = total;
        current->updated_at_ms = now;
        if (name == PAUSED) {
            current->status = DownloadStatus::Paused;
            current->retry = true;
            current->error.reset();
            current->completed_at_ms.reset();
            return db.upsert_record(*current, store::DownloadEventKind::Paused);
        }
        current->status = DownloadStatus::Failed;
        current->error = std::move(error);
        return db.upsert_record(*current, store::DownloadEventKind::Failed);
    } catch (nlohmann::json::exception const& error) {
        return std::unexpected(json_error(error.what()));
    }
}

std::expected<DownloadSuccess, DownloadFailure> run_browser_download_task(DownloadTask task, CommandReceiver commands,
    std::string const& task_id, std::string const& tab_id, BrowserRecording const& recording)
{
    auto const request = task.request;
    auto const behavior = task.behavior;
    EventSink sink = [&](DownloadEvent const& event) {
        auto mapped = map_browser_download_event(task_id, tab_id, request, behavior, event);
        if (auto recorded = record_bridge_event(recording.data_dir, mapped.name, mapped.payload); !recorded) {
            if (recording.retry)
                VELMORA_LOG_WARN(LOG_TARGET, "[InternalBrowser] failed to record retry download event task_id={} event={} error={}",
                    task_id, mapped.name, recorded.error().display());
            else
                VELMORA_LOG_WARN(LOG_TARGET, "[InternalBrowser] failed to record download event task_id={} event={} error={}",
                    task_id, mapped.name, recorded.error().display());
        }
        if (recording.publish)
            recording.publish(mapped);
    };
    return run_download_task(std::move(task), std::move(commands), sink);
}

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
    auto const stored = context->value_or(DownloadRequestContext {});
    fs::path const target(record.target_path);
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
        auto commands = register_active_download(task_id);
        auto outcome = run_browser_download_task(std::move(task), commands, task_id, record.tab_id, retry_recording);
        unregister_active_download(task_id);
        if (!outcome && outcome.error().message != PAUSED_TEXT)
            failure = outcome.error().message;
    } else {
        auto outcome = scope_network_owner(record.owner.appid, [&] {
            return download_to_path_with_behavior(target, { record.url, stored.headers },
                DownloadPersistence { recording.data_dir, task_id, record.owner, true }, stored.user_agent, stored.behavior,
                {});
        });
        if (!outcome && outcome.error().message != PAUSED_TEXT)
            failure = outcome.error().message;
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
