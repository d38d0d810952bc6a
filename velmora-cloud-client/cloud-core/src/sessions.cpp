// The active tenant session, the identity information sync, sign-in (authorization code in a
// sign-in surface, or device code polling) and the identity operations of the home mini-app.

#include <velmora/cloud/state.h>

#include "background.h"
#include "state_inner.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/base/text/base64.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <limits>
#include <thread>
#include <map>

namespace velmora::cloud {

namespace {

constexpr auto SESSION_TARGET = "velmora_cloud_client::runtime";
constexpr std::string_view REDIRECT = "velmora-auth://callback";

struct Fetched {
    IdInfoResponse info;
};
struct Refreshed {
    StoredTenant tenant;
    IdInfoResponse info;
};
struct NotFound { };
struct ReloginRequired { };
struct RejectedAfterRefresh {
    StoredTenant tenant;
    std::string body;
};
using FetchIdInfoOutcome = std::variant<Fetched, Refreshed, NotFound, ReloginRequired, RejectedAfterRefresh>;

}

// The body goes to the log only, cut and cleaned of control characters. A service that echoes
// the rejected credentials would have them logged: the tenant's tokens are blanked out first.
Error resource_auth_rejected_error(std::string_view label, std::string_view body, StoredTenant const& tenant)
{
    std::string redacted(body);
    for (auto const* secret : { &tenant.access_token, tenant.refresh_token ? &*tenant.refresh_token : nullptr })
        if (secret && secret->size() >= 4)
            for (auto at = redacted.find(*secret); at != std::string::npos; at = redacted.find(*secret, at))
                redacted.replace(at, secret->size(), "[redacted]");
    std::string_view const kept(redacted);
    auto const decoded = base::utf8_lossy(kept.substr(0, std::min<std::size_t>(kept.size(), 2048)));
    auto text = trim_unicode(decoded);
    std::string cleaned;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size() && characters < 512;) {
        // The text was repaired above: every sequence decodes.
        char32_t c = 0;
        std::size_t size = base::decode_utf8(text, i, c);
        size = std::max<std::size_t>(size, 1);
        bool const c1 = c >= 0x80 && c < 0xa0;
        if (c < 0x20 || c == 0x7f || c1)
            cleaned.push_back(' ');
        else
            cleaned.append(text, i, size);
        i += size;
        ++characters;
    }
    if (cleaned.empty())
        cleaned = "access token rejected";
    VELMORA_LOG_WARN(SESSION_TARGET, "[velmora-cloud] {} rejected the refreshed access token: {}", label, cleaned);
    return cloud_error("E_PERMISSION_DENIED", "Cloud service could not verify the refreshed session. Try again later.");
}

