/*
 * Tests how a location becomes JSON, how D-Bus errors become codes, and how a whole request talks
 * to GeoClue. For the last, a private message bus is shared by the suite, and a fake service on
 * its own thread owns the GeoClue name there for as long as its object lives. The code under test
 * gets that bus through its options, makes a client, starts it, waits for a signal and cleans up.
 * The fake records the method calls and the properties set, and the tests read them back once the
 * request has returned or answered.
 */
#include <velmora/platform/location.h>
#include <velmora/platform/location_access.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

using namespace velmora::platform;

TEST(LocationResult, WritesMembersInOrderWithUnknownValuesAsZero)
{
    LocationFix fix { .latitude = 52.5, .longitude = -13.25, .speed = -1, .horizontal_accuracy = 12.5, .altitude = -30, .vertical_accuracy = -1 };
    // The negative speed, altitude and vertical accuracy are written as 0.0, while the negative
    // longitude is kept. The horizontal accuracy is written twice, under "accuracy" and
    // "horizontal_accuracy".
    EXPECT_EQ(location_result_json(fix, true),
        R"({"latitude":52.5,"longitude":-13.25,"speed":0.0,"accuracy":12.5,"altitude":0.0,"vertical_accuracy":0.0,"horizontal_accuracy":12.5})");
    fix.altitude = 120;
    fix.speed = std::numeric_limits<double>::infinity();
    fix.vertical_accuracy = std::nan("");
    // JSON has no infinity or NaN, so both come out as 0.0. The altitude is 120 now, but it is 0.0
    // too because the flag is false.
    EXPECT_EQ(location_result_json(fix, false),
        R"({"latitude":52.5,"longitude":-13.25,"speed":0.0,"accuracy":12.5,"altitude":0.0,"vertical_accuracy":0.0,"horizontal_accuracy":12.5})");
    // The same fix with the flag set gives 120.0, so the flag alone made the zero above.
    EXPECT_NE(location_result_json(fix, true).find(R"("altitude":120.0)"), std::string::npos);
}

