#pragma once

// The cloud client of the running host, for native code outside a mini-app's logic (the cloud
// functions, the mini-app registry, the product's own code): the one cloud state and the cloud
// context of the host application, installed once at start-up; and the identity scope such
// code takes before identity-bound work.

#include <velmora/cloud/state.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace velmora::cloud {

struct CloudRuntime {
    CloudState state;
    // The cloud context of a mini-app (its id and session); the host application's is that of
    // the home mini-app id.
    std::function<Result<CloudAppContext>(std::string const& app_id, std::uint64_t session_id)> app_context;
};

// A second installation is refused (false) and keeps the first.
bool install_cloud_runtime(CloudRuntime runtime);
std::optional<CloudRuntime> cloud_runtime();

namespace identity {

// Why no scope could be taken. Texts: "Cloud is not initialized.", "Cloud identity is
// unavailable: {}", "No identity is signed in.", "Cloud identity is switching."
struct ScopeError {
    enum class Case { NotInitialized, Unavailable, SignedOut, Switching };
    Case kind;
    std::string detail;
    std::string text() const;
};

class IdentityScope {
public:
    // A scope of the host application's active identity, checked in this order: the cloud
    // client runs, a home mini-app is configured, the host's cloud context can be made and its
    // identities read, one is active, and no switch is running.
    static std::expected<IdentityScope, ScopeError> acquire();
    bool is_current() const { return m_scope.is_current(); }
    // The work's value while the identity did not change; none otherwise.
    template<typename T>
    std::optional<T> run(std::function<Result<T>()> const& work) const
    {
        auto value = m_scope.run<T>(work);
        if (!value)
            return std::nullopt;
        return std::move(*value);
    }

private:
    explicit IdentityScope(cloud::IdentityScope scope)
        : m_scope(std::move(scope))
    {
    }
    cloud::IdentityScope m_scope;
};

}

}
