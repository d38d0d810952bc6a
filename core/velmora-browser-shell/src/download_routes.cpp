/*
 * Serves the "downloads" calls and the event stream that register_download_routes adds to the host
 * table. A call that names a download has its taskId decoded and checked for blank text before any
 * work starts, then finds its data through the data directory of the calling context. Quick store
 * and control calls return a RouteResult directly, while open and reveal go through DesktopRoute
 * because their result arrives later in a callback. Errors from the store, the control and the
 * platform are each turned into a NyAppError by a mapper of their own. The watch feed passes store
 * events on to the page until it is cancelled, the channel closes or an error ends it.
 */
#include "routes.h"

#include <velmora/base/host_executor.h>
#include <velmora/base/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/decode.h>
#include <velmora/json/lenient.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/app_runtime.h>
#include <velmora/platform/desktop_services.h>
#include <velmora/platform/file_service.h>
#include <velmora/platform/platform.h>
#include <velmora/service/host_calls.h>
#include <velmora/transfer/browser_downloads.h>
#include <velmora/transfer/download_manager.h>
#include <velmora/transfer/downloads_store.h>

#include <velmora/log/plain.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace velmora::browser_shell::routes {

namespace {

using nyapp::NyAppError;
using transfer::download::DownloadStatus;

// The input shared by the calls that act on one download; DesktopRoute and task_route both decode
// into it.
struct TaskIdInput {
    std::string task_id;
};
// Requires the field to be there but does not judge its content: a blank taskId decodes well and
// is turned down afterwards by task_id_of.
std::expected<void, json::Error> decode(json::Value const& value, TaskIdInput& out)
{
    json::RecordReader record(value, "struct IdInput");
    record.required("taskId", out.task_id);
    return record.finish();
}

// Trimming serves only the blank test, and the id is returned exactly as it came. "   " is an
// invalid parameter, while " 7 " passes and is looked up with its spaces.
std::expected<std::string, NyAppError> task_id_of(std::string_view route, TaskIdInput const& input)
{
    if (base::trim(input.task_id).empty())
        return std::unexpected(NyAppError::invalid_parameter(fmt::format("{} requires taskId", route)));
    return input.task_id;
}

// Wraps a result that is already known as an operation, so that early failures leave
// DesktopRoute::call in the same form as real work. The result is moved out when the operation
// runs, so one operation is good for one run.
nyapp::HostOperation answer(RouteResult result)
{
    return [result = std::move(result)](nyapp::HostCompletion done) mutable { done(nyapp::serialize_result(std::move(result))); };
}

// Separates two failures that the store reports differently: a lookup that went wrong is mapped as
// a store error, and a lookup that worked but found nothing becomes "not found". Callers therefore
// hold a real record on success.
std::expected<transfer::download::DownloadRecord, NyAppError> reconciled_record(
    std::filesystem::path const& dir, std::string const& task_id)
{
    auto record = transfer::download::get_record(dir, task_id);
    if (!record)
        return std::unexpected(map_downloads_error(record.error()));
    if (!*record)
        return std::unexpected(NyAppError::resource_not_found(fmt::format("download not found: {}", task_id)));
    return std::move(**record);
}

// The counterpart of map_downloads_error for the control's error type, used by cancel and pause. A
// wrong state becomes an unsupported operation, and a store failure leaves the switch to become a
// runtime error.
NyAppError from_control_error(transfer::download::DownloadError const& error)
{
    switch (error.kind) {
    case transfer::download::DownloadError::Kind::NotFound:
        return NyAppError::resource_not_found(error.message);
    case transfer::download::DownloadError::Kind::InvalidState:
        return NyAppError::unsupported_operation(error.message);
    case transfer::download::DownloadError::Kind::Store:
        break;
    }
    return NyAppError::runtime(error.message);
}

// The folder as a file URL, for desktops that cannot point at a file.
std::string folder_url(std::string text)
{
    std::ranges::replace(text, '\\', '/');
    if (text.starts_with("//"))
        return "file://" + text.substr(2);
    if (text.starts_with("/"))
        return "file://" + text;
    return "file:///" + text;
}

// Swaps the last extension instead of adding one: "a.zip" gives "a.part", "a.tar.gz" gives
// "a.tar.part", and a name without an extension just gains ".part".
std::filesystem::path partial_path(std::filesystem::path const& target)
{
    auto part = target;
    part.replace_extension("part");
    return part;
}

// A route whose work waits on the desktop: raced against the call's cancellation.
class DesktopRoute final : public nyapp::HostHandler {
public:
    using Start = std::function<void(nyapp::HostInvocationContext const&, std::string const&, nyapp::HostCompletion)>;
    DesktopRoute(std::string route, Start start) : m_route(std::move(route)), m_start(std::move(start)) { }
    // Bad input is answered at once, before anything is raced against the cancel signal. Otherwise
    // the operation owns copies of the start function, the context and the id, since it may run
    // after this call has returned.
    nyapp::HostOperation call(
        nyapp::HostInvocationContext context, std::optional<std::string> input, nyapp::CancelSignal cancel) const override
    {
        auto decoded = nyapp::parse_input<TaskIdInput>(input);
        if (!decoded)
            return answer(std::unexpected(decoded.error()));
        auto task_id = task_id_of(m_route, *decoded);
        if (!task_id)
            return answer(std::unexpected(task_id.error()));
        return nyapp::await_or_cancel(std::move(cancel),
            [start = m_start, context = std::move(context), task_id = *task_id](nyapp::HostCompletion done) mutable {
                // The context and id are passed by reference out of this closure. A start function
                // that continues in a callback must copy what it needs from them, as
                // reveal_download does with the app id and session.
                start(context, task_id, std::move(done));
            });
    }

private:
    std::string m_route;
    Start m_start;
};

// Tries the desktop's review of the file first and opens it in an external program when that
// fails. Exactly one path completes the call, because `done` is moved along with whichever step
// comes next.
void open_download(nyapp::HostInvocationContext const& context, std::string const& task_id, nyapp::HostCompletion done)
{
    auto dir = data_dir(context);
    if (!dir)
        return done(std::unexpected(dir.error()));
    auto record = reconciled_record(*dir, task_id);
    if (!record)
        return done(std::unexpected(record.error()));
    // The status is checked before the desktop is asked for anything, so a paused or failed
    // download is refused even if its target file exists.
    if (record->status != DownloadStatus::Completed)
        return done(std::unexpected(NyAppError::unsupported_operation("download is not completed")));
    auto files = platform::desktop_services().files;
    if (!files)
        return done(std::unexpected(map_platform_error("downloads.open", platform::PlatformError::not_supported("file hand-offs"))));
    platform::ReviewFileRequest request { record->target_path, record->mime_type, false };
    service::file::review_file(*files, request,
        [files, request, done = std::move(done)](std::expected<void, platform::PlatformError> reviewed) mutable {
            if (reviewed)
                return done(nyapp::serialize_result(json::Value(nullptr)));
            // Any review error leads here, not just a missing feature, and that error is dropped.
            // The caller hears of a failure only if the external open fails as well.
            service::file::open_external(*files, std::move(request),
                [done = std::move(done)](std::expected<void, platform::PlatformError> opened) mutable {
                    if (!opened)
                        return done(std::unexpected(map_platform_error("downloads.open", opened.error())));
                    done(nyapp::serialize_result(json::Value(nullptr)));
                });
        });
}

// Works out what to point at, then asks the file manager to select it. Where the desktop cannot do
// that, the folder alone is opened through a URL.
void reveal_download(nyapp::HostInvocationContext const& context, std::string const& task_id, nyapp::HostCompletion done)
{
    auto dir = data_dir(context);
    if (!dir)
        return done(std::unexpected(dir.error()));
    auto record = reconciled_record(*dir, task_id);
    if (!record)
        return done(std::unexpected(record.error()));
    std::filesystem::path const target(record->target_path);
    auto const part = partial_path(target);
    // Decides which name is tried first, not which is allowed. A paused "a.zip" looks for "a.part"
    // and then "a.zip"; a completed one looks in the reverse order.
    bool const part_first = record->status == DownloadStatus::Downloading || record->status == DownloadStatus::Paused
        || record->status == DownloadStatus::Failed;
    // With an error code the file system checks do not throw: a path that cannot be examined
    // counts as absent and the search goes on.
    std::error_code ec;
    std::filesystem::path selected;
    for (auto const& candidate : part_first ? std::array { part, target } : std::array { target, part }) {
        if (std::filesystem::exists(candidate, ec)) {
            selected = candidate;
            break;
        }
    }
    // Neither file is there, so the folder that should hold them is shown instead. A bare "a.zip"
    // has no parent and stays as it is, which leaves the folder below empty and ends in the
    // invalid parameter error.
    if (selected.empty())
        selected = target.has_parent_path() ? target.parent_path() : target;
    // A selected directory is its own folder, and anything else yields its parent. If "/d/x/a.zip"
    // and "/d/x" are both gone, the selection is "/d/x", which is no directory, so the folder
    // becomes "/d".
    auto folder = std::filesystem::is_directory(selected, ec) ? selected : selected.parent_path();
    if (folder.empty())
        return done(std::unexpected(NyAppError::invalid_parameter("download has no parent directory")));
    auto files = platform::desktop_services().files;
    // The folder opens on behalf of the calling mini-app, in its current session.
    auto app_id = context.app ? context.app->appid() : std::string(transfer::download::BROWSER_APP_ID);
    // A call without an app is booked under BROWSER_APP_ID and session 0. Both values are taken
    // now because the fallback may run after the context reference has ended.
    auto session = context.app ? context.app->session().id() : 0;
    // Holds its own copies and takes `done` as a parameter, since it is reached from two places:
    // directly when there is no file service, and from the reveal callback.
    auto fall_back = [folder, app_id = std::move(app_id), session](nyapp::HostCompletion done) mutable {
        auto platform = nyapp::get_platform();
        if (!platform)
            return done(std::unexpected(map_platform_error("downloads.reveal", platform::PlatformError::not_supported("open url"))));
        platform::OpenUrlRequest request;
        request.owner_appid = app_id;
        request.owner_session_id = session;
        request.url = folder_url(base::utf8_lossy(folder.string()));
        if (auto opened = platform->open_url(request); !opened)
            return done(std::unexpected(map_platform_error("downloads.reveal", opened.error())));
        done(nyapp::serialize_result(json::Value(nullptr)));
    };
    if (!files)
        return fall_back(std::move(done));
    service::file::reveal_in_file_manager(*files, base::utf8_lossy(selected.string()),
        [fall_back = std::move(fall_back), done = std::move(done)](std::expected<void, platform::PlatformError> revealed) mutable {
            if (revealed)
                return done(nyapp::serialize_result(json::Value(nullptr)));
            // Only a desktop that lacks the feature gets the fallback. Other errors go back to the
            // caller, unlike in open_download, where any review error moves on to the next step.
            if (revealed.error().kind() == platform::PlatformError::Kind::NotSupported)
                return fall_back(std::move(done));
            done(std::unexpected(map_platform_error("downloads.reveal", revealed.error())));
        });
}

// Serves both retry and resume, with `resume` choosing the required state: Paused for resume,
// Failed for retry. All checks run before any transfer starts, so that a refusal reaches the
// caller.
RouteResult restart_download(nyapp::HostInvocationContext const& context, std::string const& task_id, bool resume)
{
    auto dir = data_dir(context);
    VELMORA_TRY_VOID(dir);
    auto record = VELMORA_TRY(reconciled_record(*dir, task_id));
    if (resume && record.status != DownloadStatus::Paused)
        return std::unexpected(NyAppError::unsupported_operation("download is not paused"));
    if (!resume && record.status != DownloadStatus::Failed)
        return std::unexpected(NyAppError::unsupported_operation("download is not retryable"));
    // A failed download must also carry the record's retry mark. Resume does not look at it.
    if (!resume && !record.retry)
        return std::unexpected(NyAppError::unsupported_operation("download cannot be retried"));
    // The stored status is not taken as proof that nothing is running: an id with an active
    // transfer is refused so that a second one is not started beside it.
    if (transfer::download::is_active_download(task_id))
        return std::unexpected(NyAppError::unsupported_operation("download is already active"));
    // The request context is fetched just to learn whether it exists. Found missing here, it is an
    // error the caller sees; found missing inside the spawned task, it could only be logged.
    auto request = transfer::download::get_request_context(*dir, task_id);
    if (!request)
        return std::unexpected(map_downloads_error(request.error()));
    if (!*request)
        return std::unexpected(NyAppError::unsupported_operation("download retry context is unavailable"));
    // The browser runs its own downloads again, so that its pages see their events.
    if (record.owner.kind == transfer::download::DownloadOwnerKind::Browser) {
        if (auto started = transfer::download::retry_browser_owned_download(task_id); !started)
            return std::unexpected(map_downloads_error(started.error()));
        return json::Value(nullptr);
    }
    // The transfer runs until it ends; its progress reaches the page through the store's events.
    base::host_executor()->spawn_blocking([task_id, dir = *dir] {
        // The task owns copies of the id and directory because it outlives this call. Nobody waits
        // for it, so a failure from here on goes to the log and not into the call's answer.
        transfer::download::BrowserRecording recording;
        recording.data_dir = dir;
        recording.retry = true;
        if (auto ran = transfer::download::retry_stored_download(task_id, recording); !ran)
            VELMORA_LOG_WARN("velmora_browser_shell::downloads", "download retry of {} ended: {}", task_id, ran.error());
    });
    // Null means the transfer was handed to the executor, not that it finished or even began well.
    return json::Value(nullptr);
}

// Subscribes right away and returns a feed that reads later, so events sent between the two wait
// in the receiver. The receiver is shared, so copies of the feed would draw from the same one.
StreamRoute::Feed watch_downloads(nyapp::HostInvocationContext const& context)
{
    using Channel = base::Broadcast<transfer::download::store::DownloadEvent>;
    // The empty runtime error is a placeholder; each of the three branches below replaces it. A
    // failed subscription is kept as a value and reported when the feed runs, since this function
    // has no error result.
    std::expected<std::shared_ptr<Channel::Receiver>, NyAppError> events = std::unexpected(NyAppError::runtime(""));
    if (auto dir = data_dir(context); !dir) {
        events = std::unexpected(dir.error());
    } else if (auto store = transfer::download::downloads_store(*dir); !store) {
        events = std::unexpected(map_downloads_error(store.error()));
    } else {
        events = std::make_shared<Channel::Receiver>((*store)->subscribe());
    }
    return [events](nyapp::StreamContext& out, CancelFlag const& cancel) -> std::expected<void, NyAppError> {
        VELMORA_TRY_VOID(events);
        while (!cancel.cancelled()) {
            // The wait is limited to 200 ms so that a quiet channel still lets the loop look at
            // the cancel flag. A timeout matches none of the branches below and simply goes round
            // again.
            auto received = (*events)->recv_for(std::chrono::milliseconds(200));
            // Checked again after the wait, so an event that arrives together with the
            // cancellation is not sent.
            if (cancel.cancelled())
                return {};
            if (auto* event = std::get_if<transfer::download::store::DownloadEvent>(&received)) {
                if (auto sent = out.send(velmora::json::parse_lenient_or_throw<json::Value>(transfer::download::store::event_to_json(*event))); !sent)
                    return sent;
            } else if (auto* lagged = std::get_if<Channel::Lagged>(&received)) {
                // Missed events cannot be sent afterwards, so the stream ends with an error
                // instead of going on with a gap the page would not notice.
                return std::unexpected(NyAppError::bridge(fmt::format("download stream lagged by {} events", lagged->missed)));
            } else if (std::holds_alternative<Channel::Closed>(received)) {
                return {};
            }
        }
        return {};
    };
}

// Builds a handler that checks the id and finds the data directory before calling the function, in
// that order: with both wrong, the caller hears about the id. The function takes the context,
// directory and id and returns a RouteResult.
template<class F>
std::shared_ptr<nyapp::HostHandler> task_route(std::string route, F function)
{
    return std::make_shared<InputRoute<TaskIdInput>>(
        [route, function = std::move(function)](nyapp::HostInvocationContext const& context, TaskIdInput input) -> RouteResult {
            auto task_id = VELMORA_TRY(task_id_of(route, input));
            auto dir = VELMORA_TRY(data_dir(context));
            return function(context, dir, task_id);
        });
}

}

