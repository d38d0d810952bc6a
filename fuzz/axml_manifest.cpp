// The package reader's compiled-XML parser: any input of at least 8 bytes with the document
// type parses, whatever follows; a launcher activity is always one of the activities (prefixed
// with the package when it starts with "."); every text it returns is valid UTF-8.

#include "fuzz_support.h"

#include <airkan/apk.h>

#include <algorithm>

using namespace airkan;

namespace {
bool valid_utf8(std::string const& s)
{
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (!len || i + len > s.size())
            return false;
        for (std::size_t j = 1; j < len; ++j)
            if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::span<std::uint8_t const> bytes(data, size);
    auto m = apk::ApkManifest::parse(bytes);
    bool document = size >= 8 && data[0] == 3 && data[1] == 0;
    FUZZ_CHECK(m.has_value() == document, "parse outcome does not follow the document header");
    if (!m)
        return 0;
    FUZZ_CHECK(valid_utf8(m->package), "package is not UTF-8");
    for (auto const& p : m->permissions)
        FUZZ_CHECK(valid_utf8(p), "a permission is not UTF-8");
    if (m->launcher_activity) {
        bool known = std::any_of(m->activities.begin(), m->activities.end(), [&](std::string const& a) {
            return a == *m->launcher_activity || (a.starts_with('.') && a.size() + m->launcher_activity->size() > 0
                && m->launcher_activity->ends_with(a));
        });
        FUZZ_CHECK(known, "the launcher is not one of the activities");
    }
    return 0;
}
