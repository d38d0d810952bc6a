// The Wi-Fi capability against a network manager on a private bus: the answers of each request,
// the location gate, joins with and without a key, and the connection events listeners hear.

#include <velmora/ui/desktop/wifi.h>

#include <velmora/testing/child_process.h>
#include <velmora/testing/fake_network_manager.h>
#include <velmora/testing/recording_logger.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::ui {
namespace {

using velmora::testing::FakeNetworkManager;
using velmora::testing::SessionBus;
using namespace std::chrono_literals;

struct Answer {
    bool ok;
    std::string text;
};

// What the capability answered, per callback id, in order.
class Answers {
public:
    bool record(std::uint64_t id, bool ok, std::string const& text)
    {
        std::lock_guard lock(m_mutex);
        m_answers[id].push_back({ ok, text });
        m_changed.notify_all();
        return m_delivered;
    }
    std::vector<Answer> wait(std::uint64_t id, std::size_t count, std::chrono::milliseconds limit = 15s)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_answers[id].size() >= count; });
        return m_answers[id];
    }
    std::vector<Answer> now(std::uint64_t id)
    {
        std::lock_guard lock(m_mutex);
        return m_answers[id];
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<std::uint64_t, std::vector<Answer>> m_answers;
    bool m_delivered = true;
};

class WifiCapability : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!m_bus.ok())
            GTEST_SKIP() << "no dbus-daemon for a private bus";
    }
    std::unique_ptr<NyAppWifi> make(bool location_granted = true, int request_timeout_ms = 600, std::string bus_address = {})
    {
        return std::make_unique<NyAppWifi>(WifiHost {
            .bus_address = bus_address.empty() ? m_bus.address() : bus_address,
            .answer = [this](std::uint64_t id, bool ok, std::string const& text) { return m_answers.record(id, ok, text); },
            .ensure_location_access = [location_granted](std::function<void(bool)> done) { done(location_granted); },
            .run_async = [this](std::function<void()> job) {
                {
                    std::lock_guard lock(m_jobs_mutex);
                    if (m_holding_jobs) {
                        m_held_jobs.push_back(std::move(job));
                        return;
                    }
                }
                std::thread(std::move(job)).detach();
            },
            .connect_timeout_ms = 500,
            .request_timeout_ms = request_timeout_ms,
        });
    }
    // Whether the switch reads `expected` within a bound, asked again and again as a script
    // would ask it.
    static bool switch_becomes(NyAppWifi& wifi, bool expected)
    {
        auto const until = std::chrono::steady_clock::now() + 5s;
        while (wifi.is_wifi_enabled() != expected) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    // Jobs handed to the blocking pool wait until released, in order, on this thread.
    void hold_jobs()
    {
        std::lock_guard lock(m_jobs_mutex);
        m_holding_jobs = true;
    }
    void release_jobs()
    {
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard lock(m_jobs_mutex);
            m_holding_jobs = false;
            jobs.swap(m_held_jobs);
        }
        for (auto& job : jobs)
            job();
    }
    Answer one(std::uint64_t id)
    {
        auto got = m_answers.wait(id, 1);
        EXPECT_EQ(got.size(), 1u) << id;
        return got.empty() ? Answer { false, "no answer" } : got[0];
    }

    SessionBus m_bus;
    Answers m_answers;
    std::mutex m_jobs_mutex;
    bool m_holding_jobs = false;
    std::vector<std::function<void()>> m_held_jobs;
    std::vector<FakeNetworkManager::AccessPoint> const m_points {
        { .ssid = "Office", .bssid = "a4:2b:b0:12:34:56", .strength = 80, .secure = true, .key = "hunter22" },
        { .ssid = "", .bssid = "00:00:00:00:00:01", .strength = 30 },
        { .ssid = "Cafe", .bssid = "a4:2b:b0:00:00:02", .strength = 40 },
        { .ssid = "Office", .bssid = "a4:2b:b0:12:34:57", .strength = 20, .secure = true, .key = "hunter22" },
    };
};

