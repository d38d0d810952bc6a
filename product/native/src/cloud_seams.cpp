/*
 * Connects the product's command services to the cloud client through three small adapters:
 * signed-in identity, app registry and function calls. The adapters hold no state, so a call looks
 * up the cloud's current state when it runs and an adapter may be created before the cloud client
 * is up. Cloud errors change form at this border: text for identity, an empty result for the
 * registry, a FunctionFailure for functions. tie_cloud_client installs the three together.
 */
#include <brevon/native/cloud_seams.h>

#include <velmora/app_context/service_env.h>
#include <velmora/cloud/functions.h>
#include <velmora/cloud/host_functions.h>
#include <velmora/cloud/provider.h>
#include <velmora/cloud/runtime.h>

#include <utility>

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
        // The callable keeps its own copy of the acquired scope and asks is_current at the moment
        // it is called. A command can therefore check again after slow work whether the identity
        // it started with still holds.
        return product_cli::app::IdentityScope { [scope = *scope] { return scope.is_current(); } };
    }
};

class CloudAppRegistry final : public product_cli::app::AppRegistry {
public:
    std::optional<product_cli::app::RegistryRecord> info(std::string const& app_id) override
    {
        auto record = cloud::registry::fetch_registry_info(velmora::app_context::service_velmora_server(), app_id, false);
        // Two different cases end here: the lookup failed, or it succeeded without a record. Both
        // become an empty result, so a caller cannot tell an unknown app from an unreachable
        // registry.
        if (!record || !*record)
            return std::nullopt;
        return product_cli::app::RegistryRecord { (*record)->name, (*record)->description };
    }
};

std::unexpected<FunctionFailure> failed(cloud::Error const& error)
{
    // Returning the bare unexpected, not a full Outcome, lets one helper serve functions with
    // different value types.
    return std::unexpected(functions::function_failure_from(error));
}

// Each call goes to the cloud client's native function API, which checks the app id, the cloud
// state and the function name, runs under the identity signed in when it starts and keeps the
// manifest's validator per tenant and app, so an unchanged manifest costs a 304.
class CloudFunctionsClient final : public product_cli::function::FunctionsClient {
public:
    Outcome<ListedManifest> delegate_manifest(std::string const& app_id) override
    {
        // The app id is checked before the cloud state, so a bad id is reported as such even while
        // the cloud is not running.
        auto id = functions::require_app_id(app_id);
        if (!id)
            return failed(id.error());
        auto state = functions::require_state();
        if (!state)
            return failed(state.error());
        // The request runs inside the identity scope taken from this state, and the lambda borrows
        // state and id from this frame.
        auto manifest = state->identity_scope().run<std::pair<std::string, functions::DelegateManifest>>(
            [&] { return cloud::host_delegate_manifest(*state, *id); });
        if (!manifest)
            return failed(manifest.error());
        return ListedManifest { std::move(manifest->first), std::move(manifest->second.document) };
    }

    Outcome<Value> delegate_info(std::string const& app_id, std::string const& name) override
    {
        // This answer already has the form of an Outcome, so nothing passes through failed here,
        // nor in invoke and upload below.
        return functions::delegate_info(app_id, name);
    }

    Outcome<Value> invoke(std::string const& app_id, std::string const& name, std::string const& payload) override
    {
        return functions::invoke(app_id, name, payload);
    }

    Outcome<Value> upload(std::string const& app_id, std::string const& file, std::string const& payload) override
    {
        return functions::upload(app_id, file, payload);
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
