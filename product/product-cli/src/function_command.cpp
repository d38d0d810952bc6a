/*
 * Parses the command line for function calls, sends one request over the transport and prints the
 * answer. run parses into Options, checks --app and hands over to run_subcommand, which builds the
 * JSON arguments for the chosen subcommand. The answer to list is reshaped before printing, while
 * the other answers are printed as the JSON that came back. Failures travel up as Failure values
 * to run, which prints them to stderr and turns them into an exit status.
 */
#include <brevon/product_cli/app.h>
#include <brevon/product_cli/function.h>
#include <brevon/product_cli/usage.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/control_commands/transport.h>
#include <velmora/json/lenient.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace brevon::product_cli::function {

namespace {

using velmora::json::Value;

// The parser writes straight into these members, so the object must stay in place until parsing is
// done. name is shared by info and invoke, and payload by invoke and upload, which works because a
// run takes exactly one subcommand.
struct Options {
    CLI::App root;
    CLI::App* list = nullptr;
    CLI::App* info = nullptr;
    CLI::App* invoke = nullptr;
    CLI::App* upload = nullptr;
    std::string app;
    std::string name;
    std::string file;
    // Empty means the argument was left out, which parse_payload turns into JSON null; text that
    // was given is parsed.
    std::optional<std::string> payload;
    bool json = false;
    bool pretty = false;

    Options()
        : root("Call Orbane functions through this product's logged-in session", usage_name("function"))
    {
        root.require_subcommand(1);
        // Not marked as required in the parser: run trims the value and rejects a missing or blank
        // one with a single message.
        root.add_option("--app", app, "Target nyapp / Orbane worker id. Required; there is no default");
        list = root.add_subcommand("list", "List function names, effects and descriptions; use info for schemas");
        info = root.add_subcommand("info", "Show one function contract as compact JSON (--pretty for indentation)");
        invoke = root.add_subcommand("invoke", "Invoke a function with a JSON payload");
        upload = root.add_subcommand("upload", "Upload a file to a function endpoint");
        info->add_option("name", name, "Function name")->required();
        invoke->add_option("name", name, "Function name")->required();
        invoke->add_option("payload", payload, "JSON payload");
        upload->add_option("file", file, "File to upload")->required();
        upload->add_option("payload", payload, "JSON payload");
        for (auto* sub : { list, info, invoke, upload }) {
            // Passes options the subcommand does not know up to root, so "list --app x" works as
            // well as "--app x list".
            sub->fallthrough();
            auto* json_flag = sub == list ? sub->add_flag("--json", json)
                                          : sub->add_flag("--json", json, "Accepted for compatibility; output is already JSON");
            sub->add_flag("--pretty", pretty, "Print pretty JSON output")->excludes(json_flag);
        }
    }

