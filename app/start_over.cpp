#include "start_over.h"

#include <velmora/log/plain.h>
#include <velmora/platform/main_thread.h>

#include <gio/gio.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <linux/close_range.h>
#include <unistd.h>

extern char** environ;

namespace brevon {

namespace {

struct Start {
    std::vector<std::string> args;
    std::vector<std::string> environment;
    sigset_t mask {};
    std::string bus_name;
};

// Never destroyed: the last step of the exit reads it.
Start& kept()
{
    static auto* start = new Start;
    return *start;
}

std::atomic<bool> g_start_over { false };

// How long the new start may wait for the going run's name on the session bus: a start that
// found it taken would hand its launch to the run that is going and end.
constexpr auto BUS_NAME_LIMIT = std::chrono::seconds(5);

GVariant* call_bus(GDBusConnection* bus, char const* method, std::string const& name)
{
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        method, g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
}

void free_bus_name(std::string const& name)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return;
    // The application lets its name go as it ends; this one answers "not the owner" then. The
    // bus answers in the order it was asked, so the look that follows sees the release.
    if (GVariant* released = call_bus(bus, "ReleaseName", name))
        g_variant_unref(released);
    auto const deadline = std::chrono::steady_clock::now() + BUS_NAME_LIMIT;
    for (;;) {
        gboolean owned = FALSE;
        if (GVariant* answer = call_bus(bus, "NameHasOwner", name)) {
            g_variant_get(answer, "(b)", &owned);
            g_variant_unref(answer);
        }
        if (!owned || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_object_unref(bus);
}

// The last step of the exit: every other one (the workers' ends, the host executor's) has run.
void start_over_at_exit()
{
    if (!g_start_over.load())
        return;
    auto& start = kept();
    free_bus_name(start.bus_name);
    std::fflush(nullptr);
    // A descriptor this run opened without close-on-exec would stay open in the new one, a lock
    // among them refusing the new start its own data folder.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::sigprocmask(SIG_SETMASK, &start.mask, nullptr);
    std::vector<char*> argv, envp;
    for (auto& arg : start.args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& variable : start.environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The executable this run was started from, even when a newer build has replaced its file.
    ::execve("/proc/self/exe", argv.data(), envp.data());
    std::fprintf(stderr, "brevon: cannot start over \xE2\x80\x94 %s\n", std::strerror(errno));
    std::fflush(stderr);
    ::_exit(1);
}

}

void keep_start(int argc, char** argv, std::string bus_name)
{
    auto& start = kept();
    start.args.assign(argv, argv + argc);
    for (char** variable = environ; variable && *variable; ++variable)
        start.environment.emplace_back(*variable);
    ::sigprocmask(SIG_SETMASK, nullptr, &start.mask);
    start.bus_name = std::move(bus_name);
    std::atexit(start_over_at_exit);
}

void start_over()
{
    VELMORA_LOG_INFO("brevon", "Brevon is starting over");
    g_start_over.store(true);
    velmora::platform::post_to_main([] {
        if (GApplication* app = g_application_get_default())
            g_application_quit(app);
    });
}

}
