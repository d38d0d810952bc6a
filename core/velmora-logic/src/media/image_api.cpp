// ny.getImageInfo and ny.compressImage. Both run on the calling app's worker from start to
// finish: the size comes from the header alone, compression decodes, scales down with Lanczos
// and writes a baseline JPEG under "image-compress" in the app's temp folder, within its quota.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "image_api.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/fs/fs_paths.h>
#include <velmora/media/image.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/store/cache_cleanup.h>
#include <velmora/platform/media.h>
#include <velmora/service/storage.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

namespace velmora::logic::media {

namespace stdfs = std::filesystem;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

namespace {

ScriptError internal(std::string_view detail) { return i18n::js_internal_error(detail); }
ScriptError platform_failure(std::string text)
{
    return i18n::host_error_from_platform_error(platform::PlatformError::platform(std::move(text)));
}

// Milliseconds since 1970. A clock set before that would count negative and become a huge unsigned
// number, so it gives 0.
std::uint64_t unix_millis()
{
    auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The "path" option: required, and a string when given.
Result<std::string> path_option(JSContextRef ctx, JSObjectRef options)
{
    auto value = VELMORA_TRY(script::get_property(ctx, options, "path"));
    // Null counts as missing, just like undefined, and gets its own code, so callers can tell a
    // forgotten path from one of the wrong type.
    if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) {
        auto missing = ScriptError::type_error("Required field 'path' is missing");
        missing.code = "E_MISSING_PROPERTY";
        return std::unexpected(std::move(missing));
    }
    // No conversion is attempted: a path of 5 is refused, not read as "5".
    if (!JSValueIsString(ctx, value))
        return std::unexpected(args::conversion_error("path", "expected a string"));
    return script::to_string(ctx, value);
}

// A number as JavaScript's ToInt32 converts it.
std::int32_t to_int32(double value)
{
    // NaN and the infinities become 0, and the integer casts below stay clear of values they
    // cannot represent.
    if (!std::isfinite(value))
        return 0;
    // Drops the fraction and keeps the remainder modulo 2^32. 80.9 gives 80, and 4294967376 also
    // gives 80. fmod keeps the sign of its input, so -1 stays -1 and is lifted to 4294967295 in
    // the next step.
    double wrapped = std::fmod(std::trunc(value), 4294967296.0);
    if (wrapped < 0)
        wrapped += 4294967296.0;
    auto const bits = static_cast<std::uint32_t>(wrapped);
    // The upper half of the range wraps to negative: 4294967295 becomes -1 again, and 2147483648
    // becomes -2147483648, which compress then clamps to quality 0.
    return static_cast<std::int32_t>(bits);
}

// The script's options after conversion. An unset quality means 80, and with both width and height
// unset no size is asked for.
struct CompressOptions {
    std::string path;
    std::optional<std::int32_t> quality;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
};

// Reads and checks all the options before any work starts. Errors are returned directly, ahead of
// the promise that compress_image makes.
Result<CompressOptions> read_compress_options(script::CallArgs const& call)
{
    VELMORA_TRY_VOID(args::require_arguments(call, 1));
    auto options = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
    CompressOptions out;
    out.path = VELMORA_TRY(path_option(call.ctx, options));
    if (auto quality = VELMORA_TRY(args::optional_number(call.ctx, options, "quality", "quality")))
        out.quality = to_int32(*quality);
    out.width = VELMORA_TRY(args::optional_uint32(call.ctx, options, "compressedWidth", "compressed_width"));
    out.height = VELMORA_TRY(args::optional_uint32(call.ctx, options, "compressedHeight", "compressed_height"));
    return out;
}

// Closes the file when its unique_ptr goes out of scope. The result of fclose is dropped, so a
// writer that needs to know about errors has to flush first.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

Result<json::Value> image_info(nyapp::NyApp const& app, std::string const& path)
{
    auto source = VELMORA_TRY(resolve_image_source(app, path));
    // Worked out before the file is touched, so a path that cannot be reported fails without any
    // reading.
    auto reported = VELMORA_TRY(reported_image_path(app, source, "getImageInfo"));
    auto const text = base::utf8_lossy(source.file.native());
    auto normalized = platform::normalize_uri_to_path(text);
    if (!normalized)
        return std::unexpected(i18n::host_error_from_platform_error(normalized.error()));
    // Opened only to give a missing or unreadable file its own message with the system's reason.
    // The handle closes with this statement, before the size is read.
    if (std::unique_ptr<std::FILE, FileCloser> probe(std::fopen(normalized->c_str(), "rb")); !probe)
        return std::unexpected(
            platform_failure(fmt::format("Failed to open image file {}: {}", *normalized, std::strerror(errno))));
    auto size = velmora::media::image::read_size(stdfs::path(*normalized));
    if (!size)
        return std::unexpected(platform_failure(fmt::format("Failed to read image dimensions: {}", size.error())));
    json::Value result = json::Value::object();
    result["width"] = size->width;
    result["height"] = size->height;
    // Judged by the file name alone: a PNG saved as photo.jpg is reported as image/jpeg.
    result["type"] = std::string(image_type_for_path(*normalized));
    result["path"] = std::move(reported);
    return result;
}

Result<json::Value> compress(nyapp::NyApp const& app, CompressOptions const& options)
{
    namespace image = velmora::media::image;
    auto source = VELMORA_TRY(resolve_image_source(app, options.path));
    stdfs::path const directory = app.temp_dir() / "image-compress";
    std::error_code ec;
    // A folder that already exists is no error, so this costs little on later calls.
    stdfs::create_directories(directory, ec);
    if (ec)
        return std::unexpected(internal(
            fmt::format("Failed to prepare directory {}: {}", base::utf8_lossy(directory.native()), ec.message())));
    stdfs::path const output = directory / fmt::format("ny_{}.jpg", unix_millis());
    // A given quality is clamped to 0 through 100, so 150 becomes 100 and -5 becomes 0.
    int const quality = !options.quality ? 80 : std::clamp(*options.quality, 0, 100);

    auto normalized = platform::normalize_uri_to_path(base::utf8_lossy(source.file.native()));
    if (!normalized)
        return std::unexpected(i18n::host_error_from_platform_error(normalized.error()));
    stdfs::path const file(*normalized);
    // Told the size it is fitted into, the decoder shrinks a large JPEG or WebP as it reads it,
    // and the resampler is left a small picture to finish.
    std::optional<image::Size> source_size, target;
    // If the header cannot be read, both sizes stay unset and the call goes on; decode_file then
    // meets the file and reports the trouble.
    if (options.width || options.height)
        if (auto size = image::read_size(file); size) {
            source_size = *size;
            target = image::fitted_size(*size, options.width, options.height);
        }
    // Without a target an empty Size is passed, which asks for no particular size.
    auto decoded = image::decode_file(file, image::DECODE_BYTE_LIMIT, target.value_or(image::Size {}));
    if (!decoded) {
        auto const& error = decoded.error();
        // An image too large to decode here is the caller's to change, not a fault of the host.
        if (error.kind == image::DecodeError::Kind::TooLarge)
            return std::unexpected(i18n::js_invalid_parameter_error(fmt::format("Failed to decode image: {}", error.text)));
        return std::unexpected(platform_failure(error.kind == image::DecodeError::Kind::Open
                ? fmt::format("Failed to open image: {}", error.text)
                : fmt::format("Failed to decode image: {}", error.text)));
    }
    image::Pixels pixels = std::move(*decoded);
    image::Size const decoded_size { pixels.width, pixels.height };
    // A picture the decoder shrank is finished to the size fitted from its whole one; one
    // decoded whole is fitted from the size it decoded to.
    bool const shrunk = source_size && decoded_size != *source_size && decoded_size.width <= source_size->width
        && decoded_size.height <= source_size->height;
    // Take a 4000x3000 source with a target of 1000x750. Decoded to 2000x1500 it counts as shrunk
    // and the target stands, so rounding in the smaller copy cannot shift the result. Decoded to
    // 3000x4000 one side is larger than before, so it does not count as shrunk and is fitted from
    // its own size.
    auto fitted = shrunk ? target : image::fitted_size(decoded_size, options.width, options.height);
    // Skipped when no size was asked for or the decoder already hit it exactly, which spares the
    // picture a needless resampling.
    if (fitted && *fitted != decoded_size) {
        auto resized = image::resample_lanczos3(pixels, *fitted);
        if (!resized)
            return std::unexpected(platform_failure(fmt::format("Failed to resize image: {}", resized.error())));
        pixels = std::move(*resized);
    }

    stdfs::create_directories(output.parent_path(), ec);
    if (ec)
        return std::unexpected(internal(fmt::format("Failed to create output directory: {}", ec.message())));
    {
        // Inside this block `file` is the output handle and hides the source path of the same
        // name.
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(output.c_str(), "wb"));
        if (!file)
            return std::unexpected(internal(fmt::format("Failed to create output file: {}", std::strerror(errno))));
        auto encoded = image::encode_jpeg(pixels, quality, file.get());
        // Buffered data may fail to reach the disk only now, for instance when it is full.
        // Flushing here catches that, since the closer ignores what fclose returns.
        if (encoded && std::fflush(file.get()) != 0)
            encoded = std::unexpected(std::string(std::strerror(errno)));
        if (!encoded)
            return std::unexpected(platform_failure(fmt::format("Failed to encode JPEG: {}", encoded.error())));
    }
    // Measured after the block above has closed the file, so the size includes everything written.
    auto const size = nyapp::cache::path_size(output);
    if (auto refused = service::storage::ensure_temp_quota(app.temp_dir(), output, size); !refused)
        return std::unexpected(fs::quota_error_to_js(refused.error()));
    auto uri = app.to_uri(output);
    if (!uri)
        return std::unexpected(internal("compressImage failed to convert output path to ny:// uri"));
    json::Value result = json::Value::object();
    result["uri"] = *uri;
    return result;
}

// Ends a promise from a finished result: JSON resolves it and an error rejects it.
void settle(std::shared_ptr<script::Deferred> const& settler, Result<json::Value> outcome)
{
    if (outcome)
        settler->resolve_json(std::move(*outcome));
    else
        settler->reject(std::move(outcome).error());
}

}

