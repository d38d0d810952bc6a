#pragma once

// The Settings entry at the head of the sidebar: where the application's configured Settings
// destination leads, and the header's items with Settings first.

#include <velmora/ui/app_ui/runtime.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::app_ui {

// Reserved: the header never shows a runtime item with this id.
inline constexpr std::string_view STATIC_SETTINGS_ITEM_ID = "velmora:static-settings";

// The header's items: the runtime's (without one under the reserved id), after the Settings item
// when there is a source; of more than two, the first two stay and `warn` hears which were
// dropped.
std::vector<NyAppUIActionItem> merge_settings_header(std::vector<NyAppUIActionItem> runtime_items,
    std::optional<NyAppStaticSettingsSource> const& source, std::string const& settings_label,
    std::function<void(std::string const&)> const& warn);

}
