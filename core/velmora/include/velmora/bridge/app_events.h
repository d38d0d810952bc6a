#pragma once

#include <cstdint>
#include <string_view>

namespace velmora::bridge {

// Application-level events the user-interface layer reports with a payload text.
enum class AppUiEventType : std::int32_t {
    PanelIconClick = 0,
    UpdateRestartClick = 1,
    UpdateInstallClick = 2,
    TrayClick = 3,
    TrayMenuClick = 4,
    ControlSessionStopClick = 5,
};

// Handles an application event; returns whether it was handled. The restart button of the
// update card opens the pending store listing or starts the staged update.
bool on_app_event(std::int32_t event_type, std::string_view payload);

// The user's answer to the visible desktop banner: dismissed, or the action with that id.
void on_desktop_banner_outcome(std::string_view banner_id, bool dismissed, std::string_view action_id);

}
