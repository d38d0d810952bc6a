/*
 * Answers the terminal exports with no session engine behind them: session calls give zero, false,
 * empty or exited results whatever the id. The automation exports at the end do real work through
 * the terminal automation registry. There the workspace takes a command for its surface,
 * command_params checks the members it acts on, and the outcome is reported later under the same
 * command id. Text arguments go through the bridge's text macros first, even where the answer is
 * fixed.
 */
#include <velmora/bridge/terminal_exports.h>

#include "bridge_guard.h"

#include <velmora/base/try.h>
#include <velmora/nyapp/routes/terminal_automation.h>

#include <fmt/format.h>

namespace velmora::bridge {

namespace {

// Every session export answers as a runtime that could not start a session would.
std::string no_text() { return {}; }
std::uint64_t no_generation() { return 0; }

// The members the workspace acts on, each of its kind; the others are left to the action.
std::expected<TerminalCommandParams, std::string> command_params(json::Value const& params)
{
    // Params of another shape, such as an array or a string, are refused with a message before any
    // member is looked up.
    if (!params.is_object())
        return std::unexpected(std::string("params must be an object"));
    TerminalCommandParams out;
    // An absent member succeeds and leaves `into` empty, while a present one of the wrong type is
    // an error naming its key. So {} passes with nothing set, but {"text": 5} fails, and so does
    // {"text": null}, because null counts as present.
    auto text = [&](char const* key, std::optional<std::string>& into) -> std::expected<void, std::string> {
        auto found = params.find(key);
        if (found == params.end())
            return {};
        if (!found->is_string())
            return std::unexpected(fmt::format("\"{}\" must be a string", key));
        into = found->get<std::string>();
        return {};
    };
    // The first failure ends the function, so with several bad members the one reported follows
    // the order direction, text, maximized.
    VELMORA_TRY_VOID(text("direction", out.direction));
    VELMORA_TRY_VOID(text("text", out.text));
    if (auto found = params.find("maximized"); found != params.end()) {
        if (!found->is_boolean())
            return std::unexpected(std::string("\"maximized\" must be a boolean"));
        out.maximized = found->get<bool>();
    }
    return out;
}

}

TerminalBackendStatus get_terminal_backend_status()
{
    return { .backend = "alacritty", .available = false, .status = "terminal runtime disabled" };
}

std::string terminal_config_directory() { return no_text(); }
std::uint64_t terminal_config_generation() { return no_generation(); }
std::optional<TerminalChrome> terminal_surface_chrome() { return std::nullopt; }
std::uint64_t terminal_visual_generation() { return no_generation(); }
std::optional<TerminalConfig> terminal_current_config() { return std::nullopt; }
std::optional<TerminalConfig> terminal_load_config(bool) { return std::nullopt; }
void terminal_refresh_appearance(bool) { }
void terminal_register_fonts(std::span<TerminalFont const> fonts)
{
    for (auto const& font : fonts)
        VELMORA_BRIDGE_TEXT_OR(void(), font.family);
}

std::uint64_t terminal_session_create(std::uint16_t, std::uint16_t, std::string_view working_directory)
{
    VELMORA_BRIDGE_TEXT(working_directory);
    return 0;
}
void terminal_session_close(std::uint64_t) { }
// Agrees with the exited flag in the frame and the snapshot below, so a caller sees an ended
// session whichever of the three it asks.
bool terminal_session_exited(std::uint64_t) { return true; }

TerminalFrameHandle terminal_session_frame(std::uint64_t, std::uint64_t)
{
    TerminalFrameHandle frame;
    frame.exited = true;
    return frame;
}

std::string terminal_session_read(std::uint64_t) { return no_text(); }
std::string terminal_session_current_directory(std::uint64_t) { return no_text(); }
bool terminal_session_write(std::uint64_t, std::string_view data)
{
    VELMORA_BRIDGE_TEXT(data);
    return false;
}
bool terminal_session_resize(std::uint64_t, std::uint16_t, std::uint16_t) { return false; }
bool terminal_session_resize_pixels(std::uint64_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) { return false; }
bool terminal_session_scroll(std::uint64_t, std::int32_t, std::uint16_t, std::uint16_t, bool) { return false; }
bool terminal_session_scroll_to_line(std::uint64_t, std::int64_t) { return false; }
std::optional<TerminalSearchResults> terminal_session_search(std::uint64_t, std::string_view query, bool, bool)
{
    VELMORA_BRIDGE_TEXT(query);
    return std::nullopt;
}
std::optional<TerminalImageSnapshot> terminal_session_image_snapshot(std::uint64_t, std::uint64_t) { return std::nullopt; }

TerminalSessionSnapshot terminal_session_snapshot(std::uint64_t)
{
    // An empty screen of a session that has ended, like the frame.
    return { .exited = true };
}

std::optional<TerminalTitleState> terminal_session_title_state(std::uint64_t) { return std::nullopt; }

std::optional<TerminalHostCommand> terminal_automation_take_command(std::string_view surface_id)
{
    VELMORA_BRIDGE_TEXT(surface_id);
    auto& registry = nyapp::terminal_automation_registry();
    // One call goes on past bad commands until it finds a usable one or the registry has none
    // left. If the first queued command has {"maximized": 1} and the second is valid, the first is
    // completed as failed and the second is returned. The loop relies on the registry not handing
    // out a taken command again.
    while (auto command = registry.take_next_command(std::string(surface_id))) {
        auto params = command_params(command->params);
        if (params)
            return TerminalHostCommand { command->id, std::move(command->action), std::move(*params) };
        // The caller hears why at once, rather than waiting out its deadline for a command the
        // workspace cannot run.
        (void)registry.complete_command(command->id, false, "invalid terminal automation params: " + params.error());
    }
    return std::nullopt;
}

bool terminal_automation_complete_command(std::uint64_t command_id, TerminalCommandAnswer const& answer)
{
    // Success text and error text share one string from here on; the has_value() flag passed below
    // is what tells the registry which of the two it got.
    auto const& data = answer ? answer->text : answer.error();
    VELMORA_BRIDGE_TEXT(data);
    return nyapp::terminal_automation_registry().complete_command(command_id, answer.has_value(), data);
}

bool terminal_automation_publish_snapshot(std::string_view surface_id, JsonText const& snapshot)
{
    VELMORA_BRIDGE_TEXT(surface_id, snapshot.text);
    // The registry's result is reduced to a bool, so a caller that gets false does not learn the
    // reason.
    return nyapp::terminal_automation_registry().publish_snapshot(std::string(surface_id), snapshot.text).has_value();
}

void terminal_automation_remove_workspace(std::string_view surface_id)
{
    VELMORA_BRIDGE_TEXT_OR(void(), surface_id);
    nyapp::terminal_automation_registry().remove_workspace(std::string(surface_id));
}

}
