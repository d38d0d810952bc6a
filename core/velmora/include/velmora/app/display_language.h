#pragma once

#include <optional>
#include <string>
#include <utility>

namespace velmora::app {

// A language tag as the display-language service hands it out, already validated and in
// canonical form there (for example "zh-Hans" or "en"); this type only carries it.
class LanguageTag {
public:
    explicit LanguageTag(std::string canonical)
        : m_text(std::move(canonical))
    {
    }
    std::string const& as_str() const { return m_text; }
    friend bool operator==(LanguageTag const&, LanguageTag const&) = default;

private:
    std::string m_text;
};

// The display language the user chose: a language, or none for "auto" (follow the system).
struct DisplayLanguagePreference {
    std::optional<LanguageTag> language;

    static DisplayLanguagePreference automatic() { return {}; }
    bool is_auto() const { return !language; }
    friend bool operator==(DisplayLanguagePreference const&, DisplayLanguagePreference const&) = default;
};

}