TEST(LocationResult, ClassifiesDbusErrorsByName)
{
    struct Case {
        std::string_view name;
        std::uint32_t code;
    };
    // The last name contains "Permission", "Timeout" and "Disabled" and still gets 1001, the code
    // for the general failure: words inside a name must not decide.
    for (auto const& c : {
             Case { "org.freedesktop.DBus.Error.AccessDenied", 3002 },
             Case { "org.freedesktop.DBus.Error.AuthFailed", 3002 },
             Case { "org.freedesktop.DBus.Error.ServiceUnknown", 4001 },
             Case { "org.freedesktop.DBus.Error.NameHasNoOwner", 4001 },
             Case { "org.freedesktop.DBus.Error.NoReply", 5002 },
             Case { "org.freedesktop.DBus.Error.Failed", 1001 },
             Case { "com.example.PermissionTimeoutDisabled", 1001 },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(location_code_for_dbus_error(c.name), c.code);
    }
}

#include <gio/gio.h>

namespace {

constexpr auto CLIENT_PATH = "/org/freedesktop/GeoClue2/Client/1";
constexpr auto LOCATION_PATH = "/org/freedesktop/GeoClue2/Location/1";

// The order of the interfaces matters, since serve picks them by index: 0 is the manager, 1 the
// client, 2 the location. The location has no property for vertical accuracy, so a fix read from
// it cannot carry one.
constexpr auto GEOCLUE_XML = R"(<node>
  <interface name='org.freedesktop.GeoClue2.Manager'>
    <method name='CreateClient'><arg type='o' direction='out'/></method>
    <method name='DeleteClient'><arg type='o' direction='in'/></method>
  </interface>
  <interface name='org.freedesktop.GeoClue2.Client'>
    <method name='Start'/>
    <method name='Stop'/>
    <property name='DesktopId' type='s' access='readwrite'/>
    <property name='RequestedAccuracyLevel' type='u' access='readwrite'/>
    <property name='DistanceThreshold' type='u' access='readwrite'/>
    <signal name='LocationUpdated'><arg type='o'/><arg type='o'/></signal>
  </interface>
  <interface name='org.freedesktop.GeoClue2.Location'>
    <property name='Latitude' type='d' access='read'/>
    <property name='Longitude' type='d' access='read'/>
    <property name='Accuracy' type='d' access='read'/>
    <property name='Altitude' type='d' access='read'/>
    <property name='Speed' type='d' access='read'/>
  </interface>
</node>)";

// A private message bus for the test's location service, up for the whole suite.
class TestBus {
public:
    // The bus comes up on the first call and goes down when statics are destroyed at exit. A
    // skipped test never gets here, so no daemon is started where none is installed.
    static TestBus& get()
    {
        static TestBus bus;
        return bus;
    }
    std::string address() const { return g_test_dbus_get_bus_address(m_bus); }

private:
    TestBus()
        : m_bus(g_test_dbus_new(G_TEST_DBUS_NONE))
    {
        g_test_dbus_up(m_bus);
    }
    // The daemon must not outlive the test process: a leftover one keeps every descriptor it
    // inherited open (a lock held by whatever started the tests among them).
    ~TestBus()
    {
        g_test_dbus_stop(m_bus);
        g_object_unref(m_bus);
    }
    GTestDBus* m_bus;
};

// A stand-in for the GeoClue service on the test bus, served from its own thread.
class FakeGeoClue {
public:
    // Fix accepts Start and signals one location, Deny refuses Start, Silent accepts it but never
    // signals, and LateClient holds back the answer to CreateClient.
    enum class Mode { Fix, Deny, Silent, LateClient };

    // Returns only after serve has asked for the bus name and registered its objects, so a request
    // made next finds the service. The wait also makes the context and loop that serve stored
    // visible to this thread.
    FakeGeoClue(std::string const& address, Mode mode, LocationFix fix = {})
        : m_mode(mode)
        , m_fix(fix)
    {
        std::promise<void> ready;
        auto started = ready.get_future();
        m_thread = std::thread([this, address, &ready] { serve(address, ready); });
        started.wait();
    }

    ~FakeGeoClue()
    {
        // The loop belongs to the service's thread, so the quit is passed to its context. The join
        // then waits until serve has closed its connection, which gives up the bus name: the next
        // test can take it or find it without an owner.
        g_main_context_invoke(m_context, [](gpointer loop) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, m_loop);
        m_thread.join();
    }

    // These return copies made under the lock, because the handlers change the originals on the
    // service's thread.
    std::string desktop_id() { std::lock_guard lock(m_mutex); return m_desktop_id; }
    std::uint32_t accuracy() { std::lock_guard lock(m_mutex); return m_accuracy; }
    std::vector<std::string> calls() { std::lock_guard lock(m_mutex); return m_calls; }

private:
    void serve(std::string const& address, std::promise<void>& ready)
    {
        m_context = g_main_context_new();
        // GDBus calls the handlers in the context that is the thread's default when the objects
        // are registered. This must therefore come before the registrations, or the calls would go
        // to a context this loop does not run.
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        auto* connection = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION), nullptr, nullptr, nullptr);
        auto* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.GeoClue2", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_variant_unref(owned);
        auto* node = g_dbus_node_info_new_for_xml(GEOCLUE_XML, nullptr);
        static GDBusInterfaceVTable const vtable { &FakeGeoClue::method_call, &FakeGeoClue::get_property, &FakeGeoClue::set_property, {} };
        // All three objects share one set of handlers, with this object as their data. They tell
        // calls apart by method or property name alone.
        std::vector<guint> ids {
            g_dbus_connection_register_object(connection, "/org/freedesktop/GeoClue2/Manager", node->interfaces[0], &vtable, this, nullptr, nullptr),
            g_dbus_connection_register_object(connection, CLIENT_PATH, node->interfaces[1], &vtable, this, nullptr, nullptr),
            g_dbus_connection_register_object(connection, LOCATION_PATH, node->interfaces[2], &vtable, this, nullptr, nullptr),
        };
        // From here the constructor may return; what follows the loop runs once the destructor has
        // asked it to quit.
        ready.set_value();
        g_main_loop_run(m_loop);
        for (auto id : ids)
            g_dbus_connection_unregister_object(connection, id);
        g_dbus_node_info_unref(node);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    static void method_call(GDBusConnection* connection, gchar const*, gchar const*, gchar const*, gchar const* method,
        GVariant*, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeGeoClue*>(data);
        {
            // Recorded before the answer goes out, so a caller that has its answer also finds the
            // call in the list.
            std::lock_guard lock(self->m_mutex);
            self->m_calls.push_back(method);
        }
        std::string_view name(method);
        if (name == "CreateClient" && self->m_mode == Mode::LateClient) {
            // Answers well after the request's deadline, as a busy service would.
            auto* source = g_timeout_source_new(300);
            // Answering gives up the invocation, so the timer must fire only once. With a deadline
            // of 100 ms the answer comes about 200 ms too late.
            g_source_set_callback(source, [](gpointer call) -> gboolean {
                g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(call), g_variant_new("(o)", CLIENT_PATH));
                return G_SOURCE_REMOVE; }, invocation, nullptr);
            // The timer must be on this thread's own context, the one its loop runs. Attaching
            // takes a reference, so the one from creation can be dropped at once.
            g_source_attach(source, self->m_context);
            g_source_unref(source);
            return;
        }
        if (name == "CreateClient")
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", CLIENT_PATH));
        if (name == "Start" && self->m_mode == Mode::Deny) {
            // A translated message: only the error name may decide the outcome.
            return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "Zugriff verweigert");
        }
        // An empty answer, which suits the remaining methods as they declare no output.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // The signal follows the answer on the same connection, so the client sees Start succeed
        // before the location arrives. The first path is the old location, and "/" says there was
        // none.
        if (name == "Start" && self->m_mode == Mode::Fix) {
            g_dbus_connection_emit_signal(connection, nullptr, CLIENT_PATH, "org.freedesktop.GeoClue2.Client", "LocationUpdated",
                g_variant_new("(oo)", "/", LOCATION_PATH), nullptr);
        }
    }

    static GVariant* get_property(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* property, GError**, gpointer data)
    {
        auto* self = static_cast<FakeGeoClue*>(data);
        std::string_view name(property);
        std::lock_guard lock(self->m_mutex);
        if (name == "Latitude")
            return g_variant_new_double(self->m_fix.latitude);
        if (name == "Longitude")
            return g_variant_new_double(self->m_fix.longitude);
        if (name == "Accuracy")
            return g_variant_new_double(self->m_fix.horizontal_accuracy);
        if (name == "Altitude")
            return g_variant_new_double(self->m_fix.altitude);
        if (name == "Speed")
            return g_variant_new_double(self->m_fix.speed);
        if (name == "DesktopId")
            return g_variant_new_string(self->m_desktop_id.c_str());
        // Reached by the accuracy level and the distance threshold. Both are declared as unsigned
        // 32-bit values, so the type of the answer must match.
        return g_variant_new_uint32(0);
    }

    // Keeps the two values the tests ask for. A distance threshold is accepted and dropped, as
    // TRUE reports success for it too.
    static gboolean set_property(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* property, GVariant* value, GError**, gpointer data)
    {
        auto* self = static_cast<FakeGeoClue*>(data);
        std::string_view name(property);
        std::lock_guard lock(self->m_mutex);
        if (name == "DesktopId")
            self->m_desktop_id = g_variant_get_string(value, nullptr);
        else if (name == "RequestedAccuracyLevel")
            self->m_accuracy = g_variant_get_uint32(value);
        return TRUE;
    }

    // The mode and the fix are set before the thread starts and never change, so method_call reads
    // the mode without the lock.
    Mode m_mode;
    LocationFix m_fix;
    // Started in the constructor's body, when the members below it, the mutex among them, already
    // exist.
    std::thread m_thread;
    // The context and the loop are made and released by serve on the service's thread.
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::mutex m_mutex;
    std::string m_desktop_id;
    std::uint32_t m_accuracy = 0;
    std::vector<std::string> m_calls;
};

