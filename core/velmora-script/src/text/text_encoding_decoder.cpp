/*
 * Appends the UTF-16 form of a byte stream to the caller's string, which is extended and not
 * cleared. make_decoder chooses among hand-written state machines, a 256-entry lookup table and a
 * live ICU converter by the exact lower-case encoding name. Input may be cut anywhere: the
 * multi-byte decoders carry an unfinished sequence from one decode call to the next, and a call
 * with flush set ends the stream. Tables for single-byte encodings are built on first use under a
 * mutex and then shared by the decoders that refer to them, while each ICU-backed decoder owns its
 * converter.
 */
#include "text_encoding_decoder.h"

#include <velmora/base/threads/kept_past_exit.h>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

namespace velmora::script::text {

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

// Expects a code point of at most 0x10FFFF that is no surrogate; the byte ranges checked in
// Utf8Decoder guarantee both. U+1F600, for example, leaves 0xF600 after the subtraction, whose
// upper bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
void append_code_point(std::u16string& out, std::uint32_t cp)
{
    if (cp >= 0x10000) {
        out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// The Encoding Standard's UTF-8 decoder: one U+FFFD per maximal invalid subpart, with a byte
// that breaks a sequence looked at again as the start of the next one.
class Utf8Decoder final : public Decoder {
public:
    explicit Utf8Decoder(ErrorMode mode)
        : m_fatal(mode == ErrorMode::Fatal)
    {
    }

    bool decode(std::span<std::uint8_t const> bytes, bool flush, std::u16string& out) override
    {
        // Whole sequences never yield more units than bytes: four bytes make two units, and a bad
        // byte makes one U+FFFD.
        out.reserve(out.size() + bytes.size());
        std::size_t i = 0;
        while (i < bytes.size()) {
            std::uint8_t const byte = bytes[i];
            if (m_needed == 0) {
                // Runs of ASCII are the common case.
                if (byte < 0x80) {
                    std::size_t end = i + 1;
                    while (end < bytes.size() && bytes[end] < 0x80)
                        ++end;
                    out.append(bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.begin() + static_cast<std::ptrdiff_t>(end));
                    i = end;
                    continue;
                }
                // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to
                // the error branch together with stray continuation bytes and 0xF5 and above.
                if (byte >= 0xC2 && byte <= 0xDF) {
                    m_needed = 1;
                    m_code_point = byte & 0x1F;
                } else if (byte >= 0xE0 && byte <= 0xEF) {
                    // The narrowed bounds reject bad sequences at their second byte: after 0xE0
                    // anything below 0xA0 would be overlong, and after 0xED anything above 0x9F
                    // would encode a surrogate.
                    if (byte == 0xE0)
                        m_lower = 0xA0;
                    if (byte == 0xED)
                        m_upper = 0x9F;
                    m_needed = 2;
                    m_code_point = byte & 0xF;
                } else if (byte >= 0xF0 && byte <= 0xF4) {
                    // In the same way, 0xF0 needs at least 0x90 to reach U+10000, and 0xF4 allows
                    // at most 0x8F to stay within U+10FFFF.
                    if (byte == 0xF0)
                        m_lower = 0x90;
                    if (byte == 0xF4)
                        m_upper = 0x8F;
                    m_needed = 3;
                    m_code_point = byte & 0x7;
                } else if (!error(out)) {
                    return false;
                }
                ++i;
                continue;
            }
            // The bytes E2 82 41 come here at 41: the unfinished E2 82 becomes one U+FFFD and 41
            // is then decoded as "A". The reset comes before error() so that a fatal return also
            // leaves no half sequence behind.
            if (byte < m_lower || byte > m_upper) {
                reset();
                if (!error(out))
                    return false;
                // The index is not advanced. This cannot loop forever, because m_needed is now 0
                // and the lead-byte branch consumes the byte.
                continue; // the byte starts over
            }
            // A narrowed range holds for the second byte only; later ones take the full
            // 0x80..0xBF.
            m_lower = 0x80;
            m_upper = 0xBF;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            m_code_point = (m_code_point << 6) | (byte & 0x3F);
            ++i;
            if (++m_seen == m_needed) {
                append_code_point(out, m_code_point);
                reset();
            }
        }
        // Without flush an unfinished sequence is no error; it stays in the members for the next
        // call. With flush it gives a single U+FFFD, however many of its bytes were seen.
        if (flush && m_needed != 0) {
            reset();
            return error(out);
        }
        return true;
    }

private:
    // The result tells the caller whether to go on: false in fatal mode, with nothing written, and
    // true once the replacement is appended.
    bool error(std::u16string& out)
    {
        if (m_fatal)
            return false;
        out += REPLACEMENT;
        return true;
    }
    void reset()
    {
        m_code_point = 0;
        m_needed = 0;
        m_seen = 0;
        m_lower = 0x80;
        m_upper = 0xBF;
    }

    bool m_fatal;
    std::uint32_t m_code_point = 0;
    unsigned m_needed = 0;
    unsigned m_seen = 0;
    // Bounds for the next continuation byte, meaningful only while m_needed is not 0. They must be
    // back at 0x80..0xBF before a new lead byte is read, since the lead branches only ever tighten
    // them.
    std::uint8_t m_lower = 0x80;
    std::uint8_t m_upper = 0xBF;
};

// Carries two kinds of leftover between calls: the first byte of a split code unit, and a lead
// surrogate whose partner has not arrived. Both may be pending at once.
class Utf16Decoder final : public Decoder {
public:
    Utf16Decoder(bool big_endian, ErrorMode mode)
        : m_big_endian(big_endian)
        , m_fatal(mode == ErrorMode::Fatal)
    {
    }

    bool decode(std::span<std::uint8_t const> bytes, bool flush, std::u16string& out) override
    {
        out.reserve(out.size() + bytes.size() / 2 + 1);
        for (std::uint8_t const byte : bytes) {
            if (!m_lead_byte) {
                m_lead_byte = byte;
                continue;
            }
            // The stored byte is the high half for big endian and the low half otherwise, so 3D D8
            // in little endian reads as 0xD83D.
            auto const unit = m_big_endian ? static_cast<char16_t>((*m_lead_byte << 8) | byte)
                                           : static_cast<char16_t>((byte << 8) | *m_lead_byte);
            m_lead_byte.reset();
            if (!unit_in(unit, out))
                return false;
        }
        // A held surrogate and an odd byte left together count as one error and give one U+FFFD.
        // Both are cleared first, so the decoder starts afresh even after a fatal result.
        if (flush && (m_lead_byte || m_lead_surrogate)) {
            m_lead_byte.reset();
            m_lead_surrogate.reset();
            return error(out);
        }
        return true;
    }

private:
    // A lead surrogate is held back and not written until its trail arrives, so the output never
    // contains an unpaired one. The sequence D83D 0041 gives U+FFFD and then "A"; D83D D83D gives
    // U+FFFD and holds the second unit as the new lead.
    bool unit_in(char16_t unit, std::u16string& out)
    {
        if (m_lead_surrogate) {
            char16_t const lead = *m_lead_surrogate;
            m_lead_surrogate.reset();
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                out += lead;
                out += unit;
                return true;
            }
            // The unit that broke the pair is looked at again on its own.
            if (!error(out))
                return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            m_lead_surrogate = unit;
            return true;
        }
        // A trail surrogate that gets this far has no lead before it.
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return error(out);
        out += unit;
        return true;
    }
    bool error(std::u16string& out)
    {
        if (m_fatal)
            return false;
        out += REPLACEMENT;
        return true;
    }

    bool m_big_endian;
    bool m_fatal;
    std::optional<std::uint8_t> m_lead_byte;
    std::optional<char16_t> m_lead_surrogate;
};

// A byte-to-code-unit table; 0 marks a byte with no mapping (no single-byte encoding maps
// a byte other than 0x00 to U+0000).
using ByteTable = std::array<char16_t, 256>;

// Each byte stands alone, so nothing is carried between calls and the flush flag is ignored. The
// table is held by reference and must outlive the decoder, which is why the tables passed in have
// static or kept storage.
class TableDecoder final : public Decoder {
public:
    TableDecoder(ByteTable const& table, ErrorMode mode)
        : m_table(table)
        , m_fatal(mode == ErrorMode::Fatal)
    {
    }

    bool decode(std::span<std::uint8_t const> bytes, bool, std::u16string& out) override
    {
        out.reserve(out.size() + bytes.size());
        for (std::uint8_t const byte : bytes) {
            char16_t const unit = m_table[byte];
            // The byte 0x00 really maps to U+0000, so a zero entry is an error for the other bytes
            // only.
            if (unit == 0 && byte != 0) {
                if (m_fatal)
                    return false;
                out += REPLACEMENT;
            } else {
                out += unit;
            }
        }
        return true;
    }

private:
    ByteTable const& m_table;
    bool m_fatal;
};

struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterClose>;

// ICU's own substitution writes U+001A for some converters; the web always wants U+FFFD.
void substitute_replacement(void const*, UConverterToUnicodeArgs* args, char const*, int32_t, UConverterCallbackReason reason,
    UErrorCode* status)
{
    // The reasons above this one report a reset, close or clone of the converter; there is no bad
    // input then, and writing would put a stray U+FFFD into the text.
    if (reason > UCNV_IRREGULAR)
        return;
    *status = U_ZERO_ERROR;
    UChar const replacement = REPLACEMENT;
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, status);
}

// Null when ICU cannot open the converter or set the callback. The error mode is fixed here
// through that callback: stopping makes ucnv_toUnicode return a failure, while substituting lets
// it run on.
ConverterPtr open_converter(char const* name, ErrorMode mode)
{
    UErrorCode status = U_ZERO_ERROR;
    ConverterPtr converter(ucnv_open(name, &status));
    if (U_FAILURE(status))
        return nullptr;
    status = U_ZERO_ERROR;
    if (mode == ErrorMode::Fatal)
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    else
        ucnv_setToUCallBack(converter.get(), substitute_replacement, nullptr, nullptr, nullptr, &status);
    return U_SUCCESS(status) ? std::move(converter) : nullptr;
}

// Unfinished sequences and shift states live inside the converter, so one converter serves one
// stream at a time.
class IcuDecoder final : public Decoder {
public:
    explicit IcuDecoder(ConverterPtr converter)
        : m_converter(std::move(converter))
    {
    }

