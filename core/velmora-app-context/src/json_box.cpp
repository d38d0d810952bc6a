/*
 * Keeps a JSON value behind an owning pointer: copies clone the value, moves hand over the
 * pointer, and copying and comparison read through get(), so a box emptied by a move copies and
 * compares as null.
 */
#include <velmora/app_context/json_box.h>

#include <nlohmann/json.hpp>

namespace velmora::app_context {

JsonBox::JsonBox() : m_value(std::make_unique<json::Value>()) { }
JsonBox::JsonBox(json::Value value) : m_value(std::make_unique<json::Value>(std::move(value))) { }
JsonBox::JsonBox(JsonBox const& other) : m_value(std::make_unique<json::Value>(other.get())) { }
JsonBox::JsonBox(JsonBox&& other) noexcept : m_value(std::move(other.m_value)) { }
JsonBox::~JsonBox() = default;

JsonBox& JsonBox::operator=(JsonBox const& other)
{
    if (this != &other)
        m_value = std::make_unique<json::Value>(other.get());
    return *this;
}

JsonBox& JsonBox::operator=(JsonBox&& other) noexcept
{
    // Needs no self-check: unique_ptr releases the source before resetting the target.
    m_value = std::move(other.m_value);
    return *this;
}

json::Value const& JsonBox::get() const
{
    // A moved-from box reads as null rather than crashing.
    static json::Value const null_value;
    return m_value ? *m_value : null_value;
}

bool operator==(JsonBox const& a, JsonBox const& b) { return a.get() == b.get(); }

}
