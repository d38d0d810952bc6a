#pragma once

// The terminal's own debug log: failures always reach the log, ordinary events only when
// NY_TERMINAL_DEBUG_LOGS is "1"; NY_TERMINAL_STDOUT_LOGS "1" also prints every line on standard
// output, and frame traces need NY_TERMINAL_TRACE_FRAMES or the debug switch.

#include <string_view>

namespace velmora::ui::terminal {

enum class LogType { info, error };
void terminal_log(std::string_view message, LogType type = LogType::info);
// The declared interface's own lines about the terminal surfaces it opens and closes: the same
// switches, printed as the terminal runtime's and logged under the declared interface.
void terminal_runtime_log(std::string_view message, LogType type = LogType::info);

}
