#pragma once

// The one cloud state of the process: discovery cache, retry policy, identity phase and
// switching, the active tenant session, sign-in and sign-out. Every operation here blocks the
// thread that calls it (network, sleeps, lock waits); script bindings run them on a thread of
// their own and settle the script's promise when they end, so no logic worker ever waits.

#include <velmora/base/try.h>
#include <velmora/cloud/abort.h>
#include <velmora/cloud/auth_store.h>
#include <velmora/cloud/transport.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::cloud {

struct StatusNotifier {
    std::function<void(std::uint64_t attempt)> retrying;
    std::function<void()> syncing;
    void notify_retrying(std::uint64_t attempt) const
    {
        if (retrying)
            retrying(attempt);
    }
    void notify_syncing() const
    {
        if (syncing)
            syncing();
    }
};

// Reports a sign-in status to the script; fails when the script's callback threw.
using StatusReporter = std::function<Result<void>(std::string_view phase, std::uint64_t attempt)>;

struct LoginOptions {
    AbortHandle abort;
    StatusReporter reporter;
};

struct IdentityPhase {
    bool switching = false;
    std::uint64_t generation = 0;
    friend bool operator==(IdentityPhase const&, IdentityPhase const&) = default;
};

class PhaseChannel;

// The identity phase seen when work started; the work is stale once any switch began.
class IdentityScope {
public:
    IdentityScope(std::shared_ptr<PhaseChannel const> channel, IdentityPhase phase);
    bool is_current() const;
    Result<void> check() const;
    IdentityPhase phase() const { return m_phase; }

    // Runs the work only while the scope is current and keeps its value only when the scope is
    // still current afterwards; the work's own errors pass through.
    template<typename T>
    Result<T> run(std::function<Result<T>()> const& work) const
    {
        return run<T>([&](AbortHandle const&) { return work(); });
    }
    // The same for work that waits: its abort handle fires when the identity changes (or when
    // `outer` does), so the wait ends at once; a change wins over the work's own outcome.
    template<typename T>
    Result<T> run(std::function<Result<T>(AbortHandle const&)> const& work, AbortHandle const& outer = {}) const
    {
        VELMORA_TRY_VOID(check());
        auto changes = watch_changes();
        auto abort = std::make_shared<AbortSource>();
        changes->link(abort);
        if (outer)
            outer->link(abort);
        auto value = work(abort);
        // A change while the work ran wins; a failure of its own is reported as it is.
        if (changes->aborted())
            return std::unexpected(changed_error());
        if (!value)
            return value;
        VELMORA_TRY_VOID(check());
        return value;
    }

private:
    // A source that aborts at the next change of the phase.
    std::shared_ptr<AbortSource> watch_changes() const;
    std::shared_ptr<PhaseChannel const> m_channel;
    IdentityPhase m_phase;
};

struct EnsuredTenant {
    StoredTenant tenant;
    bool refreshed = false;
};

// What scripts are shown of an identity beyond the stored credentials.
struct IdentityDisplay {
    std::string tenant_name;
    std::string tenant_short_name;
    std::string logo_url;
    std::optional<std::string> user_id;
    std::optional<std::string> user_name;
    std::optional<std::string> user_avatar;
    json::Value extra = json::Value::object();
    static IdentityDisplay from_tenant(StoredTenant const& tenant);
};

namespace identity {
// SHA-256 over the velmora id, the normalised server and the tenant id, each after its length.
std::string scope_digest(CloudAppContext const& ctx, std::string_view tenant_id);
std::string avatar_key(std::string_view url);
std::optional<std::string> source_extension(std::string_view url);
std::optional<std::filesystem::path> cached_avatar(
    std::filesystem::path const& dir, std::string const& key, std::optional<std::string> const& preferred);
Result<std::filesystem::path> display_cache_path(CloudAppContext const& ctx, std::string_view tenant_id);
Result<std::filesystem::path> avatar_dir(CloudAppContext const& ctx, std::string_view tenant_id);
std::expected<void, std::string> write_file_atomic(std::filesystem::path const& path, std::string_view bytes);
// The avatar picture at exactly `url` (HTTPS, at most 1 MiB, one of the known image types):
// its bytes and file extension.
std::expected<std::pair<std::string, std::string>, std::string> fetch_avatar(
    std::string const& url, std::optional<std::filesystem::path> const& trust_anchors = {});
}