    bool decode(std::span<std::uint8_t const> bytes, bool flush, std::u16string& out) override
    {
        auto const* source = reinterpret_cast<char const*>(bytes.data());
        auto const* const source_end = source + bytes.size();
        std::size_t written = out.size();
        // A first guess at the room needed: with 10 units already in the string and 4 new bytes it
        // becomes 34. The constant 16 also keeps the size above zero, so doubling it later does
        // make progress.
        out.resize(written + bytes.size() * 2 + 16);
        while (true) {
            UErrorCode status = U_ZERO_ERROR;
            // Both pointers are taken anew on each pass because a resize may move the string's
            // storage.
            auto* target = reinterpret_cast<UChar*>(out.data() + written);
            auto* const target_end = reinterpret_cast<UChar*>(out.data() + out.size());
            ucnv_toUnicode(m_converter.get(), &target, target_end, &source, source_end, nullptr, flush, &status);
            written = static_cast<std::size_t>(reinterpret_cast<char16_t*>(target) - out.data());
            // A full buffer is no decoding error. ICU has advanced the source and keeps any units
            // that did not fit, so the next pass resumes there with more room.
            if (status == U_BUFFER_OVERFLOW_ERROR) {
                out.resize(out.size() * 2);
                continue;
            }
            // Cuts off the unused tail, on failure too, so what was decoded before the error stays
            // in the string.
            out.resize(written);
            if (U_FAILURE(status)) {
                // Drops the bad sequence from the converter's state, so that a later call does not
                // start in the middle of it.
                ucnv_resetToUnicode(m_converter.get());
                return false;
            }
            return true;
        }
    }

private:
    ConverterPtr m_converter;
};

struct IcuName {
    std::string_view encoding;
    char const* converter;
};

// The ICU converter behind each legacy encoding. GBK decodes as gb18030, as the web does.
constexpr IcuName ICU_NAMES[] = {
    { "big5", "Big5-HKSCS" },
    { "euc-jp", "EUC-JP" },
    { "euc-kr", "windows-949" },
    { "gb18030", "gb18030" },
    { "gbk", "gb18030" },
    { "ibm866", "IBM866" },
    { "iso-2022-jp", "ISO-2022-JP" },
    { "iso-8859-10", "ISO-8859-10" },
    { "iso-8859-13", "ISO-8859-13" },
    { "iso-8859-14", "ISO-8859-14" },
    { "iso-8859-15", "ISO-8859-15" },
    { "iso-8859-16", "" }, // built in
    { "iso-8859-2", "ISO-8859-2" },
    { "iso-8859-3", "ISO-8859-3" },
    { "iso-8859-4", "ISO-8859-4" },
    { "iso-8859-5", "ISO-8859-5" },
    { "iso-8859-6", "ISO-8859-6" },
    { "iso-8859-7", "ISO-8859-7" },
    { "iso-8859-8", "ISO-8859-8" },
    { "iso-8859-8-i", "ISO-8859-8" },
    { "koi8-r", "KOI8-R" },
    { "koi8-u", "KOI8-U" },
    { "macintosh", "macos-0_2-10.2" },
    { "shift_jis", "windows-31j" },
    { "windows-1250", "windows-1250" },
    { "windows-1251", "windows-1251" },
    { "windows-1252", "windows-1252" },
    { "windows-1253", "windows-1253" },
    { "windows-1254", "windows-1254" },
    { "windows-1255", "windows-1255" },
    { "windows-1256", "windows-1256" },
    { "windows-1257", "windows-1257" },
    { "windows-1258", "windows-1258" },
    { "windows-874", "windows-874" },
    { "x-mac-cyrillic", "macos-7_3-10.2" },
};

// Null means that no entry exists, as for "replacement". An encoding built in here still needs its
// entry, because make_decoder gives up on a null before it looks for a table.
char const* icu_name(std::string_view encoding)
{
    for (auto const& entry : ICU_NAMES) {
        if (entry.encoding == encoding)
            return entry.converter;
    }
    return nullptr;
}

// Expects the web's encoding name and not ICU's converter name: euc-kr is multi-byte, yet its
// converter "windows-949" would match the prefix test.
bool is_single_byte(std::string_view encoding)
{
    return encoding == "ibm866" || encoding.starts_with("iso-8859-") || encoding.starts_with("koi8-")
        || encoding == "macintosh" || encoding.starts_with("windows-") || encoding == "x-mac-cyrillic";
}

// ISO-8859-16 from 0xA0 on; ICU's data on this system lacks it.
constexpr char16_t ISO_8859_16_HIGH[96] = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,
};

