// ny.downloadFile: a download into the mini-app's temporary storage, its user data or the
// user's Downloads folder. The call checks its options, reserves the output, and starts a
// worker thread that runs the transfer engine under the app's network guard into a private
// staging file, then moves the finished file into place. The task object's result, progress
// iteration, pause, resume and cancel meet the worker in one shared state.

#include "call/calling_app.h"
#include "fs/fs_members.h"
#include "transfer_members.h"
#include "transfer_task.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/host_threads.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/call/task_object.h>
#include <velmora/logic/fs/fs_atomic.h>
#include <velmora/logic/fs/fs_paths.h>

#include <velmora/base/net/curl_easy.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/grants.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/workers/network_guard.h>
#include <velmora/service/host_calls.h>
#include <velmora/service/storage.h>
#include <velmora/transfer/download_manager.h>
#include <velmora/transfer/downloads_store.h>
#include <velmora/transfer/network_scope.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace velmora::logic::transfer_api {

namespace stdfs = std::filesystem;
namespace dl = transfer::download;
namespace quota = service::storage;
using script::ScriptError;
// Success is a value and failure a script error; the VELMORA_TRY macros used below hand such an
// error on to the caller.
template<typename T>
using Result = std::expected<T, ScriptError>;

namespace {

// A transfer's failure names the guard's reason after "Network access denied: "; the guard's
// own detail stays unprefixed, since fetch reports it as it stands, and the error's message is
// only the generic text of its business code.
std::string refusal_text(ScriptError const& refusal)
{
    // The detail is used only when it is present and a string, since reading another type as text
    // would throw. Otherwise the error's own message follows the prefix.
    if (refusal.data && refusal.data->is_object() && refusal.data->contains("detail") && (*refusal.data)["detail"].is_string())
        return "Network access denied: " + (*refusal.data)["detail"].get<std::string>();
    return "Network access denied: " + refusal.message;
}

}

// Runs `work` on the calling thread with the app named as owner and its guard asked about each
// address put to the access scope. The scopes are local objects and end when this returns, so
// `work` must finish its transfers before it returns.
void scope_nyapp_network_access(std::shared_ptr<nyapp::NyApp> const& app, std::function<void()> const& work)
{
    auto guard = std::make_shared<nyapp::NyAppCtx>(app);
    transfer::NetworkOwnerScope owner(app->appid());
    transfer::NetworkAccessScope access([guard](std::string_view url) -> std::expected<std::vector<std::string>, std::string> {
        auto admitted = guard->admit(url);
        if (!admitted)
            return std::unexpected(refusal_text(admitted.error()));
        return std::move(*admitted);
    });
    work();
}

