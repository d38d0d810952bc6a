/*
 * Keeps the download list in a two-table key-value store and mirrors both tables in memory, one
 * row per task id for the record and one for the request that can run it again. Reads are answered
 * from the maps under a shared lock. A change takes the `writing` lock, commits to the file, then
 * updates the map and, for records, sends an event. The free functions find the store for a root
 * directory, and the engine's tasks report their start, progress, pause, end and resume data
 * through them. Before a record is shown it is reconciled with what is on the disk. Damage is set
 * aside, whether it is one row or the whole file, so that the rest of the list stays usable.
 */
#include <velmora/transfer/downloads_store.h>

#include "download_json.h"

#include <velmora/base/files/atomic_file.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/kv/store.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <velmora/base/text/strings.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace velmora::transfer::download {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using json_form::now_ms;
using json_form::optional_of;

namespace {

// Table names inside the store file; rows in both are keyed by task id. Renaming one would open a
// new, empty table and leave the rows under the old name unread.
constexpr std::string_view RECORDS = "downloads";
constexpr std::string_view CONTEXTS = "download_requests";

// The words stored in the file and sent to pages. The removed case leaves the switch to share the
// last return, which also answers for a value outside the enumeration.
std::string_view status_name(DownloadStatus status)
{
    switch (status) {
    case DownloadStatus::Downloading:
        return "downloading";
    case DownloadStatus::Paused:
        return "paused";
    case DownloadStatus::Completed:
        return "completed";
    case DownloadStatus::Failed:
        return "failed";
    case DownloadStatus::Removed:
        break;
    }
    return "removed";
}

// The inverse of status_name, found by trying each status against it, so the spellings live in one
// place. A new status has to be added to this list too, or a stored row that uses it would throw
// here and count as unreadable.
DownloadStatus status_of(std::string const& name)
{
    for (auto status : { DownloadStatus::Downloading, DownloadStatus::Paused, DownloadStatus::Completed,
             DownloadStatus::Failed, DownloadStatus::Removed })
        if (status_name(status) == name)
            return status;
    throw std::invalid_argument(fmt::format("unknown variant `{}`, expected one of `downloading`, `paused`, "
                                            "`completed`, `failed`, `removed`", name));
}

// A kind other than NyApp is written as "browser". The page path and tab id are left out when
// unset, and owner_of reads a missing key and a null alike as unset.
Json owner_json(DownloadOwner const& owner)
{
    Json out = Json::object();
    out["kind"] = owner.kind == DownloadOwnerKind::NyApp ? "ny_app" : "browser";
    out["appid"] = owner.appid;
    if (owner.page_path)
        out["pagePath"] = *owner.page_path;
    if (owner.tab_id)
        out["tabId"] = *owner.tab_id;
    return out;
}

// A missing kind, "browser" and "unknown" all leave the default kind of a new owner. Another word
// throws, and the JSON readers that call this turn the exception into an error for the row.
DownloadOwner owner_of(Json const& json)
{
    DownloadOwner owner;
    if (json.contains("kind")) {
        auto const kind = json.at("kind").get<std::string>();
        if (kind == "ny_app")
            owner.kind = DownloadOwnerKind::NyApp;
        else if (kind != "browser" && kind != "unknown")
            throw std::invalid_argument(
                fmt::format("unknown variant `{}`, expected one of `browser`, `unknown`, `ny_app`", kind));
    }
    if (json.contains("appid"))
        owner.appid = json.at("appid").get<std::string>();
    if (json.contains("pagePath") && !json.at("pagePath").is_null())
        owner.page_path = json.at("pagePath").get<std::string>();
    if (json.contains("tabId") && !json.at("tabId").is_null())
        owner.tab_id = json.at("tabId").get<std::string>();
    return owner;
}

// Splits milliseconds into whole seconds and the rest as nanoseconds: 1500 ms gives secs 1 and
// nanos 500 × 1'000'000 = 500'000'000. duration_of puts them together again.
Json duration_json(Millis value)
{
    return Json { { "secs", value.count() / 1000 }, { "nanos", (value.count() % 1000) * 1'000'000 } };
}

// Reads either the object form that duration_json writes or a two-element array of seconds and
// nanoseconds. What is finer than a millisecond is cut off. Example: secs 3 with nanos
// 2'500'000'000 carries 2 seconds, leaves 500 ms and returns 5500 ms.
Millis duration_of(Json const& json)
{
    std::uint64_t secs = 0, nanos = 0;
    if (json.is_array()) {
        secs = json.at(0).get<std::uint64_t>();
        nanos = json.at(1).get<std::uint64_t>();
    } else {
        secs = json.at("secs").get<std::uint64_t>();
        nanos = json.at("nanos").get<std::uint64_t>();
    }
    // A damaged store may hold any number here. The carry of whole seconds out of the
    // nanoseconds, and the milliseconds a duration is kept in, must both fit, or the value would
    // wrap into a wrong and possibly negative duration.
    constexpr std::uint64_t NANOS_PER_SEC = 1'000'000'000;
    constexpr auto MAX_MILLIS = static_cast<std::uint64_t>(std::numeric_limits<Millis::rep>::max());
    if (nanos > std::numeric_limits<std::uint32_t>::max())
        throw std::out_of_range("nanos out of range for a 32-bit unsigned integer");
    // The 32-bit bound just checked keeps this carry at 4 seconds or less.
    std::uint64_t const carried = nanos / NANOS_PER_SEC;
    if (secs > std::numeric_limits<std::uint64_t>::max() - carried)
        throw std::overflow_error("overflow deserializing Duration");
    secs += carried;
    std::uint64_t const millis = nanos % NANOS_PER_SEC / 1'000'000;
    // Dividing the limit, rather than multiplying the seconds, keeps the check itself from
    // overflowing. Past it, secs * 1000 + millis fits the signed count of Millis.
    if (secs > (MAX_MILLIS - millis) / 1000)
        throw std::overflow_error("overflow deserializing Duration");
    return Millis(static_cast<Millis::rep>(secs * 1000 + millis));
}

// An unset value leaves its key out rather than writing null, so a reader has to look for the key
// before it takes the value.
template<typename T>
void put_optional(Json& out, char const* key, std::optional<T> const& value)
{
    if (value)
        out[key] = *value;
}

std::string db_text(std::string_view op, kv::Error const& error)
{
    return fmt::format("downloads store {} failed: {}", op, error.to_string());
}

// The damage the latest store failure of this thread met in the file, for the open store to
// set the file aside; a busy or full disk is no damage and stays a failure.
thread_local std::optional<std::string> t_damage;

// Besides building the error, this notes damage in t_damage, which is how transact learns that the
// file and not the change was at fault. A failed step inside a transaction therefore has to go
// through here; an error built by hand would not start the rebuild.
DownloadsError runtime(std::string_view op, kv::Error const& error)
{
    if (error.kind() == kv::Error::Kind::Corrupt)
        t_damage = error.to_string();
    return { DownloadsError::Kind::Runtime, db_text(op, error) };
}

}

namespace json_form {

// A connect timeout that is not set is written as null, unlike the optional fields of a record,
// which are left out.
Json behavior_json(DownloadBehavior const& behavior)
{
    Json out = Json::object();
    out["request_timeout"] = duration_json(behavior.request_timeout);
    out["connect_timeout"] = behavior.connect_timeout ? duration_json(*behavior.connect_timeout) : Json();
    out["max_retries"] = behavior.max_retries;
    out["retry_delay"] = duration_json(behavior.retry_delay);
    return out;
}

// The request timeout, retry count and retry delay are required and throw when missing. The
// connect timeout may be missing or null, and then keeps the default of a new behavior.
DownloadBehavior behavior_of(Json const& json)
{
    DownloadBehavior behavior;
    behavior.request_timeout = duration_of(json.at("request_timeout"));
    if (json.contains("connect_timeout") && !json.at("connect_timeout").is_null())
        behavior.connect_timeout = duration_of(json.at("connect_timeout"));
    behavior.max_retries = json.at("max_retries").get<std::uint32_t>();
    behavior.retry_delay = duration_of(json.at("retry_delay"));
    return behavior;
}

}

