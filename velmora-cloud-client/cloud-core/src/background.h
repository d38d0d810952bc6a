#pragma once

#include <chrono>
#include <functional>

namespace velmora::cloud {

// Runs work on a thread of its own that no caller waits for: a sign-in's follow-up, an avatar
// download, a lookup answered through a callback. The process waits for such work at exit
// (each run is bounded by its own request time-outs, the wait by EXIT_WAIT), so none is still
// using the crypto library or the logs while the process takes them down.
void run_in_background(std::move_only_function<void()> work);

// Waits until the work started so far has ended, at most `limit`; true when it has.
bool wait_for_background_runs(std::chrono::milliseconds limit);

}
