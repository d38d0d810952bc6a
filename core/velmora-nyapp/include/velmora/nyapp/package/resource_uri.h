#pragma once

// ny:// addresses: their first check, the refusal of forbidden path segments and the
// percent-decoding of paths. Callers decode first and then check, so encoded dots are refused
// in their decoded form.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {

// The parts of a URI reference (RFC 3986), as written (nothing decoded or folded).
struct UriParts {
    std::optional<std::string> scheme;
    std::optional<std::string> host; // present when there is an authority (possibly empty)
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // None when the text is not a URI reference (characters outside the URI set must be
    // percent-encoded).
    static std::optional<UriParts> parse(std::string_view text);
};

// A ny:// address that passed the first check; it holds the trimmed text, otherwise unchanged.
class NyUri {
public:
    // Failures: "empty uri", "invalid uri", "invalid scheme", "missing host".
    static std::expected<NyUri, std::string> parse(std::string_view text);

    std::string const& as_str() const { return m_text; }

private:
    explicit NyUri(std::string text) : m_text(std::move(text)) { }
    std::string m_text;
};

// True when the path must be refused: a backslash, a colon, a NUL, or a "." or ".." segment.
// Empty segments (leading, trailing or doubled "/") are allowed.
bool has_invalid_segment(std::string_view path);

// Percent-decodes; malformed escapes stay as written, "+" stays. When the result is not valid
// UTF-8 the input is returned unchanged.
std::string decode_ny_path(std::string_view path);

}
