#include <velmora/app_context/access.h>

#include <velmora/base/text/strings.h>

#include <unicode/uloc.h>

#include <algorithm>
#include <array>

namespace velmora::app_context {

namespace {

// "zh_Hant_TW.UTF-8" -> "zh-Hant-TW": the encoding or modifier suffix dropped, POSIX
// separators turned into hyphens.
std::string normalise_locale(std::string_view locale)
{
    locale = locale.substr(0, locale.find_first_of("@."));
    std::string text(locale);
    std::replace(text.begin(), text.end(), '_', '-');
    return std::string(base::trim(text));
}

// The canonical BCP 47 form of `tag`, or nothing when ICU cannot read all of it as a
// well-formed tag.
std::optional<std::string> canonical_language_tag(std::string const& tag)
{
    UErrorCode status = U_ZERO_ERROR;
    std::array<char, ULOC_FULLNAME_CAPACITY> locale_id {};
    int32_t parsed = 0;
    uloc_forLanguageTag(tag.c_str(), locale_id.data(), static_cast<int32_t>(locale_id.size()), &parsed, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || parsed != static_cast<int32_t>(tag.size()))
        return std::nullopt;

    std::array<char, ULOC_FULLNAME_CAPACITY> canonical {};
    int32_t const length = uloc_toLanguageTag(locale_id.data(), canonical.data(), static_cast<int32_t>(canonical.size()), true, &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0)
        return std::nullopt;
    return std::string(canonical.data(), static_cast<std::size_t>(length));
}

bool is_two_ascii_letters(std::string_view subtag)
{
    auto const letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return subtag.size() == 2 && letter(subtag[0]) && letter(subtag[1]);
}

}

std::vector<std::string> product_name_candidates(std::string_view locale)
{
    auto const normalised = normalise_locale(locale);
    if (normalised.empty())
        return {};
    auto const tag = canonical_language_tag(normalised);
    if (!tag)
        return {};

    std::vector<std::string> candidates;
    auto const add = [&](std::string candidate) {
        if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
            candidates.push_back(std::move(candidate));
    };
    add(*tag);

    // Language and region: the last two-letter subtag, the language itself when there is no
    // other (so "fr" also looks up "fr-fr").
    std::vector<std::string_view> subtags;
    for (std::string_view rest = *tag;;) {
        auto const hyphen = rest.find('-');
        subtags.push_back(rest.substr(0, hyphen));
        if (hyphen == std::string_view::npos)
            break;
        rest.remove_prefix(hyphen + 1);
    }
    for (auto subtag = subtags.rbegin(); subtag != subtags.rend(); ++subtag) {
        if (is_two_ascii_letters(*subtag)) {
            add(std::string(subtags.front()) + "-" + std::string(*subtag));
            break;
        }
    }

    for (std::string prefix = *tag;;) {
        auto const hyphen = prefix.rfind('-');
        if (hyphen == std::string::npos)
            break;
        prefix.resize(hyphen);
        add(prefix);
    }
    return candidates;
}

std::string localized_product_name(AppConfig const& config, std::string_view locale)
{
    if (config.product_names.empty())
        return config.product_name;
    for (auto const& candidate : product_name_candidates(locale)) {
        if (auto const exact = config.product_names.find(candidate); exact != config.product_names.end())
            return exact->second;
        // The map iterates in key order, so the first case-insensitive match is the smallest key.
        for (auto const& [key, name] : config.product_names)
            if (base::equals_ignoring_ascii_case(key, candidate))
                return name;
    }
    return config.product_name;
}

}
