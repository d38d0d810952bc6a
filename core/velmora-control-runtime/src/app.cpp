/*
 * Answers the "app." control methods and, at the end, puts the framework's handlers into the
 * dispatcher's routes. A request is matched by its full method name, its params are read into a
 * small record, and the work goes to the platform's window or input service. Window operations
 * answer through a callback, which is turned into a blocking wait on the calling thread; input is
 * performed by a direct call. Failures are returned as control errors built from a text, and a
 * process without the platform service gets a fixed one.
 */
#include <velmora/control_runtime/framework_routes.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/base/text/base64.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/control_runtime/dispatch.h>
#include <velmora/control_runtime/extra.h>
#include <velmora/control_runtime/util.h>
#include <velmora/json/decode.h>
#include <velmora/json/lenient.h>
#include <velmora/json/text.h>
#include <velmora/platform/app_input.h>
#include <velmora/platform/app_screenshot.h>
#include <velmora/platform/desktop_services.h>
#include <velmora/service/applink.h>

#include <fmt/format.h>

#include <future>

namespace velmora::control_runtime {

namespace app {

namespace {

using platform::PlatformError;
using platform::WindowInfo;

std::string const NOT_AVAILABLE = "Platform error: the application's windows are not available in this process";

// Shared by the listing, the screenshot and the focus answer, so a client reads a window in the
// same shape from all three.
Value window_value(WindowInfo const& window)
{
    Value out = Value::object();
    out["id"] = window.id;
    out["title"] = window.title;
    out["focused"] = window.focused;
    out["main"] = window.main;
    out["visible"] = window.visible;
    out["width"] = window.width;
    out["height"] = window.height;
    return out;
}

// Runs one callback-answered window operation and waits on this thread for its answer; the
// platform bounds every wait of its own (2 s for windows and input, 5 s for a picture).
template<typename T, typename Start>
std::expected<T, ControlError> wait_for(Start start)
{
    // The promise lives on this stack frame and the callback refers to it, which holds because
    // get() does not return before the answer is set. The operation must call back exactly once: a
    // second call would throw, and without a call this thread would wait on. For the same reason
    // the answer must not depend on the calling thread being free.
    std::promise<std::expected<T, PlatformError>> answer;
    auto future = answer.get_future();
    start([&answer](std::expected<T, PlatformError> result) { answer.set_value(std::move(result)); });
    auto result = future.get();
    if (!result)
        return std::unexpected(command_failure(result.error().to_string()));
    return std::move(*result);
}

// Also the arguments of "app.focus". An absent window id is passed on as such, which leaves the
// choice of window to the platform.
struct AppScreenshotArgs {
    std::optional<std::string> window_id;
};

json::Result decode(Value const& value, AppScreenshotArgs& out)
{
    json::RecordReader record(value, "struct AppScreenshotArgs");
    record.optional("window_id", out.window_id);
    return record.finish();
}

struct ApplinkArgs {
    std::string url;
};

json::Result decode(Value const& value, ApplinkArgs& out)
{
    json::RecordReader record(value, "struct ApplinkArgs");
    record.required("url", out.url);
    return record.finish();
}

template<typename Args>
std::expected<Args, ControlError> read_args(std::string_view method, OptionalValue const& params)
{
    // Without params the record keeps its defaults, so a method that cannot do without an argument
    // must check for params before it calls this.
    if (!params)
        return Args {};
    auto args = json::decode_as<Args>(*params);
    if (!args)
        return std::unexpected(command_failure(fmt::format("invalid args for {}: {}", method, args.error().text())));
    return std::move(*args);
}

CommandResult doctor()
{
    Value report = Value::object();
    report["target"] = "app";
    // The platform this session runs on, as a peer of the control socket reads it.
    report["platform"] = "linux";
    Value capabilities = Value::object();
    for (auto name : { "windows", "screenshot", "mouse", "keyboard" })
        capabilities[name] = Value { { "supported", true } };
    capabilities["keyboard_modifiers"] = Value { { "supported", true }, { "reliability", "native" } };
    report["capabilities"] = std::move(capabilities);
    report["coordinate_spaces"] = Value { { "window", "window_content_points" } };

    std::vector<std::string> declared;
    if (auto const* config = app_context::app_config(); config && config->capabilities) {
        auto const& flags = *config->capabilities;
        // Computer use includes app use: a config with just computer_use set declares both
        // "appUse" and "computerUse", in that order.
        if (flags.app_use || flags.computer_use)
            declared.push_back("appUse");
        if (flags.computer_use)
            declared.push_back("computerUse");
        if (flags.browser_use)
            declared.push_back("browserUse");
    }
    // The product's namespaces come after the config's names, and a name already declared is not
    // repeated.
    for (auto& name : extra::registered_names())
        if (std::ranges::find(declared, name) == declared.end())
            declared.push_back(std::move(name));
    report["declared"] = declared;
    return report;
}

CommandResult screenshot(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(read_args<AppScreenshotArgs>(method, params));
    auto windows = platform::desktop_services().windows;
    if (!windows)
        return std::unexpected(command_failure(NOT_AVAILABLE));
    // The window is resolved first and the picture is taken by the resolved id, so the description
    // and the picture in the answer are of the same window.
    auto window = VELMORA_TRY(wait_for<WindowInfo>([&](auto done) { windows->resolve_app_window(args.window_id, std::move(done)); }));
    auto png = VELMORA_TRY(wait_for<std::string>([&](auto done) { windows->take_app_screenshot(window.id, std::move(done)); }));

    auto const size = png_dimensions(png);
    // Data without a readable PNG header counts as 0 by 0: the picture is still sent, with scales
    // of 0 and without "width" and "height".
    auto const image_width = size ? size->first : 0u, image_height = size ? size->second : 0u;
    Value out = Value::object();
    out["window_id"] = window.id;
    out["window"] = window_value(window);
    out["content_width"] = window.width;
    out["content_height"] = window.height;
    // Picture pixels per window point: a window 800 wide with a picture 1600 wide gives 2.0, so a
    // pixel at x 300 is point 150. A window of no width gives null instead of a division by zero.
    out["scale_x"] = window.width ? Value(static_cast<double>(image_width) / window.width) : Value(nullptr);
    out["scale_y"] = window.height ? Value(static_cast<double>(image_height) / window.height) : Value(nullptr);
    out["target"] = "app";
    out["kind"] = "screenshot";
    out["coordinate_space"] = "window_content_points";
    out["format"] = "png";
    if (size) {
        out["width"] = size->first;
        out["height"] = size->second;
    }
    // The size of the PNG itself; the base64 text below is about a third longer.
    out["size_bytes"] = png.size();
    out["image"] = Value { { "mime", "image/png" }, { "encoding", "base64" },
        { "data", base::base64_encode(png, base::Base64Alphabet::standard, true) } };
    return out;
}

CommandResult windows()
{
    auto service = platform::desktop_services().windows;
    if (!service)
        return std::unexpected(command_failure(NOT_AVAILABLE));
    auto listed = VELMORA_TRY(wait_for<std::vector<WindowInfo>>([&](auto done) { service->list_app_windows(std::move(done)); }));
    Value out = Value::array();
    for (auto const& window : listed)
        out.push_back(window_value(window));
    return out;
}

// The common path of mouse and keyboard requests: parse and perform are the platform's functions
// for the kind, and record is the type name used in the message about a wrong length.
template<typename Request, typename Parse, typename Perform>
CommandResult input(std::string_view method, std::string_view record, OptionalValue const& params, Parse parse, Perform perform)
{
    if (!params)
        return std::unexpected(command_failure(fmt::format("missing args for {}", method)));
    // The platform reads the request as an object; the positional form (window id or null,
    // then the action) is turned into one here.
    Value object = *params;
    // For example ["w1", A] becomes {"window_id": "w1", "action": A}, and [null, A] becomes
    // {"action": A}.
    if (params->is_array()) {
        // Three elements are answered with "fewer elements in array" as what was expected, one
        // element with "struct AppMouseRequest with 2 elements" or its keyboard counterpart.
        if (params->size() != 2)
            return std::unexpected(command_failure(fmt::format("invalid args for {}: {}", method,
                json::Error::invalid_length(params->size(),
                    params->size() > 2 ? "fewer elements in array" : fmt::format("struct {} with 2 elements", record))
                    .text())));
        object = Value::object();
        if (!(*params)[0].is_null())
            object["window_id"] = (*params)[0];
        object["action"] = (*params)[1];
    }
    // The platform's parser takes JSON text, so the value is written out again; the result comes
    // back as text too and is parsed below.
    auto request = parse(json::write_compact(object));
    if (!request)
        return std::unexpected(command_failure(fmt::format("invalid args for {}: {}", method, request.error().text())));
    auto service = platform::desktop_services().input;
    if (!service)
        return std::unexpected(command_failure(NOT_AVAILABLE));
    auto result = perform(*service, *request);
    if (!result)
        return std::unexpected(command_failure(result.error().to_string()));
    return velmora::json::parse_lenient_or_throw<Value>(platform::to_json(*result));
}

CommandResult focus(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(read_args<AppScreenshotArgs>(method, params));
    auto service = platform::desktop_services().windows;
    if (!service)
        return std::unexpected(command_failure(NOT_AVAILABLE));
    auto window = VELMORA_TRY(wait_for<WindowInfo>([&](auto done) { service->bring_app_window_to_front(args.window_id, true, std::move(done)); }));
    return window_value(window);
}

CommandResult applink(std::string_view method, OptionalValue const& params)
{
    // Checked here because read_args would accept absent params and give an empty url, which would
    // be reported as another mistake.
    if (!params)
        return std::unexpected(command_failure(fmt::format("missing args for {}", method)));
    auto args = VELMORA_TRY(read_args<ApplinkArgs>(method, params));
    // Blanks around the address are dropped, so an address of blanks alone is refused as empty.
    auto const url = base::trim(args.url);
    if (url.empty())
        return std::unexpected(command_failure("url must not be empty"));
    // The delivery answers with a number: 1 is accepted, 0 is an address that is not one of the
    // app's links, and other values are reported as a malformed address or a missing handler.
    auto const code = static_cast<std::int32_t>(service::applink::deliver(url));
    if (code == 0)
        return std::unexpected(command_failure("not an https URL, or host is not in appLinks.hosts"));
    if (code != 1)
        return std::unexpected(command_failure("malformed /nyapp/* URL (or no handler registered)"));
    return Value { { "accepted", true }, { "code", 1 } };
}

}

HandlerOutcome handle_app_command_impl(std::string_view method, OptionalValue params)
{
    if (method == "app.doctor")
        return doctor();
    if (method == "app.screenshot")
        return screenshot(method, params);
    if (method == "app.windows")
        return windows();
    if (method == "app.mouse")
        return input<platform::AppMouseRequest>(method, "AppMouseRequest", params, platform::parse_app_mouse_request,
            [](platform::AppInput& service, platform::AppMouseRequest const& request) { return service.perform_app_mouse(request); });
    if (method == "app.keyboard")
        return input<platform::AppKeyboardRequest>(method, "AppKeyboardRequest", params, platform::parse_app_keyboard_request,
            [](platform::AppInput& service, platform::AppKeyboardRequest const& request) { return service.perform_app_keyboard(request); });
    if (method == "app.focus")
        return focus(method, params);
    if (method == "app.applink")
        return applink(method, params);
    // An error, not an empty outcome: an empty one would tell the dispatcher to go on routing a
    // method that belongs here.
    return CommandResult(std::unexpected(command_failure(fmt::format("unknown app handler: {}", method))));
}

}

void install_framework_routes()
{
    // Starts from the routes in force and replaces the fields named below, so a route set
    // elsewhere in another field is kept; the whole set is then installed in one call.
    auto routes = installed_routes();
    routes.app = app::handle_app_command_impl;
    routes.nyapp_nav = nyapp_nav::handle_nyapp_nav_command;
    routes.nyapp_page = nyapp_page::handle_nyapp_page_command_impl;
    routes.runner = runner::handle_runner_command;
    routes.nyapp = nyapp::handle_nyapp_command_impl;
    routes.browser = browser::handle_browser_command_impl;
    routes.browser_later = browser::handle_browser_wait_later;
    routes.page = browser_page::handle;
    install_routes(routes);
}

}