// The switch has no default, which lets a compiler warn when a kind is added without a mapping;
// the last return covers values outside the listed kinds.
NyAppError map_downloads_error(transfer::download::DownloadsError const& error)
{
    using K = transfer::download::DownloadsError::Kind;
    switch (error.kind) {
    case K::InvalidParameter:
        return NyAppError::invalid_parameter(error.text);
    case K::NotFound:
        return NyAppError::resource_not_found(error.text);
    case K::Unsupported:
        return NyAppError::unsupported_operation(error.text);
    case K::Runtime:
        return NyAppError::runtime(error.text);
    case K::Io:
        return NyAppError::io(error.text);
    case K::Json:
        return NyAppError::bridge(fmt::format("JSON Processing Error: {}", error.text));
    case K::Settings:
        return NyAppError::runtime(error.text);
    }
    return NyAppError::runtime(error.display());
}

// Gives scripts a stable "E_" code for each kind except business errors, which use their own
// number. The operation name appears in the message of business errors alone.
NyAppError map_platform_error(std::string_view operation, platform::PlatformError const& error)
{
    using K = platform::PlatformError::Kind;
    switch (error.kind()) {
    case K::Platform:
        return NyAppError::script_runtime_host("E_PLATFORM", error.text(), std::nullopt);
    case K::NotSupported:
        return NyAppError::script_runtime_host("E_NOT_SUPPORTED", error.text(), std::nullopt);
    case K::AssetNotFound:
        return NyAppError::script_runtime_host("E_NOT_FOUND", error.text(), std::nullopt);
    case K::InvalidParameter:
        return NyAppError::script_runtime_host("E_INVALID_PARAMETER", error.text(), std::nullopt);
    // With code 12 from "downloads.open", the script gets code "12", the message "downloads.open
    // failed" and data holding bizCode 12. The number is thus available both as text and as a
    // number.
    case K::BusinessError: {
        json::Value data = json::Value::object();
        data["bizCode"] = error.code();
        return NyAppError::script_runtime_host(std::to_string(error.code()), fmt::format("{} failed", operation), std::move(data));
    }
    case K::CallbackDropped:
        return NyAppError::script_runtime_host("E_CALLBACK_DROPPED", "Callback dropped", std::nullopt);
    case K::PageChromePresenterNotMounted:
        return NyAppError::script_runtime_host("E_PLATFORM", "Page chrome presenter not mounted", std::nullopt);
    }
    return NyAppError::script_runtime_host("E_PLATFORM", error.to_string(), std::nullopt);
}

