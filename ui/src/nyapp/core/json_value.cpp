/*
 * Keeps a JSON value as its serialized text and parses that text again whenever something inside
 * it is needed. Factories and parse() write the text with dump(), which puts no whitespace in
 * front, so the first character tells the kind: a quote for a string, a brace for an object, a
 * bracket for an array. The error payload builds on this, embedding such a value as its optional
 * details and converting C++ errors to the same code and message form.
 */
#include <velmora/ui/nyapp/core/json_value.h>

#include <velmora/json/equivalence.h>
#include <velmora/json/lenient.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace velmora::ui::nyapp {

using Json = nlohmann::ordered_json;

NyAppJSONValue::NyAppJSONValue()
    : m_text("null")
{
}

// dump() adds the quotes and escapes, and throws if the text is not valid UTF-8.
NyAppJSONValue NyAppJSONValue::string(std::string_view text) { return NyAppJSONValue(Json(std::string(text)).dump()); }

// NaN and the infinities have no JSON form; dump() writes them as null.
NyAppJSONValue NyAppJSONValue::number(double value) { return NyAppJSONValue(Json(value).dump()); }

NyAppJSONValue NyAppJSONValue::boolean(bool value) { return NyAppJSONValue(value ? "true" : "false"); }

std::expected<NyAppJSONValue, std::string> NyAppJSONValue::parse(std::string_view text)
{
    auto json = velmora::json::parse_lenient<Json>(text);
    if (json.is_discarded())
        return std::unexpected("NyAppJSONValue cannot decode value");
    return NyAppJSONValue(json.dump());
}

bool NyAppJSONValue::operator==(NyAppJSONValue const& other) const
{
    // Equal text needs no parsing. Differing text can still mean the same value, so it goes on to
    // the structural comparison.
    if (m_text == other.m_text)
        return true;
    // Every text here was written from a parsed value, so it reads back.
    return velmora::json::equivalent(velmora::json::parse_lenient_or_throw<Json>(m_text), velmora::json::parse_lenient_or_throw<Json>(other.m_text));
}

bool NyAppJSONValue::is_string() const { return !m_text.empty() && m_text.front() == '"'; }

std::optional<std::string> NyAppJSONValue::as_string() const
{
    if (!is_string())
        return std::nullopt;
    // Parsing undoes the escapes, which cutting off the quotes would not.
    return velmora::json::parse_lenient_or_throw<Json>(m_text).get<std::string>();
}

std::optional<NyAppJSONValue> NyAppJSONValue::operator[](std::string_view key) const
{
    if (m_text.empty() || m_text.front() != '{')
        return std::nullopt;
    auto json = velmora::json::parse_lenient_or_throw<Json>(m_text);
    auto it = json.find(key);
    if (it == json.end())
        return std::nullopt;
    // The member is returned as its own serialized copy, so changing it does not affect this
    // object.
    return NyAppJSONValue(it->dump());
}

std::optional<NyAppJSONValue> NyAppJSONValue::operator[](std::ptrdiff_t index) const
{
    // The negative check must come before the casts to size_t below. With [10,20], index 1 gives
    // 20, while 2 and -1 give nullopt.
    if (index < 0 || m_text.empty() || m_text.front() != '[')
        return std::nullopt;
    auto json = velmora::json::parse_lenient_or_throw<Json>(m_text);
    if (static_cast<std::size_t>(index) >= json.size())
        return std::nullopt;
    return NyAppJSONValue(json[static_cast<std::size_t>(index)].dump());
}

std::string NyAppErrorPayload::to_json() const
{
    Json json { { "code", code }, { "message", message } };
    // Parsed first so that details nest as JSON and not as a quoted string.
    if (details)
        json["details"] = velmora::json::parse_lenient_or_throw<Json>(details->text());
    return json.dump();
}

std::expected<NyAppErrorPayload, std::string> NyAppErrorPayload::from_json(std::string_view text)
{
    auto json = velmora::json::parse_lenient<Json>(text);
    // Also catches unparsable text, since a discarded value is not an object.
    if (!json.is_object())
        return std::unexpected("NyAppErrorPayload: expected an object");
    auto code = json.find("code");
    auto message = json.find("message");
    if (code == json.end() || !code->is_string())
        return std::unexpected("NyAppErrorPayload: \"code\" must be a string");
    if (message == json.end() || !message->is_string())
        return std::unexpected("NyAppErrorPayload: \"message\" must be a string");
    NyAppErrorPayload payload { code->get<std::string>(), message->get<std::string>(), std::nullopt };
    // A null details member counts as absent.
    if (auto details = json.find("details"); details != json.end() && !details->is_null())
        payload.details = NyAppJSONValue::parse(details->dump()).value();
    return payload;
}

std::string NyAppErrorPayload::description() const
{
    std::string text = code + ": " + message;
    if (details)
        text += " " + details->text();
    return text;
}

NyAppErrorPayload error_payload(std::error_code const& error)
{
    return { error.category().name(), error.message(), std::nullopt };
}

NyAppErrorPayload error_payload(std::exception const& error)
{
    // Checked first so that system errors report their category name as the code, not the
    // exception's class name.
    if (auto const* system = dynamic_cast<std::system_error const*>(&error))
        return error_payload(system->code());
    int status = 0;
    // The demangler returns malloc'ed memory, hence free as the deleter. On failure the raw type
    // name is used.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), &std::free);
    return { status == 0 && name ? name.get() : typeid(error).name(), error.what(), std::nullopt };
}

}
