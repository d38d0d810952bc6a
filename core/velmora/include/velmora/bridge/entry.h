#pragma once

// The core's entry exports besides initialisation: log routing, process-wide switches and the
// development mark.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bridge {

// Pins the host log level (0 trace .. 4 error); other values are ignored.
void set_log_level(std::int32_t level);
// Whether a record of that level (0..4) would be recorded.
bool host_log_enabled(std::int32_t level);
// Records one line of the user-interface layer in the core's log; whether it was accepted.
bool forward_host_log(std::int32_t level, std::string_view target, std::string_view app_id, std::string_view path,
    std::string_view message);

// The command-line check the user interface makes first, before any window: lets every host
// add-on register its product commands, then runs the command-line client over the process's
// own arguments on the "cli" thread and waits for it. The exit status of the command that ran,
// or -1 when the process was not started as a command.
std::int32_t product_run_cli_if_invoked(std::string_view data_dir);
// The arguments the process was started with, without the program's name.
std::vector<std::string> process_arguments();

// True while a development session is active.
bool should_enable_webview_debugging();
// Records that the splash is shown and whether its launch face is dark.
void splash_mark_launch_face(bool dark);

// The simulated mobile host is a pad: the tab bar then shows up to 10 items instead of 5.
void set_pad(bool pad);
bool pad();

// What the development mark is made of.
struct DevMarkInputs {
    bool runner_active = false;      // VELMORA_RUNNER is set and not blank
    bool switched_environment = false; // a production build running against the development services
    std::optional<std::string> dev_ws_url;
};
// The process's own inputs.
DevMarkInputs dev_mark_inputs();
// The mark text, or none: the development port (from a "ws://" or "wss://" devWsUrl), "DEV"
// or "DEV {port}" on a switched environment (the port alone when compact).
std::optional<std::string> dev_mark_text(bool compact, DevMarkInputs const& inputs);
// Size-then-fill: the mark's length in bytes, copied into `buffer` when it is not null and
// `buffer_len` is at least that length (no terminating NUL); -1 when there is no mark.
std::int32_t velmora_dev_mark(std::int32_t compact, char* buffer, std::int32_t buffer_len);

}
