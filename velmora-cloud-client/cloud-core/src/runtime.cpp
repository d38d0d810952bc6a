#include <velmora/cloud/runtime.h>

#include <velmora/app_context/access.h>

#include <mutex>

namespace velmora::cloud {

namespace {

struct Slot {
    std::mutex mutex;
    std::optional<CloudRuntime> runtime;
};

Slot& slot()
{
    static Slot instance;
    return instance;
}

}

bool install_cloud_runtime(CloudRuntime runtime)
{
    std::lock_guard lock(slot().mutex);
    if (slot().runtime)
        return false;
    slot().runtime = std::move(runtime);
    return true;
}

std::optional<CloudRuntime> cloud_runtime()
{
    std::lock_guard lock(slot().mutex);
    return slot().runtime;
}

namespace identity {

std::string ScopeError::text() const
{
    switch (kind) {
    case Case::NotInitialized:
        return "Cloud is not initialized.";
    case Case::Unavailable:
        return "Cloud identity is unavailable: " + detail;
    case Case::SignedOut:
        return "No identity is signed in.";
    case Case::Switching:
        return "Cloud identity is switching.";
    }
    return {};
}

std::expected<IdentityScope, ScopeError> IdentityScope::acquire()
{
    auto runtime = cloud_runtime();
    if (!runtime)
        return std::unexpected(ScopeError { ScopeError::Case::NotInitialized, {} });
    auto home = app_context::home_app_id();
    if (!home || home->empty())
        return std::unexpected(ScopeError { ScopeError::Case::Unavailable, "Home app is not configured." });
    auto ctx = runtime->app_context(*home, 0);
    if (!ctx)
        return std::unexpected(ScopeError { ScopeError::Case::Unavailable, ctx.error().text() });
    auto scope = runtime->state.identity_scope();
    auto data = auth_store::read_auth_store(*ctx);
    if (!data)
        return std::unexpected(ScopeError { ScopeError::Case::Unavailable, data.error().text() });
    if (!data->active_tenant())
        return std::unexpected(ScopeError { ScopeError::Case::SignedOut, {} });
    if (!scope.is_current())
        return std::unexpected(ScopeError { ScopeError::Case::Switching, {} });
    return IdentityScope(std::move(scope));
}

}

}