std::string DownloadsError::display() const
{
    switch (kind) {
    case Kind::InvalidParameter:
        return "invalid parameter: " + text;
    case Kind::NotFound:
        return "resource not found: " + text;
    case Kind::Unsupported:
        return "unsupported operation: " + text;
    case Kind::Runtime:
        return "runtime error: " + text;
    case Kind::Io:
        return "i/o error: " + text;
    case Kind::Json:
        return "json error: " + text;
    case Kind::Settings:
        break;
    }
    return "settings error: " + text;
}

// The stored form of a row and also what pages receive, through event_to_json and
// snapshot_to_json. A renamed key therefore changes both, and rows already stored would no longer
// read back where record_from_json requires that key.
std::string record_to_json(DownloadRecord const& record)
{
    Json out = Json::object();
    out["taskId"] = record.task_id;
    out["owner"] = owner_json(record.owner);
    out["tabId"] = record.tab_id;
    out["url"] = record.url;
    out["fileName"] = record.file_name;
    out["targetPath"] = record.target_path;
    put_optional(out, "mimeType", record.mime_type);
    out["status"] = status_name(record.status);
    out["downloadedBytes"] = record.downloaded_bytes;
    put_optional(out, "totalBytes", record.total_bytes);
    out["resumedBytes"] = record.resumed_bytes;
    out["retry"] = record.retry;
    put_optional(out, "error", record.error);
    out["createdAt"] = record.created_at_ms;
    out["updatedAt"] = record.updated_at_ms;
    put_optional(out, "completedAt", record.completed_at_ms);
    return out.dump();
}

// Turns a stored row back into a record. Keys read with `at` are required; the owner, the retry
// flag and the optional fields may be missing. Every standard exception, from bad JSON to an
// unknown status, becomes the error text, so that open_file can put one bad row aside and go on
// with the next.
std::expected<DownloadRecord, std::string> record_from_json(std::string_view text)
{
    try {
        auto const json = velmora::json::parse_lenient_or_throw<Json>(text);
        DownloadRecord record;
        record.task_id = json.at("taskId").get<std::string>();
        if (json.contains("owner"))
            record.owner = owner_of(json.at("owner"));
        record.tab_id = json.at("tabId").get<std::string>();
        record.url = json.at("url").get<std::string>();
        record.file_name = json.at("fileName").get<std::string>();
        record.target_path = json.at("targetPath").get<std::string>();
        record.mime_type = optional_of<std::string>(json, "mimeType");
        record.status = status_of(json.at("status").get<std::string>());
        record.downloaded_bytes = json.at("downloadedBytes").get<std::uint64_t>();
        record.total_bytes = optional_of<std::uint64_t>(json, "totalBytes");
        record.resumed_bytes = json.at("resumedBytes").get<std::uint64_t>();
        // A row without the flag reads as not retryable; reconcile_record works the flag out again
        // before the record is listed.
        record.retry = optional_of<bool>(json, "retry").value_or(false);
        record.error = optional_of<std::string>(json, "error");
        record.created_at_ms = json.at("createdAt").get<std::uint64_t>();
        record.updated_at_ms = json.at("updatedAt").get<std::uint64_t>();
        record.completed_at_ms = optional_of<std::uint64_t>(json, "completedAt");
        return record;
    } catch (std::exception const& error) {
        return std::unexpected(std::string(error.what()));
    }
}

namespace store {

namespace {

std::string_view kind_name(DownloadEventKind kind)
{
    switch (kind) {
    case DownloadEventKind::Started:
        return "started";
    case DownloadEventKind::Progress:
        return "progress";
    case DownloadEventKind::Paused:
        return "paused";
    case DownloadEventKind::Completed:
        return "completed";
    case DownloadEventKind::Failed:
        return "failed";
    case DownloadEventKind::Removed:
        return "removed";
    case DownloadEventKind::Cleared:
        break;
    }
    return "cleared";
}

}

// Writes the parts an event carries and leaves out the rest. As the store sends them, a removal
// has a task id, a clearing has a count, and the changes made through update_record have the whole
// record.
std::string event_to_json(DownloadEvent const& event)
{
    Json out = Json::object();
    out["kind"] = kind_name(event.kind);
    // The record goes through its text form and back so that its shape here is the one
    // record_to_json gives, with no second list of fields to keep in step.
    if (event.download)
        out["download"] = velmora::json::parse_lenient_or_throw<Json>(record_to_json(*event.download));
    if (event.task_id)
        out["taskId"] = *event.task_id;
    if (event.removed_count)
        out["removedCount"] = *event.removed_count;
    return out.dump();
}

std::string snapshot_to_json(DownloadsSnapshot const& snapshot)
{
    Json out = Json::object();
    if (snapshot.download_dir)
        out["downloadDir"] = *snapshot.download_dir;
    out["hasActiveDownloads"] = snapshot.has_active_downloads;
    // Made an array before the loop, so that an empty list is written as [] and not as null or a
    // missing key.
    out["downloads"] = Json::array();
    for (auto const& record : snapshot.downloads)
        out["downloads"].push_back(velmora::json::parse_lenient_or_throw<Json>(record_to_json(record)));
    return out.dump();
}

}

// Stores what is needed to run the request again together with how far it got. Keys here are
// spelled with underscores, unlike the record's, and request_context_from_json looks for exactly
// these.
std::string request_context_to_json(DownloadRequestContext const& context)
{
    Json out = Json::object();
    out["owner"] = owner_json(context.owner);
    // Headers are stored as an array of name and value pairs, not as an object, so that their
    // order and a name that occurs twice both survive.
    out["headers"] = Json::array();
    for (auto const& [name, value] : context.headers)
        out["headers"].push_back(Json::array({ name, value }));
    put_optional(out, "user_agent", context.user_agent);
    put_optional(out, "suggested_filename", context.suggested_filename);
    put_optional(out, "source_page_url", context.source_page_url);
    put_optional(out, "cookie", context.cookie);
    put_optional(out, "destination", context.destination);
    // Written when true and left out otherwise; the reader takes a missing key as false.
    if (context.server_names)
        out["server_names"] = true;
    out["behavior"] = json_form::behavior_json(context.behavior);
    Json resume = Json::object();
    // The two validators and the total are written as null when unknown, while the part path below
    // is left out.
    resume["etag"] = context.resume.etag ? Json(*context.resume.etag) : Json();
    resume["last_modified"] = context.resume.last_modified ? Json(*context.resume.last_modified) : Json();
    resume["downloaded"] = context.resume.downloaded;
    resume["total"] = context.resume.total ? Json(*context.resume.total) : Json();
    if (context.resume.part)
        resume["part"] = *context.resume.part;
    out["resume"] = resume;
    return out.dump();
}

