/*
 * Serves the "function." control commands on the host side. handle_function_command picks a
 * handler by method name and checks the app argument; the handler reads its other arguments
 * through Call and turns to the current FunctionsClient. invoke and upload first look up the
 * declared effect and ask consent::confirm, and reach the client's own invoke or upload only if
 * that allows it. Client failures become text with a "(label): " prefix before they are wrapped as
 * command failures. The client sits in a mutex-guarded slot and can be replaced while commands
 * run.
 */
#include <brevon/product_cli/function.h>

#include <velmora/base/text/strings.h>
#include <velmora/control_runtime/extra.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>

namespace brevon::product_cli::function {

namespace {

using velmora::json::Value;
using velmora::cloud::functions::FunctionFailureClass;

constexpr std::string_view APP_REQUIRED = "(usage): --app is required and cannot be empty";

struct ClientSlot {
    std::mutex lock;
    std::shared_ptr<FunctionsClient> client;
};

ClientSlot& client_slot()
{
    static auto* instance = new ClientSlot;
    return *instance;
}

std::shared_ptr<FunctionsClient> installed_client()
{
    // The returned copy keeps the client alive for a running call even if install_functions_client
    // replaces it meanwhile, and the lock is not held during that call.
    std::lock_guard guard(client_slot().lock);
    return client_slot().client;
}

// Every call before the cloud client runs fails the way the client fails without its state.
class UninitializedClient final : public FunctionsClient {
public:
    Outcome<ListedManifest> delegate_manifest(std::string const&) override { return std::unexpected(failure()); }
    Outcome<Value> delegate_info(std::string const&, std::string const&) override { return std::unexpected(failure()); }
    Outcome<Value> invoke(std::string const&, std::string const&, std::string const&) override { return std::unexpected(failure()); }
    Outcome<Value> upload(std::string const&, std::string const&, std::string const&) override { return std::unexpected(failure()); }

private:
    static FunctionFailure failure()
    {
        FunctionFailure failure;
        failure.message = "Cloud is not initialized.";
        failure.failure_class = FunctionFailureClass::NotSupported;
        return failure;
    }
};

std::shared_ptr<FunctionsClient> client()
{
    // With an empty slot, callers get one shared stub instead of null, so they can call through
    // the result without testing it.
    if (auto installed = installed_client())
        return installed;
    static auto const uninitialized = std::make_shared<UninitializedClient>();
    return uninitialized;
}

// Unwraps a client outcome and turns its failure into text with encode_error, so the handlers deal
// with one kind of error, a string.
template <typename T>
std::expected<T, std::string> encoded(Outcome<T> outcome)
{
    if (!outcome)
        return std::unexpected(encode_error(outcome.error()));
    return std::move(*outcome);
}

// The reader of one method's arguments: a required string member, or the reader's message.
std::expected<std::string, std::string> required_string(Value const& params, char const* key)
{
    auto found = params.find(key);
    if (found == params.end())
        return std::unexpected(fmt::format("missing field `{}`", key));
    if (!found->is_string())
        return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
    return found->get<std::string>();
}

Value optional_payload(Value const& params)
{
    // A missing payload reads as null, so json_bytes hands the client the text "null" rather than
    // an empty string.
    auto found = params.find("payload");
    return found == params.end() ? Value() : *found;
}

struct Call {
    std::string method;
    Value params;

