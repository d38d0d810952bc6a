#include <velmora/ui/shell/update_notice.h>

#include <velmora/json/lenient.h>
#include <velmora/ui/l10n.h>

#include <nlohmann/json.hpp>

namespace velmora::ui::shell {

UpdateReadyInfo UpdateReadyInfo::read(std::string_view json)
{
    UpdateReadyInfo info;
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(json);
    if (!parsed.is_object())
        return info;
    if (auto version = parsed.find("version"); version != parsed.end() && version->is_string())
        info.version = version->get<std::string>();
    if (auto notes = parsed.find("releaseNotes"); notes != parsed.end() && notes->is_array())
        for (auto const& note : *notes)
            if (note.is_string())
                info.release_notes.push_back(note.get<std::string>());
    if (auto store = parsed.find("openStore"); store != parsed.end() && store->is_boolean())
        info.open_store = store->get<bool>();
    return info;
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
