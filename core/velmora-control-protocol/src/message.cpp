#include <velmora/control_protocol/message.h>

#include <velmora/base/try.h>
#include <velmora/json/decode.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <vector>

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

json::Position position_after(std::string_view text, std::size_t end)
{
    json::Position position;
    auto const before = text.substr(0, end);
    for (char c : before)
        position.line += c == '\n';
    auto const line_start = before.rfind('\n');
    position.column = line_start == std::string_view::npos ? before.size() : before.size() - line_start - 1;
    return position;
}

// Faults in the message's shape or tag are found once the whole value has been read, so they
// point just past its last byte, as faults in the text itself point at theirs.
json::Error at_end(json::Error error, std::string_view text)
{
    auto const end = text.find_last_not_of(" \t\r\n");
    error.position = end == std::string_view::npos ? json::Position {} : position_after(text, end + 1);
    return error;
}

// The members of an object as the text writes them, repeated names included: the reader keeps
// one value per name, but a record field given twice is a fault of the message, while a name
// repeated inside a value (params, a result) keeps its last value. The text has been read as
// valid JSON already, so the walk only needs to find where each token ends.
struct RawMember {
    std::string name;
    std::size_t name_end = 0; // just past the name's closing quotation mark
    std::string_view value;
};

std::size_t skip_blanks(std::string_view text, std::size_t at)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n'))
        ++at;
    return at;
}

// `at` is on the opening quotation mark; returns the index just past the closing one.
std::size_t skip_string(std::string_view text, std::size_t at)
{
    for (++at; at < text.size() && text[at] != '"'; ++at)
        if (text[at] == '\\')
            ++at;
    return std::min(at + 1, text.size());
}

std::size_t skip_value(std::string_view text, std::size_t at)
{
    if (at >= text.size())
        return at;
    if (text[at] == '"')
        return skip_string(text, at);
    if (text[at] == '{' || text[at] == '[') {
        std::size_t depth = 0;
        while (at < text.size()) {
            char const c = text[at];
            if (c == '"') {
                at = skip_string(text, at);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return at + 1;
            ++at;
        }
        return at;
    }
    while (at < text.size() && std::string_view(",}] \t\r\n").find(text[at]) == std::string_view::npos)
        ++at;
    return at;
}

// The members of the object whose opening brace is at `at`.
std::vector<RawMember> raw_members(std::string_view text, std::size_t at)
{
    std::vector<RawMember> members;
    at = skip_blanks(text, at + 1);
    while (at < text.size() && text[at] == '"') {
        RawMember member;
        auto const name_start = at;
        member.name_end = skip_string(text, at);
        auto const token = text.substr(name_start, member.name_end - name_start);
        if (token.find('\\') == std::string_view::npos) {
            member.name = std::string(token.substr(1, token.size() - 2));
        } else if (auto decoded = json::parse(token); decoded && decoded->is_string()) {
            member.name = decoded->get<std::string>();
        }
        at = skip_blanks(text, skip_blanks(text, member.name_end) + 1); // past the colon
        auto const value_end = skip_value(text, at);
        member.value = text.substr(at, value_end - at);
        members.push_back(std::move(member));
        at = skip_blanks(text, value_end);
        if (at < text.size() && text[at] == ',')
            at = skip_blanks(text, at + 1);
    }
    return members;
}

// The first of `fields` that the members give twice, in the order they are written.
std::optional<std::string_view> repeated_field(std::vector<RawMember> const& members, std::initializer_list<std::string_view> fields)
{
    std::vector<std::string_view> seen;
    for (auto const& member : members) {
        auto const known = std::find(fields.begin(), fields.end(), member.name);
        if (known == fields.end())
            continue;
        if (std::find(seen.begin(), seen.end(), *known) != seen.end())
            return *known;
        seen.push_back(*known);
    }
    return std::nullopt;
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
    // Repeated names are judged below, by where they stand.
    auto parsed = json::parse(text, { .duplicate_keys = json::DuplicateKeys::KeepLast });
    VELMORA_TRY_VOID(parsed);
    json::Value const& value = *parsed;
    if (!value.is_object() && !value.is_array())
        return std::unexpected(at_end(json::Error::invalid_type(value, "internally tagged enum ControlMessage"), text));
    std::vector<RawMember> members;
    if (value.is_object()) {
        members = raw_members(text, skip_blanks(text, 0));
        // A second tag is a fault of the message's shape: it carries its place, as the reader's do.
        bool tagged = false;
        for (auto const& member : members) {
            if (member.name != "type")
                continue;
            if (tagged) {
                auto error = json::Error::duplicate_field("type");
                error.position = position_after(text, member.name_end);
                return std::unexpected(std::move(error));
            }
            tagged = true;
        }
    }

    json::TaggedReader choice(value, "type", "internally tagged enum ControlMessage");
    auto tag = choice.tag({ "request", "response" });
    if (!tag)
        return std::unexpected(at_end(std::move(tag).error(), text));

    if (*tag == 0) {
        ControlRequest request;
        std::optional<json::Value> params;
        // A field given twice is a fault of the request, which carries no position.
        if (auto repeated = repeated_field(members, { "id", "method", "params" }))
            return std::unexpected(json::Error::duplicate_field(*repeated));
        auto fields = choice.fields("struct ControlRequest");
        fields.set_excess(json::Excess::ElementsInSequence);
        fields.required("id", request.id);
        fields.required("method", request.method);
        fields.optional("params", params, decode_optional_value);
        VELMORA_TRY_VOID(fields.finish());
        adopt(params, request.params);
        return request;
    }

    if (auto repeated = repeated_field(members, { "id", "result", "error" }))
        return std::unexpected(json::Error::duplicate_field(*repeated));
    for (auto const& member : members) {
        if (member.name != "error" || !member.value.starts_with('{'))
            continue;
        if (auto repeated = repeated_field(raw_members(member.value, 0), { "code", "message", "data" }))
            return std::unexpected(json::Error::duplicate_field(*repeated));
    }
    ControlResponse response;
    std::optional<json::Value> result;
    auto fields = choice.fields("struct ControlResponse");
    fields.set_excess(json::Excess::ElementsInSequence);
    fields.required("id", response.id);
    fields.optional("result", result, decode_optional_value);
    fields.optional("error", response.error);
    VELMORA_TRY_VOID(fields.finish());
    adopt(result, response.result);
    return response;
}

}
