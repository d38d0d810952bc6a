#include <velmora/browser/document_sessions.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/policy.h>

#include <velmora/base/strings.h>

#include <fmt/format.h>

namespace velmora::browser {

using nyapp::NyAppError;

namespace {

NyAppError sealed_error() { return NyAppError::unsupported_operation("browser control registration is sealed"); }

bool is_route_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The host of a "velmora://host/path?query#fragment" URL, or nothing for another scheme.
std::optional<std::string_view> velmora_host(std::string_view url)
{
    constexpr std::string_view scheme = "velmora://";
    if (url.size() < scheme.size() || base::to_ascii_lower(url.substr(0, scheme.size())) != scheme)
        return std::nullopt;
    auto rest = url.substr(scheme.size());
    return rest.substr(0, rest.find_first_of("/?#"));
}

}

std::expected<std::string, NyAppError> normalize_internal_page_route_key(std::string_view route)
{
    auto trimmed = base::trim(route);
    std::string key = base::to_ascii_lower(trimmed);
    if (key.empty())
        return std::unexpected(NyAppError::invalid_parameter("browser internal route must not be empty"));
    for (char c : key) {
        if (!is_route_char(c))
            return std::unexpected(
                NyAppError::invalid_parameter(fmt::format("invalid browser internal route '{}'", trimmed)));
    }
    return key;
}

std::expected<void, NyAppError> InternalPages::register_page(std::string_view route, std::string_view entry_asset)
{
    auto key = normalize_internal_page_route_key(route);
    if (!key)
        return std::unexpected(std::move(key).error());
    auto asset = base::trim(entry_asset);
    if (asset.empty())
        return std::unexpected(NyAppError::invalid_parameter("browser internal page entry asset must not be empty"));
    std::lock_guard lock(m_mutex);
    if (m_sealed)
        return std::unexpected(sealed_error());
    m_pages.insert_or_assign(std::move(*key), std::string(asset));
    return {};
}

std::expected<void, NyAppError> InternalPages::add_document_script(std::string script)
{
    std::lock_guard lock(m_mutex);
    if (m_sealed)
        return std::unexpected(sealed_error());
    m_scripts.push_back(std::make_shared<std::string const>(std::move(script)));
    return {};
}

void InternalPages::seal()
{
    std::lock_guard lock(m_mutex);
    m_sealed = true;
}

bool InternalPages::sealed() const
{
    std::lock_guard lock(m_mutex);
    return m_sealed;
}

std::optional<std::string> InternalPages::page_for_host(std::string_view host) const
{
    auto key = normalize_internal_page_route_key(host);
    if (!key)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    auto found = m_pages.find(*key);
    if (found == m_pages.end())
        return std::nullopt;
    return found->second;
}

std::optional<std::string> InternalPages::registered_control_page_route(std::string_view url) const
{
    auto host = velmora_host(url);
    if (!host)
        return std::nullopt;
    auto key = normalize_internal_page_route_key(*host);
    if (!key || !page_for_host(*key))
        return std::nullopt;
    return std::move(*key);
}

std::vector<std::shared_ptr<std::string const>> InternalPages::document_scripts() const
{
    std::lock_guard lock(m_mutex);
    return m_scripts;
}

InternalPages& internal_pages()
{
    static InternalPages pages;
    return pages;
}

std::optional<std::string> registered_control_page_route(std::string_view url)
{
    return internal_pages().registered_control_page_route(url);
}

std::optional<InternalPageTarget> internal_page_target_for_host(std::string_view initial_route, std::string_view host)
{
    auto lowered = base::to_ascii_lower(host);
    if (lowered.empty())
        return InternalPageTarget { InternalPageTarget::Kind::StartPage, std::string(initial_route) };
    if (auto asset = internal_pages().page_for_host(lowered))
        return InternalPageTarget { InternalPageTarget::Kind::RegisteredPage, std::move(*asset) };
    if (lowered == "newtab")
        return InternalPageTarget { InternalPageTarget::Kind::StartPage, std::string(initial_route) };
    return std::nullopt;
}

std::optional<InternalPageTarget> internal_page_target_for_url(std::string_view initial_route, std::string_view url)
{
    if (extract_url_scheme(url) != VELMORA_SCHEME)
        return std::nullopt;
    return internal_page_target_for_host(initial_route, velmora_url_host(url));
}

}
