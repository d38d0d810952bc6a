#include <velmora/base/text/strings.h>
#include <velmora/cloud/provider.h>

#include "background.h"
#include "http.h"

#include <velmora/app_context/access.h>
#include <velmora/app_context/service_env.h>
#include <velmora/base/net/curl_easy.h>
#include <velmora/base/try.h>
#include <velmora/cloud/fingerprint.h>
#include <velmora/cloud/runtime.h>
#include <velmora/cloud/session.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/platform/platform.h>
#include <velmora/update/package.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <thread>

namespace velmora::cloud {

namespace {

constexpr auto REGISTRY_TARGET = "velmora_cloud_client::registry";
constexpr auto UPDATE_TARGET = "velmora_cloud_client::update::client";
constexpr auto REQUEST_TARGET = "velmora_cloud_client::cloud_request";

using Code = provider::ProviderErrorCode;
using Headers = std::vector<std::pair<std::string, std::string>>;

std::string lower(std::string_view text)
{
    std::string out(text);
    out = base::to_ascii_lower(out);
    return out;
}

std::string reason_phrase(std::uint16_t status)
{
    switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
    }
}

std::string api_error_text(std::uint16_t status)
{
    auto const reason = reason_phrase(status);
    return reason.empty() ? fmt::format("API error: HTTP {}", status) : fmt::format("API error: HTTP {} {}", status, reason);
}

struct Answer {
    std::uint16_t status = 0;
    std::string body;
};

// One GET with the provider's limits: six seconds in all, two to connect.
std::expected<Answer, std::string> get(std::string const& url, Headers const& headers)
{
    base::curl::Easy easy;
    if (!easy)
        return std::unexpected(std::string("no HTTP client"));
    easy.add_header("content-type: application/json");
    easy.add_header("accept: application/json");
    for (auto const& [name, value] : headers)
        easy.add_header(name + ": " + value);
    auto* h = easy.get();
    detail::set_request_basics(h, url);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 6000L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    detail::BoundedBody body;
    detail::collect_bounded(h, body);
    auto const code = easy.perform();
    if (detail::too_large(code, body))
        return std::unexpected(detail::too_large_text(body.limit));
    if (code != CURLE_OK)
        return std::unexpected(std::string(curl_easy_strerror(code)));
    return Answer { static_cast<std::uint16_t>(easy.response_code()), std::move(body.body) };
}

provider::ProviderError status_error(Answer const& answer)
{
    return classify_http_status(answer.status, response_error_detail(answer.body).value_or(api_error_text(answer.status)));
}

update::ProviderError to_update_error(provider::ProviderError const& error)
{
    using K = update::ProviderError::Kind;
    static constexpr K kinds[] = { K::InvalidRequest, K::NotFound, K::Network, K::Timeout, K::Server, K::PermissionDenied, K::Internal };
    return { kinds[static_cast<std::size_t>(error.code)], error.message };
}

std::optional<std::string> trimmed(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    auto value = trim_unicode(*text);
    if (value.empty())
        return std::nullopt;
    return value;
}

}

std::optional<std::string> provider_base_url(std::optional<std::string> const& server)
{
    if (!server)
        return std::nullopt;
    auto base = host_config::normalize_server(*server);
    if (base.empty())
        return std::nullopt;
    return base;
}

provider::ProviderError classify_transport_error(std::string message)
{
    auto const text = lower(message);
    bool const timeout = text.find("timeout") != std::string::npos || text.find("timed out") != std::string::npos;
    return { std::move(message), timeout ? Code::Timeout : Code::Network };
}

provider::ProviderError classify_http_status(std::uint16_t status, std::string message)
{
    Code code = Code::Internal;
    if (status == 401 || status == 403)
        code = Code::PermissionDenied;
    else if (status == 404)
        code = Code::NotFound;
    else if (status == 408 || status == 504)
        code = Code::Timeout;
    else if (status >= 400 && status <= 499)
        code = Code::InvalidRequest;
    else if (status >= 500 && status <= 599)
        code = Code::Server;
    return { std::move(message), code };
}

