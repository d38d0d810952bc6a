#pragma once

// The navigation service: checks a target against the live product (configured pages,
// registered routes, link hosts) and delivers it (opens a mini-app page, runs a route, hands a
// link to the link handler, or lets the product come forward). Requests made before start-up
// has finished wait in the dispatcher, each with its own 45-second timer.

#include <velmora/service/applink.h>
#include <velmora/service/navigation.h>
#include <velmora/service/navigation_dispatch.h>

#include <velmora/base/threads/host_executor.h>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::service::navigation {

inline constexpr std::string_view NAVIGATION_LOG_TARGET = "velmora_service::navigation";

// Runs `task` once `delay` has passed, on a thread of its own choosing.
using TimerScheduler = std::function<void(std::chrono::steady_clock::duration delay, std::move_only_function<void()> task)>;

// The host executor's timers: a waiting request holds no thread.
TimerScheduler host_executor_timers();

struct NavigationServiceOptions {
    NavigationSlots* slots = nullptr;          // the process's slots when null
    dispatch::Dispatcher* dispatcher = nullptr; // the process's dispatcher when null
    TimerScheduler schedule;                    // the host executor's timers when empty
    // The configured home mini-app id; the process's configuration when empty.
    std::function<std::optional<std::string>()> home_app_id;
    // The link hosts a link target is checked against; the process's when empty.
    std::function<applink::LinkHosts()> link_hosts;
};

class NavigationService final : public dispatch::NavigationDelivery {
public:
    explicit NavigationService(NavigationServiceOptions options = {});
    // Takes back the timers of the requests it still holds: one that fires later finds the
    // service gone and does nothing.
    ~NavigationService() override;
    NavigationService(NavigationService const&) = delete;
    NavigationService& operator=(NavigationService const&) = delete;

    // The entry of every navigation. Ready: validates (a failure is reported unavailable and
    // returned) and delivers. Not ready: holds the request and answers success; a full queue
    // is reported and returned.
    std::expected<void, NavigationError> dispatch(NavigationRequest request);

    std::expected<void, NavigationError> validate(NavigationTarget const& target) override;
    // Performs a validated request; a failure is reported unavailable and returned, a success
    // logged "navigation from {source} opened {target}".
    std::expected<void, NavigationError> deliver(NavigationRequest const& request) override;

    // Start-up's last step: the dispatcher becomes ready and hands on what it held.
    void mark_ready();

    NavigationSlots& slots() const { return *m_slots; }
    dispatch::Dispatcher& dispatcher() const { return *m_dispatcher; }

private:
    std::expected<void, NavigationError> perform(NavigationRequest const& request);
    void on_timer(std::uint64_t sequence);

    NavigationSlots* m_slots;
    dispatch::Dispatcher* m_dispatcher;
    TimerScheduler m_schedule;
    std::function<std::optional<std::string>()> m_home_app_id;
    std::function<applink::LinkHosts()> m_link_hosts;
    // One per held request, by its sequence; at most MAX_PENDING wait at a time.
    std::mutex m_timers_mutex;
    std::map<std::uint64_t, base::TaskHandle> m_timers;
};

// The process's navigation service, over the process's slots and dispatcher.
std::shared_ptr<NavigationService> navigation_service();

// The process's service, for callers that do not hold it (notification taps, script APIs).
namespace dispatch {
std::expected<void, NavigationError> dispatch(NavigationRequest request);
std::expected<void, NavigationError> validate(NavigationTarget const& target);
std::expected<void, NavigationError> deliver(NavigationRequest const& request);
}

namespace nyapp_page {
// The configured home mini-app id; Invalid "this product has no home nyapp" when none.
std::expected<std::string, NavigationError> home_appid(std::function<std::optional<std::string>()> const& home_app_id = {});
// VALIDATE with the app and page; success without a validator. Its failure is Invalid.
std::expected<void, NavigationError> validate(std::string const& app_id, std::optional<std::string> const& page,
    NavigationSlots const& slots = navigation_slots());
// OPEN with the app, page and query; Unavailable "no nyapp page opener is installed" without
// an opener, else its failure as Unavailable.
std::expected<void, NavigationError> open(std::string const& app_id, std::optional<std::string> const& page,
    json::Value const& query, NavigationSlots const& slots = navigation_slots());
}

}
