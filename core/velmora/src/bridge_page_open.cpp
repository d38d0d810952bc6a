#include <velmora/bridge/nyapp_exports.h>

#include <velmora/base/strings.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/page_services.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/pages/page_host.h>

namespace velmora::bridge {

CreatePageInstanceResult create_page_instance_for_open(std::string_view app_id, std::string_view path,
    std::uint64_t session_id, std::uint8_t presentation, std::string_view owner_page_instance_id)
{
    // Presentation and owner choose how the page is shown (main area or panel, owned by the
    // host or by another page); the main-area page of a session is the only kind the page
    // layer makes today, so both are accepted and not yet told apart.
    (void)presentation, (void)owner_page_instance_id;
    auto const refuse = [&](std::string error) {
        return CreatePageInstanceResult { .appid = std::string(app_id), .error = std::move(error) };
    };
    if (session_id == 0)
        return refuse("invalid session_id");
    auto manager = nyapp::registry_manager();
    auto app = manager ? manager->live(app_id) : nullptr;
    if (!app)
        return refuse("nyapp not found");
    if (app->session().id() != session_id)
        return refuse("stale session");
    if (app->restart_closing_session().load() == session_id)
        return refuse("restart closing session");

    std::string target(base::trim(path));
    if (target.empty())
        target = nyapp::NyApps::initial_route(*app);
    auto opened = nyapp::pages::make_page_services()->get_or_create_page(app, target, "");
    if (!opened)
        return refuse(opened.error().to_string());
    auto page = nyapp::NyApps::get_page_by_instance_id_str(*app, opened->instance_id);
    return CreatePageInstanceResult {
        .ok = true,
        .page_instance_id = opened->instance_id,
        .appid = std::string(app_id),
        .resolved_path = page ? page->path() : target,
    };
}

}