std::optional<std::string> response_error_detail(std::string_view body)
{
    auto parsed = json::parse(body);
    if (!parsed)
        return std::nullopt;
    json::Value const* picked = nullptr;
    if (parsed->is_object()) {
        if (auto it = parsed->find("message"); it != parsed->end())
            picked = &*it;
        else if (auto error = parsed->find("error"); error != parsed->end())
            picked = &*error;
    }
    if (picked && picked->is_string()) {
        auto text = trim_unicode(picked->get<std::string>());
        if (!text.empty())
            return text;
    }
    auto text = json::write_compact(*parsed);
    if (text.empty())
        return std::nullopt;
    return text;
}

void push_header(Headers& headers, std::string name, std::string_view value)
{
    auto text = trim_unicode(value);
    if (text.empty() || lower(text) == "unknown")
        return;
    headers.emplace_back(std::move(name), std::move(text));
}

namespace registry {

std::string registry_path(std::string_view app_id, std::string_view channel)
{
    return fmt::format("/api/v2/nyapp/{}?channel={}", percent_encode(app_id), percent_encode(channel));
}

std::expected<std::optional<provider::NyAppRegistryInfo>, provider::ProviderError> fetch_registry_info(
    std::optional<std::string> const& server, std::string_view app_id, bool draft)
{
    auto const id = trim_unicode(app_id);
    if (id.empty())
        return std::nullopt;
    auto base = provider_base_url(server);
    if (!base) {
        VELMORA_LOG_WARN(REGISTRY_TARGET, "[velmora-cloud] velmoraServer is not configured");
        return std::nullopt;
    }
    auto answer = get(*base + registry_path(id, draft ? "draft" : "release"), {});
    if (!answer)
        return std::unexpected(classify_transport_error("Request failed: " + answer.error()));
    if (answer->status == 404)
        return std::nullopt;
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(status_error(*answer));
    auto decode_error = [](std::string const& why) {
        return std::unexpected(provider::ProviderError { "decode registry response failed: " + why, Code::Server });
    };
    auto parsed = json::parse(answer->body);
    if (!parsed)
        return decode_error(parsed.error().message);
    if (!parsed->is_object())
        return decode_error("invalid type, expected struct RegistryItem");
    auto text = [&](char const* key) -> std::expected<std::optional<std::string>, std::string> {
        auto it = parsed->find(key);
        if (it == parsed->end() || it->is_null())
            return std::nullopt;
        if (!it->is_string())
            return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
        return it->get<std::string>();
    };
    auto list = [&](json::Value const& object, char const* key) -> std::expected<std::optional<std::vector<std::string>>, std::string> {
        auto it = object.find(key);
        if (it == object.end() || it->is_null())
            return std::nullopt;
        if (!it->is_array() || !std::ranges::all_of(*it, [](auto const& item) { return item.is_string(); }))
            return std::unexpected(fmt::format("invalid type for `{}`, expected a sequence of strings", key));
        std::vector<std::string> out;
        for (auto const& item : *it)
            out.push_back(item.template get<std::string>());
        return out;
    };
    auto app = text("appId");
    if (!app)
        return decode_error(app.error());
    if (!*app)
        return decode_error("missing field `appId` of struct RegistryItem");
    if (trim_unicode(**app).empty())
        return std::nullopt;
    provider::NyAppRegistryInfo info;
    for (auto [key, field] : { std::pair { "name", &info.name }, { "description", &info.description }, { "iconUrl", &info.icon_url } }) {
        auto value = text(key);
        if (!value)
            return decode_error(value.error());
        *field = trimmed(*value);
    }
    auto status = text("status");
    if (!status)
        return decode_error(status.error());
    if (auto word = trimmed(*status)) {
        info.status = provider::nyapp_status_from_str_lossy(*word);
        if (info.status == provider::NyAppStatus::Unknown)
            VELMORA_LOG_WARN(REGISTRY_TARGET, "[velmora-cloud] Unrecognized registry status '{}'", *word);
    }
    if (auto it = parsed->find("permissions"); it != parsed->end() && !it->is_null()) {
        if (!it->is_object())
            return decode_error("invalid type for `permissions`, expected struct RegistryPermissions");
        auto domains = list(*it, "trustedDomains");
        if (!domains)
            return decode_error(domains.error());
        auto privileges = list(*it, "privileges");
        if (!privileges)
            return decode_error(privileges.error());
        provider::NyAppPermissions permissions;
        if (*domains)
            permissions = std::move(permissions).with_network(std::move(**domains));
        if (*privileges)
            permissions = std::move(permissions).with_privileges(std::move(**privileges));
        info.permissions = std::move(permissions);
    }
    return info;
}

}

