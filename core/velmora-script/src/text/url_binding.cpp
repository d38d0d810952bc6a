// URL and URLSearchParams. The classes are written in script; the URL record, its parser and
// the form encoding live in C++ (url_*.cpp) and reach the classes through private natives. A
// URL object holds its record as an instance of a hidden native class.

#include <velmora/script/text/url.h>

#include <velmora/base/try.h>

#include "script_sources.h"
#include "engine/streams_support.h"
#include "engine/runtime_impl.h"
#include "url_record.h"


namespace velmora::script {

namespace {

constexpr std::string_view RECORD_CLASS = "URLRecord";

// Changes only the pointer type and checks nothing, so a caller must already know that the value
// is an object, as serialize_form does through JSValueIsObject.
JSObjectRef as_object(JSValueRef value) { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value)); }

struct RecordObject final : NativeObject {
    explicit RecordObject(url::UrlRecord r)
        : record(std::move(r))
    {
    }
    url::UrlRecord record;
};

// The pointer leads into the script-owned object, so it is for use within the native call and not
// to be stored.
std::expected<url::UrlRecord*, ScriptError> record_arg(CallArgs const& call)
{
    auto* object = native_cast<RecordObject>(call.ctx, call.arg(0), RECORD_CLASS);
    if (!object)
        return std::unexpected(ScriptError::type_error("Illegal invocation"));
    return &object->record;
}

std::expected<url::Part, ScriptError> part_arg(CallArgs const& call)
{
    double const index = JSValueToNumber(call.ctx, call.arg(1), nullptr);
    // Written as a negated range so that NaN, which is what undefined converts to, is refused too.
    // A fraction is cut off by the cast: 2.7 selects part 2. The script's numbers must follow the
    // order of url::Part.
    if (!(index >= 0 && index < url::PART_COUNT))
        return std::unexpected(ScriptError::type_error("unknown URL part"));
    return static_cast<url::Part>(static_cast<unsigned>(index));
}

// Text that does not parse gives null, which leaves the reaction to the script; errors come from
// failed conversions and instance creation. Only undefined means "no base": any other value, null
// included, goes through to_string and is parsed.
std::expected<JSValueRef, ScriptError> parse_record(CallArgs const& call)
{
    auto input = VELMORA_TRY(to_string(call.ctx, call.arg(0)));
    std::optional<url::UrlRecord> base;
    if (!JSValueIsUndefined(call.ctx, call.arg(1))) {
        auto base_text = VELMORA_TRY(to_string(call.ctx, call.arg(1)));
        base = url::parse(base_text);
        if (!base)
            return JSValueMakeNull(call.ctx);
    }
    // The parser borrows the base by pointer, so `base` has to live until this call returns.
    auto parsed = url::parse(input, base ? &*base : nullptr);
    if (!parsed)
        return JSValueMakeNull(call.ctx);
    auto instance = VELMORA_TRY(make_instance(call.ctx, RECORD_CLASS, std::make_unique<RecordObject>(std::move(*parsed))));
    return instance;
}

std::expected<JSValueRef, ScriptError> get_record_part(CallArgs const& call)
{
    auto record = VELMORA_TRY(record_arg(call));
    auto part = VELMORA_TRY(part_arg(call));
    return make_string(call.ctx, url::get_part(*record, part));
}

std::expected<JSValueRef, ScriptError> set_record_part(CallArgs const& call)
{
    auto record = VELMORA_TRY(record_arg(call));
    auto part = VELMORA_TRY(part_arg(call));
    // Converted before the record is touched, so a failed conversion leaves it unchanged. Nothing
    // about the outcome of set_part reaches the script, which gets undefined either way.
    auto value = VELMORA_TRY(to_string(call.ctx, call.arg(2)));
    url::set_part(*record, part, value);
    return JSValueMakeUndefined(call.ctx);
}

// null and "" are different answers: a URL without '?' has no query, one ending in a bare '?' has
// an empty one.
std::expected<JSValueRef, ScriptError> get_query(CallArgs const& call)
{
    auto record = VELMORA_TRY(record_arg(call));
    auto const& query = record->query;
    return query ? make_string(call.ctx, *query) : JSValueMakeNull(call.ctx);
}

std::expected<JSValueRef, ScriptError> set_query(CallArgs const& call)
{
    auto record = VELMORA_TRY(record_arg(call));
    if (JSValueIsNull(call.ctx, call.arg(1))) {
        record->query.reset();
    } else {
        auto value = VELMORA_TRY(to_string(call.ctx, call.arg(1)));
        // Stored exactly as given, with no percent-encoding here, so the text must already be in
        // encoded form.
        record->query = std::move(value);
    }
    return JSValueMakeUndefined(call.ctx);
}

