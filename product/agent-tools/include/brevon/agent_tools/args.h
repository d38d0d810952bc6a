#pragma once

// The pieces every tool's schema and run function are written from: argument readers with
// fixed failure texts, and the schema fragments that repeat across tools. Using the same
// piece for the same argument keeps its name, type, description, default and error text alike
// in every tool.

#include <nlohmann/json.hpp>

#include <velmora/json/value.h>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace brevon::agent_tools::args {

using Value = velmora::json::Value;
// A value read, or the message the agent sees (the tool name is put in front by the caller).
template<class T>
using Read = std::expected<T, std::string>;

// The member `key` of an argument object; null when it is absent or `args` is no object.
Value const* find(Value const& args, std::string_view key);
// Present and not null.
bool given(Value const& args, std::string_view key);

// Required and not blank; returned unchanged (not trimmed).
Read<std::string> string(Value const& args, std::string_view key);
// Absent or null: none; a blank string is returned as it is.
Read<std::optional<std::string>> opt_string(Value const& args, std::string_view key);
// The string under "text", which may be empty.
Read<std::string> text(Value const& args);
// An integer from 0 to 2^64 - 1; absent or null gives the fallback.
Read<std::uint64_t> opt_u64(Value const& args, std::string_view key, std::uint64_t fallback);
// The longest any tool waits: a call holds a thread of the tool pool for as long as it waits.
inline constexpr std::uint64_t MAX_TIMEOUT_MS = 60'000;
// "timeout_ms" read as opt_u64 does, then capped at MAX_TIMEOUT_MS.
Read<std::uint64_t> timeout_ms(Value const& args, std::uint64_t fallback);
// Any number; absent or null gives 0.
Read<double> opt_f64(Value const& args, std::string_view key);
// Absent or null gives false.
Read<bool> opt_bool(Value const& args, std::string_view key);
// The tab to act on: "current" when absent, null or blank.
Read<std::string> tab(Value const& args);
// Any JSON value under "payload"; null when absent.
Value payload(Value const& args);

// {"type":"object","properties":…,"required":[…],"additionalProperties":false}.
Value object(Value properties, std::initializer_list<std::string_view> required = {});
Value tab_prop();
Value selector_prop();
Value app_prop();
Value timeout_prop();
// Appends "wait_navigation", "complete" and "timeout_ms" to the properties.
Value navigation_props(Value properties);

// {"type":type} with a description when one is given.
Value typed(std::string_view type, std::string_view description = {});

}