    CLI::App const* chosen() const
    {
        for (auto const* sub : { list, info, invoke, upload })
            if (sub->parsed())
                return sub;
        return &root;
    }
};

std::string compact_or_pretty(Value const& value, bool pretty) { return pretty ? value.dump(2) : value.dump(); }

void print_value(Value const& value, bool pretty) { std::cout << compact_or_pretty(value, pretty) << '\n' << std::flush; }

using Failure = velmora::control_commands::CommandError;

std::unexpected<Failure> fail(std::string message) { return std::unexpected(Failure { std::move(message), {}, false }); }

std::expected<Value, Failure> request(velmora::control_commands::Transport& transport, std::string_view method, Value arguments)
{
    // A success that carries no value becomes JSON null, so callers always have a Value to inspect
    // or print.
    auto answered = VELMORA_TRY(transport.request(method, std::move(arguments)));
    return answered ? *answered : Value();
}

std::optional<std::string> non_empty_string(Value const& entry, char const* key)
{
    auto found = entry.find(key);
    if (found == entry.end() || !found->is_string() || found->get<std::string>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

// The fallback serves an entry that is not an object or has no string name. An empty string still
// counts as a name.
std::expected<std::string, std::string> entry_name(Value const& entry, std::optional<std::string_view> fallback)
{
    if (entry.is_object())
        if (auto found = entry.find("name"); found != entry.end() && found->is_string())
            return found->get<std::string>();
    if (fallback)
        return std::string(*fallback);
    return std::unexpected(std::string("function.list entry was missing name"));
}

std::expected<void, Failure> list(velmora::control_commands::Transport& transport, Options const& options, std::string const& app)
{
    auto result = request(transport, "function.list", Value { { "app", app } });
    VELMORA_TRY_VOID(result);
    // For an answer that is not an object, end() stands in for the search result, so the next test
    // rejects it together with a missing or non-array member.
    auto functions = result->is_object() ? result->find("functions") : result->end();
    if (functions == result->end() || !functions->is_array())
        return fail(std::string("function.list response did not include functions"));
    std::optional<Value> upload;
    if (auto found = result->find("upload"); found != result->end() && !found->is_null())
        upload = *found;

    // --pretty alone also selects the JSON form. In both forms everything is built before
    // printing, so one bad entry fails the command with nothing on stdout.
    if (options.json || options.pretty) {
        Value shaped = Value::object();
        shaped["functions"] = Value::array();
        for (auto const& entry : *functions) {
            auto summary = summarize_entry(entry, std::nullopt);
            if (!summary)
                return fail(summary.error());
            shaped["functions"].push_back(std::move(*summary));
        }
        if (auto found = result->find("app"); found != result->end())
            shaped["app"] = *found;
        if (upload) {
            // The fallback lets an upload entry without a name appear as "upload"; entries of the
            // functions array get no fallback and fail instead.
            auto summary = summarize_entry(*upload, "upload");
            if (!summary)
                return fail(summary.error());
            shaped["upload"] = std::move(*summary);
        }
        print_value(shaped, options.pretty);
        return {};
    }
    std::vector<std::string> lines;
    for (auto const& entry : *functions) {
        auto line = format_list_entry(entry, std::nullopt);
        if (!line)
            return fail(line.error());
        lines.push_back(std::move(*line));
    }
    if (upload) {
        auto line = format_list_entry(*upload, "upload");
        if (!line)
            return fail(line.error());
        lines.push_back(std::move(*line));
    }
    // Reached only with no functions and no upload entry. The JSON form shows an empty array in
    // that case.
    if (lines.empty())
        lines.emplace_back("No public functions.");
    for (auto const& line : lines)
        std::cout << line << '\n';
    std::cout << std::flush;
    return {};
}

std::expected<void, Failure> answer(velmora::control_commands::Transport& transport, std::string_view method,
    Value arguments, bool pretty)
{
    auto result = VELMORA_TRY(request(transport, method, std::move(arguments)));
    print_value(result, pretty);
    return {};
}

// Turns the given path into an absolute one with symbolic links resolved, so the receiver does not
// depend on this process's working directory. In /work, "a.txt" becomes /work/a.txt when no links
// are involved.
std::expected<std::filesystem::path, Failure> upload_file(std::string const& given)
{
    auto const trimmed = std::string(velmora::base::trim(given));
    if (trimmed.empty())
        return fail(std::string("(usage): upload file path cannot be empty"));
    std::filesystem::path joined = trimmed;
    if (joined.is_relative()) {
        std::error_code error;
        auto const current = std::filesystem::current_path(error);
        if (error)
            return fail(std::string("current directory unavailable"));
        joined = current / joined;
    }
    std::error_code error;
    auto canonical = std::filesystem::canonical(joined, error);
    std::filesystem::file_status status;
    // Both calls share one error code, so status runs only after canonical succeeded; otherwise it
    // could overwrite the first failure. An error from either gives the same message.
    if (!error)
        status = std::filesystem::status(canonical, error);
    if (error)
        return fail(fmt::format("Cloud upload file does not exist ({})", joined.string()));
    if (!std::filesystem::is_regular_file(status))
        return fail(std::string("upload path must refer to a file"));
    return canonical;
}

std::expected<void, Failure> run_subcommand(velmora::control_commands::Transport& transport, Options const& options,
    std::string const& app)
{
    if (options.list->parsed())
        return list(transport, options, app);
    if (options.info->parsed())
        return answer(transport, "function.info", Value { { "app", app }, { "name", options.name } }, options.pretty);
    if (options.invoke->parsed()) {
        auto payload = parse_payload(options.payload);
        if (!payload)
            return fail(payload.error());
        return answer(transport, "function.invoke",
            Value { { "app", app }, { "name", options.name }, { "payload", std::move(*payload) } }, options.pretty);
    }
    // The parser demanded a subcommand, so upload is the one that remains. The file is checked
    // before the payload, so a bad path is reported first.
    auto file = VELMORA_TRY(upload_file(options.file));
    auto payload = parse_payload(options.payload);
    if (!payload)
        return fail(payload.error());
    return answer(transport, "function.upload",
        Value { { "app", app }, { "file", file.string() }, { "payload", std::move(*payload) } }, options.pretty);
}

}

std::expected<Value, std::string> summarize_entry(Value const& entry, std::optional<std::string_view> fallback_name)
{
    auto name = VELMORA_TRY(entry_name(entry, fallback_name));
    Value summary = Value::object();
    summary["name"] = name;
    if (!entry.is_object())
        return summary;
    // The effect is copied whatever its JSON type and left out when absent, unlike the text form,
    // which fills in "write".
    if (auto effect = entry.find("effect"); effect != entry.end())
        summary["effect"] = *effect;
    if (auto description = non_empty_string(entry, "description"))
        summary["description"] = *description;
    else if (auto summary_text = non_empty_string(entry, "summary"))
        summary["description"] = *summary_text;
    return summary;
}

// Builds one tab-separated line: name, effect and, if there is one, description. An entry with
// only the name "greet" gives "greet" and "write", because a missing or non-string effect is shown
// as "write".
std::expected<std::string, std::string> format_list_entry(Value const& entry, std::optional<std::string_view> fallback_name)
{
    auto name = VELMORA_TRY(entry_name(entry, fallback_name));
    std::string effect = "write";
    std::optional<std::string> description;
    if (entry.is_object()) {
        if (auto found = entry.find("effect"); found != entry.end() && found->is_string())
            effect = found->get<std::string>();
        // The choice depends on whether the key exists: a description that is present but empty
        // gives a two-column line and does not fall back to summary.
        description = entry.contains("description") ? non_empty_string(entry, "description") : non_empty_string(entry, "summary");
    }
    if (description)
        return fmt::format("{}\t{}\t{}", name, effect, app::entry_line(*description));
    return fmt::format("{}\t{}", name, effect);
}

std::expected<Value, std::string> parse_payload(std::optional<std::string> const& text)
{
    if (!text)
        return Value();
    try {
        return velmora::json::parse_lenient_or_throw<Value>(*text);
    } catch (nlohmann::json::exception const&) {
        return std::unexpected(std::string("function payload is not valid JSON"));
    }
}

int run(velmora::control_commands::Transport& transport, std::vector<std::string> const& args)
{
    Options options;
    // CLI11's vector overload takes arguments from the back, so {"list", "--app", "x"} has to be
    // passed as {"x", "--app", "list"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        options.root.parse(reversed);
    } catch (CLI::CallForHelp const&) {
        // CallForHelp derives from ParseError, so its handler has to come first for the help of
        // the chosen subcommand to be printed here.
        std::cout << options.chosen()->help() << std::flush;
        return 0;
    } catch (CLI::ParseError const& error) {
        std::ostringstream out;
        std::ostringstream err;
        // exit writes its text to the two string streams and returns CLI11's own code; any nonzero
        // code becomes 2 below.
        int const status = options.root.exit(error, out, err);
        std::cout << out.str();
        std::cerr << err.str() << std::flush;
        return status == 0 ? 0 : 2;
    }

    auto const app = std::string(velmora::base::trim(options.app));
    std::expected<void, Failure> outcome = app.empty()
        ? fail("(usage): --app is required and cannot be empty")
        : run_subcommand(transport, options, app);
    if (outcome)
        return 0;
    std::cerr << "Error: " << outcome.error().message << '\n' << std::flush;
    return velmora::control_commands::exit_code(outcome.error());
}

}