void register_download_routes(std::vector<nyapp::HostEntry>& table)
{
    using Context = nyapp::HostInvocationContext;
    auto add = [&](std::string method, std::shared_ptr<nyapp::HostHandler> handler) {
        table.push_back(call_entry("downloads", std::move(method), std::move(handler)));
    };
    add("list", std::make_shared<PlainRoute>([](Context const& context) -> RouteResult {
        auto dir = VELMORA_TRY(data_dir(context));
        auto listed = transfer::download::list_downloads(dir);
        if (!listed)
            return std::unexpected(map_downloads_error(listed.error()));
        // The folder is filled in after the listing, replacing whatever the snapshot held, and
        // must be set before the snapshot is turned into JSON.
        listed->download_dir = base::utf8_lossy(transfer::download::download_root(dir).string());
        return velmora::json::parse_lenient_or_throw<json::Value>(transfer::download::store::snapshot_to_json(*listed));
    }));
    add("clearCompleted", std::make_shared<PlainRoute>([](Context const& context) -> RouteResult {
        auto dir = VELMORA_TRY(data_dir(context));
        auto store = transfer::download::downloads_store(dir);
        if (!store)
            return std::unexpected(map_downloads_error(store.error()));
        auto removed = (*store)->clear_completed();
        if (!removed)
            return std::unexpected(map_downloads_error(removed.error()));
        json::Value value = json::Value::object();
        value["removed"] = *removed;
        return value;
    }));
    add("remove", task_route("downloads.remove", [](Context const&, std::filesystem::path const& dir, std::string const& task_id) -> RouteResult {
        auto store = transfer::download::downloads_store(dir);
        if (!store)
            return std::unexpected(map_downloads_error(store.error()));
        auto removed = (*store)->remove_download(task_id);
        if (!removed)
            return std::unexpected(map_downloads_error(removed.error()));
        // The store reports an unknown id as a successful call that removed nothing; here that
        // becomes an error. clearCompleted differs: removing none is a normal answer with a count
        // of 0.
        if (!*removed)
            return std::unexpected(NyAppError::resource_not_found(fmt::format("download not found: {}", task_id)));
        return json::Value(nullptr);
    }));
    add("cancel", task_route("downloads.cancel", [](Context const&, std::filesystem::path const& dir, std::string const& task_id) -> RouteResult {
        // Cancel and pause go through the installed control and not straight to the store. It is
        // looked up on each call, so a control installed after registration is still found.
        auto control = service::downloads::download_control();
        if (!control)
            return std::unexpected(NyAppError::runtime("download control is not installed"));
        if (auto cancelled = service::downloads::cancel(*control, dir, task_id); !cancelled)
            return std::unexpected(from_control_error(cancelled.error()));
        return json::Value(nullptr);
    }));
    add("pause", task_route("downloads.pause", [](Context const&, std::filesystem::path const& dir, std::string const& task_id) -> RouteResult {
        auto control = service::downloads::download_control();
        if (!control)
            return std::unexpected(NyAppError::runtime("download control is not installed"));
        if (auto paused = service::downloads::pause(*control, dir, task_id); !paused)
            return std::unexpected(from_control_error(paused.error()));
        return json::Value(nullptr);
    }));
    // Retry and resume leave the prepared directory unused, because restart_download takes the
    // context and finds the directory itself.
    add("retry", task_route("downloads.retry", [](Context const& context, std::filesystem::path const&, std::string const& task_id) {
        return restart_download(context, task_id, false);
    }));
    add("resume", task_route("downloads.resume", [](Context const& context, std::filesystem::path const&, std::string const& task_id) {
        return restart_download(context, task_id, true);
    }));
    add("open", std::make_shared<DesktopRoute>("downloads.open", &open_download));
    add("reveal", std::make_shared<DesktopRoute>("downloads.reveal", &reveal_download));
    table.push_back(stream_entry("downloads", "watch", std::make_shared<StreamRoute>("downloads-watch", &watch_downloads)));
}

}
