// ny.compressVideo: the core checks the options, chooses the output, registers a progress
// stream and a one-shot result with the callback registry and asks the user interface to
// start the job; the script gets a task whose `result` settles from the one-shot report and
// whose `progress` yields each new percentage. Everything of a job on the script's side runs
// on its worker: reports arrive on other threads and are posted there.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "video_members.h"
#include "video_output.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/call/task_object.h>
#include <velmora/messaging/callback_registry.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>

namespace velmora::logic::video {

namespace {

namespace stdfs = std::filesystem;
using messaging::CallbackId;
using messaging::CallbackResult;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

// 2^53 - 1: up to here a double, the script's number type, holds each whole number exactly.
constexpr std::uint64_t MAX_SAFE_INTEGER = 9007199254740991ULL;

// The name is overwritten so that a script can tell cancellation from failure by `AbortError`.
ScriptError abort_error()
{
    auto error = i18n::plain_error(i18n::E_ABORT, "compressVideo canceled");
    error.name = "AbortError";
    return error;
}

// The options as the script gave them, before any range check. An empty optional means not given,
// and start decides by presence as well as by value.
struct Options {
    std::optional<JSValueRef> signal;
    std::string path;
    std::optional<std::string> output_path;
    std::optional<std::string> quality;
    std::optional<std::uint32_t> bitrate;
    std::optional<std::uint32_t> fps;
    std::optional<double> resolution;
};

// Reads the properties one after another and stops at the first that fails, so with several bad
// options the earliest in this order is reported. Ranges and forbidden combinations are left to
// start.
Result<Options> read_options(script::CallArgs const& call)
{
    VELMORA_TRY_VOID(args::require_arguments(call, 1));
    JSContextRef ctx = call.ctx;
    auto* object = VELMORA_TRY(args::require_object(ctx, call.arg(0)));
    Options options;
    auto signal = VELMORA_TRY(script::get_property(ctx, object, "signal"));
    // Undefined and null both count as no signal. Another non-object is refused here, while an
    // object is still checked by validate_abort_signal in start.
    if (!JSValueIsUndefined(ctx, signal) && !JSValueIsNull(ctx, signal)) {
        if (!JSValueIsObject(ctx, signal))
            return std::unexpected(args::conversion_error("signal", "expected an object"));
        options.signal = signal;
    }
    options.path = VELMORA_TRY(args::required_string(ctx, object, "path", "path"));
    options.output_path = VELMORA_TRY(args::optional_path(ctx, object, "outputPath", "output_path"));
    options.quality = VELMORA_TRY(args::optional_string(ctx, object, "quality", "quality"));
    options.bitrate = VELMORA_TRY(args::optional_uint32(ctx, object, "bitrate", "bitrate"));
    options.fps = VELMORA_TRY(args::optional_uint32(ctx, object, "fps", "fps"));
    options.resolution = VELMORA_TRY(args::optional_number(ctx, object, "resolution", "resolution"));
    return options;
}

// One job as its script sees it. Only the settled flag is touched off the worker.
struct Job : std::enable_shared_from_this<Job> {
    CallbackId progress_id = 0;
    CallbackId callback_id = 0;
    stdfs::path output;
    // When set, the result reports this URI as it stands instead of converting the path from the
    // report.
    std::optional<std::string> explicit_uri;
    // Weak, so a running job does not keep the app alive; read_report answers with a closed
    // context if the app is gone by then.
    std::weak_ptr<nyapp::NyApp> app;
    std::shared_ptr<platform::Platform> platform;
    std::optional<script::ContextPoster> poster;
    std::shared_ptr<script::Deferred> result;
    // Set through exchange by both cancel and finish, so whichever comes first decides how the job
    // ended.
    std::atomic<bool> settled { false };

    std::optional<base::Receiver<CallbackResult>> progress;
    std::optional<base::OneShotReceiver<CallbackResult>> outcome;
    // The settler of the one `next` call still unanswered, or null when none is waiting.
    std::shared_ptr<script::Deferred> waiting;
    // The percentage handed out last, kept to drop repeats.
    std::optional<std::uint8_t> last;
    // Set when the script ends the iteration through `return`; a closed stream shows as an empty
    // `progress` instead.
    bool done = false;

    // Connects both receivers to the worker-side steps. The job must already be owned by a
    // shared_ptr, with progress, outcome and poster filled in: weak_from_this needs the owner and
    // both receivers are dereferenced here. The callbacks hold weak pointers, since the job owns
    // the receivers and a strong pointer stored in them would make a cycle.
    void watch()
    {
        std::weak_ptr<Job> weak = weak_from_this();
        auto post = [weak](void (Job::*step)()) {
            return [weak, step] {
                auto job = weak.lock();
                if (job && job->poster)
                    job->poster->post([weak, step](JSContextRef) {
                        if (auto job = weak.lock())
                            (job.get()->*step)();
                    });
            };
        };
        progress->set_ready_callback(post(&Job::pump));
        outcome->on_ready(post(&Job::finish));
    }