// Guesses a MIME type from the ending, whatever its case: "A.PNG" gives image/png and ".heif"
// shares image/heic. An ending outside the table, or none, gives image/jpeg, so the answer is
// never empty.
std::string_view image_type_for_path(std::string_view path)
{
    auto const lower = base::to_ascii_lower(path);
    static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
        { ".jpg", "image/jpeg" }, { ".jpeg", "image/jpeg" }, { ".png", "image/png" }, { ".gif", "image/gif" },
        { ".webp", "image/webp" }, { ".bmp", "image/bmp" }, { ".svg", "image/svg+xml" }, { ".ico", "image/x-icon" },
        { ".tiff", "image/tiff" }, { ".tif", "image/tiff" }, { ".heic", "image/heic" }, { ".heif", "image/heic" },
    };
    // No ending in the table is the tail of another, so the order of the entries does not affect
    // the result.
    for (auto const& [ending, type] : TABLE)
        if (lower.ends_with(ending))
            return type;
    return "image/jpeg";
}

std::expected<ImageSource, ScriptError> resolve_image_source(nyapp::NyApp const& app, std::string_view path)
{
    ImageSource source;
    // The trimmed text is kept beside the resolved file because reported_image_path decides by how
    // the caller wrote the path.
    source.trimmed = std::string(base::trim(path));
    // Paths from script go through the app's own access check here, before either API opens a
    // file.
    auto resolved = app.resolve_accessible_path(source.trimmed);
    if (!resolved)
        return std::unexpected(i18n::host_error_from_nyapp_error(resolved.error()));
    source.file = std::move(*resolved);
    return source;
}

