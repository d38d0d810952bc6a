/*
 * Leftover notification intents are cleaned up at startup, and taps that came too early are kept
 * until the store can resolve them. recover should run before activate_deferred, because a
 * FileIntentStore without a directory defers the tokens again.
 */
#include <velmora/service/navigation_intent.h>

#include <velmora/log/plain.h>

#include <algorithm>
#include <utility>

namespace velmora::service::navigation::intent {

void recover(IntentStore& store, std::filesystem::path const& state_dir)
{
    // FileIntentStore loads only once per reset, so the reset must come first.
    store.reset(state_dir);
    store.load();
    auto const dropped = store.drop_unconfirmed();
    if (dropped == 0)
        return;
    VELMORA_LOG_INFO(LOG_TARGET, "dropped {} unconfirmed notification intent(s) from a previous run", dropped);
    store.persist_logged("recover");
}

void DeferredTaps::defer(std::string token)
{
    std::lock_guard lock(m_mutex);
    // Checked before the limit, so a repeated tap is not logged as dropped.
    if (std::find(m_tokens.begin(), m_tokens.end(), token) != m_tokens.end())
        return;
    if (m_tokens.size() >= MAX_DEFERRED) {
        VELMORA_LOG_WARN(LOG_TARGET, "dropping a notification tap that arrived before the intent store was ready");
        return;
    }
    m_tokens.push_back(std::move(token));
}

std::vector<std::string> DeferredTaps::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_tokens, {});
}

DeferredTaps& deferred()
{
    static DeferredTaps taps;
    return taps;
}

void activate_deferred(IntentStore* store, DeferredTaps& taps)
{
    if (!store) {
        VELMORA_LOG_WARN(LOG_TARGET, "deferred notification taps stay waiting: navigation intents are not linked");
        return;
    }
    // take empties the list first, so a token deferred again during the loop waits for the next
    // call.
    for (auto const& token : taps.take())
        store->activate_notification(token);
}

}
