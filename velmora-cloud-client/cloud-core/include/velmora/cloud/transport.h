#pragma once

// The wire of the cloud service: discovery, OAuth 2.0 token requests (RFC 6749 form posts with
// JSON answers), revocation (RFC 7009) and the identity information request, over libcurl.
// Nothing here stores anything or logs a token.

#include <velmora/cloud/abort.h>
#include <velmora/cloud/context.h>
#include <velmora/cloud/session.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::cloud {

struct HttpAnswer {
    std::uint16_t status = 0;
    std::string body;
};

using Form = std::vector<std::pair<std::string, std::string>>;

// Every byte but A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text);
std::string encode_form(Form const& form);

struct DiscoveryMqttConfig {
    std::vector<std::string> urls;
    std::optional<std::string> server_name;
    std::optional<std::string> ca_cert_pem;
};

struct DiscoveryConfig {
    std::optional<std::string> authorization_endpoint_raw;
    std::optional<std::string> token_endpoint;
    std::optional<std::string> revocation_endpoint;
    std::optional<std::string> idinfo_endpoint;
    std::optional<std::string> orbane_endpoint_raw;
    std::optional<DiscoveryMqttConfig> mqtt;

    // Trimmed; blank counts as absent.
    std::optional<std::string> authorization_endpoint() const;
    std::optional<std::string> orbane_endpoint() const;
};

std::expected<DiscoveryConfig, std::string> parse_discovery(std::string_view body);
// One discovery request: POST {server}/api/v1/discovery with {"velmoraId": ...}. A 2xx answer
// that is no configuration is final ("Cloud service returned an invalid discovery response.
// (...)"); the abort ends the request.
Result<DiscoveryConfig> fetch_discovery(CloudAppContext const& ctx, AbortHandle const& abort = {});

struct TokenResponse {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> token_type;
    std::optional<std::uint64_t> expires_in;
};

struct OAuthErrorResponse {
    std::string error;
    std::optional<std::string> error_description;
};

Result<HttpAnswer> post_form(std::string const& endpoint, Form const& form, std::optional<std::string> const& bearer = {},
    AbortHandle const& abort = {});
// Every failure is a final network error: the service answered, and would answer the same.
Result<TokenResponse> parse_token_json(std::string_view body, std::string_view label);
std::optional<OAuthErrorResponse> parse_oauth_error(std::string_view body);
std::string oauth_error_message(OAuthErrorResponse const& error);
Result<std::string> require_token_endpoint(DiscoveryConfig const& config);

struct IdInfoUser {
    std::string id;
    std::string name;
    std::string avatar;
};
struct IdInfoTenant {
    std::string id;
    std::string name;
    std::string short_name;
    std::string logo_url;
};
struct IdInfoResponse {
    IdInfoTenant tenant;
    std::optional<IdInfoUser> user;
    json::Value extra;
};

Result<StoredTenant> token_response_to_stored_tenant(
    TokenResponse response, std::string const& client_id, StoredTenant const* previous, IdInfoResponse const& identity);

// A refresh refused with "invalid_grant", or any other error.
struct InvalidGrant {
    std::string message;
};
using RefreshTokenError = std::variant<InvalidGrant, Error>;
std::string refresh_error_text(RefreshTokenError const& error);
bool is_network_error(RefreshTokenError const& error);
// A refusal of the service's own failing (5xx) is "E_INTERNAL", any other one that is no invalid
// grant "E_PERMISSION_DENIED". The abort ends the request.
std::expected<StoredTenant, RefreshTokenError> refresh_access_token(
    DiscoveryConfig const& config, StoredTenant const& tenant, AbortHandle const& abort = {});

// One revocation request when the configuration and the tenant allow it; every outcome dropped.
void best_effort_revoke(std::optional<DiscoveryConfig> const& config, StoredTenant const& tenant);

struct IdInfoUnauthorized {
    std::string body;
};
struct IdInfoNotFound { };
using IdInfoRaw = std::variant<IdInfoResponse, IdInfoUnauthorized, IdInfoNotFound>;

Result<std::string> require_idinfo_endpoint(DiscoveryConfig const& config);
Result<std::string> idinfo_resource_key(DiscoveryConfig const& config);
Result<IdInfoRaw> fetch_idinfo_raw(
    CloudAppContext const& ctx, DiscoveryConfig const& config, std::string_view access_token, AbortHandle const& abort = {});
Error idinfo_status_error(std::uint16_t status, std::string_view body);

}