    // Builds an iterator result: 40 gives done false with a value whose progress is 40, and no
    // percentage gives done true without a value.
    static json::Value step(std::optional<std::uint8_t> percent)
    {
        json::Value out { { "done", !percent } };
        if (percent)
            out["value"] = json::Value { { "progress", *percent } };
        return out;
    }

    // Hands the next new percentage to a waiting `next`; the stream's end answers done.
    void pump()
    {
        // Reports are taken from the stream only while a `next` waits, so unread ones stay in the
        // receiver until the script asks.
        while (waiting) {
            if (done || !progress) {
                // The exchange empties `waiting` before the promise is resolved, so one request is
                // never answered twice.
                std::exchange(waiting, nullptr)->resolve_json(step(std::nullopt));
                return;
            }
            auto received = progress->try_recv();
            // The request stays in `waiting`; the ready callback runs pump again when something
            // arrives.
            if (received.status == base::RecvStatus::Empty)
                return;
            if (received.status == base::RecvStatus::Closed) {
                // Dropping the receiver and looping once more leads to the branch above, which
                // answers the waiting request with done.
                progress.reset();
                continue;
            }
            auto const* report = received.value->if_success();
            if (!report)
                continue;
            auto const parsed = velmora::json::parse_lenient<nlohmann::json>(report->text);
            // A report that cannot be read is skipped and does not end the stream. The number must
            // be written as an integer, so 40.0 is passed over too.
            if (!parsed.is_object() || !parsed.contains("progress") || !parsed["progress"].is_number_integer())
                continue;
            auto const value = parsed["progress"].get<std::int64_t>();
            // Values outside 0 to 255 are dropped, while those from 101 to 255 are lowered to 100:
            // 130 is reported as 100, but 300 and -1 are ignored.
            if (value < 0 || value > 255)
                continue;
            auto const percent = static_cast<std::uint8_t>(std::min<std::int64_t>(value, 100));
            // Only an equal neighbour is dropped: 40, 40, 41 yields 40 and 41, and a lower value
            // after a higher one still goes through.
            if (last == percent)
                continue;
            last = percent;
            std::exchange(waiting, nullptr)->resolve_json(step(percent));
        }
    }

    Result<JSValueRef> next(JSContextRef ctx)
    {
        auto created = VELMORA_TRY(pending_promise(ctx));
        // One request can wait at a time. A further call made before it is answered gets done at
        // once and leaves the first one waiting.
        if (waiting || done || !progress) {
            created.settler->resolve_json(step(std::nullopt));
            return created.promise;
        }
        // Must be set before pump, which does nothing without a waiting request; a report already
        // queued then answers this call immediately.
        waiting = created.settler;
        pump();
        return created.promise;
    }

    // Ends the progress iteration without stopping the compression: `settled` and `result` are
    // untouched, so the result can still arrive. Setting `done` before pump makes a `next` that is
    // still waiting end with done.
    Result<JSValueRef> finish_iteration(JSContextRef ctx)
    {
        done = true;
        progress.reset();
        pump();
        auto created = VELMORA_TRY(pending_promise(ctx));
        created.settler->resolve_json(step(std::nullopt));
        return created.promise;
    }

    // Stops the job on the first call only; after an earlier cancel or a finished job it just
    // resolves with undefined. The result promise is not rejected here: finish does that when it
    // finds `settled` already set.
    Result<JSValueRef> cancel(JSContextRef ctx)
    {
        if (!settled.exchange(true)) {
            // A job that already ended answers that nothing runs; that is no failure here.
            (void)platform->cancel_compress_video(callback_id);
            messaging::remove_callback(progress_id);
            messaging::remove_callback(callback_id);
            std::error_code ignored;
            // Removes what the job may have written so far. The error_code overload keeps a failed
            // removal from throwing, and a file that does not exist is no error.
            stdfs::remove(output, ignored);
        }
        auto created = VELMORA_TRY(pending_promise(ctx));
        created.settler->resolve_undefined();
        return created.promise;
    }

    // The result waiter: the one-shot report, or its removal by `cancel`.
    void finish()
    {
        auto report = outcome ? outcome->take() : std::nullopt;
        // Reads the old flag and sets the new one in a single step, so a cancel that comes later
        // no longer deletes the finished output.
        bool const was_settled = settled.exchange(true);
        messaging::remove_callback(progress_id);
        // Gives a `next` that is still waiting a chance to receive a remaining percentage or the
        // end of the stream.
        pump();
        // Taking the settler out lets a second run of finish return without settling again.
        auto settle = std::exchange(result, nullptr);
        if (!settle)
            return;
        // After a cancel even a successful report is discarded, because the output may already
        // have been removed.
        if (was_settled || !report) {
            settle->reject(abort_error());
            return;
        }
        auto value = read_report(*report);
        if (value)
            settle->resolve_json(std::move(*value));
        else
            settle->reject(std::move(value).error());
    }

