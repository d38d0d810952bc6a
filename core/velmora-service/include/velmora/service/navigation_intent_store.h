#pragma once

// The navigation intent store: for every posted notification a record binding a random-looking
// token to the notification's target, owner and installation, kept in
// "navigation-intents.json" in the application state directory. A tap hands back only the
// token; nothing else the notification system returns is trusted.

#include <velmora/service/navigation.h>
#include <velmora/service/navigation_intent.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::service::navigation::intent {

inline constexpr std::string_view FILE_NAME = "navigation-intents.json";
// A consumed record is kept this long after its tap, so that repeated taps merge.
inline constexpr std::uint64_t CONSUMED_RETENTION_MS = 86'400'000;
// The most records the store holds, and the most live notifications of one guest mini-app.
inline constexpr std::size_t MAX_RECORDS = 256;
inline constexpr std::size_t MAX_OWNER_LIVE = 32;

enum class IntentStatus : std::uint8_t { Pending, Posted, Consumed };
std::string_view as_str(IntentStatus status);

struct Record {
    std::string scope;
    std::optional<std::string> owner;
    std::string id; // the notification's platform identifier
    std::uint64_t generation = 0;
    std::string token; // 32 lower-case hexadecimal digits
    app_context::JsonBox target;
    std::uint64_t created_ms = 0;
    IntentStatus status = IntentStatus::Pending;

    friend bool operator==(Record const&, Record const&) = default;
};

// Milliseconds since the Unix epoch; 0 before it.
std::uint64_t unix_now_ms();

// "{installation}/{environment}": the configured velmoraId, else the localised product name,
// else "velmora"; "prod" when no configuration is loaded or the build's environment is prod,
// else "dev".
std::string scope();

// A fresh token: SHA-256 over a per-process salt, a counter, the generation, the creation
// time, the current time and the notification id; its first 16 bytes in hexadecimal.
std::string derive_token(std::string_view notification_id, std::uint64_t generation, std::uint64_t created_ms);

struct IntentStoreOptions {
    std::function<std::uint64_t()> now_ms;  // unix_now_ms when empty
    std::function<std::string()> scope;      // scope() when empty
    // Where a readable tap goes; the process's navigation service when empty.
    std::function<std::expected<void, NavigationError>(NavigationRequest)> dispatch;
    // Where failed taps are reported; the process's slots when null.
    NavigationSlots* slots = nullptr;
    DeferredTaps* deferred = nullptr; // the process's deferred taps when null
    // Replaces the file write (tests make it fail); text and target path.
    std::function<std::expected<void, std::string>(std::filesystem::path const& dir, std::string const& text)> write;
};

class FileIntentStore final : public IntentStore {
public:
    explicit FileIntentStore(IntentStoreOptions options = {});

    void reset(std::filesystem::path const& dir) override;
    void load() override;
    std::size_t drop_unconfirmed() override;
    void persist_logged(std::string_view reason) override;
    bool activate_notification(std::string const& token) override;

    // Writes the whole store (nothing without a directory): "serialize: {}", "create {}: {}",
    // "write: {}" or "rename: {}".
    std::expected<void, std::string> persist();
    // Removes consumed records a day or more after their tap.
    void gc();

    // The notification API's steps. A pending record for a notification about to be posted
    // (earlier records of that id removed), written at once; answers its token. Unavailable when
    // the store already holds MAX_RECORDS records or the owner MAX_OWNER_LIVE live ones (pending
    // or posted), or when the write fails ("failed to persist the notification target: {}"),
    // which leaves the store as it was.
    std::expected<std::string, NavigationError> create_pending(
        std::string const& notification_id, std::optional<std::string> owner, json::Value const& target);
    // The system accepted the notification: pending becomes posted ("commit").
    bool commit(std::string const& token);
    // The system refused it: every record of the token goes ("rollback").
    void rollback(std::string const& token);
    // The notification was cancelled: every record of the id goes ("invalidate").
    void invalidate(std::string const& notification_id);
    // Every notification of `owner` (all when none) was cancelled ("invalidate_all").
    void invalidate_all(std::optional<std::string> const& owner);

    std::vector<Record> records() const;
    std::uint64_t next_generation() const;
    std::optional<std::filesystem::path> dir() const;

private:
    void load_locked();
    void gc_locked();
    std::expected<void, std::string> persist_locked();
    void persist_logged_locked(std::string_view reason);

    IntentStoreOptions m_options;
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
    std::optional<std::filesystem::path> m_dir;
    std::uint64_t m_next_generation = 0;
    bool m_loaded = false;
};

// The process's store.
std::shared_ptr<FileIntentStore> intent_store();

}