namespace {

// Where the finished file belongs. Temp goes with an empty Config::output, the other two with a
// path chosen before the transfer starts.
enum class Storage : std::uint8_t { Temp, UserData, Downloads };
// Running and Paused can follow each other; Canceled, Completed and Failed are ends. State::mutex
// guards every change once the task has been handed out.
enum class Phase : std::uint8_t { Running, Paused, Canceled, Completed, Failed };

// The spelling scripts see in the result's `storage`. variant_name gives another spelling that
// goes only into the hashed label of the download id, so the two should not be swapped.
std::string_view storage_name(Storage storage)
{
    return storage == Storage::Temp ? "temp" : storage == Storage::UserData ? "userdata" : "downloads";
}
std::string_view variant_name(Storage storage)
{
    return storage == Storage::Temp ? "Temp" : storage == Storage::UserData ? "UserData" : "Downloads";
}

ScriptError invalid(std::string detail) { return i18n::js_invalid_parameter_error(detail); }
ScriptError coded(std::uint32_t code, std::string detail) { return i18n::host_error_from_business_code_with_detail(code, detail); }
ScriptError download_internal(std::string const& message) { return i18n::js_internal_error("download failed: " + message); }
// A userdata output stays inside userdata and reaches its place through no symbolic link; each
// refusal says which.
Result<void> guard_userdata_output(nyapp::NyApp const& app, fs::ManagedPath const& output)
{
    auto checked = fs::check_symlink_ancestors(app, output);
    if (checked)
        return {};
    switch (checked.error().kind) {
    case fs::AncestorRefusal::Kind::OutsideRoot:
        return std::unexpected(download_internal("download output must stay inside userdata"));
    case fs::AncestorRefusal::Kind::Uninspectable:
        return std::unexpected(download_internal("download output could not be inspected: " + checked.error().error.message()));
    case fs::AncestorRefusal::Kind::Symlink: break;
    }
    return std::unexpected(download_internal("download output must not pass through a symlink"));
}

// Sets the name scripts conventionally test to tell a cancellation from a failure.
ScriptError abort_error()
{
    auto error = i18n::plain_error(i18n::E_ABORT, "downloadFile canceled");
    error.name = "AbortError";
    return error;
}

// ---- output reservations: one live download per output path

// A task lets go of its reservation when its app's logic context is torn down. That can be as
// late as the process's exit: a pool still open then (brevon's own at its quit, or one that a
// paused task's app keeps alive) is closed by the exit's wait for its workers, which tear the
// contexts down. The set is made before main, so that it is destroyed after every such wait:
// made on first use, after the wait was registered, it went first, and the workers released
// into freed memory.
std::mutex g_reservations_mutex;
std::set<std::string> g_output_reservations;

// The lookup and the insertion are one step under the lock, so of two calls that chose the same
// path exactly one gets true. An earlier answer from output_reserved is only a hint; this one
// decides.
bool reserve_output(std::string const& key)
{
    std::lock_guard lock(g_reservations_mutex);
    return g_output_reservations.insert(key).second;
}
bool output_reserved(std::string const& key)
{
    std::lock_guard lock(g_reservations_mutex);
    return g_output_reservations.contains(key);
}
// Clears the caller's key as well as the set's entry, so a repeated release does nothing. That
// matters because the entry may by then belong to another task, and because ~State releases once
// more.
void release_output_reservation(std::optional<std::string>& key)
{
    if (!key)
        return;
    std::lock_guard lock(g_reservations_mutex);
    g_output_reservations.erase(*key);
    key.reset();
}

// Numbers the tasks of this process, so two downloads of the same address in the same session
// still get different ids.
std::atomic<std::uint64_t> DOWNLOAD_TASK_SEQ { 1 };

// A running 64-bit FNV-1a hash, which forms names and labels. It is not a cryptographic hash and
// must not be used to prove that content is unchanged.
struct Fnv64 {
    std::uint64_t state = 0xcbf29ce484222325ULL;
    void bytes(std::string_view data)
    {
        for (unsigned char c : data) {
            state ^= c;
            state *= 0x100000001b3ULL;
        }
    }
    // The closing 0xff byte marks where a field ends, so "ab" then "c" hashes differently from "a"
    // then "bc". That byte does not occur in valid UTF-8 text.
    void text(std::string_view data)
    {
        bytes(data);
        bytes(std::string_view("\xff", 1));
    }
    // Feeds eight bytes with the lowest first, whatever the machine's byte order: 258 goes in as
    // 2, 1 and six zeros.
    void number(std::uint64_t value)
    {
        char raw[8];
        for (int i = 0; i < 8; ++i)
            raw[i] = static_cast<char>((value >> (8 * i)) & 0xff);
        bytes(std::string_view(raw, 8));
    }
    // Padded to 16 digits, so names built from it all have the same length.
    std::string hex() const { return fmt::format("{:016x}", state); }
};

// Everything the worker needs, filled in by start_download before the worker exists. run_worker
// copies it under the lock and then works from the copy without holding the lock.
struct Config {
    std::shared_ptr<nyapp::NyApp> app;
    std::string app_id;
    // The session the task was started in. ensure_download_task_grant compares it with the app's
    // current one to refuse a task left over from an earlier session.
    std::uint64_t session_id = 0;
    std::string download_id;
    stdfs::path app_data_dir;
    stdfs::path userdata;
    stdfs::path usercache;
    stdfs::path temp;
    dl::UserCacheDownloadRequest request;
    // The private file the transfer writes to. It keeps its path for the whole life of the task,
    // so a resumed worker continues with the same one.
    stdfs::path staging;
    // Empty when the app named no place; finalize then makes up a name in temporary storage.
    std::optional<stdfs::path> output;
    Storage storage = Storage::Temp;
    // A download into Downloads that the app named no file of: the server's Content-Disposition
    // names it, by the rule every download is named by; the URL's name stands where it names
    // none.
    bool server_names = false;
    dl::DownloadBehavior behavior;
};

struct DownloadedFile {
    stdfs::path path;
    std::optional<std::string> mime_type;
    std::uint64_t size = 0;
    Storage storage = Storage::Temp;
};

// The meeting point of the script's functions and the worker. Both sides hold it by shared
// pointer, and the last one to let go releases the output reservation if no ending did so earlier.
struct State final : TaskIterator {
    Config config;
    std::optional<std::string> reservation;
    Phase phase = Phase::Running;
    // A pause or cancel that has been asked for but not yet carried out. The worker reads it to
    // tell a transfer stopped on request from one that failed.
    std::optional<dl::ActiveDownloadCommand> control;

