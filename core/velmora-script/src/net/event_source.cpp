/*
 * Connects the event stream parser to the script side of event sources. The install step builds a
 * host object with two native functions, one creating a parser and one feeding it a chunk, then
 * hands that object to the bootstrap script. Parser state lives in a native object that script
 * passes back with each chunk, so one parser has to receive a stream's chunks in order.
 */
#include "script_sources.h"
#include "event_source_parser.h"
#include "fetch_native.h"
#include "engine/runtime_impl.h"
#include "engine/streams_support.h"

#include <velmora/base/try.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/net/fetch.h>

namespace velmora::script {

namespace {

constexpr std::string_view PARSER_CLASS = "EventStreamParser";

class ParserObject final : public NativeObject {
public:
    EventStreamParser parser;
};

std::expected<JSValueRef, ScriptError> make_parser(CallArgs const& call)
{
    auto last_event_id = VELMORA_TRY(to_string(call.ctx, call.arg(0)));
    auto parser = std::make_unique<ParserObject>();
    parser->parser = EventStreamParser(std::move(last_event_id));
    auto object = VELMORA_TRY(make_instance(call.ctx, PARSER_CLASS, std::move(parser)));
    return object;
}

JSValueRef text_value(JSContextRef ctx, std::string const& bytes)
{
    // Keeps a byte order mark, since the parser has already dropped the one that may lead the
    // stream; a later one is text. Ill-formed bytes become U+FFFD.
    return fetch_detail::decode_utf8(ctx, std::as_bytes(std::span(bytes.data(), bytes.size())), true);
}

// feed(parser, chunk) -> [{ type, data, lastEventId, fire } | { retry }, ...]
std::expected<JSValueRef, ScriptError> feed_parser(CallArgs const& call)
{
    auto* object = native_cast<ParserObject>(call.ctx, call.arg(0), PARSER_CLASS);
    if (!object)
        return std::unexpected(ScriptError::type_error("not an event stream parser"));
    auto bytes = VELMORA_TRY(fetch_detail::bytes_of(call.ctx, call.arg(1)));
    // The parser copies what it keeps, so its items no longer refer to the chunk's memory when
    // script objects are created below. A chunk that completes no line gives an empty array.
    auto items = object->parser.feed(std::string_view(reinterpret_cast<char const*>(bytes.data()), bytes.size()));
    ArrayBuilder values(call.ctx);
    for (auto const& item : items) {
        JSObjectRef value = JSObjectMake(call.ctx, nullptr, nullptr);
        // Script numbers are doubles, so times above 2^53 may be rounded; the parser's ceiling of
        // 2^64 - 1 arrives as 2^64.
        if (auto const* retry = std::get_if<EventStreamParser::Retry>(&item)) {
            (void)set_property(call.ctx, value, "retry", JSValueMakeNumber(call.ctx, static_cast<double>(retry->milliseconds)));
        } else {
            auto const& dispatch = std::get<EventStreamParser::Dispatch>(item);
            (void)set_property(call.ctx, value, "type", text_value(call.ctx, dispatch.type));
            (void)set_property(call.ctx, value, "data", text_value(call.ctx, dispatch.data));
            (void)set_property(call.ctx, value, "lastEventId", text_value(call.ctx, dispatch.last_event_id));
            (void)set_property(call.ctx, value, "fire", JSValueMakeBoolean(call.ctx, dispatch.fire));
        }
        values.push(value);
    }
    return values.array();
}

}

std::expected<void, ScriptError> install_event_source(Context& context)
{
    JSContextRef ctx = global_context(context);
    // The class may already be defined in this context, in which case it is reused.
    if (!find_class(ctx, PARSER_CLASS)) {
        VELMORA_TRY_VOID(define_class(ctx, { .name = std::string(PARSER_CLASS), .expose = false }));
    }
    auto host = VELMORA_TRY(fetch_detail::make_network_host(ctx));
    VELMORA_TRY_VOID(define_function(ctx, host, "parser", 1, make_parser));
    VELMORA_TRY_VOID(define_function(ctx, host, "feed", 2, feed_parser));
    // The event handler attributes (onopen, ...) are the events module's own.
    auto events = VELMORA_TRY(platform_detail::module_internals(ctx, "events"));
    // Has to be set before the bootstrap runs, because the script's factory is called with this
    // host as its argument.
    VELMORA_TRY_VOID(set_property(ctx, host, "events", events));
    VELMORA_TRY_VOID(fetch_detail::run_bootstrap(ctx, js::event_source, "velmora:event-source", host));
    return {};
}

}
