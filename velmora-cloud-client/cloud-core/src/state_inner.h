#pragma once

#include <velmora/cloud/state.h>

#include <array>
#include <chrono>
#include <tuple>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>

namespace velmora::cloud {

// Takes `mutex` unless the abort (or its deadline) comes first; without a handle it waits as
// long as it takes.
std::optional<std::unique_lock<std::mutex>> lock_unless_aborted(std::mutex& mutex, AbortHandle const& abort);

// The error of a resource that refused a freshly refreshed token; the body is logged with the
// tenant's tokens blanked out.
Error resource_auth_rejected_error(std::string_view label, std::string_view body, StoredTenant const& tenant);

class PhaseChannel {
public:
    IdentityPhase read() const
    {
        std::shared_lock lock(m_mutex);
        return m_phase;
    }
    // Moves to switching with the next generation; false when a switch was already running.
    bool begin()
    {
        {
            std::unique_lock lock(m_mutex);
            if (m_phase.switching)
                return false;
            m_phase.switching = true;
            ++m_phase.generation;
            ++m_version;
        }
        wake();
        return true;
    }
    void settle()
    {
        {
            std::unique_lock lock(m_mutex);
            m_phase.switching = false;
            ++m_version;
        }
        wake();
    }
    // Aborted at the next publication.
    void watch(std::weak_ptr<AbortSource> watcher) const
    {
        std::lock_guard lock(m_watchers_mutex);
        std::erase_if(m_watchers, [](auto const& weak) { return weak.expired(); });
        m_watchers.push_back(std::move(watcher));
    }

private:
    void wake()
    {
        std::vector<std::weak_ptr<AbortSource>> watchers;
        {
            std::lock_guard lock(m_watchers_mutex);
            watchers.swap(m_watchers);
        }
        for (auto const& weak : watchers)
            if (auto watcher = weak.lock())
                watcher->abort();
    }
    mutable std::shared_mutex m_mutex;
    IdentityPhase m_phase;
    std::uint64_t m_version = 0;
    mutable std::mutex m_watchers_mutex;
    mutable std::vector<std::weak_ptr<AbortSource>> m_watchers;
};

struct CloudState::Inner {
    CloudOptions options;
    std::shared_ptr<PhaseChannel> phase = std::make_shared<PhaseChannel>();

    mutable std::mutex discovery_mutex;
    std::optional<std::pair<std::string, DiscoveryConfig>> discovery;

    // Serialises sign-in, add, activate, logout and the expired-identity drain.
    std::mutex auth_operation;
    // Held by an identity edit and by the active tenant session check.
    std::mutex identity_edit;

    struct Rejection {
        std::array<unsigned char, 32> digest;
        std::chrono::steady_clock::time_point until;
    };
    std::mutex rejections_mutex;
    std::map<std::string, Rejection> rejections;

    std::mutex marks_mutex;
    std::set<std::string> marks;

    std::mutex display_mutex;
    std::map<std::string, IdentityDisplay> displays;

    // (mini-app id, session id, file) to the address the host granted for it.
    std::mutex grants_mutex;
    std::map<std::tuple<std::string, std::uint64_t, std::string>, std::string> grants;

    // Held only to copy or replace the binding, never across a request.
    mutable std::mutex functions_binding_mutex;
    std::shared_ptr<FunctionsBinding const> functions_binding;
};

}
