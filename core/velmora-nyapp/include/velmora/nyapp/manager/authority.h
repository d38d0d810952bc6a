#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora::platform {
class Platform;
}

namespace velmora::nyapp {

struct AppScope;

// The runtime's platform slot: filled once when the runtime starts; empty before.
// A second fill keeps the first platform and returns false.
bool register_platform(std::shared_ptr<platform::Platform> platform);
std::shared_ptr<platform::Platform> get_platform();

// Proof that a caller was made by the live native host. It grants nothing by itself and
// holds only a weak reference, so it is valid only while the platform that issued it is
// alive and is still the process's registered platform.
class NativeControlPlaneAuthority {
public:
    explicit NativeControlPlaneAuthority(std::weak_ptr<platform::Platform> platform)
        : m_platform(std::move(platform))
    {
    }
    bool validate() const;

private:
    std::weak_ptr<platform::Platform> m_platform;
};

// The proof a requester of terminal automation commands holds: the native host's (the
// terminal front end) or a mini-app session's. The session's form holds while that session
// lives and its app holds the "host" resource grant.
class TerminalAutomationAuthority {
public:
    explicit TerminalAutomationAuthority(std::weak_ptr<platform::Platform> platform)
        : m_platform(std::move(platform))
    {
    }
    explicit TerminalAutomationAuthority(AppScope scope);

    bool validate() const;
    // The error text of a failed validation; nothing when valid.
    std::optional<std::string> validation_error() const;
    // The session whose surfaces the authority serves: (app id, session id) for the App form,
    // nothing for the native host.
    std::optional<std::pair<std::string, std::uint64_t>> owner() const;

private:
    std::weak_ptr<platform::Platform> m_platform;
    std::shared_ptr<AppScope const> m_scope;
};

}
