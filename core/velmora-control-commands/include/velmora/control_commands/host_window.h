#pragma once

// The host-window commands of the command-line client ("doctor", "screenshot", "windows",
// "mouse", "key") and the PNG output they share with the browser's screenshot.

#include <velmora/control_commands/transport.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velmora::control_commands {

struct Target {
    std::optional<std::string> window;
    bool json = false;
};

struct MouseCommand {
    std::string kind; // "move", "down", "up", "click", "drag", "scroll"
    double x = 0, y = 0, from_x = 0, from_y = 0, to_x = 0, to_y = 0, dx = 0, dy = 0;
    std::string button = "left";
    int click_count = 1;
    Target target;
};

struct KeyCommand {
    std::string kind; // "type" or "press"
    std::string text; // the text typed, or the key name pressed
    std::vector<std::string> modifiers;
    Target target;
};

struct AppCommand {
    std::string word; // "doctor", "screenshot", "windows", "mouse", "key"
    bool json = false;
    std::optional<std::string> window;
    std::optional<std::string> output;
    MouseCommand mouse;
    KeyCommand key;
};

struct AppContext {
    std::string platform = "linux";
    std::optional<std::string> session_id;
    Transport* transport = nullptr;
};

// Runs one host-window command; prints its output on standard output.
std::expected<void, CommandError> execute_own(AppContext const& context, AppCommand const& command);

// The PNG bytes of a result's "image"."data" (standard base64, canonical padding).
std::expected<std::string, CommandError> decode_png_payload(std::string_view label, json::Value const* result);
// The local time that ends a screenshot's default file name, as "20270101-175900".
std::string screenshot_time_stamp();
// Writes the bytes to `output` ("-": standard output; none: the default file under
// ".velmora/screenshots" in the working directory) and prints "{path}  ({n} bytes)".
std::expected<void, CommandError> write_png(std::optional<std::string> const& output, std::string const& default_name,
    std::string const& bytes);

// Runs the command line (the words after `--cli`) for the application with this data
// directory: a product command, a host-window command or the usage text. The exit status.
int run_command_line(std::filesystem::path const& data_dir, std::vector<std::string> const& args);
// The same against a given transport (tests).
int run_command_line(Transport& transport, std::vector<std::string> const& args);

// Installs the command-line client as the process's client.
void install_command_line_client();

}
