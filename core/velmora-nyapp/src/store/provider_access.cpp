/*
 * Holds the process-wide update and registry providers and translates their errors for scripts.
 * Each provider sits in a slot that can be set once; a second registration aborts the process.
 * With nothing registered, get_provider hands out a provider that reports no update, while
 * nyapp_registry_provider returns null, which callers have to test. Both error types pass through
 * one code table.
 */
#include <velmora/nyapp/store/provider_access.h>

#include <velmora/base/threads/set_once.h>
#include <velmora/log/log_builder.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::nyapp {

namespace {

// A function-local static is built on first use, and by one thread only, so registration does not
// depend on the order in which globals are initialised.
base::SetOnce<std::shared_ptr<update::UpdateProvider>>& update_slot()
{
    static base::SetOnce<std::shared_ptr<update::UpdateProvider>> slot;
    return slot;
}

base::SetOnce<std::shared_ptr<provider::NyAppRegistryProvider>>& registry_slot()
{
    static base::SetOnce<std::shared_ptr<provider::NyAppRegistryProvider>> slot;
    return slot;
}

[[noreturn]] void stop(char const* message)
{
    log::new_log_message(log::LogTag::Native, message).with_level(log::LogLevel::Error);
    // Also written to the standard error stream, because abort runs neither destructors nor exit
    // handlers.
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

struct Code {
    int business;
    char const* word;
};

Code code_of(int kind_index)
{
    // In the order of the kinds: invalid request, not found, network, timeout, server,
    // permission denied, internal.
    static constexpr Code codes[] = { { 1002, "invalid_request" }, { 1003, "not_found" }, { 5001, "network" },
        { 5002, "timeout" }, { 5003, "server" }, { 3000, "permission_denied" }, { 1005, "internal" } };
    // The index comes from a cast of either error enumeration, so both must keep the order of the
    // table. Index 3 gives 5002 and "timeout"; an index outside 0 to 6 is treated as internal,
    // 1005.
    if (kind_index < 0 || kind_index >= 7)
        kind_index = 6;
    return codes[kind_index];
}

NyAppError to_host_error(Code code, std::string const& message)
{
    auto data = json::Value::object();
    data["bizCode"] = code.business;
    data["providerCode"] = code.word;
    data["detail"] = message;
    return NyAppError::script_runtime_host(std::to_string(code.business), message, std::move(data));
}

}

void NoOpProvider::check_update(update::UpdateTarget const&, update::ProviderCheckDone done)
{
    // Answers at once, on the caller's thread, with an empty optional.
    done(std::optional<update::UpdatePackageInfo>());
}

void register_provider(std::shared_ptr<update::UpdateProvider> provider)
{
    if (!update_slot().set(std::move(provider)))
        stop("register_provider called more than once");
}

void register_nyapp_registry_provider(std::shared_ptr<provider::NyAppRegistryProvider> provider)
{
    if (!registry_slot().set(std::move(provider)))
        stop("register_nyapp_registry_provider called more than once");
}

std::shared_ptr<update::UpdateProvider> get_provider()
{
    // Two tests: the slot may be unset, or set to a null pointer. Either way the shared no-op
    // provider is returned, so the result is never null.
    if (auto const* provider = update_slot().get(); provider && *provider)
        return *provider;
    static auto const no_op = std::make_shared<NoOpProvider>();
    return no_op;
}

bool has_registered_provider()
{
    auto const* provider = update_slot().get();
    return provider && *provider;
}

std::shared_ptr<provider::NyAppRegistryProvider> nyapp_registry_provider()
{
    auto const* provider = registry_slot().get();
    return provider ? *provider : nullptr;
}

NyAppError provider_error_to_nyapp_error(provider::ProviderError const& error)
{
    return to_host_error(code_of(static_cast<int>(error.code)), error.message);
}

NyAppError provider_error_to_nyapp_error(update::ProviderError const& error)
{
    return to_host_error(code_of(static_cast<int>(error.kind)), error.message);
}

}