TEST_F(WifiCapability, WithoutAManagerOrADeviceEveryRequestAnswersNoInterface)
{
    auto wifi = make();
    EXPECT_FALSE(wifi->is_wifi_enabled());
    wifi->get_wifi_list(1);
    wifi->get_connected_wifi(2);
    wifi->connect_wifi(3, "Office", std::nullopt);
    for (std::uint64_t id : { 1, 2, 3 }) {
        auto const answer = one(id);
        EXPECT_FALSE(answer.ok) << id;
        EXPECT_EQ(answer.text, "12001") << id;
    }
    wifi->stop_wifi(4);
    EXPECT_TRUE(one(4).ok) << "stopping needs nothing";

    FakeNetworkManager manager(m_bus.address(), m_points, false);
    EXPECT_FALSE(wifi->is_wifi_enabled()) << "a manager without a Wi-Fi device";
    wifi->get_wifi_list(5);
    EXPECT_EQ(one(5).text, "12001");
}

// A manager whose devices never answer costs each request its one bound, not one call's
// time-out per device, and the answer says the system failed (12001), not that Wi-Fi is off.
TEST_F(WifiCapability, AManagerWhoseDevicesDoNotAnswerCostsARequestItsBound)
{
    FakeNetworkManager manager(m_bus.address(), m_points);
    manager.set_silent_devices(12);
    auto wifi = make();
    auto const started = std::chrono::steady_clock::now();
    EXPECT_EQ(wifi->wifi_power(), std::nullopt);
    EXPECT_FALSE(wifi->is_wifi_enabled());
    wifi->get_connected_wifi(1);
    wifi->get_wifi_list(2);
    for (std::uint64_t id : { 1, 2 })
        EXPECT_EQ(one(id).text, "12001") << id;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s);

    // The devices answer again and the same capability reads the switch. Each read keeps its
    // short bound, which a loaded machine's round trips alone can outrun, so an unanswered read
    // is asked again, within a limit that stands for never: a failure the capability kept from
    // the silent phase never reads true, and a wrong answer ends the asking at once.
    manager.set_silent_devices(0);
    std::optional<bool> power;
    for (auto const until = std::chrono::steady_clock::now() + 15s; !power && std::chrono::steady_clock::now() < until;)
        power = wifi->wifi_power();
    EXPECT_EQ(power, true);
}

// The switch is asked synchronously by scripts: a manager that never answers must not hold
// the asking thread for a request's bound (5 s here, as in the application), only the first
// question waits, briefly, and ending the capability does not wait out the read under way.
TEST_F(WifiCapability, TheSwitchAnswersAtOnceWhileTheManagerDoesNotAnswer)
{
    FakeNetworkManager manager(m_bus.address(), m_points);
    manager.set_silent_devices(12);
    auto wifi = make(true, 5000);
    auto const started = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) {
        auto const asked = std::chrono::steady_clock::now();
        EXPECT_FALSE(wifi->is_wifi_enabled()) << "an unanswered question counts as off";
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << i;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    auto const ending = std::chrono::steady_clock::now();
    wifi.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 1s);
}

// A bus that takes the connection and never speaks costs a request its bound, and the
// switch does not wait for it either.
TEST_F(WifiCapability, ABusThatNeverAnswersTheConnectCostsARequestItsBound)
{
    // A socket whose connections wait in its backlog, never accepted and never answered.
    auto const path = ::testing::TempDir() + "silent-bus-" + std::to_string(::getpid());
    ::unlink(path.c_str());
    int const listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 16), 0);

    auto wifi = make(true, 600, "unix:path=" + path);
    auto const started = std::chrono::steady_clock::now();
    wifi->get_connected_wifi(1);
    EXPECT_EQ(one(1).text, "12001");
    // The bound, the second a connect is given to take its cancel, and room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    auto const asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(wifi->is_wifi_enabled());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    wifi.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "ending the capability cancels its connect";
    ::close(listener);
    ::unlink(path.c_str());
}

// A listener removed before its registration ran is never registered.
TEST_F(WifiCapability, AListenerRemovedBeforeItsRegistrationRanStaysRemoved)
{
    FakeNetworkManager manager(m_bus.address(), m_points);
    manager.set_active(0);
    auto wifi = make();
    hold_jobs();
    wifi->add_wifi_state_listener(5);
    wifi->remove_wifi_state_listener(5);
    release_jobs();
    EXPECT_FALSE(wifi->monitoring());
    EXPECT_TRUE(m_answers.now(5).empty());

    wifi->add_wifi_state_listener(6);
    EXPECT_EQ(m_answers.wait(6, 1).size(), 1u) << "a later listener registers as usual";
    EXPECT_TRUE(wifi->monitoring());
    wifi->remove_wifi_state_listener(6);
    EXPECT_FALSE(wifi->monitoring());
}

