// Message ports: two connected ends inside one script context. A value posted on one end is
// handed, as the same value and synchronously, to the listeners of the other; nothing is queued,
// so a message posted while the other end has no listener is lost.

#include "message_port.h"

#include <velmora/base/try.h>

namespace velmora::logic::ports {

void Listeners::add(JSContextRef ctx, std::string const& event, JSValueRef listener)
{
    m_listeners[event].push_back(std::make_shared<script::Protected>(ctx, listener));
}

void Listeners::remove(JSContextRef ctx, std::string const& event, JSValueRef listener)
{
    auto found = m_listeners.find(event);
    if (found == m_listeners.end())
        return;
    auto& list = found->second;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (JSValueIsStrictEqual(ctx, (*it)->get(), listener)) {
            list.erase(it);
            return;
        }
}

Result<void> Listeners::emit(JSContextRef ctx, std::string const& event, JSObjectRef self, JSValueRef argument) const
{
    auto found = m_listeners.find(event);
    if (found == m_listeners.end())
        return {};
    // A copy: listeners may add or remove listeners while they run.
    auto const listeners = found->second;
    for (auto const& listener : listeners)
        VELMORA_TRY(script::call_function(ctx, listener->get(), self, std::span(&argument, 1)));
    return {};
}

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

JSObjectRef unsubscribe_function(JSContextRef ctx, JSObjectRef owner, std::string_view class_name, std::string event,
    JSValueRef listener)
{
    auto target = std::make_shared<script::Protected>(ctx, owner);
    auto function = std::make_shared<script::Protected>(ctx, listener);
    return script::make_function(ctx, "unsubscribe", 0,
        [target, function, class_name = std::string(class_name), event = std::move(event)](
            script::CallArgs const& call) -> Result<JSValueRef> {
            if (auto* data = dynamic_cast<ListenerOwner*>(script::native_object(call.ctx, target->get(), class_name)))
                data->events.remove(call.ctx, event, function->get());
            return JSValueMakeUndefined(call.ctx);
        });
}

namespace {

Result<void> require_listener(JSContextRef ctx, JSValueRef listener)
{
    if (!script::is_callable(ctx, listener)) {
        auto error = script::ScriptError::type_error("listener must be a function");
        error.code = "E_INVALID_ARG";
        return std::unexpected(std::move(error));
    }
    return {};
}

Result<JSObjectRef> as_port(JSContextRef ctx, JSValueRef value)
{
    if (!port_data(ctx, value))
        return std::unexpected(borrow_error(PORT_CLASS));
    return JSValueToObject(ctx, value, nullptr);
}

// The own methods of a port capture it, so they also work detached.
Result<void> attach_methods(JSContextRef ctx, JSObjectRef port)
{
    auto self = std::make_shared<script::Protected>(ctx, port);
    VELMORA_TRY(script::define_function(ctx, port, "postMessage", 1,
        [self](script::CallArgs const& call) -> Result<JSValueRef> {
            VELMORA_TRY_VOID(emit_message(call.ctx, self->object(), call.arg(0)));
            return JSValueMakeUndefined(call.ctx);
        }));
    VELMORA_TRY(script::define_function(ctx, port, "onMessage", 1,
        [self](script::CallArgs const& call) -> Result<JSValueRef> {
            return add_message_listener(call.ctx, self->object(), call.arg(0));
        }));
    return {};
}

}

Result<std::pair<JSObjectRef, JSObjectRef>> pair(JSContextRef ctx)
{
    auto first = VELMORA_TRY(script::make_instance(ctx, PORT_CLASS, std::make_unique<PortData>()));
    auto second = VELMORA_TRY(script::make_instance(ctx, PORT_CLASS, std::make_unique<PortData>()));
    port_data(ctx, first)->peer = std::make_shared<script::Protected>(ctx, second);
    port_data(ctx, second)->peer = std::make_shared<script::Protected>(ctx, first);
    VELMORA_TRY_VOID(attach_methods(ctx, first));
    VELMORA_TRY_VOID(attach_methods(ctx, second));
    return std::pair { first, second };
}

Result<void> emit_message(JSContextRef ctx, JSObjectRef port, JSValueRef value)
{
    auto* data = port_data(ctx, port);
    if (!data)
        return std::unexpected(borrow_error(PORT_CLASS));
    auto peer = data->peer;
    if (!peer)
        return {};
    auto* other = port_data(ctx, peer->get());
    if (!other)
        return {};
    return other->events.emit(ctx, "message", peer->object(), value);
}

Result<JSObjectRef> add_message_listener(JSContextRef ctx, JSObjectRef port, JSValueRef listener)
{
    auto* data = port_data(ctx, port);
    if (!data)
        return std::unexpected(borrow_error(PORT_CLASS));
    VELMORA_TRY_VOID(require_listener(ctx, listener));
    data->events.add(ctx, "message", listener);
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
