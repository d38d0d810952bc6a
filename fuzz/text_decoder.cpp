// The text decoders of every encoding: decoding a stream in pieces gives what decoding it
// whole gives, and the result is well-formed UTF-16.
//
// Input: one byte choosing the encoding, one byte choosing the error mode and where the stream
// is cut, then the bytes. The bytes are also tried as an encoding label.

#include "fuzz_support.h"

#include "text/text_encoding_decoder.h"

#include <array>

using namespace velmora;
using namespace velmora::script;

namespace {

// The input byte is taken modulo 40, so 0 and 40 both give utf-8. Reordering or inserting entries
// changes what saved inputs decode as.
constexpr std::array<std::string_view, 40> ENCODINGS { "utf-8", "ibm866", "iso-8859-2", "iso-8859-3", "iso-8859-4",
    "iso-8859-5", "iso-8859-6", "iso-8859-7", "iso-8859-8", "iso-8859-8-i", "iso-8859-10", "iso-8859-13", "iso-8859-14",
    "iso-8859-15", "iso-8859-16", "koi8-r", "koi8-u", "macintosh", "windows-874", "windows-1250", "windows-1251",
    "windows-1252", "windows-1253", "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
    "x-mac-cyrillic", "gbk", "gb18030", "big5", "euc-jp", "iso-2022-jp", "shift_jis", "euc-kr", "replacement",
    "utf-16be", "utf-16le", "x-user-defined" };

// Each high surrogate must be followed at once by a low one, and no low one may stand alone: D83D
// DE00 passes, while D83D at the end or DE00 at the start fails.
bool well_formed(std::u16string const& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            // Steps past the low half, which the next turn would take for a stray one.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

std::string units(std::u16string const& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < 64; ++i)
        out += std::to_string(static_cast<unsigned>(text[i])) + " ";
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    fuzz::Input input(data, size);
    auto const encoding = ENCODINGS[input.byte() % ENCODINGS.size()];
    auto const choice = input.byte();
    auto const mode = (choice & 1) ? text::ErrorMode::Fatal : text::ErrorMode::Replacement;
    auto const bytes = input.remaining_bytes();

    (void)text::encoding_for_label(input.remaining());

    auto whole_decoder = text::make_decoder(encoding, mode);
    auto pieces_decoder = text::make_decoder(encoding, mode);
    if (!whole_decoder || !pieces_decoder)
        return 0;

    std::u16string whole;
    bool const whole_ok = whole_decoder->decode(bytes, true, whole);

    // Cut points from a small generator seeded by the choice byte: pieces of 0 to 7 bytes.
    std::u16string pieces;
    bool pieces_ok = true;
    // Setting bit 0, which also picks the mode, makes choices 6 and 7 cut the stream alike under
    // different error modes.
    unsigned state = choice | 1u;
    std::size_t at = 0;
    while (pieces_ok && at < bytes.size()) {
        // From state 1 the first draw is 1103527590, whose upper half 16838 modulo 8 gives 6
        // bytes. A draw of 0 passes an empty piece and leaves the position where it is.
        state = state * 1103515245u + 12345u;
        auto const length = std::min<std::size_t>((state >> 16) % 8, bytes.size() - at);
        pieces_ok = pieces_decoder->decode(bytes.subspan(at, length), false, pieces);
        at += length;
    }
    // An empty last call ends the stream, so that a sequence cut short at the end is handled as in
    // the whole decoding.
    if (pieces_ok)
        pieces_ok = pieces_decoder->decode({}, true, pieces);

    // FUZZ_CHECK evaluates its detail only when the condition fails, so this text is not built for
    // passing inputs.
    auto const detail = [&] {
        std::string_view const text(reinterpret_cast<char const*>(bytes.data()), bytes.size());
        return std::string(encoding) + (mode == text::ErrorMode::Fatal ? " fatal " : " ") + fuzz::printable(text)
            + "\n    whole: " + units(whole) + "\n    pieces: " + units(pieces);
    };
    FUZZ_CHECK(whole_ok == pieces_ok, "decoding in pieces fails differently: " + detail());
    // After a failure the two outputs may have stopped at different points, so only successful
    // ones are compared.
    if (whole_ok)
        FUZZ_CHECK(whole == pieces, "decoding in pieces gives other text: " + detail());
    if (mode == text::ErrorMode::Replacement)
        FUZZ_CHECK(whole_ok, "replacement decoding failed: " + detail());
    FUZZ_CHECK(well_formed(whole), "decoded text is not well-formed UTF-16: " + detail());
    FUZZ_CHECK(!pieces_ok || well_formed(pieces), "decoded pieces are not well-formed UTF-16: " + detail());
    return 0;
}