GeoClueOptions on_test_bus() { return { .bus_address = TestBus::get().address(), .desktop_id = "brevon-test" }; }

// The test bus is a dbus-daemon; without one these tests cannot run.
class GeoClueLocation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The path found is a new string that must be freed. A skip in SetUp also keeps the test's
        // body from running.
        if (auto* daemon = g_find_program_in_path("dbus-daemon"))
            g_free(daemon);
        else
            GTEST_SKIP() << "dbus-daemon is not installed";
    }
};

}

TEST_F(GeoClueLocation, DeliversOneFixAndReleasesTheClient)
{
    FakeGeoClue service(TestBus::get().address(), FakeGeoClue::Mode::Fix,
        { .latitude = 48.1, .longitude = 11.5, .speed = -1, .horizontal_accuracy = 20, .altitude = 519 });
    auto result = request_location_with_config({ .altitude = true, .is_high_accuracy = true }, on_test_bus());
    ASSERT_TRUE(result) << result.error().to_string();
    // The altitude was asked for and is passed on. The speed of -1 becomes 0.0, and so does the
    // vertical accuracy, which the service does not offer.
    EXPECT_EQ(*result, R"({"latitude":48.1,"longitude":11.5,"speed":0.0,"accuracy":20.0,"altitude":519.0,"vertical_accuracy":0.0,"horizontal_accuracy":20.0})");
    EXPECT_EQ(service.desktop_id(), "brevon-test");
    // High accuracy asks for level 8; the default, checked in the next test, asks for 6.
    EXPECT_EQ(service.accuracy(), 8u);
    EXPECT_EQ(service.calls(), (std::vector<std::string> { "CreateClient", "Start", "Stop", "DeleteClient" }));
}

