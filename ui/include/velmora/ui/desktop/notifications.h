#pragma once

// Local notifications over the desktop's notification service.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::ui {

// The desktop's notification service as local notifications need it; the D-Bus binding
// implements it and tests give a double. Calls may come from any thread.
class NotificationServer {
public:
    virtual ~NotificationServer() = default;
    // Whether a notification service answers on the session bus; none when the question was
    // not answered in time.
    virtual std::optional<bool> available() = 0;
    // Shows (or, with a previous server id, replaces) a notification; its server id, or the
    // service's error text. No answer in time is the error "timeout".
    virtual std::expected<std::uint32_t, std::string> notify(
        std::uint32_t replaces, std::string const& title, std::string const& body, bool silent) = 0;
    virtual void close(std::uint32_t server_id) = 0;
};

// Timers and the application's state, on the main loop.
struct NotificationHost {
    // Runs the job after the delay; answers a handle for cancel.
    std::function<std::uint64_t(std::chrono::milliseconds delay, std::function<void()> job)> schedule;
    std::function<void(std::uint64_t handle)> cancel;
    // Whether one of the application's windows is in front (asked on the main thread).
    std::function<bool()> app_active;
    // Brings the application to the front and hands the token to the core.
    std::function<void(std::string const& token)> activate;
};

// Local notifications: permission words ("granted", "default", "denied"), show results
// ("posted", "scheduled", "suppressed", or empty with the reason in the last error), cancels,
// and the activation of a clicked notification. Only notifications posted here are ever
// removed or reported; their ids and tokens are remembered in this process, so a scheduled
// notification lives as long as the process does.
class LocalNotifications {
public:
    LocalNotifications(std::shared_ptr<NotificationServer> server, NotificationHost host);
    ~LocalNotifications();

    std::string permission();
    std::string request_permission();
    // `deliver_at_ms`: milliseconds since 1970 UTC; 0 or less, or 0.5 s away or less, is now.
    std::string show(std::string const& id, std::string const& title, std::string const& body,
        std::string const& activation_token, std::int64_t deliver_at_ms, bool silent);
    bool cancel(std::string const& id);
    bool cancel_all();
    // Takes the last failure text (empty when none) and clears it.
    std::string take_last_error();

    // The service reports an action on one of its notifications (its server id): ours are
    // activated with their token, once.
    void on_action_invoked(std::uint32_t server_id);
    // The service closed a notification.
    void on_closed(std::uint32_t server_id);

    // Tests: a clock for "now".
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

private:
    struct Entry {
        std::string token;
        std::uint32_t server_id = 0; // 0 while scheduled
        std::optional<std::uint64_t> timer;
    };

    // What a scheduled notification shows, and when.
    struct Scheduled {
        std::string title;
        std::string body;
        bool silent = false;
        std::int64_t deliver_at_ms = 0;
    };

    std::string post(std::string const& id, std::string const& title, std::string const& body, bool silent);
    // The time left until the date, none once it is reached.
    std::chrono::milliseconds time_until(std::int64_t deliver_at_ms) const;
    // Starts (or continues) the wait for a scheduled notification; the mutex is held.
    void arm_locked(std::string const& id, Scheduled scheduled, std::chrono::milliseconds delay);
    void set_error(std::string text);
    void remove_locked(std::string const& id);

    std::shared_ptr<NotificationServer> m_server;
    NotificationHost m_host;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    std::string m_last_error;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}
