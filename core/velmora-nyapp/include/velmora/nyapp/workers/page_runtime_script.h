#pragma once

// The page runtime of a logic context: a fixed script, evaluated once in every app's logic
// context right after the native class `PageSvc` exists. It keeps the page definitions the logic
// bundle registers (`__registerPage`), builds the page object of each page instance
// (`__NY_CREATE_PAGE__`) and gives it the data API: `setData` batched into JSON Patch operations
// sent through the page object's native `_setData`, `flush`, `setPath`, `setDataPath`, a lifetime
// abort signal and the teardown hooks `_abortLifetime` and `_cancelPendingSetData`.
//
// A host that defines the global function `__nyOwnBatches(ops, callback)` before the script runs
// gets the runtime's batches through it instead of `_setData`; the script takes it and removes it,
// so that app code cannot hand text that way.
//
// The worker calls the hidden global `__nyCaptureTimers` once, after the timer functions exist
// and before app code runs, and deletes it: the 16 ms debounce then uses those timers even when
// app code installs a fake clock.

#include <velmora/script/engine/error.h>

#include <expected>
#include <string_view>

namespace velmora::script {
class Context;
}

namespace velmora::nyapp {

// The script text, for hosts that evaluate it themselves.
std::string_view page_runtime_script();

// The global through which a host hands the script its own way to take the runtime's batches
// (the page object's native side); the script takes it as it runs.
inline constexpr char const* OWN_BATCHES_GLOBAL = "__nyOwnBatches";

// Evaluates the script in the context (logic worker thread). The globals it takes as it runs
// are gone afterwards, even when it failed before taking them.
std::expected<void, script::ScriptError> install_page_runtime_script(script::Context& context);

}
