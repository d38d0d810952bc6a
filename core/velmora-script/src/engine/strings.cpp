#include "embedded_script.h"
#include "runtime_impl.h"

#include <velmora/base/text/strings.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

// The engine's scripts, exported by its library without a declaration in the public headers.
extern "C" OpaqueJSScript* JSScriptCreateReferencingImmortalASCIIText(JSContextGroupRef, JSStringRef url,
    int starting_line, char const* source, std::size_t length, JSStringRef* error_message, int* error_line);
extern "C" JSValueRef JSScriptEvaluate(JSContextRef, OpaqueJSScript*, JSValueRef this_value, JSValueRef* exception);
extern "C" void JSScriptRelease(OpaqueJSScript*);

namespace velmora::script {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Whether every byte is ASCII and none is NUL, eight bytes at a time: messages of many
// kilobytes come through here.
bool ascii_without_nul(std::string_view text)
{
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        // A high bit, or a zero byte.
        if ((word & HIGH) || ((word - ONES) & ~word & HIGH))
            return false;
    }
    for (; at < text.size(); ++at)
        if (text[at] == '\0' || static_cast<unsigned char>(text[at]) >= 0x80)
            return false;
    return true;
}

// Decodes one code point at `i`, advancing it; an ill-formed part yields one U+FFFD, as decoders
// on the web give for each maximal invalid subpart.
char32_t decode_utf8(std::string_view text, std::size_t& i)
{
    auto const lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    char32_t cp;
    if (auto const length = base::decode_utf8(text, i, cp)) {
        i += length;
        return cp;
    }
    i += base::ill_formed_utf8_length(text, i);
    return REPLACEMENT;
}

// The engine string of a name, made once for the process: a logic worker's thread is new when
// its first context defines the API, so its own cache starts empty, and the names are the same
// on every thread. The engine's strings are immutable and counted atomically, made for use from
// any thread. The table keeps a bounded number of names (those the runtime and its APIs use come
// first; names scripts make up at run time may not fit) and lives as long as the process.
JSStringRef shared_name(std::string_view name, std::size_t hash)
{
    constexpr std::size_t CAPACITY = 8192;
    struct Entry {
        std::string name;
        JSStringRef string = nullptr;
    };
    struct Table {
        std::mutex mutex;
        std::unordered_multimap<std::size_t, Entry> entries;
    };
    static auto& table = *new Table;
    std::lock_guard lock(table.mutex);
    auto [first, last] = table.entries.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if (it->second.name == name)
            return JSStringRetain(it->second.string);
    }
    JSStringRef string = make_engine_string(name);
    if (table.entries.size() < CAPACITY)
        table.entries.emplace(hash, Entry { std::string(name), JSStringRetain(string) });
    return string;
}

}

JsString::JsString(std::string_view text)
    : m_string(make_engine_string(text))
{
}

JsName::JsName(std::string_view name)
{
    constexpr std::size_t SLOTS = 512;
    constexpr std::size_t LONGEST = 64;
    struct Slot {
        std::string name;
        JSStringRef string = nullptr;
    };
    struct Cache {
        std::array<Slot, SLOTS> slots;
        ~Cache()
        {
            for (auto& slot : slots)
                if (slot.string)
                    JSStringRelease(slot.string);
        }
    };
    if (name.size() > LONGEST) {
        m_string = make_engine_string(name);
        return;
    }
    thread_local Cache cache;
    auto const hash = std::hash<std::string_view> {}(name);
    auto& slot = cache.slots[hash % SLOTS];
    if (!slot.string || slot.name != name) {
        if (slot.string)
            JSStringRelease(slot.string);
        slot.name.assign(name);
        slot.string = shared_name(name, hash);
    }
    m_string = JSStringRetain(slot.string);
}

JSStringRef make_engine_string(std::string_view text)
{
    // ASCII text (names, most of what the runtime passes) goes in through the engine's UTF-8
    // entry, which keeps it as one byte a character: the engine then makes property names and
    // string values from it without narrowing sixteen-bit units back first. A NUL inside the text
    // would end a C string early, so such text takes the general path.
    if (ascii_without_nul(text)) {
        constexpr std::size_t INLINE = 256;
        if (text.size() < INLINE) {
            std::array<char, INLINE> buffer;
            std::copy(text.begin(), text.end(), buffer.begin());
            buffer[text.size()] = '\0';
            return JSStringCreateWithUTF8CString(buffer.data());
        }
        return JSStringCreateWithUTF8CString(std::string(text).c_str());
    }
    std::u16string units;
    units.resize(text.size());
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        // ASCII, most of any text here (the runtime's scripts, names), goes over unit by unit.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            units[out++] = static_cast<char16_t>(text[i++]);
            continue;
        }
        char32_t const cp = decode_utf8(text, i);
        if (cp >= 0x10000) {
            // Four bytes of UTF-8 make the two units of a surrogate pair: the buffer has room.
            units[out++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units[out++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units[out++] = static_cast<char16_t>(cp);
        }
    }
    return JSStringCreateWithCharacters(reinterpret_cast<JSChar const*>(units.data()), out);
}

