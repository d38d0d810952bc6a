#include <brevon/native/cloud_seams.h>

#include <velmora/app_context/service_env.h>
#include <velmora/base/strings.h>
#include <velmora/cloud/errors.h>
#include <velmora/cloud/functions.h>
#include <velmora/cloud/provider.h>
#include <velmora/cloud/runtime.h>

#include <nlohmann/json.hpp>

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

// The manifest fetch belongs to the cloud client's native function API, which this build does
// not have; a function's effect is then unknown, and every call is asked about.
FunctionFailure manifest_unsupported()
{
    return functions::function_failure_from(
        cloud::cloud_error("E_NOT_SUPPORTED", "Cloud function manifests are not available in this build."));
}

class CloudFunctionsClient final : public product_cli::function::FunctionsClient {
public:
    Outcome<ListedManifest> delegate_manifest(std::string const& app_id) override
    {
        if (auto bound = bind(app_id); !bound)
            return std::unexpected(bound.error());
        return std::unexpected(manifest_unsupported());
    }

    Outcome<Value> delegate_info(std::string const& app_id, std::string const& name) override
    {
        if (auto bound = bind(app_id); !bound)
            return std::unexpected(bound.error());
        if (auto normalized = function_name(name); !normalized)
            return std::unexpected(normalized.error());
        return std::unexpected(manifest_unsupported());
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
