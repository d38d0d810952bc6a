#include <velmora/json/lenient.h>
#include <velmora/ui/desktop/status_item.h>

#include <nlohmann/json.hpp>

namespace velmora::ui {

std::optional<std::vector<StatusMenuEntry>> parse_status_menu(std::string_view json_text)
{
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(json_text);
    if (!parsed.is_array() || parsed.empty())
        return std::nullopt;
    std::vector<StatusMenuEntry> entries;
    for (auto const& item : parsed) {
        if (!item.is_object())
            return std::nullopt;
        StatusMenuEntry entry;
        auto read = [&](char const* name, auto& out, auto is_type) {
            auto found = item.find(name);
            if (found == item.end())
                return true;
            if (!is_type(*found))
                return false;
            found->get_to(out);
            return true;
        };
        auto is_string = [](nlohmann::json const& value) { return value.is_string(); };
        auto is_bool = [](nlohmann::json const& value) { return value.is_boolean(); };
        if (!read("label", entry.label, is_string) || !read("separator", entry.separator, is_bool)
            || !read("enabled", entry.enabled, is_bool) || !read("checked", entry.checked, is_bool))
            return std::nullopt;
        entries.push_back(std::move(entry));
    }
    return entries;
}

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
    if (update_ready && title.empty() && badge.empty())
        add("\xE2\x97\x8F");
    return text;
}

std::string status_menu_click_payload(std::string_view owner, std::size_t position)
{
    return std::string(owner) + ":" + std::to_string(position);
}

}
