/*
 * Turns configuration values into the text used for them in files and messages, and reads an
 * appearance back from such text. The functions keep no state and depend only on their arguments.
 */
#include <velmora/app_context/app_config.h>

#include "config_decode.h"

#include <velmora/base/text/strings.h>
#include <velmora/json/decode.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace velmora::app_context {

std::string_view as_str(AppEnv env) { return env == AppEnv::Dev ? "dev" : "prod"; }

std::string_view as_str(AppearancePreference preference)
{
    switch (preference) {
    case AppearancePreference::Light:
        return "light";
    case AppearancePreference::Dark:
        return "dark";
    case AppearancePreference::Auto:
        // Leaves the switch so that "auto" also answers for a value outside the enumerators.
        break;
    }
    return "auto";
}

std::expected<AppearancePreference, std::string> appearance_preference_from_str(std::string_view text)
{
    if (text == "auto")
        return AppearancePreference::Auto;
    if (text == "light")
        return AppearancePreference::Light;
    if (text == "dark")
        return AppearancePreference::Dark;
    // The match is exact: "Dark" or " dark" ends here, and the message quotes the text as
    // received.
    return std::unexpected(fmt::format("appearance: expected auto, light, or dark; received '{}'", text));
}

std::expected<AppearancePreference, json::Error> appearance_preference_from_json(json::Value const& value)
{
    return json::decode_as<AppearancePreference>(value);
}

std::string_view as_str(UpdateChannel channel) { return channel == UpdateChannel::Direct ? "direct" : "store"; }

std::string_view as_str(PanelPosition position)
{
    switch (position) {
    case PanelPosition::Left:
        return "left";
    case PanelPosition::Top:
        return "top";
    case PanelPosition::Bottom:
        return "bottom";
    case PanelPosition::Right:
        break;
    }
    return "right";
}

std::string_view as_str(PanelContentKind kind) { return kind == PanelContentKind::Terminal ? "terminal" : "nyapp"; }

std::optional<std::string> VelmoraServers::get(AppEnv env) const
{
    auto const& entry = env == AppEnv::Dev ? dev : prod;
    if (!entry)
        return std::nullopt;
    // A server of only white space counts as not configured, so callers never receive an empty
    // address.
    auto const trimmed = base::trim(*entry);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

// The mask keeps the low 24 bits, so there are always six digits: 0xFF00AABB gives "#00AABB".
std::string color_text(Color color) { return fmt::format("#{:06X}", color & 0xFFFFFFu); }

bool ThemeStyle::is_empty() const { return *this == ThemeStyle {}; }

std::string AppContextError::text() const
{
    // Every kind other than InvalidJson gets the configuration prefix.
    return fmt::format("{}{}", kind == Kind::InvalidJson ? "invalid app.json: " : "invalid app config: ", message);
}

}
