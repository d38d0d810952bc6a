#include <velmora/nyapp/workers/page_runtime_script.h>

#include "nyapp_scripts.h"

#include <velmora/script/context.h>

namespace velmora::nyapp {

std::string_view page_runtime_script() { return js::page_runtime; }

std::expected<void, script::ScriptError> install_page_runtime_script(script::Context& context)
{
    return context.evaluate_builtin(js::page_runtime, "velmora://page-runtime.js");
}

}
