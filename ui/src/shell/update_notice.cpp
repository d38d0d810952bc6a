#include <velmora/ui/shell/update_notice.h>

#include <velmora/json/lenient.h>
#include <velmora/ui/desktop/l10n.h>

#include <nlohmann/json.hpp>

#include <cstdint>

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
        for (auto const& note : *notes) {
            if (!note.is_string())
                continue;
            // A note is one line of its own: padding goes, and a line left empty is dropped.
            auto const& text = note.get_ref<std::string const&>();
            auto const first = text.find_first_not_of(" \t\r\n\v\f");
            if (first == std::string::npos)
                continue;
            info.release_notes.push_back(text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1));
        }
    // A number 0 or 1 counts as the flag it spells.
    if (auto store = parsed.find("openStore"); store != parsed.end()) {
        if (store->is_boolean())
            info.open_store = store->get<bool>();
        else if (store->is_number_integer() || store->is_number_unsigned())
            info.open_store = store->get<std::int64_t>() == 1;
        else if (store->is_number_float())
            info.open_store = store->get<double>() == 1.0;
    }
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
