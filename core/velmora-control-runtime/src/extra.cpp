/*
 * Keeps the control namespaces a host adds beside the framework's own, in one process-wide list
 * guarded by a mutex. gate asks whether a namespace is registered and dispatch then fetches its
 * handler, each taking the lock anew.
 */
#include <velmora/control_runtime/extra.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velmora::control_runtime::extra {

namespace {

constexpr std::array<std::string_view, 8> RESERVED { "app", "browser", "control", "desktop", "echo", "nyapp", "runner", "session" };

struct Registration {
    std::string name;
    Handler handler;
};

struct Registrations {
    std::mutex lock;
    std::vector<Registration> entries;
};

Registrations& registrations()
{
    // Never freed, so lookups still work while the process exits.
    static auto* instance = new Registrations;
    return *instance;
}

}

bool is_framework_namespace(std::string_view name)
{
    return std::ranges::find(RESERVED, name) != RESERVED.end();
}

void register_control_namespace(std::string_view name, Handler handler)
{
    // Taking a framework name ends the process instead of returning an error.
    if (is_framework_namespace(name)) {
        auto const message = fmt::format("control namespace `{}` is reserved by Velmora", name);
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        std::abort();
    }
    auto& r = registrations();
    std::lock_guard guard(r.lock);
    for (auto& entry : r.entries) {
        // Registering a name again replaces its handler and keeps its place in the list.
        if (entry.name == name) {
            entry.handler = handler;
            return;
        }
    }
    r.entries.push_back({ std::string(name), handler });
}

bool is_registered_host_namespace(std::string_view name)
{
    if (is_framework_namespace(name))
        return false;
    // find_handler takes the lock, so this must not be called while holding it. A name registered
    // with a null handler counts as unregistered.
    return find_handler(name) != nullptr;
}

Handler find_handler(std::string_view name)
{
    auto& r = registrations();
    std::lock_guard guard(r.lock);
    for (auto const& entry : r.entries)
        if (entry.name == name)
            return entry.handler;
    return nullptr;
}

std::vector<std::string> registered_names()
{
    auto& r = registrations();
    std::lock_guard guard(r.lock);
    std::vector<std::string> names;
    for (auto const& entry : r.entries)
        names.push_back(entry.name);
    return names;
}

void clear_for_testing()
{
    auto& r = registrations();
    std::lock_guard guard(r.lock);
    r.entries.clear();
}

}
