#pragma once

// Reading a control method's params into its argument record: absent params read as an empty
// object, and any failure is "invalid args for {method}: {reader's text}".

#include <velmora/control_runtime/outcome.h>
#include <velmora/json/decode.h>

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>

namespace velmora::control_runtime {

template<class Args>
std::expected<Args, ControlError> parse_args(std::string_view method, OptionalValue const& params)
{
    // Null params count as absent, as they do on the wire.
    auto args = params && !params->is_null() ? json::decode_as<Args>(*params) : json::decode_as<Args>(Value::object());
    if (!args)
        return std::unexpected(command_failure(fmt::format("invalid args for {}: {}", method, args.error().text())));
    return std::move(*args);
}

}