namespace update_client {

namespace {

using UpdateError = update::ProviderError;

std::unexpected<UpdateError> invalid(std::string message)
{
    return std::unexpected(UpdateError { UpdateError::Kind::InvalidRequest, std::move(message) });
}

}

std::expected<std::optional<update::UpdatePackageInfo>, update::ProviderError> check_update(
    std::optional<std::string> const& server, update::UpdateTarget const& target)
{
    auto base = provider_base_url(server);
    if (!base) {
        VELMORA_LOG_WARN(UPDATE_TARGET, "[velmora-cloud] update velmoraServer is not configured");
        return std::nullopt;
    }
    bool const host_app = std::holds_alternative<update::UpdateTarget::App>(target.value);
    auto const velmora_id = trim_unicode(app_context::velmora_id().value_or(""));
    std::string path;
    if (host_app) {
        if (velmora_id.empty())
            return invalid("velmoraId is not configured in app.json");
        // This host runs on Linux; the service keeps one package line per platform.
        path = fmt::format("/api/v2/velmora/{}/update?platform=linux", percent_encode(velmora_id));
    } else if (auto const* nyapp = std::get_if<update::UpdateTarget::NyApp>(&target.value)) {
        auto const id = trim_unicode(nyapp->nyapp_id);
        if (id.empty())
            return invalid("nyapp id is required");
        path = fmt::format("/api/v2/nyapp/{}/update?channel={}", percent_encode(id), update::as_str(nyapp->channel));
        if (auto const* exact = std::get_if<update::NyAppUpdateQuery::Exact>(&nyapp->query.value)) {
            auto const version = trim_unicode(exact->version);
            if (version.empty())
                return invalid("targetVersion is required");
            path += "&targetVersion=" + percent_encode(version);
        }
    } else {
        auto const& plugin = std::get<update::UpdateTarget::Plugin>(target.value);
        auto const id = trim_unicode(plugin.plugin_id);
        auto const version = trim_unicode(plugin.version);
        if (id.empty() || version.empty())
            return invalid("plugin id and version are required");
        path = fmt::format("/api/v2/nyapp/{}/update?channel={}&targetVersion={}", percent_encode(id), update::as_str(plugin.channel),
            percent_encode(version));
    }

    // The host's signed-in tenant names the request; an answer that comes after the identity
    // changed is not this identity's.
    Headers headers;
    std::optional<IdentityScope> scope;
    std::optional<auth_store::ActiveTenantSnapshot> tenant;
    auto runtime = cloud_runtime();
    auto const home = app_context::home_app_id();
    if (runtime && home && !home->empty() && !velmora_id.empty()) {
        auto ctx = runtime->app_context(*home, 0);
        if (!ctx)
            return std::unexpected(UpdateError { UpdateError::Kind::Internal, "resolve update tenant context failed: " + ctx.error().text() });
        scope = runtime->state.identity_scope();
        auto restored = [&]() -> Result<void> {
            if (auto current = scope->check(); !current)
                return current;
            auto data = VELMORA_TRY(auth_store::read_auth_store(*ctx));
            if (auto current = scope->check(); !current)
                return current;
            auth_store::publish_active_tenant(*ctx, data);
            return {};
        }();
        if (!restored)
            return std::unexpected(UpdateError { UpdateError::Kind::Internal, "restore update tenant failed: " + restored.error().text() });
        tenant = auth_store::active_tenant_snapshot_for(velmora_id, *base);
        if (auto fingerprint = ctx->host->fingerprint())
            push_header(headers, "X-Ny-Device-Id", *fingerprint);
        else
            VELMORA_LOG_WARN(REQUEST_TARGET, "[velmora-cloud] Fingerprint unavailable for request headers: {}", fingerprint.error().text());
    }
    if (tenant && tenant->tenant_id)
        push_header(headers, "X-Ny-Tenant-Id", *tenant->tenant_id);
    if (tenant && tenant->user_id)
        push_header(headers, "X-Ny-User-Id", *tenant->user_id);
    // The machine as the platform describes it; without a platform, none of the four.
    if (auto platform = nyapp::runtime_registry::get_platform()) {
        auto const device = platform->device_info();
        push_header(headers, "X-NY-OS", device.os_name);
        push_header(headers, "X-NY-OS-Version", device.os_version);
        push_header(headers, "X-NY-Device-Brand", device.brand);
        push_header(headers, "X-NY-Device-Model", device.model);
    }
    push_header(headers, "X-NY-Arch", "x86_64");

    auto answer = get(*base + path, headers);
    if (!answer)
        return std::unexpected(to_update_error(classify_transport_error("Request failed: " + answer.error())));
    if (scope)
        if (auto current = scope->check(); !current)
            return std::unexpected(UpdateError { UpdateError::Kind::Internal, "update tenant changed: " + current.error().text() });
    if (answer->status < 200 || answer->status > 299)
        return std::unexpected(to_update_error(status_error(*answer)));
    auto decode_error = [](std::string const& why) {
        return std::unexpected(UpdateError { UpdateError::Kind::Server, "decode check_update response failed: " + why });
    };
    auto parsed = json::parse(answer->body);
    if (!parsed)
        return decode_error(parsed.error().message);
    if (!parsed->is_object())
        return decode_error("invalid type, expected struct CheckUpdateResponse");
    auto info = parsed->find("updateInfo");
    if (info == parsed->end() || info->is_null())
        return std::nullopt;
    if (!info->is_object())
        return decode_error("invalid type for `updateInfo`, expected struct UpdateInfo");
    auto offered = *info;
    // A negative size is no size; a fraction is no size either, and fails below.
    if (auto size = offered.find("packageSize"); size != offered.end() && size->is_number_integer() && size->get<std::int64_t>() < 0)
        offered.erase("packageSize");
    update::UpdatePackageInfo package;
    if (auto decoded = update::decode(offered, package); !decoded)
        return decode_error(decoded.error().text());
    if (package.min_runtime) {
        auto runtime_text = trim_unicode(*package.min_runtime);
        package.min_runtime = runtime_text.empty() ? std::nullopt : std::optional(runtime_text);
    }
    if (!host_app) {
        if (trim_unicode(package.download_url).empty())
            return std::unexpected(UpdateError { UpdateError::Kind::Server, "check_update response requires downloadUrl for nyapp updates" });
        if (trim_unicode(package.sha256).empty())
            return std::unexpected(UpdateError { UpdateError::Kind::Server, "check_update response requires sha256 for downloadable updates" });
    }
    return package;
}

}

