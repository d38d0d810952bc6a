/*
 * Gives lifecycle enums their text and counts key listeners per app and session. The names sit in
 * arrays indexed by enum value. The counters live in a static table of sixteen shards: inc, set,
 * get and remove pick a shard from the app id and session id, lock its mutex, and then touch the
 * entry, so sessions in different shards do not wait for each other.
 */
#include <velmora/nyapp/app/lifecycle_events.h>

#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace velmora::nyapp {

namespace {
// Position is meaning in these three tables: the order must equal that of the enum, and a name
// inserted in the middle shifts those after it.
constexpr std::array<std::string_view, 4> APP_EVENT_NAMES = { "onLaunch", "onShow", "onHide", "onUserCaptureScreen" };
constexpr std::array<std::string_view, 6> PAGE_EVENT_NAMES = { "onLoad", "onReady", "onShow", "onHide", "onUnload",
    "onPullDownRefresh" };
constexpr std::array<std::string_view, 7> REASONS = { "foreground", "background", "screenshot", "open", "close",
    "switch_back", "switch_away" };
}

// at() throws for a value beyond the table, where plain indexing would read out of bounds.
std::string_view to_string(AppServiceEvent event) { return APP_EVENT_NAMES.at(static_cast<std::size_t>(event)); }

std::optional<AppServiceEvent> app_service_event_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < APP_EVENT_NAMES.size(); ++i)
        if (APP_EVENT_NAMES[i] == name)
            return static_cast<AppServiceEvent>(i);
    return std::nullopt;
}

std::string_view as_str(PageLifecycleEvent event) { return PAGE_EVENT_NAMES.at(static_cast<std::size_t>(event)); }

std::string_view as_str(AppEventSource source) { return source == AppEventSource::Host ? "host" : "nyapp"; }

std::string_view as_str(AppEventReason reason) { return REASONS.at(static_cast<std::size_t>(reason)); }

std::string AppServiceEventArgs::to_json_string(AppEventSource source, AppEventReason reason)
{
    // Should building or writing the JSON throw, the caller still gets a valid, empty object.
    try {
        json::Value args = json::Value::object();
        args["source"] = std::string(as_str(source));
        args["reason"] = std::string(as_str(reason));
        return json::write_compact(args);
    } catch (...) {
        return "{}";
    }
}

namespace key_events {

namespace {

struct Counters {
    std::atomic<std::uint64_t> key_down { 0 };
    std::atomic<std::uint64_t> key_up { 0 };
    std::atomic<std::uint64_t>& of(KeyEventKind kind) { return kind == KeyEventKind::KeyDown ? key_down : key_up; }
};

using Key = std::pair<std::string, std::uint64_t>;

struct Shard {
    std::mutex mutex;
    // Entries may be erased by set or remove, so a reference to a Counters is good only while the
    // shard's mutex is held.
    std::map<Key, std::unique_ptr<Counters>, std::less<>> entries;
};

constexpr std::size_t SHARDS = 16;

std::array<Shard, SHARDS>& registry()
{
    static std::array<Shard, SHARDS> shards;
    return shards;
}

Shard& shard_for(std::string_view app_id, std::uint64_t session_id)
{
    // The shift keeps equal hashes from cancelling to zero under XOR. Two sessions that land in
    // one shard still stay apart, because the map compares the full key.
    auto const hash = std::hash<std::string_view> {}(app_id) ^ (std::hash<std::uint64_t> {}(session_id) << 1);
    return registry()[hash % SHARDS];
}

// The caller must hold the shard's mutex. A missing entry is created with both counts at zero.
Counters& entry_locked(Shard& shard, std::string_view app_id, std::uint64_t session_id)
{
    auto& slot = shard.entries[Key(std::string(app_id), session_id)];
    if (!slot)
        slot = std::make_unique<Counters>();
    return *slot;
}

}

std::string_view event_name(KeyEventKind kind) { return kind == KeyEventKind::KeyDown ? "KeyDown" : "KeyUp"; }

void inc(std::string_view app_id, std::uint64_t session_id, KeyEventKind kind)
{
    auto& shard = shard_for(app_id, session_id);
    std::lock_guard lock(shard.mutex);
    entry_locked(shard, app_id, session_id).of(kind).fetch_add(1);
}

void set(std::string_view app_id, std::uint64_t session_id, KeyEventKind kind, std::uint64_t count)
{
    auto& shard = shard_for(app_id, session_id);
    std::lock_guard lock(shard.mutex);
    // A zero never creates an entry. With KeyDown at 2 and KeyUp at 0, setting KeyDown to 0 erases
    // the entry, and get then returns nothing instead of two zeros.
    if (count != 0) {
        entry_locked(shard, app_id, session_id).of(kind).store(count);
        return;
    }
    auto entry = shard.entries.find(Key(std::string(app_id), session_id));
    if (entry == shard.entries.end())
        return;
    entry->second->of(kind).store(0);
    if (entry->second->key_down.load() == 0 && entry->second->key_up.load() == 0)
        shard.entries.erase(entry);
}

std::optional<ListenerCounts> get(std::string_view app_id, std::uint64_t session_id)
{
    auto& shard = shard_for(app_id, session_id);
    std::lock_guard lock(shard.mutex);
    auto entry = shard.entries.find(Key(std::string(app_id), session_id));
    if (entry == shard.entries.end())
        return std::nullopt;
    // Both counts are read under one lock, so they belong to the same moment.
    return ListenerCounts { entry->second->key_down.load(), entry->second->key_up.load() };
}

void remove(std::string_view app_id, std::uint64_t session_id)
{
    auto& shard = shard_for(app_id, session_id);
    std::lock_guard lock(shard.mutex);
    // Erasing an absent key does nothing, so a repeated call has no effect.
    shard.entries.erase(Key(std::string(app_id), session_id));
}

}

}
