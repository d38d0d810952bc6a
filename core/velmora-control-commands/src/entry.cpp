/*
 * Turns a command line into an exit status. A word registered as an extra goes straight to its
 * handler; anything else is parsed into either a browser command or a command for the app's own
 * window, run over the transport and reported. Parsing first settles values that begin with "-",
 * then runs a fresh Tree whose options write into its own fields, and last reads the command out
 * of them. Help and refusals come back as a status with text, which run_command_line prints.
 */
#include "browser_grammar.h"

#include <velmora/control_commands/client.h>
#include <velmora/control_commands/command_line.h>
#include <velmora/control_commands/extra.h>
#include <velmora/control_commands/host_window.h>

#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <utility>

namespace velmora::control_commands {

namespace {

constexpr char const* WINDOW_HELP = "Specific window id (from the `windows` command); defaults to the platform's focused/main window";

// The options keep references to the target's fields, so `target` has to outlive the parse.
// Several words may share one target, because a line gives only one of them.
void add_target(CLI::App* word, Target& target)
{
    word->add_option("--window", target.window, WINDOW_HELP);
    word->add_flag("--json", target.json, "Print JSON output");
}

// The command tree; `command` receives what the words and options say.
struct Tree {
    // The options added to this parser are bound to the fields below, so the tree must stay where
    // it is until the command has been read out.
    CLI::App root { "Drive this product from the command line", "brevon --cli" };
    // The three groups belong to `root`; the pointers are kept to ask, after a parse, which group
    // was given.
    CLI::App* mouse = nullptr;
    CLI::App* key = nullptr;
    CLI::App* browser = nullptr;
    AppCommand command;
    BrowserDrafts browser_drafts;
    bool allow_destructive = false;

    Tree()
    {
        // Exactly one word is required. A line without one makes the parse throw, and
        // incomplete_group() then finds whose help to show.
        root.require_subcommand(1);
        root.set_help_all_flag("", "");
        auto* doctor = root.add_subcommand("doctor", "Report host-window automation capabilities");
        doctor->add_flag("--json", command.json, "Print JSON output");
        auto* screenshot = root.add_subcommand("screenshot", "Capture a PNG screenshot of the host app's window");
        screenshot->add_option("--window", command.window, WINDOW_HELP);
        screenshot->add_option("-o,--output", command.output,
            "Output path; use `-` for stdout. Default: `.velmora/screenshots/app-<target>-<ts>.png`");
        screenshot->add_flag("--json", command.json, "Print the JSON envelope (format, size_bytes, data_base64)");
        auto* windows = root.add_subcommand("windows", "List the host app's top-level windows");
        windows->add_flag("--json", command.json, "Print JSON output");

        mouse = root.add_subcommand("mouse", "Send mouse input to the host app window");
        mouse->require_subcommand(1);
        auto& m = command.mouse;
        // The mouse words write into the same fields, which works because a line holds one mouse
        // word.
        auto point = [&](CLI::App* word) {
            word->add_option("--x", m.x, "X coordinate in platform window-content units")->required();
            word->add_option("--y", m.y, "Y coordinate in platform window-content units")->required();
        };
        auto button = [&](CLI::App* word) {
            word->add_option("--button", m.button, "Mouse button")->check(CLI::IsMember({ "left", "right", "middle" }))->capture_default_str();
        };
        auto* move = mouse->add_subcommand("move", "Move the mouse pointer to a window content coordinate");
        point(move);
        for (auto [name, about] : { std::pair { "down", "Press a mouse button at a window content coordinate" },
                 std::pair { "up", "Release a mouse button at a window content coordinate" } }) {
            auto* word = mouse->add_subcommand(name, about);
            point(word);
            button(word);
        }
        auto* click = mouse->add_subcommand("click", "Click at a window content coordinate");
        point(click);
        button(click);
        // Both ends are allowed, so 255 passes and 256 is refused.
        click->add_option("--click-count", m.click_count, "Number of clicks to report in the event")->check(CLI::Range(0, 255))->capture_default_str();
        auto* drag = mouse->add_subcommand("drag", "Drag between two window content coordinates");
        drag->add_option("--from-x", m.from_x, "Starting X coordinate in platform window-content units")->required();
        drag->add_option("--from-y", m.from_y, "Starting Y coordinate in platform window-content units")->required();
        drag->add_option("--to-x", m.to_x, "Ending X coordinate in platform window-content units")->required();
        drag->add_option("--to-y", m.to_y, "Ending Y coordinate in platform window-content units")->required();
        button(drag);
        auto* scroll = mouse->add_subcommand("scroll", "Scroll at a window content coordinate");
        point(scroll);
        scroll->add_option("--dx", m.dx, "Horizontal scroll delta in platform window-content units")->capture_default_str();
        scroll->add_option("--dy", m.dy, "Vertical scroll delta in platform window-content units")->capture_default_str();
        // With an empty filter this returns the words that were added, where the call without
        // arguments returns those parsed. The loop therefore has to follow the last add_subcommand
        // of `mouse`.
        for (auto* word : mouse->get_subcommands({}))
            add_target(word, m.target);

        key = root.add_subcommand("key", "Send keyboard input to the host app window's focused control");
        key->require_subcommand(1);
        auto& k = command.key;
        auto* type = key->add_subcommand("type", "Type literal text into the focused control");
        type->add_option("text", k.text, "Text to type")->required();
        auto* press = key->add_subcommand("press", "Press a named key (return, tab, escape, delete, space, arrows)");
        press->add_option("key", k.text, "Key name: return, tab, escape, delete, space, left, right, up, down")->required();
        // May be given repeatedly, the values adding up: "--modifiers shift --modifiers command"
        // holds both. A name outside the four is a usage error.
        press->add_option("--modifiers", k.modifiers, "Modifier keys held during the press (repeatable)")
            ->check(CLI::IsMember({ "command", "shift", "option", "control" }))
            ->take_all()
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        add_target(type, k.target);
        add_target(press, k.target);

        browser = root.add_subcommand("browser", "Drive the in-app browser: tabs, navigation, page content");
        browser->require_subcommand(1);
        // Belongs to the group and travels beside the command, not inside it. With the Throw
        // policy, giving it twice is a usage error.
        browser->add_flag("--allow-destructive", allow_destructive, "Acknowledge commands that lose state, like closing a tab or clearing cookies")
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
        add_browser_words(browser, browser_drafts);

        // Extras are added so that help lists them and their arguments pass unchecked;
        // run_command_line hands them to their handlers before it parses.
        for (auto const& product : extra::registrations())
            root.add_subcommand(product.name, product.about)->allow_extras();
    }

