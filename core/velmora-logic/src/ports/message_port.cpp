// Message ports: two connected ends inside one script context. A value posted on one end is
// handed, as the same value and synchronously, to the listeners of the other; nothing is queued,
// so a message posted while the other end has no listener is lost.

#include "message_port.h"

#include <velmora/base/try.h>

namespace velmora::logic::ports {

namespace {

// The name of the hidden value that holds a listener on its owner: id 7 gives "listener:7".
std::string listener_slot(std::uint64_t id) { return "listener:" + std::to_string(id); }

}

// Duplicates are not looked for: a function added twice gets two ids and two slots, is called
// twice for each event, and needs two removals.
void Listeners::add(JSContextRef ctx, JSObjectRef owner, std::string const& event, JSValueRef listener)
{
    // Counts up from 1 across all events and is not lowered by a removal, so a slot name is not
    // used again for a later listener.
    auto const id = ++m_next;
    // The id is listed only once the function is stored, so a failed store leaves no id pointing
    // at an empty slot.
    if (script::set_hidden(ctx, owner, listener_slot(id), listener))
        m_listeners[event].push_back(id);
}

// An unknown event or function is no error and changes nothing. The match is strict equality, so a
// second function with the same source text does not count.
void Listeners::remove(JSContextRef ctx, JSObjectRef owner, std::string const& event, JSValueRef listener)
{
    auto found = m_listeners.find(event);
    if (found == m_listeners.end())
        return;
    auto& list = found->second;
    for (auto it = list.begin(); it != list.end(); ++it) {
        auto const slot = listener_slot(*it);
        if (JSValueRef held = script::get_hidden(ctx, owner, slot); held && JSValueIsStrictEqual(ctx, held, listener)) {
            // Slot and id go together: a slot left behind would keep the function reachable from
            // its owner. The return follows the erase at once, as the erase invalidates the
            // iterator.
            script::delete_hidden(ctx, owner, slot);
            list.erase(it);
            return;
        }
    }
}

Result<void> Listeners::emit(JSContextRef ctx, std::string const& event, JSObjectRef self, JSValueRef argument) const
{
    auto found = m_listeners.find(event);
    if (found == m_listeners.end())
        return {};
    // A copy, in an array the collector sees: listeners may add or remove listeners while they
    // run, and one removed meanwhile is still called this time.
    script::ArrayBuilder listeners(ctx);
    // All functions are gathered before the first one runs, so changes to the id list during the
    // calls do not touch this walk.
    for (auto const id : found->second)
        if (JSValueRef held = script::get_hidden(ctx, self, listener_slot(id)))
            listeners.push(held);
    // With listeners A, B and C where B throws, A has run, C is not called, and the caller gets
    // B's error.
    for (unsigned index = 0; index < listeners.size(); ++index)
        VELMORA_TRY(script::call_function(ctx, listeners.at(index), self, std::span(&argument, 1)));
    return {};
}

// A missing hidden value and one that is not an object both read as no peer.
JSObjectRef peer_of(JSContextRef ctx, JSObjectRef owner)
{
    JSValueRef peer = script::get_hidden(ctx, owner, "peer");
    return peer && JSValueIsObject(ctx, peer) ? JSValueToObject(ctx, peer, nullptr) : nullptr;
}

// Two separate writes, one for each direction. A failure of either is returned, and `pair` then
// hands out neither port.
Result<void> join_peers(JSContextRef ctx, JSObjectRef first, JSObjectRef second)
{
    VELMORA_TRY_VOID(script::set_hidden(ctx, first, "peer", second));
    return script::set_hidden(ctx, second, "peer", first);
}

// Doubles as the class check: callers take null to mean that the value is not a port.
PortData* port_data(JSContextRef ctx, JSValueRef value) { return script::native_cast<PortData>(ctx, value, PORT_CLASS); }

script::ScriptError borrow_error(std::string_view class_name)
{
    return script::ScriptError::type_error(std::string("value is not a ") + std::string(class_name));
}

std::expected<void, script::ScriptError> illegal_port_constructor()
{
    return std::unexpected(
        script::ScriptError::with_code("E_ILLEGAL_CONSTRUCTOR", "MessagePort cannot be directly constructed"));
}

// The class name is copied into the function because the function can outlive the view it was
// given.
JSObjectRef unsubscribe_function(JSContextRef ctx, JSObjectRef owner, std::string_view class_name, std::string event,
    JSValueRef listener)
{
    // The owner and the listener are the function's hidden values: an unsubscribe a script
    // keeps keeps them, and one it drops keeps nothing.
    JSObjectRef function = script::make_function(ctx, "unsubscribe", 0,
        [class_name = std::string(class_name), event = std::move(event)](script::CallArgs const& call) -> Result<JSValueRef> {
            // Both values are read from the function itself, so it works whatever `this` it is
            // called with.
            JSValueRef target = script::get_hidden(call.ctx, call.callee, "target");
            JSValueRef listener = script::get_hidden(call.ctx, call.callee, "listener");
            // The cast goes to the shared base, so ports and handles are both served. Removal goes
            // by event and function; when no such registration is left, the call does nothing and
            // still returns undefined.
            if (auto* data = dynamic_cast<ListenerOwner*>(script::native_object(call.ctx, target, class_name)); data && listener)
                data->events.remove(call.ctx, JSValueToObject(call.ctx, target, nullptr), event, listener);
            return JSValueMakeUndefined(call.ctx);
        });
    (void)script::set_hidden(ctx, function, "target", owner);
    (void)script::set_hidden(ctx, function, "listener", listener);
    return function;
}

namespace {

// The code is set by hand on a TypeError: that pair is what the binding wrapper looks for when it
// logs argument errors.
Result<void> require_listener(JSContextRef ctx, JSValueRef listener)
{
    if (!script::is_callable(ctx, listener)) {
        auto error = script::ScriptError::type_error("listener must be a function");
        error.code = "E_INVALID_ARG";
        return std::unexpected(std::move(error));
    }
    return {};
}

// Guards the prototype's methods, whose `this` is whatever the script chose.
Result<JSObjectRef> as_port(JSContextRef ctx, JSValueRef value)
{
    if (!port_data(ctx, value))
        return std::unexpected(borrow_error(PORT_CLASS));
    return JSValueToObject(ctx, value, nullptr);
}

// The own methods of a port hold it, so they also work detached.
Result<void> attach_methods(JSContextRef ctx, JSObjectRef port)
{
    // Works on `self`, the port the function was defined on, and does not look at `this`.
    VELMORA_TRY(script::define_owned_function(ctx, port, "postMessage", 1,
        [](script::CallArgs const& call, JSObjectRef self) -> Result<JSValueRef> {
            VELMORA_TRY_VOID(emit_message(call.ctx, self, call.arg(0)));
            return JSValueMakeUndefined(call.ctx);
        }));
    VELMORA_TRY(script::define_owned_function(ctx, port, "onMessage", 1,
        [](script::CallArgs const& call, JSObjectRef self) -> Result<JSValueRef> {
            return add_message_listener(call.ctx, self, call.arg(0));
        }));
    return {};
}

}

// A failure at any step returns its error in place of the pair, so a script does not receive a
// half-built port.
Result<std::pair<JSObjectRef, JSObjectRef>> pair(JSContextRef ctx)
{
    auto first = VELMORA_TRY(script::make_instance(ctx, PORT_CLASS, std::make_unique<PortData>()));
    auto second = VELMORA_TRY(script::make_instance(ctx, PORT_CLASS, std::make_unique<PortData>()));
    VELMORA_TRY_VOID(join_peers(ctx, first, second));
    VELMORA_TRY_VOID(attach_methods(ctx, first));
    VELMORA_TRY_VOID(attach_methods(ctx, second));
    return std::pair { first, second };
}

// For ports A and B, a post on A runs B's "message" listeners with B as `this`; A's own listeners
// are not called. They run inside this call, so an error one throws comes back to the poster.
Result<void> emit_message(JSContextRef ctx, JSObjectRef port, JSValueRef value)
{
    if (!port_data(ctx, port))
        return std::unexpected(borrow_error(PORT_CLASS));
    JSObjectRef peer = peer_of(ctx, port);
    auto* other = peer ? port_data(ctx, peer) : nullptr;
    // A port without a peer drops the message and reports success.
    if (!other)
        return {};
    return other->events.emit(ctx, "message", peer, value);
}

// The port is checked before the listener, and nothing is registered unless both pass.
Result<JSObjectRef> add_message_listener(JSContextRef ctx, JSObjectRef port, JSValueRef listener)
{
    auto* data = port_data(ctx, port);
    if (!data)
        return std::unexpected(borrow_error(PORT_CLASS));
    VELMORA_TRY_VOID(require_listener(ctx, listener));
    data->events.add(ctx, port, "message", listener);
    return unsubscribe_function(ctx, port, PORT_CLASS, "message", listener);
}

script::NativeFunction port_post_message()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto port = VELMORA_TRY(as_port(call.ctx, call.this_object));
        VELMORA_TRY_VOID(emit_message(call.ctx, port, call.arg(0)));
        return JSValueMakeUndefined(call.ctx);
    };
}

script::NativeFunction port_on_message()
{
    return [](script::CallArgs const& call) -> Result<JSValueRef> {
        auto port = VELMORA_TRY(as_port(call.ctx, call.this_object));
        return add_message_listener(call.ctx, port, call.arg(0));
    };
}

}
