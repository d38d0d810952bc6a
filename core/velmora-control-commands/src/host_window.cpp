/*
 * Turns one app command into requests on a transport and prints the answer, as JSON or as text for
 * a person. execute_own picks the handler by the command's word. The mouse and keyboard handlers
 * build an action object and wrap it with the optional window id, while the screenshot handler
 * decodes the base64 image in the answer and passes the bytes on to be written. A failed request
 * goes back to the caller before its handler has printed anything.
 */
#include "output.h"

#include <velmora/base/try.h>
#include <velmora/control_commands/host_window.h>

#include <velmora/base/text/base64.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

namespace velmora::control_commands {

namespace fs = std::filesystem;
using json::Value;
using output::is_true;
using output::member;
using output::pad;
using output::text_or;

namespace {

// Window titles come from pages; machine JSON escapes what a terminal would act on.
void print_machine(Value const& value) { output::print_json(value); }


// JSON has no NaN or infinity, so a coordinate that is not finite goes out as null.
Value number(double value) { return std::isfinite(value) ? Value(value) : Value(nullptr); }

// Each kind carries only the fields it uses. A drag has two end points and returns before x and y
// are set; a move gets the position alone.
Value mouse_action(MouseCommand const& command, std::string_view kind)
{
    Value action = Value::object();
    action["kind"] = kind;
    if (kind == "drag") {
        action["from_x"] = number(command.from_x);
        action["from_y"] = number(command.from_y);
        action["to_x"] = number(command.to_x);
        action["to_y"] = number(command.to_y);
        action["button"] = command.button;
        return action;
    }
    action["x"] = number(command.x);
    action["y"] = number(command.y);
    if (kind == "down" || kind == "up" || kind == "click")
        action["button"] = command.button;
    if (kind == "click")
        action["click_count"] = command.click_count;
    if (kind == "scroll") {
        action["dx"] = number(command.dx);
        action["dy"] = number(command.dy);
    }
    return action;
}

Value action_payload(std::optional<std::string> const& window, Value action)
{
    Value params = Value::object();
    // Without a window the key is left out, not sent as null.
    if (window)
        params["window_id"] = *window;
    params["action"] = std::move(action);
    return params;
}


std::expected<void, CommandError> doctor(Transport& transport, bool json)
{
    auto result = VELMORA_TRY(transport.request("app.doctor", std::nullopt));
    // An empty result is read as an empty object, so the table still prints, filled with its
    // fallback words.
    Value const report = result ? *result : Value::object();
    if (json) {
        print_machine(report);
        return {};
    }
    std::string out;
    out += pad("platform", 13) + text_or(member(&report, "platform"), "-") + "\n";
    // member gives null for a null or non-object parent, so chained lookups need no check at each
    // level and end at the fallback.
    out += pad("coordinates", 13) + text_or(member(member(&report, "coordinate_spaces"), "window"), "-") + "\n";
    auto const* capabilities = member(&report, "capabilities");
    // Twelve columns and a space line up with the 13-column labels of the other rows.
    for (auto name : { "windows", "screenshot", "mouse", "keyboard" })
        out += pad(name, 12) + " " + (is_true(member(member(capabilities, name), "supported")) ? "yes" : "no") + "\n";
    out += pad("modifiers", 13) + text_or(member(member(capabilities, "keyboard_modifiers"), "reliability"), "unsupported") + "\n";
    std::fputs(out.c_str(), stdout);
    return {};
}

std::expected<void, CommandError> windows(Transport& transport, bool json)
{
    auto result = VELMORA_TRY(transport.request("app.windows", std::nullopt));
    Value const list = result ? *result : Value::array();
    // The table needs an array, so an answer of another type is printed as JSON even when JSON was
    // not asked for.
    if (json || !list.is_array()) {
        print_machine(list);
        return {};
    }
    if (list.empty()) {
        std::fputs("No windows reported by host app.\n", stdout);
        return {};
    }
    auto row = [](std::string id, std::string focus, std::string main, std::string visible, std::string size, std::string title) {
        return pad(std::move(id), 12) + "  " + pad(std::move(focus), 5) + "  " + pad(std::move(main), 5) + "  "
            + pad(std::move(visible), 7) + "  " + pad(std::move(size), 9) + "  " + title + "\n";
    };
    // Only an unsigned JSON integer counts as a size. A missing, negative or fractional number
    // shows as 0: width 800 without a height prints 800x0.
    auto extent = [](Value const* value) -> std::uint64_t {
        return value && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
    };
    std::string out = row("ID", "FOCUS", "MAIN", "VISIBLE", "SIZE", "TITLE");
    for (auto const& window : list) {
        auto yes = [&](char const* name) { return std::string(is_true(member(&window, name)) ? "yes" : "no"); };
        out += row(text_or(member(&window, "id"), "-"), yes("focused"), yes("main"), yes("visible"),
            fmt::format("{}x{}", extent(member(&window, "width")), extent(member(&window, "height"))),
            sanitize_terminal_text(text_or(member(&window, "title"), "")));
    }
    std::fputs(out.c_str(), stdout);
    return {};
}

std::expected<void, CommandError> screenshot(AppContext const& context, AppCommand const& command)
{
    std::optional<Value> params;
    if (command.window)
        params = Value { { "window_id", *command.window } };
    auto result = VELMORA_TRY(context.transport->request("app.screenshot", std::move(params)));
    if (command.json) {
        print_machine(result ? *result : Value(nullptr));
        return {};
    }
    // An empty result arrives here as null and comes back as the error about missing image.data.
    auto bytes = VELMORA_TRY(decode_png_payload("app.screenshot", result.get()));
    std::string label = context.platform;
    // The label becomes part of a file name, so a platform text of linux/x11 turns into linux-x11
    // and adds no directory. The cast matters because isalnum is undefined for negative char
    // values.
    for (auto& c : label)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '-';
    return write_png(command.output, fmt::format("app-{}-{}.png", label, screenshot_time_stamp()), bytes);
}

std::expected<void, CommandError> mouse(Transport& transport, MouseCommand const& command)
{
    std::vector<Value> actions;
    // A click goes out as two requests, first a move to the point, then the click itself. A zero
    // count is refused before either is sent, and a failed move ends the command without the
    // click.
    if (command.kind == "click") {
        if (command.click_count == 0)
            return std::unexpected(CommandError { "--click-count must be greater than zero", {} });
        actions.push_back(mouse_action(command, "move"));
    }
    actions.push_back(mouse_action(command, command.kind));
    // Only the answer to the last request is kept for printing; for a click, that of the move is
    // dropped.
    Result last;
    for (auto& action : actions) {
        auto result = VELMORA_TRY(transport.request("app.mouse", action_payload(command.target.window, std::move(action))));
        last = result;
    }
    if (command.target.json)
        print_machine(last ? *last : Value(nullptr));
    return {};
}

std::expected<void, CommandError> key(Transport& transport, KeyCommand const& command)
{
    Value action = Value::object();
    action["kind"] = command.kind;
    // The same text field is sent as text for typing and as the key name for other kinds, which
    // also carry modifiers.
    if (command.kind == "type") {
        action["text"] = command.text;
    } else {
        action["key"] = command.text;
        action["modifiers"] = command.modifiers;
    }
    auto result = VELMORA_TRY(transport.request("app.keyboard", action_payload(command.target.window, std::move(action))));
    if (command.target.json)
        print_machine(result ? *result : Value(nullptr));
    return {};
}

}

std::expected<void, CommandError> execute_own(AppContext const& context, AppCommand const& command)
{
    auto& transport = *context.transport;
    if (command.word == "doctor")
        return doctor(transport, command.json);
    if (command.word == "windows")
        return windows(transport, command.json);
    if (command.word == "screenshot")
        return screenshot(context, command);
    if (command.word == "mouse")
        return mouse(transport, command.mouse);
    // A word not matched above is handled as a keyboard command, so a new word needs its own
    // branch before this line.
    return key(transport, command.key);
}

std::expected<std::string, CommandError> decode_png_payload(std::string_view label, Value const* result)
{
    auto const* data = member(member(result, "image"), "data");
    if (!data || !data->is_string())
        return std::unexpected(CommandError { fmt::format("{} response missing image.data", label), {} });
    std::string_view text = data->get_ref<std::string const&>();
    auto failed = [](std::string cause) {
        return std::unexpected(CommandError { "failed to base64-decode screenshot payload", std::move(cause) });
    };
    // Padded base64 comes in groups of four characters, so another length means the payload was
    // cut or is not padded.
    if (text.size() % 4 != 0)
        return failed("invalid length");
    // Counts at most two trailing signs, which stand in for the symbols lacking in the last group:
    // QUI= has one and leaves three symbols for two bytes, Qg== has two and leaves two symbols for
    // one byte.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    auto const symbols = text.substr(0, text.size() - padding);
    if (padding > 0 && symbols.size() % 4 == 0)
        return failed("invalid padding");
    auto bytes = base::base64_decode_symbols(symbols, base::Base64Alphabet::standard);
    if (!bytes)
        return failed(fmt::format("invalid symbol at offset {}", bytes.error().offset));
    return std::move(*bytes);
}

// Local time to the second, in fixed-width fields from year down to second, so names that differ
// only in the stamp sort by time.
std::string screenshot_time_stamp()
{
    auto const now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// An output of "-" sends the raw bytes to standard output, another output is taken as the path,
// and without one the default name goes under .velmora/screenshots in the current directory.
std::expected<void, CommandError> write_png(std::optional<std::string> const& output, std::string const& default_name,
    std::string const& bytes)
{
    if (output && *output == "-") {
        // fwrite may only fill the buffer, so the flush is part of the test: a full disk can first
        // show there. No summary line follows, as it would end up inside the image data.
        bool const ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
        if (!ok)
            return std::unexpected(CommandError { "failed to write screenshot to stdout", std::strerror(errno) });
        return {};
    }
    fs::path path;
    std::error_code error;
    if (output) {
        path = *output;
    } else {
        auto const cwd = fs::current_path(error);
        if (error)
            return std::unexpected(CommandError { error.message(), {} });
        auto const folder = cwd / ".velmora" / "screenshots";
        fs::create_directories(folder, error);
        if (error)
            return std::unexpected(CommandError { fmt::format("failed to create {}", folder.string()), error.message() });
        path = folder / default_name;
    }
    // A bare name such as shot.png has an empty parent and needs no directory. For the default
    // path the folder exists by now, which create_directories does not treat as an error.
    if (auto parent = path.parent_path(); !parent.empty()) {
        fs::create_directories(parent, error);
        if (error)
            return std::unexpected(CommandError { fmt::format("failed to create {}", parent.string()), error.message() });
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the test below sees late write errors too. A
    // failed open also ends there, because the stream stays in its failed state.
    out.close();
    if (!out)
        return std::unexpected(CommandError { fmt::format("failed to write {}", path.string()), std::strerror(errno) });
    std::fputs(fmt::format("{}  ({} bytes)\n", path.string(), bytes.size()).c_str(), stdout);
    return {};
}

}
