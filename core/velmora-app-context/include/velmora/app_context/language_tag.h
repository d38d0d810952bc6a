#pragma once

// The one language-tag type of the system and the display-language preference built on it.
// A LanguageTag is a BCP 47 tag that parsed, was found in the IANA Language Subtag Registry
// and is held in canonical form ("en-US", "zh-Hans", "he-IL"); it is never empty and never
// "auto".

#include <velmora/json/decode.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::app_context {

class LanguageTag {
public:
    // Trimmed, parsed, validated and canonicalised. Errors: "language tag must not be empty",
    // "'auto' is reserved for the automatic display-language preference", "invalid BCP-47
    // language tag '{input}': {reason}".
    static std::expected<LanguageTag, std::string> parse(std::string_view text);
    // From a system locale such as "en_US.UTF-8" or "sr_RS@latin": the part before "." or
    // "@", underscores as hyphens.
    static std::expected<LanguageTag, std::string> from_system(std::string_view locale);

    std::string const& as_str() const { return m_text; }
    friend bool operator==(LanguageTag const&, LanguageTag const&) = default;

private:
    explicit LanguageTag(std::string canonical)
        : m_text(std::move(canonical))
    {
    }
    std::string m_text;
};

// The parser's three steps on their own: the canonical form of a well-formed tag found in the
// registry, or the reason it was refused.
std::expected<std::string, std::string> canonicalize_language_tag(std::string_view text);

// "auto" (follow the system) or a language.
class DisplayLanguagePreference {
public:
    DisplayLanguagePreference() = default; // auto
    static DisplayLanguagePreference automatic() { return DisplayLanguagePreference(std::nullopt); }
    static DisplayLanguagePreference of(LanguageTag tag) { return DisplayLanguagePreference(std::move(tag)); }
    // Surrounding white space is ignored; "auto" in any ASCII case, else a language tag.
    static std::expected<DisplayLanguagePreference, std::string> from_str(std::string_view text);
    static std::expected<DisplayLanguagePreference, std::string> parse(std::string_view text) { return from_str(text); }

    bool is_auto() const { return !m_language; }
    std::optional<LanguageTag> const& language() const { return m_language; }
    // "auto" or the tag.
    std::string as_str() const;
    friend bool operator==(DisplayLanguagePreference const&, DisplayLanguagePreference const&) = default;

private:
    explicit DisplayLanguagePreference(std::optional<LanguageTag> language)
        : m_language(std::move(language))
    {
    }
    std::optional<LanguageTag> m_language;
};

// A JSON string read with `DisplayLanguagePreference::from_str`; refused text is an invalid value.
json::Result decode(json::Value const& value, DisplayLanguagePreference& out);
json::Value to_json(DisplayLanguagePreference const& preference);
json::Value to_json(LanguageTag const& tag);

}
