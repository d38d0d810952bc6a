/*
 * Turns errors into RpcError, and RpcError into BridgeError, whose code is JSON text and not a
 * plain string. Both BridgeError conversions share one path: to_bridge_error starts from the
 * text-code form and swaps in a number when the error's data carries a usable one.
 */
#include <velmora/nyapp/bridge/rpc_error.h>

#include "bridge/raw_json.h"

#include <velmora/json/text.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/package/error.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::nyapp::bridge {

RpcError rpc_error_from_nyapp_error(NyAppError const& error)
{
    // Cancellation is tested before the kind, so a cancelled call reports the same code and
    // message whatever its kind.
    if (error.is_cancellation())
        return RpcError(std::string(BRIDGE_CANCELED), "Page unloaded");
    if (error.kind() == NyAppError::Kind::ScriptRuntimeHost) {
        std::optional<std::string> data;
        if (auto const* value = error.data())
            data = json::write_compact(*value);
        return RpcError(error.code(), error.text(), std::move(data));
    }
    return RpcError(std::string(BRIDGE_INTERNAL_ERROR), error.to_string());
}

RpcError rpc_error_from_response(std::optional<ResError> const& error)
{
    if (!error)
        return RpcError(std::string(BRIDGE_INTERNAL_ERROR), std::nullopt, std::nullopt);
    std::string code;
    switch (raw::kind_of(error->code)) {
    case raw::ValueKind::String: code = raw::read_string(error->code).value_or(""); break;
    // The number's own token becomes the code, so 1001 turns into the string 1001 without a
    // numeric conversion.
    case raw::ValueKind::Number: code = error->code; break;
    default:
        log::new_log_message(
            log::LogTag::Native, fmt::format("Unexpected bridge error code type in response: {}", error->code))
            .with_level(log::LogLevel::Warn);
        code = BRIDGE_INTERNAL_ERROR;
    }
    return RpcError(std::move(code), error->message, error->data);
}

BridgeError to_bridge_error_text_code(RpcError const& error)
{
    BridgeError out;
    // The code is written as a JSON string, quotes included, so that it can stand beside the bare
    // numbers to_bridge_error produces.
    out.code = json::write_compact(json::Value(error.code));
    out.message = error.message;
    out.data = error.data;
    return out;
}

BridgeError to_bridge_error(RpcError const& error)
{
    auto out = to_bridge_error_text_code(error);
    if (!error.data)
        return out;
    auto data = json::parse(*error.data, { .duplicate_keys = json::DuplicateKeys::KeepLast });
    if (!data || !data->is_object())
        return out;
    // A non-negative integer bizCode replaces the text code: 42 gives a bare 42, while -1, 4.5 or
    // a quoted 42 leave it alone.
    auto found = data->find("bizCode");
    if (found == data->end() || !found->is_number_integer())
        return out;
    if (found->is_number_unsigned())
        out.code = std::to_string(found->get<std::uint64_t>());
    else if (auto value = found->get<std::int64_t>(); value >= 0)
        out.code = std::to_string(value);
    return out;
}

}
