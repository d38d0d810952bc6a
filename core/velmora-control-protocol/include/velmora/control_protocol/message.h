#pragma once

// The control protocol's messages: a request names a method and carries optional params, a
// response carries the request's id and a result or an error. On the wire each message is one
// compact JSON object on one line; members keep the order they were sent or inserted in.

#include <velmora/json/error.h>
#include <velmora/json/value.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::control_protocol {

// A JSON value that may be absent. Holding it behind a pointer keeps the JSON tree's headers
// out of everyone who only passes messages along.
class OptionalValue {
public:
    OptionalValue() = default;
    OptionalValue(json::Value value);
    OptionalValue(OptionalValue const& other);
    OptionalValue(OptionalValue&&) noexcept = default;
    OptionalValue& operator=(OptionalValue const& other);
    OptionalValue& operator=(OptionalValue&&) noexcept = default;
    ~OptionalValue();

    explicit operator bool() const { return m_value != nullptr; }
    bool has_value() const { return m_value != nullptr; }
    json::Value const& operator*() const { return *m_value; }
    json::Value& operator*() { return *m_value; }
    json::Value const* operator->() const { return m_value.get(); }
    json::Value* get() { return m_value.get(); }
    json::Value const* get() const { return m_value.get(); }
    void reset() { m_value.reset(); }

    friend bool operator==(OptionalValue const& a, OptionalValue const& b);

private:
    std::unique_ptr<json::Value> m_value;
};

struct ControlError {
    std::string code;
    std::string message;
    OptionalValue data;
    friend bool operator==(ControlError const&, ControlError const&) = default;
};

struct ControlRequest {
    std::string id;
    std::string method;
    OptionalValue params;
    friend bool operator==(ControlRequest const&, ControlRequest const&) = default;
};

struct ControlResponse {
    std::string id;
    OptionalValue result;
    std::optional<ControlError> error;

    // {id, no result, error {code, message, no data}}.
    static ControlResponse error_response(std::string id, std::string_view code, std::string message);
    static ControlResponse success(std::string id, json::Value result);
    friend bool operator==(ControlResponse const&, ControlResponse const&) = default;
};

using ControlMessage = std::variant<ControlRequest, ControlResponse>;

// The text before the method's first ".", or the whole method.
std::string_view method_namespace(std::string_view method);

// One compact JSON text, no line end: "type" first, then the fields in declaration order,
// absent optional fields left out.
std::string write_message(ControlMessage const& message);
std::string write_message(ControlRequest const& request);
std::string write_message(ControlResponse const& response);

// Reads one message; a failure carries the reader's text (Error::text() adds the position
// where the fault lies in the JSON text, its shape or its tag).
std::expected<ControlMessage, json::Error> read_message(std::string_view text);

}
