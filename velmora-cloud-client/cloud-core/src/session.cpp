#include <velmora/cloud/session.h>

#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>

namespace velmora::cloud {

StoredTenant const* AuthStoreData::active_tenant() const
{
    if (!active_tenant_id)
        return nullptr;
    for (auto const& tenant : tenants)
        if (tenant.id == *active_tenant_id)
            return &tenant;
    return nullptr;
}

StoredTenant* AuthStoreData::find(std::string_view id)
{
    for (auto& tenant : tenants)
        if (tenant.id == id)
            return &tenant;
    return nullptr;
}

void AuthStoreData::upsert_tenant(StoredTenant tenant)
{
    if (auto* existing = find(tenant.id)) {
        *existing = std::move(tenant);
        return;
    }
    tenants.push_back(std::move(tenant));
}

void AuthStoreData::remove_tenant(std::string_view id)
{
    std::string const removed(id);
    std::erase_if(tenants, [&](StoredTenant const& tenant) { return tenant.id == removed; });
    if (active_tenant_id && *active_tenant_id == removed)
        active_tenant_id = tenants.empty() ? std::nullopt : std::optional<std::string>(tenants.front().id);
}

namespace {

std::expected<StoredTenant, std::string> tenant_from_json(json::Value const& value)
{
    if (!value.is_object())
        return std::unexpected("tenant is not an object");
    StoredTenant tenant;
    auto id = value.find("id");
    if (id == value.end() || !id->is_string())
        return std::unexpected("missing field `id`");
    tenant.id = id->get<std::string>();
    auto token = value.find("access_token");
    if (token == value.end() || !token->is_string())
        return std::unexpected("missing field `access_token`");
    tenant.access_token = token->get<std::string>();
    if (auto it = value.find("client_id"); it != value.end()) {
        if (!it->is_string())
            return std::unexpected("invalid type for `client_id`");
        tenant.client_id = it->get<std::string>();
    }
    if (auto it = value.find("refresh_token"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            return std::unexpected("invalid type for `refresh_token`");
        tenant.refresh_token = it->get<std::string>();
    }
    if (auto it = value.find("access_token_expires_at_ms"); it != value.end() && !it->is_null()) {
        if (!it->is_number_unsigned())
            return std::unexpected("invalid type for `access_token_expires_at_ms`");
        tenant.access_token_expires_at_ms = it->get<std::uint64_t>();
    }
    return tenant;
}

}

std::expected<AuthStoreData, std::string> parse_auth_store_json(std::string_view text)
{
    auto parsed = json::parse(text);
    if (!parsed)
        return std::unexpected(parsed.error().message);
    auto const& value = *parsed;
    if (!value.is_object())
        return std::unexpected("auth store is not an object");
    AuthStoreData data;
    if (auto it = value.find("tenants"); it != value.end() && !it->is_null()) {
        if (!it->is_array())
            return std::unexpected("invalid type for `tenants`");
        for (auto const& entry : *it) {
            auto tenant = VELMORA_TRY(tenant_from_json(entry));
            data.tenants.push_back(std::move(tenant));
        }
    }
    if (auto it = value.find("active_tenant_id"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            return std::unexpected("invalid type for `active_tenant_id`");
        data.active_tenant_id = it->get<std::string>();
    }
    return data;
}

std::uint64_t now_ms()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool is_access_token_fresh_at(std::optional<std::uint64_t> expires_at_ms, std::uint64_t now)
{
    if (!expires_at_ms)
        return true;
    constexpr std::uint64_t MARGIN = 300000;
    auto const max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t const limit = now > max - MARGIN ? max : now + MARGIN;
    return *expires_at_ms > limit;
}

bool is_access_token_fresh(std::optional<std::uint64_t> expires_at_ms)
{
    return is_access_token_fresh_at(expires_at_ms, now_ms());
}

namespace {

// The length of the UTF-8 sequence of white space that starts at `at`, or 0.
std::size_t space_at(std::string_view text, std::size_t at)
{
    auto const byte = static_cast<unsigned char>(text[at]);
    if (byte == ' ' || (byte >= 0x09 && byte <= 0x0d))
        return 1;
    auto starts = [&](std::string_view seq) { return text.substr(at, seq.size()) == seq; };
    for (std::string_view seq : { "\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9",
             "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80" })
        if (starts(seq))
            return seq.size();
    if (starts("\xe2\x80") && at + 2 < text.size()) {
        auto const last = static_cast<unsigned char>(text[at + 2]);
        if (last >= 0x80 && last <= 0x8a)
            return 3;
    }
    return 0;
}

// The length of white space that ends at `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end)
{
    for (std::size_t size = 1; size <= 3 && size <= end; ++size)
        if (space_at(text, end - size) == size)
            return size;
    return 0;
}

}

std::string trim_unicode(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto const size = space_at(text, begin);
        if (size == 0)
            break;
        begin += size;
    }
    std::size_t end = text.size();
    while (end > begin) {
        auto const size = space_before(text, end);
        if (size == 0)
            break;
        end -= size;
    }
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> non_empty_string(std::string_view text)
{
    auto trimmed = trim_unicode(text);
    if (trimmed.empty())
        return std::nullopt;
    return trimmed;
}

namespace host_config {

std::string normalize_server(std::optional<std::string_view> server)
{
    auto text = trim_unicode(server.value_or(std::string_view {}));
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

}

}
