#pragma once

// Texts a package shows in host chrome (navigation bar titles, tab labels): one text for every
// language, or a map from language tags to texts with a default.

#include <velmora/json/decode.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::nyapp {

// A language tag reduced to what picking a text needs, all in lower case.
struct Tag {
    std::string language;
    std::optional<std::string> script;
    std::optional<std::string> region;

    // Never fails: subtags split at '-' and '_', unknown subtags ignored, nothing after a region.
    static Tag parse(std::string_view text);
    // The stated script, or the one a Chinese region implies ("hant" / "hans").
    std::optional<std::string> effective_script() const;

    friend bool operator==(Tag const&, Tag const&) = default;
};

class LocalizedText {
public:
    struct Entry {
        std::string tag; // well-formed, in canonical letter case (zh-Hans-CN)
        std::string text;
        friend bool operator==(Entry const&, Entry const&) = default;
    };
    struct Map {
        std::string default_text;
        std::vector<Entry> entries; // sorted by tag, then text (bytes)
        friend bool operator==(Map const&, Map const&) = default;
    };

    LocalizedText() = default;
    explicit LocalizedText(std::string plain) : m_value(std::move(plain)) { }
    explicit LocalizedText(Map map) : m_value(std::move(map)) { }

    // The text to show for the display language `language`; one of the stored texts.
    std::string const& resolve(std::string_view language) const;

    std::string const* plain() const { return std::get_if<std::string>(&m_value); }
    Map const* map() const { return std::get_if<Map>(&m_value); }

    friend bool operator==(LocalizedText const&, LocalizedText const&) = default;

private:
    std::variant<std::string, Map> m_value;
};

// A JSON string (plain text) or an object with "default" and language tags mapping to strings.
json::Result decode(json::Value const& value, LocalizedText& out);

// The tag in canonical letter case when it is a well-formed BCP 47 language tag.
std::optional<std::string> canonical_language_tag(std::string_view tag);

}
