/*
 * Turns the words the user interface sends into typed values, trimming keys and close reasons and
 * answering none for words it does not know.
 */
#include <velmora/bridge/surface_menu.h>

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>

#include <algorithm>
#include <string>

namespace velmora::bridge {

// The key is trimmed but the kind must match exactly, so "Nyapp" gives none. A blank key is
// refused for every kind.
std::optional<shell::ShellPinTarget> shell_pin_target(std::string_view kind, std::string_view key)
{
    auto trimmed = std::string(base::trim(key));
    if (trimmed.empty())
        return std::nullopt;
    if (kind == "nyapp")
        return shell::ShellPinTarget::nyapp(std::move(trimmed));
    if (kind == "bookmark")
        return shell::ShellPinTarget::bookmark(std::move(trimmed));
    return std::nullopt;
}

// With no home app set, nothing counts as home.
bool shell_pin_is_home_nyapp(std::string_view kind, std::string_view key)
{
    if (kind != "nyapp")
        return false;
    auto home = app_context::home_app_id();
    return home && *home == base::trim(key);
}

std::optional<nyapp::PageCloseReason> parse_close_reason(std::string_view word)
{
    auto const lowered = base::to_ascii_lower(base::trim(word));
    using nyapp::PageCloseReason;
    if (lowered == "user")
        return PageCloseReason::User;
    if (lowered == "programmatic")
        return PageCloseReason::Programmatic;
    if (lowered == "owner_closed")
        return PageCloseReason::OwnerClosed;
    // Three spellings are accepted for this reason; case and outer spaces do not matter.
    if (lowered == "app_closed" || lowered == "appclose" || lowered == "close")
        return PageCloseReason::AppClosed;
    return std::nullopt;
}

}
