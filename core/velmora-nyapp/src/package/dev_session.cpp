/*
 * Holds one process-wide slot with the last refused dev folder and a retry callback, and decides
 * whether a dev session is active. Callers note a refusal, read it back as a copy or run the
 * installed retry, and one mutex guards the slot in all of them. The session check does not use
 * the slot: the environment variable counts first, then the app config.
 */
#include <velmora/nyapp/package/dev_session.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/base/text/strings.h>

#include <cstdlib>
#include <mutex>

namespace velmora::nyapp {

namespace {

struct RefusedSlot {
    std::mutex mutex;
    std::optional<RefusedDevFolder> value;
    std::function<bool()> retry;
};

RefusedSlot& refused_slot()
{
    static RefusedSlot slot;
    return slot;
}

}

void note_refused_dev_folder(RefusedDevFolder refused)
{
    auto& slot = refused_slot();
    std::lock_guard lock(slot.mutex);
    slot.value = std::move(refused);
}

std::optional<RefusedDevFolder> refused_dev_folder()
{
    auto& slot = refused_slot();
    std::lock_guard lock(slot.mutex);
    return slot.value;
}

void install_refused_dev_folder_retry(std::function<bool()> retry)
{
    auto& slot = refused_slot();
    std::lock_guard lock(slot.mutex);
    slot.retry = std::move(retry);
}

bool retry_refused_dev_folder()
{
    // Copied out under the lock, so the callback stays alive even if another thread installs a new
    // one while it runs.
    std::function<bool()> retry;
    {
        auto& slot = refused_slot();
        std::lock_guard lock(slot.mutex);
        if (!slot.value)
            return false;
        retry = slot.retry;
    }
    // Outside the lock: the retry notes the folder's new refusal through the same slot.
    return retry && retry();
}

bool dev_session_active(char const* dev_ws_url_variable, app_context::AppConfig const* config)
{
    // A value that is not valid UTF-8 counts as unset.
    if (dev_ws_url_variable && base::is_valid_utf8(dev_ws_url_variable) && !base::is_blank(dev_ws_url_variable))
        return true;
    // Reached also when the variable is blank or invalid, so the config can still turn the session
    // on.
    return config && config->dev_ws_url && !base::is_blank(*config->dev_ws_url);
}

bool dev_session_active()
{
    return dev_session_active(std::getenv("VELMORA_DEV_WS_URL"), app_context::app_config());
}

}
