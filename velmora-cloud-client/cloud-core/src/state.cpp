#include <velmora/cloud/state.h>

#include "background.h"
#include "state_inner.h"

#include <velmora/base/try.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <array>
#include <map>
#include <set>
#include <thread>

namespace velmora::cloud {

namespace {

constexpr auto RUNTIME = "velmora_cloud_client::runtime";
constexpr auto TENANT_SCOPE = "velmora_cloud_client::runtime::tenant_scope";

std::array<unsigned char, 32> sha256(std::string_view text)
{
    std::array<unsigned char, 32> digest {};
    SHA256(reinterpret_cast<unsigned char const*>(text.data()), text.size(), digest.data());
    return digest;
}

std::string marks_key(CloudAppContext const& ctx, std::string const& tenant_id)
{
    std::string key = ctx.velmora_id;
    key.push_back('\0');
    key += tenant_id;
    return key;
}

}

IdentityScope::IdentityScope(std::shared_ptr<PhaseChannel const> channel, IdentityPhase phase)
    : m_channel(std::move(channel))
    , m_phase(phase)
{
}

bool IdentityScope::is_current() const
{
    if (m_phase.switching)
        return false;
    auto const now = m_channel->read();
    return !now.switching && now.generation == m_phase.generation;
}

std::shared_ptr<AbortSource> IdentityScope::watch_changes() const
{
    auto source = std::make_shared<AbortSource>();
    m_channel->watch(source);
    // A change between the scope's capture and the watch is not missed.
    if (!is_current())
        source->abort();
    return source;
}

Result<void> IdentityScope::check() const
{
    if (!is_current())
        return std::unexpected(changed_error());
    return {};
}

IdentityDisplay IdentityDisplay::from_tenant(StoredTenant const& tenant)
{
    return { tenant.tenant_name, tenant.tenant_short_name, tenant.logo_url, tenant.user_id, tenant.user_name,
        tenant.user_avatar, tenant.extra };
}

json::Value IdentitySnapshot::to_json() const
{
    json::Value out = json::Value::object();
    out["tenant"] = json::Value { { "id", tenant_id }, { "name", name }, { "shortName", short_name }, { "logoUrl", logo_url } };
    out["active"] = active;
    if (user_id)
        out["user"] = json::Value { { "id", *user_id }, { "name", user_name }, { "avatar", user_avatar } };
    out["extra"] = extra;
    return out;
}

CloudState::CloudState(std::shared_ptr<Inner> inner)
    : m_inner(std::move(inner))
{
}

CloudState CloudState::create(CloudOptions options)
{
    auto inner = std::make_shared<Inner>();
    inner->options = std::move(options);
    return CloudState(std::move(inner));
}

CloudOptions const& CloudState::options() const { return m_inner->options; }

std::chrono::milliseconds CloudState::retry_delay_for(std::chrono::milliseconds base, std::uint64_t attempt)
{
    auto const shift = std::min<std::uint64_t>(attempt - 1, 3);
    return std::min(std::chrono::milliseconds(base.count() << shift), base * 6);
}

std::chrono::milliseconds CloudState::retry_delay(std::uint64_t attempt) const
{
    return retry_delay_for(m_inner->options.retry_base_delay, attempt);
}

namespace {

std::string delay_text(std::chrono::milliseconds delay)
{
    if (delay.count() % 1000 == 0)
        return fmt::format("{}s", delay.count() / 1000);
    return fmt::format("{}ms", delay.count());
}

}

void CloudState::log_retry(std::string const& error, std::chrono::milliseconds delay, std::uint64_t attempt)
{
    VELMORA_LOG_WARN(RUNTIME, "[velmora-cloud] Network error: {}. Retrying in {} (attempt {})...", error, delay_text(delay), attempt);
}

void CloudState::log_retry_given_up(std::string const& error, std::uint64_t retries)
{
    VELMORA_LOG_WARN(RUNTIME, "[velmora-cloud] Network error: {}. Not retried again after {} retries", error, retries);
}

void CloudState::log_retry_stop(bool persistent, bool network, std::string const& error)
{
    VELMORA_LOG_WARN(RUNTIME, "[velmora-cloud] retry stop: persistent={} is_network={} err={}", persistent, network, error);
}

std::optional<DiscoveryConfig> CloudState::get_cached_discovery(std::string_view velmora_id) const
{
    std::lock_guard lock(m_inner->discovery_mutex);
    if (m_inner->discovery && m_inner->discovery->first == velmora_id)
        return m_inner->discovery->second;
    return std::nullopt;
}

namespace {

std::string auth_mode_state_key(CloudAppContext const& ctx)
{
    return "velmora.cloud.auth.mode.v1." + auth_store::digest_parts({ ctx.velmora_id, host_config::normalize_server(ctx.server) });
}

enum class AuthMode { Interactive, Device, Undetermined };

AuthMode read_auth_mode_key(CloudAppHost& host, std::string const& key)
{
    auto value = host.read_state(key);
    if (!value || !*value)
        return AuthMode::Undetermined;
    if (**value == "interactive")
        return AuthMode::Interactive;
    if (**value == "device")
        return AuthMode::Device;
    return AuthMode::Undetermined;
}

}

void CloudState::cache_discovery(CloudAppContext const& ctx, DiscoveryConfig config) const
{
    auto const mode = config.authorization_endpoint() ? "interactive" : "device";
    if (ctx.host)
        if (auto written = ctx.host->write_state(auth_mode_state_key(ctx), mode); !written)
            VELMORA_LOG_WARN(RUNTIME, "[velmora-cloud] persist auth mode failed: {}", written.error().text());
    std::lock_guard lock(m_inner->discovery_mutex);
    m_inner->discovery = std::make_pair(ctx.velmora_id, std::move(config));
}

bool CloudState::persist_network_retry(CloudAppContext const& ctx) const
{
    AuthMode mode = AuthMode::Undetermined;
    if (auto fixed = m_inner->options.interactive_auth)
        mode = *fixed ? AuthMode::Interactive : AuthMode::Device;
    else if (auto cached = get_cached_discovery(ctx.velmora_id))
        mode = cached->authorization_endpoint() ? AuthMode::Interactive : AuthMode::Device;
    else if (ctx.host)
        mode = read_auth_mode_key(*ctx.host, auth_mode_state_key(ctx));
    return m_inner->options.persistent_network_retry && mode != AuthMode::Interactive;
}

Result<DiscoveryConfig> CloudState::ensure_discovery(
    CloudAppContext const& ctx, StatusNotifier const& notifier, AbortHandle const& abort) const
{
    if (auto cached = get_cached_discovery(ctx.velmora_id))
        return std::move(*cached);
    bool const persistent = persist_network_retry(ctx);
    auto config = retry_on_network_error<DiscoveryConfig, Error>(
        persistent, [&] { return fetch_discovery(ctx, abort); }, notifier, abort);
    if (config)
        cache_discovery(ctx, *config);
    return config;
}

IdentityScope CloudState::identity_scope() const { return IdentityScope(m_inner->phase, m_inner->phase->read()); }

bool CloudState::identity_is_switching() const { return m_inner->phase->read().switching; }

Result<void> CloudState::begin_identity_transition(CloudAppHost& host) const
{
    m_inner->phase->begin();
    return host.block_non_home_admission();
}

IdentityEdit::IdentityEdit(CloudState state, CloudAppContext ctx, std::unique_lock<std::mutex> guard)
    : m_state(std::move(state))
    , m_ctx(std::move(ctx))
    , m_guard(std::move(guard))
{
}

Result<IdentityEdit> CloudState::edit_identity(CloudAppContext const& ctx) const
{
    std::unique_lock guard(m_inner->identity_edit);
    auto data = VELMORA_TRY(auth_store::read_auth_store(ctx));
    IdentityEdit edit(*this, ctx, std::move(guard));
    edit.prior_active_tenant_id = data.active_tenant_id;
    edit.data = std::move(data);
    return edit;
}

Result<void> IdentityEdit::commit() &&
{
    auto& inner = *m_state.m_inner;
    bool const switching = inner.phase->read().switching
        || (prior_active_tenant_id && prior_active_tenant_id != data.active_tenant_id);
    if (!switching) {
        auto published = m_state.publish_identity_store(m_ctx, data);
        m_guard.unlock();
        return published;
    }
    if (auto begun = m_state.begin_identity_transition(*m_ctx.host); !begun)
        return begun;
    if (auto drained = m_ctx.host->drain_non_home_nyapps(); !drained)
        return drained;
    m_guard.unlock();
    if (auto published = m_state.publish_identity_store(m_ctx, data); !published)
        return published;
    inner.phase->settle();
    if (auto resumed = m_ctx.host->resume_non_home_nyapps(); !resumed) {
        (void)m_state.begin_identity_transition(*m_ctx.host);
        return resumed;
    }
    return {};
}

Result<void> CloudState::recover_identity(CloudAppContext const& ctx) const
{
    if (!identity_is_switching())
        return {};
    if (auto begun = begin_identity_transition(*ctx.host); !begun)
        return begun;
    auto edit = VELMORA_TRY(edit_identity(ctx));
    return std::move(edit).commit();
}

Result<void> CloudState::publish_identity_store(CloudAppContext const& ctx, AuthStoreData const& data) const
{
    if (!data.tenants.empty())
        return auth_store::write_auth_store(ctx, data);
    return auth_store::wipe_auth_store(ctx);
}

Result<void> CloudState::remove_tenant_credentials(CloudAppContext const& ctx, std::string const& tenant_id) const
{
    auto data = VELMORA_TRY(auth_store::read_auth_store(ctx));
    bool const was_active = data.active_tenant_id == tenant_id;
    if (was_active) {
        if (auto begun = begin_identity_transition(*ctx.host); !begun)
            return begun;
        data.set_active_tenant(std::nullopt);
    }
    data.remove_tenant(tenant_id);
    if (auto published = publish_identity_store(ctx, data); !published)
        return published;
    remove_identity_display(ctx, tenant_id);
    clear_startup_idinfo_sync_mark(ctx, tenant_id);
    if (was_active) {
        auto observed = m_inner->phase->read();
        // The switch is finished off the caller's path, after any sign-in it is part of.
        run_in_background([state = *this, ctx, observed] {
            std::lock_guard lock(state.m_inner->auth_operation);
            if (state.m_inner->phase->read() != observed)
                return;
            if (auto recovered = state.recover_identity(ctx); !recovered)
                VELMORA_LOG_WARN(TENANT_SCOPE, "[velmora-cloud] expired identity shutdown remains blocked: {}",
                    recovered.error().text());
        });
    }
    return {};
}

bool CloudState::should_suppress_resource_refresh(std::string const& resource, StoredTenant const& tenant) const
{
    auto const key = tenant.id + std::string(1, '\0') + resource;
    auto const digest = sha256(tenant.access_token);
    auto const now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_inner->rejections_mutex);
    auto it = m_inner->rejections.find(key);
    if (it == m_inner->rejections.end() || it->second.digest != digest)
        return false;
    if (now < it->second.until)
        return true;
    m_inner->rejections.erase(it);
    return false;
}

