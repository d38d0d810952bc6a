// The page commands of the browser executor: reading a page (snapshot, text, console), acting
// on its elements, and capturing it as a PNG.

#include "browser_run.h"
#include "output.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/control_commands/host_window.h>
#include <velmora/json/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace velmora::control_commands {

namespace fs = std::filesystem;
using json::Value;
using output::member;

namespace {

namespace cmd = browser_command;
using browser_run::Run;

// `ref` when the target is a reference, then `selector` when it is a selector.
Value target_json(ElementTarget const& target)
{
    // An object from the start, so a target with neither form still gives {} that callers can add
    // parameters to.
    Value fields = Value::object();
    if (target.reference)
        fields["ref"] = *target.reference;
    if (target.selector)
        fields["selector"] = *target.selector;
    return fields;
}

// An answer without a result becomes JSON null here, whereas act() prints an empty object in the
// same case.
Value page_result(Result const& result) { return result ? *result : Value(nullptr); }

// A page's text for one field of a line, with nothing in it a terminal acts on.
std::string page_text(Value const* value) { return output::one_line(output::text_or(value, "")); }

// ---- actions ----

// One element action: the element, then the shared options, then the action's own `extra`
// parameters, sent as the request named after the word.
Run act(BrowserContext const& context, std::string_view word, std::string const& tab, ElementTarget const& target,
    ActionFlags const& flags, Value const& extra)
{
    // Without a target a key press goes to whatever has focus, and an index means nothing.
    Value params = target_json(target);
    // The index picks among a selector's matches, so it is sent only beside "selector"; with a
    // reference it is left out.
    if (flags.index && params.contains("selector"))
        params["index"] = *flags.index;
    params["tab_id"] = tab;
    params["timeout_ms"] = flags.timeout_ms;
    if (flags.snapshot)
        params["snapshot"] = *flags.snapshot;
    // The action's own parameters go in last, so one named like a shared key, such as "tab_id" or
    // "timeout_ms", would replace it. The actions below use names that do not clash; keep it so
    // when adding one.
    for (auto const& [key, value] : extra.items())
        params[key] = value;
    // Method names use underscores where words use hyphens: a word "a-b" is requested as
    // "browser.a_b".
    std::string method = "browser." + std::string(word);
    std::ranges::replace(method, '-', '_');
    auto result = VELMORA_TRY(context.transport->request(method, std::move(params)));
    // The JSON form prints the whole answer, any snapshot inside it included, so the text form
    // below must not run as well.
    if (flags.json) {
        output::print_json(result ? *result : Value::object());
        return {};
    }
    // In text form a successful action prints nothing unless the answer carries a snapshot.
    if (auto const* outline = member(result.get(), "snapshot"))
        print_snapshot_text(outline);
    return {};
}

// Unpacks a command for the overload above. An action type has to offer a static `word` and the
// members `tab`, `target` and `flags`; with no `extra` given, the loop over it adds nothing.
template <typename Action>
Run act(BrowserContext const& context, Action const& action, Value const& extra = Value::object())
{
    return act(context, Action::word, action.tab, action.target, action.flags, extra);
}

// Adds the two parameters that click and press share. Both are sent even when false, on top of
// what `extra` already holds.
Value navigation_extra(Value extra, bool wait_navigation, bool complete)
{
    extra["wait_navigation"] = wait_navigation;
    extra["complete"] = complete;
    return extra;
}

// ---- the screenshot's file name and marks ----

double number_or_zero(Value const* value) { return value && value->is_number() ? value->get<double>() : 0.0; }

}

// Serves both the snapshot word and the actions that bring a snapshot back. The parts come in a
// fixed order: the navigation line, the diff, then the text. An outline with navigated true, url
// "u" and an unchanged diff prints "# navigated to u" and then "# no changes".
void print_snapshot_text(Value const* outline)
{
    if (!outline || !outline->is_object())
        return;
    // The outline is the page's own words: names, values and texts a page chose. They are
    // printed without what a terminal would act on, like every other page text.
    std::string out;
    if (output::is_true(member(outline, "navigated")))
        out += "# navigated to " + page_text(member(outline, "url")) + "\n";
    // A diff marked unchanged wins over any text it carries. One that is null, or has neither,
    // adds no line.
    if (auto const* diff = member(outline, "diff"); diff && !diff->is_null()) {
        if (output::is_true(member(diff, "unchanged")))
            out += "# no changes\n";
        else if (auto const* text = member(diff, "text"); text && text->is_string())
            out += sanitize_terminal_text(text->get<std::string>()) + "\n";
    }
    // Not an alternative to the diff: an outline that holds both prints both.
    if (auto const* text = member(outline, "text"); text && text->is_string())
        out += sanitize_terminal_text(text->get<std::string>()) + "\n";
    output::put_out(out);
}

