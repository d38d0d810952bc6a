/*
 * Sends a call to the view of the current page and turns the view's answer text into a typed
 * result, with failures reaching the caller as NyAppError.
 */
#include <velmora/nyapp/pages/view_call.h>

#include <velmora/nyapp/pages/page_host.h>

#include <nlohmann/json.hpp>

namespace velmora::nyapp::pages {

NyAppError view_response_decode_error(std::string_view method, json::Error const& error)
{
    return NyAppError::bridge("Failed to decode view response for '" + std::string(method) + "': " + error.text());
}

template<>
std::expected<void, NyAppError> decode_view_call_result<void>(std::string_view method, std::string_view answer)
{
    auto value = json::parse_as<json::Value>(answer);
    if (!value)
        return std::unexpected(view_response_decode_error(method, value.error()));
    // A void call still needs an answer: the text must parse as JSON and be null, so `null`
    // succeeds and `{}` is a decode error.
    if (!value->is_null())
        return std::unexpected(view_response_decode_error(method, json::Error::invalid_type(*value, "unit")));
    return {};
}

void call_current_page_view(std::shared_ptr<NyApp> const& app, std::string method, std::optional<std::string> params,
    Page::ViewCallDone done, std::chrono::milliseconds timeout)
{
    auto current = current_page(*app);
    if (!current) {
        done(std::unexpected(std::move(current).error()));
        return;
    }
    // The cast gives null when the current page is not a Page. Here, as above, `done` runs before
    // this function returns.
    auto page = std::dynamic_pointer_cast<Page>(*current);
    if (!page) {
        done(std::unexpected(NyAppError::web_view("WebView not ready")));
        return;
    }
    page->call_view(std::move(method), std::move(params), std::move(done), timeout);
}

}