// The table of a single-byte encoding, built once from ICU's converter. Where the web's
// tables differ from the vendor tables ICU ships, the web's entries win: bytes below 0x80 are
// ASCII in every one (IBM's code page 866 moves three controls), the Windows code pages give
// the bytes they leave unassigned in 0x80..0x9F the C1 control of the same value, windows-874
// has no private-use characters, windows-1253 leaves 0xAA unassigned (ICU maps it to U+00AA),
// windows-1255 has U+05BA at 0xCA, and KOI8-U has the Belarusian short U at 0xAE and 0xBE.
ByteTable const* single_byte_table(std::string_view encoding)
{
    // Kept past the exit: a script on a logic worker may decode as the process's statics go.
    struct Tables {
        std::mutex mutex;
        // Entries are never erased and each table has its own allocation, so the pointers handed
        // out stay good as the map grows. The transparent comparison lets a string_view be looked
        // up without making a string.
        std::map<std::string, std::unique_ptr<ByteTable>, std::less<>> built;
    };
    static base::KeptPastExit<Tables> made;
    // Held during the build as well, so two threads asking for the same new encoding build it
    // once.
    std::lock_guard lock(made->mutex);
    auto& tables = made->built;
    if (auto found = tables.find(encoding); found != tables.end())
        return found->second.get();
    auto table = std::make_unique<ByteTable>();
    if (encoding == "iso-8859-16") {
        for (unsigned byte = 0; byte < 0xA0; ++byte)
            (*table)[byte] = static_cast<char16_t>(byte);
        // The 96 entries fill 0xA0..0xFF exactly; byte 0xA4 takes index 4, the euro sign U+20AC.
        std::copy(std::begin(ISO_8859_16_HIGH), std::end(ISO_8859_16_HIGH), table->begin() + 0xA0);
    } else {
        // Fatal mode is needed here: with substitution an unmapped byte would come back as U+FFFD
        // and pass for a real mapping.
        auto converter = open_converter(icu_name(encoding), ErrorMode::Fatal);
        // A failure is not stored, so a later request tries to open the converter again.
        if (!converter)
            return nullptr;
        for (unsigned byte = 0; byte < 256; ++byte) {
            if (byte < 0x80) {
                (*table)[byte] = static_cast<char16_t>(byte);
                continue;
            }
            // Clears what a failed byte may have left, so each byte is converted on its own.
            ucnv_resetToUnicode(converter.get());
            char const in = static_cast<char>(byte);
            char const* source = &in;
            UChar units[4];
            UChar* target = units;
            UErrorCode status = U_ZERO_ERROR;
            ucnv_toUnicode(converter.get(), &target, units + 4, &source, &in + 1, nullptr, true, &status);
            // Only a result of exactly one unit fits a table slot; anything else is marked
            // unmapped.
            bool const mapped = U_SUCCESS(status) && target - units == 1;
            (*table)[byte] = mapped ? static_cast<char16_t>(units[0]) : 0;
        }
    }
    if (encoding.starts_with("windows-")) {
        for (unsigned byte = 0x80; byte < 0xA0; ++byte) {
            // Only empty slots are filled, so 0x80 in windows-1252 keeps its euro sign.
            if ((*table)[byte] == 0)
                (*table)[byte] = static_cast<char16_t>(byte);
        }
    }
    if (encoding == "windows-874") {
        for (auto& unit : *table) {
            if (unit >= 0xE000 && unit <= 0xF8FF)
                unit = 0;
        }
    }
    if (encoding == "windows-1253")
        (*table)[0xAA] = 0;
    if (encoding == "windows-1255")
        (*table)[0xCA] = 0x05BA;
    if (encoding == "koi8-u") {
        (*table)[0xAE] = 0x045E;
        (*table)[0xBE] = 0x040E;
    }
    return tables.emplace(std::string(encoding), std::move(table)).first->second.get();
}

