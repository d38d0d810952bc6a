/*
 * Decides whether a link belongs to this product, breaks it into an app link target and hands that
 * target to the installed handler. Control runs from `deliver` through the two `dispatch`
 * overloads into `parse_with_scan_server`, which checks the host before it looks at path or query.
 * Parsing has three results that `dispatch` keeps apart: an error text (the link is ours but
 * malformed), an empty optional (not ours) and a target. The accepted hosts are read from
 * configuration and environment on each call, and the handler comes from the navigation slots
 * passed in.
 */
#include <velmora/service/applink.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/service_env.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace velmora::service::applink {

namespace {

constexpr std::string_view HTTPS_PREFIX = "https://";

// The parts of an absolute URI that the scan-server rule compares.
struct UriParts {
    std::string scheme;
    std::string authority;
    std::string path;
};

// Accepts an absolute URI with "//" after its scheme, so "mailto:a" gives nothing. The scheme is
// lower-cased for later comparison while authority and path keep their spelling; query and
// fragment are cut off and not examined.
std::optional<UriParts> parse_uri(std::string_view text)
{
    auto const colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    auto const scheme = text.substr(0, colon);
    auto const is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!is_alpha(scheme.front()))
        return std::nullopt;
    for (char c : scheme) {
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    auto rest = text.substr(colon + 1);
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);
    auto const end = rest.find_first_of("/?#");
    UriParts parts { base::to_ascii_lower(scheme), std::string(rest.substr(0, end)), {} };
    if (end != std::string_view::npos) {
        auto tail = rest.substr(end);
        parts.path = std::string(tail.substr(0, tail.find_first_of("?#")));
    }
    // Refuses spaces, control characters and DEL. The byte must be unsigned here: as a signed
    // char, UTF-8 bytes above 0x7F would be negative and count as <= 0x20.
    for (unsigned char c : parts.authority + parts.path) {
        if (c <= 0x20 || c == 0x7F)
            return std::nullopt;
    }
    return parts;
}

std::string_view host_of_authority(std::string_view authority)
{
    return authority.substr(0, authority.find(':'));
}

// A second way for a link to be accepted when its host is not. Both URIs must be https, and the
// link's path must be exactly "/nyapp/open"; the server's own path is not compared. Hosts match in
// any letter case and ports by value, so "h" matches "H:443" but not "h:8443".
bool scan_server_accepts(std::string_view link, std::string_view scan_server)
{
    auto const target = parse_uri(link);
    auto const server = parse_uri(scan_server);
    if (!target || !server)
        return false;
    if (target->scheme != "https" || server->scheme != "https")
        return false;
    if ((target->path.empty() ? std::string("/") : target->path) != "/nyapp/open")
        return false;
    if (target->authority.empty() || server->authority.empty())
        return false;
    // User information refuses the match outright, whereas the link parser strips it before taking
    // the host.
    if (target->authority.find('@') != std::string::npos || server->authority.find('@') != std::string::npos)
        return false;
    auto const target_host = host_of_authority(target->authority);
    auto const server_host = host_of_authority(server->authority);
    if (target_host.empty() || server_host.empty() || !base::equals_ignoring_ascii_case(target_host, server_host))
        return false;
    auto const target_port = https_port(target->authority);
    auto const server_port = https_port(server->authority);
    return target_port && server_port && *target_port == *server_port;
}

// Without a loaded configuration every host passes. A non-empty list then decides alone; the
// runner flag counts only when the configuration is loaded and its list is empty.
bool host_accepted(std::string_view host, LinkHosts const& hosts)
{
    if (!hosts.config_loaded)
        return true;
    if (!hosts.hosts.empty()) {
        for (auto const& entry : hosts.hosts) {
            if (base::equals_ignoring_ascii_case(host, entry))
                return true;
        }
        return false;
    }
    return hosts.runner;
}

// Keeps empty pieces: "a&&b" gives "a", "" and "b", and an empty text gives one empty piece. The
// pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    while (true) {
        auto const at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            break;
        text.remove_prefix(at + 1);
    }
    return pieces;
}

}