    ~State() override { release_output_reservation(reservation); }
};

// The staging file and the part file the task's transfer holds for it.
void cleanup_staging_file(Config const& config, stdfs::path const& path)
{
    // Errors are ignored because the file may not exist yet, and a failed tidy-up should not
    // replace the outcome being reported.
    std::error_code ignored;
    stdfs::remove(path, ignored);
    dl::discard_download_part(config.app_data_dir, config.download_id);
}

// The kinds do not follow the order of the codes: kind 2 becomes 5002 but kind 3 becomes 5001. Any
// kind not listed becomes an internal error with the engine's message.
ScriptError reason_of(dl::DownloadFailure const& failure)
{
    switch (failure.kind) {
    case 2:
        return coded(5002, failure.message);
    case 3:
        return coded(5001, failure.message);
    case 4:
        return coded(5003, failure.message);
    case 5:
        return coded(5004, failure.message);
    case 6:
        return coded(3000, failure.message);
    default:
        return download_internal(failure.message);
    }
}

// Both conditions must hold, the declared privilege and the native grant; either one alone is
// refused with the same error.
Result<void> ensure_downloads_privilege(nyapp::NyApp const& app)
{
    auto privilege = nyapp::NyAppSecurityPrivilege::new_("downloads");
    if (!privilege)
        return std::unexpected(i18n::host_error_from_nyapp_error(privilege.error()));
    bool const held = app.has_security_privilege(*privilege);
    bool const granted = app.has_resource_grant(nyapp::AppResourceGrant::Downloads);
    if (!held || !granted)
        return std::unexpected(coded(3005,
            "downloadFile destination 'downloads' requires a host privilege grant and a native Downloads grant"));
    return {};
}

// Applies only to tasks that save into Downloads and lets all others through. It is asked again at
// each stage, since the grant or the session may change while a transfer runs. cancel_task does
// not ask, so a task that lost its grant can still be stopped.
Result<void> ensure_download_task_grant(Config const& config)
{
    if (!config.output || config.storage != Storage::Downloads)
        return {};
    if (config.app->session().id() != config.session_id)
        return std::unexpected(coded(3005, "downloadFile destination 'downloads' belongs to a stale nyapp session"));
    return ensure_downloads_privilege(*config.app);
}

// Takes the text after the last dot of the last path segment, in lower case and without query or
// fragment: "/a/photo.JPG?w=1" gives "jpg" and "/a/x.tar.gz" gives "gz". A leading dot alone, as
// in ".profile", gives nothing, and neither does "part".
std::string extension_of_url(std::string_view url)
{
    auto const path = url.substr(0, url.find_first_of("?#"));
    auto const slash = path.rfind('/');
    auto const last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto const dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    std::string ext(base::trim(last.substr(dot + 1)));
    while (!ext.empty() && ext.front() == '.')
        ext.erase(ext.begin());
    ext = base::to_ascii_lower(ext);
    return ext == "part" ? std::string() : ext;
}

// Parameters after the semicolon are dropped, so "image/png; q=1" is looked up as "image/png". A
// type outside the table gives nothing, and finalize then refuses the download if the URL had no
// extension either.
std::optional<std::string> extension_of_mime(std::optional<std::string> const& mime)
{
    // A view of the stored text: `value_or` would hand back a temporary the view outlives.
    std::string_view const whole = mime ? std::string_view(*mime) : std::string_view();
    auto const type = base::trim(whole.substr(0, whole.find(';')));
    static constexpr std::pair<std::string_view, std::string_view> TABLE[] = { { "image/jpeg", "jpg" }, { "image/png", "png" },
        { "image/gif", "gif" }, { "image/webp", "webp" }, { "video/mp4", "mp4" }, { "audio/mpeg", "mp3" },
        { "application/pdf", "pdf" } };
    for (auto const& [name, ext] : TABLE)
        if (type == name)
            return std::string(ext);
    return std::nullopt;
}

// Retries once, and only when the disk was full; other errors go straight back. Cached files are
// cleared in between to make room.
std::error_code move_with_retry(Config const& config, stdfs::path const& from, stdfs::path const& to, std::uint64_t size)
{
    auto error = fs::storage::move_file_atomic(from, to);
    if (!error || !quota::is_enospc(error))
        return error;
    // The cleanup covers the folder above this app's cache; when that path has no parent, it
    // covers the cache folder itself.
    auto root = config.usercache.parent_path();
    if (root.empty())
        root = config.usercache;
    auto const quarter = size / 4;
    // Asks for the file's size plus a quarter, and the call below raises that to at least 1 MiB: 8
    // MiB asks for 10 MiB, while 1000 bytes, which would be 1250, asks for 1048576. A sum that
    // would overflow is held at the largest value.
    auto const wanted = size > std::numeric_limits<std::uint64_t>::max() - quarter ? std::numeric_limits<std::uint64_t>::max()
                                                                                      : size + quarter;
    quota::cleanup_cache_to_free_bytes(root, std::max<std::uint64_t>(wanted, 1024 * 1024), {});
    return fs::storage::move_file_atomic(from, to);
}

// Declared here because finalize needs it before its definition; the default for `own` may stand
// in this declaration only.
stdfs::path first_free_output(stdfs::path const& root, std::string const& name, stdfs::path const& own = {});

// Moves the finished staging file to its destination and checks its quota.
std::expected<DownloadedFile, ScriptError> finalize(Config const& config, dl::UserCacheDownloadResult const& done,
    std::optional<std::string> const& mime)
{
    // Every refusal goes through here so that no staged bytes or part file remain after a failed
    // finish.
    auto const fail = [&](ScriptError error) {
        cleanup_staging_file(config, done.path);
        return std::unexpected(std::move(error));
    };
    if (!config.output) {
        auto const dir = config.temp / "download";
        std::error_code error;
        stdfs::create_directories(dir, error);
        if (error)
            return fail(download_internal("create temp dir failed: " + error.message()));
        // The URL's extension wins over the Content-Type, which is consulted only when the URL
        // gives none.
        auto ext = extension_of_url(config.request.url);
        if (ext.empty()) {
            auto from_mime = extension_of_mime(mime);
            if (!from_mime)
                return fail(coded(5003, "download response requires Content-Type or a URL file extension"));
            ext = *from_mime;
        }
        // The staging path, which contains the task's id, the size and the current time all enter
        // the hash, so fetching the same address again gives a new name and does not replace the
        // earlier file.
        Fnv64 hash;
        hash.text(config.request.url);
        hash.text(base::utf8_lossy(done.path.native()));
        hash.number(done.size);
        auto const nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::system_clock::now().time_since_epoch()).count();
        hash.number(static_cast<std::uint64_t>(std::max<std::int64_t>(nanos, 0)));
        hash.number(0);
        auto const destination = dir / (hash.hex() + "." + ext);
        // The quota is checked while the file is still in staging, so a refusal leaves the
        // destination untouched.
        if (auto refused = quota::ensure_temp_quota(config.temp, destination, done.size); !refused)
            return fail(fs::quota_error_to_js(refused.error()));
        if (auto moved = move_with_retry(config, done.path, destination, done.size))
            return fail(download_internal("move download to temp failed: " + moved.message()));
        return DownloadedFile { destination, mime, done.size, Storage::Temp };
    }
    auto const& output = *config.output;
    if (config.storage == Storage::UserData) {
        fs::ManagedPath managed { output, fs::ManagedPathKind::UserData };
        // app_output made this check before the transfer, but folders and links may have changed
        // since, so it is made again just before the move. The same holds for the test of an
        // existing file below.
        if (auto guarded = guard_userdata_output(*config.app, managed); !guarded)
            return fail(guarded.error());
        if (fs::storage::path_exists_no_follow(output))
            return fail(fs::quota_error_to_js(quota::StorageQuotaError::DestinationAlreadyExists));
        if (auto refused = quota::ensure_userdata_quota(config.userdata, output, done.size); !refused)
            return fail(fs::quota_error_to_js(refused.error()));
        // Two limits apply to userdata: its own, checked above, and the one that counts userdata
        // and cache together.
        if (auto refused = quota::ensure_app_storage_quota(config.userdata, config.usercache, output, done.size); !refused)
            return fail(fs::quota_error_to_js(refused.error()));
    }
    // A file saved into the person's Downloads folder becomes the person's the one way every
    // download does: under a free name when another file took the chosen one while it was
    // fetched (or paused), its record following it there.
    if (config.storage == Storage::Downloads) {
        auto wanted = output;
        if (config.server_names) {
            // The server's name matters only when it differs from the one chosen at the start.
            // Passing `output` as `own` keeps the task's own reservation from making that path
            // look taken.
            if (auto named = dl::server_named_destination(output, done.content_disposition); named != output)
                wanted = first_free_output(named.parent_path(), named.filename().native(), output);
        }
        auto placed = dl::place_persons_download(config.app_data_dir, config.download_id, done.path, wanted);
        if (!placed)
            return fail(download_internal(placed.error()));
        // The path returned by the placement is reported, not `wanted`, because the file may have
        // been given another free name.
        return DownloadedFile { *placed, mime, done.size, config.storage };
    }
    std::error_code error;
    stdfs::create_directories(output.parent_path(), error);
    if (error)
        return fail(download_internal("create output dir failed: " + error.message()));
    // Only userdata outputs reach this point. A transfer that already ended at its destination
    // needs no move.
    if (done.path != output) {
        if (auto moved = move_with_retry(config, done.path, output, done.size))
            return fail(download_internal("move download to filePath failed: " + fs::storage::error_text(moved)));
    }
    return DownloadedFile { output, mime, done.size, config.storage };
}

