#include <velmora/base/ids/uuid.h>

#include <velmora/base/ids/random.h>

#include <array>
#include <cstdio>
#include <cstdlib>

namespace velmora::base {

std::string random_uuid_v4()
{
    std::array<unsigned char, 16> bytes {};
    if (!random_bytes(bytes)) {
        // Identifiers name grants and capabilities, so a guessable one would be unsafe, and a
        // source that failed for good never comes back: asking again would spin for ever.
        std::fputs("velmora: the kernel's random source failed; no identifier can be made\n", stderr);
        std::abort();
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}