LinkHosts process_link_hosts()
{
    LinkHosts hosts;
    hosts.config_loaded = app_context::app_config() != nullptr;
    if (hosts.config_loaded)
        hosts.hosts = app_context::service_app_link_hosts();
    // A variable that is set but blank does not count as a runner.
    if (char const* runner = std::getenv("VELMORA_RUNNER"))
        hosts.runner = !base::is_blank(runner);
    return hosts;
}

std::optional<std::uint8_t> hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// Decodes percent escapes alone; a '+' stays a plus. "%41" becomes (4 << 4) | 1 = 0x41, "A". An
// escape cut short, as in "%4", fails, and so does a result that is not valid UTF-8. The error
// quotes the whole component as a JSON string.
std::expected<std::string, std::string> decode_component(std::string_view component)
{
    auto const failure = [&] {
        return std::unexpected(
            "invalid percent encoding in " + json::write_compact(json::Value(std::string(component))));
    };
    std::string decoded;
    decoded.reserve(component.size());
    for (std::size_t i = 0; i < component.size(); ++i) {
        if (component[i] != '%') {
            decoded += component[i];
            continue;
        }
        auto const high = i + 1 < component.size() ? hex_value(component[i + 1]) : std::nullopt;
        auto const low = i + 2 < component.size() ? hex_value(component[i + 2]) : std::nullopt;
        if (!high || !low)
            return failure();
        decoded += static_cast<char>((*high << 4) | *low);
        // Skips the two digits; the loop's own increment passes the '%'.
        i += 2;
    }
    if (!base::is_valid_utf8(decoded))
        return failure();
    return decoded;
}