std::expected<std::string, ScriptError> reported_image_path(
    nyapp::NyApp const& app, ImageSource const& source, std::string_view api)
{
    auto const& text = source.trimmed;
    bool const addressed = !text.starts_with("ny://") && (text.starts_with('/') || text.find(':') != std::string::npos);
    if (!addressed)
        return text;
    auto uri = app.to_uri(source.file);
    if (!uri)
        return std::unexpected(internal(fmt::format("{} failed to convert path to ny:// uri", api)));
    return *uri;
}

script::NativeFunction get_image_info()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        // Bad arguments fail the call itself. Once the promise exists, a missing app or an
        // unreadable image rejects it instead.
        VELMORA_TRY_VOID(args::require_arguments(call, 1));
        auto options = VELMORA_TRY(args::require_object(call.ctx, call.arg(0)));
        auto path = VELMORA_TRY(path_option(call.ctx, options));
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto app = calling_app(call);
        if (!app)
            pending.settler->reject(std::move(app).error());
        else
            settle(pending.settler, image_info(**app, path));
        return pending.promise;
    };
}

script::NativeFunction compress_image()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto options = VELMORA_TRY(read_compress_options(call));
        auto pending = VELMORA_TRY(pending_promise(call.ctx));
        auto app = calling_app(call);
        if (!app)
            pending.settler->reject(std::move(app).error());
        else
            settle(pending.settler, compress(**app, options));
        return pending.promise;
    };
}

}
