#include <velmora/logic/call/url.h>

#include <velmora/base/text/strings.h>

namespace velmora::logic::url {

bool is_http_url(std::string_view text)
{
    return base::starts_with_ignoring_ascii_case(text, "http://") || base::starts_with_ignoring_ascii_case(text, "https://");
}

std::optional<SchemeHost> split_url_scheme_host(std::string_view text)
{
    auto const separator = text.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    auto scheme = base::to_ascii_lower(text.substr(0, separator));
    auto authority = text.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    authority = base::trim(authority);
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return std::nullopt;

    std::string_view host;
    auto const close = authority.find(']');
    if (authority.front() == '[' && close != std::string_view::npos) {
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    // A host made only of dots is as empty as no host: nothing could be reached by it, and a
    // caller matching hosts by suffix must never see an empty one.
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty())
        return std::nullopt;
    return SchemeHost { std::move(scheme), host };
}

}
