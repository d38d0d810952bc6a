#pragma once

// Message ports: two connected ends inside one script context, and the listener lists that ports
// and surface handles share. Everything here runs on the logic worker that owns the script
// context.

#include <velmora/script/engine/engine.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::logic::ports {

template<typename T>
using Result = std::expected<T, script::ScriptError>;

inline constexpr std::string_view PORT_CLASS = "JSMessagePort";

// Listener functions by event name, called in the order they were added. The functions are
// hidden values of the object they listen on (see script::set_hidden), not roots: a listener
// that closes over its port or handle is collected with it once scripts drop both.
class Listeners {
public:
    void add(JSContextRef ctx, JSObjectRef owner, std::string const& event, JSValueRef listener);
    // Removes the first registration of exactly that function.
    void remove(JSContextRef ctx, JSObjectRef owner, std::string const& event, JSValueRef listener);
    // Calls the event's listeners as they were when it began with `self` (their owner) as this
    // and one argument; a listener that throws stops the emission and its error is returned.
    Result<void> emit(JSContextRef ctx, std::string const& event, JSObjectRef self, JSValueRef argument) const;

private:
    std::map<std::string, std::vector<std::uint64_t>> m_listeners;
    std::uint64_t m_next = 0;
};

// The native data of ports and handles: both carry listeners, and a peer as a hidden value.
struct ListenerOwner : script::NativeObject {
    Listeners events;
};

struct PortData final : ListenerOwner { };

// The other end of a port, or the other side of a page surface's handle; null when none.
JSObjectRef peer_of(JSContextRef ctx, JSObjectRef owner);
// Joins two ports or two handles both ways.
Result<void> join_peers(JSContextRef ctx, JSObjectRef first, JSObjectRef second);

PortData* port_data(JSContextRef ctx, JSValueRef value);
// The script runtime's refusal of a receiver that is not of the class.
script::ScriptError borrow_error(std::string_view class_name);

// A function that removes `listener` from `event` of the object (a port or a handle).
JSObjectRef unsubscribe_function(JSContextRef ctx, JSObjectRef owner, std::string_view class_name,
    std::string event, JSValueRef listener);

Result<std::pair<JSObjectRef, JSObjectRef>> pair(JSContextRef ctx);
Result<void> emit_message(JSContextRef ctx, JSObjectRef port, JSValueRef value);
Result<JSObjectRef> add_message_listener(JSContextRef ctx, JSObjectRef port, JSValueRef listener);

// The class constructor refuses scripts; the prototype's methods.
std::expected<void, script::ScriptError> illegal_port_constructor();
script::NativeFunction port_post_message();
script::NativeFunction port_on_message();

}
