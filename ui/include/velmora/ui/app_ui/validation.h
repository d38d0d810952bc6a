#pragma once

// The check of the declared user interface against what this user interface presents, and its
// split into the tables the runtime works from. The first broken rule decides the message.

#include <velmora/ui/app_ui/config.h>

#include <map>
#include <string>
#include <vector>

namespace velmora::ui::app_ui {

struct ValidationResult {
    NyAppUIConfig::Surface root_surface;
    std::map<std::string, NyAppUIConfig::Surface> surface_by_id;
    std::map<std::string, std::vector<std::string>> children_by_parent_id;
    std::vector<NyAppUIConfig::Activator> menu_bar_activators;
    std::vector<NyAppUIConfig::Activator> app_activation_activators;
    std::vector<NyAppUIConfig::Activator> sidebar_activators;
    std::vector<NyAppUIConfig::Activator> toolbar_activators;
    std::vector<NyAppUIConfig::Activator> titlebar_activators;
};

std::expected<ValidationResult, NyAppUIError> validate(NyAppUIConfig const& ui);

}
