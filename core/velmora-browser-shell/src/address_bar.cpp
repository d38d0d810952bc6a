/*
 * Turns a text into an http or https URL, or into nothing when it cannot be one. Scheme,
 * authority, host and port are split off one after another, and a part that does not fit ends the
 * attempt instead of being repaired. A text without "://" gets the default scheme put in front,
 * and its host must then look like one. is_valid_explicit_http_url runs the same checks and
 * accepts only a text that brought its own scheme.
 */
#include <velmora/browser_shell/address_bar.h>

#include <velmora/base/text/strings.h>
#include <velmora/browser/policy.h>

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace velmora::browser_shell {

namespace {

bool all_digits(std::string_view text)
{
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ip_address(std::string const& host)
{
    std::array<unsigned char, 16> bytes {};
    return inet_pton(AF_INET, host.c_str(), bytes.data()) == 1 || inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1;
}

}

std::optional<ResolvedBrowserHttpUrl> resolve_browser_http_url(std::string_view input, std::string_view default_scheme)
{
    auto trimmed = base::trim(input);
    if (trimmed.empty() || browser::contains_white_space(trimmed))
        return std::nullopt;
    // "localhost:8080" has no "://", so it is read as a host with a port and not as a scheme named
    // localhost.
    bool const supplied = trimmed.find("://") == std::string_view::npos;
    std::string candidate = supplied ? std::string(default_scheme) + "://" + std::string(trimmed) : std::string(trimmed);
    auto marker = candidate.find("://");
    auto scheme = base::to_ascii_lower(std::string_view(candidate).substr(0, marker));
    auto rest = std::string_view(candidate).substr(marker + 3);
    if ((scheme != "http" && scheme != "https") || rest.empty())
        return std::nullopt;
    if (rest.front() == '/' || rest.front() == '?' || rest.front() == '#')
        return std::nullopt;
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    auto host_port = authority;
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        host_port = authority.substr(at + 1);
    if (host_port.empty())
        return std::nullopt;
    std::string_view host;
    if (host_port.front() == '[') {
        auto close = host_port.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = host_port.substr(1, close - 1);
        if (host.empty())
            return std::nullopt;
        auto after = host_port.substr(close + 1);
        // Only a port may follow the bracket: "[::1]:8080" passes, "[::1]:" and "[::1]x" do not.
        if (!after.empty() && (after.front() != ':' || !all_digits(after.substr(1))))
            return std::nullopt;
    } else if (auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
        host = host_port.substr(0, colon);
        if (host.empty() || !all_digits(host_port.substr(colon + 1)))
            return std::nullopt;
    } else {
        host = host_port;
    }
    if (base::trim(host).empty() || browser::contains_white_space(host))
        return std::nullopt;
    if (supplied) {
        std::string host_text(host);
        bool looks_like_host = base::to_ascii_lower(host) == "localhost" || host.find('.') != std::string_view::npos
            || is_ip_address(host_text);
        if (!looks_like_host)
            return std::nullopt;
    }
    ResolvedBrowserHttpUrl resolved;
    resolved.canonical_url = scheme + "://" + std::string(rest);
    if (supplied)
        resolved.inferred_scheme = std::string(default_scheme);
    return resolved;
}

bool is_valid_explicit_http_url(std::string_view input)
{
    auto resolved = resolve_browser_http_url(input, "https");
    return resolved && !resolved->inferred_scheme;
}

}