json::Value result_json(Config const& config, DownloadedFile const& file)
{
    json::Value out = json::Value::object();
    // A file the app cannot address by URI is reported by its plain path.
    out["uri"] = config.app->to_uri(file.path).value_or(base::utf8_lossy(file.path.native()));
    out["storage"] = storage_name(file.storage);
    if (file.mime_type)
        out["mimeType"] = *file.mime_type;
    out["sizeBytes"] = file.size;
    return out;
}

void spawn_download_worker(std::shared_ptr<State> const& state);

// One attempt at the transfer. It ends paused, canceled, failed or completed, and a resume starts
// a new call with the same State. The lock is held to read the request and to settle the outcome
// but not during the transfer, so that pause and cancel can get in.
void run_worker(std::shared_ptr<State> const& state)
{
    Config config;
    {
        std::lock_guard lock(state->mutex);
        // A task canceled before its worker got to run has already been settled by cancel_task, so
        // nothing is left to do.
        if (state->phase != Phase::Running)
            return;
        // A pause asked for before the transfer began takes effect here without contacting the
        // server.
        if (state->control == dl::ActiveDownloadCommand::Pause) {
            state->control.reset();
            state->phase = Phase::Paused;
            deliver(*state, { simple_event("paused"), std::nullopt, false });
            return;
        }
        config = state->config;
    }
    // Takes the lock itself, so it is called with the lock released. The reservation goes before
    // the failure is announced, so a script that reacts by starting again finds the path free.
    auto const report_failure = [&](ScriptError reason) {
        std::lock_guard lock(state->mutex);
        state->phase = Phase::Failed;
        state->control.reset();
        release_output_reservation(state->reservation);
        settle_result(*state, reason);
        deliver(*state, { json::Value(), reason, true });
    };
    if (auto granted = ensure_download_task_grant(config); !granted) {
        report_failure(download_internal(granted.error().text()));
        return;
    }
    std::optional<std::string> content_type;
    // Only a starting value: the work below runs before scope_nyapp_network_access returns and
    // replaces it.
    std::expected<dl::UserCacheDownloadResult, dl::DownloadFailure> outcome = std::unexpected(dl::DownloadFailure {});
    bool const into_downloads = config.output.has_value() && config.storage == Storage::Downloads;
    // Only a download into Downloads is recorded as managed, with its destination. For the others
    // the destination stays empty.
    dl::DownloadPersistence persistence { .store_root = config.app_data_dir, .task_id = config.download_id,
        .owner = { dl::DownloadOwnerKind::NyApp, config.app_id, std::nullopt, std::nullopt }, .managed = into_downloads,
        .destination = into_downloads ? config.output : std::nullopt, .server_names = into_downloads && config.server_names };
    // The progress callback holds the task weakly, so a callback kept by the engine does not keep
    // the State, and with it the output reservation, alive.
    std::weak_ptr<State> weak = state;
    scope_nyapp_network_access(config.app, [&] {
        outcome = dl::download_to_path_with_behavior(config.staging, config.request, persistence, std::nullopt,
            config.behavior, [weak](std::uint64_t loaded, std::optional<std::uint64_t> total) {
                auto live = weak.lock();
                if (!live)
                    return;
                json::Value event = json::Value::object();
                event["kind"] = "progress";
                event["downloadedBytes"] = loaded;
                // A server that gives no length leaves out both `totalBytes` and `progress`. A
                // length of 0 is reported but gives no progress, which avoids dividing by zero.
                // More bytes than announced, say 120 of 100, are reported as 1.
                if (total)
                    event["totalBytes"] = *total;
                if (total && *total > 0)
                    event["progress"] = std::min(1.0, static_cast<double>(loaded) / static_cast<double>(*total));
                std::lock_guard lock(live->mutex);
                deliver(*live, { std::move(event), std::nullopt, false }, true);
            });
    });
    if (!outcome) {
        std::lock_guard lock(state->mutex);
        // A paused transfer comes back from the engine as a failure, so the request is looked at
        // before the failure is believed. The staging file and the reservation are kept, since a
        // resume needs both.
        if (state->control == dl::ActiveDownloadCommand::Pause) {
            state->control.reset();
            state->phase = Phase::Paused;
            deliver(*state, { simple_event("paused"), std::nullopt, false });
            return;
        }
        // cancel_task has already settled the result and sent the event; only the files and the
        // reservation remain to be dealt with.
        if (state->phase == Phase::Canceled) {
            cleanup_staging_file(config, config.staging);
            release_output_reservation(state->reservation);
            state->control.reset();
            return;
        }
        cleanup_staging_file(config, config.staging);
        auto reason = reason_of(outcome.error());
        state->phase = Phase::Failed;
        state->control.reset();
        release_output_reservation(state->reservation);
        settle_result(*state, reason);
        deliver(*state, { json::Value(), reason, true });
        return;
    }
    std::lock_guard lock(state->mutex);
    // The transfer finished although a cancel was on its way, and the cancel wins: the file is
    // discarded instead of being moved into place.
    if (state->control == dl::ActiveDownloadCommand::Cancel || state->phase == Phase::Canceled) {
        // When the phase was already Canceled, the event has been sent by cancel_task and must not
        // be sent a second time.
        bool const reported = state->phase == Phase::Canceled;
        cleanup_staging_file(config, outcome->path);
        release_output_reservation(state->reservation);
        state->control.reset();
        state->phase = Phase::Canceled;
        settle_result(*state, abort_error());
        if (!reported)
            deliver(*state, { simple_event("canceled"), std::nullopt, true });
        return;
    }
    std::expected<DownloadedFile, ScriptError> file = std::unexpected(ScriptError {});
    // Checked again because the grant may have been withdrawn, or the session replaced, during the
    // transfer. The lock stays held through finalize, so a cancel arriving now waits and then
    // finds the task completed or failed.
    if (auto granted = ensure_download_task_grant(config); !granted) {
        cleanup_staging_file(config, outcome->path);
        file = std::unexpected(download_internal(granted.error().text()));
    } else {
        file = finalize(config, *outcome, outcome->mime_type);
    }
    state->control.reset();
    // Released only after the file has been moved; from then on the file itself marks the name as
    // taken.
    release_output_reservation(state->reservation);
    if (!file) {
        state->phase = Phase::Failed;
        settle_result(*state, file.error());
        deliver(*state, { json::Value(), file.error(), true });
        return;
    }
    state->phase = Phase::Completed;
    auto result = result_json(config, *file);
    // The result promise is settled before the last event is delivered, and both carry the same
    // result object.
    settle_result(*state, result);
    json::Value event = json::Value::object();
    event["kind"] = "completed";
    event["downloadedBytes"] = file->size;
    event["totalBytes"] = file->size;
    event["progress"] = 1;
    event["result"] = std::move(result);
    deliver(*state, { std::move(event), std::nullopt, true });
}