    // Call only after a successful parse, since front() relies on the group having a word. "mouse
    // drag" gives word "mouse" and kind "drag"; the words under browser are left to
    // read_browser_words.
    void decode()
    {
        for (auto* word : root.get_subcommands()) {
            command.word = word->get_name();
            if (word == mouse)
                command.mouse.kind = mouse->get_subcommands().front()->get_name();
            if (word == key)
                command.key.kind = key->get_subcommands().front()->get_name();
        }
    }

    // The group a missing subcommand belongs to, whose help is shown as the error.
    CLI::App* incomplete_group()
    {
        // The outer groups come first, the nested ones next and the root last. For "browser ua"
        // the browser group has its word, so the search goes on and finds "ua". Null means the
        // error lies elsewhere, such as in an option's value.
        for (auto* group : { mouse, key, browser })
            if (group->parsed() && group->get_subcommands().empty())
                return group;
        // get_subcommand throws for a name it does not know, so these three must stay in step with
        // the words add_browser_words adds.
        for (auto* name : { "ua", "cookies", "network" })
            if (auto* group = browser->get_subcommand(name); group->parsed() && group->get_subcommands().empty())
                return group;
        if (root.get_subcommands().empty())
            return &root;
        return nullptr;
    }
};

// The parser takes a separate value that looks like a negative number for any option, and
// reads a typed text that begins with "-" as a cluster of short options. The grammar takes a
// separate "-" value only for the scroll deltas (`--dy -120`); every other number option wants
// it attached (`--x=-5`). The typed text may begin with "-" unless every letter after it is a
// short option of "type" (only "-h", its help), so `key type -hello` types "-hello".
constexpr std::string_view HYPHEN_TEXT = "\x1fvelmora-hyphen-text";

// Looks at the raw words, before the parser could accept the number. "mouse move --x -5" is
// refused with the advice to write --x=-5; the attached form is a single word that matches no name
// in the list.
std::optional<std::string> refuse_separate_negative(std::vector<std::string> const& args)
{
    if (args.empty() || args.front() != "mouse")
        return std::nullopt;
    static constexpr std::string_view attached_only[] = { "--x", "--y", "--from-x", "--from-y", "--to-x", "--to-y", "--click-count" };
    // The bound leaves out the last word, which has no value after it; the parser reports that
    // case.
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (std::ranges::find(attached_only, args[i]) != std::end(attached_only) && args[i + 1].starts_with('-'))
            return fmt::format("{0} needs a value; write a negative number attached, as {0}={1}", args[i], args[i + 1]);
    return std::nullopt;
}

// Returns the typed text and leaves HYPHEN_TEXT in its place in `args`; the caller must put the
// text back after the parse. It gives up at the first word without a "-", which is already a text
// the parser can take.
std::optional<std::string> take_hyphen_text(std::vector<std::string>& args)
{
    if (args.size() < 3 || args[0] != "key" || args[1] != "type")
        return std::nullopt;
    for (std::size_t i = 2; i < args.size(); ++i) {
        auto const& arg = args[i];
        // Steps over the value of a separate --window too, so that it is not mistaken for the
        // typed text.
        if (arg == "--window") {
            ++i;
            continue;
        }
        if (!arg.starts_with('-') || arg.starts_with("--"))
            return std::nullopt;
        // The search starts after the "-": "-hello" has an "e" and is text, while "-h" and "-hh"
        // are left to the parser as help. A lone "-" is left as it is.
        if (arg.size() > 1 && arg.find_first_not_of('h', 1) != std::string::npos) {
            auto text = std::exchange(args[i], std::string(HYPHEN_TEXT));
            return text;
        }
    }
    return std::nullopt;
}

}

// Prints nothing itself. Either `exit_status` is set, with text to show, or exactly one of
// `browser` and `app` holds a command to run.
ParsedCommandLine parse_command_line(std::vector<std::string> const& given)
{
    ParsedCommandLine parsed;
    auto usage = [&](std::string text) {
        parsed.exit_status = 2;
        parsed.err = std::move(text);
        return parsed;
    };
    if (auto refused = refuse_separate_negative(given))
        return usage("error: " + *refused + "\n");
    // A copy, because the hyphen steps rewrite words in it. They act on different first words,
    // "key" and "browser", so a line is touched by one of them at most.
    std::vector<std::string> args = given;
    auto const hyphen_text = take_hyphen_text(args);

    Tree tree;
    std::optional<std::string> user_agent;
    if (!args.empty() && args.front() == "browser") {
        if (auto refused = settle_hyphen_values(tree.browser, args, user_agent))
            return usage("error: " + *refused + "\n");
    }
    // The parser's vector form expects the words last to first and takes them off the end, so this
    // copy is used up by the parse.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        tree.root.parse(reversed);
    } catch (CLI::CallForHelp const&) {
        // Follows the words given down to the last one, so "mouse drag --help" shows the help of
        // "drag". This handler must stay ahead of the next one, because CallForHelp is itself a
        // ParseError.
        auto* shown = &tree.root;
        for (auto* word = &tree.root; !word->get_subcommands().empty();)
            shown = word = word->get_subcommands().front();
        parsed.exit_status = 0;
        parsed.out = shown->help();
        return parsed;
    } catch (CLI::ParseError const& error) {
        // A group given no command of its own answers with its list of commands; a word it does
        // not know is named before the list, so the person sees which word was wrong.
        if (auto* group = tree.incomplete_group()) {
            // "mouse jump" answers "error: jump is not a command of brevon --cli mouse", followed
            // by the list of mouse commands.
            if (auto unknown = group->remaining(); !unknown.empty())
                return usage(fmt::format("error: {} is not a command of {}\n\n{}", unknown.front(),
                    group == &tree.root ? std::string("brevon --cli") : "brevon --cli " + group->get_name(), group->help()));
            return usage(group->help());
        }
        return usage(fmt::format("error: {}\n", error.what()));
    } catch (std::exception const& error) {
        // Other exceptions thrown while parsing also end as a usage error and do not reach the
        // caller.
        return usage(fmt::format("error: {}\n", error.what()));
    }
    tree.decode();
    if (tree.command.word == "browser") {
        // Needs the tree still alive, since the drafts it takes the command from are the tree's
        // own, and the user agent set aside before the parse.
        auto command = read_browser_words(tree.browser, tree.browser_drafts, user_agent);
        if (!command)
            return usage("error: " + command.error() + "\n");
        parsed.browser = std::move(*command);
        parsed.allow_destructive = tree.allow_destructive;
        return parsed;
    }
    // The comparison makes sure the text is put back only where the marker itself arrived as the
    // typed text.
    if (hyphen_text && tree.command.key.text == HYPHEN_TEXT)
        tree.command.key.text = *hyphen_text;
    parsed.app = std::move(tree.command);
    return parsed;
}

