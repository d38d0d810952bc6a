#pragma once

// Keeping a libcurl transfer to the addresses a network guard admitted, for every HTTP layer
// of ours that drives libcurl: the host name resolves only to those addresses, and each
// connection is checked against them just before it is made, whatever libcurl's name cache
// holds. Header-only: only code that links libcurl includes it.

#include <velmora/base/net/curl_easy.h>

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::base::curl {

// An address a pinned transfer may connect to, as the socket layer spells it.
struct PinnedAddress {
    int family = AF_UNSPEC;
    std::array<unsigned char, 16> bytes {};
};
using PinnedAddresses = std::vector<PinnedAddress>;

inline std::optional<PinnedAddress> pinned_address(std::string const& text)
{
    PinnedAddress address;
    if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1)
        address.family = AF_INET;
    else if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1)
        address.family = AF_INET6;
    else
        return std::nullopt;
    return address;
}

inline PinnedAddresses pinned_addresses(std::vector<std::string> const& texts)
{
    PinnedAddresses out;
    for (auto const& text : texts)
        if (auto address = pinned_address(text))
            out.push_back(*address);
    return out;
}

// CURLOPT_OPENSOCKETFUNCTION of a pinned transfer; its CURLOPT_OPENSOCKETDATA is the
// transfer's PinnedAddresses. A connection to any other address is refused.
inline curl_socket_t open_pinned_socket(void* user, curlsocktype purpose, curl_sockaddr* address)
{
    auto const& pins = *static_cast<PinnedAddresses const*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN) {
        auto const* raw = reinterpret_cast<sockaddr const*>(&address->addr);
        bool allowed = false;
        for (auto const& pin : pins) {
            if (pin.family != raw->sa_family)
                continue;
            if (pin.family == AF_INET)
                allowed = std::memcmp(&reinterpret_cast<sockaddr_in const*>(raw)->sin_addr, pin.bytes.data(), 4) == 0;
            else
                allowed = std::memcmp(&reinterpret_cast<sockaddr_in6 const*>(raw)->sin6_addr, pin.bytes.data(), 16) == 0;
            if (allowed)
                break;
        }
        if (!allowed)
            return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

// The CURLOPT_RESOLVE entry that maps the URL's host name and port (as libcurl reads them) to
// the pinned addresses; none for an address literal, which libcurl connects to without a
// lookup.
inline std::optional<std::string> resolve_entry(std::string const& url, std::vector<std::string> const& addresses)
{
    std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* host_text = nullptr;
    char* port_text = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host_text, 0) != CURLUE_OK)
        return std::nullopt;
    std::unique_ptr<char, TextFree> host(host_text);
    if (curl_url_get(parsed.get(), CURLUPART_PORT, &port_text, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return std::nullopt;
    std::unique_ptr<char, TextFree> port(port_text);
    std::string const name(host.get());
    if (name.starts_with('[') || pinned_address(name))
        return std::nullopt;
    std::string entry = name + ":" + port.get() + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0)
            entry += ',';
        entry += addresses[i].find(':') == std::string::npos ? addresses[i] : "[" + addresses[i] + "]";
    }
    return entry;
}

}
