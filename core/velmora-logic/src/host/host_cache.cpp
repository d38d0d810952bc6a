// The Control app's product caches and the pictures of the host's windows. Directory walks and
// the window capture run off the worker, on the blocking pool; each answers through a promise.

#include "call/calling_app.h"
#include "host_members.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/fs/fs_paths.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/store/cache_cleanup.h>
#include <velmora/platform/app_screenshot.h>
#include <velmora/service/storage.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

namespace velmora::logic::host {

namespace {

namespace stdfs = std::filesystem;
using authorization::LogicRoute;
using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

// The capture bounds itself to five seconds; waiting a little longer only guards a lost answer.
constexpr auto CAPTURE_WAIT = std::chrono::seconds(8);

// The window id as text: a number becomes its script text ("1.5"), so the platform can refuse a
// fraction in its own words.
Result<std::optional<std::string>> read_window_id(JSContextRef ctx, JSValueRef options)
{
    // An empty answer means that no particular window was asked for. Missing options and a missing
    // `windowId` both lead there, while options of another type are an error.
    if (JSValueIsUndefined(ctx, options) || JSValueIsNull(ctx, options))
        return std::nullopt;
    if (!JSValueIsObject(ctx, options))
        return std::unexpected(ScriptError::type_error("screenshot options must be an object"));
    auto value = VELMORA_TRY(script::get_property(ctx, JSValueToObject(ctx, options, nullptr), "windowId"));
    if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value))
        return std::nullopt;
    auto text = script::to_string(ctx, value);
    if (!text)
        return std::unexpected(i18n::plain_error(i18n::E_INVALID_ARG, "Failed to convert field 'window_id': " + text.error().text()));
    return *text;
}

std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at)
{
    // The step through unsigned char matters: where char is signed, a byte such as 0x89 would
    // widen to a negative number and spoil the higher bits. The caller must make sure that four
    // bytes exist from `at`. Bytes 00 00 05 00 read as 1280.
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

std::uint64_t unix_millis()
{
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A system clock set before 1970 gives a negative count, which would turn into a huge number
    // when made unsigned.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Turns the callback-style capture into a plain blocking call. It can hold its thread for the
// whole wait, so it belongs on the blocking pool and not on the script's thread.
std::expected<std::string, platform::PlatformError> capture(
    platform::AppScreenshot& windows, std::optional<std::string> window_id)
{
    // Shared with the callback because the answer may come after the wait has ended and this
    // function has returned. The late picture then lands in a promise nobody reads instead of in
    // freed memory. The callback may answer only once, as a second set_value would throw.
    auto answer = std::make_shared<std::promise<std::expected<std::string, platform::PlatformError>>>();
    auto future = answer->get_future();
    windows.take_app_screenshot(std::move(window_id), [answer](std::expected<std::string, platform::PlatformError> png) {
        answer->set_value(std::move(png));
    });
    if (future.wait_for(CAPTURE_WAIT) != std::future_status::ready)
        return std::unexpected(platform::PlatformError::platform("screenshot timed out"));
    return future.get();
}

// Stores the picture in the app's temp folder under the quota and answers its ny:// address.
Result<json::Value> store_screenshot(nyapp::NyApp const& app, std::string const& png)
{
    json::Value result = json::Value::object();
    stdfs::path const directory = app.temp_dir() / "app-screenshot";
    std::error_code error;
    // An existing directory is not an error here, so later screenshots reuse the folder.
    stdfs::create_directories(directory, error);
    if (error)
        return std::unexpected(i18n::js_internal_error(
            fmt::format("Failed to prepare directory {}: {}", base::utf8_lossy(directory.native()), error.message())));
    stdfs::path const file = directory / fmt::format("ny_{}.png", unix_millis());
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        // Closed before the check because buffered bytes may reach the disk only now. A full disk
        // can show up at this point even though the write itself seemed to succeed.
        out.close();
        if (!out)
            return std::unexpected(i18n::js_internal_error(fmt::format(
                "screenshot failed to write {}: {}", base::utf8_lossy(file.native()), std::strerror(errno))));
    }
    // The quota check is given the file and its measured size, so it has to come after the write.
    // Its refusal is translated into the file API's own quota error.
    auto const size = nyapp::cache::path_size(file);
    if (auto refused = service::storage::ensure_temp_quota(app.temp_dir(), file, size); !refused)
        return std::unexpected(fs::quota_error_to_js(refused.error()));
    auto uri = app.to_uri(file);
    if (!uri)
        return std::unexpected(i18n::js_internal_error("screenshot failed to convert path to ny:// uri"));
    result["uri"] = *uri;
    // The size is an extra: when the header cannot be read, the answer still carries the address
    // and simply lacks `width` and `height`.
    if (auto size = png_size(png)) {
        result["width"] = size->first;
        result["height"] = size->second;
    }
    return result;
}

}

