#pragma once

// The page methods' one road from an automation failure to a control error.

#include <velmora/browser/types.h>
#include <velmora/control_protocol/message.h>

namespace velmora::control_runtime::browser_page {

// The code, message and data ("kind" equal to the code, after the error's own keys).
control_protocol::ControlError control_error(velmora::browser::BrowserAutomationError error);

}
