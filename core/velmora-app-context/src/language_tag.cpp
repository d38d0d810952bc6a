/*
 * Turns language tag text into one canonical spelling, or an error message. parse_syntax splits
 * the text into lower-case parts, validate checks those parts against the embedded registry, and
 * canonicalize swaps in preferred values before render writes the usual casing. The steps must run
 * in that order, as each relies on what the one before has established. System locales, stored
 * preferences and JSON strings all pass through LanguageTag::parse, which also keeps the word
 * "auto" out of the tags, since preferences use it for the automatic choice.
 */
#include <velmora/app_context/language_tag.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora::app_context {

extern char const LANGUAGE_SUBTAGS[];

namespace {

// One registry record, found by type letter and subtag (either case).
struct Record {
    // The fields are views into the embedded table, so they stay valid for the life of the
    // process. An absent column reads as an empty view.
    std::string_view preferred;
    std::string_view suppress_script;
    // Comma-separated list; validate splits it for variants but compares it whole for an extended
    // language.
    std::string_view prefixes;
};

// The embedded table itself, with the start of each record's line sorted by type and lower-case
// subtag: 40 KB for the process's life, where a hash map of its ten thousand records took a
// megabyte.
class Registry {
public:
    // The table is indexed on the first call. Initialisation of a function-local static is
    // thread-safe, and the index is not changed afterwards, so lookups need no lock.
    static Registry const& get()
    {
        static Registry const registry;
        return registry;
    }
    std::optional<Record> find(char type, std::string_view subtag) const
    {
        auto const wanted = std::pair { type, subtag };
        // The vector holds line offsets, so each probe of the binary search re-reads the key from
        // the table text.
        auto it = std::ranges::lower_bound(m_lines, wanted, before, [&](std::uint32_t at) { return key_at(at); });
        // lower_bound gives the first line not ordered before the wanted key, which may be a
        // different key. Two keys match when neither orders before the other, so "EN" finds "en".
        if (it == m_lines.end() || before(wanted, key_at(*it)) || before(key_at(*it), wanted))
            return std::nullopt;
        // Fields 0 and 1 are the key itself, type and subtag; the record starts at field 2.
        auto fields = fields_at(*it);
        return Record { fields[2], fields[3], fields[4] };
    }

private:
    using Key = std::pair<char, std::string_view>;

    Registry()
    {
        std::string_view text(m_text);
        for (std::size_t at = 0; at < text.size();) {
            auto end = text.find('\n', at);
            // A last line without a newline still counts as a line.
            if (end == std::string_view::npos)
                end = text.size();
            // Blank lines and lines starting with '#' get no offset, so a search never lands on
            // them. Offsets are 32 bits wide, which limits the table to 4 GiB.
            if (end > at && text[at] != '#')
                m_lines.push_back(static_cast<std::uint32_t>(at));
            at = end + 1;
        }
        // The table comes in lookup order; sorting ten thousand lines by keys re-read at each
        // comparison took milliseconds of the first language lookup, on the start's main thread.
        auto const key = [&](std::uint32_t at) { return key_at(at); };
        if (!std::ranges::is_sorted(m_lines, before, key))
            std::ranges::sort(m_lines, before, key);
    }

    // The five tab-separated fields of the line starting at `at`.
    std::array<std::string_view, 5> fields_at(std::uint32_t at) const
    {
        std::string_view line(m_text.substr(at));
        line = line.substr(0, line.find('\n'));
        std::array<std::string_view, 5> fields;
        for (auto& field : fields) {
            auto tab = line.find('\t');
            field = line.substr(0, tab);
            // Once the tabs run out the rest becomes empty, so missing trailing fields read as
            // empty: "l\ten" gives "l", "en" and three empty views.
            line = tab == std::string_view::npos ? std::string_view {} : line.substr(tab + 1);
        }
        return fields;
    }
    Key key_at(std::uint32_t at) const
    {
        auto fields = fields_at(at);
        // A line with an empty type gets the key letter '\0' instead of indexing into an empty
        // view.
        return { fields[0].empty() ? '\0' : fields[0][0], fields[1] };
    }
    // Type letter first, then the subtag without regard to ASCII case.
    static bool before(Key const& a, Key const& b)
    {
        if (a.first != b.first)
            return a.first < b.first;
        auto const to_lower = [](char c) { return base::to_ascii_lower(c); };
        // The projections lower both sides during the comparison, so no lower-case copy of a key
        // is made. Sorting and searching must share this order, or find would miss records.
        return std::ranges::lexicographical_compare(a.second, b.second, std::less {}, to_lower, to_lower);
    }

