#pragma once

// The function host service and the `function` command: callers outside a mini-app (the
// command line through the control socket, agent tools in process) list, read, invoke and
// upload to the cloud functions of a user's mini-app through the application's signed-in
// session, each call that changes things behind the consent check.

#include <brevon/product_cli/consent.h>

#include <velmora/cloud/functions.h>
#include <velmora/control_runtime/outcome.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::control_commands {
class Transport;
}

namespace brevon::product_cli::function {

using velmora::cloud::functions::FunctionFailure;

template <typename T>
using Outcome = std::expected<T, FunctionFailure>;

// An app's delegate manifest with the app id the client fetched it for.
struct ListedManifest {
    std::string app;
    velmora::json::Value document;
};

// The cloud functions client as the host service uses it. Each call checks the app id and the
// cloud state itself and runs within the signed-in identity's scope; all block the caller.
class FunctionsClient {
public:
    virtual ~FunctionsClient() = default;
    virtual Outcome<ListedManifest> delegate_manifest(std::string const& app_id) = 0;
    // The manifest entry of one function ("upload": the upload entry).
    virtual Outcome<velmora::json::Value> delegate_info(std::string const& app_id, std::string const& name) = 0;
    virtual Outcome<velmora::json::Value> invoke(std::string const& app_id, std::string const& name, std::string const& payload) = 0;
    virtual Outcome<velmora::json::Value> upload(std::string const& app_id, std::string const& file, std::string const& payload) = 0;
};

// Installed once the cloud client runs; until then every call fails with "Cloud is not
// initialized.".
void install_functions_client(std::shared_ptr<FunctionsClient> client);

// "(kind): code: message" and its shorter forms; NO_SESSION reads as the sign-in hint.
std::string encode_error(FunctionFailure const& failure);
// The kind label of a failure class: "usage", "not_found", ... "failed".
std::string_view kind_label(velmora::cloud::functions::FunctionFailureClass failure_class);

// The declared effect of a function; unknown when it declares none or is not in the manifest.
std::expected<consent::Effect, std::string> lookup_effect(std::string const& app_id, std::string const& name);

// Compact JSON text, or "(usage): payload is not valid JSON: {}".
std::expected<std::string, std::string> json_bytes(velmora::json::Value const& value);

// The handler of the control namespace `function`.
velmora::control_runtime::HandlerOutcome handle_function_command(std::string_view method,
    velmora::control_runtime::OptionalValue params);
// Registers it.
void install_host_api();

// The `function` command: the arguments after the word "function"; the exit status.
int run(velmora::control_commands::Transport& transport, std::vector<std::string> const& args);

// The pieces of the command's output.
std::expected<velmora::json::Value, std::string> summarize_entry(velmora::json::Value const& entry,
    std::optional<std::string_view> fallback_name);
std::expected<std::string, std::string> format_list_entry(velmora::json::Value const& entry,
    std::optional<std::string_view> fallback_name);
// None for an absent payload (null); "function payload is not valid JSON" for other text.
std::expected<velmora::json::Value, std::string> parse_payload(std::optional<std::string> const& text);

// Forgets the installed client, for tests.
void reset_for_testing();

}
