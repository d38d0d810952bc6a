#pragma once

// A JSON value held out of line, so that configuration records can carry free-form JSON
// (query parameters) without every includer paying for the JSON library's header.

#include <velmora/json/value.h>

#include <memory>

namespace velmora::app_context {

class JsonBox {
public:
    JsonBox();                       // null
    explicit JsonBox(json::Value value);
    JsonBox(JsonBox const& other);
    JsonBox(JsonBox&& other) noexcept;
    JsonBox& operator=(JsonBox const& other);
    JsonBox& operator=(JsonBox&& other) noexcept;
    ~JsonBox();

    json::Value const& get() const;

    // JSON value equality (1 and 1.0 are equal; member order of objects matters).
    friend bool operator==(JsonBox const& a, JsonBox const& b);

private:
    std::unique_ptr<json::Value> m_value;
};

}
