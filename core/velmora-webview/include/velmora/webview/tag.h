#pragma once

// Web view identities: the text tag a web view is registered under, and the never-reused
// number that tells successive platform web views of one tag apart.

#include <velmora/webview/error.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::webview {

using NativeWebViewId = std::uint64_t;
using DocumentGeneration = std::uint64_t;
using NavigationId = std::uint64_t;
using NativeNavigationKey = std::uint64_t;
using TrustedLoadIntent = std::uint64_t;

// "owner:instance" or "owner:instance#session". Nothing is escaped or validated.
class WebTag {
public:
    explicit WebTag(std::string text)
        : m_text(std::move(text))
    {
    }
    static WebTag make(std::string_view owner, std::string_view instance, std::optional<std::uint64_t> session);

    std::string const& text() const { return m_text; }
    // The text after the last "#" (the whole text without one) as an unsigned 64-bit decimal
    // with an optional leading "+"; anything else, or an overflow, gives none.
    std::optional<std::uint64_t> session_id() const;

    friend bool operator==(WebTag const&, WebTag const&) = default;

private:
    std::string m_text;
};

// Owner, instance (without a "#session" suffix when the tag has a session) and session of a
// tag; `valid` is false for a tag without ":" (owner empty, instance the whole tag).
struct TagParts {
    std::string owner;
    std::string instance;
    std::optional<std::uint64_t> session;
    bool valid = true;
};
TagParts split_tag(std::string_view tag);

// The next native web view identity; never repeats. Fails only when the identity space ends.
std::expected<NativeWebViewId, WebViewError> next_native_webview_id();

// Either the platform's default user agent (none) or a custom text.
struct UserAgentOverride {
    std::optional<std::string> custom;

    // Blank custom text, or text holding CR, LF or NUL, is refused.
    std::expected<void, WebViewError> validate() const;
};

}