std::expected<JSValueRef, ScriptError> parse_form(CallArgs const& call)
{
    auto input = VELMORA_TRY(to_string(call.ctx, call.arg(0)));
    auto const pairs = url::parse_form(input);
    ArrayBuilder items(call.ctx);
    for (auto const& [name, value] : pairs) {
        JSValueRef pair[] = { make_string(call.ctx, name), make_string(call.ctx, value) };
        items.push(JSObjectMakeArray(call.ctx, 2, pair, nullptr));
    }
    return items.array();
}

// Joins the pairs in list order: [["a","1"],["b","2"]] becomes a=1&b=2. The '&' and '=' added here
// are separators and bypass serialize_form_component, which gets just the names and values.
std::expected<JSValueRef, ScriptError> serialize_form(CallArgs const& call)
{
    if (!JSValueIsObject(call.ctx, call.arg(0)))
        return std::unexpected(ScriptError::type_error("a list of pairs is required"));
    JSObjectRef list = as_object(call.arg(0));
    auto length = VELMORA_TRY(get_property(call.ctx, list, "length"));
    auto const count = static_cast<unsigned>(JSValueToNumber(call.ctx, length, nullptr));
    std::string out;
    for (unsigned i = 0; i < count; ++i) {
        JSValueRef exception = nullptr;
        JSValueRef pair = JSObjectGetPropertyAtIndex(call.ctx, list, i, &exception);
        if (exception || !JSValueIsObject(call.ctx, pair))
            return std::unexpected(ScriptError::type_error("a list of pairs is required"));
        if (i)
            out += '&';
        for (unsigned k = 0; k < 2; ++k) {
            auto text = VELMORA_TRY(to_string(call.ctx, JSObjectGetPropertyAtIndex(call.ctx, as_object(pair), k, nullptr)));
            if (k)
                out += '=';
            url::serialize_form_component(out, text);
        }
    }
    return make_string(call.ctx, out);
}

}

// Defines the hidden class first, because the "parse" native makes instances of it, then hands the
// natives to the script as one object. A failing step returns its error at once, and what was done
// before it stays in place.
std::expected<void, ScriptError> install_url(Context& context)
{
    JSContextRef ctx = global_context(context);
    if (!find_class(ctx, RECORD_CLASS)) {
        auto defined = define_class(ctx, { .name = std::string(RECORD_CLASS), .expose = false });
        VELMORA_TRY_VOID(defined);
    }
    JSObjectRef native = JSObjectMake(ctx, nullptr, nullptr);
    auto registry = VELMORA_TRY(platform_detail::platform_registry(ctx));
    VELMORA_TRY_VOID(set_property(ctx, native, "registry", registry));
    struct Entry {
        char const* name;
        unsigned length;
        std::expected<JSValueRef, ScriptError> (*body)(CallArgs const&);
    };
    // The names are the keys under which the script finds the natives, so renaming one needs the
    // same change in js::url.
    for (auto const& entry : { Entry { "parse", 2, parse_record }, Entry { "get", 2, get_record_part },
             Entry { "set", 3, set_record_part }, Entry { "query", 1, get_query }, Entry { "setQuery", 2, set_query },
             Entry { "parseForm", 1, parse_form }, Entry { "serializeForm", 1, serialize_form } }) {
        VELMORA_TRY_VOID(define_function(ctx, native, entry.name, entry.length, entry.body));
    }
    auto factory = VELMORA_TRY(evaluate(ctx, js::url, "velmora:url"));
    JSValueRef args[] = { native };
    VELMORA_TRY_VOID(call_function(ctx, factory, nullptr, args));
    return {};
}

// Gives C++ callers the parts without a script context. A base that is given but does not parse
// fails the whole call, even if the input is absolute.
std::optional<UrlParts> parse_url(std::string_view input, std::optional<std::string_view> base)
{
    std::optional<url::UrlRecord> base_record;
    if (base) {
        base_record = url::parse(*base);
        if (!base_record)
            return std::nullopt;
    }
    auto record = url::parse(input, base_record ? &*base_record : nullptr);
    if (!record)
        return std::nullopt;
    using url::Part;
    auto part = [&](Part p) { return url::get_part(*record, p); };
    // Filled by position, so the order must match the fields of UrlParts.
    return UrlParts { part(Part::Href), part(Part::Origin), part(Part::Protocol), part(Part::Username),
        part(Part::Password), part(Part::Host), part(Part::Hostname), part(Part::Port), part(Part::Pathname),
        part(Part::Search), part(Part::Hash) };
}

}
