#include <velmora/control_protocol/message.h>

#include <velmora/json/decode.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

namespace velmora::control_protocol {

OptionalValue::OptionalValue(json::Value value)
    : m_value(std::make_unique<json::Value>(std::move(value)))
{
}

OptionalValue::OptionalValue(OptionalValue const& other)
    : m_value(other.m_value ? std::make_unique<json::Value>(*other.m_value) : nullptr)
{
}

OptionalValue& OptionalValue::operator=(OptionalValue const& other)
{
    if (this != &other)
        m_value = other.m_value ? std::make_unique<json::Value>(*other.m_value) : nullptr;
    return *this;
}

OptionalValue::~OptionalValue() = default;

bool operator==(OptionalValue const& a, OptionalValue const& b)
{
    if (!a.m_value || !b.m_value)
        return !a.m_value && !b.m_value;
    return *a.m_value == *b.m_value;
}

ControlResponse ControlResponse::error_response(std::string id, std::string_view code, std::string message)
{
    ControlResponse response;
    response.id = std::move(id);
    response.error = ControlError { std::string(code), std::move(message), {} };
    return response;
}

ControlResponse ControlResponse::success(std::string id, json::Value result)
{
    ControlResponse response;
    response.id = std::move(id);
    response.result = OptionalValue(std::move(result));
    return response;
}

std::string_view method_namespace(std::string_view method)
{
    return method.substr(0, method.find('.'));
}

namespace {

json::Value to_value(ControlError const& error)
{
    json::Value out = json::Value::object();
    out["code"] = error.code;
    out["message"] = error.message;
    if (error.data)
        out["data"] = *error.data;
    return out;
}

json::Value to_value(ControlRequest const& request)
{
    json::Value out = json::Value::object();
    out["type"] = "request";
    out["id"] = request.id;
    out["method"] = request.method;
    if (request.params)
        out["params"] = *request.params;
    return out;
}

json::Value to_value(ControlResponse const& response)
{
    json::Value out = json::Value::object();
    out["type"] = "response";
    out["id"] = response.id;
    if (response.result)
        out["result"] = *response.result;
    if (response.error)
        out["error"] = to_value(*response.error);
    return out;
}

// Faults in the message's shape or tag are found once the whole value has been read, so they
// point just past its last byte, as faults in the text itself point at theirs.
json::Error at_end(json::Error error, std::string_view text)
{
    auto end = text.find_last_not_of(" \t\r\n");
    json::Position position;
    if (end != std::string_view::npos) {
        auto const before = text.substr(0, end + 1);
        for (char c : before)
            position.line += c == '\n';
        auto const line_start = before.rfind('\n');
        position.column = line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
    }
    error.position = position;
    return error;
}

json::Result decode_optional_value(json::Value const& value, json::Value& out)
{
    out = value;
    return {};
}

void adopt(std::optional<json::Value>& from, OptionalValue& to)
{
    if (from)
        to = OptionalValue(std::move(*from));
}

}

json::Result decode(json::Value const& value, ControlError& out)
{
    json::RecordReader record(value, "struct ControlError");
    std::optional<json::Value> data;
    record.required("code", out.code);
    record.required("message", out.message);
    record.optional("data", data, decode_optional_value);
    auto result = record.finish();
    adopt(data, out.data);
    return result;
}

std::string write_message(ControlRequest const& request) { return json::write_compact(to_value(request)); }

std::string write_message(ControlResponse const& response) { return json::write_compact(to_value(response)); }

std::string write_message(ControlMessage const& message)
{
    return std::visit([](auto const& alternative) { return write_message(alternative); }, message);
}

std::expected<ControlMessage, json::Error> read_message(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        return std::unexpected(std::move(parsed).error());
    json::Value const& value = *parsed;
    if (!value.is_object() && !value.is_array())
        return std::unexpected(at_end(json::Error::invalid_type(value, "internally tagged enum ControlMessage"), text));

    json::TaggedReader choice(value, "type", "internally tagged enum ControlMessage");
    auto tag = choice.tag({ "request", "response" });
    if (!tag)
        return std::unexpected(at_end(std::move(tag).error(), text));

    if (*tag == 0) {
        ControlRequest request;
        std::optional<json::Value> params;
        auto fields = choice.fields("struct ControlRequest");
        fields.set_excess(json::Excess::ElementsInSequence);
        fields.required("id", request.id);
        fields.required("method", request.method);
        fields.optional("params", params, decode_optional_value);
        if (auto done = fields.finish(); !done)
            return std::unexpected(std::move(done).error());
        adopt(params, request.params);
        return request;
    }

    ControlResponse response;
    std::optional<json::Value> result;
    auto fields = choice.fields("struct ControlResponse");
    fields.set_excess(json::Excess::ElementsInSequence);
    fields.required("id", response.id);
    fields.optional("result", result, decode_optional_value);
    fields.optional("error", response.error);
    if (auto done = fields.finish(); !done)
        return std::unexpected(std::move(done).error());
    adopt(result, response.result);
    return response;
}

}