    std::expected<std::string, std::string> string(char const* key) const
    {
        auto read = required_string(params, key);
        // Adds the method to the reader's message, as in "(usage): invalid args for function.info:
        // missing field `name`".
        if (!read)
            return std::unexpected(fmt::format("(usage): invalid args for {}: {}", method, read.error()));
        return read;
    }
};

velmora::control_runtime::CommandResult list(Call const&, std::string const& app)
{
    auto listed = encoded(client()->delegate_manifest(app));
    if (!listed)
        return std::unexpected(velmora::control_runtime::command_failure(listed.error()));
    Value result = Value::object();
    result["app"] = listed->app;
    // A document that is not an object, or whose functions member is missing or not an array,
    // yields an empty array rather than an error, so a successful result always has this member.
    auto functions = listed->document.is_object() ? listed->document.find("functions") : listed->document.end();
    result["functions"] = functions != listed->document.end() && functions->is_array() ? *functions : Value::array();
    if (listed->document.is_object()) {
        // Copied only when present and not null, so the result has an upload member only if there
        // is an entry to show.
        if (auto upload = listed->document.find("upload"); upload != listed->document.end() && !upload->is_null())
            result["upload"] = *upload;
    }
    return result;
}

velmora::control_runtime::CommandResult info(Call const& call, std::string const& app)
{
    auto name = call.string("name");
    if (!name)
        return std::unexpected(velmora::control_runtime::command_failure(name.error()));
    // Fetches the contract without running the function, so there is no consent step here.
    return velmora::control_runtime::command_outcome(encoded(client()->delegate_info(app, *name)));
}

velmora::control_runtime::CommandResult invoke(Call const& call, std::string const& app)
{
    auto name = call.string("name");
    if (!name)
        return std::unexpected(velmora::control_runtime::command_failure(name.error()));
    // Encoded before the effect lookup and the consent step, so a payload that cannot be encoded
    // fails without a client call or a question to the user.
    auto payload = json_bytes(optional_payload(call.params));
    if (!payload)
        return std::unexpected(velmora::control_runtime::command_failure(payload.error()));
    auto effect = lookup_effect(app, *name);
    if (!effect)
        return std::unexpected(velmora::control_runtime::command_failure(effect.error()));
    // Has to stay ahead of the client call, which it guards. The agent token comes from the
    // request's own params; without one, confirm turns to the prompt for anything but a read.
    if (auto allowed = consent::confirm(app, *name, *effect, consent::agent_consent_token(call.params)); !allowed)
        return std::unexpected(velmora::control_runtime::command_failure(allowed.error()));
    return velmora::control_runtime::command_outcome(encoded(client()->invoke(app, *name, *payload)));
}

velmora::control_runtime::CommandResult upload(Call const& call, std::string const& app)
{
    auto file = call.string("file");
    if (!file)
        return std::unexpected(velmora::control_runtime::command_failure(file.error()));
    auto payload = json_bytes(optional_payload(call.params));
    if (!payload)
        return std::unexpected(velmora::control_runtime::command_failure(payload.error()));
    // An upload request carries no function name, so the fixed name "upload" serves both the
    // effect lookup and the consent request.
    auto effect = lookup_effect(app, "upload");
    if (!effect)
        return std::unexpected(velmora::control_runtime::command_failure(effect.error()));
    if (auto allowed = consent::confirm(app, "upload", *effect, consent::agent_consent_token(call.params)); !allowed)
        return std::unexpected(velmora::control_runtime::command_failure(allowed.error()));
    return velmora::control_runtime::command_outcome(encoded(client()->upload(app, *file, *payload)));
}

}

void install_functions_client(std::shared_ptr<FunctionsClient> installed)
{
    std::lock_guard guard(client_slot().lock);
    client_slot().client = std::move(installed);
}

std::string_view kind_label(FunctionFailureClass failure_class)
{
    switch (failure_class) {
    case FunctionFailureClass::InvalidArgument:
        return "usage";
    case FunctionFailureClass::NotFound:
        return "not_found";
    case FunctionFailureClass::PermissionDenied:
        return "permission";
    case FunctionFailureClass::DelegateNotAllowed:
        return "delegate_not_allowed";
    case FunctionFailureClass::Timeout:
        return "timeout";
    case FunctionFailureClass::Network:
        return "unavailable";
    case FunctionFailureClass::NotSupported:
        return "unsupported";
    case FunctionFailureClass::Internal:
        return "internal";
    case FunctionFailureClass::Other:
        break;
    }
    // Reached for Other and for a value that matches none of the enumerators.
    return "failed";
}

// A NO_SESSION code replaces the whole text, whatever the class or message. Otherwise a Timeout
// with code "E1" and message " slow " gives "(timeout): E1: slow", the same without a message
// gives "(timeout): E1", and without a code "(timeout): slow".
std::string encode_error(FunctionFailure const& failure)
{
    if (failure.code == "NO_SESSION")
        return "(permission): Authentication required. Sign in from the app, then retry.";
    auto const label = kind_label(failure.failure_class);
    auto const message = velmora::base::trim(failure.message);
    if (failure.code && !failure.code->empty())
        return message.empty() ? fmt::format("({}): {}", label, *failure.code)
                               : fmt::format("({}): {}: {}", label, *failure.code, message);
    return fmt::format("({}): {}", label, message);
}

std::expected<consent::Effect, std::string> lookup_effect(std::string const& app_id, std::string const& name)
{
    auto entry = client()->delegate_info(app_id, name);
    if (!entry) {
        // A function the client cannot find counts as Unknown, which confirm does not let through
        // as it does a read. Any other failure ends the command, because the effect could not be
        // determined.
        if (entry.error().failure_class == FunctionFailureClass::NotFound)
            return consent::Effect::Unknown;
        return std::unexpected(encode_error(entry.error()));
    }
    // Stays empty when the effect is missing or not a string, and effect_from maps empty to
    // Unknown, so an undeclared effect still needs consent.
    std::optional<velmora::cloud::functions::FunctionEffect> declared;
    if (entry->is_object()) {
        if (auto effect = entry->find("effect"); effect != entry->end() && effect->is_string())
            declared = velmora::cloud::functions::parse_function_effect(effect->get<std::string>());
    }
    return consent::effect_from(declared);
}

std::expected<std::string, std::string> json_bytes(Value const& value)
{
    // dump throws when a string in the value is not valid UTF-8, so encoding can fail even though
    // the value already exists in memory.
    try {
        return value.dump();
    } catch (nlohmann::json::exception const& error) {
        return std::unexpected(fmt::format("(usage): payload is not valid JSON: {}", error.what()));
    }
}

velmora::control_runtime::HandlerOutcome handle_function_command(std::string_view method,
    velmora::control_runtime::OptionalValue params)
{
    // An empty result means the method lies outside this namespace; an unknown name inside it is
    // reported as an error further down.
    if (!method.starts_with("function."))
        return std::nullopt;
    using Method = velmora::control_runtime::CommandResult (*)(Call const&, std::string const&);
    Method run = nullptr;
    if (method == "function.list")
        run = &list;
    else if (method == "function.info")
        run = &info;
    else if (method == "function.invoke")
        run = &invoke;
    else if (method == "function.upload")
        run = &upload;
    else
        return std::unexpected(
            velmora::control_runtime::command_failure(fmt::format("unknown function handler: {}", method)));

    // Missing params become an empty object, which then fails the app check with the same message
    // as an absent, non-string or empty app.
    Call call { std::string(method), params ? std::move(*params) : Value::object() };
    auto const app = call.params.is_object() ? call.params.find("app") : call.params.end();
    if (!call.params.is_object() || app == call.params.end() || !app->is_string() || app->get<std::string>().empty())
        return std::unexpected(velmora::control_runtime::command_failure(std::string(APP_REQUIRED)));
    return run(call, app->get<std::string>());
}

void install_host_api()
{
    velmora::control_runtime::extra::register_control_namespace("function", &handle_function_command);
}

// With the slot empty again, client() goes back to handing out the stub.
void reset_for_testing() { install_functions_client(nullptr); }

}
