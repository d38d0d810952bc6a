#include "devtool_internal.h"

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/host/error.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/dev_bundle_hooks.h>
#include <velmora/platform/platform.h>

#include <fmt/format.h>

namespace velmora::devtool {

namespace {

constexpr char const* TARGET = "velmora::devtool";

// The synchroniser over the installed platform, or none while there is no platform.
std::optional<detail::Syncer> platform_syncer()
{
    auto platform = nyapp::get_platform();
    if (!platform)
        return std::nullopt;
    return detail::Syncer([platform](std::string const& appid) { return sync::sync_dev_bundle(*platform, appid); });
}

}

namespace detail {

bool DevServerGate::is_unpublished(std::string_view appid) const
{
    std::lock_guard lock(m_unpublished_mutex);
    return m_unpublished.contains(appid);
}

void DevServerGate::mark_unpublished(std::string_view appid)
{
    std::lock_guard lock(m_unpublished_mutex);
    m_unpublished.emplace(appid);
}

void DevServerGate::forget_unpublished(std::string_view appid)
{
    std::lock_guard lock(m_unpublished_mutex);
    if (auto found = m_unpublished.find(appid); found != m_unpublished.end())
        m_unpublished.erase(found);
}

bool DevServerGate::is_unreachable(Clock::time_point now) const
{
    std::lock_guard lock(m_unreachable_mutex);
    return m_unreachable_until && now < *m_unreachable_until;
}

void DevServerGate::mark_unreachable(Clock::time_point now)
{
    std::lock_guard lock(m_unreachable_mutex);
    m_unreachable_until = now + UNREACHABLE_BACKOFF;
}

DevServerGate& dev_server_gate()
{
    static DevServerGate gate;
    return gate;
}

PrepareOutcome prepare_with(
    DevServerGate& gate, std::string const& appid, Syncer const* sync, DevServerGate::Clock::time_point now)
{
    if (nyapp::is_dev_bundle_appid(appid))
        return PrepareOutcome::AlreadyDevRoot;
    // An id that cannot name a folder (App Links pass ids from outside) is refused before it
    // reaches a path, and without holding back the server for every other app: it says
    // nothing about the server's health. The synchronisation refuses it too.
    if (auto const trimmed = base::trim(appid); !trimmed.empty() && !is_plain_app_id(trimmed))
        return PrepareOutcome::InvalidAppId;
    if (gate.is_unpublished(appid))
        return PrepareOutcome::KnownUnpublished;
    if (gate.is_unreachable(now))
        return PrepareOutcome::BackingOff;
    if (!sync)
        return PrepareOutcome::NoPlatform;

    auto result = (*sync)(appid);
    if (!result) {
        gate.mark_unreachable(now);
        VELMORA_LOG_WARN(TARGET, "Failed to sync dev nyapp bundle for {}: {}", appid, result.error());
        return PrepareOutcome::Failed;
    }
    switch (result->kind) {
    case DevBundleSync::Kind::NotPublished:
        gate.mark_unpublished(appid);
        return PrepareOutcome::NotPublished;
    case DevBundleSync::Kind::NotConfigured:
        return PrepareOutcome::NotConfigured;
    case DevBundleSync::Kind::Synced:
        break;
    }
    return PrepareOutcome::Synced;
}

std::expected<void, std::string> restart_sync_with(DevServerGate& gate, std::string_view requested, Syncer const* sync,
    nyapp::RunningNyApps* running, std::optional<std::string> const& home_app_id)
{
    if (!sync)
        return std::unexpected(error::Error::internal("Velmora native runtime is not initialized").to_string());
    auto const appid = std::string(base::trim(requested));
    auto result = VELMORA_TRY((*sync)(appid));
    switch (result.kind) {
    case DevBundleSync::Kind::NotConfigured:
        return {};
    case DevBundleSync::Kind::NotPublished:
        if (home_app_id && base::trim(*home_app_id) == appid)
            return std::unexpected(fmt::format("dev server has no bundle manifest for {}", appid));
        return {};
    case DevBundleSync::Kind::Synced:
        break;
    }
    gate.forget_unpublished(appid);
    if (!running)
        return std::unexpected(fmt::format(
            "synced dev nyapp bundle for {} but cannot update its running instance: the mini-app runtime is not linked",
            appid));
    running->set_dev_bundle_root(appid, result.path);
    return {};
}

}

void prepare_dev_bundle_for_open(std::string const& appid)
{
    auto const syncer = platform_syncer();
    detail::prepare_with(
        detail::dev_server_gate(), appid, syncer ? &*syncer : nullptr, detail::DevServerGate::Clock::now());
}

bool install_dev_bundle_preparer() { return nyapp::set_dev_bundle_preparer(prepare_dev_bundle_for_open); }

void sync_home_dev_bundle(platform::Platform const& platform, std::string_view home_app_id)
{
    auto const appid = std::string(base::trim(home_app_id));
    if (!appid.empty()) {
        auto result = sync::sync_dev_bundle(platform, appid);
        if (!result) {
            detail::dev_server_gate().mark_unreachable(detail::DevServerGate::Clock::now());
            VELMORA_LOG_WARN(TARGET, "Failed to sync dev home nyapp bundle: {}", result.error());
        } else if (result->kind == DevBundleSync::Kind::NotPublished) {
            detail::dev_server_gate().mark_unpublished(appid);
        }
    }
    register_bundle_source_override();
}

std::expected<void, std::string> sync_dev_bundle(
    std::string_view appid, std::shared_ptr<nyapp::RunningNyApps> const& running)
{
    auto const syncer = platform_syncer();
    return detail::restart_sync_with(
        detail::dev_server_gate(), appid, syncer ? &*syncer : nullptr, running.get(), app_context::home_app_id());
}

}
