#include <velmora/nyapp/workers/device_change.h>

namespace velmora::nyapp {

namespace {

struct CreationState {
    std::mutex lock;
    // Pauses alive; changed only under `lock`, so a creation that holds the lock sees none
    // begin until it is finished.
    unsigned pauses = 0;
};

CreationState& creation_state()
{
    static CreationState state;
    return state;
}

}

std::expected<std::unique_lock<std::mutex>, NyAppError> logic_creation_guard()
{
    auto& state = creation_state();
    std::unique_lock held(state.lock);
    if (state.pauses > 0)
        return std::unexpected(NyAppError::runtime("Runner device change is in progress"));
    return held;
}

LogicCreationPause::LogicCreationPause()
{
    auto& state = creation_state();
    std::lock_guard held(state.lock);
    ++state.pauses;
}

LogicCreationPause::~LogicCreationPause()
{
    auto& state = creation_state();
    std::lock_guard held(state.lock);
    --state.pauses;
}

}
