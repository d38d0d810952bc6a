/*
 * Answers the host's questions at and around start: command line runs, log forwarding, the pad
 * flag and the short development mark. The mark is made in three steps: dev_mark_inputs gathers
 * the facts, dev_mark_text decides the wording from them alone, and velmora_dev_mark copies the
 * result into the caller's buffer. The pad flag is atomic and is also read when the tab bar is
 * built.
 */
#include <velmora/bridge/entry.h>

#include "bridge_guard.h"

#include <velmora/app_context/access.h>
#include <velmora/app_context/service_env.h>
#include <velmora/base/text/strings.h>
#include <velmora/nyapp/package/dev_session.h>
#include <velmora/start/logging.h>
#include <velmora/start/product_cli.h>
#include <velmora/start/splash.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

namespace velmora::bridge {

// A file that cannot be read leaves the text empty, and the list with it.
std::vector<std::string> process_arguments()
{
    // The kernel's copy of the argument vector: each argument followed by a NUL.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::string text { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        // A last argument without its NUL runs to the end of the text; start then passes the size
        // and the loop ends.
        if (end == std::string::npos)
            end = text.size();
        arguments.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Drops the program's own name. The check matters because erasing from an empty vector is
    // undefined.
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return arguments;
}

std::int32_t product_run_cli_if_invoked(std::string_view data_dir)
{
    VELMORA_BRIDGE_TEXT_OR(-1, data_dir);
    return product_cli::product_run_cli_if_invoked(std::filesystem::path(data_dir), process_arguments());
}

namespace {

std::atomic<bool> s_pad { false };

// The port of a development server address: "ws://host:port/..." or "wss://...".
std::optional<std::uint16_t> dev_port(std::string_view url)
{
    url = base::trim(url);
    if (url.starts_with("ws://"))
        url.remove_prefix(5);
    else if (url.starts_with("wss://"))
        url.remove_prefix(6);
    else
        return std::nullopt;
    // The path and query go first, so a colon in them is not taken for the one before the port.
    url = url.substr(0, url.find_first_of("/?"));
    auto colon = url.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto digits = url.substr(colon + 1);
    // from_chars does not accept a leading plus, so it is removed here.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    std::uint16_t port = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // The whole text must be a number from 1 to 65535: "80a" stops early, 70000 is out of range,
    // and both give none.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port == 0)
        return std::nullopt;
    return port;
}

}

void set_log_level(std::int32_t level) { logging::set_log_level(level); }

bool host_log_enabled(std::int32_t level) { return logging::host_log_enabled(level); }

bool forward_host_log(std::int32_t level, std::string_view target, std::string_view app_id, std::string_view path,
    std::string_view message)
{
    VELMORA_BRIDGE_TEXT(target, app_id, path, message);
    return logging::forward_host_log(level, target, app_id, path, message);
}

bool should_enable_webview_debugging() { return nyapp::dev_session_active(); }

void splash_mark_launch_face(bool dark) { splash::mark_launch_face(dark); }

void set_pad(bool pad) { s_pad.store(pad); }

bool pad() { return s_pad.load(); }

// The environment counts as switched only for a production build running against the development
// services.
DevMarkInputs dev_mark_inputs()
{
    auto snapshot = app_context::running_snapshot();
    auto const* config = app_context::app_config();
    return {
        .runner_active = app_context::runner_active(),
        .switched_environment
        = snapshot.build_env == app_context::AppEnv::Prod && snapshot.service_env == app_context::AppEnv::Dev,
        .dev_ws_url = config ? config->dev_ws_url : std::nullopt,
    };
}

// An active runner hides the mark. With port 8080 and a switched environment it reads "DEV 8080",
// or "8080" when compact; without a port it is "DEV". In an environment not switched it is the
// port alone, or none.
std::optional<std::string> dev_mark_text(bool compact, DevMarkInputs const& inputs)
{
    if (inputs.runner_active)
        return std::nullopt;
    auto port = inputs.dev_ws_url ? dev_port(*inputs.dev_ws_url) : std::nullopt;
    if (!inputs.switched_environment)
        return port ? std::optional(std::to_string(*port)) : std::nullopt;
    if (!port)
        return "DEV";
    return compact ? std::to_string(*port) : "DEV " + std::to_string(*port);
}

// Returns the length in bytes, or -1 for no mark. A null or too small buffer is left untouched and
// the length still returned, so a caller must compare it with its buffer size. No NUL is written.
std::int32_t velmora_dev_mark(std::int32_t compact, char* buffer, std::int32_t buffer_len)
{
    auto mark = dev_mark_text(compact != 0, dev_mark_inputs());
    if (!mark)
        return -1;
    auto length = static_cast<std::int32_t>(mark->size());
    if (buffer && buffer_len >= length)
        std::memcpy(buffer, mark->data(), mark->size());
    return length;
}

}
