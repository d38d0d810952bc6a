/*
 * Reduces a URL to a form in which spellings differing only in scheme or host case, fragment or
 * one final slash come out equal.
 */
#include <velmora/browser_shell/url_match.h>

#include <velmora/base/text/strings.h>

namespace velmora::browser_shell {

std::string normalize_url(std::string_view url)
{
    std::string_view text = base::trim(url);
    if (auto hash = text.find('#'); hash != std::string_view::npos)
        text = text.substr(0, hash);
    if (text.ends_with('/'))
        text.remove_suffix(1);
    auto marker = text.find("://");
    if (marker == std::string_view::npos)
        return std::string(text);
    auto scheme = text.substr(0, marker);
    auto rest = text.substr(marker + 3);
    auto tail_at = rest.find_first_of("/?");
    auto host = rest.substr(0, tail_at);
    auto tail = tail_at == std::string_view::npos ? std::string_view() : rest.substr(tail_at);
    std::string result = base::to_ascii_lower(scheme);
    result += "://";
    result += base::to_ascii_lower(host);
    result += tail;
    return result;
}

}