void spawn_download_worker(std::shared_ptr<State> const& state)
{
    // The closure owns a reference to the State, so the worker can finish even when the script has
    // dropped the task object.
    auto const work = [state] { run_worker(state); };
    // A transfer may take long, so it has a thread of its own, which a quit pauses and the exit
    // joins; the blocking pool only when the system refuses one. libcurl's set-up is done here,
    // before the thread, so that the exit handlers it registers run after the wait for it.
    base::curl::global_init();
    if (!base::spawn_host_thread({ .name = "velmora-download" }, work))
        base::host_executor()->spawn_blocking(work);
}

// ---- reading the options

// A file path or name option: a string without lone surrogates (see fs::path_text).
Result<std::optional<std::string>> name_option(JSContextRef ctx, JSObjectRef object, std::string_view name,
    std::string const& wrong_type)
{
    auto value = script::get_present_property(ctx, object, name);
    if (!value)
        return std::nullopt;
    // A value of the wrong type is refused, not converted, so a number does not quietly become a
    // file name.
    if (!JSValueIsString(ctx, *value))
        return std::unexpected(invalid(wrong_type));
    return VELMORA_TRY(fs::path_text(ctx, *value, "downloadFile", name));
}

// A mini-app's download is named by the transfer's one rule, cut to fit before it is fetched.
std::string sanitize_downloads_filename(std::string_view text) { return dl::sanitize_filename(text); }

}

// Keeps only the last component of what the app suggested and strips the dots around it:
// "docs/.report.pdf." becomes "report.pdf". Text that leaves nothing, such as "a/" or "...",
// counts as no suggestion, and start_download then lets the server name the file.
std::optional<std::string> app_given_name(std::optional<std::string> const& suggested)
{
    if (!suggested)
        return std::nullopt;
    auto name = base::trim(*suggested);
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name = name.substr(slash + 1);
    name = base::trim(name);
    while (!name.empty() && name.front() == '.')
        name.remove_prefix(1);
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    if (name.empty())
        return std::nullopt;
    return sanitize_downloads_filename(name);
}

