/*
 * Puts a built-in Settings item ahead of the header actions supplied at run time, and holds the
 * row to two whenever that item is present.
 */
#include <velmora/ui/app_ui/chrome_actions.h>

#include <velmora/ui/app_ui/config.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmora::ui::app_ui {

std::vector<NyAppUIActionItem> merge_settings_header(std::vector<NyAppUIActionItem> runtime_items,
    std::optional<NyAppStaticSettingsSource> const& source, std::string const& settings_label,
    std::function<void(std::string const&)> const& warn)
{
    // The reserved id is removed from the runtime items even when there is no source; the
    // remaining items are then returned uncut.
    std::erase_if(runtime_items, [](NyAppUIActionItem const& item) { return item.id == STATIC_SETTINGS_ITEM_ID; });
    if (!source)
        return runtime_items;
    NyAppUIActionItem settings;
    settings.id = std::string(STATIC_SETTINGS_ITEM_ID);
    settings.label = settings_label;
    settings.built_in_icon = "gearshape";
    settings.closable = false;
    settings.sidebar_action_source = SidebarActionSource::staticSettings;
    std::vector<NyAppUIActionItem> items { std::move(settings) };
    items.insert(items.end(), std::make_move_iterator(runtime_items.begin()), std::make_move_iterator(runtime_items.end()));
    // Ids are copied before the resize destroys their items. With runtime items a, b and c, a
    // stays beside Settings and the warning names b and c.
    if (items.size() > 2) {
        std::vector<std::string> dropped;
        for (auto it = items.begin() + 2; it != items.end(); ++it)
            dropped.push_back(it->id);
        items.resize(2);
        if (warn)
            warn(fmt::format("header sidebar actions exceed the slots left beside Settings; dropping {}", fmt::join(dropped, ", ")));
    }
    return items;
}

}