TEST_F(WifiCapability, ListsConnectedNetworksAndTheSwitch)
{
    FakeNetworkManager manager(m_bus.address(), m_points);
    auto wifi = make();
    EXPECT_TRUE(switch_becomes(*wifi, true));
    manager.set_wireless_enabled(false);
    EXPECT_TRUE(switch_becomes(*wifi, false)) << "a change the manager announces";
    manager.set_wireless_enabled(true, true);
    EXPECT_TRUE(switch_becomes(*wifi, true)) << "a change not announced is read again after a question";

    wifi->get_wifi_list(1);
    auto const list = one(1);
    ASSERT_TRUE(list.ok) << list.text;
    EXPECT_EQ(nlohmann::json::parse(list.text), nlohmann::json::parse(R"([
        {"ssid":"Office","secure":true,"signalStrength":80,"bssid":"a4:2b:b0:12:34:56"},
        {"ssid":"Cafe","secure":false,"signalStrength":40,"bssid":"a4:2b:b0:00:00:02"},
        {"ssid":"Office","secure":true,"signalStrength":20,"bssid":"a4:2b:b0:12:34:57"}])"))
        << "nameless networks are left out; one entry per access point";
    auto const calls = manager.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "RequestScan"), calls.end()) << "a list is a fresh scan";

    wifi->get_connected_wifi(2);
    EXPECT_EQ(one(2).text, "12001") << "not associated is a failure, not an empty network";
    manager.set_active(2);
    wifi->get_connected_wifi(3);
    auto const connected = one(3);
    ASSERT_TRUE(connected.ok);
    EXPECT_EQ(nlohmann::json::parse(connected.text),
        nlohmann::json::parse(R"({"ssid":"Cafe","bssid":"a4:2b:b0:00:00:02","secure":false,"signalStrength":40})"));

    auto refused = make(false);
    refused->start_wifi(4);
    refused->get_connected_wifi(5);
    EXPECT_EQ(one(4).text, "12006");
    EXPECT_EQ(one(5).text, "12006");
    wifi->start_wifi(6);
    EXPECT_EQ(one(6).text, "{}");
}

TEST_F(WifiCapability, ANetworkNameThatIsNotTextFailsTheAnswerInsteadOfLeavingItUnanswered)
{
    // A name in Latin-1, as an older access point may send it: its bytes are no UTF-8.
    FakeNetworkManager manager(m_bus.address(), { { .ssid = "Caf\xe9", .bssid = "a4:2b:b0:00:00:09", .strength = 60 } });
    auto wifi = make();
    wifi->get_wifi_list(1);
    EXPECT_EQ(one(1).text, "12001");
    manager.set_active(0);
    wifi->get_connected_wifi(2);
    EXPECT_EQ(one(2).text, "12001");
}

TEST_F(WifiCapability, JoinsTheFirstMatchingNetworkWithItsKey)
{
    FakeNetworkManager manager(m_bus.address(), m_points);
    auto wifi = make();
    struct Case {
        char const* ssid;
        std::optional<std::string> password;
        bool ok;
        char const* text;
        std::vector<std::pair<std::string, std::string>> settings;
    };
    Case const cases[] = {
        { "Nowhere", std::nullopt, false, "12010", {} },
        { "Office", std::string("wrong"), false, "12002", { { "ssid", "Office" }, { "psk", "wrong" } } },
        { "Cafe", std::string(""), true, "{}", { { "ssid", "Cafe" } } }, // an empty key is no key
        { "Office", std::string("hunter22"), true, "{}", { { "ssid", "Office" }, { "psk", "hunter22" } } },
    };
    std::uint64_t id = 10;
    for (auto const& c : cases) {
        wifi->connect_wifi(++id, c.ssid, c.password);
        auto const answer = one(id);
        EXPECT_EQ(answer.ok, c.ok) << c.ssid;
        EXPECT_EQ(answer.text, c.text) << c.ssid;
        if (!c.settings.empty()) {
            EXPECT_EQ(manager.last_join(), c.settings) << c.ssid;
        }
    }
    manager.set_joins_hang(true);
    wifi->connect_wifi(20, "Cafe", std::nullopt);
    EXPECT_EQ(one(20).text, "12003") << "a join that never comes up ends at its bound";
}