namespace {

Result<FetchIdInfoOutcome> fetch_idinfo_with_refresh(CloudState const& state, CloudAppContext const& ctx,
    DiscoveryConfig const& config, StoredTenant const& tenant, AbortHandle const& abort)
{
    auto key = VELMORA_TRY(idinfo_resource_key(config));
    auto first = VELMORA_TRY(fetch_idinfo_raw(ctx, config, tenant.access_token, abort));
    if (auto* info = std::get_if<IdInfoResponse>(&first)) {
        state.clear_resource_auth_rejection(key, tenant.id);
        return FetchIdInfoOutcome(Fetched { std::move(*info) });
    }
    if (std::holds_alternative<IdInfoNotFound>(first)) {
        state.clear_resource_auth_rejection(key, tenant.id);
        return FetchIdInfoOutcome(NotFound {});
    }
    auto const& unauthorized = std::get<IdInfoUnauthorized>(first);
    if (state.should_suppress_resource_refresh(key, tenant))
        return std::unexpected(resource_auth_rejected_error("IdInfo", unauthorized.body, tenant));
    if (!tenant.refresh_token || !non_empty_string(*tenant.refresh_token))
        return FetchIdInfoOutcome(ReloginRequired {});
    auto refreshed = refresh_access_token(config, tenant, abort);
    if (!refreshed) {
        if (std::holds_alternative<InvalidGrant>(refreshed.error()))
            return FetchIdInfoOutcome(ReloginRequired {});
        return std::unexpected(std::get<Error>(refreshed.error()));
    }
    auto second = VELMORA_TRY(fetch_idinfo_raw(ctx, config, refreshed->access_token, abort));
    if (auto* info = std::get_if<IdInfoResponse>(&second)) {
        state.clear_resource_auth_rejection(key, tenant.id);
        return FetchIdInfoOutcome(Refreshed { std::move(*refreshed), std::move(*info) });
    }
    if (std::holds_alternative<IdInfoNotFound>(second)) {
        state.clear_resource_auth_rejection(key, tenant.id);
        return FetchIdInfoOutcome(NotFound {});
    }
    return FetchIdInfoOutcome(RejectedAfterRefresh { std::move(*refreshed), std::get<IdInfoUnauthorized>(second).body });
}

Result<void> store_as_active(CloudAppContext const& ctx, StoredTenant const& tenant, std::optional<std::string> const& remove_id = {})
{
    auto data = VELMORA_TRY(auth_store::read_auth_store(ctx));
    if (remove_id)
        data.remove_tenant(*remove_id);
    data.upsert_tenant(tenant);
    data.set_active_tenant(tenant.id);
    return auth_store::write_auth_store(ctx, data);
}

// Nothing means the binding of the device to the tenant is gone (credentials removed).
Result<std::optional<StoredTenant>> sync_startup_tenant_idinfo_if_needed(CloudState const& state, CloudAppContext const& ctx,
    StoredTenant tenant, StatusNotifier const& notifier, AbortHandle const& abort)
{
    if (!state.should_sync_startup_idinfo(ctx, tenant.id))
        return std::optional<StoredTenant>(std::move(tenant));
    auto config = VELMORA_TRY(state.ensure_discovery(ctx, notifier, abort));
    notifier.notify_syncing();
    auto outcome = state.retry_on_network_error<FetchIdInfoOutcome, Error>(
        state.persist_network_retry(ctx), [&] { return fetch_idinfo_with_refresh(state, ctx, config, tenant, abort); },
        notifier, abort);
    VELMORA_TRY_VOID(outcome);
    auto binding_removed = [&](std::string const& id) -> Result<std::optional<StoredTenant>> {
        VELMORA_TRY_VOID(state.remove_tenant_credentials(ctx, id));
        return std::optional<StoredTenant> {};
    };
    if (std::holds_alternative<NotFound>(*outcome) || std::holds_alternative<ReloginRequired>(*outcome))
        return binding_removed(tenant.id);
    if (auto* rejected = std::get_if<RejectedAfterRefresh>(&*outcome)) {
        VELMORA_TRY_VOID(store_as_active(ctx, rejected->tenant));
        auto key = VELMORA_TRY(idinfo_resource_key(config));
        state.record_resource_auth_rejection(key, rejected->tenant);
        return std::unexpected(resource_auth_rejected_error("IdInfo", rejected->body, rejected->tenant));
    }
    StoredTenant current = tenant;
    IdInfoResponse info;
    if (auto* fetched = std::get_if<Fetched>(&*outcome)) {
        info = std::move(fetched->info);
    } else {
        auto& refreshed = std::get<Refreshed>(*outcome);
        current = std::move(refreshed.tenant);
        info = std::move(refreshed.info);
    }
    std::optional<std::string> const info_user = info.user ? std::optional<std::string>(info.user->id) : std::nullopt;
    if (info.tenant.id != current.id || info_user != current.user_id)
        return binding_removed(current.id);
    auto const old_id = current.id;
    current.tenant_name = non_empty_string(info.tenant.name).value_or(current.id);
    current.tenant_short_name = info.tenant.short_name;
    current.logo_url = info.tenant.logo_url;
    if (info.user) {
        current.user_id = info.user->id;
        current.user_name = info.user->name;
        current.user_avatar = info.user->avatar;
    } else {
        current.user_id.reset();
        current.user_name.reset();
        current.user_avatar.reset();
    }
    current.extra = info.extra;
    VELMORA_TRY_VOID(store_as_active(ctx, current, old_id));
    if (old_id != current.id)
        state.remove_identity_display(ctx, old_id);
    state.put_identity_display(ctx, current.id, IdentityDisplay::from_tenant(current));
    state.clear_startup_idinfo_sync_mark(ctx, old_id);
    state.mark_startup_idinfo_synced(ctx, current.id);
    return std::optional<StoredTenant>(std::move(current));
}

std::string make_nonce()
{
    std::string bytes;
    while (bytes.size() < 32) {
        auto uuid = base::random_uuid_v4();
        std::erase(uuid, '-');
        for (std::size_t i = 0; i + 1 < uuid.size(); i += 2)
            bytes.push_back(static_cast<char>(std::stoi(uuid.substr(i, 2), nullptr, 16)));
    }
    bytes.resize(32);
    return base::base64_encode(bytes, base::Base64Alphabet::url, false);
}

std::string form_decode(std::string_view value)
{
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char const c = value[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::map<std::string, std::string> callback_params(std::string_view url)
{
    std::map<std::string, std::string> out;
    auto const q = url.find('?');
    if (q == std::string_view::npos)
        return out;
    auto query = url.substr(q + 1);
    while (!query.empty()) {
        auto const amp = query.find('&');
        auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view {} : query.substr(amp + 1);
        if (piece.empty())
            continue;
        auto const eq = piece.find('=');
        std::string key(piece.substr(0, eq));
        std::string raw = eq == std::string_view::npos ? std::string() : std::string(piece.substr(eq + 1));
        auto decoded = form_decode(raw);
        static constexpr std::array<std::string_view, 6> KEPT { "code", "client_id", "velmora_nonce", "error",
            "error_description", "language" };
        if (std::ranges::find(KEPT, key) != KEPT.end())
            out[key] = base::is_valid_utf8(decoded) ? decoded : raw;
    }
    return out;
}

Result<void> report(StatusReporter const& reporter, std::string_view phase, std::uint64_t attempt)
{
    if (!reporter)
        return {};
    return reporter(phase, attempt);
}

// The answer of the identity request right after new tokens: no tenant bound is not an error
// for the device flow, which keeps polling.
Result<std::optional<IdInfoResponse>> fetch_idinfo_for_polling(
    CloudAppContext const& ctx, DiscoveryConfig const& config, std::string const& access_token)
{
    auto raw = VELMORA_TRY(fetch_idinfo_raw(ctx, config, access_token));
    if (auto* info = std::get_if<IdInfoResponse>(&raw))
        return std::optional<IdInfoResponse>(std::move(*info));
    if (std::holds_alternative<IdInfoNotFound>(raw))
        return std::optional<IdInfoResponse> {};
    return std::unexpected(idinfo_status_error(401, std::get<IdInfoUnauthorized>(raw).body));
}

Result<StoredTenant> persist_completed_auth_tenant(
    StoredTenant tenant, CloudState const& state, CloudAppContext const& ctx, DiscoveryConfig const& config)
{
    auto data = VELMORA_TRY(auth_store::read_auth_store(ctx));
    if (data.active_tenant_id)
        VELMORA_TRY_VOID(state.begin_identity_transition(*ctx.host));
    auto edit = VELMORA_TRY(state.edit_identity(ctx));
    edit.data.upsert_tenant(tenant);
    edit.data.set_active_tenant(tenant.id);
    VELMORA_TRY_VOID(std::move(edit).commit());
    state.put_identity_display(ctx, tenant.id, IdentityDisplay::from_tenant(tenant));
    state.mark_startup_idinfo_synced(ctx, tenant.id);
    state.cache_discovery(ctx, config);
    return tenant;
}

Result<StoredTenant> exchange_authorization_code(CloudState const& state, CloudAppContext const& ctx,
    DiscoveryConfig const& config, StatusReporter const& reporter, std::string const& client_id, std::string const& code)
{
    auto endpoint = VELMORA_TRY(require_token_endpoint(config));
    auto answer = post_form(endpoint, { { "grant_type", "authorization_code" }, { "client_id", client_id }, { "code", code } });
    VELMORA_TRY_VOID(answer);
    if (answer->status == 200) {
        auto response = VELMORA_TRY(parse_token_json(answer->body, "token exchange response"));
        VELMORA_TRY_VOID(report(reporter, "syncing", 0));
        auto info = VELMORA_TRY(fetch_idinfo_for_polling(ctx, config, response.access_token));
        if (!info)
            return std::unexpected(cloud_error("E_NOT_FOUND", "Authorization completed but no tenant is bound to this account yet."));
        auto tenant = VELMORA_TRY(token_response_to_stored_tenant(std::move(response), client_id, nullptr, *info));
        return persist_completed_auth_tenant(std::move(tenant), state, ctx, config);
    }
    if (answer->status == 400) {
        auto error = parse_oauth_error(answer->body).value_or(OAuthErrorResponse { "http_400", "Unexpected token exchange response" });
        bool const denied = error.error == "access_denied" || error.error == "invalid_grant" || error.error == "invalid_client";
        return std::unexpected(cloud_error(denied ? "E_PERMISSION_DENIED" : "E_NETWORK", oauth_error_message(error)));
    }
    return std::unexpected(cloud_error("E_NETWORK", fmt::format("Unexpected token exchange HTTP status {}", answer->status)));
}

Result<StoredTenant> authorization_code_flow(CloudState const& state, CloudAppContext const& ctx, DiscoveryConfig const& config,
    std::string const& endpoint, StatusReporter const& reporter, AbortHandle const& abort)
{
    auto const nonce = make_nonce();
    auto url = endpoint + (endpoint.find('?') != std::string::npos ? "&" : "?");
    url += encode_form({ { "velmora_id", ctx.velmora_id }, { "velmora_redirect_url", std::string(REDIRECT) },
        { "velmora_nonce", nonce } });
    VELMORA_TRY_VOID(report(reporter, "authorizing", 0));
    if (is_aborted(abort))
        return std::unexpected(aborted_error());
    auto presentation = VELMORA_TRY(ctx.host->present_login(url, std::string(REDIRECT), state.options().login_surface_ratio));
    auto callback = presentation->wait([&] { return is_aborted(abort); });
    if (is_aborted(abort))
        return std::unexpected(aborted_error());
    VELMORA_TRY_VOID(callback);
    auto params = callback_params(*callback);
    auto get = [&](char const* key) -> std::optional<std::string> {
        auto it = params.find(key);
        return it == params.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    if (get("velmora_nonce") != nonce)
        return std::unexpected(cloud_error("E_PERMISSION_DENIED", "Authorization callback nonce did not match; discarding."));
    if (auto error = get("error")) {
        auto description = get("error_description");
        auto message = description && !description->empty() ? *error + ": " + *description : *error;
        return std::unexpected(cloud_error(*error == "access_denied" ? "E_PERMISSION_DENIED" : "E_NETWORK", message));
    }
    auto code = get("code");
    if (!code || code->empty())
        return std::unexpected(cloud_error("E_NETWORK", "Authorization callback missing authorization code."));
    auto client_id = get("client_id");
    if (!client_id || client_id->empty())
        return std::unexpected(cloud_error("E_NETWORK", "Authorization callback missing OAuth client_id."));
    if (auto language = get("language"))
        ctx.host->on_auth_language(*language);
    return exchange_authorization_code(state, ctx, config, reporter, *client_id, *code);
}

Result<StoredTenant> poll_device_token(CloudAppContext const& ctx, DiscoveryConfig const& config, std::string const& client_id,
    std::string const& device_code, std::chrono::milliseconds interval, StatusReporter const& reporter, AbortHandle const& abort)
{
    auto endpoint = VELMORA_TRY(require_token_endpoint(config));
    std::uint64_t polls = 0;
    for (;;) {
        if (is_aborted(abort))
            return std::unexpected(aborted_error());
        if (polls < std::numeric_limits<std::uint64_t>::max())
            ++polls;
        VELMORA_TRY_VOID(report(reporter, "polling", polls));
        auto answer = post_form(endpoint, { { "grant_type", "urn:ietf:params:oauth:grant-type:device_code" },
                                               { "client_id", client_id }, { "device_code", device_code } });
        VELMORA_TRY_VOID(answer);
        if (answer->status == 200) {
            auto response = VELMORA_TRY(parse_token_json(answer->body, "token polling response"));
            VELMORA_TRY_VOID(report(reporter, "syncing", 0));
            auto info = VELMORA_TRY(fetch_idinfo_for_polling(ctx, config, response.access_token));
            if (info)
                return token_response_to_stored_tenant(std::move(response), client_id, nullptr, *info);
        } else if (answer->status == 400) {
            auto error = parse_oauth_error(answer->body)
                             .value_or(OAuthErrorResponse { "http_400", "Unexpected velmora auth polling response" });
            if (error.error == "slow_down") {
                interval = interval > std::chrono::milliseconds::max() - std::chrono::seconds(5)
                    ? std::chrono::milliseconds::max()
                    : interval + std::chrono::seconds(5);
            } else if (error.error == "expired_token" || error.error == "access_denied") {
                return std::unexpected(cloud_error("E_PERMISSION_DENIED", oauth_error_message(error)));
            } else if (error.error != "authorization_pending") {
                return std::unexpected(cloud_error("E_NETWORK", oauth_error_message(error)));
            }
        } else {
            return std::unexpected(cloud_error("E_NETWORK", fmt::format("Unexpected token polling HTTP status {}", answer->status)));
        }
        if (abortable_sleep(interval, abort))
            return std::unexpected(aborted_error());
    }
}

}

Result<EnsuredTenant> CloudState::ensure_active_tenant_session(
    CloudAppContext const& ctx, StatusNotifier const& notifier, AbortHandle const& abort) const
{
    return ensure_session_with(ctx, std::nullopt, notifier, abort);
}

Result<EnsuredTenant> CloudState::ensure_active_tenant_session(
    CloudAppContext const& ctx, auth_store::CountedRead earlier, StatusNotifier const& notifier, AbortHandle const& abort) const
{
    return ensure_session_with(ctx, std::move(earlier), notifier, abort);
}

Result<EnsuredTenant> CloudState::ensure_session_with(CloudAppContext const& ctx, std::optional<auth_store::CountedRead> earlier,
    StatusNotifier const& notifier, AbortHandle const& abort) const
{
    // A refresh under way elsewhere holds the lock for as long as its service takes: the wait
    // ends with the caller's abort or deadline.
    auto session = lock_unless_aborted(m_inner->identity_edit, abort);
    if (!session)
        return std::unexpected(aborted_error());
    // What the waited-for refresh (or any other write) stored is read anew: a token it replaced
    // would be refreshed again, and a tenant it signed out would still be called for.
    if (earlier && earlier->writes != auth_store::write_count())
        earlier.reset();
    if (!earlier)
        earlier = auth_store::CountedRead { VELMORA_TRY(auth_store::read_auth_store(ctx)) };
    auto data = std::move(earlier->data);
    auto const* active = data.active_tenant();
    if (!active)
        return std::unexpected(auth_required());
    auto binding_removed = [] {
        return std::unexpected(session_expired_error("device tenant binding has been removed; re-login required"));
    };
    if (is_access_token_fresh(active->access_token_expires_at_ms)) {
        auto synced = VELMORA_TRY(sync_startup_tenant_idinfo_if_needed(*this, ctx, *active, notifier, abort));
        if (!synced)
            return binding_removed();
        return EnsuredTenant { std::move(*synced), false };
    }
    auto config = VELMORA_TRY(ensure_discovery(ctx, notifier, abort));
    StoredTenant const stale = *active;
    auto refreshed = retry_on_network_error<StoredTenant, RefreshTokenError>(
        persist_network_retry(ctx), [&] { return refresh_access_token(config, stale, abort); }, notifier, abort);
    if (!refreshed) {
        if (auto* grant = std::get_if<InvalidGrant>(&refreshed.error())) {
            VELMORA_TRY_VOID(remove_tenant_credentials(ctx, stale.id));
            return std::unexpected(session_expired_error(grant->message));
        }
        return std::unexpected(std::get<Error>(refreshed.error()));
    }
    auto synced = VELMORA_TRY(sync_startup_tenant_idinfo_if_needed(*this, ctx, std::move(*refreshed), notifier, abort));
    if (!synced)
        return binding_removed();
    data.upsert_tenant(*synced);
    data.set_active_tenant(synced->id);
    VELMORA_TRY_VOID(auth_store::write_auth_store(ctx, data));
    return EnsuredTenant { std::move(*synced), true };
}

Result<StoredTenant> CloudState::refresh_tenant_after_unauthorized_for_app(
    CloudAppContext const& ctx, StoredTenant const& rejected, AbortHandle const& abort) const
{
    auto locked = lock_unless_aborted(m_inner->identity_edit, abort);
    if (!locked)
        return std::unexpected(aborted_error());
    auto& edit = *locked;
    auto data = VELMORA_TRY(auth_store::read_auth_store(ctx));
    auto const* active = data.active_tenant();
    if (!active)
        return std::unexpected(auth_required());
    if (active->id != rejected.id)
        return std::unexpected(session_expired_error("active tenant changed while retrying an unauthorized request"));
    if (active->access_token != rejected.access_token)
        return *active;
    auto sign_out = [&](std::string const& detail) -> Result<StoredTenant> {
        // The switch that signing out the active tenant starts takes this lock itself.
        edit.unlock();
        VELMORA_TRY_VOID(remove_tenant_credentials(ctx, rejected.id));
        return std::unexpected(session_expired_error(detail));
    };
    if (!active->refresh_token || !non_empty_string(*active->refresh_token))
        return sign_out("access token was rejected and no refresh token is available");
    auto config = ensure_discovery(ctx, {}, abort);
    VELMORA_TRY_VOID(config);
    auto refreshed = refresh_access_token(*config, *active, abort);
    if (!refreshed) {
        if (auto* grant = std::get_if<InvalidGrant>(&refreshed.error()))
            return sign_out(grant->message);
        return std::unexpected(std::get<Error>(refreshed.error()));
    }
    data.upsert_tenant(*refreshed);
    data.set_active_tenant(refreshed->id);
    VELMORA_TRY_VOID(auth_store::write_auth_store(ctx, data));
    return std::move(*refreshed);
}

void CloudState::prefetch_discovery_for_ctx(CloudAppContext const& ctx) const
{
    if (get_cached_discovery(ctx.velmora_id))
        return;
    run_in_background([state = *this, ctx] {
        if (auto config = fetch_discovery(ctx))
            state.cache_discovery(ctx, std::move(*config));
    });
}

Result<std::string> CloudState::ensure_access_token(CloudAppContext const& ctx) const
{
    auto scope = identity_scope();
    auto ensured = scope.run<EnsuredTenant>([&] { return ensure_active_tenant_session(ctx); });
    VELMORA_TRY_VOID(ensured);
    return ensured->tenant.access_token;
}

Result<StoredTenant> CloudState::complete_new_identity_auth(CloudAppContext const& ctx, DiscoveryConfig const& config,
    StatusReporter const& reporter, StatusNotifier const& notifier, AbortHandle const& abort) const
{
    if (auto endpoint = config.authorization_endpoint())
        return authorization_code_flow(*this, ctx, config, *endpoint, reporter, abort);
    bool const persistent = persist_network_retry(ctx);
    if (is_aborted(abort))
        return std::unexpected(aborted_error());
    auto interval = std::max(options().device_poll_interval, std::chrono::milliseconds(1));
    return retry_on_network_error<StoredTenant, Error>(
        persistent,
        [&]() -> Result<StoredTenant> {
            auto fingerprint = VELMORA_TRY(ctx.host->fingerprint());
            auto tenant = poll_device_token(ctx, config, ctx.velmora_id, fingerprint, interval, reporter, abort);
            if (!tenant)
                return tenant;
            return persist_completed_auth_tenant(std::move(*tenant), *this, ctx, config);
        },
        notifier, abort);
}

Result<StoredTenant> CloudState::login(CloudAppContext const& ctx, LoginOptions const& options) const
{
    if (is_aborted(options.abort))
        return std::unexpected(aborted_error());
    std::lock_guard operation(m_inner->auth_operation);
    if (is_aborted(options.abort))
        return std::unexpected(aborted_error());
    VELMORA_TRY_VOID(recover_identity(ctx));
    VELMORA_TRY_VOID(report(options.reporter, "started", 0));
    // Reports through the notifier never stop the step that makes them.
    StatusNotifier notifier {
        .retrying = [&](std::uint64_t attempt) { (void)report(options.reporter, "retrying", attempt); },
        .syncing = [&] { (void)report(options.reporter, "syncing", 0); },
    };
    auto data = VELMORA_TRY(auth_store::read_auth_store(ctx));
    if (data.active_tenant()) {
        auto scope = identity_scope();
        auto ensured = scope.run<EnsuredTenant>(
            [&](AbortHandle const& abort) { return ensure_active_tenant_session(ctx, notifier, abort); }, options.abort);
        if (ensured) {
            VELMORA_TRY_VOID(report(options.reporter, "completed", 0));
            return std::move(ensured->tenant);
        }
        auto again = VELMORA_TRY(auth_store::read_auth_store(ctx));
        if (again.active_tenant())
            return std::unexpected(ensured.error());
    }
    auto config = VELMORA_TRY(ensure_discovery(ctx, notifier, options.abort));
    auto tenant = complete_new_identity_auth(ctx, config, options.reporter, notifier, options.abort);
    if (!tenant)
        return tenant;
    VELMORA_TRY_VOID(report(options.reporter, "completed", 0));
    return tenant;
}

Result<StoredTenant> CloudState::add_identity(CloudAppContext const& ctx, bool options_given) const
{
    std::lock_guard operation(m_inner->auth_operation);
    VELMORA_TRY_VOID(require_home_nyapp(ctx));
    auto config = VELMORA_TRY(ensure_discovery(ctx));
    if (options_given)
        return std::unexpected(cloud_error("E_INVALID_ARG", "ny.auth.add() does not accept options."));
    if (!config.authorization_endpoint())
        return std::unexpected(cloud_error("E_NOT_SUPPORTED",
            "ny.auth.add() requires an interactive authorization UI and is not available for device-bound apps."));
    return complete_new_identity_auth(ctx, config, {}, {}, {});
}

// Only reads: a sign-in under way (which may wait on a person or a service for minutes) is not
// waited for; the store shows what it holds, before that sign-in or after it.
Result<std::vector<IdentitySnapshot>> CloudState::list_identities(CloudAppContext const& ctx) const
{
    auto data = VELMORA_TRY(auth_store::read_auth_store(ctx));
    VELMORA_TRY_VOID(require_home_nyapp(ctx));
    std::vector<IdentitySnapshot> out;
    for (auto const& tenant : data.tenants)
        out.push_back(snapshot_identity(ctx, tenant, data.active_tenant_id == tenant.id));
    return out;
}

Result<StoredTenant> CloudState::activate_identity(CloudAppContext const& ctx, std::string const& tenant_id) const
{
    auto const id = trim_unicode(tenant_id);
    if (id.empty())
        return std::unexpected(cloud_error("E_INVALID_ARG", "managedIdentity.activate requires a non-empty tenant id"));
    std::lock_guard operation(m_inner->auth_operation);
    auto data = VELMORA_TRY(auth_store::read_auth_store(ctx));
    VELMORA_TRY_VOID(require_home_nyapp(ctx));
    auto not_found = [&] { return std::unexpected(cloud_error("E_NOT_FOUND", "Identity '" + id + "' not found")); };
    if (!data.find(id))
        return not_found();
    if (data.active_tenant_id != id)
        VELMORA_TRY_VOID(begin_identity_transition(*ctx.host));
    auto edit = VELMORA_TRY(edit_identity(ctx));
    clear_startup_idinfo_sync_mark(ctx, id);
    if (edit.data.active_tenant_id != id || identity_is_switching()) {
        if (!edit.data.find(id))
            return not_found();
        edit.data.set_active_tenant(id);
        VELMORA_TRY_VOID(std::move(edit).commit());
    } else {
        IdentityEdit dropped = std::move(edit);
    }
    auto scope = identity_scope();
    auto ensured = scope.run<EnsuredTenant>([&] { return ensure_active_tenant_session(ctx); });
    VELMORA_TRY_VOID(ensured);
    return std::move(ensured->tenant);
}

Result<void> CloudState::logout_identity(CloudAppContext const& ctx, std::string const& tenant_id) const
{
    std::lock_guard operation(m_inner->auth_operation);
    auto data = VELMORA_TRY(auth_store::read_auth_store(ctx));
    if (auto home = require_home_nyapp(ctx); !home)
        return home;
    if (data.active_tenant_id == tenant_id)
        if (auto begun = begin_identity_transition(*ctx.host); !begun)
            return begun;
    auto edit = VELMORA_TRY(edit_identity(ctx));
    auto config = ensure_discovery(ctx);
    std::optional<DiscoveryConfig> discovery = config ? std::optional<DiscoveryConfig>(std::move(*config)) : std::nullopt;
    auto const prior_active = edit.data.active_tenant_id;
    auto const* found = edit.data.find(tenant_id);
    if (!found)
        return std::unexpected(cloud_error("E_NOT_FOUND", "Identity '" + tenant_id + "' not found"));
    StoredTenant const removed = *found;
    best_effort_revoke(discovery, removed);
    edit.data.remove_tenant(tenant_id);
    remove_identity_display(ctx, tenant_id);
    bool const active_changed = edit.data.active_tenant_id != prior_active;
    bool const tenants_remain = !edit.data.tenants.empty();
    if (auto committed = std::move(edit).commit(); !committed)
        return committed;
    clear_startup_idinfo_sync_mark(ctx, tenant_id);
    if (active_changed && tenants_remain)
        VELMORA_TRY_VOID(ensure_access_token(ctx));
    return {};
}

}
