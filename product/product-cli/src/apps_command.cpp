/*
 * Runs the `apps` command on the caller's side: it parses the arguments, asks for the list through
 * the transport, checks every entry of the answer and prints JSON or tab-separated lines. The exit
 * status is 0 for success and help, 2 for wrong usage, 10 for an answer that cannot be used, and
 * the transport's own code when the request fails.
 */
#include <brevon/product_cli/app.h>
#include <brevon/product_cli/usage.h>

#include <velmora/base/text/strings.h>
#include <velmora/control_commands/transport.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <iostream>
#include <sstream>

namespace brevon::product_cli::app {

namespace {

// The parser keeps references to the two flags, so the object must stay in place while parsing.
// Exactly one subcommand is required, and giving both flags is a parse error.
struct Options {
    CLI::App root { "Discover apps for the current signed-in identity", usage_name("apps") };
    CLI::App* list = nullptr;
    bool json = false;
    bool pretty = false;

    Options()
    {
        root.require_subcommand(1);
        list = root.add_subcommand("list", "List app names, IDs and descriptions, when available");
        auto* json_flag = list->add_flag("--json", json);
        list->add_flag("--pretty", pretty)->excludes(json_flag);
    }
};

// The code point at `at` and the length of its UTF-8 form; an ill-formed part counts as one
// character that is not white space.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at)
{
    char32_t point;
    if (auto const length = velmora::base::decode_utf8(text, at, point))
        return { point, length };
    // The length returned must be at least one, or the loop in entry_line would never advance.
    return { 0xFFFD, velmora::base::ill_formed_utf8_length(text, at) };
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// One malformed entry rejects the whole answer; a partial list is never printed.
std::expected<std::vector<AppEntry>, std::string> read_entries(velmora::control_commands::Result const& result)
{
    if (!result)
        return std::unexpected(std::string("brevon.apps.list returned no response"));
    auto const invalid = [] { return std::unexpected(std::string("Invalid brevon.apps.list response")); };
    if (!result->is_array())
        return invalid();
    std::vector<AppEntry> entries;
    for (auto const& item : *result) {
        auto entry = entry_from_json(item);
        if (!entry)
            return invalid();
        entries.push_back(std::move(*entry));
    }
    return entries;
}

}

// A gap is written only before the next visible character, which drops white space at both ends: "
// My\t\n App " becomes "My App". Ill-formed bytes are copied unchanged.
std::string entry_line(std::string_view text)
{
    std::string line;
    bool gap = false;
    for (std::size_t at = 0; at < text.size();) {
        auto const [point, length] = decode(text, at);
        if (is_white_space(point)) {
            gap = !line.empty();
        } else {
            if (gap)
                line += ' ';
            gap = false;
            line.append(text.substr(at, length));
        }
        at += length;
    }
    return line;
}

int run(velmora::control_commands::Transport& transport, std::vector<std::string> const& args)
{
    Options options;
    if (args.empty()) {
        std::cerr << options.root.help() << std::flush;
        return 2;
    }
    // Handled before the parser, which knows only `list` and would reject the word.
    if (args.front() == "help") {
        std::cout << options.root.help() << std::flush;
        return 0;
    }
    // CLI11 takes a vector of arguments last one first: "list", "--json" is passed as "--json",
    // "list".
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        options.root.parse(reversed);
    } catch (CLI::CallForHelp const&) {
        auto const* shown = options.list->parsed() ? options.list : &options.root;
        std::cout << shown->help() << std::flush;
        return 0;
    } catch (CLI::ParseError const& error) {
        std::ostringstream out;
        std::ostringstream err;
        options.root.exit(error, out, err);
        std::cout << out.str();
        std::cerr << err.str() << std::flush;
        return 2;
    }

    auto answered = transport.request("brevon.apps.list", std::nullopt);
    std::expected<std::vector<AppEntry>, std::string> entries = answered
        ? read_entries(*answered)
        : std::unexpected(answered.error().message);
    if (!entries) {
        std::cerr << "Error: " << entries.error() << '\n' << std::flush;
        // An answer that arrived but did not validate gives 10.
        return answered ? 10 : velmora::control_commands::exit_code(answered.error());
    }

    // Comes before the check for an empty list, so JSON output of no apps is still an array, "[]".
    if (options.json || options.pretty) {
        velmora::json::Value array = velmora::json::Value::array();
        for (auto const& entry : *entries)
            array.push_back(to_json(entry));
        std::cout << (options.json ? array.dump() : array.dump(2)) << '\n' << std::flush;
        return 0;
    }
    if (entries->empty()) {
        std::cout << "No apps for the current identity.\n" << std::flush;
        return 0;
    }
    // Flattening each field removes its tabs and line feeds, so an entry stays on one line with
    // two columns, or three with a description.
    for (auto const& entry : *entries) {
        std::cout << entry_line(entry.name) << '\t' << entry_line(entry.app_id);
        if (entry.description)
            std::cout << '\t' << entry_line(*entry.description);
        std::cout << '\n';
    }
    std::cout << std::flush;
    return 0;
}

}
