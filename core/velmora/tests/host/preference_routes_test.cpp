/*
 * Checks the get, set and watch routes for the appearance and display-language preferences, using
 * in-memory services behind a real route registry. A set route changes the service, which notifies
 * its observers or listeners, and an open watch stream then yields the new value as JSON text. The
 * appearance service is new for each test, while the language service is shared by the process and
 * keeps its value from one test to the next. Published preferences are reset before the routes are
 * registered, so that a watch starts from the current test's services.
 */
#include <velmora/host/preference_routes.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/host/observe.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using app_context::AppearancePreference;

// Revisions only grow within the process, whichever fake publishes, as with the real services.
std::uint64_t next_revision()
{
    // Atomic because services may be changed from different threads. The pre-increment returns the
    // new value, so the first revision handed out is 101 and no two calls get the same one.
    static std::atomic<std::uint64_t> revision { 100 };
    return ++revision;
}

// A host appearance service that keeps the preference in memory and notifies the process's
// appearance observers on a change, as the real one does.
class MemoryAppearance final : public surface::HostAppearance {
public:
    // Dark is derived from the preference alone: Dark gives true and anything else gives false. No
    // system colour mode is consulted.
    surface::AppearanceState host_appearance_state() const override
    {
        std::lock_guard lock(m_mutex);
        return { m_preference == AppearancePreference::Dark, m_preference };
    }
    surface::AppearanceUpdate host_appearance_update() const override
    {
        std::lock_guard lock(m_mutex);
        return { m_revision, m_preference == AppearancePreference::Dark, m_preference };
    }
    std::expected<surface::AppearanceState, surface::SurfaceError> set_host_appearance_preference(
        AppearancePreference preference) override
    {
        // Filled in under the lock and used after it, so observers get the revision and preference
        // of this very change even if another set follows at once.
        surface::AppearanceUpdate update;
        {
            std::lock_guard lock(m_mutex);
            // Counted before the equality check, so saving an unchanged value still counts as a
            // save, although it takes no new revision and notifies nobody.
            ++saves;
            if (m_preference == preference)
                return surface::AppearanceState { preference == AppearancePreference::Dark, preference };
            m_preference = preference;
            update = { m_revision = next_revision(), preference == AppearancePreference::Dark, preference };
        }
        // Called with the mutex released. An observer that reads the state back would otherwise
        // lock the same non-recursive mutex again on this thread.
        surface::host_appearance::observers().notify(update);
        return surface::AppearanceState { update.dark, preference };
    }
    void publish_host_color_mode(AppearancePreference) override { }

    int saves = 0;

private:
    mutable std::mutex m_mutex;
    AppearancePreference m_preference = AppearancePreference::Light;
    // Each new instance draws a fresh revision, so its initial value ranks above whatever an
    // earlier test's service published.
    std::uint64_t m_revision = next_revision();
};

class MemoryDisplayLanguage final : public surface::DisplayLanguageService {
public:
    std::expected<void, surface::SurfaceError> initialize_display_language(
        std::optional<surface::DisplayLanguagePreference>, std::string_view) override
    {
        return {};
    }
    surface::LanguageTag display_language() const override { return state().language; }
    surface::DisplayLanguageState display_language_state() const override { return state(); }
    std::expected<void, surface::SurfaceError> set_display_language_preference(
        surface::DisplayLanguagePreference preference) override
    {
        std::vector<Listener> listeners;
        // state() takes the mutex itself, so it has to be called before the block below locks it.
        surface::DisplayLanguageState changed = state();
        {
            std::lock_guard lock(m_mutex);
            m_state.preference = preference;
            // An automatic preference carries no language and resolves to "en" here, while an
            // explicit one such as "fr" is used as it is.
            m_state.language = preference.language().value_or(*surface::LanguageTag::parse("en"));
            m_state.revision = next_revision();
            changed = m_state;
            // The listeners are copied under the lock and called outside it, so a listener may
            // read the state or add another listener without deadlocking. Unlike the appearance
            // fake, this one also notifies when the preference is unchanged.
            listeners = m_listeners;
        }
        for (auto const& listener : listeners)
            listener(changed);
        return {};
    }
    surface::DisplayLanguageState add_listener(Listener listener) override
    {
        // Registration and the returned snapshot share one lock, so no change can slip between
        // them: it is either in the snapshot already or delivered to the new listener.
        std::lock_guard lock(m_mutex);
        m_listeners.push_back(std::move(listener));
        return m_state;
    }

private:
    surface::DisplayLanguageState state() const
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }
    mutable std::mutex m_mutex;
    surface::DisplayLanguageState m_state { *surface::LanguageTag::parse("en"), {}, next_revision() };
    std::vector<Listener> m_listeners;
};

class PreferenceRoutesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { base::start_early_tasks(); }

    // Registration has to follow the reset. The members are already constructed by then, so the
    // routes bind to this test's appearance service and to the shared language service.
    void SetUp() override
    {
        // The watch routes publish this test's services' values only where none was published.
        app::reset_published_preferences();
        ASSERT_TRUE(appearance_host::register_into(m_registry, m_appearance));
        ASSERT_TRUE(display_language_host::register_into(m_registry, m_language));
    }

    // Runs a call route and returns its JSON text or its error.
    std::expected<std::string, nyapp::NyAppError> call(std::string_view route, std::optional<std::string> input)
    {
        auto handler = m_registry.get_host_for_caller(route, nyapp::BrowserCaller {});
        EXPECT_TRUE(handler) << route;
        // The trigger is kept as a local until the function returns, because letting go of it
        // would cancel the call.
        auto [trigger, cancel] = nyapp::make_cancel_signal();
        // The completion writes to this local by reference, so the call must complete before the
        // function returns. An empty result would mean that the route had deferred its answer.
        std::optional<nyapp::HostCallResult> result;
        handler->call({ nyapp::BrowserCaller {} }, std::move(input), std::move(cancel))(
            [&](nyapp::HostCallResult r) { result = std::move(r); });
        EXPECT_TRUE(result) << "call routes answer when started";
        if (!*result)
            return std::unexpected(result->error());
        return std::get<nyapp::HostOutput::Json>((*result)->value).text;
    }

    // Keeps the trigger beside the stream, so the watch lives as long as this object. Destroying
    // the trigger, or moving it away and dropping it, ends the stream.
    struct Watch {
        nyapp::CancelTrigger trigger;
        nyapp::HostStream stream;
    };
    Watch watch(std::string_view route)
    {
        auto handler = m_registry.get_host_for_caller(route, nyapp::BrowserCaller {});
        auto [trigger, cancel] = nyapp::make_cancel_signal();
        std::optional<nyapp::HostCallResult> result;
        handler->call({ nyapp::BrowserCaller {} }, std::nullopt, std::move(cancel))(
            [&](nyapp::HostCallResult r) { result = std::move(r); });
        // Unwraps the optional and the expected, then moves the stream out of the variant. A route
        // that answered with plain JSON would make std::get throw.
        return { std::move(trigger), std::get<nyapp::HostStream>(std::move(**result).value) };
    }
    // Gives the next item's JSON text, or nothing when five seconds pass, the stream is closed or
    // the received item holds no payload.
    static std::optional<std::string> next_item(nyapp::HostStream& stream)
    {
        auto received = stream.recv_for(5s);
        if (received.status != base::RecvStatus::Received || !*received.value)
            return std::nullopt;
        return (*received.value)->json;
    }

    nyapp::HostRouteRegistry m_registry;
    std::shared_ptr<MemoryAppearance> m_appearance = std::make_shared<MemoryAppearance>();
    // One per process, as in the host: the display-language source binds to the first service
    // it sees.
    static std::shared_ptr<MemoryDisplayLanguage> shared_language()
    {
        static auto service = std::make_shared<MemoryDisplayLanguage>();
        return service;
    }
    // Sharing means that a language set by one test is still there in the next. Tests which read
    // it therefore set a known value first.
    std::shared_ptr<MemoryDisplayLanguage> m_language = shared_language();
};

TEST_F(PreferenceRoutesTest, AllSixRoutesAdmitOnlyTheControlAppAndTheBrowser)
{
    for (auto name : { "app.getAppearancePreference", "app.setAppearancePreference", "app.watchAppearancePreference",
             "app.getDisplayLanguagePreference", "app.setDisplayLanguagePreference",
             "app.watchDisplayLanguagePreference" }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(m_registry.route_policy(name), nyapp::HostRoutePolicy::ControlAppOrBrowserOnly);
    }
    // The policy name alone does not show enforcement, so a standard app session is also tried and
    // must get no handler.
    EXPECT_FALSE(m_registry.get_host_for_caller("app.getAppearancePreference",
        nyapp::AppCaller { .app_id = "x", .session_class = nyapp::NyAppSessionClass::Standard }));
}

TEST_F(PreferenceRoutesTest, SetAppearanceReadsTheOneFieldAsObjectOrArray)
{
    // Results are JSON text, so the string comes back with its quotes: "light" is seven characters
    // long here.
    EXPECT_EQ(call("app.getAppearancePreference", std::nullopt), R"("light")");
    EXPECT_EQ(call("app.setAppearancePreference", R"({"preference": "dark"})"), R"("dark")");
    EXPECT_EQ(call("app.setAppearancePreference", R"(["light"])"), R"("light")");
    // The get route takes no parameters and does not parse its input, so text that is not JSON
    // does no harm.
    EXPECT_EQ(call("app.getAppearancePreference", "ignored"), R"("light")");

    auto missing = call("app.setAppearancePreference", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), nyapp::NyAppError::invalid_parameter("Missing input"));
    // Covers, in order, a value in the wrong case, an unknown extra field, a missing field in an
    // object and in an array, and a repeated key. The repeated key is refused although each of its
    // values is valid by itself.
    for (auto input : { R"({"preference": "Dark"})", R"({"preference": "dark", "other": 1})", "{}", "[]",
             R"({"preference": "dark", "preference": "light"})" }) {
        SCOPED_TRACE(input);
        auto refused = call("app.setAppearancePreference", input);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), nyapp::NyAppError::Kind::InvalidParameter);
        EXPECT_TRUE(refused.error().text().starts_with("Invalid input JSON: ")) << refused.error().text();
    }
}

