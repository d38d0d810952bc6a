/*
 * Checks that a call comes from the very app session it acts on, and turns the wait for a page's
 * web view into a host operation.
 */
#include "routes/route_support.h"

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/pages/page.h>

#include <nlohmann/json.hpp>

namespace velmora::nyapp::routes_support {

std::expected<std::shared_ptr<NyApp>, NyAppError> calling_app(HostInvocationContext const& context)
{
    auto const* caller = std::get_if<AppCaller>(&context.caller);
    // The order of the tests keeps null pointers from being followed. A scoped caller must also
    // belong to this same app object; an owner already gone locks to null and cannot match.
    bool const matches = caller && context.app && caller->app_id == context.app->appid()
        && caller->session_id == context.app->session().id()
        && (!caller->scope || caller->scope->owner.app.lock() == context.app);
    if (!matches)
        return std::unexpected(NyAppError::bridge("authenticated caller does not match the native nyapp session"));
    return context.app;
}

HostOperation wait_webview_ready(std::shared_ptr<pages::Page> page)
{
    return [page = std::move(page)](HostCompletion done) mutable {
        page->wait_webview_ready([done = std::move(done)](std::expected<void, std::string> outcome) mutable {
            if (outcome)
                done(serialize_result(json::Value()));
            else
                done(std::unexpected(NyAppError::web_view(std::move(outcome).error())));
        });
    };
}

}
