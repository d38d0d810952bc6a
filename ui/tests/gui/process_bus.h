#pragma once

#include <velmora/testing/child_process.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::testing {

// The private bus this process's tests talk over, as session and system bus. GLib makes one
// connection per bus type on first use and hands the same one out while anyone holds it, even
// a failed attempt still under way (GIO's own services try the system bus in the background),
// so a bus started and ended by each test left later tests on a bus that was gone or never
// there. One bus is set up before the first test and lives as long as the process; each test
// owns its names on it only while it runs.
inline SessionBus& process_bus()
{
    static SessionBus bus;
    static bool const addressed = [] {
        if (!bus.ok())
            return false;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
        // The bus ends before the process does: that end is no reason to stop the process.
        for (auto type : { G_BUS_TYPE_SESSION, G_BUS_TYPE_SYSTEM })
            if (auto* connection = g_bus_get_sync(type, nullptr, nullptr)) {
                g_dbus_connection_set_exit_on_close(connection, FALSE);
                // Kept, so that GLib hands this same connection out for the process.
                (void)connection;
            }
        return true;
    }();
    (void)addressed;
    return bus;
}

// Sets the process's bus up before the first test.
class ProcessBusEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(process_bus().ok()); }
};

}
