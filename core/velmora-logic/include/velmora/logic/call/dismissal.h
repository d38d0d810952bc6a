#pragma once

// The result objects of operations the person can complete or cancel (pickers, dialogs):
// a plain object whose `status` is "ok" or "canceled", to which callers add their fields.

#include <velmora/script/engine/engine.h>

namespace velmora::logic::dismissal {

std::expected<JSObjectRef, script::ScriptError> completed(JSContextRef ctx);
std::expected<JSObjectRef, script::ScriptError> canceled(JSContextRef ctx);

}