void CloudState::record_resource_auth_rejection(std::string const& resource, StoredTenant const& tenant) const
{
    auto const now = std::chrono::steady_clock::now();
    std::lock_guard lock(m_inner->rejections_mutex);
    std::erase_if(m_inner->rejections, [&](auto const& entry) { return entry.second.until <= now; });
    m_inner->rejections[tenant.id + std::string(1, '\0') + resource] = { sha256(tenant.access_token), now + std::chrono::seconds(30) };
}

void CloudState::clear_resource_auth_rejection(std::string const& resource, std::string const& tenant_id) const
{
    std::lock_guard lock(m_inner->rejections_mutex);
    m_inner->rejections.erase(tenant_id + std::string(1, '\0') + resource);
}

bool CloudState::should_sync_startup_idinfo(CloudAppContext const& ctx, std::string const& tenant_id) const
{
    std::lock_guard lock(m_inner->marks_mutex);
    return !m_inner->marks.contains(marks_key(ctx, tenant_id));
}

void CloudState::mark_startup_idinfo_synced(CloudAppContext const& ctx, std::string const& tenant_id) const
{
    std::lock_guard lock(m_inner->marks_mutex);
    m_inner->marks.insert(marks_key(ctx, tenant_id));
}

void CloudState::clear_startup_idinfo_sync_mark(CloudAppContext const& ctx, std::string const& tenant_id) const
{
    std::lock_guard lock(m_inner->marks_mutex);
    m_inner->marks.erase(marks_key(ctx, tenant_id));
}

std::optional<std::unique_lock<std::mutex>> lock_unless_aborted(std::mutex& mutex, AbortHandle const& abort)
{
    if (!abort)
        return std::unique_lock(mutex);
    // Polled rather than waited on: a holder that never lets go costs the waiter its abort only.
    for (;;) {
        if (mutex.try_lock())
            return std::unique_lock(mutex, std::adopt_lock);
        if (abortable_sleep(std::chrono::milliseconds(5), abort))
            return std::nullopt;
    }
}

Result<void> require_home_nyapp(CloudAppContext const& ctx)
{
    auto home = VELMORA_TRY(ctx.host->home_nyapp_id());
    auto id = home ? trim_unicode(*home) : std::string();
    if (id.empty())
        return std::unexpected(cloud_error("E_NOT_FOUND", "Home nyapp is not configured."));
    if (ctx.app_id != id)
        return std::unexpected(cloud_error("E_PERMISSION_DENIED", "This auth operation is only available to the home nyapp."));
    return {};
}

}