    std::string_view m_text { LANGUAGE_SUBTAGS };
    std::vector<std::uint32_t> m_lines;
};

bool all_of(std::string_view s, int (*pred)(int))
{
    // The cast matters: the <cctype> functions are undefined for negative char values. An empty
    // view passes every predicate, so callers have to rule out emptiness themselves.
    return std::ranges::all_of(s, [&](char c) { return pred(static_cast<unsigned char>(c)) != 0; });
}
bool is_alpha(std::string_view s) { return all_of(s, std::isalpha); }
bool is_digit(std::string_view s) { return all_of(s, std::isdigit); }
bool is_alnum(std::string_view s) { return all_of(s, std::isalnum); }

std::string lower(std::string_view s) { return base::to_ascii_lower(s); }
std::string upper(std::string_view s) { return base::to_ascii_upper(s); }
std::string title(std::string_view s)
{
    std::string out = lower(s);
    if (!out.empty())
        out[0] = base::to_ascii_upper(out[0]);
    return out;
}

struct Extension {
    char singleton;
    std::vector<std::string> subtags;
};

// A tag split into its parts, all in lower case; render applies the display casing. When `whole`
// is set it stands for the entire tag, and validate, canonicalize and render look at it before
// anything else.
struct Parsed {
    std::optional<std::string> whole; // grandfathered or private-use tag, kept as a whole
    std::string language;
    std::vector<std::string> extlangs;
    std::optional<std::string> script;
    std::optional<std::string> region;
    std::vector<std::string> variants;
    std::vector<Extension> extensions;
    std::vector<std::string> private_use;
};

using Failure = std::unexpected<std::string>;

std::expected<Parsed, std::string> parse_syntax(std::string_view text)
{
    // Underscores fail here, so a locale such as "en_US" has to go through
    // LanguageTag::from_system, which replaces them first.
    if (!std::ranges::all_of(text, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
        return Failure("the langtag contains a char not allowed");
    std::vector<std::string_view> subtags;
    for (std::string_view rest = text;;) {
        auto dash = rest.find('-');
        // Without a dash, substr takes the whole rest. "a--b" gives "a", "" and "b", and the empty
        // one is refused below. Empty text gives a single empty subtag and fails the same way, so
        // subtags[0] exists and is non-empty from there on.
        subtags.push_back(rest.substr(0, dash));
        if (dash == std::string_view::npos)
            break;
        rest = rest.substr(dash + 1);
    }
    for (auto subtag : subtags) {
        if (subtag.empty())
            return Failure("a subtag should not be empty");
        if (subtag.size() > 8)
            return Failure("a subtag may be eight characters in length at maximum");
    }
    Parsed parsed;
    // Must come before the grammar: a tag listed whole under 'g' may have a shape that the steps
    // below reject, such as a one-letter first subtag.
    if (Registry::get().find('g', text)) {
        parsed.whole = lower(text);
        return parsed;
    }
    std::size_t i = 0;
    // Expects `i` to stand on the "x" and moves it to the end. Everything after the "x" is taken,
    // one-letter subtags included, so nothing can follow a private-use part.
    auto const take_private_use = [&]() -> std::expected<void, std::string> {
        ++i;
        if (i == subtags.size())
            return Failure("if the `x` subtag is present, it must not be empty");
        for (; i < subtags.size(); ++i)
            parsed.private_use.push_back(lower(subtags[i]));
        return {};
    };
    // A tag that starts with "x" has no language part. `i` is still 0 here, as take_private_use
    // needs.
    if (lower(subtags[0]) == "x") {
        VELMORA_TRY_VOID(take_private_use());
        parsed.whole = lower(text);
        return parsed;
    }
    auto const language = subtags[0];
    // Together with the size limit above, this allows two to eight letters.
    if (!is_alpha(language) || language.size() < 2)
        return Failure("the given language subtag is invalid");
    parsed.language = lower(language);
    i = 1;
    // Extended languages can follow a language of two or three letters. "zh-yue" gives language
    // "zh" and extlang "yue". The syntax permits three of them; validate later narrows that to
    // one.
    if (language.size() <= 3) {
        while (i < subtags.size() && subtags[i].size() == 3 && is_alpha(subtags[i])) {
            if (parsed.extlangs.size() == 3)
                return Failure("at maximum three extlangs are allowed");
            parsed.extlangs.push_back(lower(subtags[i++]));
        }
    }
    // From here on the length and character class of a subtag decide its role, and each optional
    // part is tried once in a fixed order. Four letters make a script.
    if (i < subtags.size() && subtags[i].size() == 4 && is_alpha(subtags[i]))
        parsed.script = lower(subtags[i++]);
    // Two letters or three digits make a region, as in "us" or "419".
    if (i < subtags.size()
        && ((subtags[i].size() == 2 && is_alpha(subtags[i])) || (subtags[i].size() == 3 && is_digit(subtags[i]))))
        parsed.region = lower(subtags[i++]);
    // A four-character variant must start with a digit, which sets "1996" apart from a script such
    // as "latn".
    auto const is_variant = [](std::string_view s) {
        return is_alnum(s) && (s.size() >= 5 || (s.size() == 4 && std::isdigit(static_cast<unsigned char>(s[0]))));
    };
    while (i < subtags.size() && is_variant(subtags[i]))
        parsed.variants.push_back(lower(subtags[i++]));
    // A single character opens an extension. "x" is left out because it starts the private-use
    // part, which swallows the rest.
    while (i < subtags.size() && subtags[i].size() == 1 && lower(subtags[i]) != "x") {
        Extension extension { base::to_ascii_lower(subtags[i][0]), {} };
        ++i;
        // Stops at the next one-character subtag, which opens another extension or the private-use
        // part. "u-ca-buddhist-t-it" gives "u" the subtags "ca" and "buddhist".
        while (i < subtags.size() && subtags[i].size() >= 2 && is_alnum(subtags[i]))
            extension.subtags.push_back(lower(subtags[i++]));
        if (extension.subtags.empty())
            return Failure("if an extension subtag is present, it must not be empty");
        parsed.extensions.push_back(std::move(extension));
    }
    if (i < subtags.size() && lower(subtags[i]) == "x") {
        VELMORA_TRY_VOID(take_private_use());
    }
    // Subtags left over are misplaced or fit no role: in "en-us-latn" the script comes after the
    // region, so "latn" remains.
    if (i < subtags.size())
        return Failure("a subtag fails to parse, it does not match any other subtags");
    return parsed;
}

// Joins the parts in lower case without extensions or private use, optionally with the first
// `variant_count` variants. The count must not exceed the number of variants, since it is not
// checked here.
std::string joined(Parsed const& p, bool with_variants_until = false, std::size_t variant_count = 0)
{
    std::string out = p.language;
    for (auto const& e : p.extlangs)
        out += "-" + e;
    if (p.script)
        out += "-" + *p.script;
    if (p.region)
        out += "-" + *p.region;
    if (with_variants_until)
        for (std::size_t v = 0; v < variant_count; ++v)
            out += "-" + p.variants[v];
    return out;
}

// Checks the rules that need the registry or a comparison between parts. The parts are already in
// lower case, so plain string equality finds duplicates such as "1996" given twice.
std::expected<void, std::string> validate(Parsed const& p)
{
    // A whole tag was either found in the registry or is private use, so there are no parts to
    // look up.
    if (p.whole)
        return {};
    auto const& registry = Registry::get();
    for (std::size_t a = 0; a < p.variants.size(); ++a)
        for (std::size_t b = a + 1; b < p.variants.size(); ++b)
            if (p.variants[a] == p.variants[b])
                return Failure("the same variant subtag is only allowed once in a tag");
    for (std::size_t a = 0; a < p.extensions.size(); ++a)
        for (std::size_t b = a + 1; b < p.extensions.size(); ++b)
            if (p.extensions[a].singleton == p.extensions[b].singleton)
                return Failure("the same extension subtag is only allowed once in a tag");
    if (p.extlangs.size() > 1)
        return Failure("only one extended language subtag is allowed");
    if (!registry.find('l', p.language))
        return Failure("the primary language is not in the IANA Language Subtag Registry");
    if (!p.extlangs.empty()) {
        auto const extlang = registry.find('e', p.extlangs[0]);
        if (!extlang)
            return Failure("the extended language is not in the IANA Language Subtag Registry");
        // An extended language is valid after its registered prefix, so "yue" with the prefix "zh"
        // passes in "zh-yue" and fails in "en-yue".
        if (lower(extlang->prefixes) != p.language)
            return Failure("the primary language is not the expected extended language prefix from the IANA Language "
                           "Subtag Registry");
    }
    if (p.script && !registry.find('s', *p.script))
        return Failure("the script is not in the IANA Language Subtag Registry");
    if (p.region && !registry.find('r', *p.region))
        return Failure("the region is not in the IANA Language Subtag Registry");
    for (std::size_t v = 0; v < p.variants.size(); ++v) {
        auto const variant = registry.find('v', p.variants[v]);
        if (!variant)
            return Failure("a variant is not in the IANA Language Subtag Registry");
        // A variant without registered prefixes may follow any tag.
        if (variant->prefixes.empty())
            continue;
        // Variants are checked against what stands before them, so their order matters: in
        // "sl-rozaj-biske", "biske" is checked against "sl-rozaj".
        std::string const before = joined(p, true, v);
        bool matched = false;
        for (std::string_view rest = variant->prefixes; !rest.empty() && !matched;) {
            auto comma = rest.find(',');
            std::string prefix = lower(rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view {} : rest.substr(comma + 1);
            // The added hyphen keeps a match on subtag boundaries: the prefix "sl" accepts "sl-it"
            // but not "slk".
            matched = before == prefix || before.starts_with(prefix + "-");
        }
        if (!matched)
            return Failure("the language tag has not one of the expected variant prefix from the IANA Language Subtag "
                           "Registry");
    }
    return {};
}

// Writes the parts in canonical order and casing: script in title case, region in upper case, the
// rest as stored, so "zh-hant-tw" becomes "zh-Hant-TW". A numeric region passes through unchanged.
std::string render(Parsed const& p)
{
    if (p.whole)
        return *p.whole;
    std::string out = p.language;
    for (auto const& e : p.extlangs)
        out += "-" + e;
    // Appended piece by piece: GCC 12 takes a literal joined onto a temporary string for an
    // overlapping copy.
    if (p.script)
        out.append("-").append(title(*p.script));
    if (p.region)
        out.append("-").append(upper(*p.region));
    for (auto const& v : p.variants)
        out += "-" + v;
    for (auto const& e : p.extensions) {
        out += '-';
        out += e.singleton;
        for (auto const& s : e.subtags)
            out += "-" + s;
    }
    if (!p.private_use.empty()) {
        out += "-x";
        for (auto const& s : p.private_use)
            out += "-" + s;
    }
    return out;
}

// Replaces deprecated parts by their preferred values. `depth` allows one replacement of the tag
// as a whole, so records that point at each other cannot cause endless recursion. If a preferred
// value does not parse, the tag at hand is kept.
std::expected<std::string, std::string> canonicalize(Parsed p, int depth)
{
    auto const& registry = Registry::get();
    if (p.whole) {
        auto const record = registry.find('g', *p.whole);
        if (record && !record->preferred.empty() && depth == 0) {
            auto replaced = parse_syntax(record->preferred);
            if (replaced)
                return canonicalize(std::move(*replaced), depth + 1);
        }
        return *p.whole;
    }
    // A redundant tag with a preferred value stands for that value as a whole.
    if (p.extensions.empty() && p.private_use.empty() && depth == 0) {
        // find ignores case, so the casing from render does not affect the lookup. Tags with
        // extensions or private use skip this step, since swapping the whole tag would lose those
        // parts.
        if (auto const record = registry.find('d', render(p)); record && !record->preferred.empty()) {
            auto replaced = parse_syntax(record->preferred);
            if (replaced)
                return canonicalize(std::move(*replaced), depth + 1);
        }
    }
    // Checked again because a replacement tag comes straight from parse_syntax without passing
    // validate.
    if (p.extlangs.size() > 1)
        return Failure("only one extended language subtag is allowed");
    if (!p.extlangs.empty()) {
        // The extended language is a language in its own right and takes the place of its prefix:
        // "zh-yue-hk" goes on as "yue-hk".
        p.language = p.extlangs[0];
        p.extlangs.clear();
    }
    // Runs after the extended language has moved up, so that one is replaced too if it is
    // deprecated. One lookup is made; a preferred value is not looked up again.
    if (auto const record = registry.find('l', p.language); record && !record->preferred.empty())
        p.language = lower(record->preferred);
    if (p.region)
        if (auto const record = registry.find('r', *p.region); record && !record->preferred.empty())
            p.region = lower(record->preferred);
    if (p.script)
        if (auto const record = registry.find('l', p.language); record && record->suppress_script == *p.script)
            p.script.reset();
    // Extensions are ordered by their singleton, digits before letters, so tags that differ just
    // in extension order get the same text. The subtags within an extension keep their order.
    std::ranges::stable_sort(p.extensions, {}, &Extension::singleton);
    return render(p);
}

}

std::expected<std::string, std::string> canonicalize_language_tag(std::string_view text)
{
    auto parsed = VELMORA_TRY(parse_syntax(text));
    VELMORA_TRY_VOID(validate(parsed));
    return canonicalize(std::move(parsed), 0);
}

// Refuses blank text and the reserved word before the tag machinery runs. The error quotes the
// trimmed input and the reason, ready to be shown.
std::expected<LanguageTag, std::string> LanguageTag::parse(std::string_view text)
{
    auto const trimmed = base::trim(text);
    constexpr std::string_view reserved = "'auto' is reserved for the automatic display-language preference";
    if (trimmed.empty())
        return std::unexpected(std::string("language tag must not be empty"));
    // "auto" has the shape of a four-letter language, so without this check it would get a less
    // helpful registry message.
    if (base::to_ascii_lower(trimmed) == "auto")
        return std::unexpected(std::string(reserved));
    auto canonical = canonicalize_language_tag(trimmed);
    if (!canonical)
        return std::unexpected(fmt::format("invalid BCP-47 language tag '{}': {}", trimmed, canonical.error()));
    // Repeated on the result because canonicalisation can replace the text that was checked above.
    if (base::to_ascii_lower(*canonical) == "auto")
        return std::unexpected(std::string(reserved));
    return LanguageTag(std::move(*canonical));
}

// Cuts off the encoding or modifier and turns underscores into hyphens: "de_DE.UTF-8@euro" becomes
// "de-DE". A locale such as "C" still ends in an error, as one letter is no valid language.
std::expected<LanguageTag, std::string> LanguageTag::from_system(std::string_view locale)
{
    auto end = locale.find_first_of("@.");
    std::string tag(locale.substr(0, end));
    std::ranges::replace(tag, '_', '-');
    return parse(tag);
}

// The word "auto" in any case selects automatic mode. It must be recognised before
// LanguageTag::parse, which refuses it.
std::expected<DisplayLanguagePreference, std::string> DisplayLanguagePreference::from_str(std::string_view text)
{
    auto trimmed = base::trim(text);
    if (base::to_ascii_lower(trimmed) == "auto")
        return automatic();
    auto tag = VELMORA_TRY(LanguageTag::parse(trimmed));
    return of(std::move(tag));
}

// Gives text that from_str reads back; no stored language means automatic.
std::string DisplayLanguagePreference::as_str() const { return m_language ? m_language->as_str() : "auto"; }

json::Result decode(json::Value const& value, DisplayLanguagePreference& out)
{
    if (!value.is_string())
        return std::unexpected(json::Error::invalid_type(value, "a string"));
    auto parsed = DisplayLanguagePreference::from_str(value.get_ref<std::string const&>());
    // The detailed reason from the parser is dropped here in favour of what was expected. `out`
    // stays untouched on this and the type error.
    if (!parsed)
        return std::unexpected(json::Error::invalid_value(value, "\"auto\" or a language tag"));
    out = std::move(*parsed);
    return {};
}

json::Value to_json(DisplayLanguagePreference const& preference) { return json::Value(preference.as_str()); }
json::Value to_json(LanguageTag const& tag) { return json::Value(tag.as_str()); }

}
