#pragma once

// View calls whose answer is read as a C++ type, and view calls on an app's current page.
// `Page::call_view` sends the request and hands back the answer's JSON text; these read that
// text into the type the caller expects.

#include <velmora/json/decode.h>
#include <velmora/nyapp/pages/page.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::nyapp::pages {

// The bridge error "Failed to decode view response for '<method>': <decoding error>".
NyAppError view_response_decode_error(std::string_view method, json::Error const& error);

// An answer read as T through its json `decode` overload; `void` accepts null only.
template<class T>
std::expected<T, NyAppError> decode_view_call_result(std::string_view method, std::string_view answer)
{
    auto value = json::parse_as<T>(answer);
    if (!value)
        return std::unexpected(view_response_decode_error(method, value.error()));
    return std::move(*value);
}
template<>
std::expected<void, NyAppError> decode_view_call_result<void>(std::string_view method, std::string_view answer);

template<class T>
using TypedViewCallDone = std::move_only_function<void(std::expected<T, NyAppError>)>;

// `Page::call_view`, its answer read as T.
template<class T>
void call_view_in(Page& page, std::string method, std::optional<std::string> params, TypedViewCallDone<T> done,
    std::chrono::milliseconds timeout = Page::VIEW_CALL_TIMEOUT)
{
    auto decode = [method, done = std::move(done)](std::expected<std::string, NyAppError> answer) mutable {
        if (!answer)
            done(std::unexpected(std::move(answer).error()));
        else
            done(decode_view_call_result<T>(method, *answer));
    };
    page.call_view(std::move(method), std::move(params), std::move(decode), timeout);
}

// `Page::call_view` on the app's current page (the top of its page stack); without one, the
// page stack's own failure.
void call_current_page_view(std::shared_ptr<NyApp> const& app, std::string method, std::optional<std::string> params,
    Page::ViewCallDone done, std::chrono::milliseconds timeout = Page::VIEW_CALL_TIMEOUT);

}
