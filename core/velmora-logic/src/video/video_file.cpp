// ny.getVideoInfo and ny.extractVideoThumbnail: the core resolves the paths, chooses and checks
// the output file and shapes the answer; the user interface reads the video and writes the
// frame. Its answer, which may be a while in coming from a file that is slow to read, is waited
// for on the blocking pool, not on the logic worker, which goes on with the app's other work;
// the answer is shaped back on the worker.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "video_members.h"
#include "video_output.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/media/pipeline_sources.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/ui_callbacks.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::logic::video {

namespace {

namespace stdfs = std::filesystem;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

constexpr std::uint64_t MAX_SAFE_INTEGER = 9007199254740991ULL;

ScriptError type_error(std::string_view code, std::string message)
{
    auto error = ScriptError::type_error(std::move(message));
    error.code = std::string(code);
    return error;
}

// What the user interface's reading of the video answered in failing. A refused item (a file
// the app may not read, an address it may not reach, named by the item or by its playlist) says
// what was refused in its message, where every other failure reads as an internal error.
ScriptError media_failure(std::string const& error, std::string_view fallback)
{
    auto mapped = i18n::host_error_from_platform_error(platform::PlatformError::platform(error.empty() ? std::string(fallback) : error));
    for (auto const refusal : { media::REFUSED_SOURCE_TEXT, media::REFUSED_ADDRESS_TEXT })
        if (error.find(refusal) != std::string::npos) {
            mapped.message += ": " + std::string(refusal);
            break;
        }
    return mapped;
}

Result<JSObjectRef> options_object(script::CallArgs const& call)
{
    if (!JSValueIsObject(call.ctx, call.arg(0)))
        return std::unexpected(type_error("E_MISSING_PROPERTY", "Required field 'path' is missing"));
    return JSValueToObject(call.ctx, call.arg(0), nullptr);
}

Result<std::string> required_path(JSContextRef ctx, JSObjectRef options)
{
    auto path = VELMORA_TRY(args::optional_string(ctx, options, "path", "path"));
    if (!path)
        return std::unexpected(type_error("E_MISSING_PROPERTY", "Required field 'path' is missing"));
    return *path;
}

// A 64-bit count: a number up to 2^53 - 1, a BigInt above.
JSValueRef count_value(JSContextRef ctx, std::uint64_t count)
{
    if (count <= MAX_SAFE_INTEGER)
        return JSValueMakeNumber(ctx, double(count));
    return JSBigIntCreateWithUInt64(ctx, count, nullptr);
}

// ToInt32 of the engine: the fraction dropped, modulo 2^32, as signed.
std::int32_t to_int32(double value)
{
    if (!std::isfinite(value))
        return 0;
    double const wrapped = std::fmod(std::trunc(value), 4294967296.0);
    auto const bits = static_cast<std::uint32_t>(static_cast<std::int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
    return static_cast<std::int32_t>(bits);
}

// A number (truncated, NaN as 0, saturating) or a BigInt, as a signed 64-bit integer.
Result<std::optional<std::int64_t>> optional_int64(JSContextRef ctx, JSObjectRef object, std::string_view key,
    std::string_view field)
{
    auto value = VELMORA_TRY(script::get_property(ctx, object, key));
    if (JSValueIsBigInt(ctx, value))
        return JSValueToInt64(ctx, value, nullptr);
    auto number = VELMORA_TRY(args::optional_number(ctx, object, key, field));
    if (!number)
        return std::nullopt;
    if (std::isnan(*number))
        return 0;
    if (*number >= 9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::max();
    if (*number <= -9.2233720368547758e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::trunc(*number));
}

struct Source {
    std::shared_ptr<nyapp::NyApp> app;
    std::string trimmed;
    stdfs::path resolved;
    std::string text;
};

Result<Source> resolve_source(script::CallArgs const& call, std::string const& path)
{
    Source source;
    source.app = VELMORA_TRY(calling_app(call));
    source.trimmed = std::string(base::trim(path));
    auto resolved = source.app->resolve_accessible_path(source.trimmed);
    if (!resolved)
        return std::unexpected(i18n::host_error_from_nyapp_error(resolved.error()));
    source.resolved = *resolved;
    source.text = base::utf8_lossy(resolved->native());
    return source;
}

// The path the script may reuse: its own text, or the app's URI where it wrote a file path.
Result<std::string> reported_path(Source const& source, std::string_view api)
{
    bool const file_path = !source.trimmed.starts_with("ny://")
        && (source.trimmed.starts_with("/") || source.trimmed.find(':') != std::string::npos);
    if (!file_path)
        return source.trimmed;
    auto uri = source.app->to_uri(source.resolved);
    if (!uri)
        return std::unexpected(i18n::js_internal_error(fmt::format("{} failed to convert path to ny:// uri", api)));
    return *uri;
}

Result<void> set(JSContextRef ctx, JSObjectRef object, std::string_view key, JSValueRef value)
{
    return script::set_property(ctx, object, key, value);
}

Result<JSValueRef> info_object(JSContextRef ctx, platform::VideoInfoResult const& info, std::string const& path)
{
    JSObjectRef out = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(set(ctx, out, "width", JSValueMakeNumber(ctx, info.width)));
    VELMORA_TRY_VOID(set(ctx, out, "height", JSValueMakeNumber(ctx, info.height)));
    VELMORA_TRY_VOID(set(ctx, out, "durationMs", count_value(ctx, info.duration_ms)));
    VELMORA_TRY_VOID(set(ctx, out, "size", count_value(ctx, info.size)));
    if (info.has_rotation && info.rotation >= 0)
        VELMORA_TRY_VOID(set(ctx, out, "rotation", JSValueMakeNumber(ctx, std::min(info.rotation, 65535))));
    if (info.has_bitrate)
        VELMORA_TRY_VOID(set(ctx, out, "bitrate", count_value(ctx, info.bitrate)));
    if (info.has_fps)
        VELMORA_TRY_VOID(set(ctx, out, "fps", JSValueMakeNumber(ctx, double(info.fps))));
    if (!info.mime_type.empty())
        VELMORA_TRY_VOID(set(ctx, out, "type", script::make_string(ctx, info.mime_type)));
    if (auto codec = normalize_video_codec(info.video_codec))
        VELMORA_TRY_VOID(set(ctx, out, "videoCodec", script::make_string(ctx, *codec)));
    VELMORA_TRY_VOID(set(ctx, out, "hasAudio", JSValueMakeBoolean(ctx, info.has_audio)));
    if (!info.audio_codec.empty())
        VELMORA_TRY_VOID(set(ctx, out, "audioCodec", script::make_string(ctx, info.audio_codec)));
    VELMORA_TRY_VOID(set(ctx, out, "path", script::make_string(ctx, path)));
    return out;
}

// The blocking pool is the process's: downloads, page icons, stores and installs wait on it
// too. One app's readings of videos (each may take seconds) run at most two at a time there,
// the rest waiting their turn, so that no other app's work nor the browser's waits behind them.
constexpr std::size_t READINGS_AT_ONCE_PER_APP = 2;

base::BlockingShares& readings()
{
    // Never destroyed: a reading still under way at the exit finds it.
    static auto* shares = new base::BlockingShares(READINGS_AT_ONCE_PER_APP);
    return *shares;
}

// A promise of `shape`'s outcome for `read`'s answer: `read` runs on the blocking pool, within
// the app's share of it, `shape` on the context's thread. The settler travels with the answer,
// so that it is let go on the context's thread; a context that ended meanwhile drops both.
template<typename Answer>
Result<JSValueRef> off_the_worker(JSContextRef ctx, std::string const& app, std::move_only_function<Answer()> read,
    std::move_only_function<Result<JSValueRef>(JSContextRef, Answer)> shape)
{
    auto poster = VELMORA_TRY(script::ContextPoster::create(ctx));
    auto [promise, settler] = VELMORA_TRY(script::Deferred::create(ctx));
    readings().spawn(app, [poster = std::move(poster), read = std::move(read), shape = std::move(shape),
                                              settler = std::move(settler)]() mutable {
        auto answer = read();
        poster.post([answer = std::move(answer), shape = std::move(shape), settler = std::move(settler)](
                        JSContextRef ctx) mutable {
            auto outcome = shape(ctx, std::move(answer));
            if (outcome)
                settler.resolve(*outcome);
            else
                settler.reject(std::move(outcome).error());
        });
    });
    return promise;
}

Result<JSValueRef> video_info(script::CallArgs const& call, std::string const& path)
{
    auto source = VELMORA_TRY(resolve_source(call, path));
    VELMORA_TRY_VOID(video_output::ensure_video_source_file(source.resolved, "getVideoInfo"));
    auto reported = VELMORA_TRY(reported_path(source, "getVideoInfo"));
    auto runtime = VELMORA_TRY(app_platform(*source.app));
    return off_the_worker<platform::VideoInfoResult>(
        call.ctx, source.app->appid(), [runtime, text = source.text] { return runtime->ui().get_video_info(text); },
        [reported](JSContextRef ctx, platform::VideoInfoResult info) -> Result<JSValueRef> {
            if (!info.success)
                return std::unexpected(media_failure(info.error, "get_video_info failed"));
            return info_object(ctx, info, reported);
        });
}

struct ThumbnailOptions {
    std::string path;
    std::optional<std::string> output_path;
    std::optional<std::uint32_t> max_width;
    std::optional<std::uint32_t> max_height;
    std::optional<std::int64_t> time_ms;
    std::optional<std::int32_t> quality;
};

Result<ThumbnailOptions> thumbnail_options(script::CallArgs const& call)
{
    auto* options = VELMORA_TRY(options_object(call));
    JSContextRef ctx = call.ctx;
    ThumbnailOptions out;
    out.path = VELMORA_TRY(required_path(ctx, options));
    out.output_path = VELMORA_TRY(args::optional_path(ctx, options, "outputPath", "output_path"));
    out.max_width = VELMORA_TRY(args::optional_uint32(ctx, options, "maxWidth", "max_width"));
    out.max_height = VELMORA_TRY(args::optional_uint32(ctx, options, "maxHeight", "max_height"));
    out.time_ms = VELMORA_TRY(optional_int64(ctx, options, "timeMs", "time_ms"));
    if (auto quality = VELMORA_TRY(args::optional_number(ctx, options, "quality", "quality")))
        out.quality = to_int32(*quality);
    return out;
}

Result<JSValueRef> thumbnail(script::CallArgs const& call, ThumbnailOptions const& options)
{
    auto const kind = video_output::thumbnail_output();
    auto source = VELMORA_TRY(resolve_source(call, options.path));
    VELMORA_TRY_VOID(video_output::ensure_video_source_file(source.resolved, kind.api));
    auto output = VELMORA_TRY(video_output::choose_output(*source.app, options.output_path, kind));
    VELMORA_TRY_VOID(video_output::ensure_distinct_video_paths(source.resolved, output.path, kind.api));
    auto const width = options.max_width.value_or(0);
    auto const height = options.max_height.value_or(0);
    auto const time = options.time_ms && *options.time_ms >= 0 ? *options.time_ms : -1;
    auto const quality = std::clamp(options.quality.value_or(80), 0, 100);
    auto output_text = base::utf8_lossy(output.path.native());
    auto runtime = VELMORA_TRY(app_platform(*source.app));
    return off_the_worker<platform::VideoThumbnailResult>(
        call.ctx, source.app->appid(),
        [runtime, text = source.text, quality, width = std::int32_t(std::min<std::uint32_t>(width, INT32_MAX)),
            height = std::int32_t(std::min<std::uint32_t>(height, INT32_MAX)), time, output_text] {
            return runtime->ui().extract_video_thumbnail(text, quality, width, height, time, output_text);
        },
        [app = source.app, output](JSContextRef ctx, platform::VideoThumbnailResult written) -> Result<JSValueRef> {
            if (!written.success || written.path.empty())
                return std::unexpected(media_failure(written.error, "extract_video_thumbnail failed"));
            VELMORA_TRY_VOID(video_output::ensure_output_quota(video_output::storage_roots(*app), output.path, written.path));
            auto uri = output.explicit_uri ? output.explicit_uri : app->to_uri(written.path);
            if (!uri)
                return std::unexpected(i18n::js_internal_error("extractVideoThumbnail failed to convert output path to ny:// uri"));
            JSObjectRef out = JSObjectMake(ctx, nullptr, nullptr);
            VELMORA_TRY_VOID(set(ctx, out, "uri", script::make_string(ctx, *uri)));
            VELMORA_TRY_VOID(set(ctx, out, "width", JSValueMakeNumber(ctx, written.width)));
            VELMORA_TRY_VOID(set(ctx, out, "height", JSValueMakeNumber(ctx, written.height)));
            VELMORA_TRY_VOID(set(ctx, out, "type",
                script::make_string(ctx, written.mime_type.empty() ? std::string("image/jpeg") : written.mime_type)));
            return out;
        });
}

// The body's pending promise, or one rejected with the failure of a step before it.
Result<JSValueRef> as_promise(JSContextRef ctx, Result<JSValueRef> pending)
{
    if (pending)
        return pending;
    auto created = VELMORA_TRY(script::Deferred::create(ctx));
    created.second.reject(std::move(pending).error());
    return created.first;
}

}

std::optional<std::string> normalize_video_codec(std::string_view reported)
{
    auto const text = base::to_ascii_lower(base::trim(reported));
    if (text.empty())
        return std::nullopt;
    struct Family {
        std::initializer_list<std::string_view> names;
        std::string_view type;
    };
    static Family const families[] {
        { { "avc", "avc1", "avc3", "h264", "h.264", "video/avc", "video/avc1", "video/avc3", "video/h264", "video/x-h264" }, "video/avc" },
        { { "hevc", "hev1", "hvc1", "h265", "h.265", "video/hevc", "video/hev1", "video/hvc1", "video/h265", "video/x-h265" }, "video/hevc" },
        { { "vp8", "vp08", "video/vp8", "video/x-vnd.on2.vp8" }, "video/x-vnd.on2.vp8" },
        { { "vp9", "vp09", "video/vp9", "video/x-vnd.on2.vp9" }, "video/x-vnd.on2.vp9" },
        { { "av1", "av01", "video/av1", "video/av01" }, "video/av01" },
        { { "mp4v", "video/mp4v", "video/mp4v-es" }, "video/mp4v-es" },
        { { "mpeg2", "mpeg-2", "video/mpeg2" }, "video/mpeg2" },
        { { "jpeg", "mjpeg", "video/jpeg", "video/mjpeg" }, "video/mjpeg" },
    };
    for (auto const& family : families)
        if (std::ranges::find(family.names, std::string_view(text)) != family.names.end())
            return std::string(family.type);
    bool const has_blank = std::ranges::any_of(text, [](unsigned char c) { return std::isspace(c); });
    if (text.starts_with("video/") && text.size() > 6 && !has_blank)
        return text;
    return std::nullopt;
}

script::NativeFunction get_video_info()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto* options = VELMORA_TRY(options_object(call));
        auto path = VELMORA_TRY(required_path(call.ctx, options));
        return as_promise(call.ctx, video_info(call, path));
    };
}

script::NativeFunction extract_video_thumbnail()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto options = VELMORA_TRY(thumbnail_options(call));
        return as_promise(call.ctx, thumbnail(call, options));
    };
}

}