namespace browser_run {

// ---- reading ----

Run run(BrowserContext const& context, cmd::Snapshot const& command)
{
    // The limits and the format go into the request only when given, so their defaults are left to
    // the receiver. Asking for changes sends the fixed word "last", not a number.
    Value params = target_json(command.target);
    params["tab_id"] = command.tab;
    if (command.format)
        params["format"] = *command.format;
    if (command.max_nodes)
        params["max_nodes"] = *command.max_nodes;
    if (command.max_chars)
        params["max_chars"] = *command.max_chars;
    if (command.since_last)
        params["since"] = "last";
    auto result = VELMORA_TRY(context.transport->request("browser.snapshot", std::move(params)));
    Value const outline = page_result(result);
    // An unset format compares unequal to "json", so no separate test for it is needed. On this
    // path the truncation notice is not printed; the printed answer carries the field itself.
    if (command.json || command.format == "json") {
        output::print_json(outline);
        return {};
    }
    print_snapshot_text(&outline);
    // The notice goes to standard error, so an outline piped from standard output stays free of
    // it.
    if (output::is_true(member(&outline, "truncated")))
        output::put_err("snapshot truncated; pass --ref/--css to snapshot a subtree or raise --max-nodes/--max-chars\n");
    return {};
}

Run run(BrowserContext const& context, cmd::Text const& command)
{
    Value params = target_json(command.target);
    params["tab_id"] = command.tab;
    params["all"] = command.all;
    if (command.max_chars)
        params["max_chars"] = *command.max_chars;
    auto result = VELMORA_TRY(context.transport->request("browser.text", std::move(params)));
    Value const page = page_result(result);
    // The markdown spans several lines, so it is cleaned as a whole; page_text() would flatten it
    // into one.
    if (command.json)
        output::print_json(page);
    else
        output::put_out(sanitize_terminal_text(output::text_or(member(&page, "markdown"), "")) + "\n");
    return {};
}

Run run(BrowserContext const& context, cmd::Console const& command)
{
    // Clearing ends here and lists nothing, so `since` and `levels` have no effect with it.
    // Without --json it succeeds without output.
    if (command.clear) {
        auto result = context.transport->request("browser.console.clear", Value { { "tab_id", command.tab } });
        // Here `result` is still the expected value, not what it holds: *result is the pointer to
        // the answer and **result the answer. The error has to be passed on before either is read.
        VELMORA_TRY_VOID(result);
        if (command.json)
            output::print_json(*result ? **result : Value::object());
        return {};
    }
    Value params = Value::object();
    params["tab_id"] = command.tab;
    // Sent as null when not given, unlike the optional parameters of snapshot and text, which are
    // left out.
    params["since"] = command.since ? Value(*command.since) : Value(nullptr);
    params["levels"] = command.levels;
    auto result = VELMORA_TRY(context.transport->request("browser.console.list", std::move(params)));
    Value const listing = page_result(result);
    if (command.json) {
        output::print_json(listing);
        return {};
    }
    auto const* entries = member(&listing, "entries");
    // An answer without a list of entries prints nothing, not even the count of dropped ones, and
    // still succeeds.
    if (!entries || !entries->is_array())
        return {};
    std::string out = entries->empty() ? "No console entries.\n" : "";
    for (auto const& entry : *entries) {
        auto const* seq = member(&entry, "seq");
        // A line reads like "[12] error: boom". The level is flattened to one line while the text
        // may keep several, and a number that is not an unsigned integer shows as 0.
        out += fmt::format("[{}] {}: {}\n", seq && seq->is_number_unsigned() ? seq->get<std::uint64_t>() : 0,
            page_text(member(&entry, "level")), sanitize_terminal_text(output::text_or(member(&entry, "text"), "")));
    }
    // The count follows an empty list too, so "No console entries." may be followed by this line.
    // Zero adds nothing.
    if (auto const* dropped = member(&listing, "dropped"); dropped && dropped->is_number_unsigned() && dropped->get<std::uint64_t>() != 0)
        out += fmt::format("({} older entries were dropped)\n", dropped->get<std::uint64_t>());
    output::put_out(out);
    return {};
}

// ---- actions ----

Run run(BrowserContext const& context, cmd::Click const& command)
{
    Value extra = Value::object();
    extra["button"] = command.button;
    extra["click_count"] = command.click_count;
    return act(context, command, navigation_extra(std::move(extra), command.wait_navigation, command.complete));
}

Run run(BrowserContext const& context, cmd::Hover const& command) { return act(context, command); }

Run run(BrowserContext const& context, cmd::Drag const& command)
{
    // Equal means both given or neither given, and either is refused before any request is sent.
    if (command.to_ref.has_value() == command.to_css.has_value())
        return std::unexpected(CommandError { "pass exactly one of --to-ref or --to-css", {} });
    Value extra = Value::object();
    // The destination is nested, as in {"to": {"ref": "e7"}}, which keeps it apart from the
    // dragged element's own "ref" or "selector". The braces fill ElementTarget by position:
    // reference first, then selector.
    extra["to"] = target_json({ command.to_ref, command.to_css });
    return act(context, command, extra);
}

Run run(BrowserContext const& context, cmd::Type const& command)
{
    Value extra = Value::object();
    extra["text"] = command.text;
    // Sent whether set or not; fill sends its text without this parameter.
    extra["clear"] = command.clear;
    return act(context, command, extra);
}

Run run(BrowserContext const& context, cmd::Fill const& command)
{
    Value extra = Value::object();
    extra["text"] = command.text;
    return act(context, command, extra);
}

Run run(BrowserContext const& context, cmd::SelectOption const& command)
{
    Value choices = Value::array();
    // Both kinds of choice share one array, the options ahead of the indexes whatever their order
    // on the line: option "a" with index 2 gives ["a", {"index": 2}].
    for (auto const& option : command.options)
        choices.push_back(option);
    for (auto index : command.option_index)
        choices.push_back(Value { { "index", index } });
    Value extra = Value::object();
    extra["options"] = std::move(choices);
    return act(context, command, extra);
}

Run run(BrowserContext const& context, cmd::Check const& command) { return act(context, command); }
Run run(BrowserContext const& context, cmd::Uncheck const& command) { return act(context, command); }

Run run(BrowserContext const& context, cmd::SetInputFiles const& command)
{
    // The error_code form reports failure instead of throwing. The directory is needed before the
    // loop, so failing to read it refuses the command even when the paths are all absolute.
    std::error_code error;
    auto const cwd = fs::current_path(error);
    if (error)
        return std::unexpected(CommandError { error.message(), {} });
    Value files = Value::array();
    for (auto const& file : command.files) {
        // Relative paths are resolved against the directory the command runs in: "a.txt" in
        // /home/u becomes "/home/u/a.txt", and "/tmp/b" stays as it is. The test for empty must
        // come first, since front() on an empty string is undefined. Joining does not resolve
        // "..".
        std::string const joined = !file.empty() && file.front() == '/' ? file : (cwd / file).string();
        // A path may hold any bytes but JSON text is Unicode, so an invalid one is converted
        // before it enters the request.
        files.push_back(base::is_valid_utf8(joined) ? joined : base::utf8_lossy(joined));
    }
    Value extra = Value::object();
    extra["files"] = std::move(files);
    return act(context, command, extra);
}

Run run(BrowserContext const& context, cmd::Press const& command)
{
    Value extra = Value::object();
    extra["key"] = command.key;
    return act(context, command, navigation_extra(std::move(extra), command.wait_navigation, command.complete));
}

Run run(BrowserContext const& context, cmd::ScrollTo const& command) { return act(context, command); }

// ---- screenshot ----

Run run(BrowserContext const& context, cmd::Screenshot const& command)
{
    Value params = target_json(command.target);
    params["tab_id"] = command.tab;
    params["full_page"] = command.full_page;
    params["annotate"] = command.annotate;
    auto result = VELMORA_TRY(context.transport->request("browser.screenshot", std::move(params)));
    // The JSON form ends before the image is decoded, so it writes no file and `output` plays no
    // part.
    if (command.json) {
        output::print_json(page_result(result));
        return {};
    }
    auto bytes = VELMORA_TRY(decode_png_payload("browser.screenshot", result.get()));
    auto const* answered_tab = member(result.get(), "tab_id");
    // The file is labelled with the tab the answer names; the requested tab serves when the answer
    // has none or it is not a string.
    std::string const label = answered_tab && answered_tab->is_string() ? answered_tab->get<std::string>() : command.tab;
    bool const to_stdout = command.output == "-";
    // The image is written before any mark is printed, so a failed write returns its error with no
    // list of marks.
    if (auto written = write_png(command.output, fmt::format("{}-{}.png", screenshot_file_label(label), screenshot_time_stamp()), bytes);
        !written)
        return written;

    // With the image on standard output, everything else goes to standard error.
    auto const say = to_stdout ? output::put_err : output::put_out;
    if (auto const* marks = member(result.get(), "marks"); marks && marks->is_array()) {
        std::string out;
        for (auto const& mark : *marks) {
            auto const* box = member(&mark, "box");
            // One mark reads like: e3 button "Save" @ 10,20 80x24. The name is written as JSON,
            // whose quotes show where it begins and ends.
            std::string line = page_text(member(&mark, "ref")) + " " + page_text(member(&mark, "role"));
            if (auto const* name = member(&mark, "name"); name && name->is_string())
                // Appended piece by piece: " " + text makes GCC 12's optimiser warn falsely
                // (-Wrestrict) about the literal's copy.
                line.append(" ").append(output::terminal_safe_json(json::write_compact(*name)));
            // Coordinates are rounded for display, so a width of 80.4 shows as 80, and a value
            // that is absent or not a number shows as 0.
            line += fmt::format(" @ {:.0f},{:.0f} {:.0f}x{:.0f}", number_or_zero(member(box, "x")), number_or_zero(member(box, "y")),
                number_or_zero(member(box, "width")), number_or_zero(member(box, "height")));
            out += line + "\n";
        }
        say(out);
    }
    // This goes to standard error wherever the image went, so it does not pass through `say`.
    if (output::is_true(member(result.get(), "clipped")))
        output::put_err("element is larger than the viewport; the capture is cut at its edges\n");
    return {};
}

}

}
