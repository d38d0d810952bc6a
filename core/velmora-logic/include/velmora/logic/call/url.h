#pragma once

// Text-only checks that script APIs run on URLs a script passes before acting on them. They
// never fail: a text they cannot use answers negatively.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::logic::url {

// True when the text starts with "http://" or "https://" (ASCII case ignored).
bool is_http_url(std::string_view text);

struct SchemeHost {
    std::string scheme;    // lower case
    std::string_view host; // a slice of the input, case kept
};

// The scheme and host of "scheme://authority/...". Nothing without "://", for an empty
// authority or host, and for an authority with user information ("@"): a URL that names a
// user can disguise its real host. "[...]" hosts lose their brackets; trailing dots go.
std::optional<SchemeHost> split_url_scheme_host(std::string_view text);

}
