/*
 * Turns HTML text into calls on a TokenSink: runs of characters, start tags, end tags, and other()
 * for comments, doctypes and the end of input. tokenize normalizes the input and runs a Tokenizer
 * over it, whose text mode decides at each step how the next characters are read. Text gathers in
 * one buffer that is flushed before a tag or comment is handled, so the sink sees tokens in source
 * order. Start tags such as script or title switch the mode, and the matching end tag switches it
 * back. Character references are decoded by a function that also works without a Tokenizer.
 */
#include "html_tokenizer.h"

#include <velmora/base/text/strings.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace velmora::browser_shell::html {

namespace {

struct NamedReference {
    std::string_view name;
    std::string_view text;
};

// find_named searches this table by bisection, so the included entries must be sorted by name in
// byte order; an entry out of place could be missed.
constexpr NamedReference NAMED_REFERENCES[] = {
#include "html_entities.inc"
};
// Computed from the table at compile time, so it follows any change to the entries. It caps the
// prefix length that decode_character_reference tries.
constexpr std::size_t LONGEST_NAME = [] {
    std::size_t longest = 0;
    for (auto const& reference : NAMED_REFERENCES)
        longest = std::max(longest, reference.name.size());
    return longest;
}();

bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c)
{
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
bool is_hex_digit(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Carriage return is absent because tokenize has already turned each one into a line feed before a
// Tokenizer sees the text.
bool is_space(char c)
{
    return c == '\t' || c == '\n' || c == '\f' || c == ' ';
}
// The standard's replacements for numeric references to C1 controls (0x80 to 0x9F).
constexpr std::array<std::uint16_t, 32> C1_REPLACEMENTS = { 0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D, 0x017D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178 };

// Matches the whole name exactly, including a trailing semicolon if the entry has one. Returns
// null when there is no such entry; otherwise the pointer refers to the static table and stays
// valid.
std::string_view const* find_named(std::string_view candidate)
{
    auto const* end = std::end(NAMED_REFERENCES);
    auto const* found = std::lower_bound(std::begin(NAMED_REFERENCES), end, candidate,
        [](NamedReference const& reference, std::string_view key) { return reference.name < key; });
    if (found == end || found->name != candidate)
        return nullptr;
    return &found->text;
}

// Data recognizes tags, comments and references. RcData recognizes references and its own end tag,
// RawText only its own end tag, and PlainText nothing at all.
enum class TextMode { Data, RcData, RawText, PlainText };

class Tokenizer {
public:
    Tokenizer(std::string_view input, TokenSink& sink)
        : m_in(input)
        , m_sink(sink)
    {
    }

    // Each pass consumes at least one character or the whole rest, which is what ends the loop.
    // PlainText is never left, since only special_text returns to Data.
    void run()
    {
        while (m_pos < m_in.size()) {
            switch (m_mode) {
            case TextMode::PlainText:
                m_text.append(m_in.substr(m_pos));
                m_pos = m_in.size();
                break;
            case TextMode::RawText:
            case TextMode::RcData:
                special_text();
                break;
            case TextMode::Data:
                data();
                break;
            }
        }
        flush_text();
        // The end of input is reported through the same call as a comment, even for empty input,
        // so the sink gets at least one call.
        m_sink.other();
    }

private:
    bool at(std::string_view literal, bool ignore_case = false) const
    {
        // The subtraction is unsigned and relies on m_pos never passing the end of the input;
        // callers check the length before they skip ahead.
        if (m_in.size() - m_pos < literal.size())
            return false;
        for (std::size_t i = 0; i < literal.size(); ++i) {
            char c = m_in[m_pos + i];
            if (ignore_case ? base::to_ascii_lower(c) != base::to_ascii_lower(literal[i]) : c != literal[i])
                return false;
        }
        return true;
    }

    // Sends nothing for an empty buffer, so the sink never receives an empty run. The buffer is
    // cleared and reused after the call.
    void flush_text()
    {
        if (m_text.empty())
            return;
        m_sink.characters(m_text);
        m_text.clear();
    }

    // Expects m_pos at the '&'. The decoder sees only what follows it, so its count leaves the '&'
    // out and one is added when advancing.
    void reference_into(std::string& out, bool in_attribute)
    {
        auto [decoded, used] = decode_character_reference(m_in.substr(m_pos + 1), in_attribute);
        // No reference was found: the '&' stays as literal text and only it is consumed, so the
        // characters after it are read normally.
        if (used == 0) {
            out += '&';
            ++m_pos;
            return;
        }
        out += decoded;
        m_pos += 1 + used;
    }

    void data()
    {
        char c = m_in[m_pos];
        if (c == '&') {
            reference_into(m_text, false);
            return;
        }
        if (c != '<') {
            m_text += c;
            ++m_pos;
            return;
        }
        // Tag open.
        if (m_pos + 1 >= m_in.size()) {
            // A '<' that ends the input is plain text.
            m_text += '<';
            ++m_pos;
            return;
        }
        char next = m_in[m_pos + 1];
        if (next == '!') {
            flush_text();
            markup_declaration();
        } else if (next == '/') {
            // No flush here, unlike the other branches, because end_tag_open may find that no
            // token comes of it and the text run should go on.
            end_tag_open();
        } else if (is_ascii_alpha(next)) {
            flush_text();
            ++m_pos;
            tag(false);
        } else if (next == '?') {
            flush_text();
            ++m_pos;
            bogus_comment();
        } else {
            // Any other character after '<' makes it text: "a < b" comes out unchanged.
            m_text += '<';
            ++m_pos;
        }
    }

    void end_tag_open()
    {
        // At "</".
        if (m_pos + 2 >= m_in.size()) {
            m_text.append(m_in.substr(m_pos));
            m_pos = m_in.size();
            return;
        }
        char c = m_in[m_pos + 2];
        if (is_ascii_alpha(c)) {
            flush_text();
            m_pos += 2;
            tag(true);
        } else if (c == '>') {
            // "</>" vanishes without a token or a flush, so "a</>b" reaches the sink as the single
            // run "ab".
            m_pos += 3;
        } else {
            flush_text();
            m_pos += 2;
            bogus_comment();
        }
    }

    // Skips through the next '>', or to the end of input if there is none. The content is
    // discarded and the sink learns only that something other than text or a tag stood here.
    void bogus_comment()
    {
        auto close = m_in.find('>', m_pos);
        m_pos = close == std::string_view::npos ? m_in.size() : close + 1;
        m_sink.other();
    }

    void markup_declaration()
    {
        // At "<!".
        m_pos += 2;
        // Dashes are tested first because a real comment may contain '>', while the two other
        // forms end at the first one.
        if (at("--")) {
            m_pos += 2;
            comment();
        } else if (at("doctype", true)) {
            auto close = m_in.find('>', m_pos);
            m_pos = close == std::string_view::npos ? m_in.size() : close + 1;
            m_sink.other();
        } else {
            bogus_comment();
        }
    }

    void comment()
    {
        // After "<!--": "<!-->" and "<!--->" close at once; otherwise up to "-->" or "--!>".
        if (at(">")) {
            ++m_pos;
        } else if (at("->")) {
            m_pos += 2;
        } else {
            for (;;) {
                auto dash = m_in.find("--", m_pos);
                if (dash == std::string_view::npos) {
                    m_pos = m_in.size();
                    break;
                }
                m_pos = dash + 2;
                // Extra dashes must be skipped before looking for '>'. In "a--->" the pair is
                // found at 1, m_pos becomes 3 and this loop moves it to 4, where '>' closes the
                // comment. Without it, the search would resume at "->" and miss the close.
                while (at("-"))
                    ++m_pos;
                if (at(">")) {
                    ++m_pos;
                    break;
                }
                if (at("!>")) {
                    m_pos += 2;
                    break;
                }
            }
        }
        m_sink.other();
    }

    // Parses name and attributes for start and end tags alike, and sends the token only once the
    // closing '>' is reached. If the input ends earlier, it returns without a token, although the
    // text before the tag has already been flushed.
    void tag(bool end)
    {
        // At the tag name's first letter.
        std::string name;
        std::vector<Attribute> attributes;
        bool self_closing = false;
        // The first occurrence wins. Names are lower-cased before they get here, so "ID" and "id"
        // count as the same attribute.
        auto add_attribute = [&](std::string attribute, std::string value) {
            // A repeated attribute is dropped.
            if (std::ranges::none_of(attributes, [&](Attribute const& a) { return a.name == attribute; }))
                attributes.push_back({ std::move(attribute), std::move(value) });
        };
        while (m_pos < m_in.size()) {
            char c = m_in[m_pos];
            if (is_space(c) || c == '/' || c == '>')
                break;
            // Tag names are lower-cased, so the comparisons further down need only lower-case
            // literals. A null character becomes U+FFFD in UTF-8.
            name += c == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, base::to_ascii_lower(c));
            ++m_pos;
        }
        // Each pass handles one attribute, a stray '/', or the end of the tag.
        for (;;) {
            // Before an attribute name.
            while (m_pos < m_in.size() && is_space(m_in[m_pos]))
                ++m_pos;
            if (m_pos >= m_in.size())
                return; // end of input inside a tag: the tag is dropped
            char c = m_in[m_pos];
            if (c == '>') {
                ++m_pos;
                break;
            }
            if (c == '/') {
                ++m_pos;
                if (at(">")) {
                    self_closing = true;
                    ++m_pos;
                    break;
                }
                // A '/' not followed by '>' only separates: "<a/b>" is the tag "a" with the
                // attribute "b".
                continue;
            }
            std::string attribute;
            // The first character may be '='; it starts the name then.
            do {
                char a = m_in[m_pos];
                attribute += a == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, base::to_ascii_lower(a));
                ++m_pos;
            } while (m_pos < m_in.size() && !is_space(m_in[m_pos]) && m_in[m_pos] != '/' && m_in[m_pos] != '>'
                && m_in[m_pos] != '=');
            // Spaces may stand on both sides of the '=', so "a = b" is one attribute and not
            // three.
            while (m_pos < m_in.size() && is_space(m_in[m_pos]))
                ++m_pos;
            if (m_pos >= m_in.size())
                return;
            if (m_in[m_pos] != '=') {
                // An attribute without '=' gets an empty value. The character just seen is not
                // consumed; the next pass takes it as the end of the tag, a '/' or the start of
                // another name.
                add_attribute(std::move(attribute), {});
                continue;
            }
            ++m_pos;
            while (m_pos < m_in.size() && is_space(m_in[m_pos]))
                ++m_pos;
            if (m_pos >= m_in.size())
                return;
            std::string value;
            char quote = m_in[m_pos];
            if (quote == '"' || quote == '\'') {
                ++m_pos;
                for (;;) {
                    if (m_pos >= m_in.size())
                        return;
                    char v = m_in[m_pos];
                    // Only the quote that opened the value closes it, so the other kind, spaces
                    // and '>' are ordinary content. No space is needed afterwards: a="1"b="2"
                    // gives two attributes.
                    if (v == quote) {
                        ++m_pos;
                        break;
                    }
                    if (v == '&') {
                        reference_into(value, true);
                        continue;
                    }
                    value += v == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, v);
                    ++m_pos;
                }
            } else if (quote == '>') {
                // A missing value: the tag ends here.
            } else {
                // A '/' does not end an unquoted value: in "<a href=x/>" the value is "x/" and the
                // tag is not self-closing.
                while (m_pos < m_in.size() && !is_space(m_in[m_pos]) && m_in[m_pos] != '>') {
                    char v = m_in[m_pos];
                    if (v == '&') {
                        reference_into(value, true);
                        continue;
                    }
                    value += v == '\0' ? std::string("\xEF\xBF\xBD") : std::string(1, v);
                    ++m_pos;
                }
                if (m_pos >= m_in.size())
                    return;
            }
            add_attribute(std::move(attribute), std::move(value));
        }
        // Attributes on an end tag are parsed only to find where the tag ends, then dropped.
        // Returning here also keeps an end tag from switching the text mode.
        if (end) {
            m_sink.end_tag(name);
            return;
        }
        m_sink.start_tag(name, attributes, self_closing);
        // The name alone decides the mode. The self-closing flag is passed to the sink but not
        // consulted here, so "<script/>" also starts raw text.
        if (name == "title" || name == "textarea")
            enter_special(TextMode::RcData, name);
        else if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes"
            || name == "script")
            enter_special(TextMode::RawText, name);
        else if (name == "plaintext")
            m_mode = TextMode::PlainText;
    }

    void enter_special(TextMode mode, std::string const& name)
    {
        m_mode = mode;
        m_special_end = name;
    }

    // Takes one character or one reference per call, unless it stands at the end tag that matches
    // m_special_end.
    void special_text()
    {
        char c = m_in[m_pos];
        if (c == '<' && m_in.substr(m_pos).starts_with("</")) {
            auto saved = m_pos;
            m_pos += 2;
            if (at(m_special_end, true)) {
                auto after = m_pos + m_special_end.size();
                // The name must be followed by a space, '/' or '>'. Inside script, "</scripty>"
                // therefore stays text, and so does "</script" at the very end of the input.
                if (after < m_in.size() && (is_space(m_in[after]) || m_in[after] == '/' || m_in[after] == '>')) {
                    flush_text();
                    m_mode = TextMode::Data;
                    // m_pos is on the first letter of the name, where tag expects it. The mode is
                    // already Data, so reading goes on normally after the end tag.
                    tag(true);
                    return;
                }
            }
            // Not the matching end tag: go back so that the '<' is added as text and the
            // characters after it are scanned again.
            m_pos = saved;
        }
        if (c == '&' && m_mode == TextMode::RcData) {
            reference_into(m_text, false);
            return;
        }
        m_text += c;
        ++m_pos;
    }

    // A view only: the string behind it must outlive the Tokenizer, as the local one in tokenize
    // does.
    std::string_view m_in;
    TokenSink& m_sink;
    std::size_t m_pos = 0;
    TextMode m_mode = TextMode::Data;
    // Lower-case name of the element whose text is being read; meaningful only in RcData and
    // RawText.
    std::string m_special_end;
    std::string m_text;
};

}

