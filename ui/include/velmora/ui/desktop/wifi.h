#pragma once

// The core's Wi-Fi requests, served by NetworkManager over D-Bus. Every request is answered once
// under its callback id: success with a JSON text, failure with a business code as text. No
// NetworkManager, no Wi-Fi device, or a bus that does not answer in time answers 12001, the
// code for "no Wi-Fi interface"; nothing waits without a bound: connecting to the bus and all
// of a request's calls share one bound, and only a scan's and a join's own waits add to it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ui {

struct WifiHost {
    // The bus NetworkManager is on; the system bus when empty.
    std::string bus_address;
    // Answers the core: (id, ok, text); true when the id was delivered.
    std::function<bool(std::uint64_t, bool, std::string const&)> answer;
    // Whether the application may use location, asked once per request; reading network names
    // is gated on it the way the desktop's own privacy rules gate it elsewhere.
    std::function<void(std::function<void(bool)>)> ensure_location_access;
    // Runs a job off the calling thread (the blocking pool); scans and joins take seconds.
    std::function<void(std::function<void()>)> run_async;
    // How long a join may take before it answers 12003.
    int connect_timeout_ms = 30000;
    // How long one request may wait for the bus and NetworkManager in all, a scan's wait for
    // fresh results and a join's wait not counted.
    int request_timeout_ms = 5000;
};

// Business codes answered.
inline constexpr std::uint32_t WIFI_SYSTEM_ERROR = 12001;
inline constexpr std::uint32_t WIFI_PASSWORD_ERROR = 12002;
inline constexpr std::uint32_t WIFI_CONNECTION_TIMEOUT = 12003;
inline constexpr std::uint32_t WIFI_PERMISSION_DENIED = 12006;
inline constexpr std::uint32_t WIFI_NOT_FOUND = 12010;

// The state event a listener hears: "ssid", "connected", "state", and "bssid", "secure" and
// "signalStrength" when given (the strength is 0 when not connected); none when it cannot be
// written (a name that is not UTF-8).
std::optional<std::string> build_wifi_info_json(bool connected, std::string const& ssid, std::optional<std::string> const& bssid,
    std::optional<bool> secure, std::optional<int> signal_strength);

class NyAppWifi {
public:
    explicit NyAppWifi(WifiHost host);
    ~NyAppWifi();
    NyAppWifi(NyAppWifi const&) = delete;
    NyAppWifi& operator=(NyAppWifi const&) = delete;

    void start_wifi(std::uint64_t callback_id);
    void stop_wifi(std::uint64_t callback_id);
    void get_connected_wifi(std::uint64_t callback_id);
    void get_wifi_list(std::uint64_t callback_id);
    void connect_wifi(std::uint64_t callback_id, std::string const& ssid, std::optional<std::string> const& password);
    // A Wi-Fi device exists and NetworkManager has wireless switched on; none when the bus or
    // NetworkManager did not answer within the request's bound. Waits for the bus.
    std::optional<bool> wifi_power();
    // The same as NetworkManager last told it, an unanswered question counting as off; it never
    // waits for the bus, so a script may ask it synchronously. A watch started by the first
    // question keeps the answer: it reads again whenever the manager announces a change and
    // after every question. Only the first question waits, briefly, for the first answer.
    bool is_wifi_enabled();
    void add_wifi_state_listener(std::uint64_t callback_id);
    void remove_wifi_state_listener(std::uint64_t callback_id);
    // Whether the connection monitor runs (it does while a listener is registered).
    bool monitoring() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

}
