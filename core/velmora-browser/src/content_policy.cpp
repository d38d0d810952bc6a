#include <velmora/browser/content_policy.h>

#include <velmora/base/text/strings.h>
#include <velmora/browser/policy.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velmora::browser {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        auto const at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && is_space(text[at]))
            ++at;
        auto const start = at;
        while (at < text.size() && !is_space(text[at]))
            ++at;
        if (at > start)
            out.push_back(text.substr(start, at - start));
    }
    return out;
}

// An address as the policy compares it: scheme and host lower-cased, the port written or none.
struct Address {
    std::string scheme;
    std::string host;
    std::optional<int> port;
    std::string path;
};

std::optional<Address> address_of(std::string_view url)
{
    auto parts = parse_absolute_uri(base::trim(url));
    if (!parts || parts->host.empty())
        return std::nullopt;
    Address address { base::to_ascii_lower(parts->scheme), base::to_ascii_lower(parts->host), std::nullopt,
        parts->path.empty() ? "/" : parts->path };
    if (parts->port) {
        if (parts->port->size() > 5)
            return std::nullopt;
        address.port = std::stoi(*parts->port);
    }
    return address;
}

std::optional<int> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    return std::nullopt;
}

std::optional<int> effective_port(Address const& address) { return address.port ? address.port : default_port(address.scheme); }

// A source's scheme admits the address's, or its secure form.
bool scheme_matches(std::string_view source, std::string_view url)
{
    return source == url || (source == "http" && url == "https") || (source == "ws" && url == "wss");
}

bool host_matches(std::string_view source, std::string_view host)
{
    if (source.starts_with('*'))
        return host.ends_with(source.substr(1)) && host.size() > source.size() - 1;
    return source == host;
}

bool port_matches(std::string_view source, Address const& url)
{
    if (source == "*")
        return true;
    auto const port = effective_port(url);
    // No port: the default port of the address's own scheme.
    if (source.empty())
        return port && port == default_port(url.scheme);
    if (source.size() > 5 || !std::ranges::all_of(source, [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    return port && *port == std::stoi(std::string(source));
}

bool path_matches(std::string_view source, std::string_view path)
{
    if (source.empty() || source == "/")
        return true;
    if (source.ends_with('/'))
        return path.starts_with(source);
    return path == source;
}

// A host source: [scheme "://"] host [":" port] [path].
bool host_source_matches(std::string_view source, Address const& page, Address const& url)
{
    std::string_view scheme;
    if (auto const at = source.find("://"); at != std::string_view::npos) {
        scheme = source.substr(0, at);
        source.remove_prefix(at + 3);
    }
    if (scheme.empty() ? !scheme_matches(page.scheme, url.scheme) : !scheme_matches(scheme, url.scheme))
        return false;
    auto const path_at = source.find('/');
    auto const path = path_at == std::string_view::npos ? std::string_view {} : source.substr(path_at);
    source = source.substr(0, path_at);
    std::string_view port;
    if (auto const colon = source.rfind(':'); colon != std::string_view::npos && !source.ends_with(']')) {
        port = source.substr(colon + 1);
        source = source.substr(0, colon);
        if (port.empty())
            return false;
    }
    if (source.empty() || !host_matches(source, url.host))
        return false;
    return port_matches(port, url) && path_matches(path, url.path);
}

bool self_matches(Address const& page, Address const& url)
{
    if (page.host != url.host || !default_port(page.scheme) || !default_port(url.scheme))
        return false;
    // The same port, or each the default of its scheme (a page's http:80 admits https:443).
    bool const same_port = effective_port(page) == effective_port(url)
        || (effective_port(page) == default_port(page.scheme) && effective_port(url) == default_port(url.scheme));
    if (!same_port)
        return false;
    return page.scheme == url.scheme || url.scheme == "https" || url.scheme == "wss";
}

bool source_matches(std::string_view source, Address const& page, Address const& url)
{
    auto const lowered = base::to_ascii_lower(source);
    if (lowered == "*")
        return url.scheme == "http" || url.scheme == "https" || url.scheme == page.scheme;
    if (lowered == "'self'")
        return self_matches(page, url);
    // Keywords, nonces and hashes name no address.
    if (lowered.starts_with('\''))
        return false;
    if (lowered.ends_with(':') && lowered.find('/') == std::string::npos)
        return scheme_matches(lowered.substr(0, lowered.size() - 1), url.scheme);
    return host_source_matches(lowered, page, url);
}

// One policy: its img-src, else its default-src, admits the address; a policy with neither
// says nothing of pictures.
bool policy_allows(std::string_view policy, Address const& page, Address const& url)
{
    std::optional<std::vector<std::string_view>> images;
    std::optional<std::vector<std::string_view>> fallback;
    for (auto const directive : split(policy, ';')) {
        auto tokens = words(directive);
        if (tokens.empty())
            continue;
        auto const name = base::to_ascii_lower(tokens.front());
        tokens.erase(tokens.begin());
        // The first of a directive's names counts.
        if (name == "img-src" && !images)
            images = std::move(tokens);
        else if (name == "default-src" && !fallback)
            fallback = std::move(tokens);
    }
    auto const& sources = images ? images : fallback;
    if (!sources)
        return true;
    for (auto const source : *sources)
        if (source_matches(source, page, url))
            return true;
    return false;
}

}

bool policies_allow_picture(std::span<std::string const> policies, std::string_view page_url, std::string_view picture_url)
{
    auto const page = address_of(page_url);
    auto const url = address_of(picture_url);
    bool const any = std::ranges::any_of(policies, [](std::string const& text) { return !base::trim(text).empty(); });
    if (!any)
        return true;
    if (!page || !url)
        return false;
    for (auto const& text : policies)
        for (auto const policy : split(text, ','))
            if (!policy_allows(policy, *page, *url))
                return false;
    return true;
}

}