struct IdentitySnapshot {
    std::string tenant_id;
    std::string name;
    std::string short_name;
    std::string logo_url;
    bool active = false;
    std::optional<std::string> user_id;
    std::string user_name;
    std::string user_avatar;
    json::Value extra;
    // {"tenant": {...}, "active": ..., "user": {...} (when known), "extra": ...}
    json::Value to_json() const;
};

class IdentityEdit;
struct FunctionsBinding;

class CloudState {
public:
    static CloudState create(CloudOptions options);

    CloudOptions const& options() const;

    // Discovery.
    std::optional<DiscoveryConfig> get_cached_discovery(std::string_view velmora_id) const;
    void cache_discovery(CloudAppContext const& ctx, DiscoveryConfig config) const;
    bool persist_network_retry(CloudAppContext const& ctx) const;
    Result<DiscoveryConfig> ensure_discovery(
        CloudAppContext const& ctx, StatusNotifier const& notifier = {}, AbortHandle const& abort = {}) const;

    // The one retry policy: network failures of a persistent context wait 5 s, 10 s, 20 s and
    // then 30 s for every later attempt, without end; an abort (or the handle's deadline) ends
    // the wait. An answer that came too large or unreadable is final.
    template<typename T, typename E>
    std::expected<T, E> retry_on_network_error(bool persistent, std::function<std::expected<T, E>()> const& operation,
        StatusNotifier const& notifier, AbortHandle const& abort) const
    {
        if (is_aborted(abort))
            return std::unexpected(E(aborted_error()));
        std::uint64_t attempt = 0;
        std::chrono::steady_clock::time_point first_failure;
        for (;;) {
            auto result = operation();
            if (result)
                return result;
            bool const network = retryable(result.error());
            if (!persistent || !network) {
                log_retry_stop(persistent, network, text_of(result.error()));
                return result;
            }
            if (attempt == 0)
                first_failure = std::chrono::steady_clock::now();
            ++attempt;
            auto const delay = retry_delay(attempt);
            // A service that keeps failing is told as failing once the retries would outlast
            // their budget: a sign-in waiting on it settles instead of staying pending.
            if (std::chrono::steady_clock::now() + delay - first_failure > options().network_retry_budget) {
                log_retry_given_up(text_of(result.error()), attempt - 1);
                return result;
            }
            log_retry(text_of(result.error()), delay, attempt);
            notifier.notify_retrying(attempt);
            if (abortable_sleep(delay, abort))
                return std::unexpected(E(aborted_error()));
        }
    }

    // Identity phase and switching.
    IdentityScope identity_scope() const;
    bool identity_is_switching() const;
    Result<void> begin_identity_transition(CloudAppHost& host) const;
    Result<IdentityEdit> edit_identity(CloudAppContext const& ctx) const;
    Result<void> recover_identity(CloudAppContext const& ctx) const;
    Result<void> publish_identity_store(CloudAppContext const& ctx, AuthStoreData const& data) const;
    Result<void> remove_tenant_credentials(CloudAppContext const& ctx, std::string const& tenant_id) const;

    // True when no sign-in, switch or sign-out runs, or the running one ended within `within`;
    // the operation lock is only probed, never kept.
    bool wait_for_auth_operation(std::chrono::nanoseconds within) const;

    // Resources that refused a freshly refreshed token, remembered for 30 s per token.
    bool should_suppress_resource_refresh(std::string const& resource, StoredTenant const& tenant) const;
    void record_resource_auth_rejection(std::string const& resource, StoredTenant const& tenant) const;
    void clear_resource_auth_rejection(std::string const& resource, std::string const& tenant_id) const;

    // After a resource answered 401 to the active tenant's token: the stored tenant when another
    // path already refreshed it, else one refresh (no network retry); a tenant that cannot be
    // refreshed is signed out. The abort (and its deadline) ends every wait of it.
    Result<StoredTenant> refresh_tenant_after_unauthorized_for_app(
        CloudAppContext const& ctx, StoredTenant const& rejected, AbortHandle const& abort = {}) const;
    // The last delegate manifest fetched for the host, whatever app it was for; none before the
    // first. Each successful fetch replaces it.
    std::shared_ptr<FunctionsBinding const> functions_binding() const;
    void store_functions_binding(FunctionsBinding binding) const;
    // Fetches and caches the discovery of a context ahead of need, without waiting for it.
    void prefetch_discovery_for_ctx(CloudAppContext const& ctx) const;

