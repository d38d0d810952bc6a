#pragma once

// The signed-in tenants of one service environment and the pure rules around them. The records
// hold no lock and do no input or output; the credential store reads and writes them whole.

#include <velmora/json/value.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cloud {

struct StoredTenant {
    std::string id;
    std::string tenant_name;
    std::string tenant_short_name;
    std::string logo_url;
    json::Value extra = json::Value::object();
    std::optional<std::string> user_id;
    std::optional<std::string> user_name;
    std::optional<std::string> user_avatar;
    std::string client_id;
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> access_token_expires_at_ms;
};

struct AuthStoreData {
    std::vector<StoredTenant> tenants;
    std::optional<std::string> active_tenant_id;

    StoredTenant const* active_tenant() const;
    StoredTenant* find(std::string_view id);
    // Replaces the tenant of the same id in its place, or appends; never moves the active id.
    void upsert_tenant(StoredTenant tenant);
    // Removes every tenant of that id; an active one hands the role to the first tenant left.
    void remove_tenant(std::string_view id);
    void set_active_tenant(std::optional<std::string> id) { active_tenant_id = std::move(id); }
};

// The older single-value layout: a tenant keeps only its id and tokens there.
std::expected<AuthStoreData, std::string> parse_auth_store_json(std::string_view text);

std::uint64_t now_ms();
// Stale from five minutes before its expiry on; a token without expiry counts as fresh.
bool is_access_token_fresh(std::optional<std::uint64_t> expires_at_ms);
bool is_access_token_fresh_at(std::optional<std::uint64_t> expires_at_ms, std::uint64_t now);

namespace host_config {
// Blanks around and every trailing "/" removed; nothing else changes.
std::string normalize_server(std::optional<std::string_view> server);
}

// Unicode white space trimmed from both ends; none when nothing is left.
std::optional<std::string> non_empty_string(std::string_view text);
std::string trim_unicode(std::string_view text);

}
