#pragma once

// The application's status-bar item as the core drives it: a text beside the icon made of the
// title and the badge, and a context menu. Toolkit-neutral; main thread only.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui {

// The title, the badge and, while an update is ready and neither is set, a dot, joined with
// single blanks; empty texts count as absent.
std::string status_item_text(std::string_view title, std::string_view badge, bool update_ready);

// The application's status-bar item: whether its menu offers the host application's update,
// and picking that entry as a person does (false without one).
bool status_item_offers_update();
bool choose_status_item_update();
// Clicks a declared status-bar activator's item as a person does (false without one).
bool choose_status_item_activator(std::string const& id);

// What the core hears of a chosen entry: the owner's id, ":" and the entry's position
// (separators counted).
std::string status_menu_click_payload(std::string_view owner, std::size_t position);

}