VelmoraProvider::VelmoraProvider(std::string velmora_id, std::filesystem::path data_dir)
    : m_velmora_id(std::move(velmora_id))
    , m_data_dir(std::move(data_dir))
{
}

std::optional<std::string> VelmoraProvider::get_fingerprint()
{
    return fingerprint::compute_host_fingerprint(m_velmora_id, m_data_dir);
}

void VelmoraProvider::fetch_registry_info(std::string const& appid, bool draft, provider::ProviderDone<provider::NyAppRegistryInfo> done)
{
    run_in_background([appid, draft, done = std::move(done)]() mutable {
        auto record = registry::fetch_registry_info(app_context::service_velmora_server(), appid, draft);
        if (!record)
            return done(std::unexpected(std::move(record).error()));
        // The framework's registry reads a missing record as a not-found answer.
        if (!*record)
            return done(std::unexpected(provider::ProviderError { fmt::format("nyapp {} has no registry record", trim_unicode(appid)), Code::NotFound }));
        done(std::move(**record));
    });
}

void VelmoraProvider::check_update(update::UpdateTarget const& target, update::ProviderCheckDone done)
{
    run_in_background([target, done = std::move(done)]() mutable {
        bool const host_app = std::holds_alternative<update::UpdateTarget::App>(target.value);
        done(update_client::check_update(host_app ? app_context::build_velmora_server() : app_context::service_velmora_server(), target));
    });
}

}