JSStringRef embedded_script(char const* source)
{
    // Never destroyed: worker threads may evaluate while the process exits.
    static auto& mutex = *new std::mutex;
    static auto& made = *new std::unordered_map<char const*, JSStringRef>;
    std::lock_guard lock(mutex);
    auto& string = made[source];
    if (!string)
        string = JSStringCreateWithUTF8CString(source);
    return string;
}

namespace {

// The engine's own form of a script: the text stays ours (it lives as long as the process), and
// the engine keeps the string it makes of it, with its hash, for every evaluation.
OpaqueJSScript* engine_script(Runtime::Impl* runtime, JSContextRef ctx, char const* source, std::string_view url)
{
    if (!runtime || JSContextGetGroup(ctx) != runtime->group)
        return nullptr;
    auto [entry, added] = runtime->embedded_scripts.try_emplace(source);
    auto& kept = entry->second;
    if (added) {
        // Text that is not ASCII, or does not parse, stays with the general path, which reports
        // the syntax error as any evaluation does.
        kept.url.assign(url);
        std::optional<JsString> source_url;
        if (!url.empty())
            source_url.emplace(url);
        kept.script = JSScriptCreateReferencingImmortalASCIIText(runtime->group, source_url ? source_url->get() : nullptr, 1,
            source, std::strlen(source), nullptr, nullptr);
    }
    // The engine's script carries the address it was made with.
    return kept.url == url ? kept.script : nullptr;
}

}

void release_embedded_scripts(std::unordered_map<char const*, EmbeddedScript>& scripts)
{
    for (auto& [source, kept] : scripts) {
        if (kept.script)
            JSScriptRelease(kept.script);
    }
    scripts.clear();
}

std::expected<JSValueRef, ScriptError> evaluate_embedded(JSContextRef ctx, char const* source, std::string_view url)
{
    if (auto* context = context_of(ctx); context && context->is_shutting_down())
        return std::unexpected(ScriptError::context_closed());
    auto* runtime = Runtime::Impl::current();
    ScriptRun run(runtime);
    JSValueRef exception = nullptr;
    JSValueRef result = run.enter(
        [&](JSValueRef* thrown) {
            if (auto* script = engine_script(runtime, ctx, source, url))
                return JSScriptEvaluate(ctx, script, nullptr, thrown);
            std::optional<JsString> source_url;
            if (!url.empty())
                source_url.emplace(url);
            return JSEvaluateScript(ctx, embedded_script(source), nullptr, source_url ? source_url->get() : nullptr, 1, thrown);
        },
        &exception);
    if (exception)
        return std::unexpected(error_from_exception(ctx, exception));
    return result ? result : JSValueMakeUndefined(ctx);
}

std::string string_from_js(JSStringRef string)
{
    std::string out;
    if (!string)
        return out;
    auto const* units = JSStringGetCharactersPtr(string);
    std::size_t const length = JSStringGetLength(string);
    // The ASCII start of the text, mostly all of it, unit for byte.
    std::size_t i = 0;
    out.resize(length);
    for (; i < length && units[i] < 0x80; ++i)
        out[i] = static_cast<char>(units[i]);
    out.resize(i);
    if (i == length)
        return out;
    out.reserve(length + (length - i) * 2);
    for (; i < length; ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = REPLACEMENT;
        }
        base::append_utf8(out, cp);
    }
    return out;
}

JSValueRef make_string(JSContextRef ctx, std::string_view text)
{
    JsString string(text);
    return JSValueMakeString(ctx, string.get());
}

std::expected<std::optional<std::string>, ScriptError> to_well_formed_string(JSContextRef ctx, JSValueRef value)
{
    JSValueRef exception = nullptr;
    JsString string(JSValueToStringCopy(ctx, value, &exception));
    if (exception || !string.get())
        return std::unexpected(error_from_exception(ctx, exception ? exception : JSValueMakeUndefined(ctx)));
    auto const* units = JSStringGetCharactersPtr(string.get());
    std::size_t const length = JSStringGetLength(string.get());
    for (std::size_t i = 0; i < length; ++i) {
        auto const unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
            ++i;
        else if (unit >= 0xD800 && unit <= 0xDFFF)
            return std::optional<std::string>();
    }
    return std::optional(string_from_js(string.get()));
}

std::expected<std::string, ScriptError> to_string(JSContextRef ctx, JSValueRef value)
{
    JSValueRef exception = nullptr;
    JsString string(JSValueToStringCopy(ctx, value, &exception));
    if (exception || !string.get())
        return std::unexpected(error_from_exception(ctx, exception ? exception : JSValueMakeUndefined(ctx)));
    return string_from_js(string.get());
}

}