TEST_F(GeoClueLocation, StreetAccuracyAndNoAltitudeByDefault)
{
    // The service does offer an altitude of 519, so the 0.0 expected below comes from not asking
    // for it.
    FakeGeoClue service(TestBus::get().address(), FakeGeoClue::Mode::Fix, { .latitude = 1, .longitude = 2, .altitude = 519 });
    auto result = request_location_with_config({}, on_test_bus());
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_NE(result->find(R"("altitude":0.0)"), std::string::npos);
    EXPECT_EQ(service.accuracy(), 6u);
}

TEST_F(GeoClueLocation, RefusalWithATranslatedMessageIsPermissionDenied)
{
    FakeGeoClue service(TestBus::get().address(), FakeGeoClue::Mode::Deny);
    auto result = request_location_with_config({}, on_test_bus());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PlatformError::business(3002));
}

TEST_F(GeoClueLocation, NoServiceOnTheBusIsDisabled)
{
    // The bus is up but nobody owns the GeoClue name. This relies on earlier fakes having given it
    // up when they were destroyed.
    auto result = request_location_with_config({}, on_test_bus());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PlatformError::business(4001));
}

TEST_F(GeoClueLocation, NoFixBeforeTheDeadlineTimesOut)
{
    FakeGeoClue service(TestBus::get().address(), FakeGeoClue::Mode::Silent);
    auto started = std::chrono::steady_clock::now();
    // The expiry time is in milliseconds and counts here although high accuracy was not asked for.
    auto result = request_location_with_config({ .high_accuracy_expire_time = 100 }, on_test_bus());
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PlatformError::business(5002));
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
    // A wide upper bound leaves room for a slow machine and still shows that the wait ended.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    // Only the first and last calls are fixed: a client that was made must be deleted although no
    // location came.
    auto calls = service.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "CreateClient");
    EXPECT_EQ(calls.back(), "DeleteClient");
}



TEST_F(GeoClueLocation, AClientCreatedAfterTheDeadlineIsDeleted)
{
    FakeGeoClue service(TestBus::get().address(), FakeGeoClue::Mode::LateClient);
    auto result = request_location_with_config({ .high_accuracy_expire_time = 100 }, on_test_bus());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), PlatformError::business(5002));
    // The client exists only once the late answer is in, so the request has to act on it after its
    // deadline. The list is read right after the request returns, so the deletion must have
    // reached the service by then. Start is not called for a client that came too late.
    EXPECT_EQ(service.calls(), (std::vector<std::string> { "CreateClient", "DeleteClient" }));
}

TEST_F(GeoClueLocation, AccessIsWhatStartingAClientAnswers)
{
    struct Case {
        std::optional<FakeGeoClue::Mode> service;
        bool granted;
        std::vector<std::string> calls;
    };
    // Access needs no location, so Silent is enough to grant it. A refused client never started,
    // so it is deleted without a Stop.
    Case const cases[] = {
        { FakeGeoClue::Mode::Silent, true, { "CreateClient", "Start", "Stop", "DeleteClient" } },
        { FakeGeoClue::Mode::Deny, false, { "CreateClient", "Start", "DeleteClient" } },
        // No service: off, and nobody is asked.
        { std::nullopt, false, {} },
    };
    for (auto const& c : cases) {
        // Built anew in each turn and destroyed at its end, so the bus name is free again for the
        // next case and has no owner in the last. It is built in place because its thread and its
        // mutex tie it to one address.
        std::optional<FakeGeoClue> service;
        if (c.service)
            service.emplace(TestBus::get().address(), *c.service);
        std::promise<bool> answer;
        auto answered = answer.get_future();
        // The answer may come on another thread, hence the promise. A second answer would throw
        // from set_value, and a missing one fails after ten seconds instead of hanging the suite.
        ensure_location_when_in_use_access([&answer](bool granted) { answer.set_value(granted); }, on_test_bus());
        ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(answered.get(), c.granted);
        if (service) {
            // Read right after the answer, so the client must be deleted before the caller hears
            // the outcome.
            EXPECT_EQ(service->calls(), c.calls);
        }
    }
}
