#pragma once

// The crash handler that writes the crashing thread's backtrace.

namespace velmora::ui::crash_backtrace {

// Installs, once per process, a handler for SIGSEGV, SIGABRT and SIGTRAP that writes the
// crashing thread's backtrace to standard error, one symbol line per frame, and then lets the
// signal end the process as it would have without the handler. Later calls do nothing.
void install();

// Whether install() has run.
bool installed();

}
