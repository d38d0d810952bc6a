// ny.scanCode: the desktop has no camera, so the person picks an image and the code in it is
// read. A scanned application link of the service's own server opens its target; the script
// gets the text and its format either way.

#include "call/arguments.h"
#include "call/calling_app.h"
#include "scan_api.h"

#include <velmora/base/try.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/desktop_services.h>
#include <velmora/platform/file_service.h>
#include <velmora/service/applink.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace velmora::logic::media {

using script::ScriptError;
template<typename T>
using Result = std::expected<T, ScriptError>;

namespace {

struct ScanOptions {
    std::optional<bool> only_from_camera;
    std::optional<std::vector<std::string>> scan_type;
};

Result<ScanOptions> read_scan_options(script::CallArgs const& call)
{
    ScanOptions out;
    auto const value = call.arg(0);
    if (JSValueIsUndefined(call.ctx, value))
        return out;
    auto options = VELMORA_TRY(args::require_object(call.ctx, value));
    out.only_from_camera = VELMORA_TRY(args::optional_bool(call.ctx, options, "onlyFromCamera", "only_from_camera"));
    out.scan_type = VELMORA_TRY(args::optional_string_array(call.ctx, options, "scanType", "scan_type"));
    return out;
}

Result<JSValueRef> scan(script::CallArgs const& call)
{
    auto options = VELMORA_TRY(read_scan_options(call));
    auto pending = VELMORA_TRY(pending_promise(call.ctx));
    auto const& settler = pending.settler;
    auto app = calling_app(call);
    if (!app) {
        settler->reject(std::move(app).error());
        return pending.promise;
    }
    // Read in place: a copy of the optional list is what GCC's release build misreads as
    // uninitialised.
    static std::vector<std::string> const no_tokens;
    auto kinds = scan_kinds(options.scan_type ? *options.scan_type : no_tokens);
    if (!kinds) {
        settler->reject(std::move(kinds).error());
        return pending.promise;
    }
    auto scanner = platform::desktop_services().scanner;
    if (!scanner) {
        settler->reject(i18n::host_error_from_business_code_with_detail(
            i18n::CODE_FEATURE_NOT_SUPPORTED, "the desktop's code scanner is not available"));
        return pending.promise;
    }
    scanner->scan_picked_image(std::move(*kinds), options.only_from_camera.value_or(true), (*app)->appid(),
        [settler](std::expected<std::optional<platform::ScanCodeResult>, platform::PlatformError> scanned) {
            if (!scanned)
                return settler->reject(i18n::host_error_from_platform_error(scanned.error()));
            if (!*scanned)
                return settler->resolve_json(json::Value { { "status", "canceled" } });
            // The link opens on its own; the script's answer neither waits for it nor changes.
            service::applink::dispatch((*scanned)->text, true);
            settler->resolve_json(
                json::Value { { "status", "ok" }, { "scanResult", (*scanned)->text }, { "scanType", (*scanned)->type } });
        });
    return pending.promise;
}

}

std::expected<std::vector<std::string>, ScriptError> scan_kinds(std::vector<std::string> const& tokens)
{
    static constexpr std::string_view KNOWN[] = { "barCode", "qrCode", "datamatrix", "pdf417" };
    std::vector<std::string> kinds;
    for (auto const& token : tokens) {
        if (std::ranges::find(KNOWN, token) == std::end(KNOWN))
            return std::unexpected(i18n::js_invalid_parameter_error("invalid scanType token"));
        if (std::ranges::find(kinds, token) == kinds.end())
            kinds.push_back(token);
    }
    return kinds;
}

script::NativeFunction scan_code() { return scan; }

}
