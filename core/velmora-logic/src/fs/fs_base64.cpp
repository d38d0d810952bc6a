/*
 * Encodes and strictly decodes padded standard base64; the decoder checks symbols, then length and
 * padding, then spare bits, and returns the first failure as text.
 */
#include "fs_members.h"

#include <fmt/format.h>

#include <velmora/base/text/base64.h>

namespace velmora::logic::fs {

std::string base64_encode(std::string_view bytes)
{
    return base::base64_encode(bytes, base::Base64Alphabet::standard, true);
}

std::expected<std::string, std::string> base64_decode(std::string_view text)
{
    // Symbols first, so that a stray character is named wherever it stands.
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            ++padding;
            continue;
        }
        // Once a "=" was seen no symbol may follow: "AA=A" fails with symbol 65, offset 3.
        if (base::base64_value(static_cast<char>(c), base::Base64Alphabet::standard) < 0 || padding > 0)
            return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
    if (text.size() % 4 == 1 && padding == 0)
        return std::unexpected(fmt::format("Invalid input length: {}", text.size()));
    // Missing padding is refused too: "QUI" has 3 characters, and 3 % 4 is not 0.
    if (text.size() % 4 != 0 || padding > 2 || (padding > 0 && text.size() - padding < 2))
        return std::unexpected(std::string("Invalid padding"));
    auto const symbols = text.size() - padding;
    auto decoded = base::base64_decode_symbols(text.substr(0, symbols), base::Base64Alphabet::standard);
    if (!decoded) {
        // Symbols and length were checked above, so only the last symbol's spare bits remain.
        auto const last = symbols - 1;
        // "QR==" ends here: R is 17, binary 010001, and its low four bits belong to no byte, so
        // the text names symbol 82, offset 1.
        return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[last]), last));
    }
    return std::move(*decoded);
}

}
