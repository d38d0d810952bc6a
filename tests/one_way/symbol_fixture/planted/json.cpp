// JSON read past the project's bounded readers, under the names other code gives the readers.
#include <JavaScriptCore/JavaScript.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

namespace nl = nlohmann;
using Doc = nl::ordered_json;

Doc read_through_an_alias(std::string const& text) { return Doc::parse(text, nullptr, false); }

nl::json read_from_a_stream(std::string const& text)
{
    std::istringstream in(text);
    nl::json value;
    in >> value;
    return value;
}

bool checked_without_bound(std::string const& text) { return nl::json::accept(text); }

nl::json read_binary(std::vector<std::uint8_t> const& bytes) { return nl::json::from_cbor(bytes); }

// The engine's own reader, through a pointer, and the GLib binding's.
extern "C" JSValueRef (*const engine_reader)(JSContextRef, JSStringRef) = &JSValueMakeFromJSONString;
JSCValue* read_by_the_binding(JSCContext* context, char const* text) { return jsc_value_new_from_json(context, text); }

// GLib's JSON parser, declared here rather than through its headers.
extern "C" int json_parser_load_from_data(void* parser, char const* data, long length, void** error);
int read_by_glib(void* parser, char const* text) { return json_parser_load_from_data(parser, text, -1, nullptr); }
