#pragma once

// Cloud calls the host application makes for a mini-app's cloud worker, outside any script:
// with the host's signed-in tenant, for the app whose id is given. The delegate manifest (the
// functions a caller acting for the person may use) is fetched with a validator, so an
// unchanged manifest costs a 304. The blocking API on top of them reports failures the way
// native callers read them, as a FunctionFailure; it is what the product's command line uses.

#include <velmora/cloud/functions.h>
#include <velmora/cloud/state.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::cloud {

struct FunctionsBinding {
    std::string tenant_id;
    std::string app_id;
    functions::DelegateManifest manifest;
    std::optional<std::string> validator;
};

// The process's cloud state, none before start-up installed the cloud client.
std::optional<CloudState> host_state();

// The host's cloud context for a mini-app's cloud worker.
Result<CloudAppContext> host_app_context(std::string_view app_id);
Result<EnsuredTenant> ensure_host_tenant(CloudState const& state, CloudAppContext const& ctx);

struct FetchedManifest {
    functions::DelegateManifest manifest;
    std::optional<std::string> validator;
};
// GET {function endpoint}/_orbane/well_known with the tenant's token, sending the cached
// binding's validator; a second attempt only after a 401 and one refresh.
Result<FetchedManifest> fetch_delegate_manifest(
    CloudState const& state, CloudAppContext const& ctx, StoredTenant const& tenant, std::optional<FunctionsBinding> const& cached);

// The trimmed app id and the app's delegate manifest.
Result<std::pair<std::string, functions::DelegateManifest>> host_delegate_manifest(CloudState const& state, std::string_view app_id);
Result<std::pair<std::string, functions::DelegateManifest>> delegate_manifest_for_app(CloudState const& state, CloudAppContext const& ctx);

// `name` is already normalised by the caller.
Result<json::Value> host_invoke(CloudState const& state, std::string_view app_id, std::string_view name, std::string_view payload);
Result<json::Value> invoke_for_app(CloudState const& state, CloudAppContext const& ctx, std::string_view name, std::string_view payload);
Result<json::Value> host_upload(CloudState const& state, std::string_view app_id, std::string_view path, std::string_view payload);
Result<json::Value> upload_for_app(CloudState const& state, CloudAppContext const& ctx, std::string_view path, std::string_view payload);

// Where a file the host uploads lies: relative paths count from the current folder, links are
// resolved, and only a regular file passes.
Result<std::filesystem::path> resolve_host_upload_file(std::string_view path);

}

namespace velmora::cloud::functions {

using NativeResult = std::expected<json::Value, FunctionFailure>;

// Each blocks the calling thread until the call has ended, and runs under the identity signed
// in when it started: a sign-out or switch meanwhile ends it with the identity-changed error.
NativeResult delegate_info(std::string_view app_id, std::string_view function_name);
NativeResult invoke(std::string_view app_id, std::string_view function_name, std::string_view payload);
NativeResult upload(std::string_view app_id, std::string_view file_path, std::string_view payload);

// The manifest's entry for a normalised name: the upload entry for "upload", else the first
// function of that name.
Result<json::Value> delegate_entry(DelegateManifest const& manifest, std::string_view name);
Result<std::string> require_app_id(std::string_view app_id);
Result<CloudState> require_state();

}
