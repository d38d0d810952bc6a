#pragma once

// Navigation intents bind the token of a posted notification to where a tap on it leads. Taps
// can arrive before start-up has told the store where it lives; those are held in a short
// list and handed back to the store once start-up has recovered it.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::service::navigation::intent {

inline constexpr std::string_view LOG_TARGET = "velmora_service::navigation::intent";
inline constexpr std::size_t MAX_DEFERRED = 8;

// The intent store ("navigation-intents.json" in the application state directory). The
// navigation service implements it; each call locks the store for its own duration.
class IntentStore {
public:
    virtual ~IntentStore() = default;
    // Points the store at `dir`, clears its records and marks it not loaded.
    virtual void reset(std::filesystem::path const& dir) = 0;
    // Reads the file once since the last reset; an unreadable store starts empty.
    virtual void load() = 0;
    // Removes the records whose notification the system never confirmed; answers how many.
    virtual std::size_t drop_unconfirmed() = 0;
    // Writes the store, retrying once and logging failures with the reason.
    virtual void persist_logged(std::string_view reason) = 0;
    // Handles the token of a tapped notification; true when the tap was accepted.
    virtual bool activate_notification(std::string const& token) = 0;
};

// Start-up's preparation of the store: reset it to `state_dir`, load it, drop the records of
// notifications the system never confirmed and, when some were dropped, log "dropped {}
// unconfirmed notification intent(s) from a previous run" and write the store ("recover").
void recover(IntentStore& store, std::filesystem::path const& state_dir);

// Taps that arrived before the store had its directory, in arrival order, each token once.
class DeferredTaps {
public:
    // Keeps the token unless it is already kept; drops it with a warning when MAX_DEFERRED
    // tokens are kept. The tap counts as accepted in every case.
    void defer(std::string token);
    // Takes every kept token, leaving none.
    std::vector<std::string> take();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_tokens;
};

// The process's deferred taps.
DeferredTaps& deferred();

// Start-up hands the deferred taps to the store, in arrival order. Without a store (the
// navigation service is not linked) the taps stay deferred and a warning says so.
void activate_deferred(IntentStore* store, DeferredTaps& taps = deferred());

}
