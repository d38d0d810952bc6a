#include <velmora/cloud/transport.h>

#include "http.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace velmora::cloud {

namespace {

// A record given as an object (unknown members skipped) or as an array of its values in
// declaration order; each field is none when missing or null.
std::expected<std::vector<std::optional<json::Value>>, std::string> fields_of(
    json::Value const& value, std::initializer_list<std::string_view> names)
{
    std::vector<std::optional<json::Value>> out(names.size());
    if (value.is_object()) {
        std::size_t i = 0;
        for (auto name : names) {
            if (auto it = value.find(std::string(name)); it != value.end() && !it->is_null())
                out[i] = *it;
            ++i;
        }
        return out;
    }
    if (value.is_array()) {
        if (value.size() > names.size())
            return std::unexpected(fmt::format("invalid length {}, expected at most {} elements", value.size(), names.size()));
        for (std::size_t i = 0; i < value.size(); ++i)
            if (!value[i].is_null())
                out[i] = value[i];
        return out;
    }
    return std::unexpected("expected a struct");
}

std::expected<std::optional<std::string>, std::string> opt_text(std::optional<json::Value> const& v, std::string_view name)
{
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        return std::unexpected(fmt::format("invalid type for `{}`, expected a string", name));
    return v->get<std::string>();
}

std::expected<std::string, std::string> req_text(std::optional<json::Value> const& v, std::string_view name)
{
    if (!v)
        return std::unexpected(fmt::format("missing field `{}`", name));
    if (!v->is_string())
        return std::unexpected(fmt::format("invalid type for `{}`, expected a string", name));
    return v->get<std::string>();
}

}

