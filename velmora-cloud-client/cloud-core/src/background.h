#pragma once

#include <velmora/cloud/abort.h>

#include <chrono>
#include <functional>
#include <memory>

namespace velmora::cloud {

// Runs work on a thread of its own that no caller waits for: a sign-in's follow-up, an avatar
// download, a lookup answered through a callback. The process waits for such work at exit
// (each run is bounded by its own request time-outs, the wait by EXIT_WAIT), so none is still
// using the crypto library or the logs while the process takes them down.
void run_in_background(std::move_only_function<void()> work);

// Waits until the work started so far has ended, at most `limit`; true when it has.
bool wait_for_background_runs(std::chrono::milliseconds limit);

// Registers the abort of work that may be running at exit: the exit aborts every registered
// source before it waits, so that a sign-in sleeping in its back-off ends at once instead of
// holding the exit for the whole wait. A source registered once the exit has begun is aborted
// at once.
void abort_at_exit(std::weak_ptr<AbortSource> source);

// What the exit does: aborts the registered sources, then waits for the runs, at most `limit`.
bool abort_and_wait_for_background_runs(std::chrono::milliseconds limit);

}
