#pragma once

// An HTML tokenizer after the HTML standard's tokenization rules: character references
// decoded (named, with the legacy names that need no semicolon, and numeric with their
// replacements), tag and attribute names in ASCII lower case, a leading byte-order mark and
// carriage returns normalised away. The tree builder's part that steers the tokenizer is taken
// over too: after title and textarea the text is RCDATA, after style, xmp, iframe, noembed,
// noframes and script raw text, after plaintext all the rest is text.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::browser_shell::html {

struct Attribute {
    std::string name;
    std::string value;
};

class TokenSink {
public:
    virtual ~TokenSink() = default;
    virtual void start_tag(std::string const& name, std::vector<Attribute> const& attributes, bool self_closing) = 0;
    virtual void end_tag(std::string const& name) = 0;
    virtual void characters(std::string_view text) = 0;
    // Comments, doctypes and the end of input carry nothing a bookmark reader needs.
    virtual void other() { }
};

void tokenize(std::string_view text, TokenSink& sink);

// The decoded text of a named or numeric reference at `text` (which starts after the '&'),
// and how many bytes it used; nothing used when it is no reference. `in_attribute` applies
// the attribute rule for legacy names followed by '=' or an alphanumeric.
std::pair<std::string, std::size_t> decode_character_reference(std::string_view text, bool in_attribute);

}
