#pragma once

// The text of one batch of a page's data changes, as the page object's native `_setData` takes it
// from script before it goes to the view: the view's frame carries it as it is, so it must be a
// JSON array of patch operations ("op" and "path" texts, "value" any value).

#include <velmora/script/engine/error.h>

#include <JavaScriptCore/JavaScript.h>

#include <expected>
#include <string>

namespace velmora::nyapp::page_service {

// The script string as UTF-8. The page runtime wrote it with JSON.stringify: a cut string in the
// data reaches the view as U+FFFD, not as an escape that no reader of the batch takes.
std::expected<std::string, script::ScriptError> patch_text(JSContextRef ctx, JSValueRef ops);

// Whether the text is a JSON array of patch operations; the reason when it is not.
std::expected<void, std::string> check_patch_ops(std::string const& text);

}