// The text starts just after the '&'. Returns the decoded UTF-8 and the number of input characters
// it replaces; a count of 0 means there is no reference and the '&' is literal.
std::pair<std::string, std::size_t> decode_character_reference(std::string_view text, bool in_attribute)
{
    if (text.empty())
        return { {}, 0 };
    if (text.front() == '#') {
        std::size_t i = 1;
        bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex)
            ++i;
        std::size_t digits_start = i;
        std::uint64_t value = 0;
        while (i < text.size() && (hex ? is_hex_digit(text[i]) : is_ascii_digit(text[i]))) {
            char d = text[i];
            std::uint32_t digit = is_ascii_digit(d) ? d - '0' : base::to_ascii_lower(d) - 'a' + 10;
            // The cap is one above the highest code point. Once reached it holds for all further
            // digits, so a long number cannot overflow and ends up as U+FFFD below.
            value = std::min<std::uint64_t>(value * (hex ? 16 : 10) + digit, 0x110000);
            ++i;
        }
        if (i == digits_start)
            return { {}, 0 }; // "&#" or "&#x" with no digits is no reference
        // The semicolon is optional after a number, but it is consumed and counted when present.
        if (i < text.size() && text[i] == ';')
            ++i;
        std::uint32_t cp = static_cast<std::uint32_t>(value);
        // Zero, surrogates and values beyond Unicode cannot be output as characters. For the C1
        // range, "&#150;" is 0x96, which picks index 22 and gives 0x2013, an en dash.
        if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            cp = 0xFFFD;
        else if (cp >= 0x80 && cp <= 0x9F)
            cp = C1_REPLACEMENTS[cp - 0x80];
        std::string out;
        base::append_utf8(out, cp);
        return { out, i };
    }
    if (!is_ascii_alnum(text.front()))
        return { {}, 0 };
    // Longest prefix first, so if the table holds both "not" and "notin;", the text "notin;"
    // matches the longer name.
    for (std::size_t length = std::min(text.size(), LONGEST_NAME); length > 0; --length) {
        auto candidate = text.substr(0, length);
        auto const* replacement = find_named(candidate);
        if (!replacement)
            continue;
        // In an attribute, a name without a semicolon is left alone before '=' or an alphanumeric.
        // That keeps a query such as "?a=1&copy=2" intact even if "copy" is in the table.
        if (in_attribute && !candidate.ends_with(';') && length < text.size()
            && (text[length] == '=' || is_ascii_alnum(text[length])))
            return { {}, 0 };
        return { std::string(*replacement), length };
    }
    return { {}, 0 };
}

void tokenize(std::string_view text, TokenSink& sink)
{
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::string normalized;
    normalized.reserve(text.size());
    // "\r\n" becomes one line feed and a lone "\r" becomes one too. This happens before references
    // are decoded, so "&#13;" still yields a real carriage return.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            normalized += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            normalized += text[i];
        }
    }
    Tokenizer(normalized, sink).run();
}

}
