#include <velmora/base/try.h>
#include <velmora/browser/document_sessions.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/policy.h>
#include <velmora/browser/tabs.h>

#include <velmora/base/text/strings.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/routes.h>

#include <fmt/format.h>

namespace velmora::browser {

namespace {

BrowserError sealed_error() { return BrowserError::unsupported_operation("browser control registration is sealed"); }

bool is_route_char(char c)
{
    // Upper case is absent because the key is lowered before it is checked.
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

// Trims and lowers, so " Settings " and "settings" name the same page, while "a/b" is refused. The
// error quotes the trimmed route in its original case.
std::expected<std::string, BrowserError> normalize_internal_page_route_key(std::string_view route)
{
    auto trimmed = base::trim(route);
    std::string key = base::to_ascii_lower(trimmed);
    if (key.empty())
        return std::unexpected(BrowserError::invalid_parameter("browser internal route must not be empty"));
    for (char c : key) {
        if (!is_route_char(c))
            return std::unexpected(
                BrowserError::invalid_parameter(fmt::format("invalid browser internal route '{}'", trimmed)));
    }
    return key;
}

std::expected<void, BrowserError> InternalPages::register_page(std::string_view route, std::string_view entry_asset)
{
    auto key = VELMORA_TRY(normalize_internal_page_route_key(route));
    auto asset = base::trim(entry_asset);
    if (asset.empty())
        return std::unexpected(BrowserError::invalid_parameter("browser internal page entry asset must not be empty"));
    // Arguments are checked before the lock, so a bad route reports its own error even after
    // sealing.
    std::lock_guard lock(m_mutex);
    if (m_sealed)
        return std::unexpected(sealed_error());
    // Registering a route again replaces its asset.
    m_pages.insert_or_assign(std::move(key), std::string(asset));
    return {};
}

std::expected<void, BrowserError> InternalPages::add_document_script(std::string script)
{
    std::lock_guard lock(m_mutex);
    if (m_sealed)
        return std::unexpected(sealed_error());
    // Shared and immutable, so document_scripts copies pointers and not script text. Scripts keep
    // the order they were added in, and duplicates stay.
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
    // A malformed host gives the same empty answer as an unknown one.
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
    // page_for_host normalises the key once more, which changes nothing on a key already
    // normalised. The result is the key, not the asset.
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
    // Built on first use, and the language makes that initialisation thread-safe.
    static InternalPages pages;
    return pages;
}

std::optional<std::string> registered_control_page_route(std::string_view url)
{
    return internal_pages().registered_control_page_route(url);
}

// An empty host means the start page. A registered page is looked up before the built-in "newtab",
// so registering that route takes it over. The target's route holds the asset for a registered
// page and initial_route for the start page.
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

// Wider than registered_control_page_route, which knows registered pages alone: an empty host and
// "newtab" resolve here too.
std::optional<InternalPageTarget> internal_page_target_for_url(std::string_view initial_route, std::string_view url)
{
    if (extract_url_scheme(url) != VELMORA_SCHEME)
        return std::nullopt;
    return internal_page_target_for_host(initial_route, velmora_url_host(url));
}

std::optional<std::string> browser_logic_page_path_for_tab_path(std::string_view initial_route,
    nyapp::NyAppConfig const& config, std::string_view tab_path)
{
    constexpr std::string_view prefix = "/tabs/";
    if (!tab_path.starts_with(prefix))
        return std::nullopt;
    auto id = normalize_runtime_tab_id(tab_path.substr(prefix.size()));
    if (!id)
        return std::nullopt;
    std::optional<std::string> url;
    {
        // Held just long enough to copy the URL, so the page table's mutex is not taken under the
        // tab state lock.
        auto lock = lock_state();
        auto const& tabs = browser_state(lock).tabs;
        auto found = tabs.find(*id);
        if (found == tabs.end())
            return std::nullopt;
        // The pending URL serves a tab that has no current one yet.
        url = found->second.current_url ? found->second.current_url : found->second.pending_url;
    }
    if (!url)
        return std::nullopt;
    auto target = internal_page_target_for_url(initial_route, *url);
    if (!target)
        return std::nullopt;
    // A path from the app's configuration wins; otherwise the target's route is used as it stands.
    if (auto configured = nyapp::find_page_path(config, target->route))
        return configured;
    return std::move(target->route);
}

std::optional<std::string> browser_logic_page_path_for_tab_path(nyapp::NyApp const& app, std::string_view tab_path)
{
    // Other apps may have pages under "/tabs/" of their own.
    if (app.appid() != BROWSER_APP_ID || !tab_path.starts_with("/tabs/"))
        return std::nullopt;
    // A copy: the tab registry's lock is never taken under the app's configuration lock.
    auto const config = app.config_snapshot();
    return browser_logic_page_path_for_tab_path(config.get_initial_route(), config, tab_path);
}

}