// Bytes from 0x80 up land in the private-use area, 0x80 at U+F780 and 0xFF at U+F7FF. No byte but
// 0x00 gets a zero, so this table never causes a decoding error in either mode.
ByteTable const& user_defined_table()
{
    static ByteTable const table = [] {
        ByteTable made {};
        for (unsigned byte = 0; byte < 256; ++byte)
            made[byte] = static_cast<char16_t>(byte < 0x80 ? byte : 0xF780 + byte - 0x80);
        return made;
    }();
    return table;
}

}

std::unique_ptr<Decoder> make_decoder(std::string_view encoding, ErrorMode mode)
{
    if (encoding == "utf-8")
        return std::make_unique<Utf8Decoder>(mode);
    if (encoding == "utf-16le" || encoding == "utf-16be")
        return std::make_unique<Utf16Decoder>(encoding == "utf-16be", mode);
    if (encoding == "x-user-defined")
        return std::make_unique<TableDecoder>(user_defined_table(), mode);
    char const* name = icu_name(encoding);
    if (!name)
        return nullptr;
    // Must come before the plain converter path; otherwise the web's corrections to ICU's tables
    // would be bypassed.
    if (is_single_byte(encoding)) {
        auto const* table = single_byte_table(encoding);
        return table ? std::make_unique<TableDecoder>(*table, mode) : nullptr;
    }
    auto converter = open_converter(name, mode);
    return converter ? std::make_unique<IcuDecoder>(std::move(converter)) : nullptr;
}

}
