/*
 * Serves the device routes that open a URL and place a phone call. Each handler checks the calling
 * app, decodes its input and hands the request to that app's platform runtime. Failures of the
 * runtime pass through map_platform_error, which turns them into the error codes a script sees.
 */
#include <velmora/base/text/strings.h>
#include <velmora/nyapp/routes/device_routes.h>

#include "routes/route_support.h"
#include "workers/worker_log.h"

#include <velmora/base/try.h>
#include <velmora/json/decode.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/app_runtime.h>
#include <velmora/platform/error.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::nyapp {

namespace {

struct OpenUrlOptions {
    std::string url;
    std::optional<std::string> target;
};

json::Result decode(json::Value const& value, OpenUrlOptions& out)
{
    json::RecordReader record(value, "struct OpenUrlOptions", json::Closed::Yes);
    record.required("url", out.url);
    record.optional("target", out.target);
    return record.finish();
}

struct MakePhoneCallParams {
    std::string phone_number;
};

json::Result decode(json::Value const& value, MakePhoneCallParams& out)
{
    json::RecordReader record(value, "struct MakePhoneCallParams");
    record.required("phoneNumber", out.phone_number);
    return record.finish();
}

// Cuts spaces, tabs, line breaks, form feeds and vertical tabs from both ends. For "  self " the
// start is 2 and the end 5, so 5 - 2 + 1 = 4 characters remain. Blank text must return early: with
// npos as the start, substr would throw.
std::string trim(std::string_view text)
{
    auto const blanks = " \t\n\r\f\v";
    auto start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(blanks);
    return std::string(text.substr(start, end - start + 1));
}

// Compares the trimmed, lower-cased word, so " Self " selects SelfTarget. A missing target means
// External silently; an unknown word, or one that is blank, also gives External but logs a warning
// and does not fail the call.
platform::OpenUrlTarget open_url_target(std::optional<std::string> const& target)
{
    if (!target)
        return platform::OpenUrlTarget::External;
    auto const word = base::to_ascii_lower(trim(*target));
    if (word == "self")
        return platform::OpenUrlTarget::SelfTarget;
    if (word == "new_browser_tab")
        return platform::OpenUrlTarget::NewBrowserTab;
    if (word == "aside")
        return platform::OpenUrlTarget::AsideBrowser;
    if (word != "external")
        worker_log::write(log::LogLevel::Warn, fmt::format("Invalid openURL target='{}', fallback to external", word));
    return platform::OpenUrlTarget::External;
}

class OpenUrl final : public HostHandler {
public:
    HostOperation call(HostInvocationContext context, std::optional<std::string> input, CancelSignal) const override
    {
        return [context = std::move(context), input = std::move(input)](HostCompletion done) {
            // The inner lambda is called on the spot, so its early returns, those of the
            // VELMORA_TRY macros included, all end in serialize_result and `done` is called from
            // one place.
            done(serialize_result([&]() -> std::expected<json::Value, NyAppError> {
                // Must come first: an error here returns before context.app is dereferenced below.
                auto app = routes_support::calling_app(context);
                VELMORA_TRY_VOID(app);
                auto options = VELMORA_TRY(parse_input<OpenUrlOptions>(input));
                // The trimmed copy serves only this test; the request carries the url as the
                // caller wrote it.
                if (trim(options.url).empty())
                    return std::unexpected(NyAppError::invalid_parameter("openUrl requires url"));
                platform::OpenUrlRequest request { context.app->appid(), options.url, context.app->session().id(), false,
                    open_url_target(options.target) };
                auto opened = context.app->runtime()->open_url(request);
                // The operation name passed here shows up in the message of business errors.
                if (!opened)
                    return std::unexpected(map_platform_error("openUrl", opened.error()));
                return json::Value();
            }()));
        };
    }
};

class MakePhoneCall final : public HostHandler {
public:
    HostOperation call(HostInvocationContext context, std::optional<std::string> input, CancelSignal) const override
    {
        return [context = std::move(context), input = std::move(input)](HostCompletion done) {
            done(serialize_result([&]() -> std::expected<json::Value, NyAppError> {
                // Only success matters here, so the app is not kept; the calls below go through
                // context.app.
                VELMORA_TRY_VOID(routes_support::calling_app(context));
                auto params = VELMORA_TRY(parse_input<MakePhoneCallParams>(input));
                // The number goes to the runtime exactly as decoded, and a refusal comes back as
                // `placed`'s error.
                if (auto placed = context.app->runtime()->make_phone_call(params.phone_number); !placed)
                    return std::unexpected(map_platform_error("makePhoneCall", placed.error()));
                return json::Value();
            }()));
        };
    }
};

}

// Most kinds keep the platform's text under a fixed code and carry no details. `operation` is used
// by business errors alone.
NyAppError map_platform_error(std::string_view operation, platform::PlatformError const& error)
{
    using Kind = platform::PlatformError::Kind;
    switch (error.kind()) {
    case Kind::Platform: return NyAppError::script_runtime_host("E_PLATFORM", error.text(), std::nullopt);
    case Kind::NotSupported: return NyAppError::script_runtime_host("E_NOT_SUPPORTED", error.text(), std::nullopt);
    case Kind::AssetNotFound: return NyAppError::script_runtime_host("E_NOT_FOUND", error.text(), std::nullopt);
    case Kind::InvalidParameter: return NyAppError::script_runtime_host("E_INVALID_PARAMETER", error.text(), std::nullopt);
    // The numeric code appears twice: as text in the error code and as a number in the details.
    // Code 1024 from openUrl gives "1024", bizCode 1024 and the message "openUrl failed"; the
    // platform's own text is not passed on.
    case Kind::BusinessError: {
        json::Value details = json::Value::object();
        details["bizCode"] = error.code();
        return NyAppError::script_runtime_host(std::to_string(error.code()), fmt::format("{} failed", operation), std::move(details));
    }
    case Kind::CallbackDropped: return NyAppError::script_runtime_host("E_CALLBACK_DROPPED", "Callback dropped", std::nullopt);
    // Shares E_PLATFORM with general platform failures, so only the message tells the two apart.
    case Kind::PageChromePresenterNotMounted:
        return NyAppError::script_runtime_host("E_PLATFORM", "Page chrome presenter not mounted", std::nullopt);
    }
    // Reached only by a kind that has no case above. With no default label, compilers can warn
    // when a new enumerator is left out of the switch.
    return NyAppError::script_runtime_host("E_PLATFORM", error.text(), std::nullopt);
}

// Stops at the first refusal and returns its message; openUrl stays registered if makePhoneCall is
// the one refused.
std::expected<void, std::string> register_device_routes(HostRouteRegistry& registry)
{
    if (auto opened = registry.try_register({ .ns = "device", .method = "openUrl", .handler = std::make_shared<OpenUrl>(),
            .policy = HostRoutePolicy::AppSessionOnly });
        !opened)
        return opened;
    return registry.try_register({ .ns = "device", .method = "makePhoneCall", .handler = std::make_shared<MakePhoneCall>(),
        .policy = HostRoutePolicy::AppSessionOnly });
}

}
