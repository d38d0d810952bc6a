#pragma once

// What a control method's handler answers: nothing when the method is not its own (routing
// goes on), else a command result: a JSON value, or the control error the caller is sent.

#include <velmora/control_protocol/message.h>

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace velmora::control_runtime {

using json::Value;
using control_protocol::ControlError;
using control_protocol::ControlRequest;
using control_protocol::ControlResponse;
using control_protocol::OptionalValue;

using CommandResult = std::expected<Value, ControlError>;
using HandlerOutcome = std::optional<CommandResult>;

// A handler takes the full method text and its own copy of the params.
using Handler = HandlerOutcome (*)(std::string_view method, OptionalValue params);

// The answer of a method that ends later, given once from whichever thread ends it.
using Reply = std::move_only_function<void(CommandResult)>;
// Takes the methods it answers later, holding no thread meanwhile (moving `reply` away), and
// leaves the others (false, `reply` untouched).
using LaterHandler = bool (*)(std::string_view method, OptionalValue const& params, Reply& reply);

// The one place a failure text becomes a ControlError: a text that begins with "(code): " for
// one of the known codes gets that code and the rest of the text; any other gets
// "request_failed" and the whole text.
ControlError command_failure(std::string text);
// The failure as one text again, the inverse of command_failure: "(code): message", or the
// message alone for "request_failed". For a failure that is told inside a longer one.
std::string failure_text(ControlError const& error);

// A result of a layer below that fails with a text, that text read by command_failure.
template<class T>
std::expected<T, ControlError> command_outcome(std::expected<T, std::string> result)
{
    if (!result)
        return std::unexpected(command_failure(std::move(result).error()));
    if constexpr (std::is_void_v<T>)
        return {};
    else
        return std::move(*result);
}

ControlResponse command_result(std::string id, CommandResult result);

}
