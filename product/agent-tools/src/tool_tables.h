#pragma once

// The catalogue's groups, each a static table in its own file, in catalogue order.

#include <brevon/agent_tools/tools.h>

#include <velmora/base/try.h>

#include <span>

namespace brevon::agent_tools::tables {

std::span<BrevonTool const> app_tools();                // 8
std::span<BrevonTool const> function_tools();           // 4
std::span<BrevonTool const> browser_inspection_tools(); // 11
std::span<BrevonTool const> browser_cookie_tools();     // 9, the five network tools among them
std::span<BrevonTool const> browser_action_tools();     // 19

// A run result for a method and its params.
inline RunResult control(std::string method, Value params = Value()) { return ControlCall { std::move(method), std::move(params) }; }

// The empty schema: no properties, nothing required.
Value empty_schema();

}