TEST_F(PreferenceRoutesTest, SettingTheSameAppearanceSavesAgainAndNotifiesNobody)
{
    // Read before the test adds its own observer. The final size of before + 1 then shows that the
    // set call registered none.
    std::size_t before = surface::host_appearance::observers().size();
    // The process's observer list outlives this test: the observer owns its counter.
    auto notified = std::make_shared<std::atomic<int>>(0);
    surface::host_appearance::observers().add([notified](auto const&) { ++*notified; });
    // The new service starts at light, so this saves the value it already holds.
    EXPECT_EQ(call("app.setAppearancePreference", R"(["light"])"), R"("light")");
    EXPECT_EQ(m_appearance->saves, 1);
    EXPECT_EQ(notified->load(), 0);
    EXPECT_EQ(surface::host_appearance::observers().size(), before + 1);
}

TEST_F(PreferenceRoutesTest, SetDisplayLanguageAcceptsAutoInAnyCaseAndRefusesBadTags)
{
    // The tag comes back in canonical case, "zh-hans" as "zh-Hans", and the get route then returns
    // that stored form.
    EXPECT_EQ(call("app.setDisplayLanguagePreference", R"({"preference": "zh-hans"})"), R"("zh-Hans")");
    EXPECT_EQ(call("app.getDisplayLanguagePreference", std::nullopt), R"("zh-Hans")");
    // Surrounding spaces and letter case are both ignored for the automatic setting, which is
    // reported back as plain "auto".
    EXPECT_EQ(call("app.setDisplayLanguagePreference", R"([" AUTO "])"), R"("auto")");
    auto refused = call("app.setDisplayLanguagePreference", R"({"preference": "not a tag"})");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("Invalid input JSON: ")) << refused.error().text();
}

TEST_F(PreferenceRoutesTest, UnlinkedServiceFailsEveryCallClearly)
{
    nyapp::HostRouteRegistry registry;
    // Registration succeeds without a service, so the route exists and the failure appears only
    // when it is called.
    ASSERT_TRUE(appearance_host::register_into(registry, nullptr));
    auto handler = registry.get_host_for_caller("app.getAppearancePreference", nyapp::BrowserCaller {});
    std::optional<nyapp::HostCallResult> result;
    // The temporary trigger lives until the end of this whole expression, which includes running
    // the operation, so the call is not cancelled before it answers.
    handler->call({ nyapp::BrowserCaller {} }, std::nullopt, nyapp::make_cancel_signal().second)(
        [&](nyapp::HostCallResult r) { result = std::move(r); });
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error(), nyapp::NyAppError::runtime("host appearance service is not available"));
}

TEST_F(PreferenceRoutesTest, AppearanceWatchYieldsTheCurrentPreferenceThenEachChange)
{
    auto watching = watch("app.watchAppearancePreference");
    // The current value arrives without any change having been made. Reading it before the set
    // below keeps the two items apart.
    EXPECT_EQ(next_item(watching.stream), R"("light")");
    ASSERT_TRUE(call("app.setAppearancePreference", R"(["dark"])"));
    EXPECT_EQ(next_item(watching.stream), R"("dark")");

    // Cancelling ends the stream without a further item.
    { auto fired = std::move(watching.trigger); }
    // The trigger was moved into a scope that has just ended, which fires the cancellation.
    // Checking for Closed tells a stream that ended from one that was merely silent for five
    // seconds.
    auto ended = watching.stream.recv_for(5s);
    EXPECT_EQ(ended.status, base::RecvStatus::Closed);
}

TEST_F(PreferenceRoutesTest, DisplayLanguageWatchYieldsTheCurrentPreferenceThenEachChange)
{
    // Sets a known value first, since an earlier test may have left another one in the shared
    // service.
    ASSERT_TRUE(call("app.setDisplayLanguagePreference", R"(["auto"])"));
    auto watching = watch("app.watchDisplayLanguagePreference");
    EXPECT_EQ(next_item(watching.stream), R"("auto")");
    ASSERT_TRUE(call("app.setDisplayLanguagePreference", R"(["fr"])"));
    EXPECT_EQ(next_item(watching.stream), R"("fr")");
}

}
}
