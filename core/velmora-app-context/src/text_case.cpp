/*
 * Upper-cases UTF-8 text through ICU under the root locale, so the machine's language has no say:
 * "i" gives "I" under Turkish too.
 */
#include <velmora/app_context/text_case.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace velmora::app_context {

std::string to_upper_case(std::string_view text)
{
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

}