// The counterpart of request_context_to_json, with the same handling of exceptions as
// record_from_json. Owner, headers, behavior and resume may each be missing and then keep their
// defaults, but a resume object that is present must have its downloaded count.
std::expected<DownloadRequestContext, std::string> request_context_from_json(std::string_view text)
{
    try {
        auto const json = velmora::json::parse_lenient_or_throw<Json>(text);
        DownloadRequestContext context;
        if (json.contains("owner"))
            context.owner = owner_of(json.at("owner"));
        if (json.contains("headers"))
            for (auto const& pair : json.at("headers"))
                context.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
        context.user_agent = optional_of<std::string>(json, "user_agent");
        context.suggested_filename = optional_of<std::string>(json, "suggested_filename");
        context.source_page_url = optional_of<std::string>(json, "source_page_url");
        context.cookie = optional_of<std::string>(json, "cookie");
        context.destination = optional_of<std::string>(json, "destination");
        context.server_names = optional_of<bool>(json, "server_names").value_or(false);
        if (json.contains("behavior"))
            context.behavior = json_form::behavior_of(json.at("behavior"));
        if (json.contains("resume")) {
            auto const& r = json.at("resume");
            context.resume.etag = optional_of<std::string>(r, "etag");
            context.resume.last_modified = optional_of<std::string>(r, "last_modified");
            context.resume.downloaded = r.at("downloaded").get<std::uint64_t>();
            context.resume.total = optional_of<std::uint64_t>(r, "total");
            context.resume.part = optional_of<std::string>(r, "part");
        }
        return context;
    } catch (std::exception const& error) {
        return std::unexpected(std::string(error.what()));
    }
}

namespace {

// The copy of the database, or of a record, the store last set aside, until a page has been
// told of it.
base::SetAsideNotice g_set_aside { base::DamagedStore::Downloads };

}

// What the store holds: the open file, the two locks and the maps. When both locks are needed,
// `writing` is taken first and `mutex` second; the reverse order could deadlock with a change in
// progress.
struct DownloadsStore::Impl {
    // Replaced by a new store when damage is found, so a change must use the store that transact
    // passes it and not keep a pointer to this one across calls.
    std::shared_ptr<kv::Store> db;
    // Every write of the tables, with what it read to decide it, holds this one lock, so that a
    // change made from an older copy of a record never lands over a newer one: the engine's
    // updates, reconciliation, removal and clearing all see the record as it stands.
    std::mutex writing;
    // Guards the two maps and nothing else. Changes hold it exclusively just for the map update,
    // after the commit, so that readers do not wait for the disk.
    mutable std::shared_mutex mutex;
    std::map<std::string, DownloadRecord> records;
    std::map<std::string, DownloadRequestContext> contexts;
    base::Broadcast<store::DownloadEvent> events { 128 };

    // Puts one row into one table in its own transaction. The caller holds `writing`. The three
    // operation names serve to say in the error which step failed. `Soon` asks for a buffered
    // commit, which does not wait for the disk as the flushed default does.
    std::expected<void, DownloadsError> write(std::string_view table_name, std::string_view key, std::string const& value,
        std::string_view open_op, std::string_view write_op, std::string_view commit_op,
        DownloadsStore::Write how = DownloadsStore::Write::Flushed)
    {
        return transact([&](kv::Store& store) -> std::expected<void, DownloadsError> {
            auto txn = how == DownloadsStore::Write::Soon ? store.begin_write(kv::Durability::Buffered) : store.begin_write();
            if (!txn)
                return std::unexpected(runtime("begin write transaction", txn.error()));
            auto table = txn->open_table(table_name);
            if (!table)
                return std::unexpected(runtime(open_op, table.error()));
            if (auto inserted = table->insert(key, value); !inserted)
                return std::unexpected(runtime(write_op, inserted.error()));
            if (auto committed = txn->commit(); !committed)
                return std::unexpected(runtime(commit_op, committed.error()));
            return {};
        });
    }

    // One write transaction of `op`, with `writing` held. Damage it meets in the file (which
    // the list read whole at open, so only a later change finds) sets the file aside; the list
    // this store holds is written to a fresh file and `op` runs once more on it.
    template <typename Op>
    std::expected<void, DownloadsError> transact(Op&& op)
    {
        for (int attempt = 0;; ++attempt) {
            // Clears what an earlier failure on this thread may have left, for example one met
            // while another store was being opened; otherwise a healthy file could be set aside
            // for it.
            t_damage.reset();
            auto done = op(*db);
            // Returns on success, on a failure that is not damage, and after the second run
            // whatever came of it, so one change rebuilds the file at most once.
            if (done || !t_damage || attempt > 0)
                return done;
            // The note is taken out before the rebuild starts, because the rebuild's own failures
            // go through `runtime` too and may set it again. If the rebuild fails, its error ends
            // the change.
            VELMORA_TRY_VOID(replace_damaged(*std::exchange(t_damage, std::nullopt)));
        }
    }

    // NB: the damaged store is closed before its file moves: a connection of it still open
    // would remove the log beside the name, the fresh store's, when it closed. Nothing else
    // holds it: every change goes through here, under `writing`.
    std::expected<void, DownloadsError> replace_damaged(std::string const& why)
    {
        // Copied before the reset, as the path is asked of the store that is about to close.
        auto const file = db->path();
        db.reset();
        auto aside = base::set_aside_damaged(file, why, "writing the list it holds to a fresh file", g_set_aside,
            base::SetAsideThen::Rebuilt);
        if (!aside) {
            // The file stays, and the store with it: its changes keep failing rather than lose it.
            if (auto reopened = kv::Store::open(file))
                db = std::move(*reopened);
            return std::unexpected(DownloadsError { DownloadsError::Kind::Io, std::move(aside).error() });
        }
        VELMORA_LOG_ERROR("velmora_transfer::download", "[DownloadManager] {}", aside->line);
        auto fresh = kv::Store::create(file);
        if (!fresh)
            return std::unexpected(runtime("create database", fresh.error()));
        db = std::move(*fresh);
        // Both tables are filled in one transaction, so the new file gets the whole list or none
        // of it.
        auto txn = db->begin_write();
        if (!txn)
            return std::unexpected(runtime("begin write transaction", txn.error()));
        auto records_table = txn->open_table(RECORDS);
        if (!records_table)
            return std::unexpected(runtime("open downloads table", records_table.error()));
        auto contexts_table = txn->open_table(CONTEXTS);
        if (!contexts_table)
            return std::unexpected(runtime("open download requests table", contexts_table.error()));
        // A shared lock is enough: the maps are just read here, and `writing`, held by the caller,
        // keeps other changes out. Readers go on being served from memory during the rebuild.
        std::shared_lock lock(mutex);
        for (auto const& [id, record] : records)
            if (auto inserted = records_table->insert(id, record_to_json(record)); !inserted)
                return std::unexpected(runtime("write download", inserted.error()));
        for (auto const& [id, context] : contexts)
            if (auto inserted = contexts_table->insert(id, request_context_to_json(context)); !inserted)
                return std::unexpected(runtime("write download request", inserted.error()));
        if (auto committed = txn->commit(); !committed)
            return std::unexpected(runtime("commit downloads table creation", committed.error()));
        return {};
    }
};

DownloadsStore::DownloadsStore(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) { }
DownloadsStore::~DownloadsStore() = default;

// Returns a copy, so the caller can use it after the lock is gone. The copy may be out of date at
// once; code that decides a change from it has to hold `writing`, as update_record does.
std::optional<DownloadRecord> DownloadsStore::get_record(std::string const& task_id) const
{
    std::shared_lock lock(m_impl->mutex);
    auto found = m_impl->records.find(task_id);
    return found == m_impl->records.end() ? std::nullopt : std::optional(found->second);
}

std::optional<DownloadRequestContext> DownloadsStore::get_request_context(std::string const& task_id) const
{
    std::shared_lock lock(m_impl->mutex);
    auto found = m_impl->contexts.find(task_id);
    return found == m_impl->contexts.end() ? std::nullopt : std::optional(found->second);
}

