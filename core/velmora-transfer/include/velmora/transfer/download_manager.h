#pragma once

// The transfer engine's downloads: one task is fetched over HTTP into a part file of its own
// beside its target (".{name}.{token}.part", kept with the task's resume data), resumed with a byte range when the
// server proves the resource unchanged (entity tag or last-modified date), retried on
// transient failures with a growing delay, paused or cancelled through its command channel,
// and committed onto the target by a rename. A run blocks its calling thread until it ends.
//
//     auto outcome = download_to_path_with_behavior(target, { url, {} }, std::nullopt, std::nullopt,
//         DownloadBehavior {}, [](std::uint64_t done, std::optional<std::uint64_t> total) { ... });

#include <velmora/transfer/download_control.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::transfer::download {

using Headers = std::vector<std::pair<std::string, std::string>>;
using Millis = std::chrono::milliseconds;

inline constexpr std::string_view PAUSED_TEXT = "Download paused";
inline constexpr std::string_view CANCELED_TEXT = "Download canceled";

struct DownloadBehavior {
    Millis request_timeout { 90'000 };
    std::optional<Millis> connect_timeout;
    std::uint32_t max_retries = 3;
    Millis retry_delay { 750 };
    // The most bytes the downloaded file may hold. A resource whose announced length is
    // larger is refused before its body is read; one without a length is ended as soon as
    // its body passes the limit. Either fails with EXCEEDED_TEXT and the limit, and is not
    // retried.
    std::optional<std::uint64_t> max_bytes;
    // The bytes a download leaves free on the file system it writes to, so that a body without
    // end cannot fill the disk under everything else: one whose announced length would take
    // them is refused before its body is read, and one whose body comes to them is stopped and
    // its part file removed. Either fails with NO_ROOM_TEXT and is not retried.
    std::uint64_t keep_free_bytes = KEEP_FREE_BYTES;
    // The longest silence an attempt bears, while it waits for the answer and while a body
    // flows: no byte for this long ends it with STALLED_TEXT, a time-out that is retried. A
    // request time-out that is shorter still holds; a slow but steady body never trips it.
    Millis stall_timeout = STALL_TIMEOUT;
    bool operator==(DownloadBehavior const&) const = default;

    static constexpr std::uint64_t KEEP_FREE_BYTES = 256ull << 20;
    static constexpr Millis STALL_TIMEOUT { 60'000 };
};

// "download exceeds the limit of {} bytes".
inline constexpr std::string_view EXCEEDED_TEXT = "download exceeds the limit of";
// "not enough free disk space: {} MB must stay free".
inline constexpr std::string_view NO_ROOM_TEXT = "not enough free disk space";
// "request timeout: the download stalled: no byte arrived for {} s".
inline constexpr std::string_view STALLED_TEXT = "request timeout: the download stalled";

struct ResumeMetadata {
    std::optional<std::string> etag;
    std::optional<std::string> last_modified;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    // The part file the download holds while it is not whole: its name is this download's own,
    // and only the download that holds it writes, resumes from or removes it.
    std::optional<std::string> part;
    bool operator==(ResumeMetadata const&) const = default;
};

struct DownloadPersistence {
    std::filesystem::path store_root;
    std::string task_id;
    DownloadOwner owner;
    // The task writes its own download record and request context.
    bool managed = true;
    // Where the whole file goes when that is not where it is fetched: a mini-app's download into
    // the person's Downloads folder is fetched into its staging file and moved there once whole.
    // Kept with the task's request context, so that a retry ends there too.
    std::optional<std::filesystem::path> destination;
    // The destination's name is only the URL's (the caller named none): the name the server
    // gives in its Content-Disposition takes its place (server_named_destination). Kept with
    // the destination.
    bool server_names = false;
};

// What a page or caller said about the download.
struct DownloadRequest {
    std::string url;
    std::optional<std::string> user_agent;
    std::optional<std::string> content_disposition;
    std::optional<std::string> mime_type;
    std::optional<std::string> suggested_filename;
    std::optional<std::string> cookie;
    // The page the download started from (browser downloads).
    std::optional<std::string> source_page_url;
};

struct DownloadTask {
    DownloadRequest request;
    std::filesystem::path download_dir;
    Headers headers;
    std::optional<std::string> user_agent;
    std::optional<std::filesystem::path> target_path;
    // The part file of a caller that keeps its own in a folder of brevon's (an update package's
    // "pkg.tar.part"): made there when missing. Unset: a hidden part of the download's own.
    std::optional<std::filesystem::path> part_path;
    std::optional<DownloadPersistence> persistence;
    // Unset: the system's proxy settings; an empty text: direct; else that proxy.
    std::optional<std::string> proxy;
    DownloadBehavior behavior;
    bool reuse_existing = true;
    bool replace_existing = true;
    // Saved for the person (a browser download): once whole, the file becomes the person's by
    // place_persons_file, never over a file of theirs and with their umask; its part file stays
    // brevon's while it grows. Neither reuse_existing nor replace_existing applies to it.
    bool for_person = false;
    // `download_dir` is the person's (a browser download's): the folders made for it take the
    // person's umask too. A folder of brevon's own, such as a mini-app's staging folder, stays
    // owner-only whoever the file is for.
    bool persons_folder = false;

    static DownloadTask create(std::string url, std::filesystem::path download_dir);
    DownloadTask with_target_path(std::filesystem::path path) &&;
    DownloadTask with_persistence(DownloadPersistence persistence) &&;
    // A browser download: the engine keeps its resume data in the downloads store of the
    // browser's data directory under the task id, and writes no record (the browser's events
    // do). It is saved for the person into the person's folder (for_person, persons_folder).
    DownloadTask with_browser_persistence(std::filesystem::path store_root, std::string task_id) &&;
};

struct DownloadSuccess {
    std::string file_name;
    std::filesystem::path path;
    std::uint64_t size = 0;
    // The response's content type; none when no request was made.
    std::optional<std::string> content_type;
    // The response's Content-Disposition, its bytes as sent; none when no request was made.
    std::optional<std::string> content_disposition;
};

// Failure kinds: 0 unusable request, 1 target taken, 2 time-out, 3 network unreachable,
// 4 HTTP status, 5 connection, 6 access denied, 7 canceled or paused, 8 anything else.
struct DownloadFailure {
    std::optional<std::uint64_t> total;
    std::string url;
    std::string message;
    std::uint64_t downloaded = 0;
    std::uint8_t kind = 8;

    static DownloadFailure make(std::uint8_t kind, std::string url, std::string message);
};

namespace event {
struct Started {
    std::string url;
    std::optional<std::uint64_t> total;
    std::string file_name;
    std::filesystem::path target_path;
    std::optional<std::string> mime_type;
    std::uint64_t resumed_bytes = 0;
};
struct Progress {
    std::string url;
    std::optional<std::uint64_t> total;
    std::uint64_t downloaded = 0;
};
struct Completed {
    std::string url;
    std::optional<std::uint64_t> total;
    std::string file_name;
    std::filesystem::path target_path;
    std::uint64_t downloaded = 0;
};
struct Failed {
    std::string url;
    std::optional<std::uint64_t> total;
    std::string message;
    std::uint64_t downloaded = 0;
};
struct Paused {
    std::string url;
    std::optional<std::uint64_t> total;
    std::uint64_t downloaded = 0;
};
}
// The engine's event of a running task.
using DownloadEvent = std::variant<event::Started, event::Progress, event::Completed, event::Failed, event::Paused>;
using EventSink = std::function<void(DownloadEvent const&)>;

// ---- commands of running tasks

// The receiving end of a task's command channel: the latest command, and whether its sender
// is gone.
class CommandReceiver {
public:
    struct State;
    explicit CommandReceiver(std::shared_ptr<State> state) : m_state(std::move(state)) { }
    // None once the channel closed (the task was registered again or unregistered).
    std::optional<ActiveDownloadCommand> current() const;
    bool closed() const;
    // Waits until the command changes or the channel closes, at most until the deadline.
    void wait_change(std::chrono::steady_clock::time_point deadline) const;

private:
    std::shared_ptr<State> m_state;
};

CommandReceiver register_active_download(std::string const& task_id);
void unregister_active_download(std::string const& task_id);
bool is_active_download(std::string const& task_id);
// False when the task is not registered.
bool send_active_download_command(std::string const& task_id, ActiveDownloadCommand command);

// ---- running

// One task from preparation to a final outcome; the caller registers the command channel.
std::expected<DownloadSuccess, DownloadFailure> run_download_task(DownloadTask task,
    std::optional<CommandReceiver> commands, EventSink const& sink);

struct UserCacheDownloadRequest {
    std::string url;
    Headers headers;
};
struct UserCacheDownloadResult {
    std::filesystem::path path;
    std::string file_name;
    // The response's content type; none when the file was reused without a request.
    std::optional<std::string> mime_type;
    std::uint64_t size = 0;
    // The response's Content-Disposition, its bytes as sent.
    std::optional<std::string> content_disposition;
};
using ProgressCallback = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;

// A download to a path the caller chose. Identical concurrent requests without persistence
// for the same path share one transfer; any other request for a path in use fails at once.
std::expected<UserCacheDownloadResult, DownloadFailure> download_to_path_with_behavior(
    std::filesystem::path const& target_path, UserCacheDownloadRequest request,
    std::optional<DownloadPersistence> persistence, std::optional<std::string> user_agent, DownloadBehavior behavior,
    ProgressCallback on_progress);

// The default download directory: the folder chosen in the host settings of the data
// directory `root`, else "Downloads" in the home directory, else "downloads" under the root.
std::filesystem::path download_root(std::filesystem::path const& root);

// ---- naming and classification

// A fresh name for a part file of `target`, beside it: ".{name}.{8 random hex digits}.part", a
// hidden name no download is saved under and no other running download holds.
std::filesystem::path new_part_path(std::filesystem::path const& target);
// The name a part file's name reserves (".x.bin.0123abcd.part" -> "x.bin"); none when the name
// is no part file's.
std::optional<std::string> reserved_name_of(std::string_view part_name);
// Whether `part` is a part file's name for `target`: beside it, and reserving its name.
bool is_part_of(std::filesystem::path const& part, std::filesystem::path const& target);
// Whether a part file beside `target`, other than `except`, holds its name for a download.
bool download_name_reserved(std::filesystem::path const& target, std::filesystem::path const& except = {});
// Makes an empty part file of a fresh name for `target`, never over any entry.
std::expected<std::filesystem::path, std::error_code> create_part_file(std::filesystem::path const& target);

struct ReservedDownloadPath {
    std::filesystem::path target;
    std::filesystem::path part;
};
// Chooses a free name "stem (n).ext" in the directory (no entry has it and no part file holds
// it) and creates the empty part file that holds it.
std::expected<ReservedDownloadPath, std::error_code> reserve_unique_download_path(std::filesystem::path const& dir,
    std::string_view name);

// The one way a whole download becomes the person's file, whoever fetched it: `whole` is moved
// to `wanted`, or, when another file (or another download's part file) has that name by now, to
// the first free name beside it ("x (1).bin"), never over anything; the folder is made with the
// person's umask and the file takes it. Answers where the file is now.
std::expected<std::filesystem::path, std::error_code> place_persons_file(std::filesystem::path const& whole,
    std::filesystem::path const& wanted);

Headers normalize_request_headers(Headers const& headers);
std::string user_cache_download_key(std::string_view url, Headers const& headers);
std::string shared_download_signature(std::string_view url, Headers const& headers, DownloadBehavior const& behavior);
bool should_forward_header(std::string_view lower_name);
std::optional<std::uint64_t> parse_content_range_total(std::string_view value);
std::uint8_t classify_transport_download_failure(std::string_view text);
bool is_retryable_transport_error(std::string_view text);
bool is_retryable_http_status(long status);
Millis retry_delay_for_attempt(Millis base, std::uint32_t retry);
std::string suggest_filename(DownloadRequest const& request);
// The name a Content-Disposition header gives (filename* before filename), sanitized; none when
// it names nothing. Its bytes may be any: what is not UTF-8 stands as the replacement character.
std::optional<std::string> content_disposition_filename(std::string_view header);
// Where a download whose caller named no file goes: beside `destination`, under the name the
// server's Content-Disposition gives, by the rule every download is named by; `destination`
// itself when the server names nothing.
std::filesystem::path server_named_destination(std::filesystem::path const& destination,
    std::optional<std::string> const& content_disposition);
// "%XX" escapes decoded to their bytes; any other "%" stays.
std::string percent_decode(std::string_view text);
std::string sanitize_filename(std::string_view name);
std::pair<std::string, std::optional<std::string>> split_filename(std::string_view name);
// The n-th free name beside a sanitized one, "stem (n).ext", its stem cut as sanitize_filename
// cuts so that it and its part file fit.
std::string numbered_filename(std::string_view name, std::uint64_t n);

}
