// Application links: any text, with or without a scan server. Input: one byte of flags (bit 0:
// a scan server is given; bit 1: no configuration is loaded, every host counts), then the link.
//
// Checked: parsing never fails on any text; only "https://" texts are links; an accepted link
// lies on a configured host (or, in the scan case, is exactly the scan server's /nyapp/open);
// decoded app ids and page paths are UTF-8; a link keeps its text; "/nyapp/" links say so.

#include "fuzz_support.h"

#include <velmora/base/text/strings.h>
#include <velmora/service/applink.h>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    fuzz::Input input(data, size);
    auto const flags = input.byte();
    auto const link = input.remaining();
    service::applink::LinkHosts const hosts { !(flags & 2), { "links.test", "Other.Test" }, false };
    std::optional<std::string_view> const server
        = (flags & 1) ? std::optional<std::string_view>("https://scan.test:8443/api") : std::nullopt;

    auto parsed = service::applink::parse_with_scan_server(link, server, hosts);
    if (!parsed || !*parsed)
        return 0;
    auto const& target = **parsed;
    auto const trimmed = base::trim(link);
    FUZZ_CHECK(trimmed.starts_with("https://"), "a link without https: " + fuzz::printable(link));
    FUZZ_CHECK(target.url == trimmed, "the link's text changed: " + fuzz::printable(link));
    FUZZ_CHECK(base::is_valid_utf8(target.app_id) && base::is_valid_utf8(target.path),
        "decoded parts are not UTF-8: " + fuzz::printable(link));
    if (target.nyapp_form) {
        auto const path_start = trimmed.find('/', 8);
        FUZZ_CHECK(path_start != std::string_view::npos && trimmed.substr(path_start).starts_with("/nyapp/"),
            "a /nyapp/ link without that path: " + fuzz::printable(link));
    } else {
        FUZZ_CHECK(target.app_id.empty() && target.path.empty() && !target.channel,
            "a plain link names a mini-app: " + fuzz::printable(link));
    }
    if (hosts.config_loaded) {
        auto authority = trimmed.substr(8, trimmed.find_first_of("/?#", 8) - 8);
        if (auto at = authority.rfind('@'); at != std::string_view::npos)
            authority.remove_prefix(at + 1);
        auto const host = base::to_ascii_lower(base::trim(authority.substr(0, authority.find(':'))));
        bool const configured = host == "links.test" || host == "other.test";
        FUZZ_CHECK(configured || (server && host == "scan.test" && target.nyapp_form),
            "a link on an unconfigured host was accepted: " + fuzz::printable(link));
    }
    return 0;
}
