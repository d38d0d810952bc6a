#pragma once

// Application links: https addresses on the product's configured link hosts that open a
// mini-app instead of a web page. Two forms name a mini-app: "/nyapp/open?appId=..&path=.."
// and "/nyapp/{appId}/{page path}"; any other path on a link host is still a link, naming
// none (the handler then opens the home mini-app). A link is outside input: parsing never
// fails on any text, and what it cannot read becomes an error that opens nothing.

#include <velmora/service/navigation.h>
#include <velmora/update/channel.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::service::applink {

struct AppLinkTarget {
    std::string url;    // the whole link as received, trimmed
    std::string app_id; // percent-decoded; empty when the link names no mini-app
    std::string path;   // the page path, percent-decoded; empty when none
    std::string query;  // the pieces the parser did not consume, as they appeared, joined by "&"
    std::optional<update::Channel> channel;
    bool nyapp_form = false; // the path began with "/nyapp/"

    friend bool operator==(AppLinkTarget const&, AppLinkTarget const&) = default;
};

// What became of a link; crosses the user-interface bridge as 0, 1 or -1.
enum class AppLinkOutcome : std::int32_t { NotAppLink = 0, Opened = 1, Failed = -1 };

// Where link hosts come from. The process's configuration by default; tests give their own.
struct LinkHosts {
    bool config_loaded = false;
    std::vector<std::string> hosts; // the running environment's link hosts, empty entries dropped
    bool runner = false;            // VELMORA_RUNNER is set to a non-blank value
};
LinkHosts process_link_hosts();

// The link taken apart; nothing when the text is not an application link; an error text
// ("missing host", "unsupported /nyapp/open subpath", "missing nyapp appId", "invalid percent
// encoding in {}", "invalid channel: {}") when it is one but cannot be read. A host outside
// the configured ones is still accepted for the exact path "/nyapp/open" when it and its port
// equal those of the scan server.
std::expected<std::optional<AppLinkTarget>, std::string> parse_with_scan_server(
    std::string_view link, std::optional<std::string_view> scan_server, LinkHosts const& hosts);
std::expected<std::optional<AppLinkTarget>, std::string> parse_with_scan_server(
    std::string_view link, std::optional<std::string_view> scan_server);

// Parses and hands the link to APP_LINK_HANDLER. With `scan` the link came from a scanned
// code: the cloud server may stand in for a link host, and only "/nyapp/" links count.
AppLinkOutcome dispatch(std::string_view link, bool scan,
    navigation::NavigationSlots const& slots = navigation::navigation_slots());
AppLinkOutcome dispatch(std::string_view link, bool scan, LinkHosts const& hosts,
    std::optional<std::string_view> scan_server, navigation::NavigationSlots const& slots);
// dispatch without the scan flag: links from the system, push links, the control socket.
AppLinkOutcome deliver(std::string_view link, navigation::NavigationSlots const& slots = navigation::navigation_slots());

// Percent-decodes one component into UTF-8 text ('+' stays '+'); "invalid percent encoding
// in \"{component}\"" for a stray '%' or bytes that are not UTF-8.
std::expected<std::string, std::string> decode_component(std::string_view component);

// The effective port of an https authority ("host", "host:8443"): 443 without a port;
// nothing for user information, a bare ':', a non-digit or a port beyond 16 bits.
std::optional<std::uint16_t> https_port(std::string_view authority);

// The value of one hexadecimal digit, either case.
std::optional<std::uint8_t> hex_value(char c);

}