// Reads the size from the header alone, without decoding the picture, and answers nothing for data
// that does not start like a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png)
{
    static constexpr unsigned char SIGNATURE[] = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    // The 24 bytes are the signature (8), the first chunk's length (4) and type (4), then width
    // (4) and height (4). The length test must come first, since the comparison and the substring
    // read inside that range.
    if (png.size() < 24 || std::memcmp(png.data(), SIGNATURE, sizeof SIGNATURE) != 0 || png.substr(12, 4) != "IHDR")
        return std::nullopt;
    auto const width = big_endian_u32(png, 16);
    auto const height = big_endian_u32(png, 20);
    // PNG does not allow a zero dimension, so such a header is treated as unreadable.
    if (width == 0 || height == 0)
        return std::nullopt;
    return std::pair { width, height };
}

script::NativeFunction cache_size()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto host = admitted(call, LogicRoute::HostCacheSize);
        if (!host)
            return rejected_promise(call.ctx, std::move(host).error());
        // The usage function is copied into the task, so the pool thread does not go back to the
        // host services. A host without one reports 0 bytes rather than failing.
        return on_blocking_pool(call.ctx, "cache size", [usage = (*host)->cache_usage_bytes]() -> Result<std::optional<json::Value>> {
            return json::Value(usage ? usage() : std::uint64_t { 0 });
        });
    };
}

script::NativeFunction cache_clear()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto host = admitted(call, LogicRoute::HostCacheClear);
        if (!host)
            return rejected_promise(call.ctx, std::move(host).error());
        return on_blocking_pool(call.ctx, "cache cleanup", [clear = (*host)->cache_clear]() -> Result<std::optional<json::Value>> {
            // Unlike the size query, a missing cleanup function is an error: an answer of zero
            // freed bytes would look like a cleanup that ran and found nothing.
            if (!clear)
                return std::unexpected(i18n::js_internal_error("app runtime is not initialized"));
            auto report = clear();
            if (!report)
                return std::unexpected(i18n::host_error_from_nyapp_error(report.error()));
            // Entries that could not be removed are listed in a successful answer, so a partial
            // cleanup still resolves. Only a cleanup that fails as a whole rejects.
            json::Value failures = json::Value::array();
            for (auto const& failure : report->failures)
                failures.push_back(failure);
            return json::Value {
                { "freedBytes", report->freed_bytes },
                { "skippedActivePaths", report->skipped_active_paths },
                { "webview", report->webview },
                { "failures", std::move(failures) },
            };
        });
    };
}

// Gathers all it needs from the script context first: the window id, the platform's window access
// and the current app. The pool task then captures and stores the picture without touching script
// values.
script::NativeFunction screenshot()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto host = admitted(call, LogicRoute::HostScreenshot);
        if (!host)
            return rejected_promise(call.ctx, std::move(host).error());
        auto window_id = read_window_id(call.ctx, call.arg(0));
        if (!window_id)
            return rejected_promise(call.ctx, std::move(window_id).error());
        // Both the accessor and what it returns may be empty, and the two cases share one answer.
        auto windows = (*host)->app_windows ? (*host)->app_windows() : nullptr;
        if (!windows)
            return rejected_promise(call.ctx,
                i18n::host_error_from_business_code_with_detail(i18n::CODE_SERVICE_UNAVAILABLE, "platform is not initialized"));
        auto* context = VELMORA_TRY(calling_context(call));
        auto app = current_app(*context);
        // Two separate failures: the lookup itself can fail, or it can succeed with no app behind
        // the context. The task uses the app for its temp folder and address, so both are refused
        // before it starts.
        if (!app)
            return rejected_promise(call.ctx, std::move(app).error());
        if (!*app)
            return rejected_promise(call.ctx, i18n::plain_error(i18n::E_INTERNAL, "NyApp runtime context not set in JSContext"));
        return on_blocking_pool(call.ctx, "screenshot",
            [windows, app = *app, window_id = std::move(*window_id)]() mutable -> Result<std::optional<json::Value>> {
                // The capture and the write run one after the other in the same task, so the
                // promise resolves only once the file is on disk.
                auto png = capture(*windows, std::move(window_id));
                if (!png)
                    return std::unexpected(i18n::host_error_from_platform_error(png.error()));
                return store_screenshot(*app, *png);
            });
    };
}

}