std::string percent_encode(std::string_view text)
{
    std::string out;
    for (unsigned char c : text) {
        bool const plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (plain)
            out.push_back(static_cast<char>(c));
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::string encode_form(Form const& form)
{
    std::string out;
    for (auto const& [name, value] : form) {
        if (!out.empty())
            out.push_back('&');
        out += percent_encode(name) + "=" + percent_encode(value);
    }
    return out;
}

std::optional<std::string> DiscoveryConfig::authorization_endpoint() const
{
    return authorization_endpoint_raw ? non_empty_string(*authorization_endpoint_raw) : std::nullopt;
}

std::optional<std::string> DiscoveryConfig::orbane_endpoint() const
{
    return orbane_endpoint_raw ? non_empty_string(*orbane_endpoint_raw) : std::nullopt;
}

std::expected<DiscoveryConfig, std::string> parse_discovery(std::string_view body)
{
    auto parsed = json::parse(body);
    if (!parsed)
        return std::unexpected(parsed.error().message);
    auto fields = fields_of(*parsed, { "authorization_endpoint", "token_endpoint", "revocation_endpoint",
                                         "idinfo_endpoint", "orbane_endpoint", "mqtt" });
    VELMORA_TRY_VOID(fields);
    auto& f = *fields;
    DiscoveryConfig config;
    config.authorization_endpoint_raw = VELMORA_TRY(opt_text(f[0], "authorization_endpoint"));
    config.token_endpoint = VELMORA_TRY(opt_text(f[1], "token_endpoint"));
    config.revocation_endpoint = VELMORA_TRY(opt_text(f[2], "revocation_endpoint"));
    config.idinfo_endpoint = VELMORA_TRY(opt_text(f[3], "idinfo_endpoint"));
    config.orbane_endpoint_raw = VELMORA_TRY(opt_text(f[4], "orbane_endpoint"));
    if (f[5]) {
        auto mqtt_fields = fields_of(*f[5], { "urls", "server_name", "ca_cert_pem" });
        VELMORA_TRY_VOID(mqtt_fields);
        DiscoveryMqttConfig mqtt;
        auto const& m = *mqtt_fields;
        // A null list is invalid here, unlike the optional texts.
        bool const urls_null = f[5]->is_object() && f[5]->contains("urls") && (*f[5])["urls"].is_null();
        if (urls_null)
            return std::unexpected("invalid type: null, expected a sequence");
        if (m[0]) {
            if (!m[0]->is_array())
                return std::unexpected("invalid type for `urls`, expected a sequence");
            for (auto const& url : *m[0]) {
                if (!url.is_string())
                    return std::unexpected("invalid type for `urls`, expected a string");
                mqtt.urls.push_back(url.get<std::string>());
            }
        }
        mqtt.server_name = VELMORA_TRY(opt_text(m[1], "server_name"));
        mqtt.ca_cert_pem = VELMORA_TRY(opt_text(m[2], "ca_cert_pem"));
        config.mqtt = std::move(mqtt);
    }
    return config;
}

Result<DiscoveryConfig> fetch_discovery(CloudAppContext const& ctx, AbortHandle const& abort)
{
    auto server = trim_unicode(ctx.server.value_or(""));
    if (server.empty())
        return std::unexpected(cloud_error("E_NOT_FOUND", "Cloud service is unavailable."));
    while (!server.empty() && server.back() == '/')
        server.pop_back();
    detail::HttpRequest request;
    request.method = "POST";
    request.url = server + "/api/v1/discovery";
    request.headers = { { "Content-Type", "application/json" }, { "Accept", "application/json" } };
    request.body = json::Value { { "velmoraId", ctx.velmora_id } }.dump();
    request.abort = abort;
    auto answer = VELMORA_TRY(detail::send(request));
    bool const answered = answer.status >= 200 && answer.status <= 299;
    auto config = parse_discovery(answer.body);
    // A success that does not read would read the same at every attempt: the service answered,
    // so asking it again cannot help. Its message is that of any discovery that failed to
    // arrive; the reader's words go with it in the data.
    if (!config && answered)
        return std::unexpected(answer_unreadable_error(
            "Cannot reach the cloud service.", fmt::format("invalid discovery response: {}", config.error())));
    if (!config)
        return std::unexpected(cloud_error("E_NETWORK", "Cannot reach the cloud service."));
    if (answered)
        return std::move(*config);
    if (answer.status >= 500 && answer.status <= 599)
        return std::unexpected(cloud_error("E_NETWORK", "Cloud service is unavailable during discovery."));
    return std::unexpected(cloud_error("E_NETWORK", "Cloud service rejected the discovery request."));
}

Result<HttpAnswer> post_form(
    std::string const& endpoint, Form const& form, std::optional<std::string> const& bearer, AbortHandle const& abort)
{
    if (!detail::valid_url(endpoint))
        return std::unexpected(internal_error("request builder headers unavailable"));
    detail::HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.headers = { { "Content-Type", "application/x-www-form-urlencoded" }, { "Accept", "application/json" } };
    if (bearer) {
        if (bearer->find_first_of("\r\n") != std::string::npos)
            return std::unexpected(internal_error("invalid authorization header: failed to parse header value"));
        request.headers.emplace_back("Authorization", "Bearer " + *bearer);
    }
    request.body = encode_form(form);
    request.abort = abort;
    return detail::send(request);
}

Result<TokenResponse> parse_token_json(std::string_view body, std::string_view label)
{
    auto fail = [&](std::string const& why) {
        return std::unexpected(answer_unreadable_error(fmt::format("Cloud service returned an invalid {}. ({})", label, why)));
    };
    auto parsed = json::parse(body);
    if (!parsed)
        return fail(parsed.error().message);
    auto fields = fields_of(*parsed, { "access_token", "refresh_token", "token_type", "expires_in" });
    if (!fields)
        return fail(fields.error());
    auto& f = *fields;
    TokenResponse response;
    auto access = req_text(f[0], "access_token");
    if (!access)
        return fail(access.error());
    response.access_token = std::move(*access);
    auto refresh = opt_text(f[1], "refresh_token");
    if (!refresh)
        return fail(refresh.error());
    response.refresh_token = std::move(*refresh);
    auto type = opt_text(f[2], "token_type");
    if (!type)
        return fail(type.error());
    response.token_type = std::move(*type);
    if (f[3]) {
        if (!f[3]->is_number_unsigned())
            return fail("invalid type for `expires_in`, expected u64");
        response.expires_in = f[3]->get<std::uint64_t>();
    }
    return response;
}

std::optional<OAuthErrorResponse> parse_oauth_error(std::string_view body)
{
    auto parsed = json::parse(body);
    if (!parsed)
        return std::nullopt;
    auto fields = fields_of(*parsed, { "error", "error_description" });
    if (!fields)
        return std::nullopt;
    auto error = req_text((*fields)[0], "error");
    auto description = opt_text((*fields)[1], "error_description");
    if (!error || !description)
        return std::nullopt;
    return OAuthErrorResponse { std::move(*error), std::move(*description) };
}

std::string oauth_error_message(OAuthErrorResponse const& error)
{
    if (error.error_description && !error.error_description->empty())
        return error.error + ": " + *error.error_description;
    return error.error;
}

Result<std::string> require_token_endpoint(DiscoveryConfig const& config)
{
    auto endpoint = config.token_endpoint ? non_empty_string(*config.token_endpoint) : std::nullopt;
    if (!endpoint)
        return std::unexpected(cloud_error("E_NOT_FOUND", "Cloud authentication is unavailable."));
    return std::move(*endpoint);
}

Result<StoredTenant> token_response_to_stored_tenant(
    TokenResponse response, std::string const& client_id, StoredTenant const* previous, IdInfoResponse const& identity)
{
    if (response.token_type && base::to_ascii_lower(*response.token_type) != "bearer")
        return std::unexpected(cloud_error("E_NOT_SUPPORTED", fmt::format("Unsupported token type '{}'", *response.token_type)));
    StoredTenant tenant;
    tenant.id = identity.tenant.id;
    tenant.tenant_name = non_empty_string(identity.tenant.name).value_or(identity.tenant.id);
    tenant.tenant_short_name = identity.tenant.short_name;
    tenant.logo_url = identity.tenant.logo_url;
    if (identity.user) {
        tenant.user_id = identity.user->id;
        tenant.user_name = identity.user->name;
        tenant.user_avatar = identity.user->avatar;
    }
    tenant.extra = identity.extra;
    tenant.client_id = client_id;
    tenant.access_token = std::move(response.access_token);
    if (response.refresh_token)
        tenant.refresh_token = std::move(response.refresh_token);
    else if (previous)
        tenant.refresh_token = previous->refresh_token;
    if (tenant.refresh_token && response.expires_in && *response.expires_in != 0) {
        auto const max = std::numeric_limits<std::uint64_t>::max();
        auto const seconds = *response.expires_in;
        std::uint64_t const delta = seconds > max / 1000 ? max : seconds * 1000;
        auto const now = now_ms();
        tenant.access_token_expires_at_ms = delta > max - now ? max : now + delta;
    }
    return tenant;
}

std::string refresh_error_text(RefreshTokenError const& error)
{
    if (auto const* grant = std::get_if<InvalidGrant>(&error))
        return "Invalid grant: " + grant->message;
    return std::get<Error>(error).text();
}

bool is_network_error(RefreshTokenError const& error)
{
    auto const* other = std::get_if<Error>(&error);
    return other && is_network_error(*other);
}

std::expected<StoredTenant, RefreshTokenError> refresh_access_token(
    DiscoveryConfig const& config, StoredTenant const& tenant, AbortHandle const& abort)
{
    auto endpoint = require_token_endpoint(config);
    if (!endpoint)
        return std::unexpected(RefreshTokenError(endpoint.error()));
    auto refresh = tenant.refresh_token ? non_empty_string(*tenant.refresh_token) : std::nullopt;
    if (!refresh)
        return std::unexpected(RefreshTokenError(
            cloud_error("E_PERMISSION_DENIED", "Cannot refresh access token without a refresh_token.")));
    auto client = non_empty_string(tenant.client_id);
    if (!client)
        return std::unexpected(RefreshTokenError(
            cloud_error("E_PERMISSION_DENIED", "Cannot refresh access token without an OAuth client_id.")));
    auto answer = post_form(*endpoint,
        { { "grant_type", "refresh_token" }, { "client_id", *client }, { "refresh_token", *refresh } }, std::nullopt, abort);
    if (!answer)
        return std::unexpected(RefreshTokenError(answer.error()));
    if (answer->status == 200) {
        auto response = parse_token_json(answer->body, "refresh token response");
        if (!response)
            return std::unexpected(RefreshTokenError(response.error()));
        IdInfoResponse identity;
        identity.tenant = { tenant.id, tenant.tenant_name, tenant.tenant_short_name, tenant.logo_url };
        if (tenant.user_id)
            identity.user = IdInfoUser { *tenant.user_id, tenant.user_name.value_or(""), tenant.user_avatar.value_or("") };
        identity.extra = tenant.extra;
        auto refreshed = token_response_to_stored_tenant(std::move(*response), tenant.client_id, &tenant, identity);
        if (!refreshed)
            return std::unexpected(RefreshTokenError(refreshed.error()));
        return std::move(*refreshed);
    }
    auto error = parse_oauth_error(answer->body)
                     .value_or(OAuthErrorResponse { fmt::format("http_{}", answer->status), "Unexpected refresh response" });
    auto message = oauth_error_message(error);
    if (error.error == "invalid_grant")
        return std::unexpected(RefreshTokenError(InvalidGrant { std::move(message) }));
    // Any answer but a token refuses the refresh, a 201 or a 204 too, with two exceptions: a
    // service that asks for a later try (a request time-out, too many requests) failed for now
    // and is tried again, and a failure of the service's own (5xx) denied nothing.
    auto const status = answer->status;
    auto const kind = status == 408 || status == 429 ? "E_NETWORK"
        : status >= 500 && status <= 599             ? "E_INTERNAL"
                                                     : "E_PERMISSION_DENIED";
    return std::unexpected(RefreshTokenError(cloud_error(kind, std::move(message))));
}

void best_effort_revoke(std::optional<DiscoveryConfig> const& config, StoredTenant const& tenant)
{
    if (!config || !config->revocation_endpoint)
        return;
    auto endpoint = non_empty_string(*config->revocation_endpoint);
    if (!endpoint)
        return;
    std::optional<std::string> token;
    std::string hint;
    if (tenant.refresh_token)
        if ((token = non_empty_string(*tenant.refresh_token)))
            hint = "refresh_token";
    if (!token) {
        token = non_empty_string(tenant.access_token);
        hint = "access_token";
    }
    if (!token)
        return;
    auto client = non_empty_string(tenant.client_id);
    if (!client)
        return;
    (void)post_form(*endpoint, { { "token", *token }, { "token_type_hint", hint }, { "client_id", *client } });
}

Result<std::string> require_idinfo_endpoint(DiscoveryConfig const& config)
{
    auto endpoint = config.idinfo_endpoint ? non_empty_string(*config.idinfo_endpoint) : std::nullopt;
    if (!endpoint)
        return std::unexpected(cloud_error("E_NOT_FOUND", "Cloud authentication is unavailable."));
    return std::move(*endpoint);
}

Result<std::string> idinfo_resource_key(DiscoveryConfig const& config)
{
    auto endpoint = require_idinfo_endpoint(config);
    if (!endpoint)
        return endpoint;
    while (!endpoint->empty() && endpoint->back() == '/')
        endpoint->pop_back();
    return "idinfo:" + *endpoint;
}

namespace {

std::expected<IdInfoResponse, std::string> parse_idinfo(std::string_view body)
{
    auto parsed = json::parse(body);
    if (!parsed)
        return std::unexpected(parsed.error().message);
    auto fields = fields_of(*parsed, { "tenant", "user", "extra" });
    VELMORA_TRY_VOID(fields);
    auto& f = *fields;
    if (!f[0])
        return std::unexpected("missing field `tenant`");
    auto tenant_fields = fields_of(*f[0], { "id", "name", "short_name", "logo_url" });
    VELMORA_TRY_VOID(tenant_fields);
    IdInfoResponse info;
    info.tenant.id = VELMORA_TRY(req_text((*tenant_fields)[0], "id"));
    std::optional<std::string> text;
    text = VELMORA_TRY(opt_text((*tenant_fields)[1], "name"));
    info.tenant.name = text.value_or("");
    text = VELMORA_TRY(opt_text((*tenant_fields)[2], "short_name"));
    info.tenant.short_name = text.value_or("");
    text = VELMORA_TRY(opt_text((*tenant_fields)[3], "logo_url"));
    info.tenant.logo_url = text.value_or("");
    if (f[1]) {
        auto user_fields = fields_of(*f[1], { "id", "name", "avatar" });
        VELMORA_TRY_VOID(user_fields);
        IdInfoUser user;
        user.id = VELMORA_TRY(req_text((*user_fields)[0], "id"));
        user.name = VELMORA_TRY(req_text((*user_fields)[1], "name"));
        user.avatar = VELMORA_TRY(req_text((*user_fields)[2], "avatar"));
        info.user = std::move(user);
    }
    // A null extra stays null; only a missing one reads as the empty object scripts are shown.
    bool const extra_given = parsed->is_object() ? parsed->contains("extra") : parsed->size() >= 3;
    info.extra = f[2] ? *f[2] : extra_given ? json::Value() : json::Value::object();
    return info;
}

}

Result<IdInfoRaw> fetch_idinfo_raw(
    CloudAppContext const& ctx, DiscoveryConfig const& config, std::string_view access_token, AbortHandle const& abort)
{
    auto endpoint = VELMORA_TRY(require_idinfo_endpoint(config));
    auto token = trim_unicode(access_token);
    if (token.empty())
        return std::unexpected(cloud_error("E_PERMISSION_DENIED", "IdInfo requires a bearer access token."));
    if (!detail::valid_url(endpoint))
        return std::unexpected(internal_error("request builder headers unavailable"));
    if (token.find_first_of("\r\n") != std::string::npos)
        return std::unexpected(internal_error("invalid authorization header: failed to parse header value"));
    detail::HttpRequest request;
    request.url = endpoint;
    request.headers = { { "Accept", "application/json" }, { "Authorization", "Bearer " + token } };
    if (ctx.host)
        if (auto fingerprint = ctx.host->fingerprint(); fingerprint && fingerprint->find_first_of("\r\n") == std::string::npos)
            request.headers.emplace_back("x-ny-device-id", *fingerprint);
    request.abort = abort;
    auto answer = VELMORA_TRY(detail::send(request));
    if (answer.status >= 200 && answer.status <= 299) {
        auto info = parse_idinfo(answer.body);
        if (!info)
            return std::unexpected(
                answer_unreadable_error(fmt::format("Cloud service returned an invalid {}. ({})", "idinfo response", info.error())));
        return IdInfoRaw(std::move(*info));
    }
    if (answer.status == 401)
        return IdInfoRaw(IdInfoUnauthorized { std::move(answer.body) });
    if (answer.status == 404)
        return IdInfoRaw(IdInfoNotFound {});
    return std::unexpected(idinfo_status_error(answer.status, answer.body));
}

Error idinfo_status_error(std::uint16_t status, std::string_view body)
{
    std::string detail = fmt::format("HTTP {}", status);
    if (auto parsed = json::parse(body))
        if (auto fields = fields_of(*parsed, { "error", "message" })) {
            auto error = req_text((*fields)[0], "error");
            auto message = opt_text((*fields)[1], "message");
            if (error && message)
                detail = (*message && !(*message)->empty()) ? *error + ": " + **message : *error;
        }
    std::string_view kind = "E_NETWORK";
    if (status == 401 || status == 403)
        kind = "E_PERMISSION_DENIED";
    else if (status == 404)
        kind = "E_NOT_FOUND";
    else if (status >= 400 && status <= 499)
        kind = "E_INVALID_ARG";
    return cloud_error(kind, fmt::format("Cloud IdInfo failed. ({})", detail));
}

}
