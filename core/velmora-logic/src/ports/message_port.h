#pragma once

// Message ports: two connected ends inside one script context, and the listener lists that ports
// and surface handles share. Everything here runs on the logic worker that owns the script
// context.

#include <velmora/script/engine.h>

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

// Listener functions by event name, called in the order they were added.
class Listeners {
public:
    void add(JSContextRef ctx, std::string const& event, JSValueRef listener);
    // Removes the first registration of exactly that function.
    void remove(JSContextRef ctx, std::string const& event, JSValueRef listener);
    // Calls a copy of the event's listeners with `self` as this and one argument; a listener
    // that throws stops the emission and its error is returned.
    Result<void> emit(JSContextRef ctx, std::string const& event, JSObjectRef self, JSValueRef argument) const;

private:
    std::map<std::string, std::vector<std::shared_ptr<script::Protected>>> m_listeners;
};

// The native data of ports and handles: both carry listeners and a peer.
struct ListenerOwner : script::NativeObject {
    Listeners events;
    std::shared_ptr<script::Protected> peer;
};

struct PortData final : ListenerOwner { };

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