// A copy of the whole list as it stands at one moment, in order of task id because the map is
// sorted by it. list_downloads sorts it again for display.
std::vector<DownloadRecord> DownloadsStore::records() const
{
    std::shared_lock lock(m_impl->mutex);
    std::vector<DownloadRecord> out;
    out.reserve(m_impl->records.size());
    for (auto const& [id, record] : m_impl->records)
        out.push_back(record);
    return out;
}

// Writes the file and nothing else: the map and the events are left to the caller, which must hold
// `writing`. reconcile_record uses it to store what it found without telling listeners.
std::expected<void, DownloadsError> DownloadsStore::persist_record(DownloadRecord const& record)
{
    return m_impl->write(RECORDS, record.task_id, record_to_json(record), "open downloads table", "write download",
        "commit download write");
}

// Replaces the stored record whole, or creates it, by way of update_record, so the write order and
// the event are the same as for a partial change.
std::expected<void, DownloadsError> DownloadsStore::upsert_record(DownloadRecord const& record,
    store::DownloadEventKind kind)
{
    return update_record(record.task_id, kind, true, [&](DownloadRecord& stored, bool) { stored = record; });
}

// The one path by which a record is changed and listeners are told. It reads the stored record,
// lets `change` edit a copy, and commits before the map is touched, so a failed write leaves
// memory and file both at the old record. `change` runs with `writing` held and must not call a
// method that takes it, since a std::mutex locked twice by one thread deadlocks.
std::expected<void, DownloadsError> DownloadsStore::update_record(std::string const& task_id,
    store::DownloadEventKind kind, bool create, RecordChange const& change)
{
    std::lock_guard writing(m_impl->writing);
    auto stored = get_record(task_id);
    // With `create` false a missing record is a success that does nothing and sends nothing. That
    // is what keeps a late progress report from bringing back a download removed a moment before.
    if (!stored && !create)
        return {};
    auto record = stored.value_or(DownloadRecord {});
    // Set before `change` runs, so that a newly created record carries its id even when `change`
    // does not fill it in.
    record.task_id = task_id;
    change(record, stored.has_value());
    // Progress is written again within a second or so, and the part file's length stands for
    // it at the next start: its commit need not wait for the disk.
    VELMORA_TRY_VOID(m_impl->write(RECORDS, record.task_id, record_to_json(record), "open downloads table", "write download",
        "commit download write", kind == store::DownloadEventKind::Progress ? Write::Soon : Write::Flushed));
    {
        // This lock ends with the block, before the event is sent, so that a listener which reads
        // the record back does not wait for it.
        std::unique_lock lock(m_impl->mutex);
        m_impl->records[task_id] = record;
    }
    // Sent before the next write can start, so that a listener hears the changes in the
    // order they were stored and ends with the record as it stands.
    m_impl->events.send(store::DownloadEvent { kind, std::move(record), std::nullopt, std::nullopt });
    return {};
}

// The same read, change, commit and map update for a request context, with two differences: a
// missing one is created in every case, and no event is sent. The flag passed to `change` tells
// whether it was stored before, which save_resume needs to know when to fill in the request.
std::expected<void, DownloadsError> DownloadsStore::update_request_context(std::string const& task_id,
    ContextChange const& change, Write write)
{
    std::lock_guard writing(m_impl->writing);
    auto stored = get_request_context(task_id);
    auto context = stored.value_or(DownloadRequestContext {});
    change(context, stored.has_value());
    VELMORA_TRY_VOID(m_impl->write(CONTEXTS, task_id, request_context_to_json(context), "open download requests table",
        "write download request", "commit download request write", write));
    std::unique_lock lock(m_impl->mutex);
    m_impl->contexts[task_id] = std::move(context);
    return {};
}

store::EventReceiver DownloadsStore::subscribe() { return m_impl->events.subscribe(); }

