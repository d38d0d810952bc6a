/*
 * Creates a page instance for an open requested by the user interface and returns its id, resolved
 * path and query. The request is checked from the session id to the live app to the state of its
 * session, and the first failed check returns an error without creating a page.
 */
#include <velmora/bridge/nyapp_exports.h>

#include "bridge_guard.h"

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>

namespace velmora::bridge {

CreatePageInstanceResult create_page_instance_for_open(std::string_view app_id, std::string_view path,
    std::uint64_t session_id, std::int32_t open_kind, std::string_view owner_page_instance_id)
{
    VELMORA_BRIDGE_TEXT_OR(CreatePageInstanceResult { .error = "invalid " + std::string(*invalid_text_parameter) },
        app_id, path, owner_page_instance_id);
    // Puts the requested app id into the failure result, so the caller can tell which open was
    // refused.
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
    // During a restart the closing session can still be the app's current one and pass the test
    // above, so it is refused separately.
    if (app->restart_closing_session().load() == session_id)
        return refuse("restart closing session");

    nyapp::pages::PageOwner owner;
    // Owner text that does not parse as an id leaves the owner at its default, and the open goes
    // ahead.
    if (auto id = nyapp::pages::parse_page_instance_id(owner_page_instance_id))
        owner.page_instance_id = *id;
    // Kinds outside 0 to 255 are passed as 0. A plain cast would wrap instead, turning 257 into 1
    // and -1 into 255.
    auto created = nyapp::pages::create_page_instance(app, owner,
        nyapp::pages::PageTarget { nyapp::pages::PageTarget::Kind::Path, std::string(path) }, std::nullopt,
        nyapp::pages::presentation_from_code(open_kind >= 0 && open_kind <= 255 ? static_cast<std::uint8_t>(open_kind) : 0));
    if (!created)
        return refuse(created.error().to_string());
    return CreatePageInstanceResult {
        .ok = true,
        .page_instance_id = created->instance_id,
        .appid = created->app_id,
        .resolved_path = created->path,
        .query = created->query.value_or(""),
    };
}

}