    // Turns the one-shot report into the script's result object. The payload's shape is checked
    // first, then the job's own success flag, then the output's quota and URI, and the first
    // failure is returned.
    Result<json::Value> read_report(CallbackResult const& report)
    {
        if (auto const* failure = report.if_failure())
            return std::unexpected(i18n::js_internal_error(fmt::format("compressVideo failed with code {}", failure->code)));
        nlohmann::json parsed;
        try {
            // The throwing parser is used so that its message can go into the error; pump, in
            // contrast, skips text it cannot read.
            parsed = velmora::json::parse_lenient_or_throw<nlohmann::json>(report.if_success()->text);
        } catch (nlohmann::json::exception const& error) {
            return std::unexpected(i18n::js_internal_error(fmt::format("compressVideo returned invalid payload: {}", error.what())));
        }
        auto invalid = [](std::string_view why) {
            return std::unexpected(i18n::js_internal_error(fmt::format("compressVideo returned invalid payload: {}", why)));
        };
        if (!parsed.is_object() || !parsed.contains("success") || !parsed["success"].is_boolean())
            return invalid("missing field `success`");
        auto text = [&](char const* key) -> std::optional<std::string> {
            if (parsed.contains(key) && parsed[key].is_string())
                return parsed[key].get<std::string>();
            return std::nullopt;
        };
        // A missing or null field counts as 0. An empty optional means the field is present but
        // unusable, such as -1, 1.5 or a string.
        auto count = [&](char const* key) -> std::optional<std::uint64_t> {
            if (!parsed.contains(key) || parsed[key].is_null())
                return std::uint64_t(0);
            if (!parsed[key].is_number_unsigned() && !(parsed[key].is_number_integer() && parsed[key].get<std::int64_t>() >= 0))
                return std::nullopt;
            return parsed[key].get<std::uint64_t>();
        };
        // Unlike the counts, null is refused for these fields. After this loop an empty optional
        // from `text` can only mean that the field is absent.
        for (auto key : { "error", "path", "mimeType" })
            if (parsed.contains(key) && !parsed[key].is_string())
                return invalid(fmt::format("invalid type for `{}`", key));
        auto width = count("width"), height = count("height"), duration = count("durationMs"), size = count("size");
        // Width and height must fit 32 bits, while duration and size may use all 64.
        if (!width || !height || !duration || !size || *width > UINT32_MAX || *height > UINT32_MAX)
            return invalid("a number is out of range");
        // Tested after the field types, so a failed job with a malformed field is reported as an
        // invalid payload and not with its own error text.
        if (!parsed["success"].get<bool>())
            return std::unexpected(i18n::js_internal_error(text("error").value_or("compressVideo failed")));
        auto path = text("path");
        if (!path)
            return std::unexpected(i18n::js_internal_error("compressVideo result is missing the output path"));
        auto app_handle = app.lock();
        if (!app_handle)
            return std::unexpected(ScriptError::context_closed());
        VELMORA_TRY_VOID(video_output::ensure_output_quota(video_output::storage_roots(*app_handle), output, *path));
        auto uri = explicit_uri ? explicit_uri : app_handle->to_uri(*path);
        if (!uri)
            return std::unexpected(i18n::js_internal_error("compressVideo failed to convert output path to ny:// uri"));
        // Larger values are turned into doubles explicitly and may be rounded: 9007199254740993
        // becomes 9007199254740992.
        auto number = [](std::uint64_t value) {
            return value <= MAX_SAFE_INTEGER ? json::Value(value) : json::Value(double(value));
        };
        // An empty MIME type is treated like a missing one, and both fall back to video/mp4 below.
        auto mime = text("mimeType").value_or("");
        return json::Value {
            { "uri", *uri },
            { "width", *width },
            { "height", *height },
            { "durationMs", number(*duration) },
            { "size", number(*size) },
            { "type", mime.empty() ? std::string("video/mp4") : mime },
        };
    }
};

// Wraps a Job method as a script function. The function holds a strong pointer, so the job lives
// at least as long as one of its functions does; the callbacks set in watch do not keep it alive.
template<typename Body>
script::NativeFunction bound(std::shared_ptr<Job> const& job, Body body)
{
    return [job, body](script::CallArgs const& call) { return ((*job).*body)(call.ctx); };
}

// Checks everything about the request before the platform is asked to start, so bad options come
// back as the call's own error and not through the task's result. Only then are the job and the
// task object built around the running compression.
Result<JSValueRef> start(script::CallArgs const& call)
{
    auto options = VELMORA_TRY(read_options(call));
    JSContextRef ctx = call.ctx;
    // Checked early, so that an unusable signal is refused before any work starts; it is bound at
    // the end, once there is a task to cancel.
    if (options.signal)
        VELMORA_TRY_VOID(task_object::validate_abort_signal(ctx, *options.signal));
    auto app = VELMORA_TRY(calling_app(call));
    auto resolved = app->resolve_accessible_path(base::trim(options.path));
    if (!resolved)
        return std::unexpected(i18n::host_error_from_nyapp_error(resolved.error()));
    auto const kind = video_output::compress_video_output();
    VELMORA_TRY_VOID(video_output::ensure_video_source_file(*resolved, kind.api));
    auto output = VELMORA_TRY(video_output::choose_output(*app, options.output_path, kind));
    // Compares the chosen output with the source, so it has to follow both the path lookup and
    // choose_output.
    VELMORA_TRY_VOID(video_output::ensure_distinct_video_paths(*resolved, output.path, kind.api));

    platform::CompressVideoRequest request { .source_uri = base::utf8_lossy(resolved->native()),
        .output_path = base::utf8_lossy(output.path.native()) };
    // A quality of blanks only is trimmed to nothing and treated as not given, so the other
    // settings then apply.
    auto quality = options.quality ? std::string(base::trim(*options.quality)) : std::string();
    if (!quality.empty()) {
        // Presence counts here, not the value: a bitrate of 0 next to a quality is refused as
        // well.
        if (options.bitrate || options.fps || options.resolution)
            return std::unexpected(i18n::js_invalid_parameter_error(
                "compressVideo quality cannot be combined with bitrate, fps, or resolution"));
        // Case is ignored, so " High " is accepted and sent as high.
        quality = base::to_ascii_lower(quality);
        if (quality != "low" && quality != "medium" && quality != "high")
            return std::unexpected(i18n::js_invalid_parameter_error("compressVideo quality must be one of: low, medium, high"));
        request.quality = quality;
    } else {
        // A missing bitrate or fps is sent as 0, the same as an explicit 0.
        request.bitrate_kbps = options.bitrate.value_or(0);
        request.fps = options.fps.value_or(0);
        if (options.resolution) {
            double const r = *options.resolution;
            // The finite test is needed for NaN, which would pass both comparisons. 0.5 and 1 are
            // accepted, 0 and 1.5 are refused; a 0 in the request therefore stands for a
            // resolution not given.
            if (!std::isfinite(r) || r <= 0 || r > 1)
                return std::unexpected(i18n::js_invalid_parameter_error("compressVideo resolution must be in range (0, 1]"));
        }
        request.resolution_ratio = static_cast<float>(options.resolution.value_or(0.0));
    }

    auto runtime = VELMORA_TRY(app_platform(*app));
    // Both callbacks are registered before the start because the platform call takes their ids.
    auto [progress_id, progress] = messaging::get_stream_callback();
    auto [callback_id, outcome] = messaging::get_callback();
    if (!runtime->compress_video(request, progress_id, callback_id)) {
        // No job exists yet to clean up after a refused start, so both registrations are taken
        // back here.
        messaging::remove_callback(progress_id);
        messaging::remove_callback(callback_id);
        return std::unexpected(i18n::js_internal_error("compress_video failed to start"));
    }

    auto job = std::make_shared<Job>();
    job->progress_id = progress_id;
    job->callback_id = callback_id;
    job->output = output.path;
    job->explicit_uri = output.explicit_uri;
    job->app = app;
    job->platform = runtime;
    job->poster = VELMORA_TRY(script::ContextPoster::create(ctx));
    job->progress.emplace(std::move(progress));
    job->outcome.emplace(std::move(outcome));
    auto result = VELMORA_TRY(pending_promise(ctx));
    job->result = result.settler;
    // Comes after the fields above are filled, since watch and the steps it posts use them.
    job->watch();

    // The iterator carries the job's three script functions; create_task joins it with the result
    // promise and is told that `cancel` is among them.
    JSObjectRef iterator = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY(script::define_function(ctx, iterator, "next", 0, bound(job, &Job::next)));
    VELMORA_TRY(script::define_function(ctx, iterator, "return", 0, bound(job, &Job::finish_iteration)));
    VELMORA_TRY(script::define_function(ctx, iterator, "cancel", 0, bound(job, &Job::cancel)));
    auto task = VELMORA_TRY(task_object::create_task(ctx, iterator, result.promise, { "cancel" }));
    if (options.signal)
        VELMORA_TRY_VOID(task_object::bind_abort_signal(ctx, *options.signal, task));
    return task;
}

}

script::NativeFunction compress_video()
{
    return [](script::CallArgs const& call) { return start(call); };
}

}
