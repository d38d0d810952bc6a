#include "tool_tables.h"

#include <brevon/agent_tools/args.h>

#include <array>

namespace brevon::agent_tools::tables {

namespace functions {

using args::typed;

Value untyped(std::string_view description)
{
    Value property = Value::object();
    property["description"] = std::string(description);
    return property;
}

Value list_schema()
{
    Value properties = Value::object();
    properties["app"] = args::app_prop();
    return args::object(std::move(properties), { "app" });
}

Value info_schema()
{
    Value properties = Value::object();
    properties["app"] = args::app_prop();
    properties["name"] = typed("string", "Function name from brevon_function_list.");
    return args::object(std::move(properties), { "app", "name" });
}

Value invoke_schema()
{
    Value properties = Value::object();
    properties["app"] = args::app_prop();
    properties["name"] = typed("string", "Function name.");
    properties["payload"] = untyped("JSON input for the function (any JSON value).");
    return args::object(std::move(properties), { "app", "name" });
}

Value upload_schema()
{
    Value properties = Value::object();
    properties["app"] = args::app_prop();
    properties["file"] = typed("string", "Absolute path of the file to upload.");
    properties["payload"] = untyped("Optional JSON sent with the file.");
    return args::object(std::move(properties), { "app", "file" });
}

// The function host checks the app itself, so the id passes through as given.
RunResult run_list(Call const& call)
{
    Value params = Value::object();
    params["app"] = VELMORA_TRY(args::string(call.args, "app"));
    return control("function.list", std::move(params));
}

RunResult run_info(Call const& call)
{
    Value params = Value::object();
    params["app"] = VELMORA_TRY(args::string(call.args, "app"));
    params["name"] = VELMORA_TRY(args::string(call.args, "name"));
    return control("function.info", std::move(params));
}

RunResult run_invoke(Call const& call)
{
    Value params = Value::object();
    params["app"] = VELMORA_TRY(args::string(call.args, "app"));
    params["name"] = VELMORA_TRY(args::string(call.args, "name"));
    params["payload"] = args::payload(call.args);
    return control("function.invoke", std::move(params));
}

RunResult run_upload(Call const& call)
{
    auto file = VELMORA_TRY(args::string(call.args, "file"));
    if (!file.starts_with('/'))
        return std::unexpected(std::string("`file` must be an absolute path"));
    Value params = Value::object();
    params["app"] = VELMORA_TRY(args::string(call.args, "app"));
    params["file"] = std::move(file);
    params["payload"] = args::payload(call.args);
    return control("function.upload", std::move(params));
}

constexpr std::string_view APP_NAME[] = { "app", "name" };
constexpr std::string_view APP[] = { "app" };
constexpr DeclaredAction INVOKE { "function.invoke", APP_NAME, "{app} · {name}" };
constexpr DeclaredAction UPLOAD { "function.upload", APP, "Upload a file to {app}" };

constexpr std::array<BrevonTool, 4> TOOLS { {
    { .name = "brevon_function_list",
        .description = "List the cloud functions a Brevon mini-app exposes, with each one's effect (read, write, sensitive) and "
                       "description. Use brevon_function_info for the input schema.",
        .schema = list_schema,
        .run = run_list },
    { .name = "brevon_function_info",
        .description = "Show one cloud function's contract: input schema, effect and description. Read it before calling "
                       "brevon_function_invoke.",
        .schema = info_schema,
        .run = run_info },
    { .name = "brevon_function_invoke",
        .description = "Call a Brevon mini-app's cloud function as the signed-in user. `payload` must match the function's input "
                       "schema (see brevon_function_info). Functions whose effect is not `read` need the user's approval. Only "
                       "call ones that change data when the user asked for it.",
        .action = &INVOKE,
        .schema = invoke_schema,
        .run = run_invoke,
        .ask = Ask::Varies },
    { .name = "brevon_function_upload",
        .description = "Upload a local file to a Brevon mini-app's upload endpoint as the signed-in user. `file` is an absolute "
                       "path. Needs the user's approval unless the app declares its upload a read.",
        .action = &UPLOAD,
        .schema = upload_schema,
        .run = run_upload,
        .ask = Ask::Varies },
} };

}

std::span<BrevonTool const> function_tools() { return functions::TOOLS; }

}