// Extras are matched by their first word alone, and the handler receives the words after it. They
// never reach the parser below.
int run_command_line(Transport& transport, std::vector<std::string> const& args)
{
    if (!args.empty()) {
        for (auto const& product : extra::registrations()) {
            if (product.name == args.front()) {
                auto handler = product.handler;
                return handler(transport, { args.begin() + 1, args.end() });
            }
        }
    }
    auto parsed = parse_command_line(args);
    // Tests whether a status is set, not whether it is nonzero: help sets 0 and has to stop here
    // too.
    if (parsed.exit_status) {
        std::cout << parsed.out << std::flush;
        std::cerr << parsed.err << std::flush;
        return *parsed.exit_status;
    }
    if (parsed.browser) {
        BrowserContext context;
        context.transport = &transport;
        return report(execute(context, parsed.allow_destructive, *parsed.browser));
    }
    AppContext context;
    context.transport = &transport;
    // With no status set and no browser command, `app` is certain to hold a value, so it is read
    // without a test.
    return report(execute_own(context, *parsed.app));
}

// The socket stays alive for the whole run, which matters because the contexts hold only a pointer
// to it.
int run_command_line(std::filesystem::path const& data_dir, std::vector<std::string> const& args)
{
    auto socket = ControlSocket::of_data_dir(data_dir);
    return run_command_line(socket, args);
}

// The installed function returns a status on every call, so its optional is never empty.
void install_command_line_client()
{
    install_client([](std::filesystem::path const& data_dir, std::vector<std::string> const& args) -> std::optional<int> {
        return run_command_line(data_dir, args);
    });
}

}
