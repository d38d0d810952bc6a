/*
 * Reads a text that is either one plain string or a map from language tags to strings, and picks
 * the best entry for a requested language. decode checks and canonicalises the tags, refuses
 * duplicates, requires a default and sorts the entries. resolve then splits the tags into
 * language, script and region and scores the entries of the same language. It relies on the sorted
 * order to settle ties the same way whatever order the JSON had.
 */
#include <velmora/nyapp/package/localized_text.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/localebuilder.h>

#include <algorithm>
#include <cctype>

namespace velmora::nyapp {

namespace {

// The cast is required: the ctype functions have undefined behaviour for most negative values, and
// a non-ASCII byte can be negative as a plain char.
bool all_of(std::string_view text, int (*pred)(int))
{
    return std::all_of(text.begin(), text.end(), [pred](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}

bool is_script_subtag(std::string_view subtag) { return subtag.size() == 4 && all_of(subtag, std::isalpha); }
bool is_region_subtag(std::string_view subtag)
{
    return (subtag.size() == 2 && all_of(subtag, std::isalpha)) || (subtag.size() == 3 && all_of(subtag, std::isdigit));
}

// Letter case as language tags are written: the language and everything after a singleton in
// lower case, a script with an initial capital, a region in upper case.
std::string canonical_case(std::string_view tag)
{
    // "ZH-hant-tw" becomes "zh-Hant-TW". In "en-X-US" the single "x" switches the case rules off
    // for the rest, which gives "en-x-us". The syntax is not checked here; canonical_language_tag
    // does that first.
    std::string out;
    bool first = true;
    bool after_singleton = false;
    std::size_t start = 0;
    while (start <= tag.size()) {
        auto end = tag.find('-', start);
        if (end == std::string_view::npos)
            end = tag.size();
        auto subtag = base::to_ascii_lower(tag.substr(start, end - start));
        if (!first && !after_singleton) {
            if (subtag.size() == 1)
                after_singleton = true;
            else if (is_script_subtag(subtag))
                subtag[0] = base::to_ascii_upper(subtag[0]);
            else if (subtag.size() == 2 && all_of(subtag, std::isalpha))
                subtag = base::to_ascii_upper(subtag);
        } else if (first && subtag.size() == 1) {
            after_singleton = true; // "x-..." private use only
        }
        if (!first)
            out += '-';
        out += subtag;
        first = false;
        start = end + 1;
    }
    return out;
}

json::Error failure(std::string message) { return json::Error { std::move(message), std::nullopt }; }

}

std::optional<std::string> canonical_language_tag(std::string_view tag)
{
    // ICU's builder is strict about RFC 5646 syntax but treats the empty text as the root
    // locale, and folds underscores in; neither is a language tag here.
    if (tag.empty() || tag.find('_') != std::string_view::npos
        || !std::all_of(tag.begin(), tag.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
        return std::nullopt;
    // A syntax error met by setLanguageTag is held in the builder and reported by build, so one
    // check of the status covers both. The built locale is dropped, as only the validity of the
    // tag is wanted.
    UErrorCode status = U_ZERO_ERROR;
    icu::LocaleBuilder builder;
    builder.setLanguageTag(icu::StringPiece(tag.data(), static_cast<std::int32_t>(tag.size())));
    builder.build(status);
    if (U_FAILURE(status))
        return std::nullopt;
    return canonical_case(tag);
}

Tag Tag::parse(std::string_view text)
{
    // Lenient where canonical_language_tag is strict: it accepts "_" as well as "-", skips empty
    // or unfitting subtags and cannot fail. "zh_Hant_TW" gives zh, hant and tw, all in lower case.
    // Reading stops at the first subtag after a region, so a script is only taken before it.
    Tag tag;
    bool first = true;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find_first_of("-_", start);
        if (end == std::string_view::npos)
            end = text.size();
        auto const subtag = base::to_ascii_lower(text.substr(start, end - start));
        start = end + 1;
        if (subtag.empty())
            continue;
        if (first) {
            tag.language = subtag;
            first = false;
        } else if (tag.region) {
            break;
        } else if (!tag.script && is_script_subtag(subtag)) {
            tag.script = subtag;
        } else if (is_region_subtag(subtag)) {
            tag.region = subtag;
        }
    }
    return tag;
}

std::optional<std::string> Tag::effective_script() const
{
    // A written script wins over one implied by the region. Only Chinese regions imply one here,
    // so "zh-HK" counts as hant, while "zh" alone or "en-US" has none.
    if (script)
        return script;
    if (!region || language != "zh")
        return std::nullopt;
    if (*region == "tw" || *region == "hk" || *region == "mo")
        return "hant";
    if (*region == "cn" || *region == "sg" || *region == "my")
        return "hans";
    return std::nullopt;
}

std::string const& LocalizedText::resolve(std::string_view language) const
{
    if (auto const* text = plain())
        return *text;
    auto const& map = std::get<Map>(m_value);
    auto const requested = Tag::parse(language);
    auto const requested_script = requested.effective_script();
    Entry const* candidate = nullptr;
    int best = 0;
    for (auto const& entry : map.entries) {
        auto const tag = Tag::parse(entry.tag);
        // An exact match ends the search at once, whatever candidate was found before it.
        if (tag == requested)
            return entry.text;
        if (tag.language != requested.language)
            continue;
        auto const script = tag.effective_script();
        // The same language alone scores 1, an equal script 5 and a different one -3; a shared
        // region then raises these to 3, 7 and -1. For "zh-HK", read as hant, the entry "zh-Hans"
        // scores -3, "zh-TW" 5 and "zh-Hant-HK" 7.
        int score = 1;
        if (requested_script && script)
            score = *requested_script == *script ? 5 : -3;
        if (requested.region && tag.region == requested.region)
            score |= 2;
        // The null test lets even a negative score win over the default text. The strict
        // comparison keeps the earlier entry on a tie, so "en-AU" with "en-GB" and "en-US" on
        // offer takes "en-GB".
        if (!candidate || score > best) {
            candidate = &entry;
            best = score;
        }
    }
    return candidate ? candidate->text : map.default_text;
}

json::Result decode(json::Value const& value, LocalizedText& out)
{
    if (value.is_string()) {
        out = LocalizedText(value.get<std::string>());
        return {};
    }
    if (!value.is_object())
        return std::unexpected(json::Error::invalid_type(value, "a string, or an object with a `default` and language tags mapping to strings"));

    std::optional<std::string> default_text;
    std::vector<LocalizedText::Entry> entries;
    for (auto const& [key, member] : value.items()) {
        if (key == "default") {
            std::string text;
            if (auto read = json::decode(member, text); !read)
                return read;
            default_text = std::move(text);
            continue;
        }
        auto tag = canonical_language_tag(key);
        if (!tag)
            return std::unexpected(failure(fmt::format("'{}' is not a language tag", key)));
        // Compared after canonicalising, so "zh-tw" and "zh-TW" in one object are refused as
        // duplicates although their JSON keys differ.
        for (auto const& entry : entries)
            if (base::equals_ignoring_ascii_case(entry.tag, *tag))
                return std::unexpected(failure(fmt::format("duplicate language tag '{}'", *tag)));
        std::string text;
        if (auto read = json::decode(member, text); !read)
            return read;
        entries.push_back({ std::move(*tag), std::move(text) });
    }
    // resolve falls back to this text when no entry shares the language, so a map without it is
    // refused even if it has entries.
    if (!default_text)
        return std::unexpected(failure("a language map needs a `default` entry"));
    std::stable_sort(entries.begin(), entries.end(), [](auto const& a, auto const& b) {
        return std::tie(a.tag, a.text) < std::tie(b.tag, b.text);
    });
    out = LocalizedText(LocalizedText::Map { std::move(*default_text), std::move(entries) });
    return {};
}

}