namespace {

// Uses stat, which follows links: a link to an existing file counts as present, and a link whose
// target is gone as absent.
bool exists_followed(fs::path const& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The part file a download holds: the one its resume data names, while that is still a part
// file's name beside its target. Another name (a damaged or foreign store's) is none of its own.
std::optional<fs::path> recorded_part(DownloadRecord const& record, std::optional<DownloadRequestContext> const& context)
{
    if (!context || !context->resume.part)
        return std::nullopt;
    fs::path const target(record.target_path);
    fs::path part(*context->resume.part);
    // An empty target path is not absolute and ends here as well. A relative one is refused
    // because what it names would change with the working directory.
    if (!target.is_absolute() || !target.has_filename() || !is_part_of(part, target))
        return std::nullopt;
    return part;
}

// The length of the part file when it is one the download made: a regular file reached through
// no link.
std::optional<std::uint64_t> own_part_length(std::optional<fs::path> const& part)
{
    struct stat st {};
    if (!part || ::lstat(part->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// True for no text, for an empty one, where all_of holds at once, and for one of spaces alone. The
// bytes are taken as unsigned char because isspace is undefined for negative values.
bool blank(std::optional<std::string> const& text)
{
    if (!text)
        return true;
    return std::all_of(text->begin(), text->end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}

// Compares a record with the disk and corrects it: a download marked as running that no transfer
// runs is failed, completed or removed, and a finished one whose file is gone is removed. `now`
// comes from the caller so that one listing stamps its corrections with one time. Example: the
// record says 400 bytes, no transfer runs and the part file has 650; it comes back failed with 650
// bytes and "Download interrupted".
std::expected<DownloadRecord, DownloadsError> DownloadsStore::reconcile_record(DownloadRecord const& given,
    std::uint64_t now)
{
    // The caller's copy may be older than the stored record (a listing copies every record
    // before it reconciles them one by one): the stored one is reconciled. A record the store
    // does not hold (removed meanwhile) is reconciled for the answer only, never written back.
    std::lock_guard writing(m_impl->writing);
    auto const stored = get_record(given.task_id);
    // Kept unchanged beside the working copy, for the comparison at the end that decides whether
    // anything is written.
    DownloadRecord const incoming = stored.value_or(given);
    DownloadRecord record = incoming;
    fs::path const target(record.target_path);
    auto const part = recorded_part(record, get_request_context(record.task_id));
    bool const has_target = exists_followed(target);
    bool const has_part = own_part_length(part).has_value();
    // A download that did not end never takes a file of its target's name for its own unless
    // that file holds the download's whole length: the person may have saved one of that name
    // meanwhile, and an interrupted download is resumable from its part file whatever else has
    // the name. A length the record does not know cannot tell, and takes nothing.
    auto const holds_download = [&] {
        auto const length = file_len(target);
        return length && record.total_bytes && *length == *record.total_bytes;
    };
    // Progress is saved with a buffered commit, so the part file can be ahead of the record. The
    // larger number is taken: 400 recorded and 650 on disk give 650, and a shorter file does not
    // lower the count. The length is read again here, and a part that has vanished since changes
    // nothing.
    auto const raise_to_part = [&] {
        if (auto length = own_part_length(part))
            record.downloaded_bytes = std::max(record.downloaded_bytes, *length);
    };
    // Takes the byte count from the file itself. An existing completion time is kept, and an error
    // from before is dropped.
    auto const mark_completed = [&] {
        if (auto length = file_len(target)) {
            record.downloaded_bytes = *length;
            record.total_bytes = record.total_bytes ? std::max(*record.total_bytes, *length) : *length;
        }
        record.status = DownloadStatus::Completed;
        record.error.reset();
        if (!record.completed_at_ms)
            record.completed_at_ms = now;
        record.updated_at_ms = now;
    };
    // A finished or failed download keeps its completion time when its file is gone; one that was
    // still running or paused loses it, as it never got there.
    auto const mark_removed = [&](bool keep_completion) {
        record.status = DownloadStatus::Removed;
        record.error = "File removed from disk";
        if (!keep_completion)
            record.completed_at_ms.reset();
        record.updated_at_ms = now;
    };
    switch (record.status) {
    case DownloadStatus::Downloading:
        // While a transfer runs just the byte count may rise; status and times are the engine's to
        // change. The tests below are for a record left behind by a transfer that is no longer
        // there. The part file is asked for before the target, so a download that can still resume
        // is not taken for complete.
        if (is_active_download(record.task_id)) {
            raise_to_part();
        } else if (has_part) {
            raise_to_part();
            record.status = DownloadStatus::Failed;
            record.error = "Download interrupted";
            record.completed_at_ms.reset();
            record.updated_at_ms = now;
        } else if (holds_download()) {
            mark_completed();
        } else {
            mark_removed(false);
        }
        break;
    // A paused download with its part file stays paused, and its update time is left alone, so
    // reconciling does not move it up the list.
    case DownloadStatus::Paused:
        if (has_part) {
            raise_to_part();
            record.error.reset();
            record.completed_at_ms.reset();
        } else if (holds_download()) {
            mark_completed();
        } else {
            mark_removed(false);
        }
        break;
    // The test follows links and looks at presence, not length, so a file the person has since
    // edited still counts as the completed download.
    case DownloadStatus::Completed:
        if (!has_target)
            mark_removed(true);
        break;
    case DownloadStatus::Failed:
        // Only a part file the download still held and that is gone now was removed; one that
        // failed before it wrote a byte (a redirect loop, a folder it cannot write) or that let
        // go of its bytes (the disk's reserve) made nothing to remove: its failure stands, and
        // it can be retried.
        if (!has_target && part && !has_part && record.downloaded_bytes > 0) {
            // mark_removed writes its own error text, so the reason for the failure is saved first
            // and put back unless it was blank. The person then still sees why the download
            // failed.
            auto const reason = record.error;
            mark_removed(true);
            if (!blank(reason))
                record.error = reason;
        }
        break;
    // Final as far as reconciling goes: a file that appears again under the name does not revive
    // the record.
    case DownloadStatus::Removed:
        break;
    }
    // Worked out anew each time from two facts: the request is still stored and the status is
    // paused or failed. A flag stored earlier is overwritten, in either direction.
    record.retry = get_request_context(record.task_id).has_value()
        && (record.status == DownloadStatus::Paused || record.status == DownloadStatus::Failed);
    // An unchanged record costs no write. Since the times are stamped just when a status changes,
    // reconciling again with the same files on disk finds nothing new and ends here.
    if (record == incoming || !stored)
        return record;
    VELMORA_TRY_VOID(persist_record(record));
    std::unique_lock lock(m_impl->mutex);
    m_impl->records[record.task_id] = record;
    return record;
}

// Returns false when neither a record nor a request is stored under the id. A request without a
// record is removed too and gives true, but no event, since nothing was listed. A transfer must be
// stopped before its download can be removed.
std::expected<bool, DownloadsError> DownloadsStore::remove_download(std::string const& task_id)
{
    std::lock_guard writing(m_impl->writing);
    auto const record = get_record(task_id);
    auto const context = get_request_context(task_id);
    // A running transfer is refused whatever its record last said: a download resumed a moment
    // ago still reads "paused" until its first progress is written.
    if (is_active_download(task_id))
        return std::unexpected(
            DownloadsError { DownloadsError::Kind::InvalidParameter, "active downloads cannot be removed from history" });
    if (!record && !context)
        return false;
    // Both rows go in one transaction, so no request is left behind for a record that is gone, or
    // the reverse. The maps and the part file are touched after the commit; a failed removal
    // therefore leaves a download that can still be resumed.
    VELMORA_TRY_VOID(m_impl->transact([&](kv::Store& db) -> std::expected<void, DownloadsError> {
        auto txn = db.begin_write();
        if (!txn)
            return std::unexpected(runtime("begin write transaction", txn.error()));
        auto records = txn->open_table(RECORDS);
        if (!records)
            return std::unexpected(runtime("open downloads table", records.error()));
        if (auto removed = records->remove(task_id); !removed)
            return std::unexpected(runtime("remove download", removed.error()));
        auto contexts = txn->open_table(CONTEXTS);
        if (!contexts)
            return std::unexpected(runtime("open download requests table", contexts.error()));
        if (auto removed = contexts->remove(task_id); !removed)
            return std::unexpected(runtime("remove download request", removed.error()));
        if (auto committed = txn->commit(); !committed)
            return std::unexpected(runtime("commit download remove", committed.error()));
        return {};
    }));
    {
        std::unique_lock lock(m_impl->mutex);
        m_impl->records.erase(task_id);
        m_impl->contexts.erase(task_id);
    }
    // The part file the download still holds goes with it: nothing would list or resume from it
    // once the record is gone. Only that one: a part's name is its own download's, and whatever
    // else has a name like it (the person's "x.part", another download's part) is not.
    if (record)
        if (auto part = recorded_part(*record, context); part && own_part_length(part))
            ::unlink(part->c_str());
    // The record is already gone, so the event carries the task id instead.
    if (record)
        m_impl->events.send(store::DownloadEvent { store::DownloadEventKind::Removed, std::nullopt, task_id, std::nullopt });
    return true;
}

// Removes the records marked completed along with their requests, and leaves the downloaded files
// where they are. It goes by the stored status and does not look at the disk. `writing` is held
// from the choice to the removal, so a record cannot change status in between.
std::expected<std::uint64_t, DownloadsError> DownloadsStore::clear_completed()
{
    std::lock_guard writing(m_impl->writing);
    std::vector<std::string> completed;
    for (auto const& record : records())
        if (record.status == DownloadStatus::Completed)
            completed.push_back(record.task_id);
    // Nothing to clear means no transaction and no event.
    if (completed.empty())
        return 0;
    VELMORA_TRY_VOID(m_impl->transact([&](kv::Store& db) -> std::expected<void, DownloadsError> {
        auto txn = db.begin_write();
        if (!txn)
            return std::unexpected(runtime("begin write transaction", txn.error()));
        auto records = txn->open_table(RECORDS);
        if (!records)
            return std::unexpected(runtime("open downloads table", records.error()));
        auto contexts = txn->open_table(CONTEXTS);
        if (!contexts)
            return std::unexpected(runtime("open download requests table", contexts.error()));
        // One transaction covers the whole list: if one removal fails, the function returns before
        // the commit and the maps keep every record.
        for (auto const& id : completed) {
            if (auto removed = records->remove(id); !removed)
                return std::unexpected(runtime("remove completed download", removed.error()));
            if (auto removed = contexts->remove(id); !removed)
                return std::unexpected(runtime("remove completed download request", removed.error()));
        }
        if (auto committed = txn->commit(); !committed)
            return std::unexpected(runtime("commit downloads clear", committed.error()));
        return {};
    }));
    {
        std::unique_lock lock(m_impl->mutex);
        for (auto const& id : completed) {
            m_impl->records.erase(id);
            m_impl->contexts.erase(id);
        }
    }
    // A single event with the count, for example 3, stands for the whole clearing; listeners get
    // no removal event for each id.
    m_impl->events.send(store::DownloadEvent { store::DownloadEventKind::Cleared, std::nullopt, std::nullopt,
        static_cast<std::uint64_t>(completed.size()) });
    return completed.size();
}

// Replaces the stored context whole, its resume data included, where save_resume would keep the
// request and change the resume data alone.
std::expected<void, DownloadsError> DownloadsStore::upsert_request_context(std::string const& task_id,
    DownloadRequestContext const& context)
{
    return update_request_context(task_id, [&](DownloadRequestContext& stored, bool) { stored = context; });
}

namespace {

// Why a store file did not open, and whether the file itself is damaged (not a database, or
// not one of ours).
struct StoreOpenError {
    DownloadsError error;
    bool damaged = false;
};

// Marks the file damaged for the Corrupt kind alone. For other failures open_store returns the
// error and leaves the file in place, so a passing trouble does not cost the person the list.
StoreOpenError failed(std::string_view op, kv::Error const& error)
{
    return { runtime(op, error), error.kind() == kv::Error::Kind::Corrupt };
}

// A stored row that does not read as its table's record (a wrong type, as a damaged store or
// another version's may hold).
struct Unreadable {
    // A view of one of the two table name constants, which live as long as the program; a
    // temporary string here would dangle.
    std::string_view table;
    kv::Entry row;
    std::string why;
};

// Each unreadable row is kept aside, as it was stored, and taken out of its table: one record
// must not cost the person the whole list. A row whose copy cannot be kept stays where it is.
std::expected<void, DownloadsError> set_aside_rows(kv::Store& db, fs::path const& file, std::vector<Unreadable> const& rows)
{
    // Spares the usual open, with no bad rows, a write transaction.
    if (rows.empty())
        return {};
    auto txn = db.begin_write();
    if (!txn)
        return std::unexpected(runtime("begin write transaction", txn.error()));
    for (auto const& unreadable : rows) {
        auto const why = fmt::format("{} {}: {}", unreadable.table, unreadable.row.key, unreadable.why);
        // The copy is made before the row is taken out, and the removal counts from the commit at
        // the end. A failure in between leaves the row in the table as well as in its copy, rather
        // than in neither.
        auto aside = base::keep_damaged_copy(file, unreadable.row.value, why, "the rest of the list goes on", g_set_aside);
        if (!aside) {
            VELMORA_LOG_ERROR("velmora_transfer::download", "[DownloadManager] {}", aside.error());
            // The row stays in the table but is not in memory, so it is missing from the list and
            // is met again at the next open.
            continue;
        }
        VELMORA_LOG_ERROR("velmora_transfer::download", "[DownloadManager] {}", aside->line);
        auto table = txn->open_table(unreadable.table);
        if (!table)
            return std::unexpected(runtime("open downloads table", table.error()));
        if (auto removed = table->remove(unreadable.row.key); !removed)
            return std::unexpected(runtime("remove unreadable download", removed.error()));
    }
    if (auto committed = txn->commit(); !committed)
        return std::unexpected(runtime("commit unreadable download removal", committed.error()));
    return {};
}

// Opens or creates the file, makes sure both tables exist, and reads them whole into the maps;
// afterwards reads are served from memory. The rows that could not be read are collected on the
// way and set aside together at the end. The damaged flag in the error tells open_store whether a
// fresh file may take this one's place.
std::expected<std::shared_ptr<DownloadsStore>, StoreOpenError> open_file(fs::path const& file)
{
    std::error_code error;
    // Serves to choose the wording of the error below; the same call opens an existing file and
    // creates a new one.
    bool const existed = fs::exists(file, error);
    // A refused file is reported as not damaged, so that open_store does not move it away.
    if (auto refused = base::refuse_if_not_ours(base::DamagedStore::Downloads, file, base::EntryKind::File))
        return std::unexpected(StoreOpenError { DownloadsError { DownloadsError::Kind::Io, *refused }, false });
    auto db = kv::Store::create(file);
    if (!db)
        return std::unexpected(failed(existed ? "open database" : "create database", db.error()));
    auto impl = std::make_unique<DownloadsStore::Impl>();
    impl->db = std::move(*db);
    {
        // The tables are opened in a write transaction first, which creates them in a new file, so
        // that the read below finds both. The block ends this transaction before the read begins.
        auto txn = impl->db->begin_write();
        if (!txn)
            return std::unexpected(failed("begin write transaction", txn.error()));
        if (auto t = txn->open_table(RECORDS); !t)
            return std::unexpected(failed("open downloads table", t.error()));
        if (auto t = txn->open_table(CONTEXTS); !t)
            return std::unexpected(failed("open download requests table", t.error()));
        if (auto c = txn->commit(); !c)
            return std::unexpected(failed("commit downloads table creation", c.error()));
    }
    auto read = impl->db->begin_read();
    if (!read)
        return std::unexpected(failed("begin read transaction", read.error()));
    auto records = read->open_table(RECORDS);
    if (!records)
        return std::unexpected(failed("open downloads table", records.error()));
    auto record_rows = records->entries();
    if (!record_rows)
        return std::unexpected(failed("iterate downloads", record_rows.error()));
    std::vector<Unreadable> unreadable;
    // The row is moved away in the failing branch alone; the other still needs its key. The map is
    // filled by that key, not by the task id inside the JSON.
    for (auto& row : *record_rows) {
        auto record = record_from_json(row.value);
        if (!record)
            unreadable.push_back({ RECORDS, std::move(row), std::move(record).error() });
        else
            impl->records[row.key] = std::move(*record);
    }
    auto contexts = read->open_table(CONTEXTS);
    if (!contexts)
        return std::unexpected(failed("open download requests table", contexts.error()));
    auto context_rows = contexts->entries();
    if (!context_rows)
        return std::unexpected(failed("iterate download requests", context_rows.error()));
    for (auto& row : *context_rows) {
        auto context = request_context_from_json(row.value);
        if (!context)
            unreadable.push_back({ CONTEXTS, std::move(row), std::move(context).error() });
        else
            impl->contexts[row.key] = std::move(*context);
    }
    // Reported as not damaged whatever the cause: the list itself could be read, so the file is
    // left in place and the open fails instead.
    if (auto set_aside = set_aside_rows(*impl->db, file, unreadable); !set_aside)
        return std::unexpected(StoreOpenError { std::move(set_aside).error(), false });
    return std::make_shared<DownloadsStore>(std::move(impl));
}

// A store file that is no database, or damaged, is set aside (never over an earlier copy) and
// a fresh one made: every download to come would otherwise fail to be recorded.
std::expected<std::shared_ptr<DownloadsStore>, DownloadsError> open_store(fs::path const& dir)
{
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return std::unexpected(DownloadsError { DownloadsError::Kind::Io, error.message() });
    auto const file = dir / ("downloads" + std::string(kv::STORE_FILE_EXTENSION));
    auto opened = open_file(file);
    // Success and ordinary failure both leave here; from this point on the file is known to be
    // damaged.
    if (opened || !opened.error().damaged)
        return opened ? std::expected<std::shared_ptr<DownloadsStore>, DownloadsError>(std::move(*opened))
                      : std::unexpected(std::move(opened.error().error));
    auto aside = base::set_aside_damaged(file, opened.error().error.text, "starting a fresh download list", g_set_aside);
    if (!aside)
        return std::unexpected(DownloadsError { DownloadsError::Kind::Io, std::move(aside).error() });
    VELMORA_LOG_ERROR("velmora_transfer::download", "[DownloadManager] {}", aside->line);
    auto fresh = open_file(file);
    if (!fresh)
        return std::unexpected(std::move(fresh.error().error));
    return std::move(*fresh);
}

// Gives null both for a task that keeps nothing and for a store that would not open, with the
// reason dropped. A result that is not null also proves that task.persistence is set, which the
// callers rely on when they read its task id.
std::shared_ptr<DownloadsStore> store_of(DownloadTask const& task)
{
    if (!task.persistence)
        return nullptr;
    auto store = downloads_store(task.persistence->store_root);
    return store ? *store : nullptr;
}

// Tells whether the task's record is kept here. Resume data does not ask this: a task with
// persistence that is not managed still saves it through store_of.
bool managed(DownloadTask const& task) { return task.persistence && task.persistence->managed; }

// Reads task.persistence without a check, so it may be called just for a task that has it, as
// after the managed test in update_record.
void warn(std::string_view stage, DownloadTask const& task, std::string const& error)
{
    VELMORA_LOG_WARN("velmora_transfer::download", "[DownloadManager] failed to persist {} task_id={} url={} error={}",
        stage, task.persistence->task_id, task.request.url, error);
}

// Changes the task's stored record, in one step of the store; `change` may create it when
// `create` is set.
template<typename Change>
void update_record(DownloadTask const& task, std::string_view stage, store::DownloadEventKind kind, bool create,
    Change&& change)
{
    // Failures from here on are logged and not returned: a transfer goes on even when its record
    // cannot be written.
    if (!managed(task))
        return;
    auto store = downloads_store(task.persistence->store_root);
    if (!store) {
        warn(stage, task, store.error().display());
        return;
    }
    auto written = (*store)->update_record(task.persistence->task_id, kind, create,
        [&](DownloadRecord& record, bool stored) {
            // One time serves both stamps, so a new record has equal creation and update times.
            // The update time is set after `change` and wins over what that may have put there;
            // the creation time is set before it, and just for a record that was not stored.
            auto const now = now_ms();
            if (!stored)
                record.created_at_ms = now;
            change(record);
            record.updated_at_ms = now;
        });
    if (!written)
        warn(stage, task, written.error().display());
}

}


// Gives one shared store per directory in this process. The locks and maps work just because all
// callers meet in the same object; two stores on one file would each trust their own copy of the
// list. The key is the path's text, so a root must be spelled the same way to reach the same
// store.
std::expected<std::shared_ptr<DownloadsStore>, DownloadsError> downloads_store(fs::path const& root)
{
    // Never destroyed: a download's own thread may still be saving its progress while the
    // process exits, after the statics are gone.
    static auto* mutex = new std::mutex;
    static auto* stores = new std::map<std::string, std::shared_ptr<DownloadsStore>>;
    auto const dir = root / "app_state";
    // Held while the file is opened, so that two threads asking for the same root at once cannot
    // both open it.
    std::lock_guard lock(*mutex);
    if (auto found = stores->find(dir.string()); found != stores->end())
        return found->second;
    auto opened = open_store(dir);
    // A failed open is not remembered, so the next call tries again.
    if (!opened)
        return opened;
    (*stores)[dir.string()] = *opened;
    return opened;
}

// Reconciles before it answers, so this read can write to the store, and it fails when that write
// does. An unknown id is an empty result and not an error.
std::expected<std::optional<DownloadRecord>, DownloadsError> get_record(fs::path const& root, std::string const& task_id)
{
    auto store = VELMORA_TRY(downloads_store(root));
    auto record = store->get_record(task_id);
    if (!record)
        return std::nullopt;
    auto reconciled = VELMORA_TRY(store->reconcile_record(*record, now_ms()));
    return std::optional(std::move(reconciled));
}

std::expected<std::optional<DownloadRequestContext>, DownloadsError> get_request_context(
    fs::path const& root, std::string const& task_id)
{
    auto store = VELMORA_TRY(downloads_store(root));
    return store->get_request_context(task_id);
}

// Reconciles the records one at a time, so `writing` is free between two of them and a running
// download can save its progress during a long listing. A record removed meanwhile still appears
// in this answer but is not stored again. One record that cannot be stored fails the whole
// listing.
std::expected<store::DownloadsSnapshot, DownloadsError> list_downloads(fs::path const& root)
{
    auto opened = VELMORA_TRY(downloads_store(root));
    auto const& db = opened;
    store::DownloadsSnapshot snapshot;
    // A path may hold bytes that are not UTF-8, which the JSON library refuses to write; the lossy
    // form can be shown.
    snapshot.download_dir = base::utf8_lossy(download_root(root).native());
    auto const now = now_ms();
    for (auto const& record : db->records()) {
        auto reconciled = VELMORA_TRY(db->reconcile_record(record, now));
        // Tested after reconciling, when a record still marked as downloading has a running
        // transfer behind it. A status left over from an earlier run therefore does not count.
        snapshot.has_active_downloads |= reconciled.status == DownloadStatus::Downloading;
        snapshot.downloads.push_back(std::move(reconciled));
    }
    // Latest update first, then latest creation, then task id, so that equal times do not make
    // rows change places between listings. With A updated at 200, B at 300 and C at 200 but
    // created after A, the order is B, C, A.
    std::stable_sort(snapshot.downloads.begin(), snapshot.downloads.end(), [](auto const& a, auto const& b) {
        if (a.updated_at_ms != b.updated_at_ms)
            return a.updated_at_ms > b.updated_at_ms;
        if (a.created_at_ms != b.created_at_ms)
            return a.created_at_ms > b.created_at_ms;
        return a.task_id < b.task_id;
    });
    return snapshot;
}

// Points the record at the file's new place. A download without a record is a success, and create
// is false in case the record goes between the two calls. The update time stays as it was, since
// the store's own update_record does not stamp it, so a moved file keeps its place in the list.
std::expected<void, DownloadsError> record_download_moved(fs::path const& root, std::string const& task_id, fs::path const& now_at)
{
    auto store = VELMORA_TRY(downloads_store(root));
    if (!store->get_record(task_id))
        return {};
    return store->update_record(task_id, store::DownloadEventKind::Completed, false, [&](DownloadRecord& record, bool) {
        record.target_path = now_at.string();
        record.file_name = now_at.filename().string();
    });
}

// Moves the file first and then lets the record follow the path that the move returned, which need
// not be the one asked for. A failed move is returned as an error; a record that cannot be updated
// is just logged.
std::expected<fs::path, std::string> place_persons_download(fs::path const& root, std::string const& task_id,
    fs::path const& whole, fs::path const& wanted)
{
    auto placed = place_persons_file(whole, wanted);
    if (!placed)
        return std::unexpected("moving the download to " + base::utf8_lossy(wanted.native()) + " failed: " + placed.error().message());
    // The file is the person's now, whatever the record says: a record that cannot follow is
    // told, and the download still succeeded.
    if (auto recorded = record_download_moved(root, task_id, *placed); !recorded)
        VELMORA_LOG_WARN("velmora_transfer::download", "the record of download {} does not follow its file: {}", task_id,
            recorded.error().display());
    return *placed;
}

// Follows links, unlike own_part_length, because a target may be a link the person made. A failed
// stat gives nullopt, which is different from an empty file's 0.
std::optional<std::uint64_t> file_len(fs::path const& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// Deletes the part file a download recorded and forgets its resume data, while the request stays
// stored for another run. The file goes just when its name is a reserved one and it is a regular
// file, but the resume data is cleared either way. With no part recorded, reconcile_record leaves
// a failed download failed and does not call it removed.
void discard_download_part(fs::path const& root, std::string const& task_id)
{
    auto store = downloads_store(root);
    if (!store)
        return;
    auto const context = (*store)->get_request_context(task_id);
    if (!context || !context->resume.part)
        return;
    fs::path const part(*context->resume.part);
    struct stat st {};
    if (reserved_name_of(part.filename().native()) && ::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(part.c_str());
    (void)(*store)->update_request_context(task_id, [](DownloadRequestContext& stored, bool) { stored.resume = {}; });
}

// A task without persistence, a store that will not open and a download with no stored request all
// give empty metadata, so the caller sees them as nothing to resume.
ResumeMetadata load_resume_metadata(DownloadTask const& task)
{
    auto store = store_of(task);
    if (!store)
        return {};
    auto context = store->get_request_context(task.persistence->task_id);
    return context ? context->resume : ResumeMetadata {};
}

namespace {

// Shared by the flushed and the buffered save. The result is ignored: resume data that could not
// be saved does not stop the transfer.
void save_resume(DownloadTask const& task, ResumeMetadata const& metadata, DownloadsStore::Write write)
{
    auto store = store_of(task);
    if (!store)
        return;
    (void)store->update_request_context(task.persistence->task_id, [&](DownloadRequestContext& context, bool stored) {
        // The first save also stores the request itself, because a context with resume data alone
        // could not run again. Later saves leave the request as it was first stored and replace
        // just the resume data.
        if (!stored) {
            context.owner = task.persistence->owner;
            context.headers = task.headers;
            context.user_agent = task.user_agent;
            context.suggested_filename = task.request.suggested_filename;
            context.cookie = task.request.cookie;
            context.behavior = task.behavior;
            if (auto const& destination = task.persistence->destination) {
                context.destination = destination->string();
                context.server_names = task.persistence->server_names;
            }
        }
        context.resume = metadata;
    }, write);
}

}

// Flushed, so the data is on disk when this returns without a failure. save_resume_progress takes
// the buffered write instead, as it saves in passing and a later save replaces it.
void save_resume_metadata(DownloadTask const& task, ResumeMetadata const& metadata)
{
    save_resume(task, metadata, DownloadsStore::Write::Flushed);
}

void save_resume_progress(DownloadTask const& task, ResumeMetadata const& metadata)
{
    save_resume(task, metadata, DownloadsStore::Write::Soon);
}

// Empties the resume data but keeps the stored request, so the download can still be offered for
// retry, from the start.
void clear_resume_metadata(DownloadTask const& task) { save_resume_metadata(task, ResumeMetadata {}); }

// The one report that may create the record. For an id already stored it starts the record over
// but keeps the creation time, and clears the error and completion of the earlier run. Resuming at
// 4096 of 10000 bytes gives 4096 for both the downloaded and the resumed count, and later progress
// moves the first alone.
void record_started_for_persistence(DownloadTask const& task, std::string const& file_name, fs::path const& target,
    std::optional<std::string> const& mime_type, std::optional<std::uint64_t> total, std::uint64_t resumed)
{
    update_record(task, "started", store::DownloadEventKind::Started, true, [&](DownloadRecord& record) {
        record.owner = task.persistence->owner;
        record.url = task.request.url;
        record.file_name = file_name;
        record.target_path = target.string();
        record.mime_type = mime_type;
        record.status = DownloadStatus::Downloading;
        record.downloaded_bytes = resumed;
        record.total_bytes = total;
        record.resumed_bytes = resumed;
        record.error.reset();
        record.completed_at_ms.reset();
    });
}

// Leaves the status alone and is saved with a buffered commit because of its event kind. A total
// learned during the transfer replaces the one from the start, and an unknown total clears it.
void record_progress_for_persistence(DownloadTask const& task, std::uint64_t downloaded, std::optional<std::uint64_t> total)
{
    update_record(task, "progress", store::DownloadEventKind::Progress, false, [&](DownloadRecord& record) {
        record.downloaded_bytes = downloaded;
        record.total_bytes = total;
    });
}

// Takes name and path again, since the file may have been saved under another name than the one
// reported at the start.
void record_completed_for_persistence(DownloadTask const& task, std::string const& file_name, fs::path const& saved,
    std::uint64_t downloaded, std::optional<std::uint64_t> total)
{
    update_record(task, "completed", store::DownloadEventKind::Completed, false, [&](DownloadRecord& record) {
        record.file_name = file_name;
        record.target_path = saved.string();
        record.status = DownloadStatus::Completed;
        record.downloaded_bytes = downloaded;
        record.total_bytes = total;
        record.retry = false;
        record.completed_at_ms = now_ms();
    });
}

void record_paused_for_persistence(DownloadTask const& task, std::uint64_t downloaded, std::optional<std::uint64_t> total)
{
    // As a managed download's pause is recorded: no failure and no completion left from before.
    update_record(task, "paused", store::DownloadEventKind::Paused, false, [&](DownloadRecord& record) {
        record.status = DownloadStatus::Paused;
        record.downloaded_bytes = downloaded;
        record.total_bytes = total;
        record.retry = true;
        record.error.reset();
        record.completed_at_ms.reset();
    });
}

void record_failed_for_persistence(DownloadTask const& task, std::string const& error, std::uint64_t downloaded,
    std::optional<std::uint64_t> total)
{
    // A failure is offered for retry at once when the request is kept to run again, as the
    // listing would offer it.
    auto const db = store_of(task);
    // store_of is asked first: when it gives a store, task.persistence is set and its task id can
    // be read. This is the same test for a stored request that reconcile_record makes.
    bool const retryable = db && db->get_request_context(task.persistence->task_id).has_value();
    update_record(task, "failed", store::DownloadEventKind::Failed, false, [&](DownloadRecord& record) {
        record.status = DownloadStatus::Failed;
        record.retry = retryable;
        record.error = error;
        record.downloaded_bytes = downloaded;
        record.total_bytes = total;
    });
}

namespace {

// Adapts the functions above to the control interface. It has no state of its own, and it turns
// store errors into the Store kind with their display text, so that callers need not know
// DownloadsError.
class EngineControl final : public DownloadControl {
public:
    bool send_command(std::string const& task_id, ActiveDownloadCommand command) override
    {
        return send_active_download_command(task_id, command);
    }
    std::expected<std::optional<DownloadRecord>, DownloadError> get_record(fs::path const& state_dir,
        std::string const& task_id) override
    {
        // Qualified because the member of the same name would hide the free function. The record
        // comes back reconciled.
        auto record = download::get_record(state_dir, task_id);
        if (!record)
            return std::unexpected(DownloadError { DownloadError::Kind::Store, record.error().display() });
        return *record;
    }
    // Records a pause from a task id alone, with the same changes as
    // record_paused_for_persistence, for a caller that has no DownloadTask. An id with no record
    // is a success that changes nothing.
    std::expected<void, DownloadError> record_managed_download_paused(fs::path const& state_dir,
        std::string const& task_id, std::uint64_t downloaded_bytes, std::optional<std::uint64_t> total_bytes) override
    {
        auto store = downloads_store(state_dir);
        if (!store)
            return std::unexpected(DownloadError { DownloadError::Kind::Store, store.error().display() });
        auto written = (*store)->update_record(task_id, download::store::DownloadEventKind::Paused, false,
            [&](DownloadRecord& record, bool) {
                record.downloaded_bytes = downloaded_bytes;
                record.total_bytes = total_bytes;
                record.retry = true;
                record.status = DownloadStatus::Paused;
                record.error.reset();
                record.completed_at_ms.reset();
                // Stamped here because the store's update_record leaves the times to its caller;
                // the helper that takes a task does it for the engine's reports.
                record.updated_at_ms = now_ms();
            });
        if (!written)
            return std::unexpected(DownloadError { DownloadError::Kind::Store, written.error().display() });
        return {};
    }
};

}

// Returns the same object on every call. It is made on the first one, which the language keeps to
// a single thread.
std::shared_ptr<DownloadControl> engine_download_control()
{
    static auto const control = std::make_shared<EngineControl>();
    return control;
}

}
