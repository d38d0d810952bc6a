// One decoded record from the network: an update service's description of a package, read
// with the strict reader and then put through the checks the update drivers run on it.

#include "fuzz_support.h"

#include <velmora/json/decode.h>
#include <velmora/update/package.h>
#include <velmora/update/version.h>

#include <nlohmann/json.hpp>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto info = json::parse_as<update::UpdatePackageInfo>(text);
    if (!info) {
        (void)info.error().text();
        return 0;
    }
    // A package is always what is installed when the installed files carry its own version
    // and checksum.
    FUZZ_CHECK(!info->checksum_differs(info->sha256), "a checksum differs from itself: " + fuzz::printable(info->sha256));
    FUZZ_CHECK(info->matches_installed(info->version, info->sha256),
        "a package does not match its own version: " + fuzz::printable(info->version));
    (void)info->checksum_differs(std::nullopt);
    (void)update::normalize_checksum(info->sha256);
    if (auto version = update::Version::parse(info->version)) {
        auto again = update::Version::parse(version->to_string());
        FUZZ_CHECK(again && *again == *version, "a version does not read back from its text: " + version->to_string());
    }
    if (auto compatible = info->ensure_runtime_compatible(update::SDK_RUNTIME_VERSION, "host app"); !compatible)
        (void)compatible.error().to_update_error();
    if (info->min_runtime)
        (void)update::ensure_runtime_satisfies(*info->min_runtime, info->version, "host app", info->version);
    return 0;
}
