/*
 * Builds script text that calls the embedded expression with forward as argument.
 */
#include <velmora/ui/nyapp/core/page_web_view.h>

#include "ui_scripts.h"

namespace velmora::ui::nyapp {

std::string page_focus_entry_script(bool forward)
{
    return std::string(js::page_focus_entry) + (forward ? "(true)" : "(false)");
}

}
