#pragma once

// The notices the shell window shows for the host application's own updates: a callout near
// the bottom left of the window that says an update is available, ready or in the store, and
// the update card a click on a ready update opens.

#include <velmora/platform/ui_callbacks.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::shell {

enum class UpdateCalloutState { available, ready, store };

// The update information the core hands over.
using platform::UpdateReadyInfo;

// The release notes as the card shows them: each note one line of its own, without its padding,
// and a note left empty dropped.
std::vector<std::string> shown_release_notes(std::vector<std::string> const& notes);

// The callout the core's update notice asks for: the store's when the update opens the store.
UpdateCalloutState callout_state(UpdateReadyInfo const& info);

// The callout's two lines in the display language: the title, formatted with the application's
// name, and the line that says what a click does.
struct UpdateCalloutTexts {
    std::string title;
    std::string action;
};
UpdateCalloutTexts update_callout_texts(std::string_view app_name, UpdateCalloutState state);

// What a click on the callout does: the core installs the update, the update card opens, or the
// core restarts into the update (or opens the store listing).
enum class UpdateCalloutClick { install, openCard, restart };
UpdateCalloutClick update_callout_click(UpdateCalloutState state);

}