// Each refusal writes why beside its code: a person reading the log sees which of the causes a
// code stands for.
TEST_F(WifiCapability, EachRefusalLogsItsMessage)
{
    auto* logger = velmora::testing::RecordingLogger::install();
    ASSERT_NE(logger, nullptr);
    using Level = log::plain::Level;
    auto denied = make(false);
    denied->start_wifi(1);
    denied->get_connected_wifi(2);
    auto wifi = make();
    wifi->get_wifi_list(3);
    std::vector<std::pair<std::uint64_t, std::string>> const codes { { 1, "12006" }, { 2, "12006" }, { 3, "12001" } };
    for (auto const& [id, code] : codes)
        EXPECT_EQ(one(id).text, code) << id;
    FakeNetworkManager manager(m_bus.address(), m_points);
    wifi->connect_wifi(4, "Nowhere", std::nullopt);
    EXPECT_EQ(one(4).text, "12010");

    auto const lines = logger->lines();
    auto const logged = [&](Level level, std::string const& message) {
        return std::ranges::any_of(lines,
            [&](auto const& line) { return line.level == level && line.target == "WiFi" && line.message == message; });
    };
    std::vector<std::pair<Level, std::string>> const expected {
        { Level::Info, "WiFi module initialization denied due to missing location permission" },
        { Level::Info, "Location permission denied on Linux" },
        { Level::Error, "No WiFi interface available" },
        { Level::Error, "Network not found: Nowhere" },
    };
    for (auto const& [level, message] : expected)
        EXPECT_TRUE(logged(level, message)) << message;
}

TEST_F(WifiCapability, ListenersHearEachNewConnectionOnce)
{
    FakeNetworkManager manager(m_bus.address(), m_points);
    manager.set_active(0);
    auto wifi = make();
    wifi->add_wifi_state_listener(1);
    auto first = m_answers.wait(1, 1);
    ASSERT_EQ(first.size(), 1u) << "the first listener hears the connection at once";
    EXPECT_EQ(nlohmann::json::parse(first[0].text), nlohmann::json::parse(
        R"({"ssid":"Office","connected":true,"state":"connected","bssid":"a4:2b:b0:12:34:56","secure":true,"signalStrength":80})"));
    EXPECT_TRUE(wifi->monitoring());

    wifi->add_wifi_state_listener(2);
    wifi->add_wifi_state_listener(2);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(m_answers.now(2).empty()) << "an unchanged connection is not told again";

    manager.set_active(std::nullopt);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_answers.now(1).size(), 1u) << "a loss is not an event";
    manager.set_active(0);
    auto again = m_answers.wait(2, 1);
    ASSERT_EQ(again.size(), 1u) << "the same network after a loss is a new connection";
    EXPECT_EQ(m_answers.wait(1, 2).size(), 2u);

    wifi->connect_wifi(3, "Cafe", std::nullopt);
    EXPECT_EQ(one(3).text, "{}");
    auto const joined = m_answers.wait(2, 2);
    ASSERT_EQ(joined.size(), 2u) << "a join is told to the listeners";
    EXPECT_EQ(nlohmann::json::parse(joined[1].text)["ssid"], "Cafe");

    wifi->remove_wifi_state_listener(1);
    EXPECT_TRUE(wifi->monitoring());
    wifi->remove_wifi_state_listener(7);
    EXPECT_TRUE(wifi->monitoring()) << "an unknown id changes nothing";
    wifi->remove_wifi_state_listener(2);
    EXPECT_FALSE(wifi->monitoring());

    auto refused = make(false);
    refused->add_wifi_state_listener(9);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(m_answers.now(9).empty());
    EXPECT_FALSE(refused->monitoring()) << "without location access nothing is registered";
}

}
}
