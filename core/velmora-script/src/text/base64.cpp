/*
 * Converts between script strings and base64 for the `atob` and `btoa` natives. Script strings
 * carry binary data here with one byte per UTF-16 unit, so decoded bytes are widened to units and
 * input units are narrowed to bytes. Unusable text makes a native return null, while a failed
 * string conversion is passed on as an error.
 */
#include "base64.h"

#include "engine/runtime_impl.h"

#include <velmora/base/text/base64.h>

namespace velmora::script {

namespace {

bool is_ascii_whitespace(char16_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Borrows the string's own buffer, so the view is valid only while the `JsString` lives.
std::u16string_view units_of(JSStringRef string)
{
    return { reinterpret_cast<char16_t const*>(JSStringGetCharactersPtr(string)), JSStringGetLength(string) };
}

JSValueRef make_latin1_string(JSContextRef ctx, std::string_view bytes)
{
    std::u16string units(bytes.size(), u'\0');
    // Going through unsigned char keeps byte 0xE9 as unit 0x00E9; a signed char would be extended
    // to 0xFFE9.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        units[i] = static_cast<unsigned char>(bytes[i]);
    JsString string(JSStringCreateWithCharacters(reinterpret_cast<JSChar const*>(units.data()), units.size()));
    return JSValueMakeString(ctx, string.get());
}

}

std::optional<std::string> forgiving_base64_decode(std::u16string_view input)
{
    std::u16string data;
    data.reserve(input.size());
    for (char16_t c : input) {
        if (!is_ascii_whitespace(c))
            data += c;
    }
    // Padding is removed only from a length that is a multiple of 4: "QQ==" becomes "QQ", but
    // "QQ=" keeps its sign and goes to the lookup below. The length is at least 4 here, so the
    // second `back()` has a character to read.
    if (data.size() % 4 == 0 && !data.empty() && data.back() == u'=') {
        data.pop_back();
        if (data.back() == u'=')
            data.pop_back();
    }
    // One character left over carries 6 bits, too few for a byte.
    if (data.size() % 4 == 1)
        return std::nullopt;
    std::string out;
    out.reserve(data.size() / 4 * 3 + 2);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char16_t c : data) {
        // The range check comes before the narrowing cast, which would otherwise turn a unit such
        // as 0x0141 into 'A'.
        auto const value = c < 128 ? base::base64_value(static_cast<char>(c), base::Base64Alphabet::standard) : -1;
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits == 24) {
            out += static_cast<char>(buffer >> 16);
            out += static_cast<char>((buffer >> 8) & 0xFF);
            out += static_cast<char>(buffer & 0xFF);
            buffer = 0;
            bits = 0;
        }
    }
    // Two characters left over hold 12 bits, of which the low 4 are dropped: "QQ" gives 16 * 64 +
    // 16 = 1040, and 1040 >> 4 is 65, 'A'. Three hold 18 bits and drop 2, so "QUI" gives 'A' and
    // 'B'.
    if (bits == 12) {
        out += static_cast<char>(buffer >> 4);
    } else if (bits == 18) {
        out += static_cast<char>(buffer >> 10);
        out += static_cast<char>((buffer >> 2) & 0xFF);
    }
    return out;
}

std::string base64_encode(std::span<std::uint8_t const> bytes)
{
    return base::base64_encode(bytes, base::Base64Alphabet::standard, true);
}

bool define_base64_natives(JSContextRef ctx, JSObjectRef host)
{
    auto atob = define_function(ctx, host, "atob", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        JSValueRef exception = nullptr;
        JsString text(JSValueToStringCopy(call.ctx, call.arg(0), &exception));
        if (exception || !text.get())
            return std::unexpected(error_from_exception(call.ctx, exception));
        auto decoded = forgiving_base64_decode(units_of(text.get()));
        if (!decoded)
            return JSValueMakeNull(call.ctx);
        return make_latin1_string(call.ctx, *decoded);
    });
    auto btoa = define_function(ctx, host, "btoa", 1, [](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        JSValueRef exception = nullptr;
        JsString text(JSValueToStringCopy(call.ctx, call.arg(0), &exception));
        if (exception || !text.get())
            return std::unexpected(error_from_exception(call.ctx, exception));
        auto const units = units_of(text.get());
        std::string bytes(units.size(), '\0');
        for (std::size_t i = 0; i < units.size(); ++i) {
            // A unit above 0xFF has no single-byte form, so the whole call gives null instead of a
            // truncated result.
            if (units[i] > 0xFF)
                return JSValueMakeNull(call.ctx);
            bytes[i] = static_cast<char>(units[i]);
        }
        auto const encoded = base64_encode(
            std::span(reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size()));
        return make_string(call.ctx, encoded);
    });
    return atob && btoa;
}

}
