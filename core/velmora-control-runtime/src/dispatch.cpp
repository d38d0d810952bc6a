/*
 * Turns a control request into a response. A line from the socket enters at dispatch_line, which
 * parses it, turns away a request that asks for a binding or that gate refuses, hands the rest to
 * dispatch and records the outcome. dispatch and dispatch_async do not consult gate, so a caller
 * that starts there skips the capability rules. Without a Routes argument they work on a copy of
 * the process-wide set, taken under its lock. A handler that returns no outcome declines, and the
 * request may then move on to a later branch.
 */
#include <velmora/control_runtime/dispatch.h>

#include <velmora/control_runtime/activity.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/control_runtime/extra.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <mutex>

namespace velmora::control_runtime {

namespace {

// The codes command_failure recognises as a prefix; any other code stays in the message text and
// the error becomes request_failed.
constexpr std::array<std::string_view, 10> CODES {
    "usage", "not_found", "not_open", "ambiguous", "timeout", "permission", "unsupported", "unavailable", "stale", "failed",
};

// These go to routes.page when it is installed, and its result is final. Without it they are
// offered to routes.browser_page, then to routes.browser.
constexpr std::array<std::string_view, 16> BROWSER_PAGE_METHODS {
    "browser.snapshot", "browser.click", "browser.hover", "browser.drag", "browser.type", "browser.fill",
    "browser.press", "browser.scroll_to", "browser.select_option", "browser.check", "browser.uncheck",
    "browser.set_input_files", "browser.text", "browser.screenshot", "browser.console.list", "browser.console.clear",
};

// An app method outside this list is refused by gate even when the product declares appUse.
constexpr std::array<std::string_view, 5> EXPOSED_APP_METHODS {
    "app.doctor", "app.screenshot", "app.windows", "app.mouse", "app.keyboard",
};

template<std::size_t N>
bool listed(std::array<std::string_view, N> const& names, std::string_view name)
{
    for (auto candidate : names)
        if (candidate == name)
            return true;
    return false;
}

struct RouteSlot {
    std::mutex lock;
    Routes routes;
};

RouteSlot& route_slot()
{
    // Allocated once and never freed, so a thread still answering while the process exits finds
    // the lock and the routes intact.
    static auto* slot = new RouteSlot;
    return *slot;
}

}

ControlError command_failure(std::string text)
{
    // "(timeout): no page" gives code "timeout" and message "no page"; "(odd): no page" matches no
    // code and is kept whole under request_failed.
    for (auto code : CODES) {
        auto const prefix = fmt::format("({}): ", code);
        if (text.starts_with(prefix))
            return { .code = std::string(code), .message = text.substr(prefix.size()) };
    }
    return { .code = "request_failed", .message = std::move(text) };
}

std::string failure_text(ControlError const& error)
{
    // The inverse of command_failure for the codes in CODES. request_failed gets no prefix, since
    // plain text already reads back as that code.
    if (error.code == "request_failed")
        return error.message;
    return fmt::format("({}): {}", error.code, error.message);
}

ControlResponse command_result(std::string id, CommandResult result)
{
    if (result)
        return ControlResponse::success(std::move(id), std::move(*result));
    ControlResponse response;
    response.id = std::move(id);
    response.error = std::move(result.error());
    return response;
}

void install_routes(Routes routes)
{
    auto& slot = route_slot();
    std::lock_guard guard(slot.lock);
    slot.routes = routes;
}

Routes installed_routes()
{
    // The lock is released before any handler runs, so a handler may install routes itself, and a
    // request under way keeps the set it began with.
    auto& slot = route_slot();
    std::lock_guard guard(slot.lock);
    return slot.routes;
}

ControlResponse dispatch(ControlRequest request) { return dispatch(std::move(request), installed_routes()); }

void dispatch_async(ControlRequest request, std::move_only_function<void(ControlResponse)> reply)
{
    dispatch_async(std::move(request), installed_routes(), std::move(reply));
}

void dispatch_async(ControlRequest request, Routes const& routes, std::move_only_function<void(ControlResponse)> reply)
{
    if (routes.browser_later && request.method.starts_with("browser.")) {
        // The reply can only be moved, yet both the later answer and the synchronous fallback
        // below may need it, so it is held through a shared pointer. The id is copied because the
        // request must stay whole for that fallback.
        auto shared = std::make_shared<std::move_only_function<void(ControlResponse)>>(std::move(reply));
        Reply later = [id = request.id, shared](CommandResult result) { (*shared)(command_result(id, std::move(result))); };
        // True means the handler took the request and answers through `later`. After false it must
        // not call `later`, because the reply is moved back out on the next line.
        if (routes.browser_later(request.method, request.params, later))
            return;
        reply = std::move(*shared);
    }
    reply(dispatch(std::move(request), routes));
}

ControlResponse dispatch(ControlRequest request, Routes const& routes)
{
    std::string_view const method = request.method;
    // Runs one handler if it is installed. Nothing comes back both for a null handler and for one
    // that declines; the id is copied and the params are left in place, so the next branch can
    // still use the request.
    auto offer = [&](Handler handler) -> std::optional<ControlResponse> {
        if (!handler)
            return std::nullopt;
        auto outcome = handler(method, request.params);
        if (!outcome)
            return std::nullopt;
        return command_result(request.id, std::move(*outcome));
    };
    auto answer = [&](std::optional<ControlResponse>&& response) {
        response->id = std::move(request.id);
        return std::move(*response);
    };

    if (method.starts_with("app."))
        if (auto response = offer(routes.app))
            return answer(std::move(response));
    if (listed(BROWSER_PAGE_METHODS, method) && routes.page)
        return command_result(std::move(request.id), routes.page(method, request.params));
    if (listed(BROWSER_PAGE_METHODS, method))
        if (auto response = offer(routes.browser_page))
            return answer(std::move(response));
    if (method.starts_with("browser."))
        if (auto response = offer(routes.browser))
            return answer(std::move(response));
    // Unlike the page branch below, a declined navigation ends here and never reaches
    // routes.nyapp; the text carries no code prefix, so the error is request_failed.
    if (method.starts_with("nyapp.nav.")) {
        if (auto response = offer(routes.nyapp_nav))
            return answer(std::move(response));
        return command_result(std::move(request.id), std::unexpected(
            command_failure(fmt::format("unknown nyapp nav handler: {}", method))));
    }
    // A declined page method goes on to routes.nyapp, which is why this test stands before the
    // wider "nyapp." one.
    if (method.starts_with("nyapp.page."))
        if (auto response = offer(routes.nyapp_page))
            return answer(std::move(response));
    if (method.starts_with("runner.")) {
        if (auto response = offer(routes.runner))
            return answer(std::move(response));
        return command_result(std::move(request.id), std::unexpected(
            command_failure(fmt::format("unknown runner handler: {}", method))));
    }
    if (method.starts_with("nyapp."))
        if (auto response = offer(routes.nyapp))
            return answer(std::move(response));
    // Framework names cannot be registered there, so a declined "app." or "browser." method finds
    // no handler here and ends as unknown_method.
    if (auto handler = extra::find_handler(control_protocol::method_namespace(method)))
        if (auto response = offer(handler))
            return answer(std::move(response));
    if (method == "echo") {
        ControlResponse response;
        response.id = std::move(request.id);
        response.result = std::move(request.params);
        return response;
    }
    auto message = fmt::format("unknown method: {}", method);
    return ControlResponse::error_response(std::move(request.id), "unknown_method", std::move(message));
}

// Returns the reason for a refusal, or nothing when the method may run. Namespaces not named here,
// such as "runner", are refused as not declared.
std::optional<std::string> gate(std::string_view method, app_context::AppConfig const* config)
{
    if (method == "echo")
        return std::nullopt;
    auto const space = control_protocol::method_namespace(method);
    // Checked before the configuration, so a namespace the host registered works even in a product
    // that has none.
    if (extra::is_registered_host_namespace(space))
        return std::nullopt;
    if (!config)
        return std::string("this product has no configuration to declare capabilities in");
    auto not_declared = [](std::string_view name) { return fmt::format("{} is not declared by this product", name); };
    if (!config->capabilities)
        return not_declared(space);
    auto const& declared = *config->capabilities;
    if (space == "desktop")
        return declared.computer_use ? std::nullopt : std::optional(not_declared("computerUse"));
    if (space == "browser")
        return declared.browser_use ? std::nullopt : std::optional(not_declared("browserUse"));
    if (space == "app") {
        // The list is checked before the capabilities, so a method outside it gets this text
        // whatever the product declares. A listed one passes with either appUse or computerUse.
        if (!listed(EXPOSED_APP_METHODS, method))
            return fmt::format("{} is not exposed by product control", method);
        return declared.app_use || declared.computer_use ? std::nullopt : std::optional(not_declared("appUse"));
    }
    if (space == "nyapp")
        return fmt::format("{} is available only through a development session", method);
    return not_declared(space);
}

namespace {

// A reading bound to its element's very node names it by the rules, as the browser's own
// approval binds an act to what the person was asked about; a peer of the socket is given only
// what the painted page shows, so it cannot ask for one.
bool asks_binding(ControlRequest const& request)
{
    if (!request.method.starts_with("browser.") || !request.params || !request.params->is_object())
        return false;
    auto const found = request.params->find("bind");
    // Only an absent, null or false member counts as not asking; 0, an empty string or an empty
    // object does. get<bool> is reached only once the value is known to be a boolean.
    return found != request.params->end() && !(found->is_boolean() && !found->get<bool>()) && !found->is_null();
}

}

// Runs on the serving threads of the local control socket, several at a time. A line that cannot
// be read, or that is not a request, is answered with an empty id and is not recorded as activity.
ControlResponse dispatch_line(std::string_view line)
{
    auto message = control_protocol::read_message(line);
    if (!message)
        return ControlResponse::error_response({}, "bad_request", message.error().text());
    auto* request = std::get_if<ControlRequest>(&*message);
    if (!request)
        return ControlResponse::error_response({}, "unsupported", "the control socket takes requests");

    // Copied because the request is moved into dispatch before the activity record needs the name.
    std::string method = request->method;
    auto const started = std::chrono::steady_clock::now();
    ControlResponse response;
    // Tested ahead of gate, so such a request gets "usage" even where browserUse is not declared.
    if (asks_binding(*request))
        response = ControlResponse::error_response(std::move(request->id), "usage",
            "bind is the browser's own approvals' reading and cannot be asked through the control socket");
    else if (auto refusal = gate(method, app_context::app_config()))
        response = ControlResponse::error_response(std::move(request->id), "not_declared", std::move(*refusal));
    else
        response = dispatch(std::move(*request));

    // Refusals are recorded too, with their code; echo leaves no trace in the activity.
    if (method != "echo") {
        std::optional<std::string> code;
        if (response.error)
            code = response.error->code;
        activity::record_request(method, started, std::move(code));
    }
    return response;
}

}
