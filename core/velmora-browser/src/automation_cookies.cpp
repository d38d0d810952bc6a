#include <velmora/browser/automation.h>

#include "automation_wait.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/webview/webview.h>

#include <algorithm>
#include <cctype>

namespace velmora::browser {

namespace {

std::string trimmed(std::string_view text)
{
    auto const begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos)
        return {};
    auto const end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

std::string unbracketed(std::string text)
{
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        return text.substr(1, text.size() - 2);
    return text;
}

// The host and path of a URL; none when it has no host.
std::optional<std::pair<std::string, std::string>> host_and_path(std::string const& url)
{
    auto const scheme_end = url.find("://");
    if (scheme_end == std::string::npos || scheme_end == 0)
        return std::nullopt;
    auto const authority_begin = scheme_end + 3;
    auto const authority_end = url.find_first_of("/?#", authority_begin);
    auto authority = url.substr(authority_begin, authority_end == std::string::npos ? std::string::npos : authority_end - authority_begin);
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority = authority.substr(at + 1);
    std::string host;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        host = authority.substr(0, close == std::string::npos ? std::string::npos : close + 1);
    } else
        host = authority.substr(0, authority.find(':'));
    host = base::to_ascii_lower(unbracketed(trimmed(host)));
    if (host.empty())
        return std::nullopt;
    std::string path = "/";
    if (authority_end != std::string::npos && url[authority_end] == '/') {
        auto const path_end = url.find_first_of("?#", authority_end);
        path = url.substr(authority_end, path_end == std::string::npos ? std::string::npos : path_end - authority_end);
    }
    return std::pair { host, path };
}

template<class T>
Result<T> answered(std::optional<std::expected<T, webview::WebViewError>> answer)
{
    if (!answer)
        return std::unexpected(BrowserAutomationError::webview(webview::WebViewError::generic("the web view did not answer")));
    if (!*answer)
        return std::unexpected(BrowserAutomationError::webview(answer->error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(**answer);
}

}

bool cookie_matches_url(webview::WebViewCookie const& cookie, std::optional<std::string> const& url)
{
    if (!url)
        return true;
    auto parts = host_and_path(*url);
    if (!parts)
        return true;
    auto const& [host, request_path] = *parts;
    std::string domain = cookie.domain;
    while (!domain.empty() && domain.front() == '.')
        domain.erase(0, 1);
    domain = base::to_ascii_lower(unbracketed(trimmed(domain)));
    if (domain.empty())
        return false;
    bool const domain_ok = domain == host
        || (!cookie.host_only && host.size() > domain.size() && host.ends_with("." + domain));
    if (!domain_ok)
        return false;
    auto path = trimmed(cookie.path);
    // One character put in, not a literal assigned: GCC 12's optimiser warns falsely (-Wrestrict)
    // about the copy of a literal into a string it may overlap.
    if (path.empty())
        path.assign(1, '/');
    if (path == "/" || path == request_path)
        return true;
    if (!request_path.starts_with(path))
        return false;
    return path.back() == '/' || request_path[path.size()] == '/';
}

Result<std::vector<webview::WebViewCookie>> list_all_cookies(std::string const& tab_id)
{
    auto view = VELMORA_TRY(automation::browser_tab_webview(tab_id));
    return answered<std::vector<webview::WebViewCookie>>(automation::await_answer(view->list_cookies()));
}

Result<std::vector<webview::WebViewCookie>> list_cookies(std::string const& tab_id)
{
    auto url = VELMORA_TRY(current_url(tab_id));
    auto all = list_all_cookies(tab_id);
    if (!all)
        return all;
    std::erase_if(*all, [&](webview::WebViewCookie const& cookie) { return !cookie_matches_url(cookie, url); });
    return all;
}

Result<void> set_cookie(std::string const& tab_id, webview::WebViewCookieSetRequest request)
{
    if (trimmed(request.url).empty()) {
        auto url = VELMORA_TRY(current_url(tab_id));
        if (!url)
            return std::unexpected(BrowserAutomationError::native_input("cookie url is required when tab has no current URL"));
        request.url = *url;
    }
    auto view = VELMORA_TRY(automation::browser_tab_webview(tab_id));
    return answered<void>(automation::await_answer(view->set_cookie(std::move(request))));
}

Result<void> delete_cookie(std::string const& tab_id, std::string const& name, std::string const& domain, std::string const& path)
{
    auto view = VELMORA_TRY(automation::browser_tab_webview(tab_id));
    return answered<void>(automation::await_answer(view->delete_cookie(name, domain, path)));
}

Result<void> clear_cookies(std::string const& tab_id)
{
    auto view = VELMORA_TRY(automation::browser_tab_webview(tab_id));
    return answered<void>(automation::await_answer(view->clear_cookies()));
}

}
