#pragma once

// What the browser tools share: naming one element, the parameters of an element action,
// lists of strings, and the masking and clipping that keep credentials and large bodies out of
// an agent's context.

#include <brevon/agent_tools/args.h>

#include <vector>

namespace brevon::agent_tools::browser {

using args::Read;
using args::Value;

enum class Target : unsigned char { Optional, Required };

// Appends "ref", "selector", "index" and, with `with_element`, "element".
Value target_props(Value properties, bool with_element);
// "tab", the target properties with "element", then the members of `extra` when it is an object.
Value element_tool(Value extra = Value());
// The "snapshot" property: "diff" or "full".
Value after_prop();

// {"ref"} or {"selector"[, "index"]}, or {} when the target is optional and not given.
Read<Value> target(Value const& args, Target required);
// The target, "tab_id", "timeout_ms", "snapshot" when asked for, then the non-null members of
// `extra` in their order.
Read<Value> action(Value const& args, Target required, Value extra = Value());
// A required, non-empty list of strings.
Read<std::vector<std::string>> string_list(Value const& args, std::string_view key);

// Header pairs ([name, value] arrays) as an object, credential values masked.
Value headers(Value const& pairs);
// A body of more than 16,384 characters cut to them, with its length noted.
Value clip_body(Value const* body);
// "••• (N chars)".
std::string masked(std::string_view text);

inline constexpr std::size_t BODY_LIMIT_CHARS = 16'384;

}
