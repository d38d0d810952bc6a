#pragma once

// The display language of the host: the language the host and its mini-apps show, chosen by
// the user (a language tag) or following the system ("auto"). The service that keeps,
// persists and applies it is reached through `DisplayLanguageService`.

#include <velmora/json/decode.h>
#include <velmora/nyapp/package/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::surface {

// A well-formed language tag in canonical letter case ("zh-Hans", "en-US").
class LanguageTag {
public:
    // Trimmed and canonicalised; fails with "invalid language tag '{text}'".
    static std::expected<LanguageTag, std::string> parse(std::string_view text);

    std::string const& as_str() const { return m_text; }
    friend bool operator==(LanguageTag const&, LanguageTag const&) = default;

private:
    explicit LanguageTag(std::string canonical)
        : m_text(std::move(canonical))
    {
    }
    std::string m_text;
};

// "auto" (follow the system) or a language.
class DisplayLanguagePreference {
public:
    DisplayLanguagePreference() = default; // auto
    static DisplayLanguagePreference automatic() { return DisplayLanguagePreference(std::nullopt); }
    static DisplayLanguagePreference of(LanguageTag tag) { return DisplayLanguagePreference(std::move(tag)); }
    // Surrounding white space is ignored; "auto" in any ASCII case, else a language tag.
    static std::expected<DisplayLanguagePreference, std::string> parse(std::string_view text);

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

// A JSON string read with `DisplayLanguagePreference::parse`; refused text is an invalid value.
json::Result decode(json::Value const& value, DisplayLanguagePreference& out);
json::Value to_json(DisplayLanguagePreference const& preference);

struct DisplayLanguageState {
    LanguageTag language;
    DisplayLanguagePreference preference;
    std::uint64_t revision = 0;
};

// The process-wide display language service. Implementations keep the current state and
// its revision under one lock with a list of listeners, each called with every new state.
class DisplayLanguageService {
public:
    using Listener = std::function<void(DisplayLanguageState const&)>;

    virtual ~DisplayLanguageService() = default;

    // Sets the effective language from the saved preference or, without one, from the
    // system locale.
    virtual std::expected<void, nyapp::NyAppError> initialize_display_language(
        std::optional<DisplayLanguagePreference> preference, std::string_view system_locale)
        = 0;
    // The effective language; always answers.
    virtual LanguageTag display_language() const = 0;
    virtual DisplayLanguageState display_language_state() const = 0;
    // Saves the preference ("auto" as no language), applies it and tells mini-apps, views,
    // the host and the listeners. Runtime "SDK has not been initialized" without a platform;
    // Runtime with the settings error's text when the settings file fails.
    virtual std::expected<void, nyapp::NyAppError> set_display_language_preference(
        DisplayLanguagePreference preference)
        = 0;
    // Appends a listener and returns the state current at that moment, both under the
    // service's lock, so that no change falls between the two.
    virtual DisplayLanguageState add_listener(Listener listener) = 0;
};

}
