#pragma once

// The pause of logic creation during a runner device change. While a device change runs,
// every attempt to create an app's logic fails, so that no logic context is made against the
// device that is being replaced. Creations take the logic-creation lock and keep it until
// they are finished, so they also run one at a time.

#include <velmora/nyapp/package/error.h>

#include <expected>
#include <mutex>

namespace velmora::nyapp {

// Takes the process-wide logic-creation lock; fails with a runtime error "Runner device change
// is in progress" (and does not keep the lock) while logic creation is paused.
std::expected<std::unique_lock<std::mutex>, NyAppError> logic_creation_guard();

// Pauses logic creation while it lives. The device change holds one for its whole run; pauses
// may overlap, and creation resumes when the last one ends.
class LogicCreationPause {
public:
    LogicCreationPause();
    ~LogicCreationPause();
    LogicCreationPause(LogicCreationPause const&) = delete;
    LogicCreationPause& operator=(LogicCreationPause const&) = delete;
};

}
