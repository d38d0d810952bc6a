#include <velmora/surface/display_language.h>

#include <velmora/base/strings.h>
#include <velmora/nyapp/package/localized_text.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::surface {

std::expected<LanguageTag, std::string> LanguageTag::parse(std::string_view text)
{
    auto trimmed = base::trim(text);
    auto canonical = nyapp::canonical_language_tag(trimmed);
    if (!canonical)
        return std::unexpected(fmt::format("invalid language tag '{}'", trimmed));
    return LanguageTag(std::move(*canonical));
}

std::expected<DisplayLanguagePreference, std::string> DisplayLanguagePreference::parse(std::string_view text)
{
    auto trimmed = base::trim(text);
    if (base::to_ascii_lower(trimmed) == "auto")
        return automatic();
    auto tag = LanguageTag::parse(trimmed);
    if (!tag)
        return std::unexpected(std::move(tag).error());
    return of(std::move(*tag));
}

std::string DisplayLanguagePreference::as_str() const { return m_language ? m_language->as_str() : "auto"; }

json::Result decode(json::Value const& value, DisplayLanguagePreference& out)
{
    if (!value.is_string())
        return std::unexpected(json::Error::invalid_type(value, "a string"));
    auto parsed = DisplayLanguagePreference::parse(value.get_ref<std::string const&>());
    if (!parsed)
        return std::unexpected(json::Error::invalid_value(value, "\"auto\" or a language tag"));
    out = std::move(*parsed);
    return {};
}

json::Value to_json(DisplayLanguagePreference const& preference) { return json::Value(preference.as_str()); }

}
