#include <velmora/bridge/app_events.h>

#include <velmora/platform/banners.h>
#include <velmora/platform/update_install.h>

namespace velmora::bridge {

bool on_app_event(std::int32_t event_type, std::string_view)
{
    switch (static_cast<AppUiEventType>(event_type)) {
    case AppUiEventType::UpdateRestartClick:
        return platform::on_update_restart_click(platform::ui_update_presenter());
    default:
        // The panel, install, tray and control-session events are handled by the components
        // that own those features once they are linked; until then nothing takes them.
        return false;
    }
}

void on_desktop_banner_outcome(std::string_view banner_id, bool dismissed, std::string_view action_id)
{
    platform::desktop_banners().on_desktop_banner_outcome(banner_id, dismissed, action_id);
}

}