// The app's name comes first, then the last segment of the URL's path, then a fixed name.
// "/files/a%20b.zip?x=1" gives the segment "a%20b.zip", which is decoded only after the cut, so an
// escaped slash does not change which segment is taken. A path ending in a slash gives
// "download.bin".
std::string downloads_base_name(std::optional<std::string> const& suggested, std::string const& url)
{
    if (auto given = app_given_name(suggested))
        return *given;
    auto path = std::string_view(url).substr(0, url.find_first_of("?#"));
    auto segment = base::trim(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
    if (!segment.empty())
        return sanitize_downloads_filename(sanitize_downloads_filename(base::utf8_lossy(dl::percent_decode(segment))));
    return "download.bin";
}

namespace {

Result<std::pair<std::optional<stdfs::path>, Storage>> app_output(nyapp::NyApp const& app, std::optional<std::string> const& file_path)
{
    if (!file_path || base::trim(*file_path).empty())
        return std::pair<std::optional<stdfs::path>, Storage> { std::nullopt, Storage::Temp };
    auto const text = std::string(base::trim(*file_path));
    stdfs::path output;
    auto const not_userdata = [] { return invalid("downloadFile filePath must use ny://userdata or be omitted"); };
    if (text.starts_with("ny://")) {
        if (fs::is_directory_grant_child(text))
            return std::unexpected(not_userdata());
        auto resolved = app.resolve_accessible_path(text);
        if (!resolved)
            return std::unexpected(i18n::host_error_from_nyapp_error(resolved.error()));
        // Being accessible is not enough: the path must lie under userdata and not under the
        // cache, so other places the app can reach are refused as outputs.
        if (fs::path_starts_with_root(*resolved, app.user_cache_dir()) || !fs::path_starts_with_root(*resolved, app.user_data_dir()))
            return std::unexpected(not_userdata());
        // Compared in normal form, so a path that leads back to the userdata folder itself is
        // recognised as a folder and not a file.
        if (resolved->lexically_normal() == app.user_data_dir().lexically_normal())
            return std::unexpected(invalid("downloadFile filePath must reference a file under ny://userdata"));
        output = *resolved;
    } else {
        auto relative = VELMORA_TRY(fs::normalize_relative_path(text, "downloadFile", "filePath"));
        output = app.user_data_dir() / relative;
    }
    // An early refusal that spares a useless transfer; finalize tests again, since the file may
    // appear in the meantime.
    if (fs::storage::path_exists_no_follow(output))
        return std::unexpected(fs::quota_error_to_js(quota::StorageQuotaError::DestinationAlreadyExists));
    fs::ManagedPath managed { output, fs::ManagedPathKind::UserData };
    VELMORA_TRY_VOID(guard_userdata_output(app, managed));
    return std::pair { std::optional(output), Storage::UserData };
}

Result<stdfs::path> downloads_output(nyapp::NyApp const& app, std::optional<std::string> const& suggested, std::string const& url)
{
    // The grant is checked before the folder is looked at, so an app without it learns nothing
    // about the names there.
    VELMORA_TRY_VOID(ensure_downloads_privilege(app));
    auto const root = dl::download_root(app.app_data_dir());
    if (std::error_code error; stdfs::is_symlink(root, error))
        return std::unexpected(coded(3005, "download directory must not be a symlink"));
    return first_free_output(root, downloads_base_name(suggested, url));
}

// The first of "name", "stem (1).ext", … in `root` that no entry has, no running download's part
// file holds, and no live task but the one whose output is `own` reserved.
stdfs::path first_free_output(stdfs::path const& root, std::string const& name, stdfs::path const& own)
{
    // With "a.txt" on disk and "a (1).txt" reserved by another task, n runs through 0 and 1 and
    // stops at 2. The path found is not reserved by this function; start_download does that next.
    for (std::uint64_t n = 0;; ++n) {
        auto const candidate = n == 0 ? name : dl::numbered_filename(name, n);
        auto const path = root / candidate;
        if (fs::storage::path_exists_no_follow(path) || dl::download_name_reserved(path)
            || (path != own && output_reserved(base::utf8_lossy(path.native()))))
            continue;
        return path;
    }
}

// ---- the task object's members

using Bound = std::function<Result<JSValueRef>(script::CallArgs const&, std::shared_ptr<State> const&)>;

script::NativeFunction bound(std::shared_ptr<State> const& state, Bound body)
{
    // Each function holds the State, so a task stays usable for as long as the script keeps any of
    // its functions.
    return [state, body = std::move(body)](script::CallArgs const& call) { return body(call, state); };
}

Result<JSValueRef> next_step(script::CallArgs const& call, std::shared_ptr<State> const& state)
{
    std::optional<ScriptError> refusal;
    {
        std::lock_guard lock(state->mutex);
        // The refusal is carried out of the locked block, so iterator_next is called after the
        // lock has been released.
        if (auto granted = ensure_download_task_grant(state->config); !granted)
            refusal = granted.error();
    }
    return iterator_next(call.ctx, *state, std::move(refusal));
}

Result<JSValueRef> return_step(script::CallArgs const& call, std::shared_ptr<State> const& state)
{
    return iterator_return(call.ctx, *state);
}

// The process's download control, which start-up installs; the engine's own without one.
std::shared_ptr<dl::DownloadControl> download_control()
{
    auto control = service::downloads::download_control();
    return control ? control : dl::engine_download_control();
}

Result<JSValueRef> pause_task(script::CallArgs const& call, std::shared_ptr<State> const& state)
{
    std::string download_id;
    stdfs::path app_data_dir;
    {
        std::lock_guard lock(state->mutex);
        if (auto granted = ensure_download_task_grant(state->config); !granted)
            return settled_promise(call.ctx, std::nullopt, granted.error());
        // Pausing a task that is already paused or has ended succeeds and does nothing.
        if (state->phase != Phase::Running)
            return settled_promise(call.ctx, std::nullopt);
        // The request is recorded before the engine is told. The worker may see its transfer stop
        // at once, and without the request it would report a failure. The phase itself becomes
        // Paused only when the worker gets there, so the returned promise may resolve before the
        // "paused" event.
        state->control = dl::ActiveDownloadCommand::Pause;
        download_id = state->config.download_id;
        app_data_dir = state->config.app_data_dir;
    }
    // A pause the engine did not take (its transfer not running yet, or over) is refused here:
    // kept as a request, it would act only once the attempt had ended by itself.
    auto paused = service::downloads::pause(*download_control(), app_data_dir, download_id);
    if (!paused) {
        {
            std::lock_guard lock(state->mutex);
            state->control.reset();
        }
        return settled_promise(call.ctx, std::nullopt, i18n::js_internal_error("download pause failed: " + paused.error().message));
    }
    return settled_promise(call.ctx, std::nullopt);
}

Result<JSValueRef> resume_task(script::CallArgs const& call, std::shared_ptr<State> const& state)
{
    std::lock_guard lock(state->mutex);
    if (auto granted = ensure_download_task_grant(state->config); !granted)
        return settled_promise(call.ctx, std::nullopt, granted.error());
    // Only a paused task is started again; in other phases the call succeeds without effect, so
    // two resumes do not start two workers.
    if (state->phase == Phase::Paused) {
        state->control.reset();
        state->phase = Phase::Running;
        // The event is queued before the new worker exists, so "resumed" comes ahead of any
        // progress it reports.
        deliver(*state, { simple_event("resumed"), std::nullopt, false });
        spawn_download_worker(state);
    }
    return settled_promise(call.ctx, std::nullopt);
}

Result<JSValueRef> cancel_task(script::CallArgs const& call, std::shared_ptr<State> const& state)
{
    std::unique_lock lock(state->mutex);
    // A paused task has no worker running, so the files, the reservation and the result must all
    // be dealt with here.
    if (state->phase == Phase::Paused) {
        state->control.reset();
        state->phase = Phase::Canceled;
        state->final_delivered = false;
        cleanup_staging_file(state->config, state->config.staging);
        release_output_reservation(state->reservation);
        deliver(*state, { simple_event("canceled"), std::nullopt, true });
        settle_result(*state, abort_error());
        return settled_promise(call.ctx, std::nullopt);
    }
    if (state->phase != Phase::Running)
        return settled_promise(call.ctx, std::nullopt);
    state->control = dl::ActiveDownloadCommand::Cancel;
    auto const download_id = state->config.download_id;
    auto const app_data_dir = state->config.app_data_dir;
    // The lock must not be held during the engine call: the progress callback takes the same lock,
    // and an engine waiting for its transfer to stop could then wait forever.
    lock.unlock();
    // A task the engine does not know has no transfer to stop: its worker ends on seeing the
    // cancel. Any other refusal leaves the download running, and the caller is told.
    auto canceled = service::downloads::cancel(*download_control(), app_data_dir, download_id);
    lock.lock();
    if (!canceled && canceled.error().kind != dl::DownloadError::Kind::NotFound) {
        state->control.reset();
        return settled_promise(call.ctx, std::nullopt, i18n::js_internal_error("download cancel failed: " + canceled.error().message));
    }
    // While the lock was released the worker may have reached an end of its own. That outcome
    // stands, and the cancel resolves without changing it.
    if (state->phase == Phase::Canceled || state->phase == Phase::Completed || state->phase == Phase::Failed) {
        state->control.reset();
        return settled_promise(call.ctx, std::nullopt);
    }
    state->phase = Phase::Canceled;
    // The output is free again at once: the worker checks the phase under this lock before
    // it moves anything there, and a task canceled before its worker ran has no other end.
    release_output_reservation(state->reservation);
    state->final_delivered = false;
    deliver(*state, { simple_event("canceled"), std::nullopt, true });
    settle_result(*state, abort_error());
    return settled_promise(call.ctx, std::nullopt);
}

// The `headers` option: its own enumerable string properties in order, undefined and null ones
// left out.
Result<dl::Headers> headers_option(JSContextRef ctx, JSObjectRef options)
{
    dl::Headers headers;
    auto value = script::get_present_property(ctx, options, "headers");
    if (!value)
        return headers;
    if (!JSValueIsObject(ctx, *value))
        return std::unexpected(invalid("downloadFile headers must be an object"));
    JSObjectRef object = JSValueToObject(ctx, *value, nullptr);
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
    // A failure is remembered and returned after the loop, so that the copied name array is
    // released on every path.
    std::optional<ScriptError> failure;
    for (std::size_t i = 0, n = JSPropertyNameArrayGetCount(names); i < n && !failure; ++i) {
        auto const name = script::string_from_js(JSPropertyNameArrayGetNameAtIndex(names, i));
        auto header = script::get_present_property(ctx, object, name);
        if (!header)
            continue;
        if (!JSValueIsString(ctx, *header)) {
            failure = invalid(fmt::format("downloadFile {}.{} must be a string", "headers", name));
            break;
        }
        auto text = script::to_string(ctx, *header);
        if (text)
            headers.emplace_back(name, std::move(*text));
    }
    JSPropertyNameArrayRelease(names);
    if (failure)
        return std::unexpected(std::move(*failure));
    return headers;
}

Result<JSValueRef> start_download(script::CallArgs const& call)
{
    auto app = VELMORA_TRY(calling_app(call));
    JSContextRef ctx = call.ctx;
    if (!JSValueIsObject(ctx, call.arg(0)))
        return std::unexpected(invalid("downloadFile expects an options object"));
    JSObjectRef options = JSValueToObject(ctx, call.arg(0), nullptr);

    Storage destination = Storage::Temp;
    if (auto value = script::get_present_property(ctx, options, "destination")) {
        // A value that is not a string is read as empty text, which matches neither name and so
        // gets the same refusal as an unknown one.
        auto text = JSValueIsString(ctx, *value) ? script::to_string(ctx, *value) : std::expected<std::string, ScriptError>("");
        auto const trimmed = text ? base::trim(*text) : std::string_view();
        if (trimmed == "downloads")
            destination = Storage::Downloads;
        else if (trimmed != "app")
            return std::unexpected(invalid("downloadFile destination must be 'app' or 'downloads'"));
    }
    bool const to_downloads = destination == Storage::Downloads;
    // Each destination has its own naming option, and the wrong one is refused outright so that
    // the app does not believe it took effect.
    if (!to_downloads && script::get_present_property(ctx, options, "suggestedName"))
        return std::unexpected(invalid("downloadFile use filePath for this destination"));
    if (to_downloads && script::get_present_property(ctx, options, "filePath"))
        return std::unexpected(invalid("downloadFile use suggestedName for this destination"));
    auto url_value = script::get_present_property(ctx, options, "url");
    if (!url_value)
        return std::unexpected(invalid("downloadFile requires url"));
    if (!JSValueIsString(ctx, *url_value))
        return std::unexpected(invalid("downloadFile url must be a string"));
    auto url = VELMORA_TRY(script::to_string(ctx, *url_value));

    auto headers = VELMORA_TRY(headers_option(ctx, options));
    dl::DownloadBehavior behavior;
    if (auto value = script::get_present_property(ctx, options, "timeoutMs")) {
        auto const ms = timeout_millis(ctx, *value);
        if (!ms)
            return std::unexpected(invalid("downloadFile timeoutMs must be a positive number"));
        behavior.request_timeout = dl::Millis(*ms);
    }
    std::optional<std::string> file_path;
    std::optional<std::string> suggested;
    if (to_downloads)
        suggested = VELMORA_TRY(name_option(ctx, options, "suggestedName", "downloadFile suggestedName must be a string"));
    else
        file_path = VELMORA_TRY(name_option(ctx, options, "filePath", "downloadFile filePath must be a string"));
    auto signal = script::get_present_property(ctx, options, "signal");
    if (signal) {
        if (!JSValueIsObject(ctx, *signal))
            return std::unexpected(invalid("downloadFile signal must be an AbortSignal"));
        // Checked before anything is reserved or created, so a bad signal leaves nothing to undo.
        VELMORA_TRY_VOID(task_object::validate_abort_signal(ctx, *signal));
    }
    url = std::string(base::trim(url));
    if (url.empty())
        return std::unexpected(invalid("downloadFile requires url"));

    std::optional<stdfs::path> output;
    Storage storage = Storage::Temp;
    if (to_downloads) {
        output = VELMORA_TRY(downloads_output(*app, suggested, url));
        storage = Storage::Downloads;
    } else {
        auto chosen = VELMORA_TRY(app_output(*app, file_path));
        output = chosen.first;
        storage = chosen.second;
    }
    auto state = std::make_shared<State>();
    if (output) {
        auto key = base::utf8_lossy(output->native());
        // The path was free when it was chosen, but another call may have taken it since; the
        // reservation settles which of the two goes on.
        if (!reserve_output(key))
            return std::unexpected(invalid("downloadFile filePath is already in use"));
        // The State owns the reservation from here on, so the early returns below release it
        // through its destructor.
        state->reservation = std::move(key);
    }

    auto& config = state->config;
    config.app = app;
    config.app_id = app->appid();
    config.session_id = app->session().id();
    config.app_data_dir = app->app_data_dir();
    config.userdata = app->user_data_dir();
    config.usercache = app->user_cache_dir();
    config.temp = app->temp_dir();
    config.request = { url, headers };
    config.output = output;
    config.storage = storage;
    // Uses the same rule as downloads_base_name, so a suggestion that comes to nothing, such as
    // "...", leaves the naming to the server.
    config.server_names = to_downloads && !app_given_name(suggested);
    config.behavior = behavior;
    // One staging folder for each app and session; the download id tells the files inside it
    // apart.
    Fnv64 folder;
    folder.text(config.app_id);
    folder.number(config.session_id);
    // The label is made from the app and the destination, for example "UserData:/data/a.bin", or
    // just "temp" when there is no output.
    Fnv64 label;
    label.text(config.app_id);
    label.text(output ? fmt::format("{}:{}", variant_name(storage), base::utf8_lossy(output->native())) : std::string("temp"));
    config.download_id = fmt::format("download_{}_{}_{}_{}", dl::user_cache_download_key(url, headers), config.session_id,
        DOWNLOAD_TASK_SEQ.fetch_add(1), label.hex());
    auto const staging_dir = config.temp / ".download-staging" / folder.hex();
    config.staging = staging_dir / config.download_id;
    std::error_code error;
    stdfs::create_directories(staging_dir, error);
    if (error)
        return std::unexpected(i18n::js_internal_error("download staging dir failed: " + error.message()));

    // The settler is stored in the State before the signal is bound or the worker started, since
    // either may settle the result.
    auto result = VELMORA_TRY(pending_promise(ctx));
    state->result = result.settler;
    JSObjectRef iterator = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY(script::define_function(ctx, iterator, "next", 0, bound(state, next_step)));
    VELMORA_TRY(script::define_function(ctx, iterator, "return", 0, bound(state, return_step)));
    VELMORA_TRY(script::define_function(ctx, iterator, "pause", 0, bound(state, pause_task)));
    VELMORA_TRY(script::define_function(ctx, iterator, "resume", 0, bound(state, resume_task)));
    VELMORA_TRY(script::define_function(ctx, iterator, "cancel", 0, bound(state, cancel_task)));
    auto task = VELMORA_TRY(task_object::create_task(ctx, iterator, result.promise, { "pause", "resume", "cancel" }));
    // The signal is bound before the worker starts: an already aborted signal cancels the task
    // before any transfer, whose own failure (a refused host, say) could otherwise settle first.
    if (signal) {
        if (auto bound_signal = task_object::bind_abort_signal(ctx, *signal, task); !bound_signal) {
            std::lock_guard lock(state->mutex);
            // Released by hand because the functions defined above hold the State, which would
            // otherwise keep the path reserved until the garbage collector freed them.
            release_output_reservation(state->reservation);
            return std::unexpected(std::move(bound_signal).error());
        }
    }
    // Last of all, once every field the worker reads is in place. If the signal has already
    // canceled the task, the worker finds the phase changed and returns at once.
    spawn_download_worker(state);
    return task;
}

}

script::NativeFunction download_file()
{
    return [](script::CallArgs const& call) { return start_download(call); };
}

}
