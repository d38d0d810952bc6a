/*
 * Formats the status item's label and the payload of a menu click, such as "main:2" for owner
 * "main" and position 2.
 */
#include <velmora/ui/desktop/status_item.h>

namespace velmora::ui {

std::string status_item_text(std::string_view title, std::string_view badge, bool update_ready)
{
    std::string text;
    auto add = [&](std::string_view part) {
        if (part.empty())
            return;
        if (!text.empty())
            text += ' ';
        text += part;
    };
    add(title);
    add(badge);
    // The update mark stands in only when title and badge are both empty.
    if (update_ready && title.empty() && badge.empty())
        add("\xE2\x97\x8F");
    return text;
}

std::string status_menu_click_payload(std::string_view owner, std::size_t position)
{
    return std::string(owner) + ":" + std::to_string(position);
}

}
