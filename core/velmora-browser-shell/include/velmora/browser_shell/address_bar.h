#pragma once

// The one rule that decides whether typed text names an http or https location, and the URL
// to load for it. Purely textual: nothing is looked up, decoded or converted.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::browser_shell {

struct ResolvedBrowserHttpUrl {
    // The scheme in lower case, "://" and the rest exactly as typed.
    std::string canonical_url;
    // The default scheme when the text named none.
    std::optional<std::string> inferred_scheme;
    friend bool operator==(ResolvedBrowserHttpUrl const&, ResolvedBrowserHttpUrl const&) = default;
};

// Nothing when the text is no http(s) address; scheme-less text must name localhost, a dotted
// host or an IP address.
std::optional<ResolvedBrowserHttpUrl> resolve_browser_http_url(std::string_view input, std::string_view default_scheme);
// An acceptable http(s) URL that spells out its own scheme.
bool is_valid_explicit_http_url(std::string_view input);

}
