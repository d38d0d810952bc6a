/*
 * Trims and checks sidebar actions, singly in validate and as a set in validate_generation. The
 * set must have unique ids, and both the header actions and the footer actions with a value are
 * limited in number. apply_update changes one action and then puts the whole list through the same
 * check, so an update is held to the same limits as a new list. Lists are passed by value, so a
 * failed update does not touch a list the caller has kept.
 */
#include <velmora/shell/sidebar_action.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>

#include <algorithm>
#include <set>

namespace velmora::shell {

std::expected<std::string, ShellError> required_field(std::string_view text, std::string_view field)
{
    auto trimmed = base::trim(text);
    if (trimmed.empty())
        return std::unexpected(ShellError::empty_action_field(std::string(field)));
    return std::string(trimmed);
}

// Absent text stays absent and counts as success, while text that is present but blank is an
// error. Callers must therefore check the outer result first and the inner optional second.
std::expected<std::optional<std::string>, ShellError> optional_field(
    std::optional<std::string> const& text, std::string_view field)
{
    if (!text)
        return std::optional<std::string> {};
    auto value = VELMORA_TRY(required_field(*text, field));
    return std::optional<std::string>(std::move(value));
}

// Blank text here means no value and is not an error: "  " becomes nullopt and " 3 " becomes "3".
std::optional<std::string> normalized_value(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    auto trimmed = base::trim(*text);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::expected<ShellSidebarAction, ShellError> validate(ShellSidebarAction action)
{
    auto id = base::trim(action.id);
    if (id.empty())
        return std::unexpected(ShellError::empty_action_id());
    action.id = std::string(id);
    auto label = VELMORA_TRY(required_field(action.label, "label"));
    auto icon = VELMORA_TRY(required_field(action.icon, "icon"));
    action.label = std::move(label);
    action.icon = std::move(icon);
    // Must come before the placement test, so that a header action with a blank value passes.
    action.value = normalized_value(action.value);
    if (action.value && action.placement == SidebarPlacement::Header)
        return std::unexpected(ShellError::value_outside_footer(action.id));
    return action;
}

std::expected<std::vector<ShellSidebarAction>, ShellError> validate_generation(std::vector<ShellSidebarAction> actions)
{
    std::vector<ShellSidebarAction> validated;
    std::set<std::string> seen;
    for (auto& action : actions) {
        auto valid = VELMORA_TRY(validate(std::move(action)));
        // The ids are already trimmed, so "a" and " a" collide here.
        if (!seen.insert(valid.id).second)
            return std::unexpected(ShellError::duplicate_action_id(valid.id));
        validated.push_back(std::move(valid));
    }
    auto headers = std::ranges::count_if(validated, [](auto const& a) { return a.placement == SidebarPlacement::Header; });
    if (static_cast<std::size_t>(headers) > HEADER_ACTION_LIMIT)
        return std::unexpected(ShellError::header_action_limit(HEADER_ACTION_LIMIT));
    // Holds only footer actions, because validate has refused a value in the header. The ids are
    // gathered so that the error can name each of them.
    std::vector<std::string> with_value;
    for (auto const& action : validated)
        if (action.value)
            with_value.push_back(action.id);
    if (with_value.size() > FOOTER_VALUE_LIMIT) {
        std::string joined;
        for (auto const& id : with_value)
            joined += (joined.empty() ? "" : ", ") + id;
        return std::unexpected(ShellError::footer_value_limit(FOOTER_VALUE_LIMIT, with_value.size(), std::move(joined)));
    }
    return validated;
}

// Only logs and changes nothing. Actions with a value are left out of the comparison, and later
// ones are compared with the first that used the icon: if a, b and c share one, the warnings name
// a with b and a with c. The pointers in kept refer to elements of actions and are valid only
// during the call.
void warn_on_indistinguishable_icons(std::vector<ShellSidebarAction> const& actions)
{
    std::vector<ShellSidebarAction const*> kept;
    for (auto const& action : actions) {
        if (action.placement != SidebarPlacement::Footer || action.value)
            continue;
        auto first = std::ranges::find_if(kept, [&](auto const* k) { return k->icon == action.icon; });
        if (first == kept.end()) {
            kept.push_back(&action);
            continue;
        }
        VELMORA_LOG_WARN("velmora_shell::sidebar_action",
            "sidebar actions '{}' and '{}' share icon '{}' and look identical in the footer; give each a distinct icon",
            (*first)->id, action.id, action.icon);
    }
}

std::expected<std::vector<ShellSidebarAction>, ShellError> apply_update(
    std::vector<ShellSidebarAction> actions, std::string_view id, ShellSidebarActionUpdate const& update)
{
    auto trimmed = base::trim(id);
    if (trimmed.empty())
        return std::unexpected(ShellError::empty_action_id());
    if (update.empty())
        return std::unexpected(ShellError::empty_action_update(std::string(trimmed)));
    // Both texts are checked before the lookup, so a blank label is reported even when the id is
    // unknown.
    auto label = VELMORA_TRY(optional_field(update.label, "label"));
    auto icon = VELMORA_TRY(optional_field(update.icon, "icon"));
    auto action = std::ranges::find_if(actions, [&](auto const& a) { return a.id == trimmed; });
    if (action == actions.end())
        return std::unexpected(ShellError::action_not_found(std::string(trimmed)));
    if (label)
        action->label = std::move(*label);
    if (icon)
        action->icon = std::move(*icon);
    // An update whose value is blank clears the action's value; an update without a value leaves
    // it as it was.
    if (update.value)
        action->value = normalized_value(*update.value);
    if (update.disabled)
        action->disabled = *update.disabled;
    // The whole list is checked again because one edit can break a rule of the set, such as giving
    // one footer action too many a value.
    return validate_generation(std::move(actions));
}

}
