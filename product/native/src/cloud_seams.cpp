#include <brevon/native/cloud_seams.h>

#include <velmora/app_context/service_env.h>
#include <velmora/base/strings.h>
#include <velmora/cloud/errors.h>
#include <velmora/cloud/functions.h>
#include <velmora/cloud/provider.h>
#include <velmora/cloud/runtime.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace brevon::native {

namespace {

namespace cloud = velmora::cloud;
namespace functions = velmora::cloud::functions;
using product_cli::function::FunctionFailure;
using product_cli::function::ListedManifest;
using product_cli::function::Outcome;
using velmora::json::Value;

class CloudIdentitySource final : public product_cli::app::IdentitySource {
public:
    std::expected<product_cli::app::IdentityScope, std::string> home_identity(std::string const&) override
    {
        auto scope = cloud::identity::IdentityScope::acquire();
        if (!scope)
            return std::unexpected(scope.error().text());
        return product_cli::app::IdentityScope { [scope = *scope] { return scope.is_current(); } };
    }
};

class CloudAppRegistry final : public product_cli::app::AppRegistry {
public:
    std::optional<product_cli::app::RegistryRecord> info(std::string const& app_id) override
    {
        auto record = cloud::registry::fetch_registry_info(velmora::app_context::service_velmora_server(), app_id, false);
        if (!record || !*record)
            return std::nullopt;
        return product_cli::app::RegistryRecord { (*record)->name, (*record)->description };
    }
};

std::unexpected<FunctionFailure> failed(cloud::Error const& error)
{
    return std::unexpected(functions::function_failure_from(error));
}

// The cloud state and the app's context, after the app id check the client makes first.
struct Bound {
    cloud::CloudState state;
    cloud::CloudAppContext context;
};

Outcome<Bound> bind(std::string const& app_id)
{
    auto const trimmed = std::string(velmora::base::trim(app_id));
    if (trimmed.empty())
        return failed(cloud::cloud_error("E_INVALID_ARG", "Orbane nyappId cannot be empty."));
    auto runtime = cloud::cloud_runtime();
    if (!runtime)
        return failed(cloud::internal_error("Cloud is not initialized."));
    auto context = runtime->app_context(trimmed, 0);
    if (!context)
        return failed(context.error());
    return Bound { runtime->state, std::move(*context) };
}

Outcome<std::string> function_name(std::string const& name)
{
    auto normalized = functions::normalize_function_name(name);
    if (!normalized)
        return failed(cloud::cloud_error("E_INVALID_ARG", "Orbane function name cannot be empty."));
    return *normalized;
}

struct HttpReply {
    long status = 0;
    std::string body;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* into)
{
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// One GET of the delegate manifest with the tenant's token, within a 10 s request time-out.
cloud::Result<HttpReply> fetch_manifest_once(std::string const& url, std::string const& token, cloud::CloudAppContext const& ctx)
{
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        return std::unexpected(cloud::cloud_error("E_NETWORK", "Cannot reach the cloud service."));
    struct HeaderList {
        curl_slist* list = nullptr;
        ~HeaderList() { curl_slist_free_all(list); }
        void add(std::string const& line) { list = curl_slist_append(list, line.c_str()); }
    } headers;
    headers.add("Content-Type: application/json");
    headers.add("Accept: application/json");
    headers.add("authorization: Bearer " + token);
    headers.add("x-velmora-id: " + ctx.velmora_id);
    headers.add("x-orbane-worker-id: " + ctx.app_id);
    HttpReply reply;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    if (auto const code = curl_easy_perform(curl.get()); code != CURLE_OK) {
        std::string text = curl_easy_strerror(code);
        std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        bool const timed_out = text.find("timeout") != std::string::npos || text.find("timed out") != std::string::npos;
        return std::unexpected(cloud::cloud_error("E_NETWORK", timed_out ? "Cloud service did not respond." : "Cannot reach the cloud service."));
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

// The app's delegate manifest from the function endpoint: one attempt, and after a 401 one more
// with a refreshed token.
cloud::Result<functions::DelegateManifest> fetch_manifest(cloud::CloudState const& state, cloud::CloudAppContext const& ctx)
{
    auto ensured = state.ensure_active_tenant_session(ctx);
    if (!ensured)
        return std::unexpected(ensured.error());
    auto discovery = state.ensure_discovery(ctx);
    if (!discovery)
        return std::unexpected(discovery.error());
    auto endpoint = discovery->orbane_endpoint();
    if (!endpoint)
        return std::unexpected(cloud::cloud_error("E_NOT_FOUND", "Cloud functions are unavailable."));
    while (!endpoint->empty() && endpoint->back() == '/')
        endpoint->pop_back();
    auto const url = *endpoint + "/_orbane/well_known";
    auto tenant = ensured->tenant;
    auto reply = fetch_manifest_once(url, tenant.access_token, ctx);
    if (reply && reply->status == 401) {
        auto refreshed = state.refresh_tenant_after_unauthorized_for_app(ctx, tenant);
        if (!refreshed)
            return std::unexpected(refreshed.error());
        reply = fetch_manifest_once(url, refreshed->access_token, ctx);
    }
    if (!reply)
        return std::unexpected(reply.error());
    if (reply->status == 401)
        return std::unexpected(cloud::auth_required());
    if (reply->status == 403)
        return std::unexpected(functions::entry_forbidden_error("", reply->body, "Orbane manifest"));
    if (reply->status == 404)
        return std::unexpected(cloud::cloud_error("E_NOT_FOUND", fmt::format("Cloud functions of {} are unavailable.", ctx.app_id)));
    if (reply->status < 200 || reply->status > 299)
        return std::unexpected(cloud::cloud_error("E_NETWORK", fmt::format("Cloud service answered the Orbane manifest request with HTTP {}.", reply->status)));
    auto manifest = functions::validate_delegate_manifest(reply->body);
    if (!manifest)
        return std::unexpected(cloud::cloud_error("E_NETWORK", fmt::format("Cloud service returned an invalid Orbane manifest. ({})", manifest.error())));
    return std::move(*manifest);
}

Outcome<functions::DelegateManifest> manifest_within_scope(Bound const& bound)
{
    auto const scope = bound.state.identity_scope();
    auto manifest = scope.run<functions::DelegateManifest>([&]() { return fetch_manifest(bound.state, bound.context); });
    if (!manifest)
        return failed(manifest.error());
    return std::move(*manifest);
}

FunctionFailure refused(std::string message, functions::FunctionFailureClass failure_class, std::string function)
{
    FunctionFailure failure;
    failure.message = std::move(message);
    failure.failure_class = failure_class;
    failure.function = std::move(function);
    return failure;
}

class CloudFunctionsClient final : public product_cli::function::FunctionsClient {
public:
    Outcome<ListedManifest> delegate_manifest(std::string const& app_id) override
    {
        auto bound = bind(app_id);
        if (!bound)
            return std::unexpected(bound.error());
        auto manifest = manifest_within_scope(*bound);
        if (!manifest)
            return std::unexpected(manifest.error());
        return ListedManifest { bound->context.app_id, std::move(manifest->document) };
    }

    Outcome<Value> delegate_info(std::string const& app_id, std::string const& name) override
    {
        auto bound = bind(app_id);
        if (!bound)
            return std::unexpected(bound.error());
        auto normalized = function_name(name);
        if (!normalized)
            return std::unexpected(normalized.error());
        auto manifest = manifest_within_scope(*bound);
        if (!manifest)
            return std::unexpected(manifest.error());
        using Class = functions::FunctionFailureClass;
        if (*normalized == "upload") {
            if (auto upload = manifest->upload())
                return std::move(*upload);
            return std::unexpected(refused("Cloud upload is not available to delegates.", Class::DelegateNotAllowed, "upload"));
        }
        auto const listed = manifest->document.find("functions");
        if (listed != manifest->document.end() && listed->is_array())
            for (auto const& entry : *listed)
                if (entry.is_object() && entry.value("name", "") == *normalized)
                    return entry;
        return std::unexpected(refused(fmt::format("Cloud function '{}' is not available to delegates.", *normalized), Class::NotFound, *normalized));
    }

    Outcome<Value> invoke(std::string const& app_id, std::string const& name, std::string const& payload) override
    {
        auto bound = bind(app_id);
        if (!bound)
            return std::unexpected(bound.error());
        auto normalized = function_name(name);
        if (!normalized)
            return std::unexpected(normalized.error());
        auto const scope = bound->state.identity_scope();
        auto value = scope.run<Value>([&]() -> cloud::Result<Value> {
            return functions::invoke_for_ctx(bound->state, bound->context, *normalized, payload, functions::EntryOptions {});
        });
        if (!value)
            return failed(value.error());
        return std::move(*value);
    }

    Outcome<Value> upload(std::string const& app_id, std::string const& file, std::string const& payload) override
    {
        auto bound = bind(app_id);
        if (!bound)
            return std::unexpected(bound.error());
        // The command line already made the path canonical; anything else that reaches here is
        // held to the same rule: an existing regular file.
        functions::UploadFileResolver resolve = [](std::string_view path) -> cloud::Result<std::filesystem::path> {
            std::error_code error;
            auto canonical = std::filesystem::canonical(std::filesystem::path(path), error);
            if (error || !std::filesystem::is_regular_file(canonical, error))
                return std::unexpected(cloud::cloud_error("E_INVALID_ARG", "upload path must refer to a file"));
            return canonical;
        };
        functions::EntryOptions options;
        auto const scope = bound->state.identity_scope();
        auto value = scope.run<Value>([&]() -> cloud::Result<Value> {
            return functions::upload_for_ctx(bound->state, bound->context, resolve, file, payload, options);
        });
        if (!value)
            return failed(value.error());
        return std::move(*value);
    }
};

}

std::shared_ptr<product_cli::app::IdentitySource> cloud_identity_source() { return std::make_shared<CloudIdentitySource>(); }
std::shared_ptr<product_cli::app::AppRegistry> cloud_app_registry() { return std::make_shared<CloudAppRegistry>(); }
std::shared_ptr<product_cli::function::FunctionsClient> cloud_functions_client()
{
    return std::make_shared<CloudFunctionsClient>();
}

void tie_cloud_client()
{
    product_cli::app::install_identity_source(cloud_identity_source());
    product_cli::app::install_app_registry(cloud_app_registry());
    product_cli::function::install_functions_client(cloud_functions_client());
}

}
