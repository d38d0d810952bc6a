#pragma once

// The pieces the installer builds `ny` from: binding descriptions and the functions made
// from them.

#include <velmora/logic/call/authorization.h>
#include <velmora/script/engine/engine.h>

#include <optional>
#include <span>
#include <string_view>

namespace velmora::logic::detail {

// How a binding reports to its caller: a plain function returns or throws; an async one
// returns a promise that settles on the worker.
enum class Shape : unsigned char {
    Function,
    Async,
    Subscription, // registers a callback and returns its remover
    Task,         // returns a task object
};

struct Binding {
    std::string_view path; // the full script path; the function's name is its last segment
    unsigned length;
    Shape shape;
    std::optional<authorization::LogicRoute> route = std::nullopt;
    // The member's behaviour, for members whose subsystem is built; none answers as pending.
    script::NativeFunction (*make)() = nullptr;

    std::string_view name() const { return path.substr(path.rfind('.') + 1); }
};

// The function of a binding whose behaviour belongs to a subsystem that has not landed: it
// checks the caller exactly as the finished API will (its route first, else the current-app
// lookup) and then answers E_NOT_SUPPORTED, the way a host without the service answers.
script::NativeFunction pending_binding(Binding const& binding);

// Defines every binding on `target` as an ordinary (writable, enumerable, configurable)
// data property, in order.
std::expected<void, script::ScriptError> define_bindings(JSContextRef ctx, JSObjectRef target,
    std::span<Binding const> bindings, script::PropertyFlags flags = script::PropertyFlags::Default);

}
