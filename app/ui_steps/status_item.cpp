#include "handlers.h"

#include <velmora/app_context/access.h>
#include <velmora/bridge/app_events.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/ui/desktop/main_menu.h>
#include <velmora/ui/desktop/status_item.h>

#include <fmt/format.h>

namespace brevon::ui_steps::status_item {

bool shown(Run& run, nlohmann::json const& step)
{
    bool const shown = velmora::ui::status_item_shown();
    return note(run, shown, "shown", "not shown") == step.at("status_item").get<bool>();
}

bool tray_menu_click(Run&, nlohmann::json const& step)
{
    // What the status-bar item reports when a person picks the entry at that index.
    auto payload = fmt::format("{}:{}", velmora::app_context::home_app_id().value_or(""), step.at("tray menu click").get<int>());
    return velmora::bridge::on_app_event(static_cast<std::int32_t>(velmora::bridge::AppUiEventType::TrayMenuClick), payload);
}

bool update_ready(Run& run, nlohmann::json const& step)
{
    // The core's notice of a host application update, as the update service sends it: the
    // step's "version", "releaseNotes", "openStore" and "storeUrl".
    auto const& given = step.at("updateReady");
    velmora::platform::UpdateReadyInfo info;
    info.version = given.value("version", std::string());
    info.release_notes = given.value("releaseNotes", std::vector<std::string> {});
    info.open_store = given.value("openStore", false);
    info.store_url = given.value("storeUrl", std::string());
    bool const shown = velmora::platform::ui_callbacks().notify_app_update_ready(info);
    return note(run, shown, "shown", "not shown");
}

bool control_session(Run& run, nlohmann::json const& step)
{
    // The core's notice that an automation session started or ended.
    bool const done = velmora::platform::ui_callbacks().set_control_session_indicator(step.at("controlSession").get<bool>());
    return note(run, done, "done", "refused");
}

bool offers_update(Run& run, nlohmann::json const& step)
{
    bool const offered = velmora::ui::status_item_offers_update();
    return note(run, offered, "offered", "not offered") == step.at("statusItemOffersUpdate").get<bool>();
}

bool activator(Run&, nlohmann::json const& step)
{
    // A person clicks the declared activator's status-bar item.
    return velmora::ui::choose_status_item_activator(text(step, "statusActivator"));
}

bool choose_update(Run&, nlohmann::json const&)
{
    return velmora::ui::choose_status_item_update();
}

}
