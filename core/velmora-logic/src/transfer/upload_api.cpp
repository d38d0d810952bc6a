// ny.uploadFile: one file of the mini-app sent to a server as a multipart form or as the raw
// body. The call checks its options and starts a worker thread that runs the upload engine
// under the app's network guard; the task object follows it through its result, its progress
// iterator and `cancel`.

#include "call/calling_app.h"
#include "transfer_members.h"
#include "transfer_task.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/host_threads.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/call/task_object.h>
#include <velmora/logic/fs/fs_paths.h>

#include <velmora/base/net/curl_easy.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/transfer/upload.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

namespace velmora::logic::transfer_api {

namespace stdfs = std::filesystem;
namespace up = transfer::upload;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

namespace {

// Running is left once: both the worker and `cancel` test for it under the state's lock before
// they change it, so whichever comes first decides the outcome and the other leaves the result
// alone.
enum class Phase : std::uint8_t { Running, Canceled, Completed, Failed };

// The request, settings and app are filled in before the worker starts and are read by it without
// the lock. The phase and the byte counts change while both sides are active, so they are touched
// only under the mutex. The cancel flag is atomic because the engine holds it while `cancel` sets
// it from the script's side.
struct UploadState final : TaskIterator {
    UploadState() { missing_receiver = "upload iterator receiver unexpectedly missing"; }
    up::UploadRequest request;
    up::UploadSettings settings;
    std::shared_ptr<nyapp::NyApp> app;
    up::CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    Phase phase = Phase::Running;
    std::uint64_t uploaded = 0;
    std::optional<std::uint64_t> total;
};

ScriptError invalid(std::string detail) { return i18n::js_invalid_parameter_error(detail); }

// The name is set to AbortError so that a script can tell a cancel from a failure in the way it
// does for other abortable calls.
ScriptError abort_error(std::string message = "uploadFile canceled")
{
    auto error = i18n::plain_error(i18n::E_ABORT, std::move(message));
    error.name = "AbortError";
    return error;
}

// Sorts the engine's failure kinds into the host's business codes, keeping the engine's message as
// the detail. Kind 7 becomes an abort error instead, and a kind not listed ends as an internal
// error. run_upload picks out two cancel messages before it calls this.
ScriptError upload_failure_to_js_error(up::UploadFailure const& failure)
{
    auto const coded = [&](std::uint32_t code) { return i18n::host_error_from_business_code_with_detail(code, failure.message); };
    switch (failure.kind) {
    case 0:
    case 1:
        return coded(1002);
    case 2:
        return coded(5002);
    case 3:
        return coded(5001);
    case 4:
        return coded(5003);
    case 5:
        return coded(5004);
    case 6:
        return coded(3000);
    case 7:
        return abort_error(failure.message);
    default:
        return i18n::js_internal_error("upload failed: " + failure.message);
    }
}

// 50 of 200 bytes gives a progress of 0.25, and a count above the total is capped at 1. Without a
// total both `totalBytes` and `progress` are left out; a total of 0 is reported, but without
// `progress`, which would divide by zero.
json::Value progress_event(std::string_view kind, std::uint64_t uploaded, std::optional<std::uint64_t> total)
{
    auto event = simple_event(kind);
    event["uploadedBytes"] = uploaded;
    if (total) {
        event["totalBytes"] = *total;
        if (*total > 0)
            event["progress"] = std::min(1.0, static_cast<double>(uploaded) / static_cast<double>(*total));
    }
    return event;
}

// The worker's body: it runs the upload without holding the lock, then settles the result promise
// and the iterator together in one locked section. The lock has to be free during the upload,
// because the progress callback, `next` and `cancel` all take it.
void run_upload(std::shared_ptr<UploadState> const& state)
{
    {
        // A cancel may come before the worker gets to run; then the promises are already settled
        // and nothing is sent.
        std::lock_guard lock(state->mutex);
        if (state->phase != Phase::Running)
            return;
    }
    std::weak_ptr<UploadState> weak = state;
    // A starting value that the work below overwrites through its reference, so the code after the
    // scope relies on the work having finished when the scope returns.
    std::expected<up::UploadResult, up::UploadFailure> outcome = std::unexpected(up::UploadFailure {});
    scope_nyapp_network_access(state->app, [&] {
        outcome = up::upload_file_with_behavior(state->request, state->settings, state->cancel, [weak](up::UploadEvent const& event) {
            auto live = weak.lock();
            if (!live)
                return;
            std::uint64_t uploaded = 0, total = 0;
            if (auto const* started = std::get_if<up::event::Started>(&event)) {
                uploaded = started->uploaded;
                total = started->total;
            } else if (auto const* progress = std::get_if<up::event::Progress>(&event)) {
                uploaded = progress->uploaded;
                total = progress->total;
            } else {
                return;
            }
            // The counts are stored even when the event is dropped from a full queue, so a later
            // `canceled` or `completed` event carries the latest numbers.
            std::lock_guard lock(live->mutex);
            live->uploaded = uploaded;
            live->total = total;
            deliver(*live, { progress_event("progress", uploaded, total), std::nullopt, false }, true);
        });
    });
    std::lock_guard lock(state->mutex);
    // `cancel` has already rejected the result and delivered the final event, so a late outcome,
    // even a success, is discarded.
    if (state->phase != Phase::Running)
        return;
    if (outcome) {
        // The last progress report may have stopped short of the total, so a completed upload
        // counts as the whole total where one is known.
        state->phase = Phase::Completed;
        if (state->total)
            state->uploaded = *state->total;
        json::Value result = json::Value::object();
        result["statusCode"] = outcome->status;
        result["data"] = base::utf8_lossy(outcome->body);
        // The result is copied here because the completed event below takes the same object, so
        // the promise and the iterator both give the status and the data.
        settle_result(*state, result);
        auto event = simple_event("completed");
        event["uploadedBytes"] = state->uploaded;
        if (state->total)
            event["totalBytes"] = *state->total;
        event["progress"] = 1.0;
        event["result"] = std::move(result);
        deliver(*state, { std::move(event), std::nullopt, true });
        return;
    }
    // A cancel reported by the engine itself is recognised by its message text. These two strings
    // must match the engine's, or the upload would end as Failed with no `canceled` event.
    if (outcome.error().message == "aborted" || outcome.error().message == "Upload canceled") {
        state->phase = Phase::Canceled;
        settle_result(*state, abort_error());
        deliver(*state, { progress_event("canceled", state->uploaded, state->total), std::nullopt, true });
        return;
    }
    state->phase = Phase::Failed;
    auto error = upload_failure_to_js_error(outcome.error());
    settle_result(*state, error);
    // A failure has no event of its own: the iterator's `next` rejects with the same error as the
    // result promise.
    deliver(*state, { json::Value(), error, true });
}

// Whatever the reader's own error was, the script gets one message naming the option. An absent
// option is not an error and comes back as none.
Result<std::optional<std::string>> optional_string(JSContextRef ctx, JSObjectRef options, std::string_view name)
{
    auto text = script::get_optional_string(ctx, options, name);
    if (!text)
        return std::unexpected(invalid(fmt::format("uploadFile {} must be a string", name)));
    return *text;
}

// Reads an object of strings such as `headers` or `formData` into a list of pairs, in the order
// the engine lists the names. An absent option gives an empty list, so a caller that must tell
// absent from empty has to check the property itself. One value that is not a string refuses the
// whole option.
Result<transfer::download::Headers> string_map(JSContextRef ctx, JSObjectRef options, std::string_view name)
{
    transfer::download::Headers out;
    auto value = script::get_present_property(ctx, options, name);
    if (!value)
        return out;
    if (!JSValueIsObject(ctx, *value))
        return std::unexpected(invalid(fmt::format("uploadFile {} must be an object", name)));
    JSObjectRef object = JSValueToObject(ctx, *value, nullptr);
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx, object);
    std::optional<ScriptError> failure;
    for (std::size_t i = 0, n = JSPropertyNameArrayGetCount(names); i < n; ++i) {
        auto const key = script::string_from_js(JSPropertyNameArrayGetNameAtIndex(names, i));
        auto entry = script::get_present_property(ctx, object, key);
        if (!entry)
            continue;
        if (!JSValueIsString(ctx, *entry)) {
            // Leaves the loop instead of returning, because the copied name array must be released
            // first.
            failure = invalid(fmt::format("uploadFile {}.{} must be a string", name, key));
            break;
        }
        if (auto text = script::to_string(ctx, *entry))
            out.emplace_back(key, std::move(*text));
    }
    JSPropertyNameArrayRelease(names);
    if (failure)
        return std::unexpected(std::move(*failure));
    return out;
}

// Settles the script's side at once, without waiting for the worker to notice the flag. After the
// upload has ended, or on a second call, it changes nothing and still returns a resolved promise.
Result<JSValueRef> cancel_upload(script::CallArgs const& call, std::shared_ptr<UploadState> const& state)
{
    std::lock_guard lock(state->mutex);
    if (state->phase == Phase::Running) {
        state->cancel->store(true);
        // Set under the same lock as the flag, so a worker that finishes now finds the phase
        // changed and does not settle again.
        state->phase = Phase::Canceled;
        state->final_delivered = false;
        deliver(*state, { progress_event("canceled", state->uploaded, state->total), std::nullopt, true });
        settle_result(*state, abort_error());
    }
    return settled_promise(call.ctx, std::nullopt);
}

// Reads and checks the options, builds the task object, then starts the worker. A refused option
// returns before any state or promise is made, and the order of the checks decides which error a
// script sees when several options are wrong.
Result<JSValueRef> start_upload(script::CallArgs const& call)
{
    auto app = VELMORA_TRY(calling_app(call));
    JSContextRef ctx = call.ctx;
    if (!JSValueIsObject(ctx, call.arg(0)))
        return std::unexpected(invalid("uploadFile expects an options object"));
    JSObjectRef options = JSValueToObject(ctx, call.arg(0), nullptr);

    up::UploadRequest request;
    if (auto mode = VELMORA_TRY(optional_string(ctx, options, "bodyMode"))) {
        // Trimmed and lower-cased first, so " RAW " is taken as raw.
        auto const lowered = base::to_ascii_lower(base::trim(*mode));
        if (lowered == "raw")
            request.raw = true;
        else if (lowered != "multipart")
            return std::unexpected(invalid("uploadFile bodyMode must be \"multipart\" or \"raw\""));
    }
    auto name = VELMORA_TRY(optional_string(ctx, options, "name"));
    auto form = VELMORA_TRY(string_map(ctx, options, "formData"));
    // Kept apart from the map because `{}` and an absent `formData` both read as empty: the first
    // is refused in either mode, the second is fine.
    bool const form_given = script::get_present_property(ctx, options, "formData").has_value();
    auto file_name = VELMORA_TRY(optional_string(ctx, options, "fileName"));
    // A raw body carries the file alone: fields it cannot send are refused, not dropped.
    if (request.raw) {
        if (form_given)
            return std::unexpected(invalid("uploadFile formData requires bodyMode \"multipart\""));
        if (name)
            return std::unexpected(invalid("uploadFile name requires bodyMode \"multipart\""));
        if (file_name)
            return std::unexpected(invalid("uploadFile fileName requires bodyMode \"multipart\""));
    } else if (form_given && form.empty()) {
        return std::unexpected(invalid("uploadFile formData must include at least one field"));
    } else if (file_name && base::trim(*file_name).empty()) {
        return std::unexpected(invalid("uploadFile fileName must be a non-empty string"));
    }
    auto url = VELMORA_TRY(optional_string(ctx, options, "url"));
    if (!url)
        return std::unexpected(invalid("uploadFile requires url"));
    auto file_path = VELMORA_TRY(optional_string(ctx, options, "filePath"));
    if (!file_path)
        return std::unexpected(invalid("uploadFile requires filePath"));
    if (auto method = VELMORA_TRY(optional_string(ctx, options, "method"))) {
        auto const upper = base::to_ascii_upper(base::trim(*method));
        if (upper == "PUT")
            request.method = up::UploadMethod::Put;
        else if (upper == "PATCH")
            request.method = up::UploadMethod::Patch;
        else if (upper != "POST")
            return std::unexpected(invalid("uploadFile method must be \"POST\", \"PUT\", or \"PATCH\""));
    }
    request.headers = VELMORA_TRY(string_map(ctx, options, "headers"));
    up::UploadSettings settings;
    // 90 seconds unless `timeoutMs` is given; zero, a negative number, NaN or a non-number is
    // refused rather than replaced by this default.
    settings.request_timeout = transfer::download::Millis(90'000);
    if (auto value = script::get_present_property(ctx, options, "timeoutMs")) {
        auto const ms = timeout_millis(ctx, *value);
        if (!ms)
            return std::unexpected(invalid("uploadFile timeoutMs must be a positive number"));
        settings.request_timeout = transfer::download::Millis(*ms);
    }
    request.mime_type = VELMORA_TRY(optional_string(ctx, options, "mimeType"));
    auto signal = script::get_present_property(ctx, options, "signal");
    // Checked before anything is started; the binding has to wait until there is a task to cancel.
    if (signal) {
        if (!JSValueIsObject(ctx, *signal))
            return std::unexpected(invalid("uploadFile signal must be an AbortSignal"));
        VELMORA_TRY_VOID(task_object::validate_abort_signal(ctx, *signal));
    }
    // A value of blanks only is treated like a missing one, hence the same message as above. The
    // same goes for the path.
    request.url = std::string(base::trim(*url));
    if (request.url.empty())
        return std::unexpected(invalid("uploadFile requires url"));
    auto const path_text = std::string(base::trim(*file_path));
    if (path_text.empty())
        return std::unexpected(invalid("uploadFile requires filePath"));
    // A scheme, a leading slash or a colon anywhere sends the path to the app's own resolver,
    // which decides whether it may be read. Anything else, such as "photos/a.png", is taken
    // relative to the app's user data folder.
    if (path_text.starts_with("ny://") || path_text.starts_with('/') || path_text.find(':') != std::string::npos) {
        auto resolved = app->resolve_accessible_path(path_text);
        if (!resolved)
            return std::unexpected(i18n::host_error_from_nyapp_error(resolved.error()));
        request.file_path = *resolved;
    } else {
        auto relative = VELMORA_TRY(fs::normalize_relative_path(path_text, "uploadFile", "filePath"));
        // A relative path must not leave the user data through a link either.
        fs::ManagedPath managed { app->user_data_dir() / relative, fs::ManagedPathKind::UserData };
        VELMORA_TRY_VOID(fs::ensure_no_symlink_ancestors(*app, managed, "uploadFile", "filePath"));
        request.file_path = managed.path;
    }
    // The error code overload does not throw; a lookup that fails counts as a missing file.
    if (std::error_code error; !stdfs::exists(request.file_path, error))
        return std::unexpected(invalid("uploadFile filePath does not exist"));
    if (file_name)
        request.file_name = std::string(base::trim(*file_name));
    request.field_name = name.value_or("file");
    request.form_data = std::move(form);

    // Shared by the iterator's functions and the worker, so it lives until the last of them lets
    // go, even if the script drops the task while the upload runs.
    auto state = std::make_shared<UploadState>();
    state->request = std::move(request);
    state->settings = settings;
    state->app = app;
    auto result = VELMORA_TRY(pending_promise(ctx));
    state->result = result.settler;
    JSObjectRef iterator = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY(script::define_function(ctx, iterator, "next", 0,
        [state](script::CallArgs const& c) { return iterator_next(c.ctx, *state); }));
    VELMORA_TRY(script::define_function(ctx, iterator, "return", 0,
        [state](script::CallArgs const& c) { return iterator_return(c.ctx, *state); }));
    VELMORA_TRY(script::define_function(ctx, iterator, "cancel", 0,
        [state](script::CallArgs const& c) { return cancel_upload(c, state); }));
    auto task = VELMORA_TRY(task_object::create_task(ctx, iterator, result.promise, { "cancel" }));
    // Bound before the worker starts, so a cancel that comes at this point is seen by the phase
    // check at the top of run_upload.
    if (signal)
        VELMORA_TRY_VOID(task_object::bind_abort_signal(ctx, *signal, task));
    auto const work = [state] { run_upload(state); };
    // A transfer may take long, so it has a thread of its own, which a quit ends and the exit
    // joins; the blocking pool only when the system refuses one. libcurl's set-up is done here,
    // before the thread, so that the exit handlers it registers run after the wait for it.
    base::curl::global_init();
    // The work is passed by copy, so it is still whole for the pool when no thread could be
    // started.
    if (!base::spawn_host_thread({ .name = "velmora-upload" }, work))
        base::host_executor()->spawn_blocking(work);
    return task;
}

}

script::NativeFunction upload_file()
{
    return [](script::CallArgs const& call) { return start_upload(call); };
}

}