    // The (velmora id, tenant) pairs whose identity information was synchronised since start.
    bool should_sync_startup_idinfo(CloudAppContext const& ctx, std::string const& tenant_id) const;
    void mark_startup_idinfo_synced(CloudAppContext const& ctx, std::string const& tenant_id) const;
    void clear_startup_idinfo_sync_mark(CloudAppContext const& ctx, std::string const& tenant_id) const;

    // Display data of identities, in memory and in the display cache file of the context.
    void put_identity_display(CloudAppContext const& ctx, std::string const& tenant_id, IdentityDisplay display) const;
    void remove_identity_display(CloudAppContext const& ctx, std::string const& tenant_id) const;
    IdentitySnapshot snapshot_identity(CloudAppContext const& ctx, StoredTenant const& tenant, bool active) const;
    // Waits until the avatar downloads started so far, with the client's other background work,
    // have ended (at most 30 s).
    void wait_for_avatar_runs() const;

    // The active tenant with a fresh access token; the abort (and its deadline) ends every wait
    // of it, the one for another caller's refresh included.
    Result<EnsuredTenant> ensure_active_tenant_session(
        CloudAppContext const& ctx, StatusNotifier const& notifier = {}, AbortHandle const& abort = {}) const;
    // The same for a caller that has just read the store: its read stands for the store's own
    // once the wait for another caller's refresh is over, unless a store was written meanwhile.
    Result<EnsuredTenant> ensure_active_tenant_session(CloudAppContext const& ctx, auth_store::CountedRead earlier,
        StatusNotifier const& notifier, AbortHandle const& abort) const;
    Result<std::string> ensure_access_token(CloudAppContext const& ctx) const;

    // Sign-in, identities and sign-out; the identity operations serve the home mini-app only.
    Result<StoredTenant> login(CloudAppContext const& ctx, LoginOptions const& options) const;
    Result<StoredTenant> add_identity(CloudAppContext const& ctx, bool options_given) const;
    Result<std::vector<IdentitySnapshot>> list_identities(CloudAppContext const& ctx) const;
    Result<StoredTenant> activate_identity(CloudAppContext const& ctx, std::string const& tenant_id) const;
    Result<void> logout_identity(CloudAppContext const& ctx, std::string const& tenant_id) const;
    Result<StoredTenant> complete_new_identity_auth(CloudAppContext const& ctx, DiscoveryConfig const& config,
        StatusReporter const& reporter, StatusNotifier const& notifier, AbortHandle const& abort) const;

    struct Inner;

private:
    friend class IdentityEdit;
    explicit CloudState(std::shared_ptr<Inner> inner);
    Result<EnsuredTenant> ensure_session_with(CloudAppContext const& ctx, std::optional<auth_store::CountedRead> earlier,
        StatusNotifier const& notifier, AbortHandle const& abort) const;
    static std::chrono::milliseconds retry_delay_for(std::chrono::milliseconds base, std::uint64_t attempt);
    std::chrono::milliseconds retry_delay(std::uint64_t attempt) const;
    static void log_retry_given_up(std::string const& error, std::uint64_t retries);
    static void log_retry(std::string const& error, std::chrono::milliseconds delay, std::uint64_t attempt);
    static void log_retry_stop(bool persistent, bool network, std::string const& error);
    static std::string text_of(Error const& error) { return error.text(); }
    static std::string text_of(RefreshTokenError const& error) { return refresh_error_text(error); }
    static bool retryable(Error const& error) { return is_network_error(error) && !is_final_answer(error); }
    static bool retryable(RefreshTokenError const& error)
    {
        auto const* other = std::get_if<Error>(&error);
        return other && retryable(*other);
    }

    std::shared_ptr<Inner> m_inner;
};

Result<void> require_home_nyapp(CloudAppContext const& ctx);

// One pending change of the stored identities, holding the identity edit lock.
class IdentityEdit {
public:
    AuthStoreData data;
    std::optional<std::string> prior_active_tenant_id;

    Result<void> commit() &&;

private:
    friend class CloudState;
    IdentityEdit(CloudState state, CloudAppContext ctx, std::unique_lock<std::mutex> guard);
    CloudState m_state;
    CloudAppContext m_ctx;
    std::unique_lock<std::mutex> m_guard;
};

}
