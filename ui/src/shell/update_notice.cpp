/*
 * Prepares what the update notice shows: release notes trimmed of blank edges, the callout's state
 * taken from the update's info, and a title and hint for that state. The texts are looked up by
 * key, and the app name is formatted into the title.
 */
#include <velmora/ui/shell/update_notice.h>

#include <velmora/ui/desktop/l10n.h>


namespace velmora::ui::shell {

// Keeps the notes in their order and leaves out those that are empty or only whitespace.
// Whitespace inside a note stays: two spaces, then "Fixed tabs" and a newline give first 2 and
// last 11, so 10 characters from index 2.
std::vector<std::string> shown_release_notes(std::vector<std::string> const& notes)
{
    std::vector<std::string> shown;
    for (auto const& text : notes) {
        auto const first = text.find_first_not_of(" \t\r\n\v\f");
        if (first == std::string::npos)
            continue;
        shown.push_back(text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1));
    }
    return shown;
}

UpdateCalloutState callout_state(UpdateReadyInfo const& info)
{
    return info.open_store ? UpdateCalloutState::store : UpdateCalloutState::ready;
}

UpdateCalloutTexts update_callout_texts(std::string_view app_name, UpdateCalloutState state)
{
    switch (state) {
    case UpdateCalloutState::available:
        return { l10n::format(l10n::text("ny_update_available_title"), app_name), l10n::text("ny_update_click_to_install") };
    case UpdateCalloutState::ready:
        return { l10n::format(l10n::text("ny_update_ready_to_install"), app_name), l10n::text("ny_update_click_to_restart") };
    case UpdateCalloutState::store:
        break;
    }
    return { l10n::format(l10n::text("ny_update_available_title"), app_name), l10n::text("ny_update_click_to_open_store") };
}

UpdateCalloutClick update_callout_click(UpdateCalloutState state)
{
    switch (state) {
    case UpdateCalloutState::available:
        return UpdateCalloutClick::install;
    case UpdateCalloutState::ready:
        return UpdateCalloutClick::openCard;
    case UpdateCalloutState::store:
        break;
    }
    return UpdateCalloutClick::restart;
}

}
