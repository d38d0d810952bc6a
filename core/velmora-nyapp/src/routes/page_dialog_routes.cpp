#include <velmora/nyapp/routes/page_dialog_routes.h>

#include "routes/route_support.h"

#include <velmora/json/decode.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/platform/platform.h>
#include <velmora/platform/ui_callbacks.h>

#include <nlohmann/json.hpp>

namespace velmora::nyapp {

namespace {

constexpr double DEFAULT_TOAST_SECONDS = 1.5;

struct ToastRequest {
    std::string title;
    std::optional<std::string> icon;
    std::optional<std::string> image;
    std::optional<double> duration;
    std::optional<bool> mask;
    std::optional<std::string> position;
};

json::Result decode(json::Value const& value, ToastRequest& out)
{
    json::RecordReader record(value, "struct ToastRequest");
    record.required("title", out.title);
    record.optional("icon", out.icon);
    record.optional("image", out.image);
    record.optional("duration", out.duration);
    record.optional("mask", out.mask);
    record.optional("position", out.position);
    return record.finish();
}

platform::ToastIcon icon_of(std::optional<std::string> const& word)
{
    if (word == "success")
        return platform::ToastIcon::Success;
    if (word == "error")
        return platform::ToastIcon::Error;
    if (word == "loading")
        return platform::ToastIcon::Loading;
    return platform::ToastIcon::None;
}

platform::ToastPosition position_of(std::optional<std::string> const& word)
{
    if (word == "top")
        return platform::ToastPosition::Top;
    if (word == "bottom")
        return platform::ToastPosition::Bottom;
    return platform::ToastPosition::Center;
}

HostOperation answer(std::expected<void, NyAppError> outcome)
{
    return [outcome = std::move(outcome)](HostCompletion done) mutable {
        if (!outcome)
            done(std::unexpected(std::move(outcome).error()));
        else
            done(serialize_result(json::Value()));
    };
}

// Runs `act` with the calling app's user interface.
template<class Act>
class UiRoute final : public HostHandler {
public:
    explicit UiRoute(Act act) : m_act(std::move(act)) { }

    HostOperation call(HostInvocationContext context, std::optional<std::string> input, CancelSignal) const override
    {
        auto app = routes_support::calling_app(context);
        if (!app)
            return answer(std::unexpected(std::move(app).error()));
        auto const& platform = (*app)->runtime();
        if (!platform)
            return answer(std::unexpected(NyAppError::runtime("the app has no user interface")));
        return answer(m_act(platform->ui(), input));
    }

private:
    Act m_act;
};

template<class Act>
std::shared_ptr<HostHandler> ui_route(Act act)
{
    return std::make_shared<UiRoute<Act>>(std::move(act));
}

}

std::expected<platform::ToastOptions, NyAppError> toast_options_from_json(std::optional<std::string> const& input)
{
    auto request = parse_input<ToastRequest>(input);
    if (!request)
        return std::unexpected(std::move(request).error());
    platform::ToastOptions options;
    options.title = std::move(request->title);
    options.icon = icon_of(request->icon);
    options.image = request->image.value_or("");
    options.duration = request->duration ? *request->duration / 1000.0 : DEFAULT_TOAST_SECONDS;
    options.mask = request->mask.value_or(false);
    options.position = position_of(request->position);
    return options;
}

std::expected<void, std::string> register_page_dialog_routes(HostRouteRegistry& registry)
{
    auto show_toast = ui_route([](platform::UiCallbacks& ui, std::optional<std::string> const& input) -> std::expected<void, NyAppError> {
        auto options = toast_options_from_json(input);
        if (!options)
            return std::unexpected(std::move(options).error());
        ui.show_toast(*options);
        return {};
    });
    auto hide_toast = ui_route([](platform::UiCallbacks& ui, std::optional<std::string> const&) -> std::expected<void, NyAppError> {
        ui.hide_toast();
        return {};
    });
    if (auto registered = registry.try_register(
            { .ns = "ui", .method = "showToast", .handler = show_toast, .policy = HostRoutePolicy::AppSessionOnly });
        !registered)
        return registered;
    return registry.try_register(
        { .ns = "ui", .method = "hideToast", .handler = hide_toast, .policy = HostRoutePolicy::AppSessionOnly });
}

}
