#pragma once

// The one error value of the page bridge: what a document is told when its request, channel or
// view call fails, and what travels between the bridge, the page logic and host route tasks.

#include <velmora/nyapp/bridge/frames.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::nyapp {
class NyAppError;
}

namespace velmora::nyapp::bridge {

inline constexpr std::string_view BRIDGE_CANCELED = "BRIDGE_CANCELED";
inline constexpr std::string_view BRIDGE_INTERNAL_ERROR = "BRIDGE_INTERNAL_ERROR";
inline constexpr std::string_view BRIDGE_METHOD_NOT_FOUND = "BRIDGE_METHOD_NOT_FOUND";
inline constexpr std::string_view BRIDGE_TOPIC_NOT_FOUND = "BRIDGE_TOPIC_NOT_FOUND";
inline constexpr std::string_view BRIDGE_MALFORMED_MESSAGE = "BRIDGE_MALFORMED_MESSAGE";
inline constexpr std::string_view BRIDGE_NOT_READY = "BRIDGE_NOT_READY";
inline constexpr std::string_view BRIDGE_TIMEOUT = "BRIDGE_TIMEOUT";

struct RpcError {
    std::string code;
    std::optional<std::string> message;
    // JSON text. When an object holding a non-negative integer "bizCode", that number is the
    // code the document sees.
    std::optional<std::string> data;

    RpcError(std::string code, std::string message) : code(std::move(code)), message(std::move(message)) { }
    RpcError(std::string code, std::optional<std::string> message, std::optional<std::string> data)
        : code(std::move(code)), message(std::move(message)), data(std::move(data))
    {
    }
    friend bool operator==(RpcError const&, RpcError const&) = default;
};

// A cancelled host operation becomes BRIDGE_CANCELED "Page unloaded"; a host error raised by a
// script API keeps its code, message and data; everything else is BRIDGE_INTERNAL_ERROR with
// the error's display text.
RpcError rpc_error_from_nyapp_error(NyAppError const& error);

// An error object a document sent back in a "res" (or its absence when "ok" is false). A code
// of an unexpected JSON type is logged and replaced by BRIDGE_INTERNAL_ERROR.
RpcError rpc_error_from_response(std::optional<ResError> const& error);

// The error object of a "res" or "ch.ack" frame: the business code as a number when the data
// carries one, the code text otherwise.
BridgeError to_bridge_error(RpcError const& error);
// The same with the code always as text, as "ch.ack" sends it.
BridgeError to_bridge_error_text_code(RpcError const& error);

}
