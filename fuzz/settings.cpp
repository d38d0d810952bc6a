// The settings file: whatever reads must write back to a file that reads as the same settings.

#include "fuzz_support.h"

#include <velmora/settings/settings.h>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto settings = settings::parse_settings(text);
    if (!settings)
        return 0;
    auto const written = settings::serialize_settings(*settings);
    auto again = settings::parse_settings(written);
    FUZZ_CHECK(again, "written settings do not read back: " + fuzz::printable(written));
    FUZZ_CHECK(*again == *settings, "written settings read as others: " + fuzz::printable(written));
    return 0;
}
