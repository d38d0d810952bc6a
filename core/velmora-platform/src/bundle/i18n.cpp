/*
 * Keeps one process-wide localizer behind a mutex and answers text lookups through it; the
 * caller's fallback is returned when none is installed or its answer is missing or blank.
 */
#include <velmora/platform/i18n.h>

#include <velmora/base/text/strings.h>

#include <memory>
#include <mutex>
#include <utility>

namespace velmora::platform {

namespace i18n {

namespace {
// Readers copy the localizer out and call it without the lock.
struct LocalizerSlot {
    std::mutex mutex;
    std::shared_ptr<Localizer const> localizer;
};

LocalizerSlot& localizer_slot()
{
    static LocalizerSlot LOCALIZER;
    return LOCALIZER;
}
}

bool install_localizer(Localizer localizer)
{
    if (!localizer)
        return false;
    auto& slot = localizer_slot();
    std::lock_guard lock(slot.mutex);
    // The first localizer stays: a second install returns false until clear_localizer empties the
    // slot.
    if (slot.localizer)
        return false;
    slot.localizer = std::make_shared<Localizer const>(std::move(localizer));
    return true;
}

void clear_localizer()
{
    // Declared before the lock, so it is destroyed after the mutex is released and the localizer's
    // own clean-up never runs under it.
    std::shared_ptr<Localizer const> released;
    auto& slot = localizer_slot();
    std::lock_guard lock(slot.mutex);
    released = std::exchange(slot.localizer, nullptr);
}

std::string text(std::string_view key, std::string_view fallback)
{
    std::shared_ptr<Localizer const> localizer;
    {
        auto& slot = localizer_slot();
        std::lock_guard lock(slot.mutex);
        localizer = slot.localizer;
    }
    if (localizer) {
        auto answer = (*localizer)(key);
        if (answer && !base::is_blank(*answer))
            return *answer;
    }
    return std::string(fallback);
}

}

}