std::optional<std::uint16_t> https_port(std::string_view authority)
{
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;
    auto const colon = authority.find(':');
    if (colon == std::string_view::npos)
        return 443;
    auto const digits = authority.substr(colon + 1);
    // Five digits give at most 99999, so the sum below cannot overflow 32 bits before the range
    // check.
    if (digits.empty() || digits.size() > 5)
        return std::nullopt;
    std::uint32_t port = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

std::expected<std::optional<AppLinkTarget>, std::string> parse_with_scan_server(
    std::string_view link, std::optional<std::string_view> scan_server, LinkHosts const& hosts)
{
    // 1. and 2.
    auto const url = base::trim(link);
    if (!url.starts_with(HTTPS_PREFIX))
        return std::nullopt;
    // The authority ends at the first '/', '?' or '#', so an '@' later in the link cannot shift
    // the host.
    auto const after = url.substr(HTTPS_PREFIX.size());
    auto const authority_end = after.find_first_of("/?#");
    auto authority = after.substr(0, authority_end);
    std::string_view tail = authority_end == std::string_view::npos ? std::string_view("/") : after.substr(authority_end);

    // 3. User information plays no part in the host.
    if (auto const at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    auto const host = base::trim(authority.substr(0, authority.find(':')));
    if (host.empty())
        return std::unexpected("missing host");

    // 4.
    if (!host_accepted(host, hosts) && !(scan_server && scan_server_accepts(url, *scan_server)))
        return std::nullopt;

    // 5.
    tail = tail.substr(0, tail.find('#'));
    // The fragment is already gone here, so a '?' inside it does not start a query.
    auto const question = tail.find('?');
    auto const path = tail.substr(0, question);
    std::optional<std::string_view> raw_query;
    if (question != std::string_view::npos)
        raw_query = tail.substr(question + 1);

    AppLinkTarget target;
    // The url keeps its fragment and the whole query, including parameters that are taken out
    // below.
    target.url = std::string(url);

    // 6.
    constexpr std::string_view NYAPP = "/nyapp/";
    if (!path.starts_with(NYAPP)) {
        // Outside "/nyapp/" the query passes through raw, with a "channel" parameter left in it.
        target.query = std::string(raw_query.value_or(""));
        return target;
    }
    target.nyapp_form = true;

    // 7.
    auto const remainder = path.substr(NYAPP.size());
    bool const open_form = remainder == "open";
    if (!open_form) {
        if (remainder.starts_with("open/"))
            return std::unexpected("unsupported /nyapp/open subpath");
        // Splitting comes before decoding, so an encoded slash stays part of its component. A bare
        // trailing slash, as in "/nyapp/shop/", leaves the path unset.
        auto const slash = remainder.find('/');
        auto const app_part = remainder.substr(0, slash);
        if (app_part.empty())
            return std::unexpected("missing nyapp appId");
        auto app_id = VELMORA_TRY(decode_component(app_part));
        target.app_id = std::move(app_id);
        if (slash != std::string_view::npos && slash + 1 < remainder.size()) {
            auto page = VELMORA_TRY(decode_component(remainder.substr(slash + 1)));
            target.path = std::move(page);
        }
    }

    // 8.
    std::string kept;
    if (raw_query) {
        for (auto const piece : split(*raw_query, '&')) {
            if (piece.empty())
                continue;
            auto const equals = piece.find('=');
            auto const raw_key = piece.substr(0, equals);
            auto const raw_value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
            // Every key is decoded to be compared, so a bad escape in any key fails the link. The
            // value of a kept parameter is not decoded and may hold one.
            auto key = VELMORA_TRY(decode_component(raw_key));
            if (key == "channel") {
                auto value = VELMORA_TRY(decode_component(raw_value));
                auto channel = VELMORA_TRY(update::parse_channel(value));
                target.channel = channel;
                continue;
            }
            // Only the open form reads app id and path from the query; in the other form these
            // keys stay in it. When a key repeats, the last value wins.
            if (open_form && (key == "appId" || key == "appid" || key == "path")) {
                auto value = VELMORA_TRY(decode_component(raw_value));
                (key == "path" ? target.path : target.app_id) = std::move(value);
                continue;
            }
            if (!kept.empty())
                kept += '&';
            // Appends the raw piece, so its escapes survive for whoever decodes the query later:
            // "x=%20&&y" is kept as "x=%20&y".
            kept += piece;
        }
    }
    target.query = std::move(kept);
    return target;
}

std::expected<std::optional<AppLinkTarget>, std::string> parse_with_scan_server(
    std::string_view link, std::optional<std::string_view> scan_server)
{
    return parse_with_scan_server(link, scan_server, process_link_hosts());
}

AppLinkOutcome dispatch(std::string_view link, bool scan, LinkHosts const& hosts,
    std::optional<std::string_view> scan_server, navigation::NavigationSlots const& slots)
{
    // The scan server can widen the accepted hosts for scanned links only.
    auto parsed = parse_with_scan_server(link, scan ? scan_server : std::nullopt, hosts);
    if (!parsed)
        return AppLinkOutcome::Failed;
    if (!*parsed)
        return AppLinkOutcome::NotAppLink;
    // A scanned link must have the "/nyapp/" form; other links on an accepted host are left to the
    // caller.
    if (scan && !(*parsed)->nyapp_form)
        return AppLinkOutcome::NotAppLink;
    // Looked up after parsing, so a foreign link answers NotAppLink even while no handler is
    // installed.
    auto const* handler = slots.app_link_handler.get();
    if (!handler || !*handler)
        return AppLinkOutcome::Failed;
    // The target is moved into the handler, so `parsed` must not be read afterwards. Codes other
    // than 1 and 0 count as failure.
    switch ((*handler)(std::move(**parsed))) {
    case 1:
        return AppLinkOutcome::Opened;
    case 0:
        return AppLinkOutcome::NotAppLink;
    default:
        return AppLinkOutcome::Failed;
    }
}

AppLinkOutcome dispatch(std::string_view link, bool scan, navigation::NavigationSlots const& slots)
{
    std::optional<std::string> server;
    if (scan)
        server = app_context::service_velmora_server();
    // The view points into `server`, which must stay alive until the call below returns.
    std::optional<std::string_view> server_view;
    if (server)
        server_view = *server;
    return dispatch(link, scan, process_link_hosts(), server_view, slots);
}

AppLinkOutcome deliver(std::string_view link, navigation::NavigationSlots const& slots)
{
    return dispatch(link, false, slots);
}

}
